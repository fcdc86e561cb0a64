// HII package lists and strings over the HII database and string protocols.
#include "foundation/hii/hii.h"

#include "foundation/hii/language.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/services/variables.h"
#include "foundation/strings/strings.h"
#include "uefi/hii/hii_database.h"
#include "uefi/hii/hii_string.h"

namespace {
constexpr UINTN BLOB_LENGTH_SIZE = 4;
constexpr UINT8 END_PACKAGE[] = {0x04, 0x00, 0x00, EFI_HII_PACKAGE_END};
constexpr CHAR8 PRIVATE_LANGUAGE_PREFIX[] = "x-UEFI";

bool IsPrivateLanguage(const CHAR8* Language) {
  return AsciiStrCompareN(Language, PRIVATE_LANGUAGE_PREFIX, sizeof(PRIVATE_LANGUAGE_PREFIX) - 1) == 0;
}

// A terminated pool copy of a variable's value; empty when the variable does not exist.
CHAR8* ReadLanguageVariable(const CHAR16* Name) {
  void* Value = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(VarReadGlobalAlloc(Name, &Value, &Size))) return static_cast<CHAR8*>(PoolAllocZeroed(1));
  return static_cast<CHAR8*>(PoolRealloc(Size, Size + 1, Value));
}
}  // namespace

EFI_HII_HANDLE EFIAPI HiiPackageListAdd(const EFI_GUID* PackageListGuid, EFI_HANDLE DeviceHandle, ...) {
  VA_LIST Blobs;
  VA_START(Blobs, DeviceHandle);
  UINTN PackageBytes = 0;
  bool Malformed = false;
  while (const auto* Blob = VA_ARG(Blobs, const UINT8*)) {
    const UINT32 Length = MemReadUnaligned32(Blob);
    if (Length < BLOB_LENGTH_SIZE) Malformed = true;
    PackageBytes += Length - BLOB_LENGTH_SIZE;
  }
  VA_END(Blobs);
  if (Malformed || PackageBytes == 0 || !LibHiiDatabase) return nullptr;

  const UINTN ListSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + PackageBytes + sizeof(END_PACKAGE);
  if (ListSize > 0xFFFFFFFF) return nullptr;
  PoolPtr<UINT8> List(static_cast<UINT8*>(PoolAllocZeroed(ListSize)));
  if (!List) return nullptr;
  auto* Header = reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(List.Get());
  MemGuidCopy(&Header->PackageListGuid, PackageListGuid);
  Header->PackageLength = UINT32(ListSize);
  UINT8* Here = List.Get() + sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  VA_START(Blobs, DeviceHandle);
  while (const auto* Blob = VA_ARG(Blobs, const UINT8*)) {
    const UINT32 Length = MemReadUnaligned32(Blob) - BLOB_LENGTH_SIZE;
    MemCopy(Here, Blob + BLOB_LENGTH_SIZE, Length);
    Here += Length;
  }
  VA_END(Blobs);
  MemCopy(Here, END_PACKAGE, sizeof(END_PACKAGE));

  EFI_HII_HANDLE Handle = nullptr;
  if (EFI_ERROR(LibHiiDatabase->NewPackageList(LibHiiDatabase, Header, DeviceHandle, &Handle))) return nullptr;
  return Handle;
}

EFI_STATUS HiiPackageListRemove(EFI_HII_HANDLE HiiHandle) {
  if (!LibHiiDatabase) return EFI_NOT_FOUND;
  return LibHiiDatabase->RemovePackageList(LibHiiDatabase, HiiHandle);
}

CHAR8* HiiPackageLangs(EFI_HII_HANDLE HiiHandle) {
  if (!LibHiiString) return nullptr;
  UINTN Size = 0;
  if (LibHiiString->GetLanguages(LibHiiString, HiiHandle, nullptr, &Size) != EFI_BUFFER_TOO_SMALL) return nullptr;
  // One byte more than asked, so that the list is terminated whatever the protocol wrote.
  PoolPtr<CHAR8> Languages(static_cast<CHAR8*>(PoolAllocZeroed(Size + 1)));
  if (!Languages) return nullptr;
  if (EFI_ERROR(LibHiiString->GetLanguages(LibHiiString, HiiHandle, Languages.Get(), &Size))) return nullptr;
  return Languages.Release();
}

EFI_STRING_ID HiiStringSetAllLangs(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR16* String,
                                   const CHAR8* Languages) {
  if (!LibHiiString) return 0;
  PoolPtr<CHAR8> List(Languages ? static_cast<CHAR8*>(PoolAllocCopy(AsciiStrByteSize(Languages), Languages))
                                : HiiPackageLangs(HiiHandle));
  if (!List) return 0;
  bool Called = false;
  EFI_STATUS Status = EFI_SUCCESS;
  for (CHAR8* Entry = List.Get(); *Entry && !EFI_ERROR(Status);) {
    CHAR8* End = Entry;
    while (*End && *End != ';') ++End;
    const bool Last = *End == 0;
    *End = 0;
    if (*Entry && !(Languages == nullptr && IsPrivateLanguage(Entry))) {
      Called = true;
      Status = StringId == 0
                   ? LibHiiString->NewString(LibHiiString, HiiHandle, &StringId, Entry, nullptr, String, nullptr)
                   : LibHiiString->SetString(LibHiiString, HiiHandle, StringId, Entry, String, nullptr);
    }
    Entry = Last ? End : End + 1;
  }
  return Called && !EFI_ERROR(Status) ? StringId : 0;
}

CHAR16* HiiStringGetBestLang(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8* Language) {
  PoolPtr<CHAR8> Supported(HiiPackageLangs(HiiHandle));
  if (!Supported) return nullptr;
  PoolPtr<CHAR8> Platform(ReadLanguageVariable(u"PlatformLang"));
  PoolPtr<CHAR8> Best(LangPickBest(Supported.Get(), FALSE, Language ? Language : "", Platform ? Platform.Get() : "",
                                   Supported.Get(), nullptr));
  if (!Best) return nullptr;

  UINTN Size = 0;
  if (LibHiiString->GetString(LibHiiString, Best.Get(), HiiHandle, StringId, nullptr, &Size, nullptr) !=
      EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  PoolPtr<CHAR16> Text(static_cast<CHAR16*>(PoolAllocZeroed(Size + sizeof(CHAR16))));
  if (!Text) return nullptr;
  if (EFI_ERROR(LibHiiString->GetString(LibHiiString, Best.Get(), HiiHandle, StringId, Text.Get(), &Size, nullptr))) {
    return nullptr;
  }
  return Text.Release();
}
