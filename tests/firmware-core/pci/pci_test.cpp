// The root bridge and the PCI bus driver of the core, on the process board's PCI configuration space.
#include "uefi/buses/pci.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "firmware-core/boards/process/devices/pci_device.h"
#include "firmware-core/boards/process/process_board.h"
#include "pi/dxe_services.h"
#include "pi/hob.h"
#include "support/core_test.h"
#include "uefi/buses/acpi_resource.h"
#include "uefi/buses/pci_io.h"
#include "uefi/buses/pci_root_bridge_io.h"
#include "uefi/device-path/device_path.h"
#include "uefi/driver-model/driver_model.h"

namespace {

// The top 64 MiB of the board's RAM become the PCI memory window: left out of system memory, so that the fake's
// option ROM can show there and BARs read back what was written.
constexpr UINT64 WINDOW_SIZE = 0x4000000;
// The window ends exactly where the board's RAM ends, so an address inside it is still memory of
// this process.
constexpr UINT64 WINDOW_BASE = PROCESS_RAM_BASE + PROCESS_RAM_SIZE - WINDOW_SIZE;
// IO_LIMIT is the last port itself, not the one after it, so the aperture has 0x4000 ports.
constexpr UINT64 IO_BASE = 0xC000, IO_LIMIT = 0xFFFF;

// Shared by the whole process and initialised again in SetUp. Tests index Space by position in the
// machine table, as in Space[2] for the network controller, to see registers without going through
// the driver.
PROCESS_PCI Pci;

// A snapshot of one PCI I/O handle. Io belongs to the bus driver and is no longer valid once that
// child is disconnected.
struct FUNCTION {
  EFI_HANDLE Handle;
  EFI_PCI_IO_PROTOCOL* Io;
  std::string Path;
};

// Turns a device path into text that tests compare. Numbers are hexadecimal, so device 31 function
// 2 reads "/Pci(1F,2)", and a node behind a bridge follows the bridge's own node.
std::string PathText(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  std::string Text;
  char Part[32];
  while (Node->Type != END_DEVICE_PATH_TYPE) {
    // The length is stored as two separate bytes, low byte first, and is also the step to the next
    // node.
    const UINT16 Length = UINT16(Node->Length[0] | Node->Length[1] << 8);
    if (Node->Type == ACPI_DEVICE_PATH && Node->SubType == ACPI_DP) {
      const auto* Acpi = reinterpret_cast<const ACPI_HID_DEVICE_PATH*>(Node);
      // The PCI root's identifier 0x0A0341D0 loses its leading zero here, hence "A0341D0" in the
      // expected paths.
      snprintf(Part, sizeof(Part), "Acpi(%X,%X)", Acpi->HID, Acpi->UID);
    } else if (Node->Type == HARDWARE_DEVICE_PATH && Node->SubType == HW_PCI_DP) {
      const auto* Node2 = reinterpret_cast<const PCI_DEVICE_PATH*>(Node);
      snprintf(Part, sizeof(Part), "/Pci(%X,%X)", Node2->Device, Node2->Function);
    } else {
      // Unknown nodes stay visible in the text, so an unexpected one makes the comparison fail
      // instead of vanishing.
      snprintf(Part, sizeof(Part), "/?(%u,%u)", Node->Type, Node->SubType);
    }
    Text += Part;
    Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const UINT8*>(Node) + Length);
  }
  return Text;
}

