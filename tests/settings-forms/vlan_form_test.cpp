// TagNetSetup over the network core's VLAN layer, with InetFour on top: the form's callbacks, fed by a form
// browser that holds one varstore, create, update and remove VLANs, and a VLAN made in the form carries tagged
// frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "foundation/hii/hii.h"
#include "foundation/services/services.h"
#include "libraries/hii-forms/config_string.h"
#include "network/ipv4/inet_four_fixture.h"
#include "support/varstore_browser.h"
#include "tolv/network_setup.h"
#include "uefi/hii/form_browser2.h"
#include "uefi/hii/hii_config_access.h"
#include "uefi/hii/hii_config_routing.h"
#include "uefi/hii/hii_database.h"
#include "uefi/network/vlan_config.h"

namespace {

#pragma pack(push, 1)
struct VLAN_DATA {
  UINT16 VlanId;
  UINT8 Priority;
  UINT8 Remove[100];
  UINT8 Reserved;
};
#pragma pack(pop)
static_assert(sizeof(VLAN_DATA) == 104);

// The browser's copy of the VLAN varstore, as a form browser that shows the form would hold it.
VLAN_DATA BrowserData;

class VlanFormTest : public InetFourTest {
 protected:
  void SetUp() override {
    InetFourTest::SetUp();
    if (HasFatalFailure()) return;
    HiiProtocolsInit(CoreImage(), St());
    // The core's browser steps aside for one that holds BrowserData.
    BrowserData = {};
    Browser = std::make_unique<VarstoreBrowser>(&BrowserData, sizeof(BrowserData));
    ASSERT_TRUE(Browser->Installed());

    std::ifstream Image(TOLV_TAG_NET_SETUP_IMAGE, std::ios::binary);
    const std::vector<UINT8> File{std::istreambuf_iterator<char>(Image), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(File.empty());
    ASSERT_EQ(Bs()->LoadImage(FALSE, CoreImage(), nullptr, const_cast<UINT8*>(File.data()), File.size(), &Form),
              EFI_SUCCESS);
    ASSERT_EQ(Bs()->StartImage(Form, nullptr, nullptr), EFI_SUCCESS);
    ASSERT_EQ(Bs()->ConnectController(Card, nullptr, nullptr, TRUE), EFI_SUCCESS);
    ASSERT_EQ(Bs()->HandleProtocol(Card, &EFI_VLAN_CONFIG_PROTOCOL_GUID, reinterpret_cast<void**>(&Vlan)), EFI_SUCCESS);
    for (EFI_HANDLE Handle : HandlesWith(EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID)) {
      EFI_HII_CONFIG_ACCESS_PROTOCOL* Candidate = nullptr;
      Bs()->HandleProtocol(Handle, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, reinterpret_cast<void**>(&Candidate));
      CHAR16* Results = nullptr;
      CHAR16* Progress = nullptr;
      if (Candidate->ExtractConfig(Candidate, nullptr, &Progress, &Results) != EFI_SUCCESS) continue;
      if (HiiCfgHeaderMatches(Results, &VLAN_FORMSET_GUID, u"VlanNvData")) Access = Candidate;
      Bs()->FreePool(Results);
    }
    ASSERT_NE(Access, nullptr);
  }
  void TearDown() override {
    if (Form) {
      EXPECT_EQ(Bs()->DisconnectController(Card, nullptr, nullptr), EFI_SUCCESS);
      EXPECT_EQ(Bs()->UnloadImage(Form), EFI_SUCCESS);
    }
    Browser.reset();
    InetFourTest::TearDown();
  }

  EFI_BROWSER_ACTION_REQUEST Press(EFI_QUESTION_ID Question, EFI_BROWSER_ACTION Action = EFI_BROWSER_ACTION_CHANGED) {
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    EFI_IFR_TYPE_VALUE Value{};
    EXPECT_EQ(Access->Callback(Access, Action, Question, EFI_IFR_TYPE_ACTION, &Value, &Request), EFI_SUCCESS);
    return Request;
  }
  std::vector<EFI_VLAN_FIND_DATA> Vlans() {
    UINT16 Count = 0;
    EFI_VLAN_FIND_DATA* Entries = nullptr;
    if (EFI_ERROR(Vlan->Find(Vlan, nullptr, &Count, &Entries))) return {};
    std::vector<EFI_VLAN_FIND_DATA> Found(Entries, Entries + Count);
    Bs()->FreePool(Entries);
    return Found;
  }

  EFI_HANDLE Form = nullptr;
  std::unique_ptr<VarstoreBrowser> Browser;
  EFI_VLAN_CONFIG_PROTOCOL* Vlan = nullptr;
  EFI_HII_CONFIG_ACCESS_PROTOCOL* Access = nullptr;
};

TEST_F(VlanFormTest, AddingUpdatingAndRemovingVlansFollowTheVlanLayer) {
  EXPECT_EQ(Press(0x3000, EFI_BROWSER_ACTION_CHANGING), EFI_BROWSER_ACTION_REQUEST_NONE) << "an empty list";
  BrowserData.VlanId = 5;
  BrowserData.Priority = 3;
  EXPECT_EQ(Press(0x1000), EFI_BROWSER_ACTION_REQUEST_FORM_APPLY);
  ASSERT_EQ(Vlans().size(), 1u);
  EXPECT_EQ(Vlans()[0].VlanId, 5);
  EXPECT_EQ(Vlans()[0].Priority, 3);
  EXPECT_EQ(BrowserData.VlanId, 0) << "the fields are cleared";
  EXPECT_EQ(BrowserData.Priority, 0);
  EXPECT_TRUE(FormSetHolds(VLAN_FORMSET_GUID, u"  VLAN ID:   5, Priority:3"));

  BrowserData.VlanId = 5;
  BrowserData.Priority = 6;
  Press(0x1000);
  ASSERT_EQ(Vlans().size(), 1u) << "an existing id is updated in place";
  EXPECT_EQ(Vlans()[0].Priority, 6);
  BrowserData.VlanId = 4094;
  Press(0x1000);
  ASSERT_EQ(Vlans().size(), 2u);

  BrowserData.Remove[0] = 1;
  BrowserData.Remove[1] = 1;
  EXPECT_EQ(Press(0x2000), EFI_BROWSER_ACTION_REQUEST_FORM_APPLY);
  EXPECT_TRUE(Vlans().empty());
  EXPECT_EQ(BrowserData.Remove[0], 0) << "the marks are cleared";

  EFI_DRIVER_BINDING_PROTOCOL* Binding = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Form, &EFI_DRIVER_BINDING_PROTOCOL_GUID, reinterpret_cast<void**>(&Binding)),
            EFI_SUCCESS);
  EXPECT_EQ(Binding->Start(Binding, Card, nullptr), EFI_ALREADY_STARTED);

