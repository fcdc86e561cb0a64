// Connecting and disconnecting controllers with a bus driver that makes children and a driver for the children.
#include "uefi/driver-model/driver_model.h"

#include <gmock/gmock.h>

#include <new>
#include <vector>

#include "support/core_test.h"

namespace {
// BUS sits on a controller, CHILD on the handles BusStart makes, LEAF on a child once its driver
// runs, and CLAIM on a controller the helper has started on. The tests read the state of the tree
// from which of these a handle carries.
constexpr EFI_GUID BUS = {0x9c1d2e3f, 0x0001, 0x4aaa, {0x80, 1, 1, 1, 1, 1, 1, 1}};
constexpr EFI_GUID CHILD = {0x9c1d2e3f, 0x0002, 0x4aaa, {0x80, 2, 2, 2, 2, 2, 2, 2}};
constexpr EFI_GUID LEAF = {0x9c1d2e3f, 0x0003, 0x4aaa, {0x80, 3, 3, 3, 3, 3, 3, 3}};
constexpr EFI_GUID CLAIM = {0x9c1d2e3f, 0x0004, 0x4aaa, {0x80, 4, 4, 4, 4, 4, 4, 4}};
constexpr UINTN CHILDREN = 3;

// The driver callbacks are plain functions without access to the fixture, so SetUp leaves the boot
// services here for them.
EFI_BOOT_SERVICES* Boot;
// Only its address matters: it serves as the interface for nearly every protocol installed here.
// Uninstalling has to pass the same pointer.
int Token;

// The bus driver: opens BUS BY_DRIVER and makes CHILDREN handles, each opening BUS BY_CHILD_CONTROLLER.
struct BUS_STATE {
  EFI_HANDLE Children[CHILDREN];
  UINTN Alive;
} Bus;

// Tries the same exclusive open that BusStart will make. It fails while any driver, this one
// included, holds BUS, and that is what keeps a connected controller from being started twice.
EFI_STATUS EFIAPI BusSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  void* Interface;
  EFI_STATUS Status = Boot->OpenProtocol(Controller, &BUS, &Interface, This->DriverBindingHandle, Controller,
                                         EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) return Status;
  // The trial open has to be given back, or the open in BusStart would find BUS already taken.
  Boot->CloseProtocol(Controller, &BUS, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

// Keeps BUS open BY_DRIVER until BusStop is called with no children. That open is what marks the
// controller as managed.
EFI_STATUS EFIAPI BusStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  void* Interface;
  EFI_STATUS Status = Boot->OpenProtocol(Controller, &BUS, &Interface, This->DriverBindingHandle, Controller,
                                         EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) return Status;
  for (auto& Child : Bus.Children) {
    // A null handle makes the install create a new one; a value left from an earlier start would
    // be taken for an existing handle.
    Child = nullptr;
    Boot->InstallProtocolInterface(&Child, &CHILD, EFI_NATIVE_INTERFACE, &Token);
    // Records the child as a user of the parent's BUS. The core finds a controller's children
    // through these entries, for a recursive connect as well as for a disconnect.
    Boot->OpenProtocol(Controller, &BUS, &Interface, This->DriverBindingHandle, Child,
                       EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  }
  Bus.Alive = CHILDREN;
  return EFI_SUCCESS;
}

// Called in two forms: with a list, to destroy those children, and with a count of 0, to let go of
// the controller itself. Stopping a bus with three children takes a call with the three and then
// one with none.
EFI_STATUS EFIAPI BusStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN Count, EFI_HANDLE* Children) {
  if (Count == 0) return Boot->CloseProtocol(Controller, &BUS, This->DriverBindingHandle, Controller);
  for (UINTN Index = 0; Index < Count; ++Index) {
    // The parent's record of the child goes first, while the child handle still exists.
    Boot->CloseProtocol(Controller, &BUS, This->DriverBindingHandle, Children[Index]);
    // Removing CHILD makes the core stop the leaf driver that holds it. With LEAF gone too, the
    // handle has no protocol left and ceases to exist. If the driver won't let go, the child stays
    // and is still counted in Alive.
    if (EFI_ERROR(Boot->UninstallProtocolInterface(Children[Index], &CHILD, &Token))) return EFI_DEVICE_ERROR;
    --Bus.Alive;
  }
  return EFI_SUCCESS;
}

// The child driver: opens CHILD BY_DRIVER and installs LEAF.
EFI_STATUS EFIAPI LeafSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  void* Interface;
  EFI_STATUS Status = Boot->OpenProtocol(Controller, &CHILD, &Interface, This->DriverBindingHandle, Controller,
                                         EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) return Status;
  Boot->CloseProtocol(Controller, &CHILD, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI LeafStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  void* Interface;
  EFI_STATUS Status = Boot->OpenProtocol(Controller, &CHILD, &Interface, This->DriverBindingHandle, Controller,
                                         EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) return Status;
  // Controller is not null, so LEAF is added to the child's own handle. Its presence there is how
  // the tests see that this driver started.
  return Boot->InstallProtocolInterface(&Controller, &LEAF, EFI_NATIVE_INTERFACE, &Token);
}
// LEAF is taken off here because BusStop removes only CHILD; a leftover LEAF would keep the
// child's handle alive.
EFI_STATUS EFIAPI LeafStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN, EFI_HANDLE*) {
  Boot->UninstallProtocolInterface(Controller, &LEAF, &Token);
  return Boot->CloseProtocol(Controller, &CHILD, This->DriverBindingHandle, Controller);
}

