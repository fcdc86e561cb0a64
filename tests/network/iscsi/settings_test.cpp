// The stored settings: the initiator name protocol over "I_NAME", and the per-controller records, which load
// only whole and only with their texts ended.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "firmware-core/variables/variable_services.h"
#include "foundation/services/services.h"
#include "network/iscsi/scripted_target.h"
#include "network/iscsi/session/iscsi_session.h"
#include "support/core_test.h"
#include "tolv/iscsi_setup.h"
#include "uefi/network/iscsi_initiator_name.h"
#include "uefi/network/simple_network.h"

// The DHCP exchange is the driver's; here it only says that it was asked for.
int DhcpRuns;
// The address ending in 9 is what the load test looks for, to show that the result reached the
// session's own configuration.
EFI_STATUS IscsiDhcpConfigure(EFI_HANDLE, EFI_HANDLE, ISCSI_PORT_CONFIG* Config) {
  ++DhcpRuns;
  Config->InitiatorAddress = {{10, 1, 1, 9}};
  return EFI_SUCCESS;
}

namespace {

// Publishes a network interface on a fresh controller handle, so that the loader can get from the
// handle to the MAC address and from there to the variables that Store writes. Tests first store
// records, then load them into Context and compare.
class IscsiSettingsTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    if (HasFatalFailure()) return;
    BootServicesTableInit(CoreImage(), St());
    RuntimeServicesTableInit(CoreImage(), St());
    UINTN Size = 0;
    // A read with no buffer is used as a probe: EFI_UNSUPPORTED is taken to mean that the variable
    // services are not in place yet, and any other answer skips the install.
    if (St()->RuntimeServices->GetVariable(const_cast<CHAR16*>(u"Probe"), &EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID,
                                           nullptr, &Size, nullptr) == EFI_UNSUPPORTED) {
      ASSERT_EQ(VariableServicesInstall(St()), EFI_SUCCESS);
      ForgetLeaks();
    }
    Mode.HwAddressSize = 6;
    // These bytes must match the variable name spelled out in Store, or the loader would look for
    // records under another name.
    const UINT8 Mac[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
    memcpy(Mode.CurrentAddress.Addr, Mac, 6);
    // Snp and Mode are installed by address, so they are members of the fixture and live until
    // TearDown has uninstalled them.
    Snp.Mode = &Mode;
    ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Controller, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, &Snp, nullptr),
              EFI_SUCCESS);
    Context.reset(new ISCSI_NIC_CONTEXT());
    Context->ControllerHandle = Controller;
    // The counter is a global and would otherwise carry over from the test before.
    DhcpRuns = 0;
  }
  void TearDown() override {
    Bs()->UninstallMultipleProtocolInterfaces(Controller, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, &Snp, nullptr);
    CoreTest::TearDown();
  }
  // Both kinds of record share one variable name, the MAC text; the vendor GUID alone tells the
  // port record from the CHAP record.
  EFI_STATUS Store(const EFI_GUID& Vendor, const void* Data, UINTN Size) {
    return St()->RuntimeServices->SetVariable(const_cast<CHAR16*>(u"52-54-00-12-34-56"), const_cast<EFI_GUID*>(&Vendor),
                                              ISCSI_VARIABLE_ATTRIBUTES, Size, const_cast<void*>(Data));
  }
  EFI_STATUS SetName(std::string Name, UINTN Size) {
    Name.resize(std::max<size_t>(Name.size(), 256), 0);
    return IscsiInitiatorNameSet(nullptr, &Size, Name.data());
  }
  // Leaves Config and Chap holding exactly what was stored, so a test can change one field and
  // store the record again.
  void StoreSound() {
    std::string Name = "iqn.2026-01.test:initiator";
    UINTN Size = Name.size() + 1;
    ASSERT_EQ(IscsiInitiatorNameSet(nullptr, &Size, Name.data()), EFI_SUCCESS);
    Config = {};
    Config.Enabled = 1;
    strcpy(Config.TargetName, "iqn.2026-01.test:disk");
    ASSERT_EQ(Store(EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID, &Config, sizeof(Config)), EFI_SUCCESS);
    Chap = {};
    ASSERT_EQ(Store(ISCSI_CHAP_CONFIG_GUID, &Chap, sizeof(Chap)), EFI_SUCCESS);
  }

  EFI_SIMPLE_NETWORK_MODE Mode{};
  EFI_SIMPLE_NETWORK_PROTOCOL Snp{};
  EFI_HANDLE Controller = nullptr;
  std::unique_ptr<ISCSI_NIC_CONTEXT> Context;
  ISCSI_PORT_CONFIG Config{};
  ISCSI_CHAP_SETTINGS Chap{};
};

