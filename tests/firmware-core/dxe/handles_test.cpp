// The handle database: installing and finding interfaces, the open rules, notifications and device paths.
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/core_test.h"
#include "uefi/driver-model/driver_model.h"

namespace {
constexpr EFI_GUID PROTOCOL_A = {0x0a0a0a0a, 0x1111, 0x4111, {0x81, 0, 0, 0, 0, 0, 0, 1}};
constexpr EFI_GUID PROTOCOL_B = {0x0b0b0b0b, 0x2222, 0x4222, {0x82, 0, 0, 0, 0, 0, 0, 2}};

// The interfaces installed here are just addresses of the fixture's ints: the tests compare the
// pointers and do not use the values. They point into the fixture, so a test takes its interfaces
// down again before it ends.
class HandleTest : public CoreTest {
 protected:
  // A null handle on input asks for a new one. Interface must stay valid until it is uninstalled.
  EFI_HANDLE NewHandle(const EFI_GUID& Guid, void* Interface) {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Bs()->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, Interface), EFI_SUCCESS);
    return Handle;
  }
  // An error gives an empty list, so a search that finds nothing and one that is refused look the
  // same to the caller. The buffer comes from pool and belongs to the caller, so it is copied and
  // freed here.
  std::vector<EFI_HANDLE> Located(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID* Guid, void* Key = nullptr) {
    UINTN Count = 0;
    EFI_HANDLE* Buffer = nullptr;
    if (EFI_ERROR(Bs()->LocateHandleBuffer(Type, Guid, Key, &Count, &Buffer))) return {};
    std::vector<EFI_HANDLE> Handles(Buffer, Buffer + Count);
    Bs()->FreePool(Buffer);
    return Handles;
  }
  int A = 1, B = 2, C = 3;
};

