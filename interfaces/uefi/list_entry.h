// The link of a circular doubly linked list, as the standard records that embed one lay it out.
#pragma once

#include "uefi/base.h"

struct EFI_LIST_ENTRY {
  EFI_LIST_ENTRY* ForwardLink;
  EFI_LIST_ENTRY* BackLink;
};
static_assert(sizeof(EFI_LIST_ENTRY) == 16);
