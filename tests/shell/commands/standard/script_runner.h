// A stand-in shell with a small script engine for the standard profiles' tests: lines run one after another,
// %0-%9 and the "for" variables are replaced, labels are stepped over, and a line that a command did not move
// advances with its reset flag set. The test-only command "say" records the rest of its line.
#pragma once

#include <string>
#include <vector>

#include "shell/core/registry/command_registry.h"
#include "tests/shell/core/shell_fixture.h"

struct SCRIPT_OUTCOME {
  std::vector<std::u16string> Said;
  SHELL_STATUS Status = SHELL_SUCCESS;  // of the command that ended the script, or of the last one
  std::u16string Shown;                 // what the commands printed
};

class ScriptTest : public ShellTest {
 public:
  void SetUp() override;
  void TearDown() override;

  // Runs the lines as a script started with Arguments (argument 0 is the script's name).
  SCRIPT_OUTCOME RunScript(const std::vector<std::u16string>& Lines,
                           const std::vector<std::u16string>& Arguments = {u"test.nsh"});
  // Runs one line at the prompt (no script): the words as the command's arguments.
  SHELL_STATUS RunLine(const std::u16string& Line);

  // Pushes a script made of Lines, current line the first; the registry owns it.
  SHELL_SCRIPT_RUN* PushScript(const std::vector<std::u16string>& Lines, const std::vector<std::u16string>& Arguments);
  // Splits a line as the argument splitter does: blanks separate, double quotes group and are removed.
  static std::vector<std::u16string> Words(const std::u16string& Line);

  // File names that the stand-in's OpenFileList matches against patterns, as full names.
  std::vector<std::u16string> ListedFiles;
};
