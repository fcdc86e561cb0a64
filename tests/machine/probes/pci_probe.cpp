// A DXE driver that connects the PCI root bridge once, without recursion, and reports on COM1 each PCI I/O handle
// it finds: location, ids, class code and the BARs the bus driver assigned.
#include "foundation/machine/seam.h"
#include "foundation/memory/memory.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "uefi/buses/acpi_resource.h"
#include "uefi/buses/pci.h"
#include "uefi/buses/pci_io.h"
#include "uefi/buses/pci_root_bridge_io.h"

namespace {
constexpr UINT16 COM1 = 0x3F8;

void Report(const CHAR8* Format, UINT64 A = 0, UINT64 B = 0, UINT64 C = 0, UINT64 D = 0, UINT64 E = 0, UINT64 F = 0,
            UINT64 G = 0, UINT64 H = 0) {
  CHAR8 Line[160];
  const UINTN Length = FormatSPrintAscii(Line, sizeof(Line), Format, A, B, C, D, E, F, G, H);
  for (UINTN Index = 0; Index < Length; ++Index) {
    while (!(SeamIoRead8(COM1 + 5) & 0x20)) SeamPause();
    SeamIoWrite8(COM1, UINT8(Line[Index]));
  }
}

void ReportFunction(EFI_PCI_IO_PROTOCOL* Io) {
  UINTN Segment = 0, Bus = 0, Device = 0, Function = 0;
  Io->GetLocation(Io, &Segment, &Bus, &Device, &Function);
  UINT32 Ids = 0, Class = 0;
  Io->Pci.Read(Io, EfiPciIoWidthUint32, PCI_VENDOR_ID_OFFSET, 1, &Ids);
  Io->Pci.Read(Io, EfiPciIoWidthUint32, PCI_REVISION_ID_OFFSET, 1, &Class);
  Report("pci: %02x:%02x.%x %04x:%04x class %06x\r\n", Bus, Device, Function, Ids & 0xFFFF, Ids >> 16, Class >> 8);
  for (UINT8 Bar = 0; Bar < PCI_MAX_BAR; ++Bar) {
    void* Resources = nullptr;
    if (EFI_ERROR(Io->GetBarAttributes(Io, Bar, nullptr, &Resources))) continue;
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Range;
    MemCopy(&Range, Resources, sizeof(Range));
    LibBootServices->FreePool(Resources);
    Report("pci: %02x:%02x.%x bar %d %a %lx+%lx\r\n", Bus, Device, Function, Bar,
           UINT64(reinterpret_cast<UINTN>(Range.ResType == ACPI_ADDRESS_SPACE_TYPE_IO ? "io" : "mem")),
           Range.AddrRangeMin, Range.AddrLen);
  }
  UINT32 Extended = 0;
  const EFI_STATUS Read = Io->Pci.Read(Io, EfiPciIoWidthUint32, 0x100, 1, &Extended);
  Report("pci: %02x:%02x.%x extended %r %08x\r\n", Bus, Device, Function, Read, Extended);
  UINT32 Timing = 0;
  Io->Pci.Read(Io, EfiPciIoWidthUint32, 0x40, 1, &Timing);
  Report("pci: %02x:%02x.%x register 40 %08x\r\n", Bus, Device, Function, Timing);
  const EFI_STATUS Status = Io->Attributes(Io, EfiPciIoAttributeOperationEnable, EFI_PCI_DEVICE_ENABLE, nullptr);
  Report("pci: %02x:%02x.%x enable %r\r\n", Bus, Device, Function, Status);
}
}  // namespace

EFI_STATUS EFIAPI PciProbeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  EFI_HANDLE* Roots = nullptr;
  UINTN RootCount = 0;
  if (EFI_ERROR(LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, nullptr,
                                                    &RootCount, &Roots))) {
    Report("pci: no root bridge\r\n");
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < RootCount; ++Index) {
    const EFI_STATUS Status = LibBootServices->ConnectController(Roots[Index], nullptr, nullptr, FALSE);
    Report("pci: connect %r\r\n", Status);
  }
  LibBootServices->FreePool(Roots);
  EFI_HANDLE* Handles = nullptr;
  UINTN Count = 0;
  LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &Count, &Handles);
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_PCI_IO_PROTOCOL* Io = nullptr;
    if (!EFI_ERROR(
            LibBootServices->HandleProtocol(Handles[Index], &EFI_PCI_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&Io))))
      ReportFunction(Io);
  }
  if (Handles) LibBootServices->FreePool(Handles);
  Report("pci: done %d\r\n", Count);
  return EFI_SUCCESS;
}
