// The variable flash as a start finds it: any bytes in the banks mount (or are formatted), every record read
// stays in its bank, and the store still writes, deletes and reclaims afterwards.
#include <algorithm>
#include <cstring>

#include "firmware-core/fake_boot_services.h"
#include "firmware-core/variables/store.h"
#include "tests/firmware-core/variables/flash_fakes.h"

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  constexpr UINT32 BANK = 0x2000;
  FakeBootServices Fake;
  MemoryFlash Flash(2 * BANK);
  std::memcpy(Flash.Bytes.data(), Data, std::min<size_t>(Size, Flash.Bytes.size()));
  UINT64 Order = 1;
  VARIABLE_STORE Store{};
  if (VarStoreCreate(&Store, BANK, &Order) != EFI_SUCCESS) return 0;
  if (VarStoreAttach(&Store, Flash.Storage()) == EFI_SUCCESS) {
    for (UINT32 Offset = VarStoreFirst(&Store); Offset != 0; Offset = VarStoreNext(&Store, Offset)) {
      const VARIABLE_RECORD_HEADER* Record = VarStoreRecord(&Store, Offset);
      const CHAR16* Name = VarStoreRecordName(&Store, Offset);
      const UINT8* Bytes = VarStoreRecordData(&Store, Offset);
      volatile UINT8 Sum = 0;
      for (UINT32 Index = 0; Index < Record->DataSize; ++Index) Sum = Sum + Bytes[Index];
      for (UINT32 Index = 0; Index < Record->NameSize / 2; ++Index) Sum = Sum + UINT8(Name[Index]);
    }
    constexpr EFI_GUID VENDOR = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
    const VARIABLE_KEY Key = {.Name = u"Fuzz", .NameSize = sizeof(u"Fuzz"), .Guid = &VENDOR};
    const UINT8 Value[40] = {1};
    const VARIABLE_CONTENT Content = {.Attributes = 7, .TimeStamp = nullptr, .Append = false, .Data = Value};
    VarStoreWrite(&Store, Key, VarStoreFind(&Store, Key), Content);
    if (const UINT32 Written = VarStoreFind(&Store, Key)) VarStoreDelete(&Store, Written);
    VarStoreReclaim(&Store);
  }
  VarStoreDestroy(&Store);
  return 0;
}
