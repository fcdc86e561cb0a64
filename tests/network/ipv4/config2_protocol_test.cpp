// The configuration protocol and the IPv4 form of a NIC served by InetFour: the members' refusals, the stored
// settings across a restart of the service, and the form's varstore converted both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "foundation/hii/hii.h"
#include "foundation/services/services.h"
#include "libraries/hii-forms/config_string.h"
#include "network/ipv4/inet_four_fixture.h"
#include "tolv/network_setup.h"
#include "uefi/hii/hii_config_access.h"
#include "uefi/hii/hii_config_routing.h"
#include "uefi/hii/hii_database.h"

namespace {

using ADDRESS = std::array<UINT8, 4>;

#pragma pack(push, 1)
struct FORM_DATA {
  UINT8 Configured;
  UINT8 DhcpEnable;
  CHAR16 StationAddress[16];
  CHAR16 SubnetMask[16];
  CHAR16 GatewayAddress[16];
  CHAR16 DnsAddress[255];
};
#pragma pack(pop)
static_assert(sizeof(FORM_DATA) == 608);

void SetText(CHAR16* Field, size_t Capacity, const std::u16string& Text) {
  std::memset(Field, 0, Capacity * sizeof(CHAR16));
  std::memcpy(Field, Text.data(), std::min(Capacity, Text.size()) * sizeof(CHAR16));
}

class Config2Test : public InetFourTest {
 protected:
  EFI_STATUS Set(EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN Size, const void* Data) {
    return Config2()->SetData(Config2(), Type, Size, const_cast<void*>(Data));
  }
  std::vector<UINT8> Get(EFI_IP4_CONFIG2_DATA_TYPE Type, EFI_STATUS* Status = nullptr) {
    UINTN Size = 0;
    EFI_STATUS Result = Config2()->GetData(Config2(), Type, &Size, nullptr);
    std::vector<UINT8> Data(Size);
    if (Result == EFI_BUFFER_TOO_SMALL) Result = Config2()->GetData(Config2(), Type, &Size, Data.data());
    if (Status) *Status = Result;
    return EFI_ERROR(Result) ? std::vector<UINT8>{} : Data;
  }
  ADDRESS StationAddress() {
    const auto Info = Get(Ip4Config2DataTypeInterfaceInfo);
    ADDRESS Address{};
    if (Info.size() >= sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO))
      std::memcpy(Address.data(), Info.data() + offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, StationAddress), 4);
    return Address;
  }
  void Restart() {
    ASSERT_EQ(Bs()->DisconnectController(Card, nullptr, nullptr), EFI_SUCCESS);
    ASSERT_EQ(Bs()->ConnectController(Card, nullptr, nullptr, TRUE), EFI_SUCCESS);
    ASSERT_NE(Config2(), nullptr);
  }
};

