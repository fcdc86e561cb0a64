#include "network/iscsi/driver/driver_fixture.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "foundation/hii/hii.h"
#include "foundation/services/services.h"
#include "libraries/hii-forms/config_string.h"
#include "tolv/iscsi_setup.h"
#include "uefi/device-path/device_path.h"
#include "uefi/hii/hii_database.h"
#include "uefi/network/dhcp4.h"
#include "uefi/network/managed_network.h"

ISCSI_FORM_DATA BrowserData;

namespace {

IscsiDriverTest* Current = nullptr;

EFI_STATUS EFIAPI FakeCreateChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE* Child);
EFI_STATUS EFIAPI FakeDestroyChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE Child);
EFI_STATUS EFIAPI NoChildren(EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoDestroy(EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE) { return EFI_UNSUPPORTED; }

}  // namespace

// The fixture's TCP4 service: children carry a protocol whose members no test of this fixture calls.
struct TCP4_SERVICE_ACCESS {
  static EFI_STATUS Create(EFI_HANDLE* Child) {
    if (EFI_ERROR(Current->CreateChildStatus)) return Current->CreateChildStatus;
    *Child = nullptr;
    const EFI_STATUS Status = DxeCoreSystemTable()->BootServices->InstallProtocolInterface(
        Child, &EFI_TCP4_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Current->Tcp4_);
    if (!EFI_ERROR(Status)) Current->Tcp4Children.push_back(*Child);
    return Status;
  }
  static EFI_STATUS Destroy(EFI_HANDLE Child) {
    return DxeCoreSystemTable()->BootServices->UninstallProtocolInterface(Child, &EFI_TCP4_PROTOCOL_GUID,
                                                                          &Current->Tcp4_);
  }
};

namespace {
EFI_STATUS EFIAPI FakeCreateChild(EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE* Child) {
  return TCP4_SERVICE_ACCESS::Create(Child);
}
EFI_STATUS EFIAPI FakeDestroyChild(EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE Child) {
  return TCP4_SERVICE_ACCESS::Destroy(Child);
}
}  // namespace

std::u16string Text(const CHAR16* Field, size_t Size) {
  const CHAR16* End = std::find(Field, Field + Size, u'\0');
  return std::u16string(Field, End);
}

void IscsiDriverTest::SetUp() {
  CoreTest::SetUp();
  if (HasFatalFailure()) return;
  Current = this;
  BootServicesTableInit(CoreImage(), St());
  RuntimeServicesTableInit(CoreImage(), St());
  HiiProtocolsInit(CoreImage(), St());
  ASSERT_EQ(Bs()->LocateProtocol(&EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&Routing)),
            EFI_SUCCESS);

  BrowserData = {};
  Browser_ = std::make_unique<VarstoreBrowser>(&BrowserData, sizeof(BrowserData));
  ASSERT_TRUE(Browser_->Installed());

  Mode_.HwAddressSize = 6;
  std::memcpy(Mode_.CurrentAddress.Addr, MAC, sizeof(MAC));
  Snp_.Mode = &Mode_;
  MAC_ADDR_DEVICE_PATH Node{{MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, {sizeof(MAC_ADDR_DEVICE_PATH), 0}}, {}, 1};
  std::memcpy(Node.MacAddress.Addr, MAC, sizeof(MAC));
  const auto* Bytes = reinterpret_cast<const UINT8*>(&Node);
  Path_.assign(Bytes, Bytes + sizeof(Node));
  Path_.insert(Path_.end(), {0x7F, 0xFF, 0x04, 0x00});
  Tcp4Service_ = {FakeCreateChild, FakeDestroyChild};
  OtherService_ = {NoChildren, NoDestroy};
  ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Nic, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, &Snp_,
                                                    &EFI_DEVICE_PATH_PROTOCOL_GUID, Path_.data(),
                                                    &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, &OtherService_,
                                                    &EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID, &Tcp4Service_, nullptr),
            EFI_SUCCESS);
}

