// Asking the user for an answer, key by key, on the system console.
#include "foundation/hii/hii.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "shell/core/library/shell_lib.h"
#include "uefi/console/simple_text.h"

namespace {

// Prints a question and reads the console one key at a time until an answer is complete. A table
// row for each prompt type tells ReadAnswer which keys count, whether any key ends the wait, and
// whether a break is checked and keys are echoed; free text goes through ReadFreeText instead. The
// answer is allocated here and passes to the caller through Response, or is freed when Response is
// null.
constexpr CHAR16 ENTER = u'\r';

// Letters must be lower case, as ReadAnswer folds the typed key before it compares.
struct ANSWER_KEY {
  CHAR16 Letter;
  SHELL_PROMPT_RESULT Answer;
};
// With EndsOnAnyKey the listed keys still go first: in the QUIT row 'q' answers quit and any other
// key continues.
struct PROMPT_KIND {
  const ANSWER_KEY* Keys;
  UINTN KeyCount;
  BOOLEAN EndsOnAnyKey;  // the key (or any other) answers with Otherwise
  SHELL_PROMPT_RESULT Otherwise;
  BOOLEAN AsksForBreak;
  BOOLEAN Echoes;
};

constexpr ANSWER_KEY YES_NO[] = {{u'y', SHELL_PROMPT_ANSWER_YES}, {u'n', SHELL_PROMPT_ANSWER_NO}};
constexpr ANSWER_KEY YES_NO_CANCEL[] = {
    {u'y', SHELL_PROMPT_ANSWER_YES}, {u'n', SHELL_PROMPT_ANSWER_NO}, {u'c', SHELL_PROMPT_ANSWER_CANCEL}};
constexpr ANSWER_KEY QUIT[] = {{u'q', SHELL_PROMPT_ANSWER_QUIT}};
constexpr ANSWER_KEY YES_NO_ALL_CANCEL[] = {{u'y', SHELL_PROMPT_ANSWER_YES},
                                            {u'n', SHELL_PROMPT_ANSWER_NO},
                                            {u'a', SHELL_PROMPT_ANSWER_ALL},
                                            {u'c', SHELL_PROMPT_ANSWER_CANCEL}};
constexpr ANSWER_KEY ENTER_KEY[] = {{ENTER, SHELL_PROMPT_ANSWER_CONTINUE}};

// Indexed by SHELL_PROMPT_TYPE; free text (2) has its own loop.
constexpr PROMPT_KIND PROMPT_KINDS[] = {
    {YES_NO, 2, FALSE, SHELL_PROMPT_ANSWER_NONE, TRUE, TRUE},
    {YES_NO_CANCEL, 3, FALSE, SHELL_PROMPT_ANSWER_NONE, TRUE, TRUE},
    {nullptr, 0, FALSE, SHELL_PROMPT_ANSWER_NONE, TRUE, TRUE},
    {QUIT, 1, TRUE, SHELL_PROMPT_ANSWER_CONTINUE, FALSE, TRUE},
    {YES_NO_ALL_CANCEL, 4, FALSE, SHELL_PROMPT_ANSWER_NONE, TRUE, TRUE},
    {ENTER_KEY, 1, FALSE, SHELL_PROMPT_ANSWER_NONE, TRUE, TRUE},
    {nullptr, 0, TRUE, SHELL_PROMPT_ANSWER_CONTINUE, TRUE, FALSE},
};

// Waits for one key of the system console and reads it.
EFI_STATUS ReadKey(BOOLEAN AsksForBreak, BOOLEAN Echoes, EFI_INPUT_KEY* Key) {
  // The break is tested before each wait, so a pending request ends the prompt without a further
  // key.
  if (AsksForBreak && ShellLibBreakRequested()) return EFI_ABORTED;
  // The key comes from the system console, not from the command's standard input, so redirection
  // does not answer a prompt.
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Input = LibSystemTable->ConIn;
  UINTN Index;
  LibBootServices->WaitForEvent(1, &Input->WaitForKey, &Index);
  TRY(Input->ReadKeyStroke(Input, Key));
  if (Echoes) ShellLibPrintf(-1, -1, u"%c", Key->UnicodeChar);
  return EFI_SUCCESS;
}

EFI_STATUS ReadFreeText(CHAR16** Text) {
  UINTN Capacity = 0;
  for (;;) {
    EFI_INPUT_KEY Key;
    TRY(ReadKey(TRUE, TRUE, &Key));
    // Enter ends the text and is not stored; pressed first, it leaves Text as the null pointer the
    // caller passed in.
    if (Key.UnicodeChar == ENTER) return EFI_SUCCESS;
    // The key is wrapped in a terminated string, since the append takes a string.
    const CHAR16 One[2] = {Key.UnicodeChar, 0};
    if (!ShellLibStrGrowCat(Text, &Capacity, One, 1)) return EFI_OUT_OF_RESOURCES;
  }
}

EFI_STATUS ReadAnswer(const PROMPT_KIND& Kind, SHELL_PROMPT_RESULT* Answer) {
  for (;;) {
    EFI_INPUT_KEY Key;
    TRY(ReadKey(Kind.AsksForBreak, Kind.Echoes, &Key));
    // Folds only 'A' to 'Z': 'Y' is 89 and becomes 121, 'y'. Enter and other keys stay as they
    // are.
    const CHAR16 Letter =
        Key.UnicodeChar >= u'A' && Key.UnicodeChar <= u'Z' ? CHAR16(Key.UnicodeChar + 32) : Key.UnicodeChar;
    for (UINTN Index = 0; Index < Kind.KeyCount; ++Index) {
      if (Kind.Keys[Index].Letter == Letter) {
        *Answer = Kind.Keys[Index].Answer;
        return EFI_SUCCESS;
      }
    }
    // Without this flag an unlisted key is ignored and the loop waits for the next one.
    if (Kind.EndsOnAnyKey) {
      *Answer = Kind.Otherwise;
      return EFI_SUCCESS;
    }
  }
}

}  // namespace

