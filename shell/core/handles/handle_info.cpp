// GUID names from the tables and the registered list, handle index numbers, driver names and handle buffers.
#include "foundation/collections/lists.h"
#include "foundation/collections/sort.h"
#include "foundation/hii/hii.h"
#include "foundation/hii/language.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/services/variables.h"
#include "foundation/status.h"
#include "handle_info_strings.h"
#include "shell/core/handles/guid_names.h"
#include "uefi/driver-model/driver_model.h"

namespace {

// Names registered at run time; each entry owns its GUID copy.
GUID_NAME_ENTRY* Dynamic;
UINT64 DynamicCount;
EFI_HII_HANDLE Package;

struct HANDLE_INDEX_ENTRY {
  LIST_LINK Link;
  EFI_HANDLE Handle;
  UINT64 Index;
};
LIST_LINK IndexList;
UINT64 NextIndex;  // 0 while the table has not been built

BOOLEAN SameNoCase(const CHAR16* First, const CHAR16* Second) { return SortCompareStrNoCase(&First, &Second) == 0; }

BOOLEAN HandleExists(EFI_HANDLE Handle) {
  EFI_GUID** Protocols = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(LibBootServices->ProtocolsPerHandle(Handle, &Protocols, &Count))) return FALSE;
  PoolFree(Protocols);
  return TRUE;
}

HANDLE_INDEX_ENTRY* AddIndex(EFI_HANDLE Handle) {
  auto* Entry = static_cast<HANDLE_INDEX_ENTRY*>(PoolAllocZeroed(sizeof(HANDLE_INDEX_ENTRY)));
  if (!Entry) return nullptr;
  Entry->Handle = Handle;
  Entry->Index = NextIndex++;
  ListInsertTail(&IndexList, &Entry->Link);
  return Entry;
}

// A row's name matches when its text in the language reads the same, case ignored.
BOOLEAN RowNamed(const GUID_NAME_ENTRY& Row, const CHAR16* Name, const CHAR8* Language) {
  PoolPtr<CHAR16> Text(HiiStringGetBestLang(Package, Row.StringId, Language));
  return Text && SameNoCase(Text.Get(), Name);
}

}  // namespace

