// Without a medium for non-volatile variables, the token store learns so (token 13 becomes FALSE) once it is
// there, and each non-volatile change made while boot services last signals the event the boot manager left in
// token 12; an unchanged value, a volatile change and a change at runtime signal nothing.
#include <gtest/gtest.h>

#include "support/core_test.h"
#include "tolv/boot_manager.h"
#include "tolv/pcd.h"
#include "uefi/global_variable.h"

namespace {
// Holds the event's handle as a number for Get64 to hand out. The store may read it as soon as the
// protocol is installed, so the test fills it first.
UINT64 Token12;
// Starts TRUE, so the check for FALSE passes only if SetBool was really called with this token.
BOOLEAN Token13 = TRUE;
UINT64 EFIAPI Get64(UINTN Token) { return Token == NVVARS_EVENT_PCD_TOKEN ? Token12 : 0; }
EFI_STATUS EFIAPI SetBool(UINTN Token, BOOLEAN Value) {
  if (Token == FLASH_VARIABLES_PCD_TOKEN) Token13 = Value;
  return EFI_SUCCESS;
}

int Signals;
void EFIAPI Count(EFI_EVENT, void*) { Signals++; }

class WithoutMediumTest : public CoreTest {};

TEST_F(WithoutMediumTest, NonVolatileChangesSignalTheBootManagersEventUntilBootServicesEnd) {
  ForgetLeaks();
  PCD_TOKEN_PROTOCOL Tokens{};
  Tokens.Get64 = Get64;
  Tokens.SetBool = SetBool;
  EFI_EVENT Event = nullptr;
  // A notification at TPL_CALLBACK runs before SignalEvent returns to a caller below that level,
  // so Signals can be checked straight after SetVariable.
  ASSERT_EQ(Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Count, nullptr, &Event), EFI_SUCCESS);
  Token12 = reinterpret_cast<UINT64>(Event);
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Handle, &PCD_TOKEN_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Tokens),
            EFI_SUCCESS);
  EXPECT_FALSE(Token13) << "the store was told that there is no medium";

  EFI_RUNTIME_SERVICES* Rt = St()->RuntimeServices;
  const UINT32 NvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  const UINT32 BsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  UINT16 Value = 1;
  // The rows build on each other and must keep their order: the second repeats the 1 stored by the
  // first, and the third replaces it with 2. Signals is the count for one step, not a running
  // total.
  const struct {
    const char* Name;
    const CHAR16* Variable;
    UINT32 Attributes;
    UINT16 Value;
    int Signals;
  } Steps[] = {
      {"a new non-volatile variable", u"Timeout", NvBsRt, 1, 1},
      {"the same value again", u"Timeout", NvBsRt, 1, 0},
      {"a changed value", u"Timeout", NvBsRt, 2, 1},
      {"a volatile variable", u"Scratch", BsRt, 1, 0},
  };
  for (const auto& Step : Steps) {
    Signals = 0;
    Value = Step.Value;
    EXPECT_EQ(Rt->SetVariable(Step.Variable, &EFI_GLOBAL_VARIABLE, Step.Attributes, sizeof(Value), &Value), EFI_SUCCESS)
        << Step.Name;
    EXPECT_EQ(Signals, Step.Signals) << Step.Name;
  }
  Signals = 0;
  // A size of zero deletes the variable, which still holds 2 from the third step.
  EXPECT_EQ(Rt->SetVariable(u"Timeout", &EFI_GLOBAL_VARIABLE, 0, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Signals, 1) << "a deletion is a change";

  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  // The call with no buffer only reports the size needed. The 4096 spare bytes leave room for
  // descriptors added before the second call.
  Bs()->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version);
  std::vector<UINT8> Map(Size + 4096);
  Size = Map.size();
  ASSERT_EQ(
      Bs()->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(Map.data()), &Key, &DescriptorSize, &Version),
      EFI_SUCCESS);
  EFI_BOOT_SERVICES* Boot = Bs();
  // The key must belong to the current memory map, so nothing may allocate from the core between
  // the two calls.
  ASSERT_EQ(Boot->ExitBootServices(CoreImage(), Key), EFI_SUCCESS);
  Signals = 0;
  // The variable was deleted above, so this write creates it again and would have signalled before
  // the exit.
  Value = 3;
  EXPECT_EQ(Rt->SetVariable(u"Timeout", &EFI_GLOBAL_VARIABLE, NvBsRt, sizeof(Value), &Value), EFI_SUCCESS);
  EXPECT_EQ(Signals, 0) << "not after ExitBootServices";
}
}  // namespace
