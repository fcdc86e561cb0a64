// The host's "bootorder" file, walked as the boot manager walks it: every entry translates into a bounded text
// or a status, and each entry that the walk skips moves the cursor on, so that the walk ends.
#include <cstdlib>
#include <string>

#include "boot-manager/platform/host_boot_order.h"

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  const CHAR8* Cursor = Text.c_str();
  for (;;) {
    CHAR16 Output[64];
    UINTN OutputSize = sizeof(Output) / sizeof(Output[0]);
    const CHAR8* Before = Cursor;
    const EFI_STATUS Status = HostBootOrderTranslateNext(&Cursor, Output, &OutputSize);
    if (Cursor < Text.c_str() || Cursor > Text.c_str() + Size) abort();
    if (Status == EFI_SUCCESS && OutputSize > sizeof(Output) / sizeof(Output[0])) abort();
    if (Status != EFI_SUCCESS && Status != EFI_UNSUPPORTED && Status != EFI_PROTOCOL_ERROR &&
        Status != EFI_BUFFER_TOO_SMALL)
      return 0;
    if (Cursor == Before) abort();
  }
}
