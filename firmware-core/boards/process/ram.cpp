// The process board's RAM: a fixed mapping below 4 GiB, renewed for every fresh core, with the HOB list that an
// early phase would have left at its bottom.
#include <sanitizer/asan_interface.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include "firmware-core/boards/process/devices/cmos_device.h"
#include "firmware-core/boards/process/devices/i8042_device.h"
#include "firmware-core/boards/process/process_board.h"
#include "pi/hob.h"

namespace {
// Gives a fresh core zero-filled RAM at one fixed address and describes it in a HOB list written
// at the bottom. A reset drops the mapping of the previous one, maps the range anew, makes sure
// the CMOS and keyboard controller ports are claimed, then appends HOBs one after another through
// a small builder and closes the list. The mapping flag and the CMOS outlive a reset, while
// pointers into the earlier RAM are dead after it. Failure to get the exact address ends the
// process, because every address in the list depends on it.
constexpr UINT64 HOB_AREA = 0x100000;  // the list and a little room for HOBs added later
constexpr UINT64 STACK_RESERVED = 0x20000;

// A bump allocator over the HOB area: Next is the first free byte, and after the last Add it is
// where the end marker goes.
struct HOB_BUILDER {
  UINT8* Next;
  UINT8* End;

  // Appends a zeroed HOB of type T, so fields the caller leaves alone read as zero. The size is
  // rounded up to 8 to keep the next HOB aligned: a 20-byte T takes 24 bytes, and HobLength says
  // 24, which is how a reader steps to the next one.
  template <typename T>
  T* Add(UINT16 Type) {
    const UINTN Size = (sizeof(T) + 7) & ~UINTN(7);
    // Holds back room for one more generic header, so the end marker can be written later without
    // a check of its own.
    if (Next + Size + sizeof(EFI_HOB_GENERIC_HEADER) > End) return nullptr;
    auto* Hob = reinterpret_cast<T*>(Next);
    memset(Hob, 0, Size);
    auto* Header = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(Hob);
    Header->HobType = Type;
    Header->HobLength = UINT16(Size);
    Next += Size;
    return Hob;
  }
};

// Tells whether an earlier call left a mapping to remove; the first call has none.
bool Mapped;
// Battery-backed: the CMOS keeps its contents and its clock from one core to the next.
PROCESS_CMOS Cmos;
bool CmosWired;
}  // namespace

