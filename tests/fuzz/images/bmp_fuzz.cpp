// Logo files from the flash or a supplier: any BMP converts within its own bytes into a blt buffer of the size
// announced, or is refused.
#include <vector>

#include "boot-manager/bds/bds.h"
#include "foundation/memory/pool.h"
#include "support/fake_boot_services.h"
#include "uefi/console/graphics_output.h"

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  static FakeBootServices Services;
  Services.PoolTypes.clear();  // a record of every allocation, which would grow over the run
  std::vector<UINT8> Image(Data, Data + Size);
  void* Blt = nullptr;
  UINTN BltSize = 0, Height = 0, Width = 0;
  if (LogoBmpToBlt(Image.data(), Image.size(), &Blt, &BltSize, &Height, &Width) == EFI_SUCCESS) PoolFree(Blt);
  // The caller's own, too-small buffer.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Small[4];
  void* Given = Small;
  UINTN GivenSize = sizeof(Small);
  LogoBmpToBlt(Image.data(), Image.size(), &Given, &GivenSize, &Height, &Width);
  return 0;
}
