/*
 * Exercises the network helpers against fakes: address arithmetic, the key map, list draining, the
 * identity of a network card, driver unload and the random seed. The identity tests share one
 * fixture, which points the boot services at a small in-memory handle database through a global,
 * because the service functions are plain pointers without context. Each test installs handles and
 * interfaces first and then calls the helper, which sees only what the database reports. Fixture
 * tear-down restores the globals and requires that no pool block is left.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/device-path/device_path.h"
#include "foundation/services/services.h"
#include "libraries/net/driver_support.h"
#include "libraries/net/ip4_address.h"
#include "libraries/net/key_map.h"
#include "libraries/net/net_list.h"
#include "libraries/net/nic_identity.h"
#include "support/fake_boot_services.h"
#include "uefi/device-path/device_path.h"
#include "uefi/device-path/device_path_utilities.h"
#include "uefi/network/managed_network.h"
#include "uefi/network/simple_network.h"

namespace {

// The first part lands in the top byte: Ip(10, 0, 0, 1) is 0x0A000001. Only A needs the cast,
// since a value of 128 or more shifted by 24 would overflow a signed int.
constexpr UINT32 Ip(UINT8 A, UINT8 B, UINT8 C, UINT8 D) { return UINT32(A) << 24 | B << 16 | C << 8 | D; }

TEST(Ip4Address, MasksPrefixesAndClasses) {
  // The index is the prefix length, so the table must reach index 32.
  EXPECT_EQ(IP4_MASK_TABLE[0], 0u);
  EXPECT_EQ(IP4_MASK_TABLE[8], 0xFF000000u);
  EXPECT_EQ(IP4_MASK_TABLE[32], 0xFFFFFFFFu);
  // The values 0 to 32 are all real prefix lengths, so 33 marks a mask whose ones are not
  // contiguous from the top.
  const struct {
    UINT32 Mask;
    INTN Prefix;
  } Prefixes[] = {{0xFFFFFF00, 24}, {0, 0}, {0xFF00FF00, 33}, {0xFFFFFFFF, 32}, {0x80000000, 1}, {0x7FFFFFFF, 33}};
  for (const auto& [Mask, Prefix] : Prefixes) EXPECT_EQ(NetAddrMaskToPrefix(Mask), Prefix) << std::hex << Mask;
  const struct {
    UINT32 Address;
    INTN Class;
  } Classes[] = {{Ip(10, 0, 0, 1), 1},
                 {Ip(172, 16, 0, 1), 2},
                 {Ip(192, 168, 0, 1), 3},
                 {Ip(224, 0, 0, 1), 4},
                 {Ip(240, 0, 0, 1), 5}};
  for (const auto& [Address, Class] : Classes) EXPECT_EQ(NetAddrClass(Address), Class);
}

TEST(Ip4Address, UnicastMeansAUsableHostAddress) {
  const struct {
    UINT32 Address, Mask;
    BOOLEAN Unicast;
  } Cases[] = {
      {Ip(10, 0, 0, 255), 0, TRUE},
      {Ip(10, 255, 255, 255), 0, FALSE},
      {Ip(192, 168, 1, 0), Ip(255, 255, 255, 0), FALSE},
      {Ip(192, 168, 1, 7), Ip(255, 255, 255, 0), TRUE},
      {Ip(192, 168, 1, 255), 0, FALSE},
      {Ip(224, 0, 0, 1), 0, FALSE},
      {0, 0, FALSE},
  };
  for (const auto& [Address, Mask, Unicast] : Cases) EXPECT_EQ(NetAddrIsUnicast(Address, Mask), Unicast) << Address;
}

// --- The key map -----------------------------------------------------------------------------------------------

TEST(KeyMap, LooksUpTheOldestAndSurvivesDeletionDuringAWalk) {
  FakeBootServices Services;
  NET_KEY_MAP Map;
  NetMapSetUp(&Map);
  int Keys[3], Values[4];
  ASSERT_EQ(NetMapAdd(&Map, &Keys[0], &Values[0]), EFI_SUCCESS);
  ASSERT_EQ(NetMapAdd(&Map, &Keys[1], &Values[1]), EFI_SUCCESS);
  // The same key a second time is no error: both items stay, and a lookup returns the older.
  ASSERT_EQ(NetMapAdd(&Map, &Keys[1], &Values[2]), EFI_SUCCESS);
  ASSERT_EQ(NetMapAdd(&Map, &Keys[2], &Values[3]), EFI_SUCCESS);
  EXPECT_EQ(NetMapLookup(&Map, &Keys[1])->Value, &Values[1]);
  // The address of a stored value was not added as a key, so it must not match.
  EXPECT_EQ(NetMapLookup(&Map, &Values[0]), nullptr);

  std::vector<void*> Seen;
  struct WALK {
    std::vector<void*>* Seen;
  } Walk{&Seen};
  EXPECT_EQ(NetMapForEach(
                &Map,
                [](NET_KEY_MAP* Map, NET_MAP_ITEM* Item, void* Argument) -> EFI_STATUS {
                  static_cast<WALK*>(Argument)->Seen->push_back(Item->Value);
                  // Removes the item the walk is standing on. NetMapForEach must therefore have
                  // its successor before it calls back, and must not touch the item afterwards.
                  NetMapDelete(Map, Item, nullptr);
                  return EFI_SUCCESS;
                },
                &Walk),
            EFI_SUCCESS);
  // The walk goes in order of insertion and visits both items of the doubled key.
  EXPECT_EQ(Seen, (std::vector<void*>{&Values[0], &Values[1], &Values[2], &Values[3]}));
  EXPECT_TRUE(NetMapIsVacant(&Map));

  NetMapAdd(&Map, &Keys[0], &Values[0]);
  NetMapAdd(&Map, &Keys[1], &Values[1]);
  // An error from the callback ends the walk and becomes its result. This callback removes
  // nothing, so both items are still there for the pop below.
  EXPECT_EQ(NetMapForEach(
                &Map, [](NET_KEY_MAP*, NET_MAP_ITEM*, void*) -> EFI_STATUS { return EFI_ABORTED; }, nullptr),
            EFI_ABORTED);
  void* Value = nullptr;
  // The key is the return value and the value comes back through the pointer; the oldest item goes
  // first.
  EXPECT_EQ(NetMapPopFront(&Map, &Value), &Keys[0]);
  EXPECT_EQ(Value, &Values[0]);
  EXPECT_EQ(Map.Count, 1u);

  NetMapTearDown(&Map);
  // A tear-down must release the items deleted earlier as well as the one still in the map.
  EXPECT_EQ(Services.LiveBlocks(), 0u);
  NetMapSetUp(&Map);
  EXPECT_EQ(NetMapAdd(&Map, &Keys[2], &Values[2]), EFI_SUCCESS) << "usable again after a tear-down";
  NetMapTearDown(&Map);
  EXPECT_EQ(Services.LiveBlocks(), 0u);
}

TEST(KeyMap, ItemsComeInBatchesAndAShortBatchIsKept) {
  FakeBootServices Services;
  NET_KEY_MAP Map;
  NetMapSetUp(&Map);
  int Key;
  NetMapAdd(&Map, &Key, nullptr);
  // One add leaves 64 blocks live: items are allocated singly, but 64 at a time.
  EXPECT_EQ(Services.LiveBlocks(), 64u);
  NetMapTearDown(&Map);

  NetMapSetUp(&Map);
  Services.AllocationsLeft = 0;
  EXPECT_EQ(NetMapAdd(&Map, &Key, nullptr), EFI_OUT_OF_RESOURCES);
  // The batch breaks off after two items, and those are kept. The first add uses one and the
  // second uses the spare without allocating; the third has to refill and gets nothing.
  Services.AllocationsLeft = 2;
  EXPECT_EQ(NetMapAdd(&Map, &Key, nullptr), EFI_SUCCESS);
  EXPECT_EQ(NetMapAdd(&Map, &Key, nullptr), EFI_SUCCESS);
  EXPECT_EQ(NetMapAdd(&Map, &Key, nullptr), EFI_OUT_OF_RESOURCES) << "only two items could be had";
  // Lifts the limit again before the final checks.
  Services.AllocationsLeft = -1;
  EXPECT_EQ(Map.Count, 2u);
  NetMapTearDown(&Map);
  EXPECT_EQ(Services.LiveBlocks(), 0u);
}

// --- Lists -----------------------------------------------------------------------------------------------------

struct ENTRY {
  // Callbacks get only this link; BASE_CR works back from its address to the entry around it.
  LIST_LINK Link;
  int Calls = 0;
};

// A list whose nodes live inside the object itself. The links hold addresses within it, so it must
// not be copied or moved after construction, and Count may be at most 4.
struct DRAIN {
  LIST_LINK List;
  ENTRY Entries[4];
  explicit DRAIN(int Count) {
    ListInit(&List);
    for (int Index = 0; Index < Count; ++Index) ListInsertTail(&List, &Entries[Index].Link);
  }
};

TEST(NetList, DrainRepeatsPassesUntilTheCountSettles) {
  {
    DRAIN Drain(4);
    UINTN Left = 99;
    // Removes the entry and also its successor, so a next pointer saved before the call would lead
    // to an entry no longer in the list. With four entries, two calls empty it.
    const auto RemoveWithSuccessor = [](LIST_LINK* Entry, void* Context) -> EFI_STATUS {
      auto* List = &static_cast<DRAIN*>(Context)->List;
      // Read before the removal, because ListRemove clears the entry's links when debug code is
      // on.
      LIST_LINK* Next = ListNext(List, Entry);
      ListRemove(Entry);
      // For the last entry the successor is the list head, which must stay.
      if (!ListIsHead(List, Next)) ListRemove(Next);
      return EFI_SUCCESS;
    };
    EXPECT_EQ(NetListDrain(&Drain.List, RemoveWithSuccessor, &Drain, &Left), EFI_SUCCESS);
    EXPECT_EQ(Left, 0u);
    EXPECT_TRUE(ListIsEmpty(&Drain.List));
  }
  {
    DRAIN Drain(3);
    UINTN Left = 0;
    const auto CountOnly = [](LIST_LINK* Entry, void*) -> EFI_STATUS {
      ++BASE_CR(Entry, ENTRY, Link)->Calls;
      return EFI_SUCCESS;
    };
    EXPECT_EQ(NetListDrain(&Drain.List, CountOnly, nullptr, &Left), EFI_SUCCESS);
    EXPECT_EQ(Left, 3u);
    // The first pass leaves three entries and so does the second. The unchanged count ends the
    // drain with success, after two calls for each entry.
    for (int Index = 0; Index < 3; ++Index) EXPECT_EQ(Drain.Entries[Index].Calls, 2);
  }
  {
    DRAIN Drain(3);
    int Calls = 0;
    const auto FailOnSecond = [](LIST_LINK*, void* Context) -> EFI_STATUS {
      return ++*static_cast<int*>(Context) == 2 ? EFI_ACCESS_DENIED : EFI_SUCCESS;
    };
    // The error code comes back unchanged, and a null count pointer is accepted.
    EXPECT_EQ(NetListDrain(&Drain.List, FailOnSecond, &Calls, nullptr), EFI_ACCESS_DENIED);
    EXPECT_EQ(Calls, 2) << "the error stops the drain at once";
  }
  EXPECT_EQ(NetListDrain(
                nullptr, [](LIST_LINK*, void*) -> EFI_STATUS { return EFI_SUCCESS; }, nullptr, nullptr),
            EFI_INVALID_PARAMETER);
}

TEST(NetList, TakesTheFirstAndFindsHandles) {
  FakeBootServices Services;
  DRAIN Drain(2);
  EXPECT_EQ(NetListTakeFirst(&Drain.List), &Drain.Entries[0].Link);
  EXPECT_EQ(Drain.Entries[0].Link.Next, nullptr) << "the tests run with debug code on";
  // The first argument is the place and the second is the link to insert, so entry 0 comes to the
  // front again.
  NetListPutBefore(&Drain.Entries[1].Link, &Drain.Entries[0].Link);
  EXPECT_EQ(ListFirst(&Drain.List), &Drain.Entries[0].Link);
  NetListTakeFirst(&Drain.List);
  NetListTakeFirst(&Drain.List);
  EXPECT_EQ(NetListTakeFirst(&Drain.List), nullptr);

  int A, B;
  EFI_HANDLE Handles[] = {&A, &B};
  // The handle sits at index 1, so a count of 2 finds it and a count of 1 does not. An empty or
  // null buffer finds nothing.
  EXPECT_TRUE(NetHandleInBuffer(&B, 2, Handles));
  EXPECT_FALSE(NetHandleInBuffer(&B, 1, Handles));
  EXPECT_FALSE(NetHandleInBuffer(&A, 0, Handles));
  EXPECT_FALSE(NetHandleInBuffer(&A, 2, nullptr));
}

// --- A small handle database -----------------------------------------------------------------------------------

struct HANDLE_DATABASE {
  // Maps a handle to its interfaces by GUID. Handles are just addresses, so the tests use local
  // variables for them.
  std::map<EFI_HANDLE, std::map<EFI_GUID, void*, FakeBootServices::GuidLess>> Handles;
  // Handles in order of first installation; the map itself is sorted by address, which changes
  // from run to run.
  std::vector<EFI_HANDLE> Order;
  std::vector<std::pair<EFI_HANDLE, EFI_HANDLE>> Disconnects;
  // The one controller whose disconnect fails; null lets them all succeed.
  EFI_HANDLE StuckController = nullptr;

  void Install(EFI_HANDLE Handle, const EFI_GUID& Guid, void* Interface) {
    if (!Handles.count(Handle)) Order.push_back(Handle);
    Handles[Handle][Guid] = Interface;
  }
};
// The fake services below reach the current test's database through this. It is valid only between
// SetUp and TearDown.
HANDLE_DATABASE* Database = nullptr;

EFI_STATUS EFIAPI DbHandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Guid, void** Interface) {
  auto Found = Database->Handles.find(Handle);
  if (Found == Database->Handles.end() || !Found->second.count(*Guid)) return EFI_UNSUPPORTED;
  *Interface = Found->second[*Guid];
  return EFI_SUCCESS;
}

// Leaves out the end node, so that a parent's bytes are a true prefix of its child's.
std::vector<UINT8> PathBytes(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  const auto* Start = reinterpret_cast<const UINT8*>(Path);
  const auto* Node = Path;
  while (!DevPathIsEnd(Node)) Node = DevPathNextNode(Node);
  return {Start, reinterpret_cast<const UINT8*>(Node)};
}

// The handle with Guid whose path is the longest whole-node prefix of *Path.
EFI_STATUS EFIAPI DbLocateDevicePath(const EFI_GUID* Guid, EFI_DEVICE_PATH_PROTOCOL** Path, EFI_HANDLE* Device) {
  const std::vector<UINT8> Wanted = PathBytes(*Path);
  size_t Best = 0;
  EFI_HANDLE BestHandle = nullptr;
  for (auto& [Handle, Protocols] : Database->Handles) {
    // A handle needs both the wanted protocol and a path to be a candidate.
    if (!Protocols.count(*Guid) || !Protocols.count(EFI_DEVICE_PATH_PROTOCOL_GUID)) continue;
    const auto Own = PathBytes(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(Protocols[EFI_DEVICE_PATH_PROTOCOL_GUID]));
    // BestHandle is tested as well as the size, so that an empty path, of size 0, can still be the
    // first match.
    if (Own.size() <= Wanted.size() && std::equal(Own.begin(), Own.end(), Wanted.begin()) &&
        (!BestHandle || Own.size() > Best)) {
      Best = Own.size();
      BestHandle = Handle;
    }
  }
  // On a match the caller's path pointer moves past the matched nodes. For a PCI node and a VLAN
  // node matched by the PCI handle it advances 6 bytes and then points at the VLAN node.
  if (!BestHandle) return EFI_NOT_FOUND;
  *Device = BestHandle;
  *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<UINT8*>(*Path) + Best);
  return EFI_SUCCESS;
}

EFI_DEVICE_PATH_PROTOCOL* EFIAPI AppendNode(const EFI_DEVICE_PATH_PROTOCOL* Path,
                                            const EFI_DEVICE_PATH_PROTOCOL* Node) {
  // The old end node is dropped, the new node is put in its place and a fresh end node closes the
  // path: 6 + 6 + 4 = 16 bytes for a VLAN behind the PCI node.
  std::vector<UINT8> Bytes = PathBytes(Path);
  const auto* NodeBytes = reinterpret_cast<const UINT8*>(Node);
  Bytes.insert(Bytes.end(), NodeBytes, NodeBytes + DevPathNodeLength(Node));
  Bytes.insert(Bytes.end(), {0x7F, 0xFF, 4, 0});
  void* Copy;
  LibBootServices->AllocatePool(EfiBootServicesData, Bytes.size(), &Copy);
  std::memcpy(Copy, Bytes.data(), Bytes.size());
  return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(Copy);
}

// Ignores the search type and the GUID and returns every handle, so the code under test has to
// filter them itself. The caller frees the array.
EFI_STATUS EFIAPI DbLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID*, void*, UINTN* Count,
                                       EFI_HANDLE** Buffer) {
  void* Array;
  LibBootServices->AllocatePool(EfiBootServicesData, Database->Order.size() * sizeof(EFI_HANDLE), &Array);
  std::memcpy(Array, Database->Order.data(), Database->Order.size() * sizeof(EFI_HANDLE));
  *Count = Database->Order.size();
  *Buffer = static_cast<EFI_HANDLE*>(Array);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DbDisconnect(EFI_HANDLE Controller, EFI_HANDLE Driver, EFI_HANDLE) {
  // Recorded before the result is known, so failed attempts count too.
  Database->Disconnects.push_back({Controller, Driver});
  return Controller == Database->StuckController ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS EFIAPI DbUninstall(EFI_HANDLE Handle, const EFI_GUID* Guid, void* Interface) {
  auto& Protocols = Database->Handles[Handle];
  // The interface pointer must match as well as the GUID. After the erase the handle remains,
  // perhaps with no protocols.
  if (!Protocols.count(*Guid) || Protocols[*Guid] != Interface) return EFI_NOT_FOUND;
  Protocols.erase(*Guid);
  return EFI_SUCCESS;
}

// A path of one PCI node, with room for a VLAN node and a further one behind it.
struct PATH {
  // The zero fill supplies the high length byte of the end node, which the constructor does not
  // write. Two VLAN nodes need 6 + 12 + 4 = 22 bytes.
  UINT8 Bytes[32] = {};
  PATH(std::initializer_list<UINT16> Vlans) {
    UINT8* Next = Bytes;
    *Next++ = HARDWARE_DEVICE_PATH, *Next++ = HW_PCI_DP, *Next++ = 6, *Next++ = 0, *Next++ = 0, *Next++ = 3;
    // Each VLAN node is 6 bytes with the id low byte first, so 0x0FFE is stored as FE 0F.
    for (UINT16 Vlan : Vlans)
      *Next++ = MESSAGING_DEVICE_PATH, *Next++ = MSG_VLAN_DP, *Next++ = 6, *Next++ = 0, *Next++ = UINT8(Vlan),
      *Next++ = UINT8(Vlan >> 8);
    *Next++ = 0x7F, *Next++ = 0xFF, *Next++ = 4;
  }
  EFI_DEVICE_PATH_PROTOCOL* Get() { return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Bytes); }
};

struct NicIdentity : ::testing::Test {
  FakeBootServices Services;
  HANDLE_DATABASE Db;
  EFI_DEVICE_PATH_UTILITIES_PROTOCOL Utilities{};
  // The library's pointer is a global. It is saved here and put back in TearDown, so no later test
  // sees the address of a dead fixture.
  EFI_DEVICE_PATH_UTILITIES_PROTOCOL* SavedUtilities = LibDevPathUtilities;

  void SetUp() override {
    Database = &Db;
    Services.BootServices.HandleProtocol = DbHandleProtocol;
    Services.BootServices.LocateDevicePath = DbLocateDevicePath;
    Services.BootServices.LocateHandleBuffer = DbLocateHandleBuffer;
    Services.BootServices.DisconnectController = DbDisconnect;
    Services.BootServices.UninstallProtocolInterface = DbUninstall;
    Utilities.AppendDeviceNode = AppendNode;
    LibDevPathUtilities = &Utilities;
  }
  void TearDown() override {
    LibDevPathUtilities = SavedUtilities;
    Database = nullptr;
    // Covers every fixture test: a helper that forgets a handle array, an appended path or a
    // child's memory fails here.
    EXPECT_EQ(Services.LiveBlocks(), 0u);
  }
  // Frees the text after copying it, as the leak check requires, and turns an error into a string
  // that the tests can compare.
  std::u16string MacText(EFI_HANDLE Handle) {
    CHAR16* Text = nullptr;
    if (EFI_ERROR(NetFormatMacString(Handle, nullptr, &Text))) return u"(failed)";
    std::u16string Result(Text);
    LibBootServices->FreePool(Text);
    return Result;
  }
};

EFI_SIMPLE_NETWORK_MODE MacMode() {
  EFI_SIMPLE_NETWORK_MODE Mode{};
  Mode.HwAddressSize = 6;
  const UINT8 Mac[] = {0x52, 0x54, 0x00, 0x12, 0x34, 0xAB};
  std::memcpy(Mode.CurrentAddress.Addr, Mac, 6);
  return Mode;
}

TEST_F(NicIdentity, TheMacTextNamesTheAddressAndAnyVlan) {
  EFI_SIMPLE_NETWORK_MODE Mode = MacMode();
  EFI_SIMPLE_NETWORK_PROTOCOL Snp{};
  Snp.Mode = &Mode;
  int Nic, Tagged;
  PATH NicPath({}), TaggedPath({0x0FFE});
  Db.Install(&Nic, EFI_SIMPLE_NETWORK_PROTOCOL_GUID, &Snp);
  Db.Install(&Nic, EFI_DEVICE_PATH_PROTOCOL_GUID, NicPath.Get());
  // This handle has no SNP of its own. Its address has to come from the handle with the longest
  // matching path, which is the card's, while the suffix comes from its own VLAN node.
  Db.Install(&Tagged, EFI_DEVICE_PATH_PROTOCOL_GUID, TaggedPath.Get());
  EXPECT_EQ(MacText(&Nic), u"5254001234AB");
  EXPECT_EQ(MacText(&Tagged), u"5254001234AB\\0FFE") << "found through the path's SNP handle";
  EXPECT_EQ(NetVlanIdFromPath(&Tagged), 0x0FFE);
  // An id of 0 stands for no VLAN, and also for a handle without a path.
  EXPECT_EQ(NetVlanIdFromPath(&Nic), 0);
  int Pathless;
  EXPECT_EQ(NetVlanIdFromPath(&Pathless), 0);
  EXPECT_EQ(MacText(&Pathless), u"(failed)");
}

struct FAKE_MNP {
  EFI_SERVICE_BINDING_PROTOCOL Binding;
  EFI_MANAGED_NETWORK_PROTOCOL Mnp;
  int Child;
  int Created = 0, Destroyed = 0;
};
// The callbacks are lambdas without captures, so they find the fake through this pointer.
FAKE_MNP* Mnp = nullptr;

TEST_F(NicIdentity, WithoutSnpTheAddressComesFromAnUnconfiguredMnpChild) {
  FAKE_MNP Fake{};
  Mnp = &Fake;
  Fake.Binding.CreateChild = [](EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE* Child) EFIAPI -> EFI_STATUS {
    ++Mnp->Created;
    *Child = &Mnp->Child;
    // The new child must carry the protocol at once, because the caller looks it up on the handle
    // it gets back.
    Database->Install(&Mnp->Child, EFI_MANAGED_NETWORK_PROTOCOL_GUID, &Mnp->Mnp);
    return EFI_SUCCESS;
  };
  Fake.Binding.DestroyChild = [](EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE) EFIAPI -> EFI_STATUS {
    ++Mnp->Destroyed;
    return EFI_SUCCESS;
  };
  Fake.Mnp.GetModeData = [](EFI_MANAGED_NETWORK_PROTOCOL*, EFI_MANAGED_NETWORK_CONFIG_DATA*,
                            EFI_SIMPLE_NETWORK_MODE* Mode) EFIAPI -> EFI_STATUS {
    *Mode = MacMode();
    // The mode is filled in although the call reports an error. The helper has to accept this
    // status for a child that was never configured, or it would find no address.
    return EFI_NOT_STARTED;
  };
  int Service;
  Db.Install(&Service, EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, &Fake.Binding);
  EFI_MAC_ADDRESS Mac;
  UINTN Size = 0;
  EXPECT_EQ(NetQueryMacAddress(&Service, &Mac, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 6u);
  EXPECT_EQ(Mac.Addr[5], 0xAB);
  EXPECT_EQ(Fake.Created, 1);
  // The child is temporary: it must be destroyed after the query, even though the mode call did
  // not return success.
  EXPECT_EQ(Fake.Destroyed, 1);
  Mnp = nullptr;
}

TEST_F(NicIdentity, AVlanChildMatchesOnlyTheWholePath) {
  int Nic, Child, Grandchild, Protocol;
  PATH NicPath({}), ChildPath({5}), GrandchildPath({5, 7});
  Db.Install(&Nic, EFI_DEVICE_PATH_PROTOCOL_GUID, NicPath.Get());
  Db.Install(&Grandchild, EFI_DEVICE_PATH_PROTOCOL_GUID, GrandchildPath.Get());
  // The wanted path is PCI, VLAN 5. The parent's path matches only its first node and the
  // grandchild's goes on past it, so neither is the child.
  EXPECT_EQ(NetFindVlanChild(&Nic, 5), nullptr) << "only the parent and a longer path exist";
  Db.Install(&Child, EFI_DEVICE_PATH_PROTOCOL_GUID, ChildPath.Get());
  Db.Install(&Child, EFI_SIMPLE_NETWORK_PROTOCOL_GUID, &Protocol);
  EXPECT_EQ(NetFindVlanChild(&Nic, 5), &Child);
  EXPECT_EQ(NetFindVlanChild(&Nic, 6), nullptr);
  int Pathless;
  EXPECT_EQ(NetFindVlanChild(&Pathless, 5), nullptr);
}

EFI_STATUS EFIAPI OpenInformation(EFI_HANDLE Handle, const EFI_GUID*, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** Entries,
                                  UINTN* Count) {
  // Static, so that the handles keep their addresses between the helper's call and the test's own
  // call below.
  static int Agent, Nic, Other;
  void* Buffer;
  // The by-driver entry comes second and also has the exclusive bit, so a search must go past the
  // first entry and test the bit, not the whole value. A null handle gets a count of 1, which
  // hides that entry.
  LibBootServices->AllocatePool(EfiBootServicesData, 2 * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY), &Buffer);
  *Entries = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY*>(Buffer);
  (*Entries)[0] = {&Agent, &Other, EFI_OPEN_PROTOCOL_GET_PROTOCOL, 1};
  (*Entries)[1] = {&Agent, &Nic, EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE, 1};
  *Count = Handle ? 2 : 1;
  return EFI_SUCCESS;
}

TEST_F(NicIdentity, TheNicIsTheControllerOfTheByDriverOpen) {
  Services.BootServices.OpenProtocolInformation = OpenInformation;
  int Child;
  EFI_HANDLE Nic = NetFindNicHandle(&Child, &EFI_MANAGED_NETWORK_PROTOCOL_GUID);
  EXPECT_NE(Nic, nullptr);
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries;
  UINTN Count;
  OpenInformation(&Child, nullptr, &Entries, &Count);
  EXPECT_EQ(Nic, Entries[1].ControllerHandle);
  LibBootServices->FreePool(Entries);
  EXPECT_EQ(NetFindNicHandle(nullptr, &EFI_MANAGED_NETWORK_PROTOCOL_GUID), nullptr) << "only a get-protocol open";
}

TEST_F(NicIdentity, UnloadKeepsTheBindingsWhileAControllerCannotBeStopped) {
  int Image, OtherImage, BindingHandle, OtherHandle, Controller;
  EFI_DRIVER_BINDING_PROTOCOL Binding{}, Foreign{};
  EFI_COMPONENT_NAME2_PROTOCOL Name2{};
  Binding.ImageHandle = &Image;
  Binding.DriverBindingHandle = &BindingHandle;
  Foreign.ImageHandle = &OtherImage;
  Foreign.DriverBindingHandle = &OtherHandle;
  Db.Install(&BindingHandle, EFI_DRIVER_BINDING_PROTOCOL_GUID, &Binding);
  Db.Install(&BindingHandle, EFI_COMPONENT_NAME2_PROTOCOL_GUID, &Name2);
  Db.Install(&OtherHandle, EFI_DRIVER_BINDING_PROTOCOL_GUID, &Foreign);
  // A bare controller; its null interface is not used, it only has to be listed among the handles.
  Db.Install(&Controller, EFI_DEVICE_PATH_PROTOCOL_GUID, nullptr);

  Db.StuckController = &Controller;
  EXPECT_EQ(NetDriverDefaultUnload(&Image), EFI_DEVICE_ERROR);
  EXPECT_EQ(Db.Handles[&BindingHandle].size(), 2u) << "the binding and its name stay";
  // The three handles are the two binding handles and the controller. The stuck one was installed
  // last, so all three attempts are recorded before its error stops the unload.
  EXPECT_EQ(Db.Disconnects.size(), 3u) << "every handle, from this image's binding only";

  // The first attempt left everything in place, so the same unload can simply be repeated.
  Db.StuckController = nullptr;
  EXPECT_EQ(NetDriverDefaultUnload(&Image), EFI_SUCCESS);
  EXPECT_TRUE(Db.Handles[&BindingHandle].empty());
  EXPECT_EQ(Db.Handles[&OtherHandle].size(), 1u) << "another image's binding is not touched";
}

TEST(RandomSeed, MixesTheClockWithTheMonotonicCount) {
  FakeBootServices Services;
  Services.RuntimeServices.GetTime = [](EFI_TIME* Time, EFI_TIME_CAPABILITIES*) EFIAPI -> EFI_STATUS {
    *Time = {};
    Time->Year = 2026, Time->Day = 29, Time->Hour = 1, Time->Minute = 2, Time->Second = 3, Time->Nanosecond = 0x100;
    return EFI_SUCCESS;
  };
  Services.BootServices.GetNextMonotonicCount = [](UINT64* Count) EFIAPI -> EFI_STATUS {
    *Count = 0x500000007ull;
    return EFI_SUCCESS;
  };
  // The top byte is the hour inverted: 1 becomes 0xFE. Day, minute and second give 0xFE1D0203, the
  // nanoseconds make it 0xFE1D0303, the shifted year 0x3F500 makes it 0xFE1EF603, and adding 7
  // gives 0xFE1EF60A. The count is added, not mixed in by exclusive or.
  const UINT32 Expected = ((0xFEu << 24 | 29u << 16 | 2u << 8 | 3u) ^ 0x100u ^ (2026u << 7)) + 7u;
  EXPECT_EQ(NetMakeRandomSeed(), Expected);
}

}  // namespace