void* ProcessRamReset(const void* Volume, UINTN VolumeSize) {
  auto* Base = reinterpret_cast<void*>(PROCESS_RAM_BASE);
  if (Mapped) {
    // Poison marks live in ASan's shadow memory, apart from the RAM, so those left by the last
    // core would otherwise hit valid accesses of the next.
    ASAN_UNPOISON_MEMORY_REGION(Base, PROCESS_RAM_SIZE);
    munmap(Base, PROCESS_RAM_SIZE);
  }
  // MAP_FIXED_NOREPLACE makes the call fail rather than overwrite something the process already
  // has there. PROT_EXEC lets code placed in this RAM run.
  void* Got = mmap(Base, PROCESS_RAM_SIZE, PROT_READ | PROT_WRITE | PROT_EXEC,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
  // Comparing with Base also catches a kernel that does not know the flag and takes the address as
  // a mere hint.
  if (Got != Base) {
    fprintf(stderr, "tolv: cannot map the board's RAM at %#llx\n", static_cast<unsigned long long>(PROCESS_RAM_BASE));
    abort();
  }
  Mapped = true;
  // Its contents are set once; its ports again whenever a test has cleared the port devices.
  if (!CmosWired) {
    ProcessCmosInit(&Cmos);
    CmosWired = true;
  }
  // Covers ports 0x70 and 0x71. Asking first keeps repeated resets from filling the device table
  // with duplicates.
  if (!ProcessPortsClaimed(0x70)) ProcessPortsRegister({0x70, 2, &Cmos, ProcessCmosRead, ProcessCmosWrite});
  if (!ProcessPortsClaimed(0x60)) ProcessPortsRegister(ProcessI8042Port());

  // Layout from the bottom: the HOB list, a reserved stack area, the firmware volume; the rest is free.
  auto* Ram = static_cast<UINT8*>(Base);
  HOB_BUILDER Hobs = {Ram, Ram + HOB_AREA};
  auto* Phit = Hobs.Add<EFI_HOB_HANDOFF_INFO_TABLE>(EFI_HOB_TYPE_HANDOFF);
  Phit->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Phit->BootMode = BOOT_WITH_FULL_CONFIGURATION;
  Phit->EfiMemoryBottom = PROCESS_RAM_BASE;
  Phit->EfiMemoryTop = PROCESS_RAM_BASE + PROCESS_RAM_SIZE;
  // The free range, 0x40100000 to 0x60000000, spans the stack area and the volume too; the
  // allocation HOBs below mark those as taken.
  Phit->EfiFreeMemoryBottom = PROCESS_RAM_BASE + HOB_AREA;
  Phit->EfiFreeMemoryTop = PROCESS_RAM_BASE + PROCESS_RAM_SIZE;

  auto* Cpu = Hobs.Add<EFI_HOB_CPU>(EFI_HOB_TYPE_CPU);
  Cpu->SizeOfMemorySpace = 39;
  Cpu->SizeOfIoSpace = 16;

  auto* Memory = Hobs.Add<EFI_HOB_RESOURCE_DESCRIPTOR>(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR);
  Memory->ResourceType = EFI_RESOURCE_SYSTEM_MEMORY;
  Memory->ResourceAttribute =
      EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED | EFI_RESOURCE_ATTRIBUTE_TESTED |
      EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE | EFI_RESOURCE_ATTRIBUTE_WRITE_COMBINEABLE |
      EFI_RESOURCE_ATTRIBUTE_WRITE_THROUGH_CACHEABLE | EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE;
  Memory->PhysicalStart = PROCESS_RAM_BASE;
  Memory->ResourceLength = PROCESS_RAM_SIZE;

  auto* Io = Hobs.Add<EFI_HOB_RESOURCE_DESCRIPTOR>(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR);
  Io->ResourceType = EFI_RESOURCE_IO;
  Io->ResourceAttribute = EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED;
  Io->PhysicalStart = 0xC000;
  Io->ResourceLength = 0x4000;

  // Reports 0x40100000 to 0x4011FFFF as in use, so the core does not hand it out.
  auto* Stack = Hobs.Add<EFI_HOB_MEMORY_ALLOCATION_STACK>(EFI_HOB_TYPE_MEMORY_ALLOCATION);
  Stack->AllocDescriptor.Name = EFI_HOB_MEMORY_ALLOC_STACK_GUID;
  Stack->AllocDescriptor.MemoryBaseAddress = PROCESS_RAM_BASE + HOB_AREA;
  Stack->AllocDescriptor.MemoryLength = STACK_RESERVED;
  Stack->AllocDescriptor.MemoryType = EfiBootServicesData;

  if (Volume && VolumeSize) {
    const UINT64 VolumeBase = PROCESS_RAM_BASE + HOB_AREA + STACK_RESERVED;
    // Whole 4 KiB pages are reserved: a volume of 0x1234 bytes takes 0x2000.
    const UINT64 VolumeBytes = (VolumeSize + 0xFFF) & ~UINT64(0xFFF);
    // A volume of 256 MiB or more is left out, and the list then has no volume HOB, just as for a
    // null Volume.
    if (VolumeBytes < PROCESS_RAM_SIZE / 2) {
      memcpy(reinterpret_cast<void*>(VolumeBase), Volume, VolumeSize);
      auto* Allocation = Hobs.Add<EFI_HOB_MEMORY_ALLOCATION>(EFI_HOB_TYPE_MEMORY_ALLOCATION);
      Allocation->AllocDescriptor.MemoryBaseAddress = VolumeBase;
      Allocation->AllocDescriptor.MemoryLength = VolumeBytes;
      Allocation->AllocDescriptor.MemoryType = EfiBootServicesData;
      auto* Fv = Hobs.Add<EFI_HOB_FIRMWARE_VOLUME>(EFI_HOB_TYPE_FV);
      Fv->BaseAddress = VolumeBase;
      // The exact size, unlike the allocation, which is rounded to pages.
      Fv->Length = VolumeSize;
    }
  }
  // Written last, because the first HOB has to carry the address of this one.
  auto* End = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(Hobs.Next);
  End->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = sizeof(EFI_HOB_GENERIC_HEADER);
  Phit->EfiEndOfHobList = reinterpret_cast<UINTN>(End);
  return Ram;
}