// Starts the core on the modelled PCI machine and finds its root bridge, without connecting it.
// Tests call ConnectAll or connect with a path of their own, since several of them check the state
// before that.
class PciTest : public CoreTest {
 protected:
  void SetUp() override {
    // Wired once: resetting the board's ports would also take away the CMOS that the board wired itself.
    ProcessPciInit(&Pci, PROCESS_PCI_MACHINE, PROCESS_PCI_MACHINE_COUNT);
    static bool Wired = false;
    // The eight ports from 0xCF8 hold the configuration address register and, at 0xCFC, the data
    // register.
    if (!Wired) Wired = ProcessPortsRegister({0xCF8, 8, &Pci, ProcessPciRead, ProcessPciWrite});
    ASSERT_TRUE(Wired);
    // The model, its ports and the edited hand-off have to be ready when the core starts, because
    // that is when the root bridge is looked for.
    CoreTest::SetUp();
    if (HasFatalFailure()) return;
    EFI_HANDLE* Handles = nullptr;
    UINTN Count = 0;
    ASSERT_EQ(Bs()->LocateHandleBuffer(ByProtocol, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, nullptr, &Count, &Handles),
              EFI_SUCCESS);
    ASSERT_EQ(Count, 1u);
    // The handle is copied out before the buffer is freed; a buffer left behind would upset the
    // census in TearDown.
    RootHandle = Handles[0];
    Bs()->FreePool(Handles);
    ASSERT_EQ(Bs()->HandleProtocol(RootHandle, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&Root)),
              EFI_SUCCESS);
  }

  // Disconnecting the root takes every child away and frees the bus driver's records: the census then holds.
  void TearDown() override {
    // RootHandle is still null when SetUp stopped before finding the bridge.
    if (RootHandle) EXPECT_EQ(Bs()->DisconnectController(RootHandle, nullptr, nullptr), EFI_SUCCESS);
    EXPECT_TRUE(Functions().empty());
    CoreTest::TearDown();
  }

  // Leaves the top of RAM out of system memory and describes it, with the I/O ports, as the PCI windows.
  // A machine may describe only the legacy VGA range as memory-mapped I/O.
  virtual bool OnlyLegacyRange() { return false; }

  // Takes the window out of system memory and then adds a resource descriptor for it where the
  // list's end marker was. This needs room behind the list for one descriptor.
  void EditHandOff(void* HobList) override {
    auto* Phit = static_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(HobList);
    // In the legacy case RAM keeps its full size, because the range described lies outside the
    // window at its top.
    const UINT64 Shrink = OnlyLegacyRange() ? 0 : WINDOW_SIZE;
    Phit->EfiMemoryTop -= Shrink;
    Phit->EfiFreeMemoryTop -= Shrink;
    auto* Hob = static_cast<EFI_HOB_GENERIC_HEADER*>(HobList);
    while (Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST) {
      if (Hob->HobType == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) {
        auto* Resource = reinterpret_cast<EFI_HOB_RESOURCE_DESCRIPTOR*>(Hob);
        if (Resource->ResourceType == EFI_RESOURCE_SYSTEM_MEMORY) Resource->ResourceLength -= Shrink;
      }
      Hob = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(reinterpret_cast<UINT8*>(Hob) + Hob->HobLength);
    }
    // The loop stopped on the end marker. The new descriptor overwrites it, so a new marker has to
    // follow.
    auto* Window = reinterpret_cast<EFI_HOB_RESOURCE_DESCRIPTOR*>(Hob);
    *Window = {};
    Window->Header = {EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(*Window), 0};
    Window->ResourceType = EFI_RESOURCE_MEMORY_MAPPED_IO;
    // The legacy range is 0xA0000 plus 0x60000, which ends at 1 MiB.
    Window->PhysicalStart = OnlyLegacyRange() ? 0xA0000 : WINDOW_BASE;
    Window->ResourceLength = OnlyLegacyRange() ? 0x60000 : WINDOW_SIZE;
    auto* End = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(Window + 1);
    *End = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(*End), 0};
    // The hand-off table records where the list ends, and the end marker has just moved.
    Phit->EfiEndOfHobList = reinterpret_cast<UINT64>(End);
  }

  // Not recursive: the bus driver creates its children, but no drivers are started on them.
  void ConnectAll() { ASSERT_EQ(Bs()->ConnectController(RootHandle, nullptr, nullptr, FALSE), EFI_SUCCESS); }

  // Lists the PCI I/O handles as they are now. Finding none is reported as an error by the lookup
  // and becomes an empty list, which tests use to show that no child is left.
  std::vector<FUNCTION> Functions() {
    std::vector<FUNCTION> Found;
    EFI_HANDLE* Handles = nullptr;
    UINTN Count = 0;
    if (EFI_ERROR(Bs()->LocateHandleBuffer(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &Count, &Handles)))
      return Found;
    for (UINTN Index = 0; Index < Count; ++Index) {
      FUNCTION Function{Handles[Index], nullptr, {}};
      EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
      EXPECT_EQ(Bs()->HandleProtocol(Handles[Index], &EFI_PCI_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&Function.Io)),
                EFI_SUCCESS);
      EXPECT_EQ(Bs()->HandleProtocol(Handles[Index], &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<void**>(&Path)),
                EFI_SUCCESS);
      Function.Path = PathText(Path);
      Found.push_back(Function);
    }
    Bs()->FreePool(Handles);
    return Found;
  }

  // Looks the path up afresh, so the pointer matches the current children. A missing function is
  // recorded as a failure and gives null, which callers still have to check before using it.
  EFI_PCI_IO_PROTOCOL* FunctionAt(const std::string& Path) {
    for (const FUNCTION& Function : Functions())
      if (Function.Path == Path) return Function.Io;
    ADD_FAILURE() << "no function " << Path;
    return nullptr;
  }

  template <typename T>
  T Config(EFI_PCI_IO_PROTOCOL* Io, UINT32 Offset) {
    T Value = 0;
    // The access width follows from T, so Config<UINT16> makes one 16-bit read.
    const auto Width = sizeof(T) == 1 ? EfiPciIoWidthUint8 : sizeof(T) == 2 ? EfiPciIoWidthUint16 : EfiPciIoWidthUint32;
    EXPECT_EQ(Io->Pci.Read(Io, Width, Offset, 1, &Value), EFI_SUCCESS);
    return Value;
  }

  EFI_HANDLE RootHandle = nullptr;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* Root = nullptr;
};

// Device 3 is the bridge and has one function behind it; device 1F has functions 0 and 2 but no 1,
// so a scan must not stop at the gap.
const std::set<std::string> EVERY_FUNCTION = {
    "Acpi(A0341D0,0)/Pci(0,0)",  "Acpi(A0341D0,0)/Pci(1,0)",          "Acpi(A0341D0,0)/Pci(2,0)",
    "Acpi(A0341D0,0)/Pci(3,0)",  "Acpi(A0341D0,0)/Pci(3,0)/Pci(0,0)", "Acpi(A0341D0,0)/Pci(1F,0)",
    "Acpi(A0341D0,0)/Pci(1F,2)",
};

// A set makes the comparison independent of handle order, but it also hides duplicates; tests that
// care compare the count too.
std::set<std::string> PathsOf(const std::vector<FUNCTION>& Functions) {
  std::set<std::string> Paths;
  for (const FUNCTION& Function : Functions) Paths.insert(Function.Path);
  return Paths;
}

TEST_F(PciTest, RootBridgeSitsOnPciRootZeroAndDescribesItsApertures) {
  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(RootHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<void**>(&Path)),
            EFI_SUCCESS);
  EXPECT_EQ(PathText(Path), "Acpi(A0341D0,0)");
  EXPECT_EQ(Root->SegmentNumber, 0u);
  void* Resources = nullptr;
  ASSERT_EQ(Root->Configuration(Root, &Resources), EFI_SUCCESS);
  std::map<UINT8, std::pair<UINT64, UINT64>> Ranges;
  auto* At = static_cast<const UINT8*>(Resources);
  // The descriptors lie back to back and an end tag closes the list.
  for (; *At == ACPI_ADDRESS_SPACE_DESCRIPTOR; At += sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR)) {
    // Copied out because the list is a plain byte stream with no alignment guarantee.
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Range;
    memcpy(&Range, At, sizeof(Range));
    // The descriptor is packed, and the comparison macros take references, so its fields go into
    // ordinary variables first.
    const UINT16 Len = Range.Len;
    const UINT64 Min = Range.AddrRangeMin, Max = Range.AddrRangeMax, Length = Range.AddrLen;
    // The length leaves out the 3 bytes of tag and length field: 0x2B is 43, and the whole
    // descriptor has 46.
    EXPECT_EQ(Len, 0x2B);
    EXPECT_EQ(Length, Max - Min + 1);
    Ranges[Range.ResType] = {Min, Max};
  }
  EXPECT_EQ(*At, ACPI_END_TAG_DESCRIPTOR);
  const std::map<UINT8, std::pair<UINT64, UINT64>> Expected = {
      {ACPI_ADDRESS_SPACE_TYPE_MEM, {WINDOW_BASE, WINDOW_BASE + WINDOW_SIZE - 1}},
      {ACPI_ADDRESS_SPACE_TYPE_IO, {IO_BASE, IO_LIMIT}},
      {ACPI_ADDRESS_SPACE_TYPE_BUS, {0, 255}},
  };
  EXPECT_EQ(Ranges, Expected);
}

