#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/net/net_address.h"
#include "support/fake_boot_services.h"
#include "uefi/device-path/device_path.h"
#include "uefi/driver-model/driver_model.h"
#include "uefi/network/simple_network.h"

namespace {
// A network interface that records the calls it gets and whose link appears once it is initialized again.
struct FakeSnp {
  EFI_SIMPLE_NETWORK_PROTOCOL Protocol{};
  EFI_SIMPLE_NETWORK_MODE Mode{};
  std::vector<std::string> Calls;
  bool LinkAfterInitialize = true;
  EFI_STATUS InitializeAnswer = EFI_SUCCESS;
  UINT32 FiltersEnabled = 0, FiltersDisabled = 0;
  BOOLEAN MulticastReset = FALSE;
  std::vector<UINT8> Multicast;

  static FakeSnp& Of(EFI_SIMPLE_NETWORK_PROTOCOL* This) { return *reinterpret_cast<FakeSnp*>(This); }
  static EFI_STATUS EFIAPI Start(EFI_SIMPLE_NETWORK_PROTOCOL* This) {
    Of(This).Calls.push_back("Start");
    Of(This).Mode.State = EfiSimpleNetworkStarted;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Stop(EFI_SIMPLE_NETWORK_PROTOCOL* This) {
    Of(This).Calls.push_back("Stop");
    Of(This).Mode.State = EfiSimpleNetworkStopped;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Initialize(EFI_SIMPLE_NETWORK_PROTOCOL* This, UINTN, UINTN) {
    auto& Snp = Of(This);
    Snp.Calls.push_back("Initialize");
    if (EFI_ERROR(Snp.InitializeAnswer)) return Snp.InitializeAnswer;
    Snp.Mode.State = EfiSimpleNetworkInitialized;
    Snp.Mode.MediaPresent = Snp.LinkAfterInitialize;
    Snp.Mode.ReceiveFilterSetting = 0;
    Snp.Mode.MCastFilterCount = 0;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Shutdown(EFI_SIMPLE_NETWORK_PROTOCOL* This) {
    Of(This).Calls.push_back("Shutdown");
    Of(This).Mode.State = EfiSimpleNetworkStarted;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ReceiveFilters(EFI_SIMPLE_NETWORK_PROTOCOL* This, UINT32 Enable, UINT32 Disable,
                                          BOOLEAN Reset, UINTN Count, EFI_MAC_ADDRESS* List) {
    auto& Snp = Of(This);
    Snp.Calls.push_back("ReceiveFilters");
    Snp.FiltersEnabled = Enable;
    Snp.FiltersDisabled = Disable;
    Snp.MulticastReset = Reset;
    const auto* Bytes = reinterpret_cast<const UINT8*>(List);
    Snp.Multicast.assign(Bytes, Bytes + Count * sizeof(EFI_MAC_ADDRESS));
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetStatus(EFI_SIMPLE_NETWORK_PROTOCOL* This, UINT32*, void** TxBuffer) {
    Of(This).Calls.push_back(TxBuffer ? "GetStatus(tx)" : "GetStatus");
    return EFI_SUCCESS;
  }

  FakeSnp() {
    Protocol.Start = Start;
    Protocol.Stop = Stop;
    Protocol.Initialize = Initialize;
    Protocol.Shutdown = Shutdown;
    Protocol.ReceiveFilters = ReceiveFilters;
    Protocol.GetStatus = GetStatus;
    Protocol.Mode = &Mode;
    Mode.MediaPresentSupported = TRUE;
  }
};

struct FakeBinding {
  EFI_SERVICE_BINDING_PROTOCOL Protocol{};
  std::vector<EFI_HANDLE> Destroyed;
  static EFI_STATUS EFIAPI Create(EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE* Child) {
    if (!Child) return EFI_INVALID_PARAMETER;
    *Child = reinterpret_cast<EFI_HANDLE>(0xC11D);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Destroy(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE Child) {
    reinterpret_cast<FakeBinding*>(This)->Destroyed.push_back(Child);
    return EFI_SUCCESS;
  }
  FakeBinding() {
    Protocol.CreateChild = Create;
    Protocol.DestroyChild = Destroy;
  }
};

const EFI_GUID BINDING_GUID = {0xaaaa0000, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
const std::vector<std::string> CYCLE = {"GetStatus", "Shutdown", "Stop", "Start", "Initialize", "ReceiveFilters"};
}  // namespace

TEST(NetServiceChild, CreatesAndDestroysThroughTheControllersServiceBinding) {
  FakeBootServices Fake;
  FakeBinding Binding;
  int Controller, Image;
  Fake.AddHandleProtocol(&Controller, BINDING_GUID, &Binding.Protocol);
  EFI_HANDLE Child = nullptr;
  EXPECT_EQ(NetCreateServiceChild(&Controller, &Image, &BINDING_GUID, &Child), EFI_SUCCESS);
  EXPECT_EQ(Child, reinterpret_cast<EFI_HANDLE>(0xC11D));
  EXPECT_EQ(NetDestroyServiceChild(&Controller, &Image, &BINDING_GUID, Child), EFI_SUCCESS);
  EXPECT_EQ(Binding.Destroyed, std::vector<EFI_HANDLE>{Child});
  int Other;
  EXPECT_EQ(NetCreateServiceChild(&Other, &Image, &BINDING_GUID, &Child), EFI_UNSUPPORTED) << "the open's status";
}

TEST(NetFindSnpHandle, TakesTheServiceHandleOrTheInterfaceAlongItsPath) {
  FakeBootServices Fake;
  FakeSnp Snp;
  int Nic, Service, Lonely;
  const UINT8 NicPath[] = {1, 1, 6, 0, 0, 3, 0x7F, 0xFF, 4, 0};
  const UINT8 ServicePath[] = {1, 1, 6, 0, 0, 3, 3, 11, 37, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0,    0, 0, 0,
                               0, 0, 0, 0, 0, 0, 0, 0,  0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F, 0xFF, 4, 0};
  Fake.AddHandleProtocol(&Nic, EFI_SIMPLE_NETWORK_PROTOCOL_GUID, &Snp.Protocol);
  Fake.AddHandleProtocol(&Nic, EFI_DEVICE_PATH_PROTOCOL_GUID, const_cast<UINT8*>(NicPath));
  Fake.AddHandleProtocol(&Service, EFI_DEVICE_PATH_PROTOCOL_GUID, const_cast<UINT8*>(ServicePath));
  EFI_SIMPLE_NETWORK_PROTOCOL* Found = nullptr;
  EXPECT_EQ(NetFindSnpHandle(&Nic, &Found), &Nic);
  EXPECT_EQ(Found, &Snp.Protocol);
  Found = nullptr;
  EXPECT_EQ(NetFindSnpHandle(&Service, &Found), &Nic);
  EXPECT_EQ(Found, &Snp.Protocol);
  EXPECT_EQ(NetFindSnpHandle(&Lonely, nullptr), nullptr) << "no device path";
  BOOLEAN Media;
  EXPECT_EQ(NetProbeMedia(&Lonely, &Media), EFI_INVALID_PARAMETER);
}

TEST(NetProbeMedia, CyclesTheInterfaceAndLeavesItAsItWasFound) {
  const struct {
    EFI_SIMPLE_NETWORK_STATE State;
    std::vector<std::string> Calls;
  } Cases[] = {
      {EfiSimpleNetworkInitialized, CYCLE},
      {EfiSimpleNetworkStopped, {"GetStatus", "Start", "Initialize", "Shutdown", "Stop"}},
      {EfiSimpleNetworkStarted, {"GetStatus", "Initialize", "Shutdown"}},
  };
  for (const auto& Case : Cases) {
    FakeBootServices Fake;
    FakeSnp Snp;
    int Nic;
    Fake.AddHandleProtocol(&Nic, EFI_SIMPLE_NETWORK_PROTOCOL_GUID, &Snp.Protocol);
    Snp.Mode.State = Case.State;
    BOOLEAN Media = FALSE;
    EXPECT_EQ(NetProbeMedia(&Nic, &Media), EFI_SUCCESS) << Case.State;
    EXPECT_TRUE(Media);
    EXPECT_EQ(Snp.Calls, Case.Calls) << Case.State;
    EXPECT_EQ(Snp.Mode.State, Case.State) << "left as found";
    EXPECT_EQ(Fake.LiveBlocks(), 0);
  }
}

TEST(NetProbeMedia, PutsTheReceiveFiltersAndMulticastListBack) {
  FakeBootServices Fake;
  FakeSnp Snp;
  int Nic;
  Fake.AddHandleProtocol(&Nic, EFI_SIMPLE_NETWORK_PROTOCOL_GUID, &Snp.Protocol);
  Snp.Mode.State = EfiSimpleNetworkInitialized;
  Snp.Mode.ReceiveFilterMask = 0x1F;
  Snp.Mode.ReceiveFilterSetting = 0x07;
  Snp.Mode.MCastFilterCount = 2;
  Snp.Mode.MCastFilter[0].Addr[0] = 0x01;
  Snp.Mode.MCastFilter[1].Addr[0] = 0x33;
  BOOLEAN Media = TRUE;
  Snp.LinkAfterInitialize = false;
  EXPECT_EQ(NetProbeMedia(&Nic, &Media), EFI_SUCCESS);
  EXPECT_FALSE(Media);
  EXPECT_EQ(Snp.FiltersEnabled, 0x07u);
  EXPECT_EQ(Snp.FiltersDisabled, 0x18u);
  EXPECT_FALSE(Snp.MulticastReset);
  ASSERT_EQ(Snp.Multicast.size(), 2 * sizeof(EFI_MAC_ADDRESS));
  EXPECT_EQ(Snp.Multicast[0], 0x01);
  EXPECT_EQ(Snp.Multicast[sizeof(EFI_MAC_ADDRESS)], 0x33);
  EXPECT_EQ(Fake.LiveBlocks(), 0);
}

TEST(NetProbeMedia, AnswersAtOnceOrReportsWhatTheInterfaceCannotDo) {
  FakeBootServices Fake;
  FakeSnp Snp;
  int Nic;
  Fake.AddHandleProtocol(&Nic, EFI_SIMPLE_NETWORK_PROTOCOL_GUID, &Snp.Protocol);
  BOOLEAN Media = FALSE;
  Snp.Mode.MediaPresent = TRUE;
  EXPECT_EQ(NetProbeMedia(&Nic, &Media), EFI_SUCCESS);
  EXPECT_TRUE(Media);
  EXPECT_EQ(Snp.Calls, std::vector<std::string>{"GetStatus"});
  Snp.Mode.MediaPresent = FALSE;
  Snp.Mode.State = 3;
  EXPECT_EQ(NetProbeMedia(&Nic, &Media), EFI_DEVICE_ERROR);
  Snp.Mode.State = EfiSimpleNetworkStopped;
  Snp.InitializeAnswer = EFI_DEVICE_ERROR;
  Snp.Calls.clear();
  EXPECT_EQ(NetProbeMedia(&Nic, &Media), EFI_DEVICE_ERROR);
  EXPECT_EQ(Snp.Mode.State, EfiSimpleNetworkStopped);
  Snp.Mode.MediaPresentSupported = FALSE;
  EXPECT_EQ(NetProbeMedia(&Nic, &Media), EFI_UNSUPPORTED);
}