TEST_F(Config2Test, MembersRefuseWhatTheirItemsDoNotTake) {
  const UINT32 Static = Ip4Config2PolicyStatic;
  const UINT8 Mask[4] = {255, 0, 255, 0};
  const UINT8 Manual12[12] = {192, 168, 7, 10, 255, 255, 255, 0, 1, 2, 3, 4};
  const UINT8 NonContiguous[8] = {192, 168, 7, 10, Mask[0], Mask[1], Mask[2], Mask[3]};
  const UINT8 Gateways[][8] = {{0, 0, 0, 0, 192, 168, 7, 1},
                               {255, 255, 255, 255, 0, 0, 0, 0},
                               {224, 0, 0, 1, 0, 0, 0, 0},
                               {192, 168, 7, 1, 192, 168, 7, 1}};
  UINTN Size = 0;
  EXPECT_EQ(Set(Ip4Config2DataTypeInterfaceInfo, 4, &Static), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Set(Ip4Config2DataTypeMaximum, 4, &Static), EFI_UNSUPPORTED);
  EXPECT_EQ(Config2()->GetData(Config2(), Ip4Config2DataTypeMaximum, &Size, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Set(Ip4Config2DataTypeManualAddress, 8, NonContiguous), EFI_WRITE_PROTECTED) << "DHCP policy";
  EXPECT_EQ(Set(Ip4Config2DataTypeDnsServer, 4, PEER_IP), EFI_WRITE_PROTECTED);
  EFI_STATUS Status;
  Get(Ip4Config2DataTypeDnsServer, &Status);
  EXPECT_EQ(Status, EFI_NOT_FOUND);

  ASSERT_EQ(Set(Ip4Config2DataTypePolicy, 4, &Static), EFI_SUCCESS);
  EXPECT_EQ(Set(Ip4Config2DataTypePolicy, 4, &Static), EFI_SUCCESS) << "the same policy again";
  const UINT32 Bad = 2;
  EXPECT_EQ(Set(Ip4Config2DataTypePolicy, 4, &Bad), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(Ip4Config2DataTypeManualAddress, 12, Manual12), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(Set(Ip4Config2DataTypeManualAddress, 8, NonContiguous), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StationAddress(), (ADDRESS{0, 0, 0, 0})) << "a refused mask touches nothing";
  for (const auto& List : Gateways) EXPECT_EQ(Set(Ip4Config2DataTypeGateway, 8, List), EFI_INVALID_PARAMETER);

  Size = 0;
  EXPECT_EQ(Config2()->GetData(Config2(), Ip4Config2DataTypeInterfaceInfo, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 128u);
  ConfigureStatic();
  const UINT8 Gateway[4] = {192, 168, 7, 1};
  ASSERT_EQ(Set(Ip4Config2DataTypeGateway, 4, Gateway), EFI_SUCCESS);
  Size = 0;
  EXPECT_EQ(Config2()->GetData(Config2(), Ip4Config2DataTypeInterfaceInfo, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 128u + 2 * 12) << "the subnet route and the default route";
}

TEST_F(Config2Test, EventsHearEverySetAndTheStaticAddressComesBackAfterARestart) {
  EFI_EVENT Heard = NewEvent();
  ASSERT_EQ(Config2()->RegisterDataNotify(Config2(), Ip4Config2DataTypePolicy, Heard), EFI_SUCCESS);
  EXPECT_EQ(Config2()->RegisterDataNotify(Config2(), Ip4Config2DataTypePolicy, Heard), EFI_ACCESS_DENIED);
  const UINT32 Dhcp = Ip4Config2PolicyDhcp;
  ASSERT_EQ(Set(Ip4Config2DataTypePolicy, 4, &Dhcp), EFI_SUCCESS);
  EXPECT_TRUE(Signalled(Heard)) << "an unchanged policy still tells";
  ConfigureStatic();
  EXPECT_TRUE(Signalled(Heard));
  ASSERT_EQ(Config2()->UnregisterDataNotify(Config2(), Ip4Config2DataTypePolicy, Heard), EFI_SUCCESS);
  const UINT8 Dns[8] = {10, 0, 0, 1, 10, 0, 0, 2};
  ASSERT_EQ(Set(Ip4Config2DataTypeDnsServer, 8, Dns), EFI_SUCCESS);
  EXPECT_EQ(StationAddress(), (ADDRESS{192, 168, 7, 10}));

  Restart();
  EXPECT_EQ(StationAddress(), (ADDRESS{192, 168, 7, 10}));
  EXPECT_EQ(Get(Ip4Config2DataTypeDnsServer), std::vector<UINT8>(Dns, Dns + 8));
  UINT32 Policy = 9;
  UINTN Size = sizeof(Policy);
  ASSERT_EQ(Config2()->GetData(Config2(), Ip4Config2DataTypePolicy, &Size, &Policy), EFI_SUCCESS);
  EXPECT_EQ(Policy, UINT32(Ip4Config2PolicyStatic));

  // A stored variable that one flipped byte spoils is replaced by the defaults.
  UINTN VarSize = 0;
  const CHAR16* Name = u"525400123456";
  ASSERT_EQ(St()->RuntimeServices->GetVariable(Name, &EFI_IP4_CONFIG2_PROTOCOL_GUID, nullptr, &VarSize, nullptr),
            EFI_BUFFER_TOO_SMALL);
  std::vector<UINT8> Stored(VarSize);
  ASSERT_EQ(St()->RuntimeServices->GetVariable(Name, &EFI_IP4_CONFIG2_PROTOCOL_GUID, nullptr, &VarSize, Stored.data()),
            EFI_SUCCESS);
  Stored.back() ^= 1;
  ASSERT_EQ(St()->RuntimeServices->SetVariable(Name, &EFI_IP4_CONFIG2_PROTOCOL_GUID, 3, Stored.size(), Stored.data()),
            EFI_SUCCESS);
  Restart();
  Size = sizeof(Policy);
  ASSERT_EQ(Config2()->GetData(Config2(), Ip4Config2DataTypePolicy, &Size, &Policy), EFI_SUCCESS);
  EXPECT_EQ(Policy, UINT32(Ip4Config2PolicyDhcp));
  EXPECT_EQ(StationAddress(), (ADDRESS{0, 0, 0, 0}));
}

class Ip4FormTest : public Config2Test {
 protected:
  void SetUp() override {
    Config2Test::SetUp();
    if (HasFatalFailure()) return;
    HiiProtocolsInit(CoreImage(), St());
    ASSERT_EQ(Bs()->LocateProtocol(&EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&Routing)),
              EFI_SUCCESS);
    const auto Handles = HandlesWith(EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID);
    for (EFI_HANDLE Handle : Handles) {
      EFI_HII_CONFIG_ACCESS_PROTOCOL* Candidate = nullptr;
      Bs()->HandleProtocol(Handle, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, reinterpret_cast<void**>(&Candidate));
      CHAR16* Results = nullptr;
      CHAR16* Progress = nullptr;
      if (Candidate->ExtractConfig(Candidate, nullptr, &Progress, &Results) == EFI_SUCCESS) {
        Access = Candidate;
        Header = std::u16string(Results, std::u16string_view(Results).find(u"&OFFSET"));
        Bs()->FreePool(Results);
      }
    }
    ASSERT_NE(Access, nullptr);
  }

  FORM_DATA Extract() {
    FORM_DATA Data{};
    CHAR16* Results = nullptr;
    CHAR16* Progress = nullptr;
    EXPECT_EQ(Access->ExtractConfig(Access, nullptr, &Progress, &Results), EFI_SUCCESS);
    UINTN Size = sizeof(Data);
    EXPECT_EQ(Routing->ConfigToBlock(Routing, Results, reinterpret_cast<UINT8*>(&Data), &Size, &Progress), EFI_SUCCESS);
    Bs()->FreePool(Results);
    return Data;
  }
  EFI_STATUS Route(const FORM_DATA& Data) {
    const std::u16string Request = Header + u"&OFFSET=0&WIDTH=0000000000000260";
    CHAR16* Config = nullptr;
    CHAR16* Progress = nullptr;
    EXPECT_EQ(Routing->BlockToConfig(Routing, Request.c_str(), reinterpret_cast<const UINT8*>(&Data), sizeof(Data),
                                     &Config, &Progress),
              EFI_SUCCESS);
    const EFI_STATUS Status = Access->RouteConfig(Access, Config, &Progress);
    Bs()->FreePool(Config);
    return Status;
  }
  static FORM_DATA Static(const std::u16string& Address, const std::u16string& Mask, const std::u16string& Gateway,
                          const std::u16string& Dns) {
    FORM_DATA Data{1, 0, {}, {}, {}, {}};
    SetText(Data.StationAddress, 16, Address);
    SetText(Data.SubnetMask, 16, Mask);
    SetText(Data.GatewayAddress, 16, Gateway);
    SetText(Data.DnsAddress, 255, Dns);
    return Data;
  }

  EFI_HII_CONFIG_ROUTING_PROTOCOL* Routing = nullptr;
  EFI_HII_CONFIG_ACCESS_PROTOCOL* Access = nullptr;
  std::u16string Header;
};

TEST_F(Ip4FormTest, TheFormShowsTheConfigurationAndNamesItsCard) {
  EXPECT_EQ(Extract().Configured, 0) << "no address yet";
  ConfigureStatic();
  FORM_DATA Data = Extract();
  EXPECT_EQ(Data.Configured, 1);
  EXPECT_EQ(Data.DhcpEnable, 0);
  EXPECT_EQ(std::u16string(Data.StationAddress), u"192.168.7.10");
  EXPECT_EQ(std::u16string(Data.SubnetMask), u"255.255.255.0");
  EXPECT_EQ(std::u16string(Data.GatewayAddress), u"0.0.0.0") << "no gateway shows as 0.0.0.0";
  const UINT8 Two[8] = {192, 168, 7, 1, 192, 168, 7, 2};
  ASSERT_EQ(Set(Ip4Config2DataTypeGateway, 8, Two), EFI_SUCCESS);
  Data = Extract();
  EXPECT_EQ(std::u16string(Data.StationAddress), u"192.168.7.10") << "two gateways keep the address shown";
  EXPECT_EQ(std::u16string(Data.GatewayAddress), u"192.168.7.1");

  EFI_HII_HANDLE* Handles = HiiListHandles(&IP4_CONFIG2_FORMSET_GUID);
  ASSERT_NE(Handles, nullptr);
  ASSERT_NE(Handles[0], nullptr);
  EXPECT_EQ(Handles[1], nullptr) << "one card, one form";
  CHAR16* Help = HiiStringGetBestLang(Handles[0], 3, nullptr);
  ASSERT_NE(Help, nullptr);
  EXPECT_EQ(std::u16string(Help), u"Configure network parameters. (MAC:525400123456)");
  Bs()->FreePool(Help);
  Bs()->FreePool(Handles);
}

TEST_F(Ip4FormTest, SavingAppliesTheStaticValuesAndRefusesBadOnesWithoutApplyingAnything) {
  ASSERT_EQ(Route(Static(u"192.168.7.20", u"255.255.255.0", u"192.168.7.1", u" 10.0.0.1  10.0.0.2 ")), EFI_SUCCESS);
  EXPECT_EQ(StationAddress(), (ADDRESS{192, 168, 7, 20}));
  EXPECT_EQ(Get(Ip4Config2DataTypeGateway), (std::vector<UINT8>{192, 168, 7, 1}));
  EXPECT_EQ(Get(Ip4Config2DataTypeDnsServer), (std::vector<UINT8>{10, 0, 0, 1, 10, 0, 0, 2}));

  const struct {
    FORM_DATA Data;
    const char* Message;
  } Refused[] = {
      {Static(u"192.168.7.30", u"255.255.255.0", u"192.168.7.1", u"10.0.0.1 1.2.3"), "Invalid Dns Server!"},
      {Static(u"192.168.7.30", u"255.0.255.0", u"192.168.7.1", u""), "Invalid Subnet Mask!"},
      {Static(u"256.1.1.1", u"255.255.255.0", u"", u""), "Invalid IP address!"},
      {Static(u"192.168.7.30", u"255.255.255.0", u"224.0.0.1", u""), "Invalid Gateway!"},
  };
  for (const auto& Case : Refused) {
    TypeKeys("\r");
    EXPECT_EQ(Route(Case.Data), EFI_INVALID_PARAMETER) << Case.Message;
    EXPECT_NE(ConsoleOutput().find(Case.Message), std::string::npos) << Case.Message;
    EXPECT_EQ(StationAddress(), (ADDRESS{192, 168, 7, 20})) << Case.Message;
  }

  // A gateway of 0.0.0.0 is no gateway: it is skipped and the DNS servers still apply.
  ASSERT_EQ(Route(Static(u"192.168.7.40.", u"255.255.255.0", u"0.0.0.0", u"10.0.0.9")), EFI_SUCCESS);
  EXPECT_EQ(StationAddress(), (ADDRESS{192, 168, 7, 40}));
  EXPECT_EQ(Get(Ip4Config2DataTypeDnsServer), (std::vector<UINT8>{10, 0, 0, 9}));

  FORM_DATA Dhcp{1, 1, {}, {}, {}, {}};
  ASSERT_EQ(Route(Dhcp), EFI_SUCCESS);
  UINT32 Policy = 0;
  UINTN Size = sizeof(Policy);
  ASSERT_EQ(Config2()->GetData(Config2(), Ip4Config2DataTypePolicy, &Size, &Policy), EFI_SUCCESS);
  EXPECT_EQ(Policy, UINT32(Ip4Config2PolicyDhcp));

  CHAR16* Progress = nullptr;
  const std::u16string Other = u"GUID=00112233445566778899aabbccddeeff&NAME=0041&PATH=00&OFFSET=0&WIDTH=0001&VALUE=00";
  EXPECT_EQ(Access->RouteConfig(Access, Other.c_str(), &Progress), EFI_NOT_FOUND);
}

}  // namespace
