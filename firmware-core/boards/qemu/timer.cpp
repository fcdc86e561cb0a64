// Time on the QEMU board: the 8254's channel 0 through the 8259 drives the core's tick, channel 2 measures
// stalls, and idling halts until the next interrupt.
#include "firmware-core/boards/board.h"
#include "firmware-core/boards/qemu/interrupts/interrupts.h"
#include "foundation/machine/seam.h"

namespace {
constexpr UINT16 PIT_CHANNEL0 = 0x40;
constexpr UINT16 PIT_CHANNEL2 = 0x42;
constexpr UINT16 PIT_COMMAND = 0x43;
constexpr UINT16 SYSTEM_CONTROL_PORT_B = 0x61;
constexpr UINT8 PORT_B_GATE2 = 0x01;
constexpr UINT8 PORT_B_SPEAKER = 0x02;
constexpr UINT8 PORT_B_OUT2 = 0x20;
constexpr UINT64 PIT_HZ = 1193182;
constexpr UINT64 UNITS_PER_SECOND = 10000000;  // 100 ns
constexpr UINT32 PIT_MAX_COUNT = 0xFFFF;

constexpr UINT16 PIC_MASTER_COMMAND = 0x20;
constexpr UINT16 PIC_MASTER_DATA = 0x21;
constexpr UINT16 PIC_SLAVE_COMMAND = 0xA0;
constexpr UINT16 PIC_SLAVE_DATA = 0xA1;
constexpr UINT8 PIC_END_OF_INTERRUPT = 0x20;

constexpr UINT32 MSR_APIC_BASE = 0x1B;
constexpr UINT64 APIC_BASE_MASK = 0xFFFFFF000ULL;
constexpr UINT32 APIC_SPURIOUS = 0xF0;
constexpr UINT32 APIC_LVT_LINT0 = 0x350;
constexpr UINT32 APIC_LVT_LINT1 = 0x360;
constexpr UINT32 APIC_SOFTWARE_ENABLE = 0x100;
constexpr UINT32 APIC_SPURIOUS_VECTOR = 0xFF;
constexpr UINT32 APIC_DELIVERY_EXTINT = 0x700;
constexpr UINT32 APIC_DELIVERY_NMI = 0x400;

BOARD_TIMER_TICK TickHandler;
UINT64 TickPeriod;
UINT64 TicksOwed;
bool InTick;

// Virtual wire: the local APIC passes the 8259's interrupts through LINT0, as after a BIOS and as an operating
// system expects to find it. Left as the processor resets it, LINT0 is masked and the 8259 never gets through.
void LocalApicVirtualWire() {
  const UINT64 Base = SeamMsrRead(MSR_APIC_BASE) & APIC_BASE_MASK;
  auto* Apic = static_cast<volatile UINT32*>(SeamPhysical(Base, 0x1000));
  Apic[APIC_SPURIOUS / 4] = APIC_SOFTWARE_ENABLE | APIC_SPURIOUS_VECTOR;
  Apic[APIC_LVT_LINT0 / 4] = APIC_DELIVERY_EXTINT;
  Apic[APIC_LVT_LINT1 / 4] = APIC_DELIVERY_NMI;
}

// Both controllers at vectors 0x20-0x2F, cascaded on IRQ 2, everything masked but what is asked for.
void PicProgram(UINT8 MasterMask) {
  SeamIoWrite8(PIC_MASTER_COMMAND, 0x11);
  SeamIoWrite8(PIC_SLAVE_COMMAND, 0x11);
  SeamIoWrite8(PIC_MASTER_DATA, PIC_MASTER_VECTOR_BASE);
  SeamIoWrite8(PIC_SLAVE_DATA, PIC_SLAVE_VECTOR_BASE);
  SeamIoWrite8(PIC_MASTER_DATA, 0x04);
  SeamIoWrite8(PIC_SLAVE_DATA, 0x02);
  SeamIoWrite8(PIC_MASTER_DATA, 0x01);
  SeamIoWrite8(PIC_SLAVE_DATA, 0x01);
  SeamIoWrite8(PIC_MASTER_DATA, MasterMask);
  SeamIoWrite8(PIC_SLAVE_DATA, 0xFF);
}

// The tick is never delivered from inside itself: time that falls due meanwhile is owed to the next tick.
void TimerInterrupt() {
  SeamIoWrite8(PIC_MASTER_COMMAND, PIC_END_OF_INTERRUPT);
  if (!TickHandler) return;
  if (InTick) {
    TicksOwed += TickPeriod;
    return;
  }
  InTick = true;
  const UINT64 Elapsed = TickPeriod + TicksOwed;
  TicksOwed = 0;
  TickHandler(Elapsed);
  InTick = false;
}

UINT32 PitCount(UINT64 Units) {
  const UINT64 Count = Units * PIT_HZ / UNITS_PER_SECOND;
  return Count == 0 ? 1 : Count > PIT_MAX_COUNT ? PIT_MAX_COUNT : UINT32(Count);
}
}  // namespace

void BoardTimerStart(UINT64 Period, BOARD_TIMER_TICK Tick) {
  const BOOLEAN Enabled = SeamInterruptsDisable();
  if (Period == 0) {
    BoardTimerStop();
  } else {
    const UINT32 Count = PitCount(Period);
    TickHandler = Tick;
    TickPeriod = Count * UNITS_PER_SECOND / PIT_HZ;
    InterruptBoardHandlerSet(TIMER_VECTOR, TimerInterrupt);
    // Channel 0, low then high byte, rate generator.
    SeamIoWrite8(PIT_COMMAND, 0x34);
    SeamIoWrite8(PIT_CHANNEL0, UINT8(Count));
    SeamIoWrite8(PIT_CHANNEL0, UINT8(Count >> 8));
    PicProgram(0xFE);
    LocalApicVirtualWire();
  }
  if (Enabled) SeamInterruptsEnable();
}

// Masks both controllers, as an operating system expects to find them.
void BoardTimerStop() {
  const BOOLEAN Enabled = SeamInterruptsDisable();
  SeamIoWrite8(PIC_MASTER_DATA, 0xFF);
  SeamIoWrite8(PIC_SLAVE_DATA, 0xFF);
  TickHandler = nullptr;
  if (Enabled) SeamInterruptsEnable();
}

// Channel 2 counts down in one-shot mode; its output, read back through port B, rises when it reaches 0.
void BoardStall(UINTN Microseconds) {
  UINT64 Remaining = Microseconds * PIT_HZ / 1000000 + 1;
  const UINT8 PortB = SeamIoRead8(SYSTEM_CONTROL_PORT_B) & ~(PORT_B_SPEAKER | PORT_B_GATE2);
  while (Remaining > 0) {
    const UINT32 Count = Remaining > PIT_MAX_COUNT ? PIT_MAX_COUNT : UINT32(Remaining);
    Remaining -= Count;
    SeamIoWrite8(SYSTEM_CONTROL_PORT_B, PortB);
    SeamIoWrite8(PIT_COMMAND, 0xB0);
    SeamIoWrite8(PIT_CHANNEL2, UINT8(Count));
    SeamIoWrite8(PIT_CHANNEL2, UINT8(Count >> 8));
    SeamIoWrite8(SYSTEM_CONTROL_PORT_B, PortB | PORT_B_GATE2);
    while (!(SeamIoRead8(SYSTEM_CONTROL_PORT_B) & PORT_B_OUT2)) SeamPause();
  }
  SeamIoWrite8(SYSTEM_CONTROL_PORT_B, PortB);
}

void BoardIdle() { SeamHalt(); }

void BoardPoll() { SeamPause(); }
