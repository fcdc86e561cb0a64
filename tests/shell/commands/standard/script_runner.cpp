// The stand-in script engine of the standard profiles' tests.
#include "tests/shell/commands/standard/script_runner.h"

#include "firmware-core/collation/collation.h"
#include "foundation/collections/lists.h"
#include "foundation/memory/pool.h"
#include "foundation/strings/strings.h"
#include "shell/core/dispatch/dispatch.h"
#include "shell/core/library/shell_lib.h"

namespace {

// Plays the part of the shell's script engine so that commands can be run singly or as scripts
// against the real command registry. RunScript pushes a script into the registry, then
// substitutes, splits and dispatches line by line through RunLine. Control flow goes through the
// script's CurrentLine, which commands may move and the loop otherwise advances. The step limit
// keeps a script that loops forever from hanging the tests. The file-list functions serve names
// from the running test's ListedFiles instead of a volume.
constexpr int STEP_LIMIT = 2000;

// The extra character copies the terminating null. The copy is pool memory and has to be released
// with PoolFree.
CHAR16* PoolCopy(const std::u16string& Text) {
  return static_cast<CHAR16*>(PoolAllocCopy((Text.size() + 1) * sizeof(CHAR16), Text.c_str()));
}

BOOLEAN EFIAPI BatchIsActive() { return CmdRegGetCurrentScript() != nullptr; }

// The files of ListedFiles that match the pattern, as a list the caller frees with FreeFileList.
EFI_STATUS EFIAPI OpenFileList(CHAR16* Pattern, UINT64 OpenMode, EFI_SHELL_FILE_INFO** List) {
  // The cast holds just for fixtures derived from ScriptTest, since ListedFiles lives there.
  auto* Test = static_cast<ScriptTest*>(CurrentShellTest());
  EFI_UNICODE_COLLATION_PROTOCOL* Collation = CmdRegCollation;
  for (const auto& Name : Test->ListedFiles) {
    std::u16string Copy = Name;
    const UINTN Slash = Copy.rfind(u'\\');
    std::u16string Leaf = Slash == std::u16string::npos ? Copy : Copy.substr(Slash + 1);
    // Compares the part behind the last backslash, so "*.txt" matches "fs0:\a.txt" through
    // "a.txt". A pattern that contains a path would match nothing.
    if (!Collation->MetaiMatch(Collation, Leaf.data(), Pattern)) continue;
    auto* Entry = static_cast<EFI_SHELL_FILE_INFO*>(PoolAllocZeroed(sizeof(EFI_SHELL_FILE_INFO)));
    Entry->FullName = PoolCopy(Name);
    Entry->FileName = PoolCopy(Leaf);
    // Links the entry in before the list head, that is at the tail, which keeps the order of
    // ListedFiles. The caller must pass a head that is already initialised, as none is allocated
    // here.
    Entry->Link.ForwardLink = &(*List)->Link;
    Entry->Link.BackLink = (*List)->Link.BackLink;
    (*List)->Link.BackLink->ForwardLink = &Entry->Link;
    (*List)->Link.BackLink = &Entry->Link;
  }
  // Finding no match is a success too and leaves the list as it was.
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RemoveDupInFileList(EFI_SHELL_FILE_INFO**) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI FreeFileList(EFI_SHELL_FILE_INFO** List) {
  if (!List || !*List) return EFI_INVALID_PARAMETER;
  for (EFI_LIST_ENTRY* At = (*List)->Link.ForwardLink; At != &(*List)->Link;) {
    auto* Entry = reinterpret_cast<EFI_SHELL_FILE_INFO*>(At);
    // The successor is read before the entry is freed, since its link goes away with it.
    At = At->ForwardLink;
    PoolFree(const_cast<CHAR16*>(Entry->FullName));
    PoolFree(const_cast<CHAR16*>(Entry->FileName));
    PoolFree(Entry);
  }
  // The head is pool memory as well. Clearing the caller's pointer afterwards makes a second call
  // return EFI_INVALID_PARAMETER.
  PoolFree(*List);
  *List = nullptr;
  return EFI_SUCCESS;
}

void Replace(std::u16string& Text, const std::u16string& Key, const std::u16string& Value) {
  // The search resumes behind the inserted value, so a value that contains its own key, such as
  // "a%1" for "%1", cannot loop.
  for (size_t At = Text.find(Key); At != std::u16string::npos; At = Text.find(Key, At + Value.size())) {
    Text.replace(At, Key.size(), Value);
  }
}

// The line as the engine hands it on: %0-%9 from the script's arguments (unset ones as ""), then the "for"
// variables.
std::u16string Substituted(const SHELL_SCRIPT_RUN* Script, std::u16string Text) {
  for (int Digit = 9; Digit >= 0; --Digit) {
    std::u16string Key = u"%";
    Key += char16_t(u'0' + Digit);
    if (UINT64(Digit) < Script->ArgumentCount && Script->Arguments[Digit]) {
      Replace(Text, Key, Script->Arguments[Digit]);
    } else if (Digit > 0) {
      // An unset argument becomes a pair of quotes, which Words turns into an empty word, so the
      // later arguments keep their positions. An unset %0 is left in the text.
      Replace(Text, Key, u"\"\"");
    }
  }
  const LIST_LINK* Head = &Script->ForVariables;
  for (LIST_LINK* At = ListFirst(Head); !ListIsHead(Head, At); At = ListNext(Head, At)) {
    auto* Variable = reinterpret_cast<SCRIPT_VAR_SUBST*>(At);
    Replace(Text, Variable->Key, Variable->Value);
  }
  return Text;
}

}  // namespace

void ScriptTest::SetUp() {
  ShellTest::SetUp();
  if (HasFatalFailure()) return;
  ASSERT_EQ(CmdRegConstruct(Image, St()), EFI_SUCCESS);
  Shell.BatchIsActive = BatchIsActive;
  Shell.OpenFileList = OpenFileList;
  Shell.RemoveDupInFileList = RemoveDupInFileList;
  Shell.FreeFileList = FreeFileList;
}

void ScriptTest::TearDown() {
  if (Image) {
    // A test may end with an exit request pending; it is withdrawn while the registry still
    // exists.
    if (CmdRegGetExit()) CmdRegSetExit(FALSE, 0);
    CmdRegDestruct(Image, St());
  }
  ShellTest::TearDown();
}

// Quotes may open and close inside a word: the line a "b c"d "" gives three words, "a", "b cd" and
// an empty one. An unclosed quote runs to the end of the line.
std::vector<std::u16string> ScriptTest::Words(const std::u16string& Line) {
  std::vector<std::u16string> Result;
  size_t At = 0;
  while (At < Line.size()) {
    while (At < Line.size() && Line[At] == u' ') ++At;
    if (At == Line.size()) break;
    std::u16string Word;
    bool Quoted = false;
    for (; At < Line.size() && (Quoted || Line[At] != u' '); ++At) {
      if (Line[At] == u'"') {
        Quoted = !Quoted;
      } else {
        Word += Line[At];
      }
    }
    Result.push_back(Word);
  }
  return Result;
}

// Arguments must hold at least the script's name, which also becomes its path. Line numbers start
// at 1.
SHELL_SCRIPT_RUN* ScriptTest::PushScript(const std::vector<std::u16string>& Lines,
                                         const std::vector<std::u16string>& Arguments) {
  auto* Script = static_cast<SHELL_SCRIPT_RUN*>(PoolAllocZeroed(sizeof(SHELL_SCRIPT_RUN)));
  Script->Path = PoolCopy(Arguments[0]);
  Script->ArgumentCount = Arguments.size();
  Script->Arguments = static_cast<CHAR16**>(PoolAllocZeroed(Arguments.size() * sizeof(CHAR16*)));
  for (size_t Index = 0; Index < Arguments.size(); ++Index) Script->Arguments[Index] = PoolCopy(Arguments[Index]);
  ListInit(&Script->Lines);
  ListInit(&Script->ForVariables);
  UINT64 Number = 0;
  for (const auto& Text : Lines) {
    auto* Line = static_cast<SCRIPT_LINE*>(PoolAllocZeroed(sizeof(SCRIPT_LINE)));
    Line->LineNumber = ++Number;
    Line->Text = PoolCopy(Text);
    ListInsertTail(&Script->Lines, &Line->Link);
  }
  // With no lines this yields the list head, which RunScript recognises as the end of the script.
  // The cast relies on the link being the first member of the line.
  Script->CurrentLine = reinterpret_cast<SCRIPT_LINE*>(ListFirst(&Script->Lines));
  CmdRegScriptPushPop(Script);
  return Script;
}

// The line must contain at least one word. A failed dispatch is a test failure, while the
// command's own status is returned for the caller to judge.
SHELL_STATUS ScriptTest::RunLine(const std::u16string& Line) {
  const auto Arguments = Words(Line);
  SetArguments(Arguments);
  SHELL_STATUS Status = SHELL_SUCCESS;
  BOOLEAN SetsLastError = FALSE;
  EXPECT_EQ(CmdRegRunCommand(Arguments[0].c_str(), &Status, &SetsLastError), EFI_SUCCESS)
      << std::string(Arguments[0].begin(), Arguments[0].end());
  return Status;
}

SCRIPT_OUTCOME ScriptTest::RunScript(const std::vector<std::u16string>& Lines,
                                     const std::vector<std::u16string>& Arguments) {
  Writes.clear();
  SHELL_SCRIPT_RUN* Script = PushScript(Lines, Arguments);
  SCRIPT_OUTCOME Outcome;
  for (int Step = 0; Step < STEP_LIMIT && !ListIsHead(&Script->Lines, &Script->CurrentLine->Link); ++Step) {
    SCRIPT_LINE* Ran = Script->CurrentLine;
    // Substitution is done anew at each step, because the "for" variables change between passes
    // over the same line.
    const std::u16string Text = Substituted(Script, Ran->Text);
    const size_t Start = Text.find_first_not_of(u' ');
    if (Start != std::u16string::npos && Text[Start] != u':') {
      const auto Arguments = Words(Text);
      if (Arguments[0] == u"say") {
        // Skips "say" and one blank and takes the rest unsplit, so quotes and inner blanks
        // survive. A bare "say" records an empty string.
        const size_t After = Text.find(u"say") + 4;
        Outcome.Said.push_back(After < Text.size() ? Text.substr(After) : u"");
      } else {
        Outcome.Status = RunLine(Text);
        // Leaves CurrentLine on the line that ended the script.
        if (Outcome.Status != SHELL_SUCCESS || CmdRegGetExit()) break;
      }
    }
    // An unchanged position means that the command did not jump, so the loop steps on. A line
    // reached by a jump keeps its reset flag as the command left it.
    if (Script->CurrentLine == Ran) {
      Script->CurrentLine = reinterpret_cast<SCRIPT_LINE*>(ListNext(&Script->Lines, &Ran->Link));
      if (!ListIsHead(&Script->Lines, &Script->CurrentLine->Link)) Script->CurrentLine->Reset = TRUE;
    }
  }
  // Has to come before the pop below, because the registry owns the script and the pointer must
  // not be used after that.
  EXPECT_TRUE(ListIsHead(&Script->Lines, &Script->CurrentLine->Link) || Outcome.Status != SHELL_SUCCESS ||
              CmdRegGetExit())
      << "the script ran past the step limit";
  CmdRegScriptPushPop(nullptr);
  Outcome.Shown = Written();
  return Outcome;
}
