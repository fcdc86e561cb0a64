// Dependency expressions of DXE drivers.
#pragma once

#include "uefi/base.h"

enum class DEPEX_ORDER { NONE, BEFORE, AFTER };

constexpr UINT8 DEPEX_BEFORE = 0x00;
constexpr UINT8 DEPEX_AFTER = 0x01;
constexpr UINT8 DEPEX_PUSH = 0x02;
constexpr UINT8 DEPEX_AND = 0x03;
constexpr UINT8 DEPEX_OR = 0x04;
constexpr UINT8 DEPEX_NOT = 0x05;
constexpr UINT8 DEPEX_TRUE = 0x06;
constexpr UINT8 DEPEX_FALSE = 0x07;
constexpr UINT8 DEPEX_END = 0x08;
constexpr UINT8 DEPEX_SOR = 0x09;

// What an expression's first opcode says about scheduling: BEFORE or AFTER another file, or on request (SOR).
struct DEPEX_SCHEDULE {
  DEPEX_ORDER Order;
  EFI_GUID Other;
  bool OnRequest;
};
DEPEX_SCHEDULE DepexSchedule(const UINT8* Expression, UINTN Size);

// Evaluates an expression; a protocol operand is true when Installed says so. Anything malformed is false:
// running past the section, a stack that under- or overflows, an unknown opcode, no END.
bool DepexEvaluate(const UINT8* Expression, UINTN Size, bool (*Installed)(const EFI_GUID& Protocol));
