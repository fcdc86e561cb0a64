// Processor exceptions and the saved processor context that exception handlers receive.
#pragma once

#include "uefi/base.h"

using EFI_EXCEPTION_TYPE = INTN;

constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_DIVIDE_ERROR = 0;
constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_DEBUG = 1;
constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_NMI = 2;
constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_BREAKPOINT = 3;
constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_OVERFLOW = 4;
constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_BOUND = 5;
constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_INVALID_OPCODE = 6;
constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_DOUBLE_FAULT = 8;
constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_INVALID_TSS = 10;
constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_SEG_NOT_PRESENT = 11;
constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_STACK_FAULT = 12;
constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_GP_FAULT = 13;
constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_PAGE_FAULT = 14;
constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_FP_ERROR = 16;
constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_ALIGNMENT_CHECK = 17;
constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_MACHINE_CHECK = 18;
constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_SIMD = 19;

// The FXSAVE image of the x87 and SSE state.
struct EFI_FX_SAVE_STATE_X64 {
  UINT16 Fcw;
  UINT16 Fsw;
  UINT16 Ftw;
  UINT16 Opcode;
  UINT64 Rip;
  UINT64 DataOffset;
  UINT8 Reserved1[8];
  UINT8 St0Mm0[10], Reserved2[6];
  UINT8 St1Mm1[10], Reserved3[6];
  UINT8 St2Mm2[10], Reserved4[6];
  UINT8 St3Mm3[10], Reserved5[6];
  UINT8 St4Mm4[10], Reserved6[6];
  UINT8 St5Mm5[10], Reserved7[6];
  UINT8 St6Mm6[10], Reserved8[6];
  UINT8 St7Mm7[10], Reserved9[6];
  UINT8 Xmm0[16];
  UINT8 Xmm1[16];
  UINT8 Xmm2[16];
  UINT8 Xmm3[16];
  UINT8 Xmm4[16];
  UINT8 Xmm5[16];
  UINT8 Xmm6[16];
  UINT8 Xmm7[16];
  UINT8 Xmm8[16];
  UINT8 Xmm9[16];
  UINT8 Xmm10[16];
  UINT8 Xmm11[16];
  UINT8 Xmm12[16];
  UINT8 Xmm13[16];
  UINT8 Xmm14[16];
  UINT8 Xmm15[16];
  UINT8 Reserved11[6 * 16];
};
static_assert(sizeof(EFI_FX_SAVE_STATE_X64) == 512);
static_assert(offsetof(EFI_FX_SAVE_STATE_X64, Xmm0) == 160);

struct EFI_SYSTEM_CONTEXT_X64 {
  UINT64 ExceptionData;
  EFI_FX_SAVE_STATE_X64 FxSaveState;
  UINT64 Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  UINT64 Cr0, Cr1, Cr2, Cr3, Cr4, Cr8;
  UINT64 Rflags;
  UINT64 Ldtr, Tr;
  UINT64 Gdtr[2], Idtr[2];
  UINT64 Rip;
  UINT64 Gs, Fs, Es, Ds, Cs, Ss;
  UINT64 Rdi, Rsi, Rbp, Rsp, Rbx, Rdx, Rcx, Rax;
  UINT64 R8, R9, R10, R11, R12, R13, R14, R15;
};
static_assert(offsetof(EFI_SYSTEM_CONTEXT_X64, Dr0) == 520);
static_assert(offsetof(EFI_SYSTEM_CONTEXT_X64, Rip) == 672);
static_assert(sizeof(EFI_SYSTEM_CONTEXT_X64) == 856);

// Contexts of other processors; this firmware runs on x86-64 only and never fills them.
struct EFI_SYSTEM_CONTEXT_EBC;
struct EFI_SYSTEM_CONTEXT_IA32;
struct EFI_SYSTEM_CONTEXT_IPF;
struct EFI_SYSTEM_CONTEXT_ARM;
struct EFI_SYSTEM_CONTEXT_AARCH64;
struct EFI_SYSTEM_CONTEXT_RISCV64;
struct EFI_SYSTEM_CONTEXT_LOONGARCH64;

union EFI_SYSTEM_CONTEXT {
  EFI_SYSTEM_CONTEXT_EBC* SystemContextEbc;
  EFI_SYSTEM_CONTEXT_IA32* SystemContextIa32;
  EFI_SYSTEM_CONTEXT_X64* SystemContextX64;
  EFI_SYSTEM_CONTEXT_IPF* SystemContextIpf;
  EFI_SYSTEM_CONTEXT_ARM* SystemContextArm;
  EFI_SYSTEM_CONTEXT_AARCH64* SystemContextAArch64;
  EFI_SYSTEM_CONTEXT_RISCV64* SystemContextRiscV64;
  EFI_SYSTEM_CONTEXT_LOONGARCH64* SystemContextLoongArch64;
};
static_assert(sizeof(EFI_SYSTEM_CONTEXT) == 8);

using EFI_EXCEPTION_CALLBACK = void(EFIAPI*)(EFI_EXCEPTION_TYPE ExceptionType, EFI_SYSTEM_CONTEXT SystemContext);
using EFI_PERIODIC_CALLBACK = void(EFIAPI*)(EFI_SYSTEM_CONTEXT SystemContext);

enum EFI_INSTRUCTION_SET_ARCHITECTURE : UINT32 {
  IsaIa32 = 0x014C,
  IsaX64 = 0x8664,
  IsaIpf = 0x0200,
  IsaEbc = 0x0EBC,
  IsaArm = 0x01C2,
  IsaAArch64 = 0xAA64,
  IsaRiscV32 = 0x5032,
  IsaRiscV64 = 0x5064,
  IsaRiscV128 = 0x5128,
  IsaLoongArch32 = 0x6232,
  IsaLoongArch64 = 0x6264
};

inline constexpr EFI_GUID EFI_DEBUG_SUPPORT_PROTOCOL_GUID = {
    0x2755590c, 0x6f3c, 0x42fa, {0x9e, 0xa4, 0xa3, 0xba, 0x54, 0x3c, 0xda, 0x25}};

struct EFI_DEBUG_SUPPORT_PROTOCOL {
  EFI_INSTRUCTION_SET_ARCHITECTURE Isa;
  EFI_STATUS(EFIAPI* GetMaximumProcessorIndex)(EFI_DEBUG_SUPPORT_PROTOCOL* This, UINTN* MaxProcessorIndex);
  EFI_STATUS(EFIAPI* RegisterPeriodicCallback)(EFI_DEBUG_SUPPORT_PROTOCOL* This, UINTN ProcessorIndex,
                                               EFI_PERIODIC_CALLBACK PeriodicCallback);
  EFI_STATUS(EFIAPI* RegisterExceptionCallback)(EFI_DEBUG_SUPPORT_PROTOCOL* This, UINTN ProcessorIndex,
                                                EFI_EXCEPTION_CALLBACK ExceptionCallback,
                                                EFI_EXCEPTION_TYPE ExceptionType);
  EFI_STATUS(EFIAPI* InvalidateInstructionCache)(EFI_DEBUG_SUPPORT_PROTOCOL* This, UINTN ProcessorIndex, void* Start,
                                                 UINT64 Length);
};
