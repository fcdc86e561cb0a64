// SetVirtualAddressMap and ConvertPointer: refused before the end of boot services and a second time, a map
// that leaves a runtime range out is refused, pointers into runtime ranges move by their range's offset, and
// the runtime services go on working when the map keeps every address.
#include <gmock/gmock.h>

#include <vector>

#include "foundation/machine/seam.h"
#include "support/core_test.h"
#include "uefi/global_variable.h"

namespace {
// Takes the core past the end of boot services and then sets a virtual address map, to see what is
// refused, what moves and what goes on working. ExitBootServices() returns the final memory map
// with virtual addresses filled in, and a test hands it, whole or altered, to SetMap().
// Allocations, events and first variable writes must come before that exit. DescriptorSize_,
// learnt on the way, is the stride of each walk over the map. The offset is 2^44, a multiple of
// the page size and large enough to make a moved pointer plain to see.
constexpr UINT64 OFFSET = 0x100000000000ULL;

class VirtualMapTest : public CoreTest {
 protected:
  // The memory map at the end of boot services, with each runtime range given Physical + Offset.
  std::vector<UINT8> ExitBootServices(UINT64 Offset) {
    UINTN Size = 0, Key = 0;
    UINT32 Version = 0;
    // Called with no room, only to learn the map's size and the descriptor size; the status is
    // expected to be an error and is ignored.
    Bs()->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize_, &Version);
    std::vector<UINT8> Map(Size + 4096);
    Size = Map.size();
    EXPECT_EQ(Bs()->GetMemoryMap(&Size, Descriptors(Map), &Key, &DescriptorSize_, &Version), EFI_SUCCESS);
    // Drops the spare bytes, since Map.size() later serves as the loop bound and as the size given
    // to the firmware.
    Map.resize(Size);
    // Kept because the system table stops naming the boot services once they end, and a later CRC
    // check still calls through it.
    Boot_ = Bs();
    // The key matches only the latest map, so nothing may allocate between GetMemoryMap and this
    // call.
    EXPECT_EQ(Boot_->ExitBootServices(CoreImage(), Key), EFI_SUCCESS);
    // Steps by the reported size, as firmware may use descriptors larger than the structure.
    for (UINTN At = 0; At < Map.size(); At += DescriptorSize_) {
      auto* Descriptor = reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(Map.data() + At);
      // With OFFSET, physical 0x1000 becomes 0x100000001000; with an offset of 0 each range maps
      // to itself.
      if (Descriptor->Attribute & EFI_MEMORY_RUNTIME) Descriptor->VirtualStart = Descriptor->PhysicalStart + Offset;
    }
    return Map;
  }
  EFI_STATUS SetMap(std::vector<UINT8>& Map) {
    return Rt_->SetVirtualAddressMap(Map.size(), DescriptorSize_, EFI_MEMORY_DESCRIPTOR_VERSION, Descriptors(Map));
  }
  static EFI_MEMORY_DESCRIPTOR* Descriptors(std::vector<UINT8>& Map) {
    return reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(Map.data());
  }

  void SetUp() override {
    CoreTest::SetUp();
    Rt_ = St()->RuntimeServices;
    ForgetLeaks();  // boot services end in every test: nothing is freed after that
  }

  EFI_RUNTIME_SERVICES* Rt_ = nullptr;
  EFI_BOOT_SERVICES* Boot_ = nullptr;
  UINTN DescriptorSize_ = 0;
};

TEST_F(VirtualMapTest, IsRefusedBeforeTheEndOfBootServicesAndASecondTime) {
  void* Pointer = this;
  EXPECT_EQ(Rt_->ConvertPointer(0, &Pointer), EFI_UNSUPPORTED) << "only while the map is being set";
  std::vector<UINT8> Empty(64);
  // The stride of 32 is too short for a descriptor, yet the answer is EFI_UNSUPPORTED: the phase
  // is judged before the arguments.
  EXPECT_EQ(Rt_->SetVirtualAddressMap(Empty.size(), 32, EFI_MEMORY_DESCRIPTOR_VERSION, Descriptors(Empty)),
            EFI_UNSUPPORTED);
  auto Map = ExitBootServices(0);
  EXPECT_EQ(Rt_->SetVirtualAddressMap(Map.size(), DescriptorSize_, EFI_MEMORY_DESCRIPTOR_VERSION + 1, Descriptors(Map)),
            EFI_INVALID_PARAMETER);
  // One byte short, so the size is no longer a multiple of the descriptor size. Neither bad call
  // may use up the single change, as the next one has to succeed.
  EXPECT_EQ(Rt_->SetVirtualAddressMap(Map.size() - 1, DescriptorSize_, EFI_MEMORY_DESCRIPTOR_VERSION, Descriptors(Map)),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetMap(Map), EFI_SUCCESS);
  EXPECT_FALSE(SeamInterruptsEnabled()) << "the operating system's interrupt flag stays as it was";
  EXPECT_EQ(SetMap(Map), EFI_UNSUPPORTED);
  EXPECT_EQ(Rt_->ConvertPointer(0, &Pointer), EFI_UNSUPPORTED);
}

