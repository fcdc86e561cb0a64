// A bounded walk over a HOB list: it stops at the end HOB, at a HOB shorter than its header, and at the end
// that the PHIT gives, so that a damaged list ends the walk instead of leading it astray.
#pragma once

#include "pi/hob.h"

class HOB_WALK {
 public:
  explicit HOB_WALK(const void* HobList) : List_(static_cast<const UINT8*>(HobList)) {
    const auto* First = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(List_);
    if (!First || First->HobType != EFI_HOB_TYPE_HANDOFF || First->HobLength < sizeof(EFI_HOB_HANDOFF_INFO_TABLE))
      return;
    Phit_ = reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE*>(First);
    const UINTN Start = reinterpret_cast<UINTN>(List_);
    Limit_ = Phit_->EfiEndOfHobList > Start ? Phit_->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER) - Start
                                            : sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  }

  const EFI_HOB_HANDOFF_INFO_TABLE* Handoff() const { return Phit_; }
  const EFI_HOB_GENERIC_HEADER* First() const { return Phit_ ? &Phit_->Header : nullptr; }

  const EFI_HOB_GENERIC_HEADER* Next(const EFI_HOB_GENERIC_HEADER* Hob) const {
    const UINTN Offset = reinterpret_cast<const UINT8*>(Hob) - List_ + Hob->HobLength;
    if (Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Hob->HobLength < sizeof(EFI_HOB_GENERIC_HEADER) ||
        Offset + sizeof(EFI_HOB_GENERIC_HEADER) > Limit_)
      return nullptr;
    const auto* Following = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(List_ + Offset);
    if (Following->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Following->HobLength < sizeof(*Following) ||
        Offset + Following->HobLength > Limit_)
      return nullptr;
    return Following;
  }

 private:
  const UINT8* List_;
  const EFI_HOB_HANDOFF_INFO_TABLE* Phit_ = nullptr;
  UINTN Limit_ = 0;
};