// Claim drivers: each takes BUS and installs CLAIM naming itself; the second needs LEAF-like help (see below).
std::vector<int> Started;
// ID is logged only after the exclusive open succeeds, so Started lists real starts in order. BUS
// admits one such holder, so a single connect logs at most one claim driver per controller.
template <int ID>
EFI_STATUS EFIAPI ClaimStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  void* Interface;
  EFI_STATUS Status = Boot->OpenProtocol(Controller, &BUS, &Interface, This->DriverBindingHandle, Controller,
                                         EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) return Status;
  Started.push_back(ID);
  return EFI_SUCCESS;
}
// Logs nothing, so a stop followed by a restart shows up as the same ID twice in Started.
EFI_STATUS EFIAPI ClaimStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN, EFI_HANDLE*) {
  return Boot->CloseProtocol(Controller, &BUS, This->DriverBindingHandle, Controller);
}

// A helper that starts on anything with BUS without taking it, and adds CLAIM for a driver that waits for it.
EFI_STATUS EFIAPI HelperSupported(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  void* Interface;
  // CLAIM doubles as the mark that the helper has already run here. Without this check it would be
  // supported again on each pass and connecting would not come to an end.
  if (!EFI_ERROR(Boot->HandleProtocol(Controller, &CLAIM, &Interface))) return EFI_ALREADY_STARTED;
  return Boot->HandleProtocol(Controller, &BUS, &Interface);
}
EFI_STATUS EFIAPI HelperStart(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  // 0 stands for the helper in Started; the claim drivers use nonzero IDs.
  Started.push_back(0);
  return Boot->InstallProtocolInterface(&Controller, &CLAIM, EFI_NATIVE_INTERFACE, &Token);
}
// Does nothing, so CLAIM stays on the controller and the test has to remove it.
EFI_STATUS EFIAPI HelperStop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, UINTN, EFI_HANDLE*) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI WaiterSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL* Rest) {
  void* Interface;
  // Refuses until CLAIM is there, then applies the usual test that BUS is free.
  if (EFI_ERROR(Boot->HandleProtocol(Controller, &CLAIM, &Interface))) return EFI_UNSUPPORTED;
  return BusSupported(This, Controller, Rest);
}

// A bus that names one driver, once.
EFI_HANDLE BusChoice;
// The core passes back the last image it was given, starting with null. The first call therefore
// returns BusChoice and the second, seeing it again, ends the list.
EFI_STATUS EFIAPI ChooseForBus(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL*, EFI_HANDLE* Image) {
  if (*Image == BusChoice) return EFI_NOT_FOUND;
  *Image = BusChoice;
  return EFI_SUCCESS;
}

// Works like ChooseForBus but ignores the controller, so while it is installed it answers for all
// of them.
EFI_STATUS EFIAPI ChooseForPlatform(EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL*, EFI_HANDLE, EFI_HANDLE* Image) {
  if (*Image == BusChoice) return EFI_NOT_FOUND;
  *Image = BusChoice;
  return EFI_SUCCESS;
}

// Only one driver ever carries this protocol here, so the number has nothing to be compared with.
UINT32 EFIAPI FamilyVersion(EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL*) { return 1; }

class DriverModelTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    Boot = CoreTest::Bs();
    // Started is a global and would otherwise carry entries over from the test before.
    Started.clear();
  }
  void TearDown() override {
    // The bindings point into this fixture's Storage and functions, so they are withdrawn before
    // the base class tears down.
    for (auto* Binding : Bindings)
      CoreTest::Bs()->UninstallProtocolInterface(Binding->DriverBindingHandle, &EFI_DRIVER_BINDING_PROTOCOL_GUID,
                                                 Binding);
    CoreTest::TearDown();
  }
  // Takes the description by value and installs a copy that stays put, returning the copy so that
  // a test can use its handles. Storage has room for eight drivers per test.
  EFI_DRIVER_BINDING_PROTOCOL* AddDriver(EFI_DRIVER_BINDING_PROTOCOL Binding) {
    Bindings.push_back(new (Storage[Bindings.size()]) EFI_DRIVER_BINDING_PROTOCOL(Binding));
    auto* Installed = Bindings.back();
    EXPECT_EQ(CoreTest::Bs()->InstallProtocolInterface(
                  &Installed->DriverBindingHandle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, Installed),
              EFI_SUCCESS);
    // No real image stands behind these drivers. The overrides name a driver by its image handle,
    // so the binding's own new handle is used for that.
    Installed->ImageHandle = Installed->DriverBindingHandle;
    return Installed;
  }
  EFI_HANDLE NewBus() {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(CoreTest::Bs()->InstallProtocolInterface(&Handle, &BUS, EFI_NATIVE_INTERFACE, &Token), EFI_SUCCESS);
    return Handle;
  }
  // The liveness test the shell uses.
  bool Alive(EFI_HANDLE Handle) {
    EFI_GUID** Guids = nullptr;
    UINTN Count = 0;
    // A handle whose last protocol was removed no longer exists, and the query then fails.
    if (EFI_ERROR(CoreTest::Bs()->ProtocolsPerHandle(Handle, &Guids, &Count))) return false;
    CoreTest::Bs()->FreePool(Guids);
    return true;
  }
  bool Has(EFI_HANDLE Handle, const EFI_GUID& Guid) {
    void* Interface;
    return !EFI_ERROR(CoreTest::Bs()->HandleProtocol(Handle, &Guid, &Interface));
  }
  std::vector<EFI_DRIVER_BINDING_PROTOCOL*> Bindings;
  // Raw slots instead of a vector of structures: the core keeps the address of each binding, and a
  // growing vector would move them.
  alignas(EFI_DRIVER_BINDING_PROTOCOL) UINT8 Storage[8][sizeof(EFI_DRIVER_BINDING_PROTOCOL)];
};