  CHAR16* Results = nullptr;
  CHAR16* Progress = nullptr;
  const std::u16string Other = u"GUID=00112233445566778899aabbccddeeff&NAME=0041&PATH=00";
  EXPECT_EQ(Access->ExtractConfig(Access, Other.c_str(), &Progress, &Results), EFI_NOT_FOUND);
}

TEST_F(VlanFormTest, AVlanMadeInTheFormCarriesTaggedFrames) {
  BrowserData.VlanId = 5;
  BrowserData.Priority = 2;
  Press(0x1000);
  EFI_IP4_CONFIG2_PROTOCOL* Tagged = nullptr;
  for (EFI_HANDLE Handle : HandlesWith(EFI_IP4_CONFIG2_PROTOCOL_GUID))
    if (Handle != Card) Bs()->HandleProtocol(Handle, &EFI_IP4_CONFIG2_PROTOCOL_GUID, reinterpret_cast<void**>(&Tagged));
  ASSERT_NE(Tagged, nullptr) << "IPv4 serves the VLAN's handle";
  UINT32 Policy = Ip4Config2PolicyStatic;
  ASSERT_EQ(Tagged->SetData(Tagged, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy), EFI_SUCCESS);
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual = {{{192, 168, 5, 10}}, {{255, 255, 255, 0}}};
  ASSERT_EQ(Tagged->SetData(Tagged, Ip4Config2DataTypeManualAddress, sizeof(Manual), &Manual), EFI_SUCCESS);

  const UINT8 Here[4] = {192, 168, 5, 10}, There[4] = {192, 168, 5, 1};
  const FRAME Request = Ip4Datagram(
      {.Protocol = 1, .Source = There, .Destination = Here, .Payload = IcmpMessage(8, 0, 3, 1, FRAME(16, 7))});
  // The peer answers ARP on the VLAN too.
  OnDatagram = nullptr;
  Deliver(EtherFrame(OUR_MAC, 0x0800, Request, (2 << 13) | 5));
  Run(20, [&] {
    for (const FRAME& Frame : Sent)
      if (Frame.size() > 18 && Frame[12] == 0x81 && Frame[13] == 0x00 && Frame[16] == 0x08 && Frame[18 + 9] == 1)
        return true;
    return false;
  });
  bool TaggedReply = false, TaggedArp = false;
  for (const FRAME& Frame : Sent) {
    if (Frame.size() < 18 || Frame[12] != 0x81 || Frame[13] != 0x00) continue;
    EXPECT_EQ(UINT16((Frame[14] << 8 | Frame[15]) & 0x0FFF), 5);
    TaggedArp |= Frame[16] == 0x08 && Frame[17] == 0x06;
    TaggedReply |= Frame[16] == 0x08 && Frame[17] == 0x00 && Frame[18 + 9] == 1 && Frame[18 + 20] == 0;
  }
  EXPECT_TRUE(TaggedArp || TaggedReply) << "frames of the VLAN leave tagged";
  for (const FRAME& Frame : SentDatagrams()) EXPECT_NE(Frame[9], 1) << "no untagged reply";
}

}  // namespace