TEST_F(IscsiSettingsTest, SetStoresALowerCasedIqnNameAndGetReadsItBack) {
  std::string Name = "IQN.2026-01.Test:Host";
  UINTN Size = Name.size() + 1;
  ASSERT_EQ(IscsiInitiatorNameSet(nullptr, &Size, Name.data()), EFI_SUCCESS);
  EXPECT_EQ(Name, "iqn.2026-01.test:host") << "the caller's buffer is lower-cased too";
  char Read[224];
  // Four bytes cannot hold the name, so the first call only reports the need, 21 characters and
  // the NUL, 22 in all. The second call then passes that size back unchanged.
  UINTN ReadSize = 4;
  EXPECT_EQ(IscsiInitiatorNameGet(nullptr, &ReadSize, Read), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(ReadSize, Name.size() + 1);
  ASSERT_EQ(IscsiInitiatorNameGet(nullptr, &ReadSize, Read), EFI_SUCCESS);
  EXPECT_STREQ(Read, "iqn.2026-01.test:host");
}

TEST_F(IscsiSettingsTest, SetRefusesNamesThatAreNotWholeIqnTexts) {
  const struct {
    const char* Name;
    UINTN Size;  // 0: the text with its NUL
    EFI_STATUS Status;
    UINTN SizeAfter;
  } Cases[] = {
      {"eui.0123456789abcdef", 0, EFI_PROTOCOL_ERROR, 0},
      {"iqn.2026-01.test_host", 0, EFI_PROTOCOL_ERROR, 0},
      {"iqn.2026-01.test:host", 225, EFI_INVALID_PARAMETER, 224},
      {"iqn.2026-01.test:host", 21, EFI_INVALID_PARAMETER, 21},  // the last byte is not the NUL
      {"", 0, EFI_INVALID_PARAMETER, 0},                         // size 0
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A Size of 0 in the table means the text and its NUL, so the 20 characters of the eui name
    // give 21. The empty name gets no NUL added and really passes 0.
    UINTN Size = Case.Size ? Case.Size : strlen(Case.Name) + (*Case.Name ? 1 : 0);
    std::string Buffer(Case.Name);
    // The padding keeps the row that claims 225 bytes inside the buffer.
    Buffer.resize(256, 0);
    EXPECT_EQ(IscsiInitiatorNameSet(nullptr, &Size, Buffer.data()), Case.Status);
    // A SizeAfter of 0 means that the size is not compared.
    if (Case.SizeAfter) EXPECT_EQ(Size, Case.SizeAfter);
  }
  char Read[224];
  UINTN ReadSize = sizeof(Read);
  EXPECT_EQ(IscsiInitiatorNameGet(nullptr, &ReadSize, Read), EFI_NOT_FOUND) << "nothing was stored";
}

TEST_F(IscsiSettingsTest, ASoundConfigurationLoadsAndDhcpRunsWhenAsked) {
  StoreSound();
  ASSERT_EQ(IscsiLoadSessionConfig(Context.get()), EFI_SUCCESS);
  EXPECT_STREQ(Context->Session.InitiatorName, "iqn.2026-01.test:initiator");
  EXPECT_STREQ(Context->Session.Config.TargetName, "iqn.2026-01.test:disk");
  EXPECT_EQ(DhcpRuns, 0);
  EXPECT_FALSE(IscsiNicUsesDhcp(Controller));

  Config.InitiatorFromDhcp = 1;
  ASSERT_EQ(Store(EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID, &Config, sizeof(Config)), EFI_SUCCESS);
  // True before the next load, so the answer comes from the stored record and not from Context.
  EXPECT_TRUE(IscsiNicUsesDhcp(Controller));
  ASSERT_EQ(IscsiLoadSessionConfig(Context.get()), EFI_SUCCESS);
  // Only the second load asked for DHCP; the query above did not add a run.
  EXPECT_EQ(DhcpRuns, 1);
  EXPECT_EQ(Context->Session.Config.InitiatorAddress.Addr[3], 9);
}

TEST_F(IscsiSettingsTest, WrongSizedOrUnendedRecordsAreFailedReads) {
  StoreSound();
  const struct {
    const char* Name;
    // Works on byte vectors rather than structures, so that a record can also be made shorter or
    // longer. The two unended cases keep the right size and overwrite the text with no NUL, so the
    // size check alone cannot catch them.
    std::function<void(BYTES& Port, BYTES& Chap)> Spoil;
    EFI_STATUS Status;
  } Cases[] = {
      {"disabled", [](BYTES& Port, BYTES&) { Port[0] = 0; }, EFI_ABORTED},
      {"short session record", [](BYTES& Port, BYTES&) { Port.pop_back(); }, EFI_VOLUME_CORRUPTED},
      {"long CHAP record", [](BYTES&, BYTES& Chap) { Chap.push_back(0); }, EFI_VOLUME_CORRUPTED},
      {"unended target name",
       [](BYTES& Port, BYTES&) { memset(&Port[offsetof(ISCSI_PORT_CONFIG, TargetName)], 'a', 224); },
       EFI_VOLUME_CORRUPTED},
      {"unended CHAP secret",
       [](BYTES&, BYTES& Chap) { memset(&Chap[offsetof(ISCSI_CHAP_SETTINGS, ChapSecret)], 'a', 17); },
       EFI_VOLUME_CORRUPTED},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Fresh copies in every round keep one case's damage out of the next.
    BYTES Port(reinterpret_cast<UINT8*>(&Config), reinterpret_cast<UINT8*>(&Config) + sizeof(Config));
    BYTES ChapBytes(reinterpret_cast<UINT8*>(&Chap), reinterpret_cast<UINT8*>(&Chap) + sizeof(Chap));
    Case.Spoil(Port, ChapBytes);
    // Both records are written each time, even the unspoiled one, because the previous case may
    // have left a bad one stored.
    ASSERT_EQ(Store(EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID, Port.data(), Port.size()), EFI_SUCCESS);
    ASSERT_EQ(Store(ISCSI_CHAP_CONFIG_GUID, ChapBytes.data(), ChapBytes.size()), EFI_SUCCESS);
    EXPECT_EQ(IscsiLoadSessionConfig(Context.get()), Case.Status);
  }
}

TEST_F(IscsiSettingsTest, WithoutAStoredNameNoControllerStarts) {
  // Neither a name nor a record is stored here; the controller itself is the same sound one as in
  // the other tests.
  EXPECT_EQ(IscsiLoadSessionConfig(Context.get()), EFI_NOT_FOUND);
}

}  // namespace