TEST_F(VirtualMapTest, AMapWithoutEveryRuntimeRangeIsRefusedAndChangesNothing) {
  auto Map = ExitBootServices(OFFSET);
  std::vector<UINT8> Partial;
  bool Dropped = false;
  for (UINTN At = 0; At < Map.size(); At += DescriptorSize_) {
    const auto* Descriptor = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(Map.data() + At);
    // Leaves out just the first runtime range; the other descriptors are copied in their order.
    if (!Dropped && (Descriptor->Attribute & EFI_MEMORY_RUNTIME)) {
      Dropped = true;
      continue;
    }
    Partial.insert(Partial.end(), Map.begin() + At, Map.begin() + At + DescriptorSize_);
  }
  ASSERT_TRUE(Dropped) << "the map has runtime ranges";
  EFI_CONFIGURATION_TABLE* Tables = St()->ConfigurationTable;
  EXPECT_EQ(SetMap(Partial), EFI_NO_MAPPING);
  // An unmoved array shows that the refusal came before anything was converted.
  EXPECT_EQ(St()->ConfigurationTable, Tables);
}

// Carries pointers into the notify function and results back out. The pointers are converted in
// place, so the test keeps its own copies of the old values.
struct CONVERSIONS {
  void* Runtime;
  void* Boot;
  void* Null;
  EFI_STATUS RuntimeStatus, BootStatus, NullStatus, OptionalStatus, NoAddressStatus;
  EFI_RUNTIME_SERVICES* Rt;
};

// Runs inside SetVirtualAddressMap, the one time ConvertPointer is available. It only records
// statuses, and the test judges them afterwards. Null is tried twice: refused as a plain pointer,
// accepted once marked optional.
void EFIAPI ConvertAll(EFI_EVENT, void* Context) {
  auto* Seen = static_cast<CONVERSIONS*>(Context);
  Seen->RuntimeStatus = Seen->Rt->ConvertPointer(0, &Seen->Runtime);
  Seen->BootStatus = Seen->Rt->ConvertPointer(0, &Seen->Boot);
  Seen->NullStatus = Seen->Rt->ConvertPointer(0, &Seen->Null);
  Seen->OptionalStatus = Seen->Rt->ConvertPointer(EFI_OPTIONAL_PTR, &Seen->Null);
  Seen->NoAddressStatus = Seen->Rt->ConvertPointer(0, nullptr);
}

TEST_F(VirtualMapTest, PointersIntoRuntimeRangesMoveDuringTheChangeAndOthersAreNotFound) {
  CONVERSIONS Seen{};
  Seen.Rt = Rt_;
  // The pool type decides the outcome: runtime data lies in a range marked EFI_MEMORY_RUNTIME,
  // boot data does not.
  ASSERT_EQ(Bs()->AllocatePool(EfiRuntimeServicesData, 64, &Seen.Runtime), EFI_SUCCESS);
  ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, 64, &Seen.Boot), EFI_SUCCESS);
  void* const Runtime = Seen.Runtime;
  void* const Boot = Seen.Boot;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(Bs()->CreateEvent(EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, TPL_NOTIFY, ConvertAll, &Seen, &Event), EFI_SUCCESS);
  EFI_CONFIGURATION_TABLE* const Tables = St()->ConfigurationTable;
  auto Map = ExitBootServices(OFFSET);
  ASSERT_EQ(SetMap(Map), EFI_SUCCESS);
  EXPECT_EQ(Seen.RuntimeStatus, EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<UINT64>(Seen.Runtime), reinterpret_cast<UINT64>(Runtime) + OFFSET);
  EXPECT_EQ(Seen.BootStatus, EFI_NOT_FOUND);
  // A pointer that can't be converted keeps its old value.
  EXPECT_EQ(Seen.Boot, Boot);
  EXPECT_EQ(Seen.NullStatus, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Seen.OptionalStatus, EFI_SUCCESS);
  EXPECT_EQ(Seen.NoAddressStatus, EFI_INVALID_PARAMETER);
  // The system table's runtime array moved with its range, and its CRC follows.
  EXPECT_EQ(reinterpret_cast<UINT64>(St()->ConfigurationTable), reinterpret_cast<UINT64>(Tables) + OFFSET);
  UINT32 Crc = 0;
  const UINT32 Stored = St()->Hdr.CRC32;
  // The field must read as zero while the sum is taken; the stored value goes back right after.
  St()->Hdr.CRC32 = 0;
  Boot_->CalculateCrc32(St(), St()->Hdr.HeaderSize, &Crc);
  St()->Hdr.CRC32 = Stored;
  EXPECT_EQ(Crc, Stored);
  St()->ConfigurationTable = Tables;  // the process has no second view of memory: the core stops on the first
}

TEST_F(VirtualMapTest, VariablesWrittenBeforeAreReadAndWrittenAfterAnUnchangedMap) {
  // After boot services end, a variable can be written only if it is non-volatile and has runtime
  // access.
  const UINT32 Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  UINT16 Next = 0x0004;
  ASSERT_EQ(Rt_->SetVariable(u"BootNext", &EFI_GLOBAL_VARIABLE, Attributes, sizeof(Next), &Next), EFI_SUCCESS);
  auto Map = ExitBootServices(0);
  ASSERT_EQ(SetMap(Map), EFI_SUCCESS);
  Next = 0x0007;
  EXPECT_EQ(Rt_->SetVariable(u"BootNext", &EFI_GLOBAL_VARIABLE, Attributes, sizeof(Next), &Next), EFI_SUCCESS);
  UINT16 Read = 0;
  UINTN Size = sizeof(Read);
  EXPECT_EQ(Rt_->GetVariable(u"BootNext", &EFI_GLOBAL_VARIABLE, nullptr, &Size, &Read), EFI_SUCCESS);
  EXPECT_EQ(Read, 0x0007);
}
}  // namespace