TEST_F(PciTest, RootBridgeRefusesAccessesItCannotMake) {
  UINT64 Value = 0;
  // The calls run while the array is being built; the loop below only compares the statuses. The
  // read at 0xFC asks for two dwords and would end at 0x104, past the 256 bytes.
  const struct {
    const char* What;
    EFI_STATUS Status;
  } Cases[] = {
      {"unaligned configuration dword",
       Root->Pci.Read(Root, EfiPciWidthUint32, EFI_PCI_ADDRESS(0, 1, 0, 2), 1, &Value)},
      {"configuration past 256 bytes",
       Root->Pci.Read(Root, EfiPciWidthUint32, EFI_PCI_ADDRESS(0, 1, 0, 0xFC), 2, &Value)},
      {"extended configuration", Root->Pci.Read(Root, EfiPciWidthUint32, 0x10000000000ull, 1, &Value)},
      {"64-bit port", Root->Io.Read(Root, EfiPciWidthUint64, 0xC000, 1, &Value)},
      {"ports past 0xFFFF", Root->Io.Read(Root, EfiPciWidthUint16, 0xFFFF, 1, &Value)},
      {"no buffer", Root->Pci.Read(Root, EfiPciWidthUint8, 0, 1, nullptr)},
      {"bad width", Root->Mem.Read(Root, EfiPciWidthMaximum, WINDOW_BASE, 1, &Value)},
      {"memory where nothing is", Root->Mem.Read(Root, EfiPciWidthUint32, 0x1000, 1, &Value)},
  };
  for (const auto& [What, Status] : Cases) EXPECT_EQ(Status, EFI_INVALID_PARAMETER) << What;
  EXPECT_EQ(Root->Pci.Read(Root, EfiPciWidthUint16, EFI_PCI_ADDRESS(0, 1, 0, 0), 1, &Value), EFI_SUCCESS);
  // The read fills just the low two bytes of Value, hence the cast before comparing.
  EXPECT_EQ(UINT16(Value), 0x1234);
  // The machine has no device 9. The read itself succeeds, which is how a scan tells that nothing
  // is there.
  EXPECT_EQ(Root->Pci.Read(Root, EfiPciWidthUint16, EFI_PCI_ADDRESS(0, 9, 0, 0), 1, &Value), EFI_SUCCESS);
  EXPECT_EQ(UINT16(Value), 0xFFFF) << "an absent function reads as all ones";
}

TEST_F(PciTest, OneConnectCreatesEveryFunctionWithItsPath) {
  EXPECT_TRUE(Functions().empty());
  ConnectAll();
  EXPECT_EQ(PathsOf(Functions()), EVERY_FUNCTION);
  // The count is compared as well, because the set of paths would not show a function created
  // twice.
  ConnectAll();  // a second connect makes nothing twice
  EXPECT_EQ(Functions().size(), EVERY_FUNCTION.size());
}

