// The variable flash as a start finds it: any bytes in the two banks mount (or are formatted), every record read
// stays in its bank, and the store still writes, deletes and reclaims afterwards. What the store reports done
// is on the flash: mounted again, it holds the variables it held before, each with its creation order, and the
// one written or deleted. Only a damaged flash gives two variables one order, and those may swap places.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "firmware-core/variables/store.h"
#include "support/fake_boot_services.h"
#include "tests/firmware-core/variables/flash_fakes.h"

namespace {
// The smallest bank a store takes; the input is the flash from its first byte, bank 0 and then bank 1.
constexpr UINT32 BANK = 4 * VARIABLE_STORE_BLOCK_SIZE;

constexpr EFI_GUID VENDOR = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
constexpr VARIABLE_KEY WRITTEN = {.Name = u"Fuzz", .NameSize = sizeof(u"Fuzz"), .Guid = &VENDOR};

struct VARIABLE {
  UINT64 Order;
  std::u16string Name;
  EFI_GUID Vendor;
  UINT32 Attributes;
  std::vector<UINT8> Data;
  bool operator==(const VARIABLE&) const = default;
};

// By creation order, and variables of one order by vendor and name.
bool Before(const VARIABLE& A, const VARIABLE& B) {
  if (A.Order != B.Order) return A.Order < B.Order;
  if (const int Vendor = std::memcmp(&A.Vendor, &B.Vendor, sizeof(EFI_GUID))) return Vendor < 0;
  return A.Name < B.Name;
}

// The current variables in creation order, each read whole from the image.
std::vector<VARIABLE> Listed(const VARIABLE_STORE& Store) {
  std::vector<VARIABLE> Variables;
  for (UINT32 Offset = VarStoreFirst(&Store); Offset != 0; Offset = VarStoreNext(&Store, Offset)) {
    const VARIABLE_RECORD_HEADER* Record = VarStoreRecord(&Store, Offset);
    const CHAR16* Name = VarStoreRecordName(&Store, Offset);
    const UINT8* Data = VarStoreRecordData(&Store, Offset);
    VARIABLE Variable{.Order = Record->Order,
                      .Name = std::u16string(Name, Record->NameSize / 2),
                      .Vendor = {},
                      .Attributes = Record->Attributes,
                      .Data = std::vector<UINT8>(Data, Data + Record->DataSize)};
    std::memcpy(&Variable.Vendor, &Record->VendorGuid, sizeof(EFI_GUID));
    Variables.push_back(std::move(Variable));
  }
  std::sort(Variables.begin(), Variables.end(), Before);
  return Variables;
}

bool IsWritten(const VARIABLE& Variable) {
  return Variable.Vendor == VENDOR && Variable.Name == std::u16string(WRITTEN.Name, WRITTEN.NameSize / 2);
}

// Mounts a second store on a copy of the flash as the next start would (a mount may rewrite the flash, which
// the first store must not see), and lists it.
std::vector<VARIABLE> Remounted(const MemoryFlash& Flash) {
  MemoryFlash Copy(Flash.Bytes.size());
  Copy.Bytes = Flash.Bytes;
  UINT64 Order = 1;
  VARIABLE_STORE Store{};
  if (VarStoreCreate(&Store, BANK, &Order) != EFI_SUCCESS) std::abort();
  if (VarStoreAttach(&Store, Copy.Storage()) != EFI_SUCCESS) std::abort();
  std::vector<VARIABLE> Variables = Listed(Store);
  VarStoreDestroy(&Store);
  return Variables;
}

// Variables with the written one replaced by Value (or gone, when Value is empty). A rewrite keeps
// the creation order of the copy it replaces.
std::vector<VARIABLE> Expected(std::vector<VARIABLE> Variables, const VARIABLE* Value) {
  auto Old = std::find_if(Variables.begin(), Variables.end(), IsWritten);
  if (Old != Variables.end() && Value) {
    if (Old->Order != Value->Order) std::abort();
    *Old = *Value;
  } else if (Old != Variables.end()) {
    Variables.erase(Old);
  } else if (Value) {
    Variables.push_back(*Value);
    std::sort(Variables.begin(), Variables.end(), Before);
  }
  return Variables;
}

void Check(const MemoryFlash& Flash, const std::vector<VARIABLE>& Wanted) {
  if (Remounted(Flash) != Wanted) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  FakeBootServices Fake;
  MemoryFlash Flash(2 * BANK);
  std::memcpy(Flash.Bytes.data(), Data, std::min<size_t>(Size, Flash.Bytes.size()));
  UINT64 Order = 1;
  VARIABLE_STORE Store{};
  if (VarStoreCreate(&Store, BANK, &Order) != EFI_SUCCESS) std::abort();
  if (VarStoreAttach(&Store, Flash.Storage()) == EFI_SUCCESS) {
    const std::vector<VARIABLE> Mounted = Listed(Store);
    Check(Flash, Mounted);

    const UINT8 Value[40] = {1, 2, 3};
    const VARIABLE_CONTENT Content = {.Attributes = 7, .TimeStamp = nullptr, .Append = false, .Data = Value};
    std::vector<VARIABLE> Now = Mounted;
    if (VarStoreWrite(&Store, WRITTEN, VarStoreFind(&Store, WRITTEN), Content) == EFI_SUCCESS) {
      const UINT32 Offset = VarStoreFind(&Store, WRITTEN);
      if (Offset == 0) std::abort();
      const VARIABLE Written{.Order = VarStoreRecord(&Store, Offset)->Order,
                             .Name = std::u16string(WRITTEN.Name, WRITTEN.NameSize / 2),
                             .Vendor = VENDOR,
                             .Attributes = 7,
                             .Data = std::vector<UINT8>(Value, Value + sizeof(Value))};
      Now = Expected(Mounted, &Written);
      Check(Flash, Now);
    }
    if (const UINT32 Found = VarStoreFind(&Store, WRITTEN); Found && VarStoreDelete(&Store, Found) == EFI_SUCCESS) {
      Now = Expected(Now, nullptr);
      Check(Flash, Now);
    }
    if (VarStoreReclaim(&Store) == EFI_SUCCESS) Check(Flash, Now);
  }
  VarStoreDestroy(&Store);
  return 0;
}
