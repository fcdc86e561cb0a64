// What the stand-in file explorer saw and does: the task of each pass, and the file an add-boot-option pass
// chooses (a device path) with its description.
#pragma once

#include <string>
#include <vector>

#include "uefi/base.h"

struct FAKE_EXPLORER {
  std::vector<UINT32> Tasks;
  std::vector<UINT8> ChosenPath;
  std::u16string Description;
  EFI_STATUS AddStatus = EFI_NOT_STARTED;
};
extern FAKE_EXPLORER FakeExplorer;
