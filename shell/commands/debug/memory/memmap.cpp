// The memmap command: the UEFI memory map, one line per descriptor, and the pages of each type.
#include "debug1_strings.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "shell/commands/debug/profile/debug1_profile.h"

namespace {

constexpr SHELL_OPTION_SPEC MEMMAP_OPTIONS[] = {{u"-sfo", SHELL_OPTION_FLAG}, {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC MEMMAP = {
    .Name = u"memmap", .Profile = &DEBUG1, .Options = MEMMAP_OPTIONS, .MaxArguments = 0};
constexpr UINTN SPARE_BYTES = 1024;
constexpr UINT64 PAGE = 4096;

// The totals, in the order of the summary's lines; Unusable has a total but no line.
enum MEMMAP_TOTAL : UINTN {
  RESERVED,
  LOADER_CODE,
  LOADER_DATA,
  BS_CODE,
  BS_DATA,
  RT_CODE,
  RT_DATA,
  ACPI_RECLAIM,
  ACPI_NVS,
  MMIO,
  MMIO_PORT,
  PAL_CODE,
  AVAILABLE,
  UNUSABLE,
  TOTALS
};

struct MEMMAP_TYPE {
  const CHAR16* Name;
  const CHAR16* SfoName;
  MEMMAP_TOTAL Total;
  BOOLEAN CountsInTotal;
};

// By memory type; persistent memory counts as available.
constexpr MEMMAP_TYPE TYPES[] = {
    {u"Reserved", u"Reserved", RESERVED, FALSE},
    {u"LoaderCode", u"LoaderCode", LOADER_CODE, TRUE},
    {u"LoaderData", u"LoaderData", LOADER_DATA, TRUE},
    {u"BS_Code", u"BootServiceCode", BS_CODE, TRUE},
    {u"BS_Data", u"BootServiceData", BS_DATA, TRUE},
    {u"RT_Code", u"RuntimeCode", RT_CODE, TRUE},
    {u"RT_Data", u"RuntimeData", RT_DATA, TRUE},
    {u"Available", u"Available", AVAILABLE, TRUE},
    {u"Unusable", u"UnusableMemory", UNUSABLE, FALSE},
    {u"ACPI_Recl", u"ACPIReclaimMemory", ACPI_RECLAIM, TRUE},
    {u"ACPI_NVS", u"ACPIMemoryNVS", ACPI_NVS, TRUE},
    {u"MMIO", u"MemoryMappedIO", MMIO, FALSE},
    {u"MMIO_Port", u"MemoryMappedIOPortSpace", MMIO_PORT, FALSE},
    {u"PalCode", u"PalCode", PAL_CODE, TRUE},
    {u"Persistent", u"Persistent", AVAILABLE, TRUE},
};

}  // namespace

SHELL_STATUS EFIAPI CmdMemmap(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(MEMMAP);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  const BOOLEAN Sfo = Command.Flag(u"-sfo");

  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  EFI_STATUS Status = LibBootServices->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version);
  PoolPtr<UINT8> Map;
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Size += SPARE_BYTES;
    Map.Reset(static_cast<UINT8*>(PoolAllocZeroed(Size)));
    Status = Map ? LibBootServices->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(Map.Get()), &Key,
                                                 &DescriptorSize, &Version)
                 : EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Status) || DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    return Command.Complain(SHELL_ACCESS_DENIED, STR_MEMMAP_GET_FAILED);
  }

  Command.Say(Sfo ? STR_GEN_SFO_HEADER : STR_MEMMAP_LIST_SUMM, u"memmap");
  UINT64 Pages[TOTALS] = {};
  UINT64 TotalPages = 0;
  // Only the bytes that GetMemoryMap filled in hold descriptors, not the spare room after them.
  for (UINTN At = 0; At + sizeof(EFI_MEMORY_DESCRIPTOR) <= Size; At += DescriptorSize) {
    const auto* Descriptor = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(Map.Get() + At);
    if (Descriptor->Type >= sizeof(TYPES) / sizeof(TYPES[0])) continue;
    const MEMMAP_TYPE& Type = TYPES[Descriptor->Type];
    const UINT64 End = Descriptor->PhysicalStart + Descriptor->NumberOfPages * PAGE - 1;
    Command.Say(Sfo ? STR_MEMMAP_LIST_ITEM_SFO : STR_MEMMAP_LIST_ITEM, Sfo ? Type.SfoName : Type.Name,
                Descriptor->PhysicalStart, End, Descriptor->NumberOfPages, Descriptor->Attribute);
    Pages[Type.Total] += Descriptor->NumberOfPages;
    if (Type.CountsInTotal) TotalPages += Descriptor->NumberOfPages;
  }
  const auto Bytes = [&](MEMMAP_TOTAL Total) { return Pages[Total] * PAGE; };
  if (Sfo) {
    Command.Say(STR_MEMMAP_LIST_SUMM_SFO, TotalPages * PAGE, Bytes(RESERVED), Bytes(BS_CODE), Bytes(BS_DATA),
                Bytes(RT_CODE), Bytes(RT_DATA), Bytes(LOADER_CODE), Bytes(LOADER_DATA), Bytes(AVAILABLE), Bytes(MMIO),
                Bytes(MMIO_PORT), Bytes(UNUSABLE), Bytes(ACPI_RECLAIM), Bytes(ACPI_NVS), Bytes(PAL_CODE));
  } else {
    Command.Say(STR_MEMMAP_LIST_SUMM_OTHER, Pages[RESERVED], Bytes(RESERVED), Pages[LOADER_CODE], Bytes(LOADER_CODE),
                Pages[LOADER_DATA], Bytes(LOADER_DATA), Pages[BS_CODE], Bytes(BS_CODE), Pages[BS_DATA], Bytes(BS_DATA),
                Pages[RT_CODE], Bytes(RT_CODE), Pages[RT_DATA], Bytes(RT_DATA), Pages[ACPI_RECLAIM],
                Bytes(ACPI_RECLAIM), Pages[ACPI_NVS], Bytes(ACPI_NVS), Pages[MMIO], Bytes(MMIO), Pages[MMIO_PORT],
                Bytes(MMIO_PORT), Pages[PAL_CODE], Bytes(PAL_CODE), Pages[AVAILABLE], Bytes(AVAILABLE),
                (TotalPages * PAGE) / 0x100000, TotalPages * PAGE);
  }
  return SHELL_SUCCESS;
}
