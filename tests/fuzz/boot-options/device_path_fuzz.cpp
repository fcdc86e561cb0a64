// Device paths from outside (load options, variables) and device-path texts: a path that passes the size check
// turns into text and back, and any text turns into a path or nothing, without reading past either.
#include <vector>

#include "firmware-core/device-path/device_path_services.h"
#include "foundation/memory/pool.h"
#include "support/fake_boot_services.h"

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  static FakeBootServices Services;
  Services.PoolTypes.clear();  // a record of every allocation, which would grow over the run
  std::vector<UINT8> Bytes(Data, Data + Size);
  const auto* Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Bytes.data());
  if (Size >= sizeof(EFI_DEVICE_PATH_PROTOCOL) && DevicePathValidSize(Path, Size) != 0) {
    for (const BOOLEAN DisplayOnly : {FALSE, TRUE}) {
      PoolPtr<CHAR16> Text(DevicePathToText.ConvertDevicePathToText(Path, DisplayOnly, !DisplayOnly));
      if (Text) PoolFree(DevicePathFromText.ConvertTextToDevicePath(Text.Get()));
    }
  }
  std::vector<CHAR16> Text(Size / 2 + 1);
  for (size_t Index = 0; Index + 1 < Size; Index += 2) Text[Index / 2] = CHAR16(Data[Index] | Data[Index + 1] << 8);
  Text.back() = 0;
  PoolFree(DevicePathFromText.ConvertTextToDevicePath(Text.data()));
  return 0;
}
