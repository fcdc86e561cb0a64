// The DXE phase's interrupt table on the QEMU board: every vector has a gate; the board's timer owns the
// vector of IRQ 0; a handler registered through the CPU architecture protocol takes any other vector; an
// exception nobody handles is reported and halts the machine.
#pragma once

#include "pi/arch_protocols.h"

constexpr UINT8 PIC_MASTER_VECTOR_BASE = 0x20;
constexpr UINT8 PIC_SLAVE_VECTOR_BASE = 0x28;
constexpr UINT8 TIMER_VECTOR = PIC_MASTER_VECTOR_BASE + 0;

// Loads the board's GDT and IDT. Allocates nothing: the tables are part of the image.
void InterruptTablesLoad();

// The board's own handler of one vector (the timer's); it runs with interrupts disabled.
using BOARD_VECTOR_HANDLER = void (*)();
void InterruptBoardHandlerSet(UINT8 Vector, BOARD_VECTOR_HANDLER Handler);

// The CPU architecture protocol, which DXE drivers use to mask interrupts and to take over vectors.
EFI_CPU_ARCH_PROTOCOL* CpuArchProtocol();