EFI_STATUS EFIAPI HandleInfoConstruct(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  Dynamic = nullptr;
  DynamicCount = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HandleInfoDestruct(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  for (UINT64 Index = 0; Index < DynamicCount; ++Index) PoolFree(const_cast<EFI_GUID*>(Dynamic[Index].Guid));
  PoolFree(Dynamic);
  Dynamic = nullptr;
  DynamicCount = 0;
  if (Package) HiiPackageListRemove(Package);
  Package = nullptr;
  if (NextIndex) {
    while (!ListIsEmpty(&IndexList)) {
      LIST_LINK* Link = ListFirst(&IndexList);
      ListRemove(Link);
      PoolFree(Link);
    }
    NextIndex = 0;
  }
  return EFI_SUCCESS;
}

EFI_HII_HANDLE HandleInfoEnsureHiiPackage() {
  if (!Package) Package = HiiPackageListAdd(&HANDLE_INFO_PACKAGE_LIST_GUID, LibImageHandle, HandleInfoStrings, nullptr);
  return Package;
}

const GUID_NAME_ENTRY* HandleInfoFindGuidEntry(const EFI_GUID* Guid) {
  if (!Guid) return nullptr;
  for (UINT64 Index = 0; Index < DynamicCount; ++Index) {
    if (*Dynamic[Index].Guid == *Guid) return &Dynamic[Index];
  }
  for (UINTN Index = 0; Index < HANDLE_INFO_MAIN_TABLE_ROWS; ++Index) {
    const GUID_NAME_ENTRY& Row = HANDLE_INFO_MAIN_TABLE[Index];
    if (Row.Guid && *Row.Guid == *Guid) return &Row;
  }
  return nullptr;
}

CHAR16* HandleInfoGuidToName(const EFI_GUID* Guid, const CHAR8* Language) {
  if (!HandleInfoEnsureHiiPackage()) return nullptr;
  const GUID_NAME_ENTRY* Row = HandleInfoFindGuidEntry(Guid);
  return HiiStringGetBestLang(Package, Row ? Row->StringId : STR_GUID_UNKNOWN_DEVICE, Language);
}

EFI_STATUS HandleInfoGuidFromName(const CHAR16* Name, const CHAR8* Language, const EFI_GUID** Result) {
  if (!Result) return EFI_INVALID_PARAMETER;
  *Result = nullptr;
  if (!Name) return EFI_INVALID_PARAMETER;
  if (!HandleInfoEnsureHiiPackage()) return EFI_NOT_FOUND;
  // A row without a GUID has nothing to answer with.
  for (UINTN Index = 0; Index < HANDLE_INFO_MAIN_TABLE_ROWS; ++Index) {
    const GUID_NAME_ENTRY& Row = HANDLE_INFO_MAIN_TABLE[Index];
    if (Row.Guid && RowNamed(Row, Name, Language)) {
      *Result = Row.Guid;
      return EFI_SUCCESS;
    }
  }
  for (UINT64 Index = 0; Index < DynamicCount; ++Index) {
    if (RowNamed(Dynamic[Index], Name, Language)) {
      *Result = Dynamic[Index].Guid;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS HandleInfoAddGuidName(const EFI_GUID* Guid, const CHAR16* Name, const CHAR8* Language) {
  if (!Guid || !Name) return EFI_INVALID_PARAMETER;
  if (!HandleInfoEnsureHiiPackage()) return EFI_OUT_OF_RESOURCES;
  if (HandleInfoFindGuidEntry(Guid)) return EFI_ACCESS_DENIED;
  const EFI_STRING_ID Id = HiiStringSetAllLangs(Package, 0, Name, nullptr);
  if (Id == 0) return EFI_OUT_OF_RESOURCES;
  return HandleInfoAppendDynamicGuid(Guid, Id, nullptr);
}

// A failed growth keeps the names registered so far.
EFI_STATUS HandleInfoAppendDynamicGuid(const EFI_GUID* Guid, EFI_STRING_ID StringId, PROTOCOL_INFO_DUMPER Dumper) {
  if (!Guid) return EFI_INVALID_PARAMETER;
  PoolPtr<EFI_GUID> Copy(static_cast<EFI_GUID*>(PoolAllocCopy(sizeof(EFI_GUID), Guid)));
  if (!Copy) return EFI_OUT_OF_RESOURCES;
  const UINTN OldSize = UINTN(DynamicCount) * sizeof(GUID_NAME_ENTRY);
  auto* Grown = static_cast<GUID_NAME_ENTRY*>(PoolRealloc(OldSize, OldSize + sizeof(GUID_NAME_ENTRY), Dynamic));
  if (!Grown) return EFI_OUT_OF_RESOURCES;
  Dynamic = Grown;
  Dynamic[DynamicCount++] = {StringId, Copy.Release(), Dumper};
  return EFI_SUCCESS;
}

CHAR16* HandleInfoDumpProtocol(EFI_HANDLE Handle, const EFI_GUID* Guid, BOOLEAN Verbose) {
  if (!Handle || !Guid) return nullptr;
  const GUID_NAME_ENTRY* Row = HandleInfoFindGuidEntry(Guid);
  return Row && Row->Dumper ? Row->Dumper(Handle, Verbose) : nullptr;
}

CHAR8* HandleInfoPickLanguage(const CHAR8* Supported, const CHAR8* Language, BOOLEAN Iso639) {
  if (!Supported) return nullptr;
  void* Setting = nullptr;
  UINTN Size = 0;
  VarReadGlobalAlloc(Iso639 ? u"Lang" : u"PlatformLang", &Setting, &Size);
  // The variable's data may be unterminated: read it through a terminated copy.
  PoolPtr<CHAR8> Variable(static_cast<CHAR8*>(PoolAllocZeroed(Size + 1)));
  if (Variable && Setting) MemCopy(Variable.Get(), Setting, Size);
  PoolFree(Setting);
  return LangPickBest(Supported, Iso639, Language ? Language : "", Variable ? Variable.Get() : "", Supported, nullptr);
}

const CHAR16* HandleInfoGetDriverName(EFI_HANDLE Driver, const CHAR8* Language) {
  for (const EFI_GUID* Guid : {&EFI_COMPONENT_NAME2_PROTOCOL_GUID, &EFI_COMPONENT_NAME_PROTOCOL_GUID}) {
    void* Interface = nullptr;
    if (EFI_ERROR(LibBootServices->OpenProtocol(Driver, Guid, &Interface, LibImageHandle, nullptr,
                                                EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      continue;
    }
    // Both versions share the layout; the first keeps picking in the RFC 4646 mode.
    auto* Names = static_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(Interface);
    PoolPtr<CHAR8> Picked(HandleInfoPickLanguage(Names->SupportedLanguages, Language, FALSE));
    CHAR16* Name = nullptr;
    if (!EFI_ERROR(Names->GetDriverName(Names, Picked.Get(), &Name)) && Name) return Name;
  }
  return nullptr;
}

EFI_STATUS HandleInfoBuildIndexTable() {
  if (NextIndex) return EFI_SUCCESS;
  ListInit(&IndexList);
  NextIndex = 1;
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  TRY(LibBootServices->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles));
  PoolPtr<EFI_HANDLE> Owned(Handles);
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (!AddIndex(Handles[Index])) return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

UINT64 HandleInfoHandleToIndex(EFI_HANDLE Handle) {
  if (!Handle || EFI_ERROR(HandleInfoBuildIndexTable())) return 0;
  for (LIST_LINK* Link = ListFirst(&IndexList); !ListIsHead(&IndexList, Link); Link = ListNext(&IndexList, Link)) {
    auto* Entry = reinterpret_cast<HANDLE_INDEX_ENTRY*>(Link);
    if (Entry->Handle != Handle) continue;
    if (HandleExists(Handle)) return Entry->Index;
    ListRemove(Link);
    PoolFree(Entry);
    return 0;
  }
  if (!HandleExists(Handle)) return 0;
  HANDLE_INDEX_ENTRY* Entry = AddIndex(Handle);
  return Entry ? Entry->Index : 0;
}

EFI_HANDLE HandleInfoIndexToHandle(UINT64 Index) {
  if (EFI_ERROR(HandleInfoBuildIndexTable()) || Index >= NextIndex) return nullptr;
  for (LIST_LINK* Link = ListFirst(&IndexList); !ListIsHead(&IndexList, Link); Link = ListNext(&IndexList, Link)) {
    auto* Entry = reinterpret_cast<HANDLE_INDEX_ENTRY*>(Link);
    if (Entry->Index != Index || !Entry->Handle) continue;
    if (HandleExists(Entry->Handle)) return Entry->Handle;
    Entry->Handle = nullptr;
    return nullptr;
  }
  return nullptr;
}

void* HandleInfoAppendBuffer(void** Buffer, UINT64* Size, const void* Data, UINT64 Bytes) {
  if (!Buffer) return nullptr;
  if (!Data || Bytes == 0) return *Buffer;
  const UINTN Old = Size ? UINTN(*Size) : 0;
  void* Grown = Old == 0 ? PoolAlloc(UINTN(Bytes)) : PoolRealloc(Old, Old + UINTN(Bytes), *Buffer);
  if (!Grown) return nullptr;
  MemCopy(static_cast<UINT8*>(Grown) + Old, Data, UINTN(Bytes));
  *Buffer = Grown;
  if (Size) *Size += Bytes;
  return Grown;
}

EFI_HANDLE* HandleInfoGetHandleBuffer(const EFI_GUID* Protocol) {
  const EFI_LOCATE_SEARCH_TYPE Type = Protocol ? ByProtocol : AllHandles;
  UINTN Size = 0;
  if (LibBootServices->LocateHandle(Type, Protocol, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) return nullptr;
  PoolPtr<EFI_HANDLE> Handles(static_cast<EFI_HANDLE*>(PoolAllocZeroed(Size + sizeof(EFI_HANDLE))));
  if (!Handles) return nullptr;
  if (EFI_ERROR(LibBootServices->LocateHandle(Type, Protocol, nullptr, &Size, Handles.Get()))) return nullptr;
  return Handles.Release();
}

EFI_HANDLE* HandleInfoGetHandlesForGuids(const EFI_GUID* const* Guids) {
  if (!Guids) return nullptr;
  UINTN Total = 0;
  for (const EFI_GUID* const* Guid = Guids; *Guid; ++Guid) {
    UINTN Size = 0;
    if (LibBootServices->LocateHandle(ByProtocol, *Guid, nullptr, &Size, nullptr) == EFI_BUFFER_TOO_SMALL) {
      Total += Size;
    }
  }
  if (Total == 0) return nullptr;
  auto* Handles = static_cast<EFI_HANDLE*>(PoolAllocZeroed(Total + sizeof(EFI_HANDLE)));
  if (!Handles) return nullptr;
  UINTN Used = 0;  // bytes
  for (const EFI_GUID* const* Guid = Guids; *Guid; ++Guid) {
    UINTN Size = Total - Used;
    if (!EFI_ERROR(
            LibBootServices->LocateHandle(ByProtocol, *Guid, nullptr, &Size,
                                          reinterpret_cast<EFI_HANDLE*>(reinterpret_cast<UINT8*>(Handles) + Used)))) {
      Used += Size;
    }
  }
  // Each handle once, in order of first occurrence.
  UINTN Count = Used / sizeof(EFI_HANDLE);
  UINTN Kept = 0;
  for (UINTN Index = 0; Index < Count; ++Index) {
    BOOLEAN Seen = FALSE;
    for (UINTN Earlier = 0; Earlier < Kept && !Seen; ++Earlier) Seen = Handles[Earlier] == Handles[Index];
    if (!Seen) Handles[Kept++] = Handles[Index];
  }
  for (UINTN Index = Kept; Index <= Count; ++Index) Handles[Index] = nullptr;
  return Handles;
}
