// How ls, cp -r and rm grow from a directory of 500 files to one of 5,000: each is timed on both, and the
// rows give the ratio beside the limit of 15.
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "shell/commands/standard/level2/level2.h"
#include "tests/shell/commands/standard/level2/level2_fixture.h"

namespace {

constexpr double LIMIT = 15;
std::map<std::string, std::map<size_t, double>> Seconds;

class Level2Bench : public Level2Test {
 protected:
  virtual size_t Files() const = 0;
  UINTN VolumeKiB(UINTN) override { return 64 * 1024; }
  std::vector<std::string> Fills() override {
    const std::string Count = std::to_string(Files());
    return {"mkdir -p /tmp/$$/d && (cd /tmp/$$/d && i=0; while [ $i -lt " + Count +
                " ]; do echo $i > f$i.txt; i=$((i+1)); done) && mcopy -s -i IMAGE /tmp/$$/d :: && rm -rf /tmp/$$",
            ""};
  }
  void Time(const std::string& Row, SHELL_COMMAND_HANDLER Handler, const std::vector<std::u16string>& Words) {
    const auto Start = std::chrono::steady_clock::now();
    const SHELL_STATUS Result = Run(Handler, Words);
    Seconds[Row][Files()] = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    EXPECT_EQ(Result, SHELL_SUCCESS) << Row;
  }
  void Measure() {
    Time("ls", CmdLs, {u"ls", u"fs0:\\d"});
    Time("cp -r", CmdCp, {u"cp", u"-r", u"-q", u"fs0:\\d", u"fs1:\\"});
    Time("rm", CmdRm, {u"rm", u"-q", u"fs1:\\d"});
  }
};

class FiveHundred : public Level2Bench {
  size_t Files() const override { return 500; }
};
class FiveThousand : public Level2Bench {
  size_t Files() const override { return 5000; }
};

TEST_F(FiveHundred, Files) { Measure(); }
TEST_F(FiveThousand, Files) { Measure(); }

TEST(Level2BenchRows, Print) {
  for (const auto& [Row, Times] : Seconds) {
    const double Small = Times.at(500), Large = Times.at(5000);
    std::printf("%-8s 500 files %8.3f s   5,000 files %8.3f s   ratio %5.1f (limit %.0f)\n", Row.c_str(), Small, Large,
                Large / Small, LIMIT);
  }
}

}  // namespace
