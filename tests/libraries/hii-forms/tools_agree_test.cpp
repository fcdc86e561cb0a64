// The forms tool and the IFR builder, given the same form, make the same bytes.
#include <gtest/gtest.h>

#include <vector>

#include "builder_form_forms.h"
#include "builder_form_strings.h"
#include "foundation/memory/memory.h"
#include "libraries/hii-forms/ifr_builder.h"
#include "support/fake_boot_services.h"

namespace {
using Bytes = std::vector<UINT8>;

// Opcodes that the builder has no builder for: form set, store and form, through the emitter.
void EmitFormSet(IFR_OPCODE_BUFFER* Buffer) {
  // Bytes 0 and 1 are the opcode header and stay zero here, because opcode and length reach the
  // emitter as arguments. The fixed part is 23 bytes and one 16-byte class GUID follows, 39 in
  // all.
  UINT8 Template[23 + 16] = {};
  MemCopy(Template + 2, &FORMSET_GUID_BUILDER, 16);
  MemWriteUnaligned16(Template + 18, STR_TITLE);
  MemWriteUnaligned16(Template + 20, STR_HELP);
  // The low bits of the flags byte count the class GUIDs behind the fixed part, so this 1 must
  // change together with the 16 in the array size.
  Template[22] = 1;
  MemCopy(Template + 23, &EFI_HII_PLATFORM_SETUP_FORMSET_GUID, 16);
  // The closing 1 opens a scope. The last of the three IfrOpAddEnd calls in the test closes it,
  // after both forms have closed theirs.
  IfrOpEmit(Buffer, Template, EFI_IFR_FORM_SET_OP, sizeof(Template), 0, 1);
}

void EmitStore(IFR_OPCODE_BUFFER* Buffer) {
  // The store's name follows 22 fixed bytes: eight letters and the NUL make 9. A longer name needs
  // both this size and the copy below changed.
  UINT8 Template[22 + 9] = {};
  MemWriteUnaligned16(Template + 2, VARSTORE_ID_SETTINGS);
  MemCopy(Template + 4, &VARSTORE_GUID_SETTINGS, 16);
  MemWriteUnaligned16(Template + 20, sizeof(SETTINGS_STORE));
  MemCopy(Template + 22, "Settings", 9);
  IfrOpEmitPlain(Buffer, Template, EFI_IFR_VARSTORE_OP, sizeof(Template));
}

void EmitForm(IFR_OPCODE_BUFFER* Buffer, EFI_FORM_ID Id, EFI_STRING_ID Title) {
  // Two header bytes, a two-byte form id and a two-byte title id. Like the form set, a form opens
  // a scope that needs its own end opcode.
  UINT8 Template[6] = {};
  MemWriteUnaligned16(Template + 2, Id);
  MemWriteUnaligned16(Template + 4, Title);
  IfrOpEmit(Buffer, Template, EFI_IFR_FORM_OP, sizeof(Template), 0, 1);
}
}  // namespace

TEST(FormsTool, MakesTheBytesThatTheBuilderMakesForTheSameForm) {
  FakeBootServices Fake;
  IFR_OPCODE_BUFFER* Ops = IfrOpBufferCreate();
  IFR_OPCODE_BUFFER* Defaults = IfrOpBufferCreate();
  IFR_OPCODE_BUFFER* Options = IfrOpBufferCreate();
  IFR_OPCODE_BUFFER* Unused = IfrOpBufferCreate();
  const UINT16 Store = VARSTORE_ID_SETTINGS;

  EmitFormSet(Ops);
  EmitStore(Ops);
  EmitForm(Ops, FORM_ID_MAIN, STR_TITLE);
  IfrOpAddSubtitle(Ops, STR_TITLE, STR_HELP, 0, 0);
  // Defaults is a side buffer: the check box takes it as nested content, so it must be filled
  // before the call that uses it.
  IfrOpAddDefault(Defaults, EFI_HII_DEFAULT_CLASS_STANDARD, EFI_IFR_TYPE_BOOLEAN, 1);
  IfrOpAddCheckBox(Ops, QUESTION_ID_ENABLED, Store, offsetof(SETTINGS_STORE, Enabled), STR_ENABLED, STR_HELP,
                   EFI_IFR_FLAG_CALLBACK, 0, Defaults);
  IfrOpAddNumeric(Ops, QUESTION_ID_COUNT, Store, offsetof(SETTINGS_STORE, Count), STR_COUNT, STR_HELP, 0,
                  EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC, 1, 1000, 5, nullptr);
  IfrOpAddOneOfOption(Options, STR_FAST, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_8, 1);
  IfrOpAddOneOfOption(Options, STR_SLOW, 0, EFI_IFR_TYPE_NUM_SIZE_8, 2);
  IfrOpAddOneOf(Ops, QUESTION_ID_MODE, Store, offsetof(SETTINGS_STORE, Mode), STR_MODE, STR_HELP,
                EFI_IFR_FLAG_RESET_REQUIRED, EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, Options, nullptr);
  // Rewinds the buffer so that it can be filled again. Without this the ordered list would get
  // four options, the two old ones first, and Fast would still carry its default flag.
  Options->Used = 0;
  IfrOpAddOneOfOption(Options, STR_FAST, 0, EFI_IFR_TYPE_NUM_SIZE_8, 1);
  IfrOpAddOneOfOption(Options, STR_SLOW, 0, EFI_IFR_TYPE_NUM_SIZE_8, 2);
  IfrOpAddOrderedList(Ops, QUESTION_ID_ORDER, Store, offsetof(SETTINGS_STORE, Order), STR_ORDER, STR_HELP, 0, 0,
                      EFI_IFR_TYPE_NUM_SIZE_8, 4, Options, nullptr);
  IfrOpAddString(Ops, QUESTION_ID_NAME, Store, offsetof(SETTINGS_STORE, Name), STR_NAME, STR_HELP, 0, 0, 1, 8, nullptr);
  IfrOpAddAction(Ops, QUESTION_ID_APPLY, STR_APPLY, STR_HELP, EFI_IFR_FLAG_CALLBACK, 0);
  IfrOpAddGoto(Ops, FORM_ID_MORE, STR_MORE, STR_HELP, 0, QUESTION_ID_TO_MORE);
  IfrOpAddLabel(Ops, LABEL_DYNAMIC);
  IfrOpAddLabel(Ops, LABEL_END);
  IfrOpAddEnd(Ops);
  EmitForm(Ops, FORM_ID_MORE, STR_MORE);
  IfrOpAddEnd(Ops);
  IfrOpAddEnd(Ops);

  // Taken after the last end opcode, since an emitter call may still change the buffer.
  const Bytes Built(Ops->Data, Ops->Data + Ops->Used);
  // The array opens with its own length, these four bytes included. The assertion guards the range
  // built from Total further down.
  const UINT32 Total = MemReadUnaligned32(BuilderFormForms);
  ASSERT_EQ(Total, sizeof(BuilderFormForms));
  // The package header packs a 24-bit length below an 8-bit type. That length leaves out the
  // array's leading four bytes, hence Total - 4.
  const UINT32 Header = MemReadUnaligned32(BuilderFormForms + 4);
  EXPECT_EQ(Header >> 24, EFI_HII_PACKAGE_FORMS);
  EXPECT_EQ(Header & 0xFFFFFF, Total - 4);
  // The opcodes start after the four length bytes and the four header bytes.
  EXPECT_EQ(Bytes(BuilderFormForms + 8, BuilderFormForms + Total), Built);
  for (IFR_OPCODE_BUFFER* Buffer : {Ops, Defaults, Options, Unused}) IfrOpBufferFree(Buffer);
}
