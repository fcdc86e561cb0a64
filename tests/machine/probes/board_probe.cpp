// A stand-in for the DXE core that proves the QEMU board: it is entered through the board's DXE entry like
// DxeCore.efi, installs the board's devices through small fake boot services, and reports on COM1 what it
// installed, what a registered interrupt handler sees, how the timer ticks, and finally what the board's
// exception report says about a fault.
#include "firmware-core/boards/board.h"
#include "firmware-core/boards/qemu/interrupts/interrupts.h"
#include "firmware-core/boards/qemu/serial/serial_line.h"
#include "firmware-core/dxe/dxe_core.h"
#include "foundation/machine/seam.h"
#include "pi/hob.h"
#include "uefi/driver-model/driver_model.h"

namespace {

// ---- Fake boot services: protocol installs are recorded, events are flags -------------------------------------

struct INSTALLED {
  const EFI_GUID* Guid;
  void* Interface;
};
INSTALLED Installed[16];
UINTN InstalledCount;
UINT8 HandleStore[4];
UINTN HandleCount;
bool KeyEventSignalled;
EFI_EVENT_NOTIFY KeyEventNotify;

EFI_STATUS EFIAPI FakeInstall(EFI_HANDLE* Handle, ...) {
  VA_LIST Arguments;
  VA_START(Arguments, Handle);
  for (;;) {
    const auto* Guid = VA_ARG(Arguments, const EFI_GUID*);
    if (!Guid) break;
    void* Interface = VA_ARG(Arguments, void*);
    if (InstalledCount < 16) Installed[InstalledCount++] = {Guid, Interface};
  }
  VA_END(Arguments);
  if (!*Handle) *Handle = &HandleStore[HandleCount++ % 4];
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeCreateEvent(UINT32 Type, EFI_TPL, EFI_EVENT_NOTIFY Notify, void*, EFI_EVENT* Event) {
  if (Type != EVT_NOTIFY_WAIT) return EFI_UNSUPPORTED;
  KeyEventNotify = Notify;
  *Event = &KeyEventSignalled;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeSignalEvent(EFI_EVENT Event) {
  *static_cast<bool*>(Event) = true;
  return EFI_SUCCESS;
}

void* InstalledInterface(const EFI_GUID& Guid) {
  for (UINTN Index = 0; Index < InstalledCount; ++Index) {
    if (*Installed[Index].Guid == Guid) return Installed[Index].Interface;
  }
  return nullptr;
}

// ---- What the probe looks at -----------------------------------------------------------------------------------

constexpr UINT8 PROBE_VECTOR = 0x40;
UINTN HandlerCalls;
UINT64 HandlerSawVector;

void EFIAPI ProbeHandler(EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT Context) {
  ++HandlerCalls;
  HandlerSawVector = UINT64(Type);
  // The interrupted code sees what the handler writes into its context.
  Context.SystemContextX64->Rax = 0x1234;
}

volatile UINTN Ticks;
volatile UINT64 TickTime;
void ProbeTick(UINT64 Elapsed) {
  Ticks = Ticks + 1;
  TickTime = TickTime + Elapsed;
}

void ProbeInterrupts(EFI_CPU_ARCH_PROTOCOL* Cpu) {
  SERIAL_LINE Line;
  Line.Text("register: ").Status(Cpu->RegisterInterruptHandler(Cpu, PROBE_VECTOR, ProbeHandler)).Send();
  Line.Text("register-again: ").Status(Cpu->RegisterInterruptHandler(Cpu, PROBE_VECTOR, ProbeHandler)).Send();
  Line.Text("register-timer-vector: ").Status(Cpu->RegisterInterruptHandler(Cpu, TIMER_VECTOR, ProbeHandler)).Send();
  UINT64 Rax = 0;
  asm volatile("xorl %%eax, %%eax; int $0x40" : "=a"(Rax) : : "memory");
  Line.Text("software-interrupt: calls=").Hex(HandlerCalls).Text(" vector=").Hex(HandlerSawVector);
  Line.Text(" rax=").Hex(Rax).Send();
  Line.Text("unregister: ").Status(Cpu->RegisterInterruptHandler(Cpu, PROBE_VECTOR, nullptr)).Send();
}

void ProbeTimer() {
  SERIAL_LINE Line;
  BoardTimerStart(100000, ProbeTick);
  SeamInterruptsEnable();
  while (Ticks < 5) BoardIdle();
  SeamInterruptsDisable();
  Line.Text("timer: ticks=").Hex(Ticks).Text(" elapsed=").Hex(TickTime).Send();

  // A stall of 100 ms with the 10 ms tick running.
  Ticks = 0;
  SeamInterruptsEnable();
  BoardStall(100000);
  SeamInterruptsDisable();
  Line.Text("stall-ticks: ").Hex(Ticks).Send();
  BoardTimerStop();
  Line.Text("pic-masks: ").Hex(SeamIoRead8(0x21)).Text(" ").Hex(SeamIoRead8(0xA1)).Send();
}

}  // namespace

// The board's DXE entry calls this as it would call the core.
void DxeCoreMain(void* HobList) {
  SERIAL_LINE Line;
  const auto* Phit = static_cast<const EFI_HOB_HANDOFF_INFO_TABLE*>(HobList);
  Line.Text("board-probe: entered, first hob type ").Hex(Phit->Header.HobType).Send();

  EFI_BOOT_SERVICES Services = {};
  Services.InstallMultipleProtocolInterfaces = FakeInstall;
  Services.CreateEvent = FakeCreateEvent;
  Services.SignalEvent = FakeSignalEvent;
  EFI_SYSTEM_TABLE System = {};
  System.BootServices = &Services;
  BOARD_CONSOLES Consoles = {};
  Line.Text("devices: ").Status(BoardDevicesInstall(&System, &Consoles)).Send();
  auto* Cpu = static_cast<EFI_CPU_ARCH_PROTOCOL*>(InstalledInterface(EFI_CPU_ARCH_PROTOCOL_GUID));
  Line.Text("cpu-arch: ").Text(Cpu ? "installed" : "missing").Send();
  Line.Text("serial-driver: ").Text(InstalledInterface(EFI_DRIVER_BINDING_PROTOCOL_GUID) ? "installed" : "missing");
  Line.Text(", consoles now: ").Flag(Consoles.Output || Consoles.Input).Send();
  if (!Cpu) BoardFatal("the board installed no devices");

  ProbeInterrupts(Cpu);
  ProbeTimer();
  Line.Text("probe: ready").Send();
  Line.Text("board-probe: faulting").Send();
  asm volatile("ud2");
  BoardFatal("the fault returned");
}

// Unused by the probe, declared by the core's header.
EFI_STATUS DxeCoreStart(void*) { return EFI_UNSUPPORTED; }
EFI_STATUS DxeCoreDispatchAndBoot() { return EFI_UNSUPPORTED; }
EFI_SYSTEM_TABLE* DxeCoreSystemTable() { return nullptr; }
EFI_HANDLE DxeCoreImageHandle() { return nullptr; }
