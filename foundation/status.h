// Leaving early on failure.
#pragma once

#include "uefi/base.h"

// Evaluates an EFI_STATUS expression and returns it from the enclosing function when it is an error.
#define TRY(Expression)                           \
  do {                                            \
    const EFI_STATUS TryStatus_ = (Expression);   \
    if (EFI_ERROR(TryStatus_)) return TryStatus_; \
  } while (0)