EFI_STATUS ShellLibPrompt(SHELL_PROMPT_TYPE Type, const CHAR16* Prompt, void** Response) {
  // Keeps Type inside PROMPT_KINDS, which is indexed with it further down.
  if (Type > SHELL_PROMPT_ANY_KEY) return EFI_UNSUPPORTED;
  // The prompt is an argument and not the format, so a '%' in it starts no conversion.
  if (Prompt) ShellLibPrintf(-1, -1, u"%s", Prompt);
  EFI_STATUS Status;
  if (Type == SHELL_PROMPT_FREE_TEXT) {
    CHAR16* Text = nullptr;
    // After a break or a lack of memory, Response still gets whatever Text holds, so the caller
    // frees it in that case too.
    Status = ReadFreeText(&Text);
    // An answer ended at once by Enter is no text: Response gets NULL.
    if (Response) {
      *Response = Text;
    } else {
      PoolFree(Text);
    }
  } else {
    // The answer outlives this call in the caller's hands, so it comes from the pool. When reading
    // fails it still goes out, holding SHELL_PROMPT_ANSWER_NONE.
    auto* Answer = static_cast<SHELL_PROMPT_RESULT*>(PoolAlloc(sizeof(SHELL_PROMPT_RESULT)));
    if (!Answer) return EFI_OUT_OF_RESOURCES;
    *Answer = SHELL_PROMPT_ANSWER_NONE;
    Status = ReadAnswer(PROMPT_KINDS[Type], Answer);
    if (Response) {
      *Response = Answer;
    } else {
      PoolFree(Answer);
    }
  }
  // Moves off the line of echoed keys whatever the outcome; Status keeps the result of the
  // reading.
  ShellLibPrintf(-1, -1, u"\r\n");
  return Status;
}

EFI_STATUS ShellLibPromptHii(SHELL_PROMPT_TYPE Type, EFI_STRING_ID StringId, EFI_HII_HANDLE HiiHandle,
                             void** Response) {
  // When the string is not found the question is left out, but the key is still waited for.
  PoolPtr<CHAR16> Prompt(HiiStringGetBestLang(HiiHandle, StringId, nullptr));
  return ShellLibPrompt(Type, Prompt.Get(), Response);
}
