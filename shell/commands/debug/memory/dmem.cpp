// The dmem command: a hex dump of memory, read directly or by memory cycles of the PCI root bridge, and a
// summary of the system table when that is what it shows.
#include "debug1_strings.h"
#include "foundation/machine/seam.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "shell/commands/debug/profile/debug1_profile.h"
#include "uefi/buses/pci_root_bridge_io.h"
#include "uefi/tables/configuration_tables.h"

namespace {

constexpr SHELL_OPTION_SPEC DMEM_OPTIONS[] = {{u"-mmio", SHELL_OPTION_FLAG}, {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC DMEM = {.Name = u"dmem", .Profile = &DEBUG1, .Options = DMEM_OPTIONS, .MaxArguments = 2};
constexpr UINT64 DEFAULT_SIZE = 512;

// The vendor table of the last entry with Guid; 0 when there is none.
UINT64 LastTable(const EFI_GUID& Guid) {
  UINT64 Table = 0;
  for (UINTN At = 0; At < LibSystemTable->NumberOfTableEntries; ++At) {
    const EFI_CONFIGURATION_TABLE& Entry = LibSystemTable->ConfigurationTable[At];
    if (MemCompare(&Entry.VendorGuid, &Guid, sizeof(EFI_GUID)) == 0) Table = UINT64(UINTN(Entry.VendorTable));
  }
  return Table;
}

void ShowSystemTable(const SHELL_COMMAND& Command, UINT64 Address) {
  const EFI_SYSTEM_TABLE* Table = LibSystemTable;
  UINT64 Smbios = 0;
  // Of the two SMBIOS tables, the later entry wins.
  for (UINTN At = 0; At < Table->NumberOfTableEntries; ++At) {
    const EFI_CONFIGURATION_TABLE& Entry = Table->ConfigurationTable[At];
    if (MemCompare(&Entry.VendorGuid, &SMBIOS_TABLE_GUID, sizeof(EFI_GUID)) == 0 ||
        MemCompare(&Entry.VendorGuid, &SMBIOS3_TABLE_GUID, sizeof(EFI_GUID)) == 0) {
      Smbios = UINT64(UINTN(Entry.VendorTable));
    }
  }
  Command.Say(STR_DMEM_SYSTEM_TABLE, Address, UINTN(Table->Hdr.HeaderSize), UINTN(Table->Hdr.Revision),
              UINT64(UINTN(Table->ConIn)), UINT64(UINTN(Table->ConOut)), UINT64(UINTN(Table->StdErr)),
              UINT64(UINTN(Table->RuntimeServices)), UINT64(UINTN(Table->BootServices)),
              LastTable(SAL_SYSTEM_TABLE_GUID), LastTable(EFI_ACPI_20_TABLE_GUID), LastTable(ACPI_TABLE_GUID),
              LastTable(MPS_TABLE_GUID), Smbios);
}

}  // namespace

SHELL_STATUS DmemMmioRead(UINT64 Address, UINT64 Size) {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* Bridge = nullptr;
  if (EFI_ERROR(LibBootServices->LocateProtocol(const_cast<EFI_GUID*>(&EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID), nullptr,
                                                reinterpret_cast<void**>(&Bridge)))) {
    ShellLibPrintHii(-1, -1, nullptr, STR_GEN_PCIRBIO_NF, Debug1HiiHandle, u"dmem");
    return SHELL_NOT_FOUND;
  }
  PoolPtr<UINT8> Bytes(static_cast<UINT8*>(Size <= ~UINTN(0) ? PoolAllocZeroed(UINTN(Size ? Size : 1)) : nullptr));
  if (!Bytes) {
    ShellLibPrintHii(-1, -1, nullptr, STR_GEN_OUT_MEM, Debug1HiiHandle, u"dmem");
    return SHELL_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Bridge->Mem.Read(Bridge, EfiPciWidthUint8, Address, UINTN(Size), Bytes.Get()))) {
    ShellLibPrintHii(-1, -1, nullptr, STR_GEN_PCIRBIO_ER, Debug1HiiHandle, u"dmem");
    return SHELL_NOT_FOUND;
  }
  ShellLibPrintHii(-1, -1, nullptr, STR_DMEM_MMIO_HEADER_ROW, Debug1HiiHandle, Address, Size);
  Debug1HexDump(2, UINTN(Address), UINTN(Size), Bytes.Get());
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI CmdDmem(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(DMEM);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  UINT64 Address = UINT64(UINTN(LibSystemTable));
  UINT64 Size = DEFAULT_SIZE;
  if (const CHAR16* Text = Command.Argument(1)) {
    if (!ShellLibIsValidNumber(Text, TRUE, FALSE) || EFI_ERROR(ShellLibStrToU64(Text, &Address, TRUE, FALSE))) {
      return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_PARAM_INV, Text);
    }
  }
  // The size must look decimal (or begin with 0x) but is read as hexadecimal: 20 is 0x20 bytes.
  if (const CHAR16* Text = Command.Argument(2)) {
    if (!ShellLibIsNumberString(Text, FALSE, FALSE, FALSE) || EFI_ERROR(ShellLibStrToU64(Text, &Size, TRUE, FALSE))) {
      return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_PARAM_INV, Text);
    }
  }
  if (Command.Flag(u"-mmio")) return DmemMmioRead(Address, Size);

  // Physical memory is reached through the seam. Where the board does not hold the system table in its
  // memory, the table itself is shown, and no byte beyond it.
  const BOOLEAN SystemTable = Address == UINT64(UINTN(LibSystemTable));
  const void* Memory = SeamPhysical(Address, Size ? Size : 1);
  if (!Memory && SystemTable) {
    Memory = LibSystemTable;
    if (Size > LibSystemTable->Hdr.HeaderSize) Size = LibSystemTable->Hdr.HeaderSize;
  }
  if (!Memory) return Command.Complain(SHELL_NOT_FOUND, STR_DMEM_NOT_ACCESSIBLE, Address);
  Command.Say(STR_DMEM_HEADER_ROW, Address, Size);
  Debug1HexDump(2, UINTN(Address), UINTN(Size), Memory);
  if (SystemTable) ShowSystemTable(Command, Address);
  return SHELL_SUCCESS;
}
