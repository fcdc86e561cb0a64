// The DXE phase's descriptor tables and interrupt dispatch, and the CPU architecture protocol over them.
#include "firmware-core/boards/qemu/interrupts/interrupts.h"

#include "firmware-core/boards/board.h"
#include "firmware-core/boards/qemu/interrupts/exception_report.h"
#include "firmware-core/boards/qemu/interrupts/flat_descriptors.h"
#include "foundation/machine/seam.h"

namespace {
// SEC's table again, so that selectors keep their meaning.
alignas(16) UINT64 Gdt[] = {FLAT_GDT_ENTRIES[0], FLAT_GDT_ENTRIES[1], FLAT_GDT_ENTRIES[2], FLAT_GDT_ENTRIES[3],
                            FLAT_GDT_ENTRIES[4], FLAT_GDT_ENTRIES[5], FLAT_GDT_ENTRIES[6], FLAT_GDT_ENTRIES[7]};
// One 16-byte gate for each of the 256 vectors, 4096 bytes in all. The processor reads the table
// from here at every interrupt, so it must stay in place once loaded.
alignas(16) IDT_GATE Idt[INTERRUPT_VECTOR_COUNT];

// A null entry means the vector is free. InterruptDispatch looks in BoardHandlers first, so an
// entry there hides one for the same vector in this table.
EFI_CPU_INTERRUPT_HANDLER Handlers[INTERRUPT_VECTOR_COUNT];
BOARD_VECTOR_HANDLER BoardHandlers[INTERRUPT_VECTOR_COUNT];

// The standard context for a registered handler, and the registers it may have changed back into the frame.
void ContextFromFrame(const EXCEPTION_FRAME& Frame, const UINT8* FxState, EFI_SYSTEM_CONTEXT_X64& Context) {
  // Clearing first leaves the fields not filled below, such as the debug registers, reading as
  // zero instead of stack contents.
  Context = {};
  Context.ExceptionData = Frame.ErrorCode;
  __builtin_memcpy(&Context.FxSaveState, FxState, sizeof(Context.FxSaveState));
  // The stubs save no control registers, so these are read live. CR2 holds the faulting address of
  // a page fault and must be read before another page fault replaces it.
  Context.Cr0 = SeamReadCr(0);
  Context.Cr2 = SeamReadCr(2);
  Context.Cr3 = SeamReadCr(3);
  Context.Cr4 = SeamReadCr(4);
  Context.Cr8 = SeamReadCr(8);
  Context.Rflags = Frame.Rflags;
  Context.Rip = Frame.Rip;
  Context.Cs = Frame.Cs;
  Context.Ss = Frame.Ss;
  // The frame carries no data segments; FlatGdtLoad put this one selector in all of them.
  Context.Ds = Context.Es = Context.Fs = Context.Gs = DATA_SELECTOR;
  Context.Rsp = Frame.Rsp;
  Context.Rax = Frame.Rax, Context.Rbx = Frame.Rbx, Context.Rcx = Frame.Rcx, Context.Rdx = Frame.Rdx;
  Context.Rsi = Frame.Rsi, Context.Rdi = Frame.Rdi, Context.Rbp = Frame.Rbp;
  Context.R8 = Frame.R8, Context.R9 = Frame.R9, Context.R10 = Frame.R10, Context.R11 = Frame.R11;
  Context.R12 = Frame.R12, Context.R13 = Frame.R13, Context.R14 = Frame.R14, Context.R15 = Frame.R15;
}

// Copies back the general registers, Rip, Rflags and the FXSAVE image. A handler's changes to Cs,
// Ss, Rsp, the data segments or the control registers are dropped.
void FrameFromContext(const EFI_SYSTEM_CONTEXT_X64& Context, EXCEPTION_FRAME& Frame, UINT8* FxState) {
  __builtin_memcpy(FxState, &Context.FxSaveState, sizeof(Context.FxSaveState));
  Frame.Rflags = Context.Rflags;
  Frame.Rip = Context.Rip;
  Frame.Rax = Context.Rax, Frame.Rbx = Context.Rbx, Frame.Rcx = Context.Rcx, Frame.Rdx = Context.Rdx;
  Frame.Rsi = Context.Rsi, Frame.Rdi = Context.Rdi, Frame.Rbp = Context.Rbp;
  Frame.R8 = Context.R8, Frame.R9 = Context.R9, Frame.R10 = Context.R10, Frame.R11 = Context.R11;
  Frame.R12 = Context.R12, Frame.R13 = Context.R13, Frame.R14 = Context.R14, Frame.R15 = Context.R15;
}

EFI_STATUS EFIAPI CpuFlushDataCache(EFI_CPU_ARCH_PROTOCOL*, EFI_PHYSICAL_ADDRESS, UINT64, EFI_CPU_FLUSH_TYPE Type) {
  // WBINVD both writes back and invalidates, so it serves either request. It works on the whole
  // cache, which is why the address and length go unused.
  if (Type == EfiCpuFlushTypeWriteBackInvalidate || Type == EfiCpuFlushTypeWriteBack) {
    asm volatile("wbinvd" : : : "memory");
    return EFI_SUCCESS;
  }
  if (Type == EfiCpuFlushTypeInvalidate) {
    asm volatile("invd" : : : "memory");
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI CpuEnableInterrupt(EFI_CPU_ARCH_PROTOCOL*) {
  SeamInterruptsEnable();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CpuDisableInterrupt(EFI_CPU_ARCH_PROTOCOL*) {
  SeamInterruptsDisable();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CpuGetInterruptState(EFI_CPU_ARCH_PROTOCOL*, BOOLEAN* State) {
  if (!State) return EFI_INVALID_PARAMETER;
  *State = SeamInterruptsEnabled();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CpuInit(EFI_CPU_ARCH_PROTOCOL*, EFI_CPU_INIT_TYPE) { return EFI_UNSUPPORTED; }

// The vector of the board's timer cannot be taken over.
EFI_STATUS EFIAPI CpuRegisterInterruptHandler(EFI_CPU_ARCH_PROTOCOL*, EFI_EXCEPTION_TYPE Type,
                                              EFI_CPU_INTERRUPT_HANDLER Handler) {
  // The type is signed: negative values are refused before the cast and the index. The last vector
  // accepted is 255.
  if (Type < 0 || UINT64(Type) >= INTERRUPT_VECTOR_COUNT || Type == TIMER_VECTOR) return EFI_UNSUPPORTED;
  // A non-null handler claims a free vector and a null one releases a claimed vector. To replace a
  // handler, a caller must release it first and then register the new one.
  if (Handler && Handlers[Type]) return EFI_ALREADY_STARTED;
  if (!Handler && !Handlers[Type]) return EFI_INVALID_PARAMETER;
  Handlers[Type] = Handler;
  return EFI_SUCCESS;
}

// The time-stamp counter's period, in femtoseconds, measured once against the 8254 when first asked for: a
// boot that never asks never waits. Under translation the counter follows the host's clock, as the 8254 does.
UINT64 TscPeriod() {
  // Zero stands for not yet measured.
  static UINT64 Period;
  if (Period) return Period;
  constexpr UINT64 SAMPLE_US = 10000;
  const UINT64 Start = SeamReadTsc();
  BoardStall(SAMPLE_US);
  const UINT64 Ticks = SeamReadTsc() - Start;
  // The 10,000 us sample is 10^13 femtoseconds. A 3 GHz counter advances about 30,000,000 ticks in
  // it, which gives a period of 333,333. A counter that did not move gives 1 instead of a division
  // by zero.
  Period = Ticks ? SAMPLE_US * 1000000000ull / Ticks : 1;
  return Period ? Period : 1;
}

EFI_STATUS EFIAPI CpuGetTimerValue(EFI_CPU_ARCH_PROTOCOL*, UINT32 TimerIndex, UINT64* Value, UINT64* Period) {
  if (!Value) return EFI_INVALID_PARAMETER;
  if (TimerIndex != 0) return EFI_INVALID_PARAMETER;
  // The period comes first because its first measurement stalls for 10 ms; a counter value read
  // before it would be stale on return.
  if (Period) *Period = TscPeriod();
  *Value = SeamReadTsc();
  return EFI_SUCCESS;
}

// Every page is mapped, readable, writable and executable; caching is QEMU's. Nothing to change.
EFI_STATUS EFIAPI CpuSetMemoryAttributes(EFI_CPU_ARCH_PROTOCOL*, EFI_PHYSICAL_ADDRESS, UINT64 Length, UINT64) {
  return Length == 0 ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

// NumberOfTimers matches CpuGetTimerValue, which accepts index 0 alone.
EFI_CPU_ARCH_PROTOCOL CpuArch = {
    .FlushDataCache = CpuFlushDataCache,
    .EnableInterrupt = CpuEnableInterrupt,
    .DisableInterrupt = CpuDisableInterrupt,
    .GetInterruptState = CpuGetInterruptState,
    .Init = CpuInit,
    .RegisterInterruptHandler = CpuRegisterInterruptHandler,
    .GetTimerValue = CpuGetTimerValue,
    .SetMemoryAttributes = CpuSetMemoryAttributes,
    .NumberOfTimers = 1,
    .DmaBufferAlignment = 4,
};
}  // namespace

void InterruptTablesLoad() {
  // A descriptor table's limit is the offset of its last byte: eight 8-byte entries give 63.
  const DESCRIPTOR_REGISTER GdtRegister = {UINT16(sizeof(Gdt) - 1), reinterpret_cast<UINT64>(Gdt)};
  // The GDT goes first because each gate names CODE64_SELECTOR, which the processor looks up in
  // the current GDT when an interrupt arrives. The gates are likewise filled before LIDT makes
  // them live.
  FlatGdtLoad(GdtRegister);
  InterruptGatesFill(Idt, INTERRUPT_VECTOR_COUNT, CODE64_SELECTOR);
  const DESCRIPTOR_REGISTER IdtRegister = {UINT16(sizeof(Idt) - 1), reinterpret_cast<UINT64>(Idt)};
  asm volatile("lidt %0" : : "m"(IdtRegister) : "memory");
}

// An 8-bit vector cannot exceed the table's 256 entries, so no range check is needed. A null
// handler gives the vector up.
void InterruptBoardHandlerSet(UINT8 Vector, BOARD_VECTOR_HANDLER Handler) { BoardHandlers[Vector] = Handler; }

EFI_CPU_ARCH_PROTOCOL* CpuArchProtocol() { return &CpuArch; }

extern "C" void InterruptDispatch(EXCEPTION_FRAME* Frame, UINT8* FxState) {
  // The remainder keeps the index within both handler tables whatever the frame holds.
  const UINT64 Vector = Frame->Vector % INTERRUPT_VECTOR_COUNT;
  // A board handler receives no frame, so the interrupted code resumes with the registers as they
  // were saved.
  if (BoardHandlers[Vector]) {
    BoardHandlers[Vector]();
    return;
  }
  if (Handlers[Vector]) {
    EFI_SYSTEM_CONTEXT_X64 Context;
    ContextFromFrame(*Frame, FxState, Context);
    // The context lives on this stack frame: the handler may change it during the call but must
    // not keep the pointer.
    Handlers[Vector](EFI_EXCEPTION_TYPE(Vector), EFI_SYSTEM_CONTEXT{.SystemContextX64 = &Context});
    FrameFromContext(Context, *Frame, FxState);
    return;
  }
  // An unclaimed external interrupt (a spurious one from the interrupt controllers) is ignored.
  if (Vector >= EXCEPTION_VECTOR_COUNT) return;
  ExceptionReport(Frame);
}