TEST_F(DriverModelTest, RecursiveConnectReachesTheChildrenAndRecordsTheRelations) {
  // The last three values are the version, the image handle and the binding handle. AddDriver
  // fills in both handles.
  auto* BusDriver = AddDriver({BusSupported, BusStart, BusStop, 0x10, nullptr, nullptr});
  AddDriver({LeafSupported, LeafStart, LeafStop, 0x10, nullptr, nullptr});
  EFI_HANDLE Controller = NewBus();
  ASSERT_EQ(Boot->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_FALSE(Has(Bus.Children[0], LEAF)) << "not recursive: the children wait";
  // Nothing new starts on the bus itself, so the answer is EFI_NOT_FOUND; the children are connected all the same.
  EXPECT_EQ(Boot->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  for (EFI_HANDLE Child : Bus.Children) EXPECT_TRUE(Has(Child, LEAF));

  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(Boot->OpenProtocolInformation(Controller, &BUS, &Entries, &Count), EFI_SUCCESS);
  UINTN ByDriver = 0, ByChild = 0;
  for (UINTN Index = 0; Index < Count; ++Index) {
    // All four records, one for the driver and three for the children, name the bus driver as the
    // agent.
    EXPECT_EQ(Entries[Index].AgentHandle, BusDriver->DriverBindingHandle);
    ByDriver += Entries[Index].Attributes == EFI_OPEN_PROTOCOL_BY_DRIVER;
    ByChild += Entries[Index].Attributes == EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;
  }
  EXPECT_EQ(ByDriver, 1u);
  EXPECT_EQ(ByChild, CHILDREN);
  Boot->FreePool(Entries);

  // One child alone, then the rest with the bus driver.
  const EFI_HANDLE First = Bus.Children[0];
  // Naming a child stops that one alone: BusStop gets a count of 1, Alive falls from 3 to 2, and
  // the driver keeps BUS.
  ASSERT_EQ(Boot->DisconnectController(Controller, nullptr, First), EFI_SUCCESS);
  EXPECT_FALSE(Alive(First));
  EXPECT_EQ(Bus.Alive, CHILDREN - 1);
  ASSERT_EQ(Boot->DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Bus.Alive, 0u);
  // Succeeds because BusStop's final call closed BUS, so nothing holds it any more.
  EXPECT_EQ(Boot->UninstallProtocolInterface(Controller, &BUS, &Token), EFI_SUCCESS);
}

TEST_F(DriverModelTest, UninstallingAnInterfaceStopsTheDriversThatHoldIt) {
  AddDriver({BusSupported, BusStart, BusStop, 0x10, nullptr, nullptr});
  AddDriver({LeafSupported, LeafStart, LeafStop, 0x10, nullptr, nullptr});
  EFI_HANDLE Controller = NewBus();
  ASSERT_EQ(Boot->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  // Copied because the later connect runs BusStart again, which overwrites Bus.Children with new
  // handles.
  const EFI_HANDLE Child = Bus.Children[1];
  // The child's interface is held BY_DRIVER by the leaf driver; removing it stops that driver first.
  ASSERT_EQ(Boot->DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(Alive(Child));
  ASSERT_EQ(Boot->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  // This time the bus is still connected. The uninstall has to stop the bus driver first, which
  // takes the children down with it, and since BUS was the only protocol the controller's handle
  // goes too.
  EXPECT_EQ(Boot->UninstallProtocolInterface(Controller, &BUS, &Token), EFI_SUCCESS);
  EXPECT_EQ(Bus.Alive, 0u);
  EXPECT_FALSE(Alive(Controller));
}

TEST_F(DriverModelTest, ReinstallingAnInterfaceRestartsTheDriversOnIt) {
  AddDriver({BusSupported, ClaimStart<5>, ClaimStop, 0x10, nullptr, nullptr});
  EFI_HANDLE Controller = NewBus();
  ASSERT_EQ(Boot->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  int Other = 0;
  // Swaps the interface from Token to Other while the driver holds BUS, so the driver must be
  // stopped on the old one before it can start on the new.
  ASSERT_EQ(Boot->ReinstallProtocolInterface(Controller, &BUS, &Token, &Other), EFI_SUCCESS);
  EXPECT_THAT(Started, testing::ElementsAre(5, 5)) << "stopped, then started again on the new interface";
  void* Interface = nullptr;
  ASSERT_EQ(Boot->HandleProtocol(Controller, &BUS, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &Other);
  // Repeating the call fails because the handle no longer carries BUS with Token as its interface.
  EXPECT_EQ(Boot->ReinstallProtocolInterface(Controller, &BUS, &Token, &Other), EFI_NOT_FOUND);
  // Other is a local variable, so its interface must be gone before the test returns.
  EXPECT_EQ(Boot->UninstallProtocolInterface(Controller, &BUS, &Other), EFI_SUCCESS);
}

TEST_F(DriverModelTest, DriversAreOfferedByOverrideThenByVersion) {
  // The three drivers differ only in ID and version, so the ID logged in Started tells which was
  // offered first. The losers then find BUS taken.
  EFI_DRIVER_BINDING_PROTOCOL Low = {BusSupported, ClaimStart<1>, ClaimStop, 0x10, nullptr, nullptr};
  EFI_DRIVER_BINDING_PROTOCOL High = {BusSupported, ClaimStart<2>, ClaimStop, 0x20, nullptr, nullptr};
  EFI_DRIVER_BINDING_PROTOCOL AsHigh = {BusSupported, ClaimStart<3>, ClaimStop, 0x20, nullptr, nullptr};
  auto* LowDriver = AddDriver(Low);
  AddDriver(High);
  AddDriver(AsHigh);  // of the same version: the one installed first goes first
  EFI_HANDLE First = NewBus();
  ASSERT_EQ(Boot->ConnectController(First, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_THAT(Started, testing::ElementsAre(2));
  Started.clear();
  EFI_HANDLE Second = NewBus();
  // The caller's list of images ends with a null handle.
  EFI_HANDLE Chosen[] = {LowDriver->ImageHandle, nullptr};
  ASSERT_EQ(Boot->ConnectController(Second, Chosen, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_THAT(Started, testing::ElementsAre(1));
  // The bus's own choice comes before the versions too.
  Started.clear();
  EFI_HANDLE Third = NewBus();
  BusChoice = LowDriver->ImageHandle;
  EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL Override = {ChooseForBus};
  // This override belongs on the controller itself, so it affects Third alone; the platform's sits
  // on a handle of its own.
  ASSERT_EQ(Boot->InstallProtocolInterface(&Third, &EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID,
                                           EFI_NATIVE_INTERFACE, &Override),
            EFI_SUCCESS);
  ASSERT_EQ(Boot->ConnectController(Third, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_THAT(Started, testing::ElementsAre(1));
  // And so does the platform's.
  Started.clear();
  EFI_HANDLE Fourth = NewBus();
  EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL Platform = {ChooseForPlatform, nullptr, nullptr};
  EFI_HANDLE PlatformHandle = nullptr;
  ASSERT_EQ(Boot->InstallProtocolInterface(&PlatformHandle, &EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL_GUID,
                                           EFI_NATIVE_INTERFACE, &Platform),
            EFI_SUCCESS);
  ASSERT_EQ(Boot->ConnectController(Fourth, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_THAT(Started, testing::ElementsAre(1));
  // Must go before the next step: it would pick the low driver for Fifth as well, and the family
  // rule would not be what is tested.
  Boot->UninstallProtocolInterface(PlatformHandle, &EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL_GUID, &Platform);
  // A driver of a family goes before the plain versions.
  Started.clear();
  EFI_HANDLE Fifth = NewBus();
  EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL Family = {FamilyVersion};
  // Goes on the driver's binding handle, as it describes the driver and not the controller. It
  // lifts version 0x10 above both drivers of version 0x20.
  ASSERT_EQ(Boot->InstallProtocolInterface(&LowDriver->DriverBindingHandle, &EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL_GUID,
                                           EFI_NATIVE_INTERFACE, &Family),
            EFI_SUCCESS);
  ASSERT_EQ(Boot->ConnectController(Fifth, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_THAT(Started, testing::ElementsAre(1));
  Boot->UninstallProtocolInterface(LowDriver->DriverBindingHandle, &EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL_GUID, &Family);
  for (EFI_HANDLE Controller : {First, Second, Third, Fourth, Fifth}) {
    Boot->DisconnectController(Controller, nullptr, nullptr);
    Boot->UninstallProtocolInterface(Controller, &BUS, &Token);
  }
  // Third still exists after losing BUS because it carries this second protocol; removing it ends
  // the handle.
  Boot->UninstallProtocolInterface(Third, &EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID, &Override);
}

TEST_F(DriverModelTest, ConnectRepeatsUntilNoMoreDriversStart) {
  // The waiter ranks first but needs what the helper adds; one connect starts both.
  AddDriver({WaiterSupported, ClaimStart<3>, ClaimStop, 0x30, nullptr, nullptr});
  AddDriver({HelperSupported, HelperStart, HelperStop, 0x01, nullptr, nullptr});
  EFI_HANDLE Controller = NewBus();
  ASSERT_EQ(Boot->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  // The waiter, version 0x30, is asked first and refuses for lack of CLAIM. The helper starts and
  // logs 0, and on the next pass the waiter accepts and logs 3.
  EXPECT_THAT(Started, testing::ElementsAre(0, 3));
  EXPECT_EQ(Boot->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_NOT_FOUND) << "nothing new starts";
  Boot->DisconnectController(Controller, nullptr, nullptr);
  // HelperStop leaves CLAIM behind, so without this line the handle would outlive the test's
  // cleanup.
  Boot->UninstallProtocolInterface(Controller, &CLAIM, &Token);
  Boot->UninstallProtocolInterface(Controller, &BUS, &Token);
}

TEST_F(DriverModelTest, DisconnectingEveryHandleInTurnStaysSafeWhileHandlesDie) {
  AddDriver({BusSupported, BusStart, BusStop, 0x10, nullptr, nullptr});
  AddDriver({LeafSupported, LeafStart, LeafStop, 0x10, nullptr, nullptr});
  EFI_HANDLE Controller = NewBus();
  ASSERT_EQ(Boot->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  // The buffer is a snapshot, so it keeps the values of handles that die during the loop.
  ASSERT_EQ(Boot->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles), EFI_SUCCESS);
  // The bus comes before its children: disconnecting it destroys handles further on in the buffer.
  for (UINTN Index = 0; Index < Count; ++Index) {
    const EFI_STATUS Status = Boot->DisconnectController(Handles[Index], nullptr, nullptr);
    // A handle that died earlier in the loop has to be refused as an invalid parameter, not
    // followed.
    EXPECT_TRUE(Status == EFI_SUCCESS || Status == EFI_INVALID_PARAMETER) << std::hex << Status;
  }
  // Runs over the same old buffer, so some of its handles are dead. Their results are ignored;
  // what counts is that the bus is connected again.
  for (UINTN Index = 0; Index < Count; ++Index) Boot->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
  Boot->FreePool(Handles);
  // BusStart has refilled Bus.Children, so these are new handles and not the ones in the freed
  // buffer.
  for (EFI_HANDLE Child : Bus.Children) EXPECT_TRUE(Has(Child, LEAF)) << "reconnected";
  EXPECT_EQ(Boot->UninstallProtocolInterface(Controller, &BUS, &Token), EFI_SUCCESS);
}
}  // namespace