void IscsiDriverTest::TearDown() {
  UnloadDriver();
  if (Nic) {
    Bs()->UninstallMultipleProtocolInterfaces(Nic, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, &Snp_,
                                              &EFI_DEVICE_PATH_PROTOCOL_GUID, Path_.data(),
                                              &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, &OtherService_,
                                              &EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID, &Tcp4Service_, nullptr);
    if (WithDhcp) Bs()->UninstallProtocolInterface(Nic, &EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID, &OtherService_);
  }
  Browser_.reset();
  Current = nullptr;
  CoreTest::TearDown();
}

void IscsiDriverTest::LoadDriver() {
  if (WithDhcp)
    ASSERT_EQ(Bs()->InstallProtocolInterface(&Nic, &EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                             &OtherService_),
              EFI_SUCCESS);
  Driver = LoadImageFile(TOLV_SAN_INITIATOR_IMAGE);
  ASSERT_NE(Driver, nullptr);
  ASSERT_EQ(Bs()->StartImage(Driver, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Bs()->HandleProtocol(Driver, &EFI_DRIVER_BINDING_PROTOCOL_GUID, reinterpret_cast<void**>(&Binding)),
            EFI_SUCCESS);
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  ASSERT_EQ(Bs()->LocateHandleBuffer(ByProtocol, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, nullptr, &Count, &Handles),
            EFI_SUCCESS);
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_HII_CONFIG_ACCESS_PROTOCOL* Candidate = nullptr;
    Bs()->HandleProtocol(Handles[Index], &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, reinterpret_cast<void**>(&Candidate));
    CHAR16* Results = nullptr;
    CHAR16* Progress = nullptr;
    if (Candidate->ExtractConfig(Candidate, nullptr, &Progress, &Results) == EFI_SUCCESS &&
        HiiCfgHeaderMatches(Results, &ISCSI_CONFIG_FORMSET_GUID, u"ISCSI_CONFIG_IFR_NVDATA"))
      Access = Candidate;
    if (Results) Bs()->FreePool(Results);
  }
  Bs()->FreePool(Handles);
  ASSERT_NE(Access, nullptr);
}

void IscsiDriverTest::UnloadDriver() {
  if (!Driver) return;
  EXPECT_EQ(Bs()->UnloadImage(Driver), EFI_SUCCESS);
  Driver = nullptr;
  Binding = nullptr;
  Access = nullptr;
}

EFI_STATUS IscsiDriverTest::SetVariable(const std::u16string& Name, const EFI_GUID& Vendor, const void* Data,
                                        size_t Size) {
  return St()->RuntimeServices->SetVariable(Name.c_str(), &Vendor, 3, Size, Data);
}

std::vector<UINT8> IscsiDriverTest::Variable(const std::u16string& Name, const EFI_GUID& Vendor, EFI_STATUS* Status) {
  std::vector<UINT8> Data(4096);
  UINTN Size = Data.size();
  const EFI_STATUS Got = St()->RuntimeServices->GetVariable(Name.c_str(), &Vendor, nullptr, &Size, Data.data());
  if (Status) *Status = Got;
  Data.resize(EFI_ERROR(Got) ? 0 : Size);
  return Data;
}

EFI_STATUS IscsiDriverTest::Press(EFI_QUESTION_ID Question, EFI_BROWSER_ACTION Action,
                                  EFI_BROWSER_ACTION_REQUEST* Request) {
  EFI_BROWSER_ACTION_REQUEST Asked = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_IFR_TYPE_VALUE Value{};
  const EFI_STATUS Status = Access->Callback(Access, Action, Question, EFI_IFR_TYPE_STRING, &Value, &Asked);
  if (Request) *Request = Asked;
  return Status;
}

ISCSI_FORM_DATA IscsiDriverTest::Extract() {
  ISCSI_FORM_DATA Data{};
  CHAR16* Results = nullptr;
  CHAR16* Progress = nullptr;
  EXPECT_EQ(Access->ExtractConfig(Access, nullptr, &Progress, &Results), EFI_SUCCESS);
  if (!Results) return Data;
  UINTN Size = sizeof(Data);
  EXPECT_EQ(Routing->ConfigToBlock(Routing, Results, reinterpret_cast<UINT8*>(&Data), &Size, &Progress), EFI_SUCCESS);
  Bs()->FreePool(Results);
  return Data;
}
