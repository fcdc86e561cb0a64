// How the shell's costs grow with ten times the work, typed at the real Shell image's prompt: ls, cp -r and rm
// of 500 and 5,000 files, type of 100 KiB and 1 MiB, a script loop and variable writes of 100 and 1,000 turns.
// Each row is the median of several runs (TOLV_BENCH_RUNS, 3 by default), beside the limit of 15. With
// TOLV_BENCH_ROWS the rows go to that file, a line each, for the bench's table: name, the two medians in
// seconds, the two amounts of work, separated by tabs.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "firmware-core/storage/disk_fixture.h"
#include "support/shell_session.h"

namespace {

constexpr double LIMIT = 15;
constexpr int DEFAULT_RUNS = 3;
std::map<std::string, std::map<size_t, std::vector<double>>> Seconds;
std::vector<std::string> Order;

int Runs() {
  const char* Given = std::getenv("TOLV_BENCH_RUNS");
  const int Count = Given ? std::atoi(Given) : DEFAULT_RUNS;
  return Count > 0 ? Count : DEFAULT_RUNS;
}

double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  return Values[Values.size() / 2];
}

class ShellBench : public ShellSession {
 protected:
  // Runs Lines Runs() times in fresh shells; Rows says which lines count for which row.
  void Measure(size_t Work, const std::vector<std::string>& Lines, const std::vector<std::string>& Rows) {
    for (int Run = 0, Count = Runs(); Run < Count; ++Run) {
      const auto Results = RunShell(Lines);
      ASSERT_EQ(Results.size(), Lines.size());
      for (size_t Index = 0; Index < Lines.size(); ++Index) {
        if (Rows[Index].empty()) continue;
        EXPECT_EQ(Results[Index].LastError, "0x0") << Lines[Index] << "\n" << Results[Index].Shown.substr(0, 400);
        if (std::find(Order.begin(), Order.end(), Rows[Index]) == Order.end()) Order.push_back(Rows[Index]);
        Seconds[Rows[Index]][Work].push_back(Results[Index].Seconds);
      }
    }
  }
  std::string Folder(const std::string& Name) {
    const std::string Path = ScratchPath(Name);
    std::filesystem::create_directories(Path);
    return Path;
  }
};

class FileTree : public ShellBench, public ::testing::WithParamInterface<size_t> {};

TEST_P(FileTree, LsCpRm) {
  const std::string Source = Folder("source");
  std::filesystem::create_directories(Source + "/d");
  for (size_t Index = 0; Index < GetParam(); ++Index)
    std::ofstream(Source + "/d/f" + std::to_string(Index) + ".txt") << Index << "\n";
  AddFolderDisk(Source);
  AddFatDisk({}, 64 * 1024);
  Measure(GetParam(), {"ls fs0:\\d", "cp -r -q fs0:\\d fs1:\\", "rm -q fs1:\\d"}, {"ls", "cp -r", "rm"});
}
INSTANTIATE_TEST_SUITE_P(Files, FileTree, ::testing::Values(500, 5000));

class TypeFile : public ShellBench, public ::testing::WithParamInterface<size_t> {};

TEST_P(TypeFile, Type) {
  std::string Text;
  while (Text.size() < GetParam() * 1024)
    Text += "A line of text that type shows as it stands, " + std::to_string(Text.size()) + "\n";
  Text.resize(GetParam() * 1024);
  AddFatDisk({{"big.txt", Text}});
  Measure(GetParam(), {"type fs0:\\big.txt"}, {"type"});
}
INSTANTIATE_TEST_SUITE_P(KiB, TypeFile, ::testing::Values(100, 1024));

class Script : public ShellBench, public ::testing::WithParamInterface<size_t> {};

TEST_P(Script, LoopAndVariableWrites) {
  const std::string Turns = std::to_string(GetParam());
  AddFatDisk(
      {{"loop.nsh", "for %a run (1 " + Turns + ")\r\n  if %a == 0 then\r\n    echo never\r\n  endif\r\nendfor\r\n"},
       {"vars.nsh", "for %a run (1 " + Turns + ")\r\n  set benchvalue %a\r\nendfor\r\nset -d benchvalue\r\n"}});
  Measure(GetParam(), {"fs0:", "loop.nsh", "vars.nsh"}, {"", "script loop", "variable writes"});
}
INSTANTIATE_TEST_SUITE_P(Turns, Script, ::testing::Values(100, 1000));

// Prints the table once every run is done.
class Rows : public ::testing::Environment {
  void TearDown() override;
};
[[maybe_unused]] ::testing::Environment* const PRINTER = ::testing::AddGlobalTestEnvironment(new Rows);

void Rows::TearDown() {
  const char* RowsFile = std::getenv("TOLV_BENCH_ROWS");
  FILE* Out = RowsFile ? std::fopen(RowsFile, "w") : nullptr;
  if (!Out) std::printf("%-16s %12s %12s %7s\n", "what", "baseline", "ten times", "ratio");
  for (const auto& Row : Order) {
    const auto& Times = Seconds.at(Row);
    if (Times.size() != 2) continue;
    const auto& [SmallWork, SmallTimes] = *Times.begin();
    const auto& [LargeWork, LargeTimes] = *Times.rbegin();
    const double Small = Median(SmallTimes), Large = Median(LargeTimes);
    if (Out) {
      std::fprintf(Out, "%s\t%.6f\t%.6f\t%zu\t%zu\n", Row.c_str(), Small, Large, SmallWork, LargeWork);
    } else {
      std::printf("%-16s %10.3f s %10.3f s %6.1fx (limit %.0fx; %zu vs %zu)\n", Row.c_str(), Small, Large,
                  Large / Small, LIMIT, LargeWork, SmallWork);
    }
  }
  if (Out) std::fclose(Out);
}

}  // namespace
