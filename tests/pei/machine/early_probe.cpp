// A PEIM that proves EarlyCore in QEMU: on its first call it registers for shadow, installs permanent memory and
// a DXE IPL; EarlyCore then moves to memory, runs its own copy there and calls the probe again from memory. The
// DXE IPL reports what it was handed on COM1 and leaves QEMU through the debug-exit port.
#include "firmware-core/boards/qemu/serial/serial_port.h"
#include "foundation/machine/seam.h"
#include "pi/hob.h"
#include "pi/pei_services.h"
#include "pi/ppis.h"

namespace {
constexpr UINT16 DEBUG_EXIT_PORT = 0xF4;
constexpr UINT64 MEMORY_BASE = 0x1000000;
constexpr UINT64 MEMORY_SIZE = 0x4000000;

void Hex(UINT64 Value) {
  CHAR8 Text[19] = {'0', 'x'};
  UINTN Digits = 1;
  while (Digits < 16 && (Value >> (Digits * 4)) != 0) ++Digits;
  for (UINTN Index = 0; Index < Digits; Index++) {
    const UINT8 Nibble = (Value >> ((Digits - 1 - Index) * 4)) & 0xF;
    Text[2 + Index] = CHAR8(Nibble < 10 ? '0' + Nibble : 'a' + Nibble - 10);
  }
  SerialPortWrite(Text, 2 + Digits);
}

void Say(const CHAR8* Text) { SerialPortWriteText(Text); }

EFI_STATUS EFIAPI ProbeDxeIpl(const EFI_DXE_IPL_PPI*, EFI_PEI_SERVICES** PeiServices, EFI_PEI_HOB_POINTERS HobList) {
  const EFI_HOB_HANDOFF_INFO_TABLE* Phit = HobList.HandoffInformationTable;
  Say("early-probe: dxe-ipl phit=");
  Hex(reinterpret_cast<UINT64>(Phit));
  Say(" memory=");
  Hex(Phit->EfiMemoryBottom);
  Say("+");
  Hex(Phit->EfiMemoryTop - Phit->EfiMemoryBottom);
  Say(" services=");
  Hex(reinterpret_cast<UINT64>(*PeiServices));
  Say(" install-ppi=");
  Hex(reinterpret_cast<UINT64>((*PeiServices)->InstallPpi));
  Say("\r\nearly-probe: done\r\n");
  SeamIoWrite8(DEBUG_EXIT_PORT, 0x10);
  for (;;) SeamHalt();
}

const EFI_DXE_IPL_PPI DXE_IPL = {ProbeDxeIpl};
const EFI_PEI_PPI_DESCRIPTOR DXE_IPL_DESCRIPTOR = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                   const_cast<EFI_GUID*>(&EFI_DXE_IPL_PPI_GUID),
                                                   const_cast<EFI_DXE_IPL_PPI*>(&DXE_IPL)};
}  // namespace

extern "C" EFI_STATUS EFIAPI EarlyProbeEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices) {
  SerialPortInit();
  const EFI_STATUS Shadow = (*PeiServices)->RegisterForShadow(FileHandle);
  Say("early-probe: entry=");
  Hex(reinterpret_cast<UINT64>(&EarlyProbeEntry));
  Say(" services=");
  Hex(reinterpret_cast<UINT64>(PeiServices));
  Say(Shadow == EFI_ALREADY_STARTED ? " shadowed\r\n" : " first\r\n");
  if (Shadow == EFI_ALREADY_STARTED) return EFI_SUCCESS;
  (*PeiServices)->InstallPpi(PeiServices, &DXE_IPL_DESCRIPTOR);
  return (*PeiServices)->InstallPeiMemory(PeiServices, MEMORY_BASE, MEMORY_SIZE);
}
