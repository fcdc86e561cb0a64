// A stand-in for the DXE core that proves the QEMU board: it is entered through the board's DXE entry like
// DxeCore.efi, installs the board's devices through small fake boot services, and reports on COM1 what the
// console sends, what a registered interrupt handler sees, how the timer ticks, which keys the terminal's
// bytes become, and finally what the board's exception report says about a fault.
#include "firmware-core/boards/board.h"
#include "firmware-core/boards/qemu/interrupts.h"
#include "firmware-core/boards/qemu/serial_line.h"
#include "firmware-core/dxe/dxe_core.h"
#include "foundation/seam.h"
#include "pi/hob.h"
#include "uefi/device_path.h"
#include "uefi/simple_text.h"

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

void ProbeConsole(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out) {
  SERIAL_LINE Line;
  Line.Text("console-begin").Send();
  Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  Out->OutputString(Out, u"Box \u2500 drawn\r\n");
  Out->SetCursorPosition(Out, 3, 4);
  Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  Line.Text("console-end").Send();
  UINTN Columns = 0, Rows = 0;
  const EFI_STATUS Query = Out->QueryMode(Out, 0, &Columns, &Rows);
  Line.Text("mode: ").Status(Query).Text(" ").Hex(Columns).Text("x").Hex(Rows).Send();
  Line.Text("cursor-outside: ").Status(Out->SetCursorPosition(Out, 80, 0)).Send();
  Line.Text("cursor-at: ").Hex(UINT64(Out->Mode->CursorColumn)).Text(",").Hex(UINT64(Out->Mode->CursorRow)).Send();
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

  // A stall of 50 ms with the 10 ms tick running.
  Ticks = 0;
  SeamInterruptsEnable();
  BoardStall(50000);
  SeamInterruptsDisable();
  Line.Text("stall-ticks: ").Hex(Ticks).Send();
  BoardTimerStop();
  Line.Text("pic-masks: ").Hex(SeamIoRead8(0x21)).Text(" ").Hex(SeamIoRead8(0xA1)).Send();
}

void ProbeKeys(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* In) {
  SERIAL_LINE Line;
  Line.Text("keys: ready").Send();
  UINTN Got = 0;
  for (UINTN Wait = 0; Wait < 20000 && Got < 6; ++Wait) {
    EFI_INPUT_KEY Key;
    if (In->ReadKeyStroke(In, &Key) != EFI_SUCCESS) {
      BoardStall(1000);
      continue;
    }
    ++Got;
    Line.Text("key: scan=").Hex(Key.ScanCode).Text(" char=").Hex(Key.UnicodeChar).Send();
  }
  KeyEventSignalled = false;
  KeyEventNotify(In->WaitForKey, nullptr);
  Line.Text("wait-for-key-without-input: ").Text(KeyEventSignalled ? "signalled" : "quiet").Send();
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
  Line.Text("console-path: ").Text(InstalledInterface(EFI_DEVICE_PATH_PROTOCOL_GUID) ? "installed" : "missing").Send();
  if (!Cpu || !Consoles.Output || !Consoles.Input) BoardFatal("the board installed no devices");

  ProbeConsole(Consoles.Output);
  ProbeInterrupts(Cpu);
  ProbeTimer();
  ProbeKeys(Consoles.Input);
  Line.Text("board-probe: faulting").Send();
  asm volatile("ud2");
  BoardFatal("the fault returned");
}

// Unused by the probe, declared by the core's header.
EFI_STATUS DxeCoreStart(void*) { return EFI_UNSUPPORTED; }
EFI_STATUS DxeCoreDispatchAndBoot() { return EFI_UNSUPPORTED; }
EFI_SYSTEM_TABLE* DxeCoreSystemTable() { return nullptr; }
