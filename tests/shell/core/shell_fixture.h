// A DXE core with the collation and HII services, the foundation's globals bound to it, and a stand-in shell:
// a shell protocol and parameters instance on a fresh image handle. Standard output is recorded with the
// screen's attribute at each write; the environment is a map; page break and break are flags and an event.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "shell/shell_parameters.h"
#include "shell/shell_protocol.h"
#include "support/core_test.h"

struct WRITTEN_TEXT {
  std::u16string Text;
  UINTN Attribute;
};

class ShellTest : public CoreTest {
 public:
  void SetUp() override;
  void TearDown() override;

  // Sets the arguments that ShellLibParseCommandLine sees.
  void SetArguments(const std::vector<std::u16string>& Words);
  // What the command wrote to standard output, joined, and piece by piece.
  std::u16string Written() const;

  // The stand-in's state, public for its members.
  EFI_HANDLE Image = nullptr;
  EFI_SHELL_PROTOCOL Shell{};
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{};
  std::vector<WRITTEN_TEXT> Writes;
  std::map<std::u16string, std::u16string> Environment;
  std::map<std::u16string, std::u16string> HelpTexts;  // command -> text
  // Names that OpenFileByName or CreateFile opened, and the open mode or attributes given.
  std::vector<std::pair<std::u16string, UINT64>> Opened, Created;
  std::vector<std::u16string> ExistingFiles, ExistingDirectories, Maps;
  bool PageBreak = false;

 private:
  std::vector<std::u16string> Words_;
  std::vector<CHAR16*> Argv_;
  EFI_FILE_PROTOCOL StdOut_{};
};

// The ShellTest that is running; the stand-in's members find their state through it.
ShellTest* CurrentShellTest();