TEST_F(HandleTest, InstallFindAndUninstallOneInterface) {
  EFI_HANDLE Handle = NewHandle(PROTOCOL_A, &A);
  void* Found = nullptr;
  EXPECT_EQ(Bs()->HandleProtocol(Handle, &PROTOCOL_A, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &A);
  // The handle is valid but lacks this protocol, hence EFI_UNSUPPORTED. A handle that is not valid
  // gives EFI_INVALID_PARAMETER instead.
  EXPECT_EQ(Bs()->HandleProtocol(Handle, &PROTOCOL_B, &Found), EFI_UNSUPPORTED);
  EXPECT_EQ(Bs()->InstallProtocolInterface(&Handle, &PROTOCOL_A, EFI_NATIVE_INTERFACE, &B), EFI_INVALID_PARAMETER)
      << "one protocol twice on a handle";
  EXPECT_EQ(Bs()->LocateProtocol(&PROTOCOL_A, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &A);
  // Uninstalling needs the very pointer that was installed, so a caller cannot remove an interface
  // it does not know. The interface stays, and the next line removes it with the right pointer.
  EXPECT_EQ(Bs()->UninstallProtocolInterface(Handle, &PROTOCOL_A, &B), EFI_NOT_FOUND) << "wrong interface";
  EXPECT_EQ(Bs()->UninstallProtocolInterface(Handle, &PROTOCOL_A, &A), EFI_SUCCESS);
  EXPECT_EQ(Bs()->LocateProtocol(&PROTOCOL_A, nullptr, &Found), EFI_NOT_FOUND);
}

TEST_F(HandleTest, ADestroyedHandleIsRefusedNotRead) {
  EFI_HANDLE Handle = NewHandle(PROTOCOL_A, &A);
  // PROTOCOL_A is the handle's sole interface, so removing it also destroys the handle. The local
  // variable still holds the old value, which the calls below pass in.
  ASSERT_EQ(Bs()->UninstallProtocolInterface(Handle, &PROTOCOL_A, &A), EFI_SUCCESS);
  EFI_GUID** Guids = nullptr;
  UINTN Count = 0;
  EXPECT_EQ(Bs()->ProtocolsPerHandle(Handle, &Guids, &Count), EFI_INVALID_PARAMETER);
  void* Found = nullptr;
  EXPECT_EQ(Bs()->HandleProtocol(Handle, &PROTOCOL_A, &Found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs()->DisconnectController(Handle, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // This value was never a handle. Reading memory at that address would crash, so the database has
  // to check the value itself before following it.
  EXPECT_EQ(Bs()->ProtocolsPerHandle(reinterpret_cast<EFI_HANDLE>(0x1234), &Guids, &Count), EFI_INVALID_PARAMETER);
}

TEST_F(HandleTest, ProtocolsPerHandleListsEachGuid) {
  EFI_HANDLE Handle = NewHandle(PROTOCOL_A, &A);
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Handle, &PROTOCOL_B, EFI_NATIVE_INTERFACE, &B), EFI_SUCCESS);
  EFI_GUID** Guids = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(Bs()->ProtocolsPerHandle(Handle, &Guids, &Count), EFI_SUCCESS);
  // ASSERT stops the test here if the count is wrong, before the array is indexed.
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(*Guids[0], PROTOCOL_A);
  EXPECT_EQ(*Guids[1], PROTOCOL_B);
  // The array is the caller's to free, but the GUIDs its entries point at are not.
  Bs()->FreePool(Guids);
  Bs()->UninstallMultipleProtocolInterfaces(Handle, &PROTOCOL_A, &A, &PROTOCOL_B, &B, nullptr);
}

TEST_F(HandleTest, HandlesComeInCreationOrderWhateverTheInstallOrder) {
  // PROTOCOL_B fixes the creation order First, Second, Third. PROTOCOL_A then goes on Third before
  // First, so a list kept in order of installation would come out the wrong way round.
  EFI_HANDLE First = NewHandle(PROTOCOL_B, &A);
  EFI_HANDLE Second = NewHandle(PROTOCOL_B, &B);
  EFI_HANDLE Third = NewHandle(PROTOCOL_B, &C);
  // A is installed on the third handle before the first.
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Third, &PROTOCOL_A, EFI_NATIVE_INTERFACE, &C), EFI_SUCCESS);
  ASSERT_EQ(Bs()->InstallProtocolInterface(&First, &PROTOCOL_A, EFI_NATIVE_INTERFACE, &A), EFI_SUCCESS);
  EXPECT_THAT(Located(ByProtocol, &PROTOCOL_A), testing::ElementsAre(First, Third));
  // The core has handles of its own that were there before, so just the last three are compared.
  const auto All = Located(AllHandles, nullptr);
  ASSERT_GE(All.size(), 3u);
  EXPECT_THAT(std::vector<EFI_HANDLE>(All.end() - 3, All.end()), testing::ElementsAre(First, Second, Third));

  // A size of 0 asks how much room is needed: two handles carry PROTOCOL_A, so two pointers'
  // worth. The same Size then serves for the real call.
  UINTN Size = 0;
  EXPECT_EQ(Bs()->LocateHandle(ByProtocol, &PROTOCOL_A, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 2 * sizeof(EFI_HANDLE));
  EFI_HANDLE Buffer[2];
  EXPECT_EQ(Bs()->LocateHandle(ByProtocol, &PROTOCOL_A, nullptr, &Size, Buffer), EFI_SUCCESS);
  // Without a size the call cannot know how big the buffer is, so it is refused even though
  // matching handles exist.
  EXPECT_EQ(Bs()->LocateHandle(ByProtocol, &PROTOCOL_B, nullptr, nullptr, Buffer), EFI_INVALID_PARAMETER);
  static constexpr EFI_GUID Unused = {0x77777777, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 7}};
  EXPECT_EQ(Bs()->LocateHandle(ByProtocol, &Unused, nullptr, &Size, Buffer), EFI_NOT_FOUND);

  // The GUID and interface pairs must be the ones each handle really has: First and Third carry
  // both protocols, Second just PROTOCOL_B.
  Bs()->UninstallMultipleProtocolInterfaces(First, &PROTOCOL_A, &A, &PROTOCOL_B, &A, nullptr);
  Bs()->UninstallProtocolInterface(Second, &PROTOCOL_B, &B);
  Bs()->UninstallMultipleProtocolInterfaces(Third, &PROTOCOL_A, &C, &PROTOCOL_B, &C, nullptr);
}

TEST_F(HandleTest, NotificationsReportEachNewInterfaceOnce) {
  EFI_EVENT Event = nullptr;
  // A plain event without a notify, so the test can poll it with CheckEvent after each step.
  ASSERT_EQ(Bs()->CreateEvent(0, 0, nullptr, nullptr, &Event), EFI_SUCCESS);
  // Installed before the registration, so it is not reported: the event is still unsignalled after
  // RegisterProtocolNotify.
  EFI_HANDLE Before = NewHandle(PROTOCOL_A, &A);
  void* Registration = nullptr;
  ASSERT_EQ(Bs()->RegisterProtocolNotify(&PROTOCOL_A, Event, &Registration), EFI_SUCCESS);
  EXPECT_EQ(Bs()->CheckEvent(Event), EFI_NOT_READY);
  EFI_HANDLE After = NewHandle(PROTOCOL_A, &B);
  EXPECT_EQ(Bs()->CheckEvent(Event), EFI_SUCCESS);
  // The registration keeps its own list of interfaces not yet reported. Looking one up takes it
  // off, so After appears once and the same search then finds nothing.
  EXPECT_THAT(Located(ByRegisterNotify, nullptr, Registration), testing::ElementsAre(After));
  EXPECT_TRUE(Located(ByRegisterNotify, nullptr, Registration).empty());
  EFI_HANDLE Third = NewHandle(PROTOCOL_A, &C);
  void* Interface = nullptr;
  // LocateProtocol with a registration draws on the same list as the handle search. It must give
  // the newest interface, not the first one in the database, which would be Before's.
  EXPECT_EQ(Bs()->LocateProtocol(&PROTOCOL_A, Registration, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &C);
  EXPECT_EQ(Bs()->LocateProtocol(&PROTOCOL_A, Registration, &Interface), EFI_NOT_FOUND);
  // Reinstalling reports the interface again.
  ASSERT_EQ(Bs()->ReinstallProtocolInterface(Before, &PROTOCOL_A, &A, &B), EFI_SUCCESS);
  // Before was too old to be reported at first, but reinstalling counts as a new interface and
  // puts it on the list.
  EXPECT_THAT(Located(ByRegisterNotify, nullptr, Registration), testing::ElementsAre(Before));
  ASSERT_EQ(Bs()->CloseEvent(Event), EFI_SUCCESS);
  EXPECT_EQ(Bs()->LocateProtocol(&PROTOCOL_A, Registration, &Interface), EFI_INVALID_PARAMETER)
      << "closing the event ends the registration";
  // The reinstall replaced A by B on this handle, so B is the pointer that must be given now.
  Bs()->UninstallProtocolInterface(Before, &PROTOCOL_A, &B);
  Bs()->UninstallProtocolInterface(After, &PROTOCOL_A, &B);
  Bs()->UninstallProtocolInterface(Third, &PROTOCOL_A, &C);
}

TEST_F(HandleTest, OpenProtocolFollowsTheRulesOfWhoMayHoldAnInterface) {
  EFI_HANDLE Controller = NewHandle(PROTOCOL_A, &A);
  // The drivers are stood in for by handles with some other protocol, since an agent has to be a
  // valid handle.
  EFI_HANDLE Driver1 = NewHandle(PROTOCOL_B, &B);
  EFI_HANDLE Driver2 = NewHandle(PROTOCOL_B, &C);
  void* Interface = nullptr;
  // The steps run in order on one interface and build on each other. Driver1 gets it BY_DRIVER in
  // the fourth step, and because of that its second try is "already started" and Driver2's is
  // denied. A plain GET by Driver2 still works, as it claims nothing.
  const struct {
    EFI_HANDLE Agent;
    UINT32 Attributes;
    EFI_STATUS Expected;
  } Steps[] = {
      {nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL, EFI_SUCCESS},  // no agent needed
      {nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL, EFI_SUCCESS},
      {nullptr, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_INVALID_PARAMETER},
      {Driver1, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_SUCCESS},
      {Driver1, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_ALREADY_STARTED},
      {Driver2, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_ACCESS_DENIED},
      {Driver2, EFI_OPEN_PROTOCOL_GET_PROTOCOL, EFI_SUCCESS},
      {Driver2, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, EFI_INVALID_PARAMETER},  // child is the handle itself
      {Driver2, 0x40, EFI_INVALID_PARAMETER},
  };
  // The controller argument is the handle itself in each step, which is what makes the
  // BY_CHILD_CONTROLLER step invalid.
  for (const auto& Step : Steps)
    EXPECT_EQ(Bs()->OpenProtocol(Controller, &PROTOCOL_A, &Interface, Step.Agent, Controller, Step.Attributes),
              Step.Expected)
        << std::hex << Step.Attributes;
  // GET_PROTOCOL has to hand back an interface, so a null place to put it is refused.
  EXPECT_EQ(Bs()->OpenProtocol(Controller, &PROTOCOL_A, nullptr, nullptr, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_INVALID_PARAMETER);

  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = nullptr;
  UINTN Count = 0;
  // Refused opens leave no entry, and neither does TEST_PROTOCOL, which just asks whether the
  // protocol is there.
  ASSERT_EQ(Bs()->OpenProtocolInformation(Controller, &PROTOCOL_A, &Entries, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 3u);  // GET by no one, BY_DRIVER by Driver1, GET by Driver2
  EXPECT_EQ(Entries[1].AgentHandle, Driver1);
  EXPECT_EQ(Entries[1].Attributes, EFI_OPEN_PROTOCOL_BY_DRIVER);
  // Driver1 asked twice, but the second request failed with EFI_ALREADY_STARTED and did not raise
  // the count.
  EXPECT_EQ(Entries[1].OpenCount, 1u);
  Bs()->FreePool(Entries);

  EXPECT_EQ(Bs()->CloseProtocol(Controller, &PROTOCOL_A, Driver2, Controller), EFI_SUCCESS);
  // The first close removed what Driver2 had open for this controller, so there is nothing left to
  // close.
  EXPECT_EQ(Bs()->CloseProtocol(Controller, &PROTOCOL_A, Driver2, Controller), EFI_NOT_FOUND);
  EXPECT_EQ(Bs()->CloseProtocol(Controller, &PROTOCOL_A, Driver1, Controller), EFI_SUCCESS);
  // This succeeds because Driver1 closed its BY_DRIVER open just before. While Driver2 holds the
  // interface exclusively, the request by Driver1 below is denied.
  EXPECT_EQ(Bs()->OpenProtocol(Controller, &PROTOCOL_A, &Interface, Driver2, Controller,
                               EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_SUCCESS);
  EXPECT_EQ(Bs()->OpenProtocol(Controller, &PROTOCOL_A, &Interface, Driver1, Controller, EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_ACCESS_DENIED);
  // Ends the exclusive hold, so that the interface can be uninstalled below.
  Bs()->CloseProtocol(Controller, &PROTOCOL_A, Driver2, Controller);
  // GET opens by no agent are never closed; they do not keep the interface from going.
  EXPECT_EQ(Bs()->UninstallProtocolInterface(Controller, &PROTOCOL_A, &A), EFI_SUCCESS);
  Bs()->UninstallProtocolInterface(Driver1, &PROTOCOL_B, &B);
  Bs()->UninstallProtocolInterface(Driver2, &PROTOCOL_B, &C);
}

TEST_F(HandleTest, MultipleInstallRefusesADevicePathThatIsThereAndUndoesItself) {
  // Packed, since a device path is a run of bytes with no gaps. Lengths are stored low byte first:
  // {20, 0} is the vendor node, 4 bytes of header and a 16-byte GUID, and {4, 0} is the end node.
  struct {
    VENDOR_DEVICE_PATH Vendor;
    EFI_DEVICE_PATH_PROTOCOL End;
  } __attribute__((packed)) Path = {{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {20, 0}}, PROTOCOL_A},
                                    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
  // The same bytes at another address, so the refusal below must come from comparing the contents
  // of the paths and not the pointers.
  auto Copy = Path;
  EFI_HANDLE First = nullptr;
  ASSERT_EQ(
      Bs()->InstallMultipleProtocolInterfaces(&First, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Path, &PROTOCOL_A, &A, nullptr),
      EFI_SUCCESS);
  EFI_HANDLE Second = nullptr;
  // PROTOCOL_B comes first in the list and can be installed; the device path after it fails. The
  // call must then take PROTOCOL_B off again, which the search below confirms.
  EXPECT_EQ(
      Bs()->InstallMultipleProtocolInterfaces(&Second, &PROTOCOL_B, &B, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Copy, nullptr),
      EFI_ALREADY_STARTED);
  EXPECT_TRUE(Located(ByProtocol, &PROTOCOL_B).empty());
  // A failure half way leaves what was there.
  EXPECT_EQ(Bs()->UninstallMultipleProtocolInterfaces(First, &PROTOCOL_A, &A, &PROTOCOL_B, &B, nullptr),
            EFI_INVALID_PARAMETER);
  void* Interface = nullptr;
  // PROTOCOL_A was first in the failed uninstall and PROTOCOL_B was never on the handle. Finding
  // PROTOCOL_A here shows that it is in place again.
  EXPECT_EQ(Bs()->LocateProtocol(&PROTOCOL_A, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(
      Bs()->UninstallMultipleProtocolInterfaces(First, &PROTOCOL_A, &A, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Path, nullptr),
      EFI_SUCCESS);
}

TEST_F(HandleTest, LocateDevicePathTakesTheLongestPrefix) {
  // Packed to 6 bytes: the 4-byte header, then function and device. The lengths of {6, 0} below
  // depend on that.
  struct NODE {
    EFI_DEVICE_PATH_PROTOCOL Header;
    UINT8 Function, Device;
  } __attribute__((packed));
  struct TWO {
    NODE First, Second;
    EFI_DEVICE_PATH_PROTOCOL End;
  } __attribute__((packed));
  struct ONE {
    NODE First;
    EFI_DEVICE_PATH_PROTOCOL End;
  } __attribute__((packed));
  const EFI_DEVICE_PATH_PROTOCOL End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  const NODE Bridge = {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {6, 0}}, 0, 1};
  const NODE Disk = {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {6, 0}}, 0, 2};
  ONE Short = {Bridge, End};
  TWO Long = {Bridge, Disk, End};
  // Short matches one node of this path and Long matches two. The third node belongs to no handle,
  // so it must be left over.
  struct {
    NODE First, Second, Third;
    EFI_DEVICE_PATH_PROTOCOL End;
  } __attribute__((packed)) Asked = {Bridge, Disk, {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {6, 0}}, 3, 3}, End};
  EFI_HANDLE ShortHandle = nullptr, LongHandle = nullptr;
  ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&ShortHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Short, &PROTOCOL_A,
                                                    &A, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&LongHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Long, &PROTOCOL_A, &B,
                                                    nullptr),
            EFI_SUCCESS);
  // LocateDevicePath moves this pointer along the path, so it is a separate variable and not the
  // address of Asked itself.
  auto* Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(&Asked);
  EFI_HANDLE Device = nullptr;
  ASSERT_EQ(Bs()->LocateDevicePath(&PROTOCOL_A, &Remaining, &Device), EFI_SUCCESS);
  EXPECT_EQ(Device, LongHandle);
  // Bridge and Disk are 6 bytes each, so 12 bytes are matched and the pointer stands at the third
  // node.
  EXPECT_EQ(reinterpret_cast<UINT8*>(Remaining), reinterpret_cast<UINT8*>(&Asked) + 12);
  // A path whose node claims to be shorter than its header is refused.
  EFI_DEVICE_PATH_PROTOCOL Broken[2] = {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {2, 0}}, End};
  // The node says it is 2 bytes long while its header alone takes 4. A walk that trusted the
  // length would step into the middle of the header.
  Remaining = Broken;
  EXPECT_EQ(Bs()->LocateDevicePath(&PROTOCOL_A, &Remaining, &Device), EFI_INVALID_PARAMETER);
  Bs()->UninstallMultipleProtocolInterfaces(ShortHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Short, &PROTOCOL_A, &A,
                                            nullptr);
  Bs()->UninstallMultipleProtocolInterfaces(LongHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Long, &PROTOCOL_A, &B,
                                            nullptr);
}

// 10,000 look-ups of interfaces on handles spread over the database, each checked; the time of the best of five
// runs, which the test reports but does not judge (the machine's load would).
double TimeLookups(EFI_BOOT_SERVICES* Bs, const std::vector<EFI_HANDLE>& Handles, const std::vector<EFI_GUID>& Guids,
                   const void* Expected) {
  // Starts far above any real run, so the first run replaces it.
  double Best = 1e9;
  // Failures are counted and checked once at the end, so the timed loop holds no test macros.
  UINTN Wrong = 0;
  for (int Run = 0; Run < 5; ++Run) {
    const auto Start = std::chrono::steady_clock::now();
    for (UINTN Index = 0; Index < 10000; ++Index) {
      // Both pointers start at null in each round, so a look-up that finds nothing counts as wrong
      // although the status is not examined.
      void* Interface = nullptr;
      void* Other = nullptr;
      // Stepping by 7919 shares no factor with 100 or 5000, so the index visits each handle before
      // it repeats. With 100 handles it goes 0, 19, 38 and so on; with 5000 handles, 10000 rounds
      // reach each one twice. The step used for LocateProtocol works the same way with a different
      // order.
      const UINTN At = (Index * 7919) % Handles.size();
      Bs->HandleProtocol(Handles[At], &Guids[At], &Interface);
      Bs->LocateProtocol(&Guids[(Index * 104729) % Guids.size()], nullptr, &Other);
      Wrong += Interface != Expected || Other != Expected;
    }
    // The shortest run is the one least disturbed by other work on the machine.
    Best = std::min(Best, std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
  }
  EXPECT_EQ(Wrong, 0u);
  return Best;
}

TEST_F(HandleTest, LookupsFindTheirInterfacesAmongThousandsOfHandlesAndProtocols) {
  // Starts at the number of handles already there, so the second call adds 4900 to the first 100.
  // An ASSERT in here leaves just the lambda, not the test.
  auto Populate = [&](UINTN Count, std::vector<EFI_HANDLE>& Handles, std::vector<EFI_GUID>& Guids) {
    for (UINTN Index = Handles.size(); Index < Count; ++Index) {
      // The GUIDs differ in their first field alone, so each protocol is on one handle and
      // LocateProtocol has a single right answer.
      EFI_GUID Guid = {UINT32(0x40000000 + Index), 0x1234, 0x4321, {0x80, 1, 2, 3, 4, 5, 6, 7}};
      Guids.push_back(Guid);
      EFI_HANDLE Handle = nullptr;
      ASSERT_EQ(Bs()->InstallProtocolInterface(&Handle, &Guids.back(), EFI_NATIVE_INTERFACE, &A), EFI_SUCCESS);
      // This protocol is on each of the handles, so one GUID has thousands of interfaces and a
      // handle look-up has two protocols to choose between. Its interface is B, so mixing the two
      // up would count as wrong.
      ASSERT_EQ(Bs()->InstallProtocolInterface(&Handle, &PROTOCOL_B, EFI_NATIVE_INTERFACE, &B), EFI_SUCCESS);
      Handles.push_back(Handle);
    }
  };
  std::vector<EFI_HANDLE> Handles;
  std::vector<EFI_GUID> Guids;
  // With room for the full 5000 the vector never moves its elements, so the GUID addresses passed
  // to the boot services stay valid.
  Guids.reserve(5000);
  Populate(100, Handles, Guids);
  const double Few = TimeLookups(Bs(), Handles, Guids, &A);
  Populate(5000, Handles, Guids);
  const double Many = TimeLookups(Bs(), Handles, Guids, &A);
  // The times go into the test's report as a property; no limit is set on them.
  RecordProperty("Lookups", std::to_string(Few) + " s with 100 handles, " + std::to_string(Many) + " s with 5000");
  // Takes off both protocols, which destroys the handle. The interfaces are members of the fixture
  // and must not be left in the database after it.
  for (UINTN Index = 0; Index < Handles.size(); ++Index)
    Bs()->UninstallMultipleProtocolInterfaces(Handles[Index], &Guids[Index], &A, &PROTOCOL_B, &B, nullptr);
}
}  // namespace
