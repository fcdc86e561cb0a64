// The boot maintenance manager in a core with variables, HII and the real form browser, shown through a scripted
// presentation engine: each step looks at the form shown and fills the user's input, as a key would.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "boot-manager/boot_test.h"
#include "boot-manager/pages/maintenance/boot_maint.h"
#include "fake_file_explorer.h"
#include "tolv/form_presentation.h"

struct ScriptedPainter {
  using Step = std::function<void(PAINTER_FORM*, PAINTER_USER_INPUT*)>;
  std::vector<Step> Steps;
  std::vector<EFI_FORM_ID> Forms;
  UINT32 SaveAnswer = PAINTER_ACTION_DISCARD;
  FORM_PRESENTATION_PROTOCOL Protocol{Present, End, Ask};

  static ScriptedPainter& The();
  static EFI_STATUS EFIAPI Present(PAINTER_FORM* Form, PAINTER_USER_INPUT* Input);
  static void EFIAPI End() {}
  static UINT32 EFIAPI Ask() { return The().SaveAnswer; }
};

PAINTER_STATEMENT* FindQuestion(PAINTER_FORM* Form, EFI_QUESTION_ID Question);
// Every question id of the form, in display order.
std::vector<EFI_QUESTION_ID> QuestionsShown(PAINTER_FORM* Form);
// The option values of a one-of or ordered list.
std::vector<UINT64> OptionValues(PAINTER_STATEMENT* Statement);

// Steps: choose a question (a reference, an action, or a value given by Set), press a key, or look.
ScriptedPainter::Step Choose(EFI_QUESTION_ID Question, std::function<void(PAINTER_VALUE&)> Set = nullptr);
ScriptedPainter::Step PressKey(UINT32 Action);
ScriptedPainter::Step LookAt(std::function<void(PAINTER_FORM*)> Check);
void SetNumber(PAINTER_VALUE& Value, UINT64 Number);
void SetOrdered32(PAINTER_VALUE& Value, const std::vector<UINT32>& Elements);

class BmmTest : public BootTest {
 public:
  // What the token store answers for the platform's default time-out.
  static inline UINT16 TimeoutToken = 5;

 protected:
  void SetUp() override;
  void TearDown() override;

  // One run of the pages: the scripted steps, then Esc until SendForm returns.
  EFI_STATUS Run();
  ScriptedPainter& Painter() { return ScriptedPainter::The(); }
  BMM_PRIVATE& Private() { return *BmmPrivateInstance; }

  // Every variable of the store (name and GUID text -> attributes and bytes).
  std::map<std::pair<std::u16string, std::string>, Bytes> AllVariables();
  // SetVariable of Name fails with EFI_WRITE_PROTECTED until the test ends.
  void FailWritesOf(const std::u16string& Name);
  // An active file option "Boot####" for \<Name>.efi.
  void AddBootOption(UINT16 Number, const std::u16string& Description, UINT32 Attributes = 1);

 private:
  EFI_HANDLE PainterHandle_ = nullptr;
  EFI_HANDLE PcdHandle_ = nullptr;
};
