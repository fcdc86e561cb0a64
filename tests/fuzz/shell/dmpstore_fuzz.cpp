// Save files given to "dmpstore -l": the command reads each record within the file and sets what it holds, or
// refuses the file. Each record's CRC is made right first, so that the fuzzer reaches the variables; whatever
// they set is deleted again after each input.
#include <cstring>
#include <vector>

#include "fuzz/persistent_fixture.h"
#include "memory_shell_file.h"
#include "shell/core/library/shell_lib.h"
#include "tests/shell/commands/debug/debug1_fixture.h"

namespace {
struct VARIABLE {
  std::u16string Name;
  EFI_GUID Guid;
};

struct Dmpstore : PersistentFixture<Debug1Test> {
  void Ready() override {
    MEMORY_SHELL_FILE::Serve(Shell);
    ShellLibShellProtocol = nullptr;
    ASSERT_EQ(ShellLibInit(), EFI_SUCCESS);
    ExistingFiles = {u"vars.bin"};
  }
  // Fixes each record's CRC and notes the variables the file names.
  std::vector<VARIABLE> FixUp() {
    std::vector<VARIABLE> Named;
    std::vector<UINT8>& File = MEMORY_SHELL_FILE::Bytes;
    for (size_t At = 0; At + 8 <= File.size();) {
      UINT32 NameSize, DataSize;
      std::memcpy(&NameSize, &File[At], 4);
      std::memcpy(&DataSize, &File[At + 4], 4);
      const UINT64 Length = UINT64(NameSize) + DataSize + 32;
      if (Length > File.size() - At) break;
      UINT32 Crc = 0;
      Bs()->CalculateCrc32(&File[At], UINTN(Length - 4), &Crc);
      std::memcpy(&File[At + Length - 4], &Crc, 4);
      VARIABLE Variable;
      for (UINT32 Index = 0; Index + 1 < NameSize; Index += 2) {
        const CHAR16 Char = CHAR16(File[At + 8 + Index] | File[At + 9 + Index] << 8);
        if (Char == 0) break;
        Variable.Name += Char;
      }
      std::memcpy(&Variable.Guid, &File[At + 8 + NameSize], sizeof(EFI_GUID));
      Named.push_back(Variable);
      At += Length;
    }
    return Named;
  }
  void Load(const UINT8* Data, size_t Size) {
    MEMORY_SHELL_FILE::Hold(Data, Size);
    const std::vector<VARIABLE> Named = FixUp();
    SetArguments({u"dmpstore", u"-all", u"-l", u"vars.bin"});
    Writes.clear();
    Opened.clear();
    CmdDmpstore(Image, St());
    for (const VARIABLE& Variable : Named) {
      EFI_GUID Guid = Variable.Guid;
      St()->RuntimeServices->SetVariable(const_cast<CHAR16*>(Variable.Name.c_str()), &Guid, 0, 0, nullptr);
    }
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  PersistentFixture<Debug1Test>::Get<Dmpstore>().Load(Data, Size);
  return 0;
}
