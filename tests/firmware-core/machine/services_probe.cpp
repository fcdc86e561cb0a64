// A stand-in for the DXE core that proves the core's runtime services on QEMU's hardware: the variable store on
// flash unit 1, the clock in CMOS, and power-off. Entered through the board's DXE entry, it runs the services
// over small boot services of its own and reports on COM1.
#include "firmware-core/boards/board.h"
#include "firmware-core/boards/qemu/serial/serial_line.h"
#include "firmware-core/dxe/dxe_core.h"
#include "firmware-core/runtime/reset_services.h"
#include "firmware-core/runtime/time_services.h"
#include "firmware-core/variables/cfi_flash.h"
#include "firmware-core/variables/variable_services.h"
#include "foundation/machine/seam.h"
#include "foundation/services/services.h"

namespace {
// The ROM of this probe is 1 MiB (services-probe.toml).
constexpr UINT64 PROBE_ROM_SIZE = 0x100000;
constexpr EFI_GUID PROBE_VENDOR = {0x1cd9eb9f, 0xafd4, 0x410e, {0xaf, 0xfc, 0x70, 0xdf, 0xae, 0x29, 0x8f, 0x6c}};
constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// ---- Boot services enough for the services: a bump pool, task priorities, recorded events ----------------

// The pool is RAM well above everything the early phase and the probe's ROM windows use (the test gives 256 MiB).
constexpr UINT64 ARENA_BASE = 0x4000000;
constexpr UINTN ARENA_SIZE = 0x400000;
UINT8* Arena;
UINTN ArenaUsed;
EFI_TPL CurrentTpl = TPL_APPLICATION;
int HandleTag;

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE, UINTN Size, void** Buffer) {
  Size = (Size + 15) & ~UINTN(15);
  if (Size > ARENA_SIZE - ArenaUsed) return EFI_OUT_OF_RESOURCES;
  *Buffer = Arena + ArenaUsed;
  ArenaUsed += Size;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FreePool(void*) { return EFI_SUCCESS; }
EFI_TPL EFIAPI RaiseTpl(EFI_TPL Tpl) {
  const EFI_TPL Old = CurrentTpl;
  CurrentTpl = Tpl;
  return Old;
}
void EFIAPI RestoreTpl(EFI_TPL Tpl) { CurrentTpl = Tpl; }
EFI_STATUS EFIAPI CreateEventEx(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, const void*, const EFI_GUID*, EFI_EVENT* Event) {
  *Event = &HandleTag;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SignalEvent(EFI_EVENT) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID*, EFI_INTERFACE_TYPE, void*) {
  *Handle = &HandleTag;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI CalculateCrc32(const void*, UINTN, UINT32* Crc) {
  *Crc = 0;
  return EFI_SUCCESS;
}

// The early phase puts the ACPI PM block at 0xB000 and turns it on; the probe stands in for it, so it does so too.
UINT32 PciRead32(UINT8 Device, UINT8 Function, UINT8 Register) {
  SeamIoWrite32(0xCF8, 0x80000000u | UINT32(Device) << 11 | UINT32(Function) << 8 | Register);
  return SeamIoRead32(0xCFC);
}
void PciWrite32(UINT8 Device, UINT8 Function, UINT8 Register, UINT32 Value) {
  SeamIoWrite32(0xCF8, 0x80000000u | UINT32(Device) << 11 | UINT32(Function) << 8 | Register);
  SeamIoWrite32(0xCFC, Value);
}
void PowerManagementEnable() {
  constexpr UINT32 PM_BASE = 0xB000;
  if (PciRead32(0, 0, 0) == 0x29C08086) {
    PciWrite32(0x1F, 0, 0x40, PM_BASE | 1);  // q35: the LPC bridge's PM base, then ACPI enable
    PciWrite32(0x1F, 0, 0x44, PciRead32(0x1F, 0, 0x44) | 0x80);
  } else {
    PciWrite32(1, 3, 0x40, PM_BASE | 1);  // pc: the PIIX4 PM function's base, then I/O space enable
    PciWrite32(1, 3, 0x80, PciRead32(1, 3, 0x80) | 1);
  }
}

EFI_BOOT_SERVICES Boot;
EFI_RUNTIME_SERVICES Runtime;
EFI_SYSTEM_TABLE System;
CFI_FLASH Flash;

void ProbeVariables(SERIAL_LINE& Line) {
  const EFI_STATUS Found =
      CfiFlashOpen(&Flash, CfiMemoryMappedBus(CfiVariableFlashBase(PROBE_ROM_SIZE), VARIABLE_STORE_SIZE));
  Line.Text("flash: ").Status(Found).Text(" size ").Decimal(Found == EFI_SUCCESS ? Flash.Storage.Size : 0).Send();
  Line.Text("variables: ")
      .Status(VariableServicesInstall(&System, Found == EFI_SUCCESS ? &Flash.Storage : nullptr))
      .Send();

  // A count of the starts this store has seen, and a large variable rewritten at every start.
  UINT32 Starts = 0;
  UINTN Size = sizeof(Starts);
  Runtime.GetVariable(u"ProbeStarts", &PROBE_VENDOR, nullptr, &Size, &Starts);
  Starts++;
  Line.Text("set: ")
      .Status(Runtime.SetVariable(u"ProbeStarts", &PROBE_VENDOR, NV_BS_RT, sizeof(Starts), &Starts))
      .Send();
  Line.Text("starts: ").Decimal(Starts).Send();

  constexpr UINTN BIG_SIZE = 40000;
  UINT8* Big;
  UINT8* Back;
  AllocatePool(EfiBootServicesData, BIG_SIZE, reinterpret_cast<void**>(&Big));
  AllocatePool(EfiBootServicesData, BIG_SIZE, reinterpret_cast<void**>(&Back));
  for (UINTN Index = 0; Index < BIG_SIZE; Index++) Big[Index] = UINT8(Index * 7 + Starts);
  const EFI_STATUS Written = Runtime.SetVariable(u"ProbeBig", &PROBE_VENDOR, NV_BS_RT, BIG_SIZE, Big);
  Size = BIG_SIZE;
  const EFI_STATUS Read = Runtime.GetVariable(u"ProbeBig", &PROBE_VENDOR, nullptr, &Size, Back);
  const bool Same = Read == EFI_SUCCESS && Size == BIG_SIZE && __builtin_memcmp(Big, Back, BIG_SIZE) == 0;
  Line.Text("big: ").Status(Written).Text(Same ? " same" : " differs").Send();
}

void ProbeClock(SERIAL_LINE& Line) {
  Line.Text("time-services: ").Status(TimeServicesInstall(&System)).Send();
  EFI_TIME Time;
  const EFI_STATUS Status = Runtime.GetTime(&Time, nullptr);
  Line.Text("time: ").Status(Status).Text(" ").Decimal(Time.Year, 4).Text("-").Decimal(Time.Month, 2).Text("-");
  Line.Decimal(Time.Day, 2).Text(" ").Decimal(Time.Hour, 2).Text(":").Decimal(Time.Minute, 2).Text(":");
  Line.Decimal(Time.Second, 2).Text(" zone ").Decimal(UINT16(Time.TimeZone)).Send();
  Time.TimeZone = 60;
  Line.Text("set-time: ").Status(Runtime.SetTime(&Time)).Send();
  EFI_TIME Again;
  Runtime.GetTime(&Again, nullptr);
  Line.Text("zone-after: ").Decimal(UINT16(Again.TimeZone)).Text(" year ").Decimal(Again.Year).Send();
}
}  // namespace

// The board's DXE entry calls this as it would call the core.
void DxeCoreMain(void*) {
  SERIAL_LINE Line;
  Line.Text("services-probe: entered").Send();
  Arena = static_cast<UINT8*>(SeamPhysical(ARENA_BASE, ARENA_SIZE));
  Boot.AllocatePool = AllocatePool;
  Boot.FreePool = FreePool;
  Boot.RaiseTPL = RaiseTpl;
  Boot.RestoreTPL = RestoreTpl;
  Boot.CreateEventEx = CreateEventEx;
  Boot.SignalEvent = SignalEvent;
  Boot.InstallProtocolInterface = InstallProtocolInterface;
  Boot.CalculateCrc32 = CalculateCrc32;
  Runtime.Hdr.HeaderSize = sizeof(Runtime);
  System.BootServices = &Boot;
  System.RuntimeServices = &Runtime;
  BootServicesTableInit(nullptr, &System);

  ProbeVariables(Line);
  ProbeClock(Line);
  PowerManagementEnable();
  Line.Text("reset-services: ").Status(ResetServicesInstall(&System)).Send();
  Line.Text("services-probe: powering off").Send();
  Runtime.ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  BoardFatal("the machine is still running after power-off");
}

// Unused by the probe, declared by the core's header.
EFI_STATUS DxeCoreStart(void*) { return EFI_UNSUPPORTED; }
EFI_STATUS DxeCoreDispatchAndBoot() { return EFI_UNSUPPORTED; }
EFI_SYSTEM_TABLE* DxeCoreSystemTable() { return nullptr; }
