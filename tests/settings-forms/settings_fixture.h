// A core with variables, HII and a recording token protocol, for the platform settings' tests; and the
// configuration header of the form's varstore "MainFormState".
#pragma once

#include <map>
#include <string>

#include "firmware-core/hii/hii_services.h"
#include "firmware-core/variables/variable_services.h"
#include "foundation/services/services.h"
#include "support/core_test.h"
#include "tolv/host_settings.h"
#include "tolv/pcd.h"
#include "uefi/global_variable.h"
#include "uefi/hii/hii_database.h"

class SettingsTest : public CoreTest {
 public:
  // The 32-bit tokens set since SetUp.
  static inline std::map<UINTN, UINT32> TokensSet;

 protected:
  void SetUp() override {
    CoreTest::SetUp();
    if (HasFatalFailure()) return;
    BootServicesTableInit(CoreImage(), St());
    RuntimeServicesTableInit(CoreImage(), St());
    UINTN Size = 0;
    if (St()->RuntimeServices->GetVariable(u"Probe", &EFI_GLOBAL_VARIABLE, nullptr, &Size, nullptr) ==
        EFI_UNSUPPORTED) {
      ASSERT_EQ(VariableServicesInstall(St()), EFI_SUCCESS);
    }
    void* Probe = nullptr;
    if (EFI_ERROR(Bs()->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, nullptr, &Probe))) {
      ASSERT_EQ(HiiServicesInstall(St()), EFI_SUCCESS);
      InstalledHii_ = true;
    }
    HiiProtocolsInit(CoreImage(), St());
    static PCD_TOKEN_PROTOCOL Pcd = [] {
      PCD_TOKEN_PROTOCOL Protocol{};
      Protocol.Set32 = [](UINTN Token, UINT32 Value) EFIAPI -> EFI_STATUS {
        TokensSet[Token] = Value;
        return EFI_SUCCESS;
      };
      // The variable store tells the token store where non-volatile variables live.
      Protocol.SetBool = [](UINTN, BOOLEAN) EFIAPI -> EFI_STATUS { return EFI_SUCCESS; };
      Protocol.Get64 = [](UINTN) EFIAPI -> UINT64 { return 0; };
      return Protocol;
    }();
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Bs()->InstallProtocolInterface(&Handle, &PCD_TOKEN_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Pcd),
              EFI_SUCCESS);
    ForgetLeaks();
    TokensSet.clear();
  }
  void TearDown() override {
    if (InstalledHii_) HiiServicesRemove();
    CoreTest::TearDown();
  }

  // GUID, NAME and PATH of "MainFormState", as the browser writes them.
  static std::u16string MainFormStateHeader() {
    std::u16string Header = u"GUID=";
    const auto* Guid = reinterpret_cast<const UINT8*>(&HOST_SETTINGS_FORMSET_GUID);
    const char* Hex = "0123456789abcdef";
    for (int I = 0; I < 16; I++) Header += char16_t(Hex[Guid[I] >> 4]), Header += char16_t(Hex[Guid[I] & 15]);
    return Header + u"&NAME=004d00610069006e0046006f0072006d00530074006100740065&PATH=00";
  }

 private:
  bool InstalledHii_ = false;
};
