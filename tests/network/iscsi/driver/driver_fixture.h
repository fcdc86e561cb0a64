// SanInitiator loaded into a fresh DXE core beside one network controller made of fakes: a simple-network
// interface with its MAC, a managed-network service binding that marks it present, a TCP4 service binding
// whose children carry a protocol that no test of this fixture reaches, and optionally a DHCP4 service binding.
// The form browser is replaced by one that holds the iSCSI varstore as a form browser showing it would.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/core_test.h"
#include "support/varstore_browser.h"
#include "uefi/driver-model/driver_model.h"
#include "uefi/hii/hii_config_access.h"
#include "uefi/hii/hii_config_routing.h"
#include "uefi/network/simple_network.h"
#include "uefi/network/tcp4.h"

#pragma pack(push, 1)
// The varstore as the browser exchanges it, by offset.
struct ISCSI_FORM_DATA {
  CHAR16 InitiatorName[224];
  UINT8 Enabled;
  UINT8 InitiatorFromDhcp;
  CHAR16 LocalIp[16];
  CHAR16 SubnetMask[16];
  CHAR16 Gateway[16];
  CHAR16 TargetName[224];
  CHAR16 TargetIp[16];
  UINT16 TargetPort;
  CHAR16 BootLun[21];
  UINT8 TargetFromDhcp;
  UINT8 ChapType;
  CHAR16 ChapName[127];
  CHAR16 ChapSecret[17];
  CHAR16 ReverseChapName[127];
  CHAR16 ReverseChapSecret[17];
  CHAR16 Isid[13];
};
#pragma pack(pop)
static_assert(sizeof(ISCSI_FORM_DATA) == 1674);
static_assert(offsetof(ISCSI_FORM_DATA, Enabled) == 0x1C0);
static_assert(offsetof(ISCSI_FORM_DATA, TargetName) == 0x222);
static_assert(offsetof(ISCSI_FORM_DATA, TargetPort) == 0x402);
static_assert(offsetof(ISCSI_FORM_DATA, TargetFromDhcp) == 0x42E);
static_assert(offsetof(ISCSI_FORM_DATA, ChapSecret) == 0x52E);
static_assert(offsetof(ISCSI_FORM_DATA, ReverseChapSecret) == 0x64E);
static_assert(offsetof(ISCSI_FORM_DATA, Isid) == 0x670);

std::u16string Text(const CHAR16* Field, size_t Size);
template <size_t N>
std::u16string Text(const CHAR16 (&Field)[N]) {
  return Text(Field, N);
}
template <size_t N>
void SetText(CHAR16 (&Field)[N], const std::u16string& Value) {
  std::fill(std::begin(Field), std::end(Field), 0);
  std::copy(Value.begin(), Value.end(), Field);
}

class IscsiDriverTest : public CoreTest {
  friend struct TCP4_SERVICE_ACCESS;

 protected:
  void SetUp() override;
  void TearDown() override;

  // Loads and starts the image; its driver binding and the form's access protocol.
  void LoadDriver();
  void UnloadDriver();
  EFI_STATUS Connect() { return Bs()->ConnectController(Nic, nullptr, nullptr, FALSE); }
  // The core's own form browser takes the place of the one that holds the varstore.
  void UseCoreBrowser() { Browser_.reset(); }

  // The variables of this controller, named by its MAC text.
  EFI_STATUS SetVariable(const std::u16string& Name, const EFI_GUID& Vendor, const void* Data, size_t Size);
  std::vector<UINT8> Variable(const std::u16string& Name, const EFI_GUID& Vendor, EFI_STATUS* Status = nullptr);

  // A browser callback: the status, and the action the driver asked for.
  EFI_STATUS Press(EFI_QUESTION_ID Question, EFI_BROWSER_ACTION Action = EFI_BROWSER_ACTION_CHANGED,
                   EFI_BROWSER_ACTION_REQUEST* Request = nullptr);
  // The whole varstore through ExtractConfig and the routing protocol.
  ISCSI_FORM_DATA Extract();

  static constexpr UINT8 MAC[6] = {0xD2, 0x16, 0x3E, 0x11, 0x22, 0x33};
  static constexpr char16_t MAC_TEXT[] = u"D2-16-3E-11-22-33";

  EFI_HANDLE Nic = nullptr;
  EFI_HANDLE Driver = nullptr;  // the image handle, which carries the binding
  EFI_DRIVER_BINDING_PROTOCOL* Binding = nullptr;
  EFI_HII_CONFIG_ACCESS_PROTOCOL* Access = nullptr;
  EFI_HII_CONFIG_ROUTING_PROTOCOL* Routing = nullptr;
  bool WithDhcp = false;
  // Children of the TCP4 service, in order of creation (destroyed ones stay listed); failing creation when set.
  std::vector<EFI_HANDLE> Tcp4Children;
  EFI_STATUS CreateChildStatus = EFI_SUCCESS;

 private:
  EFI_SIMPLE_NETWORK_MODE Mode_{};
  EFI_SIMPLE_NETWORK_PROTOCOL Snp_{};
  EFI_SERVICE_BINDING_PROTOCOL Tcp4Service_{};
  EFI_SERVICE_BINDING_PROTOCOL OtherService_{};
  EFI_TCP4_PROTOCOL Tcp4_{};
  std::vector<UINT8> Path_;
  std::unique_ptr<VarstoreBrowser> Browser_;
};

// The browser's uncommitted copy of the varstore.
extern ISCSI_FORM_DATA BrowserData;