TEST_F(PciTest, RemainingPathCreatesOnlyThatFunctionAndTheBridgeAbove) {
  // In a PCI node the function comes before the device, so {0, 3} is device 3 function 0, the
  // bridge, and the second node is device 0 behind it.
  const PCI_DEVICE_PATH Nodes[2] = {{{HARDWARE_DEVICE_PATH, HW_PCI_DP, {6, 0}}, 0, 3},
                                    {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {6, 0}}, 0, 0}};
  // The nodes consist of bytes, so the structure has no padding and forms one continuous path: two
  // nodes of 6 bytes and an end node of 4.
  struct {
    PCI_DEVICE_PATH Nodes[2];
    EFI_DEVICE_PATH_PROTOCOL End;
  } Remaining = {{Nodes[0], Nodes[1]}, {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
  ASSERT_EQ(Bs()->ConnectController(RootHandle, nullptr, &Remaining.Nodes[0].Header, FALSE), EFI_SUCCESS);
  EXPECT_EQ(PathsOf(Functions()),
            (std::set<std::string>{"Acpi(A0341D0,0)/Pci(3,0)", "Acpi(A0341D0,0)/Pci(3,0)/Pci(0,0)"}));
  // An end node alone starts the bus without children.
  ASSERT_EQ(Bs()->DisconnectController(RootHandle, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Bs()->ConnectController(RootHandle, nullptr, &Remaining.End, FALSE), EFI_SUCCESS);
  EXPECT_TRUE(Functions().empty());
  // A full connect after the restricted ones must still find the functions they left out.
  ConnectAll();
  EXPECT_EQ(PathsOf(Functions()), EVERY_FUNCTION);
}

TEST_F(PciTest, DisconnectingOneChildLeavesTheOthers) {
  ConnectAll();
  const std::vector<FUNCTION> Before = Functions();
  const auto Nic = std::find_if(Before.begin(), Before.end(),
                                [](const FUNCTION& F) { return F.Path == "Acpi(A0341D0,0)/Pci(2,0)"; });
  ASSERT_NE(Nic, Before.end());
  UINT64 Result = 0;
  // Decode is turned on first, since it starts off and the check after the disconnect would
  // otherwise prove nothing.
  ASSERT_EQ(Nic->Io->Attributes(Nic->Io, EfiPciIoAttributeOperationEnable, EFI_PCI_DEVICE_ENABLE, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(Bs()->DisconnectController(RootHandle, nullptr, Nic->Handle), EFI_SUCCESS);
  EXPECT_EQ(Functions().size(), Before.size() - 1);
  // The low three command bits are I/O decode, memory decode and bus mastering. They are read from
  // the model because the child's interface is gone.
  EXPECT_EQ(Pci.Space[2][PCI_COMMAND_OFFSET] & 7, 0) << "a stopped child's decode goes off";
  (void)Result;
}

TEST_F(PciTest, BarsAreSizedAndAssignedInsideTheAperturesWithoutOverlap) {
  ConnectAll();
  struct RANGE {
    UINT64 Base, Length;
    bool Io;
    std::string Owner;
  };
  std::vector<RANGE> Ranges;
  for (const FUNCTION& Function : Functions()) {
    // A non-zero layout code means a bridge header, which has two BARs where an ordinary function
    // has six. The mask leaves out the multi-function bit.
    const UINT8 Bars = Config<UINT8>(Function.Io, PCI_HEADER_TYPE_OFFSET) & HEADER_LAYOUT_CODE ? 2 : 6;
    for (UINT8 Bar = 0; Bar < Bars; ++Bar) {
      void* Resources = nullptr;
      UINT64 Supports = 0;
      // A BAR the function does not have reports an error and is skipped; the total further down
      // catches one that is skipped wrongly.
      if (Function.Io->GetBarAttributes(Function.Io, Bar, &Supports, &Resources) != EFI_SUCCESS) continue;
      EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Range;
      memcpy(&Range, Resources, sizeof(Range));
      EXPECT_EQ(static_cast<UINT8*>(Resources)[sizeof(Range)], ACPI_END_TAG_DESCRIPTOR);
      // GetBarAttributes allocates the list for the caller, so it is freed as soon as it has been
      // copied.
      Bs()->FreePool(Resources);
      const bool Io = Range.ResType == ACPI_ADDRESS_SPACE_TYPE_IO;
      const UINT64 Base = Range.AddrRangeMin, Length = Range.AddrLen, Granularity = Range.AddrSpaceGranularity;
      // A BAR is aligned to its own size, so one of 0x4000 bytes must start at a multiple of
      // 0x4000.
      EXPECT_EQ(Base % Length, 0u) << Function.Path << " BAR " << int(Bar) << " is aligned";
      // What the BAR register holds is what the descriptor says.
      const UINT32 Low = Config<UINT32>(Function.Io, 0x10 + 4 * Bar) & (Io ? ~3u : ~0xFu);
      UINT64 Programmed = Low;
      // A 64-bit BAR keeps its upper half in the next register: for BAR 4 at 0x20 that is 0x24.
      if (Granularity == 64) Programmed |= UINT64(Config<UINT32>(Function.Io, 0x14 + 4 * Bar)) << 32;
      EXPECT_EQ(Programmed, Base) << Function.Path << " BAR " << int(Bar);
      if (Io) {
        EXPECT_GE(Base, IO_BASE);
        EXPECT_LE(Base + Length - 1, IO_LIMIT);
      } else {
        EXPECT_GE(Base, WINDOW_BASE);
        EXPECT_LE(Base + Length, WINDOW_BASE + WINDOW_SIZE);
      }
      Ranges.push_back({Base, Length, Io, Function.Path + " BAR " + std::to_string(Bar)});
    }
  }
  // Every BAR of the table: display 2, network 3, storage 2, SATA 2.
  EXPECT_EQ(Ranges.size(), 9u);
  const std::map<std::string, UINT64> Sizes = {
      {"Acpi(A0341D0,0)/Pci(1,0) BAR 0", 0x1000000},
      {"Acpi(A0341D0,0)/Pci(2,0) BAR 0", 0x20},
      {"Acpi(A0341D0,0)/Pci(2,0) BAR 4", 0x4000},
      {"Acpi(A0341D0,0)/Pci(3,0)/Pci(0,0) BAR 0", 0x40},
  };
  for (const RANGE& Range : Ranges)
    if (Sizes.count(Range.Owner)) EXPECT_EQ(Range.Length, Sizes.at(Range.Owner)) << Range.Owner;
  // Compares pairs within the same address space, since an I/O port and a memory address may be
  // equal numbers without clashing. Ranges that merely touch are allowed.
  for (size_t A = 0; A < Ranges.size(); ++A)
    for (size_t B = A + 1; B < Ranges.size(); ++B)
      if (Ranges[A].Io == Ranges[B].Io)
        EXPECT_TRUE(Ranges[A].Base + Ranges[A].Length <= Ranges[B].Base ||
                    Ranges[B].Base + Ranges[B].Length <= Ranges[A].Base)
            << Ranges[A].Owner << " overlaps " << Ranges[B].Owner;
}

TEST_F(PciTest, AssignedRangesAreTheCoresInTheMemoryAndIoSpacesAndAgainAfterAReconnect) {
  DXE_SERVICES* Ds = nullptr;
  // The DXE services are not a protocol; their table is found by GUID among the system table's
  // configuration entries.
  for (UINTN Index = 0; Index < St()->NumberOfTableEntries; ++Index)
    if (St()->ConfigurationTable[Index].VendorGuid == EFI_DXE_SERVICES_TABLE_GUID)
      Ds = static_cast<DXE_SERVICES*>(St()->ConfigurationTable[Index].VendorTable);
  ASSERT_NE(Ds, nullptr);
  // The display's memory BAR, the network controller's I/O BAR, and the bridge's window around the storage
  // controller behind it.
  const struct {
    const char* Path;
    UINT32 Register;
    bool Io;
  } Cases[] = {
      {"Acpi(A0341D0,0)/Pci(1,0)", 0x10, false},
      {"Acpi(A0341D0,0)/Pci(2,0)", 0x10, true},
      {"Acpi(A0341D0,0)/Pci(3,0)", 0x20, false},
  };
  // Filled in the first round in the order of Cases, so that the second round can compare by
  // position.
  std::vector<UINT64> First;
  for (int Round = 0; Round < 2; ++Round) {
    SCOPED_TRACE(Round);
    ConnectAll();
    for (const auto& Case : Cases) {
      EFI_PCI_IO_PROTOCOL* Io = FunctionAt(Case.Path);
      ASSERT_NE(Io, nullptr);
      const UINT32 Value = Config<UINT32>(Io, Case.Register);
      // Register 0x20 of the bridge holds its memory base in the low half, where the upper 12 bits
      // are address bits 31 to 20: 0x7C10 stands for 0x7C100000. The other two cases are ordinary
      // BARs with flag bits to clear.
      const UINT64 Base = Case.Register == 0x20 ? UINT64(Value & 0xFFF0) << 16 : Value & (Case.Io ? ~3u : ~0xFu);
      if (Case.Io) {
        EFI_GCD_IO_SPACE_DESCRIPTOR Space = {};
        ASSERT_EQ(Ds->GetIoSpaceDescriptor(Base, &Space), EFI_SUCCESS) << Case.Path;
        EXPECT_EQ(Space.GcdIoType, EfiGcdIoTypeIo) << Case.Path;
        // The range must be allocated in the name of the core's image, not just described as I/O.
        EXPECT_EQ(Space.ImageHandle, CoreImage()) << Case.Path;
      } else {
        EFI_GCD_MEMORY_SPACE_DESCRIPTOR Space = {};
        ASSERT_EQ(Ds->GetMemorySpaceDescriptor(Base, &Space), EFI_SUCCESS) << Case.Path;
        EXPECT_EQ(Space.GcdMemoryType, EfiGcdMemoryTypeMemoryMappedIo) << Case.Path;
        EXPECT_EQ(Space.ImageHandle, CoreImage()) << Case.Path;
      }
      if (Round == 0)
        First.push_back(Base);
      else
        EXPECT_EQ(Base, First[&Case - Cases]) << Case.Path << " keeps its range";
    }
    // Gives the ranges back. Without this the second round would see the same children and not a
    // new assignment.
    ASSERT_EQ(Bs()->DisconnectController(RootHandle, nullptr, nullptr), EFI_SUCCESS);
  }
}

TEST_F(PciTest, BridgeGetsBusNumbersAndWindowsAroundWhatIsBehindIt) {
  ConnectAll();
  EFI_PCI_IO_PROTOCOL* Bridge = FunctionAt("Acpi(A0341D0,0)/Pci(3,0)");
  EFI_PCI_IO_PROTOCOL* Behind = FunctionAt("Acpi(A0341D0,0)/Pci(3,0)/Pci(0,0)");
  ASSERT_TRUE(Bridge && Behind);
  // The bridge sits on bus 0 and leads to bus 1. No further bridge lies behind it, so the highest
  // bus number below it is 1 as well.
  EXPECT_EQ(Config<UINT8>(Bridge, PCI_BRIDGE_PRIMARY_BUS_REGISTER_OFFSET), 0);
  EXPECT_EQ(Config<UINT8>(Bridge, PCI_BRIDGE_SECONDARY_BUS_REGISTER_OFFSET), 1);
  EXPECT_EQ(Config<UINT8>(Bridge, PCI_BRIDGE_SUBORDINATE_BUS_REGISTER_OFFSET), 1);
  UINTN Segment, Bus, Device, Function;
  ASSERT_EQ(Behind->GetLocation(Behind, &Segment, &Bus, &Device, &Function), EFI_SUCCESS);
  EXPECT_EQ(std::vector<UINTN>({Segment, Bus, Device, Function}), std::vector<UINTN>({0, 1, 0, 0}));
  EXPECT_EQ(Config<UINT16>(Behind, PCI_VENDOR_ID_OFFSET), 0x1AF4);

  // The storage controller's BAR 0 is in I/O space and BAR 1 in memory space, hence the different
  // masks.
  const UINT32 IoBar = Config<UINT32>(Behind, 0x10) & ~3u, MemBar = Config<UINT32>(Behind, 0x14) & ~0xFu;
  // The I/O base register's high nibble gives address bits 15 to 12, and register 0x30 the upper
  // 16 bits: 0xC0 and 0 make 0xC000.
  const UINT32 IoBase = UINT32(Config<UINT8>(Bridge, 0x1C) & 0xF0) << 8 | UINT32(Config<UINT16>(Bridge, 0x30)) << 16;
  // The limit has the same form, with the low 12 bits taken as ones: 0xC0 gives 0xCFFF, the last
  // port forwarded.
  const UINT32 IoLimit =
      UINT32(Config<UINT8>(Bridge, 0x1D) & 0xF0) << 8 | 0xFFF | UINT32(Config<UINT16>(Bridge, 0x32)) << 16;
  const UINT32 MemBase = UINT32(Config<UINT16>(Bridge, 0x20) & 0xFFF0) << 16;
  // Memory windows go in steps of 1 MiB, so the low 20 bits of the limit count as ones.
  const UINT32 MemLimit = UINT32(Config<UINT16>(Bridge, 0x22) & 0xFFF0) << 16 | 0xFFFFF;
  EXPECT_LE(IoBase, IoBar);
  EXPECT_GE(IoLimit, IoBar + 0x40 - 1);
  EXPECT_LE(MemBase, MemBar);
  EXPECT_GE(MemLimit, MemBar + 0x1000 - 1);
  // A bridge window is closed by a base above its limit; equal values would still forward 1 MiB.
  EXPECT_GT(Config<UINT16>(Bridge, 0x24) & 0xFFF0, Config<UINT16>(Bridge, 0x26) & 0xFFF0)
      << "the unused prefetchable window is closed";
}

TEST_F(PciTest, AttributesEnableAndDisableDecode) {
  ConnectAll();
  EFI_PCI_IO_PROTOCOL* Behind = FunctionAt("Acpi(A0341D0,0)/Pci(3,0)/Pci(0,0)");
  EFI_PCI_IO_PROTOCOL* Bridge = FunctionAt("Acpi(A0341D0,0)/Pci(3,0)");
  ASSERT_TRUE(Behind && Bridge);
  EXPECT_EQ(Config<UINT16>(Behind, PCI_COMMAND_OFFSET) & 7, 0) << "decode is off until a driver asks";
  EXPECT_EQ(Config<UINT16>(Bridge, PCI_COMMAND_OFFSET) & 7, 0);
  // Current starts at 1, so reading 0 below shows that the call wrote it.
  UINT64 Supports = 0, Current = 1;
  ASSERT_EQ(Behind->Attributes(Behind, EfiPciIoAttributeOperationSupported, 0, &Supports), EFI_SUCCESS);
  EXPECT_EQ(Supports & EFI_PCI_DEVICE_ENABLE, EFI_PCI_DEVICE_ENABLE);
  ASSERT_EQ(Behind->Attributes(Behind, EfiPciIoAttributeOperationGet, 0, &Current), EFI_SUCCESS);
  EXPECT_EQ(Current, 0u);

  // 0x700 is the I/O, memory and bus master attributes together, the same value as
  // EFI_PCI_DEVICE_ENABLE.
  ASSERT_EQ(Behind->Attributes(Behind, EfiPciIoAttributeOperationEnable, 0x700, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Config<UINT16>(Behind, PCI_COMMAND_OFFSET) & 7, 7);
  EXPECT_EQ(Config<UINT16>(Bridge, PCI_COMMAND_OFFSET) & 7, 7) << "the bridge forwards what is behind it";
  ASSERT_EQ(Behind->Attributes(Behind, EfiPciIoAttributeOperationGet, 0, &Current), EFI_SUCCESS);
  EXPECT_EQ(Current, EFI_PCI_DEVICE_ENABLE);

  ASSERT_EQ(Behind->Attributes(Behind, EfiPciIoAttributeOperationDisable, EFI_PCI_IO_ATTRIBUTE_BUS_MASTER, nullptr),
            EFI_SUCCESS);
  // Taking the bus master bit from 7 leaves 3, so the two decodes are untouched.
  EXPECT_EQ(Config<UINT16>(Behind, PCI_COMMAND_OFFSET) & 7, 3);
  EXPECT_EQ(Behind->Attributes(Behind, EfiPciIoAttributeOperationSet, EFI_PCI_IO_ATTRIBUTE_VGA_IO, nullptr),
            EFI_UNSUPPORTED)
      << "a storage controller has no VGA ranges";
  EXPECT_EQ(Behind->Attributes(Behind, EfiPciIoAttributeOperationGet, 0, nullptr), EFI_INVALID_PARAMETER);

  // A bridge whose own driver turns its decode off still forwards what is enabled behind it.
  ASSERT_EQ(Bridge->Attributes(Bridge, EfiPciIoAttributeOperationSet, 0, nullptr), EFI_SUCCESS);
  // The bridge gave up its own enables, but the function behind still has I/O and memory on, so
  // these two bits stay. Bus mastering is off there already, hence 3 and not 7.
  EXPECT_EQ(Config<UINT16>(Bridge, PCI_COMMAND_OFFSET) & 7, 3);
  ASSERT_EQ(Behind->Attributes(Behind, EfiPciIoAttributeOperationSet, 0, nullptr), EFI_SUCCESS);
  // With nothing enabled on either side, the bridge's bits go off too.
  EXPECT_EQ(Config<UINT16>(Bridge, PCI_COMMAND_OFFSET) & 7, 0);

  // The host bridge has no BARs: enabling everything turns on only bus mastering.
  EFI_PCI_IO_PROTOCOL* Host = FunctionAt("Acpi(A0341D0,0)/Pci(0,0)");
  ASSERT_EQ(Host->Attributes(Host, EfiPciIoAttributeOperationEnable, EFI_PCI_DEVICE_ENABLE, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Config<UINT16>(Host, PCI_COMMAND_OFFSET) & 7, EFI_PCI_COMMAND_BUS_MASTER);
}

TEST_F(PciTest, ConfigurationSpaceReadsAndWritesThroughPciIo) {
  ConnectAll();
  const struct {
    const char* Path;
    UINT16 Vendor, Device;
    // In register order: programming interface, subclass, base class. {1, 6, 1} is therefore mass
    // storage, SATA, AHCI.
    UINT8 Class[3];
  } Cases[] = {
      {"Acpi(A0341D0,0)/Pci(1,0)", 0x1234, 0x1111, {0, 0, 3}},
      {"Acpi(A0341D0,0)/Pci(2,0)", 0x1AF4, 0x1000, {0, 0, 2}},
      {"Acpi(A0341D0,0)/Pci(1F,2)", 0x8086, 0x2922, {1, 6, 1}},
  };
  for (const auto& Case : Cases) {
    EFI_PCI_IO_PROTOCOL* Io = FunctionAt(Case.Path);
    ASSERT_TRUE(Io);
    UINT16 Ids[2] = {};
    // The count is in elements, so one read returns the vendor and then the device identifier.
    ASSERT_EQ(Io->Pci.Read(Io, EfiPciIoWidthUint16, 0, 2, Ids), EFI_SUCCESS);
    EXPECT_EQ(Ids[0], Case.Vendor) << Case.Path;
    EXPECT_EQ(Ids[1], Case.Device) << Case.Path;
    UINT8 Class[3] = {};
    ASSERT_EQ(Io->Pci.Read(Io, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET, 3, Class), EFI_SUCCESS);
    EXPECT_EQ(std::vector<UINT8>(Class, Class + 3), std::vector<UINT8>(Case.Class, Case.Class + 3)) << Case.Path;
    UINT8 Line = 0x2B;
    ASSERT_EQ(Io->Pci.Write(Io, EfiPciIoWidthUint8, PCI_INT_LINE_OFFSET, 1, &Line), EFI_SUCCESS);
    EXPECT_EQ(Config<UINT8>(Io, PCI_INT_LINE_OFFSET), 0x2B);
  }
  EFI_PCI_IO_PROTOCOL* Io = FunctionAt("Acpi(A0341D0,0)/Pci(2,0)");
  UINT32 Value = 0;
  // Both reads leave the 256 bytes, the second at 0xFC + 8 = 0x104. PCI I/O answers
  // EFI_UNSUPPORTED here, where the root bridge answers EFI_INVALID_PARAMETER.
  EXPECT_EQ(Io->Pci.Read(Io, EfiPciIoWidthUint32, 0x100, 1, &Value), EFI_UNSUPPORTED);
  EXPECT_EQ(Io->Pci.Read(Io, EfiPciIoWidthUint32, 0xFC, 2, &Value), EFI_UNSUPPORTED);
  EXPECT_EQ(Io->Pci.Read(Io, EfiPciIoWidthMaximum, 0, 1, &Value), EFI_INVALID_PARAMETER);
}

TEST_F(PciTest, BarAccessesStayInsideTheBar) {
  ConnectAll();
  EFI_PCI_IO_PROTOCOL* Io = FunctionAt("Acpi(A0341D0,0)/Pci(2,0)");
  ASSERT_TRUE(Io);
  // BAR 1 is 4 KiB of memory; in the process it is RAM of the window, so what is written reads back.
  UINT32 Written[2] = {0x11223344, 0x55667788}, Read[2] = {};
  // Two dwords at 0xFF8 end at 0x1000, exactly the end of the BAR, so this is the last such access
  // that fits.
  ASSERT_EQ(Io->Mem.Write(Io, EfiPciIoWidthUint32, 1, 0xFF8, 2, Written), EFI_SUCCESS);
  ASSERT_EQ(Io->Mem.Read(Io, EfiPciIoWidthUint32, 1, 0xFF8, 2, Read), EFI_SUCCESS);
  EXPECT_EQ(Read[1], 0x55667788u);
  // As in the root bridge test, the calls run while the array is built. Two dwords at 0xFFC would
  // end at 0x1004, four bytes too far.
  const struct {
    const char* What;
    EFI_STATUS Status;
  } Cases[] = {
      {"past the end", Io->Mem.Read(Io, EfiPciIoWidthUint32, 1, 0xFFC, 2, Read)},
      {"a BAR it does not have", Io->Mem.Read(Io, EfiPciIoWidthUint32, 2, 0, 1, Read)},
      {"memory cycles on an I/O BAR", Io->Mem.Read(Io, EfiPciIoWidthUint32, 0, 0, 1, Read)},
      {"I/O cycles on a memory BAR", Io->Io.Read(Io, EfiPciIoWidthUint32, 1, 0, 1, Read)},
      {"BAR index 6", Io->Mem.Read(Io, EfiPciIoWidthUint8, 6, 0, 1, Read)},
  };
  for (const auto& [What, Status] : Cases) EXPECT_EQ(Status, EFI_UNSUPPORTED) << What;
  // A FIFO read touches one address however many elements it fills.
  EXPECT_EQ(Io->Mem.Read(Io, EfiPciIoWidthFifoUint32, 1, 0xFFC, 2, Read), EFI_SUCCESS);
  EXPECT_EQ(Read[0], 0x55667788u);
  EXPECT_EQ(Read[1], 0x55667788u);
  UINT64 Result = 0;
  // Masked with 0xFF, the register's 0x55667788 gives 0x88, so the first read matches and a delay
  // of 0 is enough.
  EXPECT_EQ(Io->PollMem(Io, EfiPciIoWidthUint32, 1, 0xFFC, 0xFF, 0x88, 0, &Result), EFI_SUCCESS);
  // The value 0x11 cannot match. The delay is in units of 100 ns, so this gives up after 1 ms and
  // still reports the last value read.
  EXPECT_EQ(Io->PollMem(Io, EfiPciIoWidthUint32, 1, 0xFFC, 0xFF, 0x11, 10000, &Result), EFI_TIMEOUT);
  EXPECT_EQ(Result, 0x55667788u);
  // The destination comes first: two dwords go from offset 0xFF8 to offset 0 of the same BAR.
  ASSERT_EQ(Io->CopyMem(Io, EfiPciIoWidthUint32, 1, 0, 1, 0xFF8, 2), EFI_SUCCESS);
  ASSERT_EQ(Io->Mem.Read(Io, EfiPciIoWidthUint32, 1, 0, 2, Read), EFI_SUCCESS);
  EXPECT_EQ(Read[0], 0x11223344u);
  EXPECT_EQ(Read[1], 0x55667788u);
}

TEST_F(PciTest, OptionRomIsCopiedWhole) {
  ConnectAll();
  EFI_PCI_IO_PROTOCOL* Display = FunctionAt("Acpi(A0341D0,0)/Pci(1,0)");
  ASSERT_TRUE(Display);
  ASSERT_EQ(Display->RomSize, 1024u) << "both images of the chain";
  ASSERT_NE(Display->RomImage, nullptr);
  const auto* Rom = static_cast<const UINT8*>(Display->RomImage);
  // Entry 1 of the machine table is the display, so the copy is compared with the bytes the model
  // was built from.
  EXPECT_EQ(std::vector<UINT8>(Rom, Rom + 1024),
            std::vector<UINT8>(PROCESS_PCI_MACHINE[1].Rom, PROCESS_PCI_MACHINE[1].Rom + 1024));
  // Bit 0 of register 0x30 enables the ROM. It must be clear once the copy has been made.
  EXPECT_EQ(Pci.Space[1][0x30] & 1, 0) << "the ROM's decode is off again";
  EFI_PCI_IO_PROTOCOL* Nic = FunctionAt("Acpi(A0341D0,0)/Pci(2,0)");
  // A function without a ROM gives zero and null, so a reader can test either one.
  EXPECT_EQ(Nic->RomSize, 0u);
  EXPECT_EQ(Nic->RomImage, nullptr);
}

TEST_F(PciTest, DmaMapsIdentityAndBuffersComeFromBelowFourGiB) {
  ConnectAll();
  EFI_PCI_IO_PROTOCOL* Io = FunctionAt("Acpi(A0341D0,0)/Pci(2,0)");
  ASSERT_TRUE(Io);
  void* Buffer = nullptr;
  // Asks for two pages, 0x2000 bytes, which is the length mapped below.
  ASSERT_EQ(Io->AllocateBuffer(Io, AllocateAnyPages, EfiBootServicesData, 2, &Buffer, 0), EFI_SUCCESS);
  EXPECT_LT(reinterpret_cast<UINT64>(Buffer), 0x100000000ull);
  UINTN Bytes = 0x2000;
  EFI_PHYSICAL_ADDRESS Device = 0;
  void* Mapping = nullptr;
  ASSERT_EQ(Io->Map(Io, EfiPciIoOperationBusMasterCommonBuffer, Buffer, &Bytes, &Device, &Mapping), EFI_SUCCESS);
  // The device sees the same address as the processor, and Bytes must come back unshortened for
  // the whole buffer to be mapped.
  EXPECT_EQ(Device, reinterpret_cast<UINT64>(Buffer));
  EXPECT_EQ(Bytes, 0x2000u);
  EXPECT_EQ(Io->Unmap(Io, Mapping), EFI_SUCCESS);
  EXPECT_EQ(Io->FreeBuffer(Io, 2, Buffer), EFI_SUCCESS);
  // The remaining calls are refusals: an attribute that does not apply to buffers, a memory type
  // that is not services data, and an operation out of range.
  EXPECT_EQ(Io->AllocateBuffer(Io, AllocateAnyPages, EfiBootServicesData, 1, &Buffer, EFI_PCI_ATTRIBUTE_VGA_IO),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Io->AllocateBuffer(Io, AllocateAnyPages, EfiLoaderData, 1, &Buffer, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Io->Map(Io, EfiPciIoOperationMaximum, Buffer, &Bytes, &Device, &Mapping), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Io->Flush(Io), EFI_SUCCESS);
}

TEST_F(PciTest, DriverAndControllersHaveNames) {
  ConnectAll();
  EFI_HANDLE* Handles = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(Bs()->LocateHandleBuffer(ByProtocol, &EFI_COMPONENT_NAME2_PROTOCOL_GUID, nullptr, &Count, &Handles),
            EFI_SUCCESS);
  bool Found = false;
  // Other drivers may publish names too, so the bus driver is picked out by the name it reports.
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_COMPONENT_NAME2_PROTOCOL* Names = nullptr;
    Bs()->HandleProtocol(Handles[Index], &EFI_COMPONENT_NAME2_PROTOCOL_GUID, reinterpret_cast<void**>(&Names));
    CHAR16* Name = nullptr;
    if (Names->GetDriverName(Names, reinterpret_cast<const CHAR8*>("en"), &Name) != EFI_SUCCESS ||
        std::u16string(Name) != u"PCI Bus Driver")
      continue;
    // Remembered because the checks in this loop would pass unnoticed if the driver were missing.
    Found = true;
    EXPECT_EQ(Names->GetControllerName(Names, RootHandle, nullptr, reinterpret_cast<const CHAR8*>("en"), &Name),
              EFI_SUCCESS);
    // Naming a child needs both the controller and one of its children; any function will do, as
    // the expected name is the same generic one.
    EXPECT_EQ(
        Names->GetControllerName(Names, RootHandle, Functions()[0].Handle, reinterpret_cast<const CHAR8*>("en"), &Name),
        EFI_SUCCESS);
    EXPECT_EQ(std::u16string(Name), u"PCI Function");
    // A language the driver does not have is refused rather than answered in English.
    EXPECT_EQ(Names->GetDriverName(Names, reinterpret_cast<const CHAR8*>("fr"), &Name), EFI_UNSUPPORTED);
  }
  Bs()->FreePool(Handles);
  EXPECT_TRUE(Found);
}

// A board whose configuration space holds nothing gets neither root bridge nor bus driver.
class PciAbsentTest : public CoreTest {
 protected:
  void SetUp() override {
    // Empties the model that earlier tests filled, before the core starts and looks for a host
    // bridge.
    ProcessPciInit(&Pci, nullptr, 0);
    CoreTest::SetUp();
  }
};

TEST_F(PciAbsentTest, NoHostBridgeMeansNoRootBridge) {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  // On failure no buffer is handed out, so there is nothing to free.
  EXPECT_EQ(Bs()->LocateHandleBuffer(ByProtocol, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, nullptr, &Count, &Handles),
            EFI_NOT_FOUND);
}

// Runs PciTest's set-up with a hand-off that describes no window; EditHandOff calls this override
// while the core is being started.
class PciWithoutWindowTest : public PciTest {
 protected:
  bool OnlyLegacyRange() override { return true; }
};

TEST_F(PciWithoutWindowTest, LegacyVgaRangeIsNoWindowAndMemoryBarsStayUnassigned) {
  void* Resources = nullptr;
  ASSERT_EQ(Root->Configuration(Root, &Resources), EFI_SUCCESS);
  std::set<UINT8> Types;
  // Collects the resource types alone: a descriptor's type is byte 3, after one tag byte and two
  // length bytes. Memory must be missing from the set.
  for (auto* At = static_cast<const UINT8*>(Resources); *At == ACPI_ADDRESS_SPACE_DESCRIPTOR;
       At += sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR))
    Types.insert(At[3]);
  EXPECT_EQ(Types, (std::set<UINT8>{ACPI_ADDRESS_SPACE_TYPE_IO, ACPI_ADDRESS_SPACE_TYPE_BUS}));
  ConnectAll();
  // The functions are still created without a memory window; only their memory BARs go without an
  // address.
  EXPECT_EQ(PathsOf(Functions()), EVERY_FUNCTION);
  EFI_PCI_IO_PROTOCOL* Nic = FunctionAt("Acpi(A0341D0,0)/Pci(2,0)");
  ASSERT_TRUE(Nic);
  void* Bar = nullptr;
  // BAR 1 of the network controller is memory and has no address, while BAR 0 is I/O and still
  // gets one.
  EXPECT_EQ(Nic->GetBarAttributes(Nic, 1, nullptr, &Bar), EFI_UNSUPPORTED);
  ASSERT_EQ(Nic->GetBarAttributes(Nic, 0, nullptr, &Bar), EFI_SUCCESS) << "I/O still has its aperture";
  Bs()->FreePool(Bar);
  UINT64 Supports = 0;
  ASSERT_EQ(Nic->Attributes(Nic, EfiPciIoAttributeOperationSupported, 0, &Supports), EFI_SUCCESS);
  EXPECT_FALSE(Supports & EFI_PCI_IO_ATTRIBUTE_MEMORY) << "no memory decode without an address";
  // Reading the ROM takes a memory address to show it at, so without a window the display reports
  // none.
  EXPECT_EQ(FunctionAt("Acpi(A0341D0,0)/Pci(1,0)")->RomSize, 0u);
}

}  // namespace
