// TokenStoreLate: serves the early phase's database (in place, in its HOB) and the DXE database (from this
// driver's own firmware file) under one system-wide numbering: 1..P reach the first, P+1..P+D the second.
// Members run at TPL_NOTIFY or below; the lock raises to TPL_NOTIFY while a value is read or stored.
#include "pcd/late/token_store_late.h"

#include "foundation/collections/lists.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/dxe-services/fv_sections.h"
#include "libraries/dxe-services/hob_list.h"
#include "libraries/dxe-services/tables_events.h"
#include "libraries/net/tpl_lock.h"
#include "pcd/format/pcd_wrappers.h"
#include "pi/firmware_volume.h"
#include "tolv/variable_lock.h"

namespace {
// A section of this driver's own firmware file, from the volume it was loaded from.
EFI_STATUS FvGetOwnSection(EFI_SECTION_TYPE SectionType, UINTN SectionInstance, void** Buffer, UINTN* Size) {
  return FvReadSection(FvImageDeviceHandle(LibImageHandle), &TOKEN_STORE_LATE_CALLER_ID_GUID, SectionType,
                       SectionInstance, Buffer, Size);
}

struct PCD_CALLBACK_ENTRY {
  LIST_LINK Link;
  // NULL marks an entry cancelled while its list was being walked; it is freed once the walk ends.
  PCD_CALLBACK Function;
};

struct PCD_LATE_STATE {
  PCD_DATABASE Pei;
  PCD_DATABASE Dxe;
  UINTN P, D, Total, PlainPei, PlainDxe;
  LIST_LINK* CallbackHeads;
  const EFI_GUID** Spaces;
  UINTN SpaceCount;
  BOOLEAN SpacesBuilt;
  UINTN CallbackWalks;
  TPL_LOCK Lock;
  UINT8 EmptyPeiHeader[sizeof(PCD_DATABASE_HEADER)];
};

PCD_LATE_STATE Late;

void LockAcquire(TPL_LOCK* Lock) {
  Lock->OwnerTpl = LibBootServices->RaiseTPL(Lock->Tpl);
  Lock->State = TPL_LOCK_ACQUIRED;
}

struct LOCK_GUARD {
  LOCK_GUARD() { LockAcquire(&Late.Lock); }
  ~LOCK_GUARD() { UefiLockRelease(&Late.Lock); }
};

UINT8 CurrentSku() { return PcdDbHeader(Late.Dxe) ? PcdDbHeader(Late.Dxe)->SystemSkuId : 0; }

bool IsPei(UINTN TokenNumber) { return TokenNumber <= Late.P; }

const PCD_DATABASE& DatabaseOf(UINTN TokenNumber) { return IsPei(TokenNumber) ? Late.Pei : Late.Dxe; }

UINTN LocalIndexOf(UINTN TokenNumber) { return IsPei(TokenNumber) ? TokenNumber - 1 : TokenNumber - 1 - Late.P; }

bool IsValidToken(UINTN TokenNumber) { return TokenNumber >= 1 && TokenNumber <= Late.Total; }

bool IsPlainToken(UINTN TokenNumber) {
  return (TokenNumber >= 1 && TokenNumber <= Late.PlainPei) ||
         (TokenNumber > Late.P && TokenNumber <= Late.P + Late.PlainDxe);
}

void* ZeroPool(UINTN Size) { return PoolAllocZeroed(Size); }
}  // namespace

// The decoding rules in this phase's forms: IsPei picks the early database or this driver's own; the current SKU
// is this driver's for both.
UINT32 PcdLateLocalToken(BOOLEAN IsPeiDatabase, UINTN LocalIndex) {
  return PcdDbLocalToken(IsPeiDatabase ? Late.Pei : Late.Dxe, LocalIndex, CurrentSku());
}
UINT32 PcdLateSkuResolve(BOOLEAN IsPeiDatabase, UINT32 Word, UINTN DatumSize) {
  return PcdDbSkuResolve(IsPeiDatabase ? Late.Pei : Late.Dxe, Word, DatumSize, CurrentSku());
}
const UINT8* PcdLateSkuIdList(BOOLEAN IsPeiDatabase, UINTN Offset) {
  return PcdDbSkuIdList(IsPeiDatabase ? Late.Pei : Late.Dxe, Offset);
}
UINTN PcdLateSizeTableIndex(BOOLEAN IsPeiDatabase, UINTN LocalIndex) {
  return PcdDbSizeTableIndex(IsPeiDatabase ? Late.Pei : Late.Dxe, LocalIndex);
}
UINTN PcdLateGetPtrSize(BOOLEAN IsPeiDatabase, UINTN LocalIndex, BOOLEAN Maximum) {
  return PcdDbGetPtrSize(IsPeiDatabase ? Late.Pei : Late.Dxe, LocalIndex, CurrentSku(), Maximum);
}
BOOLEAN PcdLateSetPtrSize(BOOLEAN IsPeiDatabase, UINTN LocalIndex, UINTN* Size) {
  return PcdDbSetPtrSize(IsPeiDatabase ? Late.Pei : Late.Dxe, LocalIndex, CurrentSku(), Size);
}
CHAR8* PcdLateTokenName(BOOLEAN IsPeiDatabase, UINTN LocalIndex, BOOLEAN OnlyTokenSpace) {
  return PcdDbTokenName(IsPeiDatabase ? Late.Pei : Late.Dxe, LocalIndex, OnlyTokenSpace, ZeroPool);
}
EFI_STATUS PcdLateGetInfoEx(BOOLEAN IsPeiDatabase, const EFI_GUID* Guid, UINTN ExTokenNumber, EFI_PCD_INFO* Info) {
  return PcdDbGetInfoEx(IsPeiDatabase ? Late.Pei : Late.Dxe, Guid, ExTokenNumber, IsPeiDatabase ? 1 : Late.P + 1,
                        CurrentSku(), Info, ZeroPool);
}

namespace {

UINTN TokenSize(UINTN TokenNumber) {
  if (!IsValidToken(TokenNumber)) return 0;
  return PcdDbGetSize(DatabaseOf(TokenNumber), LocalIndexOf(TokenNumber), CurrentSku());
}

PCD_CALLBACK_ENTRY* FindCallback(LIST_LINK* Head, PCD_CALLBACK Function) {
  for (LIST_LINK* Link = ListFirst(Head); !ListIsHead(Head, Link); Link = ListNext(Head, Link)) {
    auto* Entry = BASE_CR(Link, PCD_CALLBACK_ENTRY, Link);
    if (Entry->Function == Function) return Entry;
  }
  return nullptr;
}

// Frees the entries cancelled during walks, once no walk is under way.
void SweepCancelledCallbacks() {
  for (UINTN Token = 0; Token < Late.Total; ++Token) {
    LIST_LINK* Head = &Late.CallbackHeads[Token];
    for (LIST_LINK* Link = ListFirst(Head); !ListIsHead(Head, Link);) {
      auto* Entry = BASE_CR(Link, PCD_CALLBACK_ENTRY, Link);
      Link = ListNext(Head, Link);
      if (Entry->Function == nullptr) {
        ListRemove(&Entry->Link);
        PoolFree(Entry);
      }
    }
  }
}

void PcdLateInvokeCallbacks(UINTN ExTokenNumber, const EFI_GUID* Guid, UINTN TokenNumber, void* Data, UINTN Size) {
  if (!IsValidToken(TokenNumber) || Late.CallbackHeads == nullptr) return;
  LIST_LINK* Head = &Late.CallbackHeads[TokenNumber - 1];
  // Callbacks may cancel themselves or others: cancelled entries stay linked, inert, until the walk ends.
  ++Late.CallbackWalks;
  for (LIST_LINK* Link = ListFirst(Head); !ListIsHead(Head, Link); Link = ListNext(Head, Link)) {
    const auto* Entry = BASE_CR(Link, PCD_CALLBACK_ENTRY, Link);
    if (Entry->Function) Entry->Function(Guid, Guid ? ExTokenNumber : TokenNumber, Data, Size);
  }
  if (--Late.CallbackWalks == 0) SweepCancelledCallbacks();
}

EFI_STATUS PcdLateCallbackRegister(UINTN TokenNumber, const EFI_GUID* Guid, PCD_CALLBACK Callback) {
  if (Guid) TokenNumber = PcdLateExTokenToLocal(Guid, TokenNumber);
  if (!IsValidToken(TokenNumber)) return EFI_NOT_FOUND;
  LIST_LINK* Head = &Late.CallbackHeads[TokenNumber - 1];
  if (FindCallback(Head, Callback)) return EFI_SUCCESS;
  auto* Entry = static_cast<PCD_CALLBACK_ENTRY*>(PoolAllocZeroed(sizeof(PCD_CALLBACK_ENTRY)));
  if (!Entry) return EFI_OUT_OF_RESOURCES;
  Entry->Function = Callback;
  ListInsertTail(Head, &Entry->Link);
  return EFI_SUCCESS;
}

EFI_STATUS PcdLateCallbackUnregister(UINTN TokenNumber, const EFI_GUID* Guid, PCD_CALLBACK Callback) {
  if (Guid) TokenNumber = PcdLateExTokenToLocal(Guid, TokenNumber);
  if (!IsValidToken(TokenNumber)) return EFI_NOT_FOUND;
  PCD_CALLBACK_ENTRY* Entry = FindCallback(&Late.CallbackHeads[TokenNumber - 1], Callback);
  if (!Entry) return EFI_INVALID_PARAMETER;
  if (Late.CallbackWalks != 0) {
    Entry->Function = nullptr;
  } else {
    ListRemove(&Entry->Link);
    PoolFree(Entry);
  }
  return EFI_SUCCESS;
}

EFI_STATUS PcdLateNextExToken(const PCD_DATABASE& Db, const EFI_GUID* Guid, UINTN* TokenNumber) {
  return PcdDbNextExToken(Db, Guid, TokenNumber);
}

// Appends to the space list the spaces of Db's Ex map, in order of first appearance, that are not yet in it.
void PcdLateUniqueTokenSpaces(const PCD_DATABASE& Db) {
  const PCD_EX_MAP_ENTRY* Map = PcdDbExMap(Db);
  if (!Map) return;
  for (UINTN Index = 0; Index < PcdDbExTokenCount(Db); ++Index) {
    const EFI_GUID* Space = PcdDbGuidAt(Db, Map[Index].GuidIndex);
    if (!Space) continue;
    bool Known = false;
    for (UINTN Seen = 0; Seen < Late.SpaceCount && !Known; ++Seen) Known = *Late.Spaces[Seen] == *Space;
    if (!Known) Late.Spaces[Late.SpaceCount++] = Space;
  }
}

void PcdLateLockHiiVariables(BOOLEAN IsPeiDatabase, VARIABLE_LOCK_PROTOCOL* VariableLock) {
  const PCD_DATABASE& Db = IsPeiDatabase ? Late.Pei : Late.Dxe;
  for (UINTN Local = 0; Local < PcdDbTokenCount(Db); ++Local) {
    const UINT32 Resolved = PcdLateLocalToken(IsPeiDatabase, Local);
    if (!(Resolved & PCD_HII_BIT)) continue;
    const PCD_HII_HEAD* Head = PcdDbHiiHead(Db, Resolved);
    if (!Head || !(Head->Property & PCD_HII_READ_ONLY)) continue;
    const CHAR16* Name = PcdDbHiiName(Db, *Head);
    const EFI_GUID* Vendor = PcdDbGuidAt(Db, Head->GuidIndex);
    if (Name && Vendor) VariableLock->RequestToLock(VariableLock, Name, Vendor);
  }
}

// Refreshes an HII token's default storage from its variable, as a get does.
void* GetHiiValue(const PCD_DATABASE& Db, UINTN Local, UINT32 Resolved, UINTN GetSize) {
  const PCD_HII_HEAD* Head = PcdDbHiiHead(Db, Resolved);
  if (!Head) return nullptr;
  UINTN Size = GetSize;
  if (Size == 0) Size = PcdDbGetPtrSize(Db, Local, CurrentSku(), TRUE);
  void* Default = PcdDbHiiDefault(Db, Resolved, Size);
  const CHAR16* Name = PcdDbHiiName(Db, *Head);
  const EFI_GUID* Vendor = PcdDbGuidAt(Db, Head->GuidIndex);
  if (!Default || !Name || !Vendor) return Default;
  void* Variable = nullptr;
  UINTN VariableSize = 0;
  if (EFI_ERROR(PcdLateGetHiiVariable(Vendor, Name, &Variable, &VariableSize))) return Default;
  PoolPtr<UINT8> Owned(static_cast<UINT8*>(Variable));
  PcdDbRefreshHiiDefault(*Head, Default, Size, GetSize, Owned.Get(), VariableSize);
  return Default;
}

// Stores a value once callbacks have run and the size is known to be right. Runs under the lock.
EFI_STATUS PcdLateSetValueCore(UINTN TokenNumber, void* Data, UINTN* Size, BOOLEAN IsPointer) {
  const PCD_DATABASE& Db = DatabaseOf(TokenNumber);
  const UINTN Local = LocalIndexOf(TokenNumber);
  const UINT32 Resolved = PcdLateLocalToken(IsPei(TokenNumber), Local);
  switch (Resolved >> PCD_KIND_SHIFT) {
    case PCD_KIND_VPD: return EFI_INVALID_PARAMETER;
    case PCD_KIND_STRING: {
      if (!PcdLateSetPtrSize(IsPei(TokenNumber), Local, Size)) return EFI_INVALID_PARAMETER;
      void* Value = PcdDbValueAddress(Db, Resolved, *Size);
      if (!Value) return EFI_NOT_FOUND;
      __builtin_memcpy(Value, Data, *Size);
      return EFI_SUCCESS;
    }
    case PCD_KIND_HII:
    case PCD_KIND_HII_STRING: {
      if (IsPointer && !PcdLateSetPtrSize(IsPei(TokenNumber), Local, Size)) return EFI_INVALID_PARAMETER;
      const PCD_HII_HEAD* Head = PcdDbHiiHead(Db, Resolved);
      const CHAR16* Name = Head ? PcdDbHiiName(Db, *Head) : nullptr;
      const EFI_GUID* Vendor = Head ? PcdDbGuidAt(Db, Head->GuidIndex) : nullptr;
      if (!Name || !Vendor) return EFI_NOT_FOUND;
      return PcdLateSetHiiVariable(Vendor, Name, Head->Attributes, Data, *Size, Head->VariableOffset);
    }
    case PCD_KIND_DATA: {
      if (IsPointer) {
        if (!PcdLateSetPtrSize(IsPei(TokenNumber), Local, Size)) return EFI_INVALID_PARAMETER;
      } else if (*Size != 1 && *Size != 2 && *Size != 4 && *Size != 8) {
        return EFI_NOT_FOUND;
      }
      void* Value = PcdDbValueAddress(Db, Resolved, *Size);
      if (!Value) return EFI_NOT_FOUND;
      __builtin_memcpy(Value, Data, *Size);
      return EFI_SUCCESS;
    }
    default: return EFI_NOT_FOUND;
  }
}

PCD_TOKEN_PROTOCOL TokenProtocol = {
    PcdProtoSetSku,
    PcdProtoGet8,
    PcdProtoGet16,
    PcdProtoGet32,
    PcdProtoGet64,
    PcdProtoGetPtr,
    PcdProtoGetBool,
    PcdProtoGetSize,
    PcdProtoGet8Ex,
    PcdProtoGet16Ex,
    PcdProtoGet32Ex,
    PcdProtoGet64Ex,
    PcdProtoGetPtrEx,
    PcdProtoGetBoolEx,
    PcdProtoGetSizeEx,
    PcdProtoSet8,
    PcdProtoSet16,
    PcdProtoSet32,
    PcdProtoSet64,
    PcdProtoSetPtr,
    PcdProtoSetBool,
    PcdProtoSet8Ex,
    PcdProtoSet16Ex,
    PcdProtoSet32Ex,
    PcdProtoSet64Ex,
    PcdProtoSetPtrEx,
    PcdProtoSetBoolEx,
    PcdProtoCallbackOnSet,
    PcdProtoCancelCallback,
    PcdProtoGetNextToken,
    PcdProtoGetNextTokenSpace,
};

EFI_PCD_PROTOCOL PiPcdProtocol = {
    PcdProtoSetSku,         PcdProtoGet8Ex,       PcdProtoGet16Ex,           PcdProtoGet32Ex,   PcdProtoGet64Ex,
    PcdProtoGetPtrEx,       PcdProtoGetBoolEx,    PcdProtoGetSizeEx,         PcdProtoSet8Ex,    PcdProtoSet16Ex,
    PcdProtoSet32Ex,        PcdProtoSet64Ex,      PcdProtoSetPtrEx,          PcdProtoSetBoolEx, PcdProtoCallbackOnSet,
    PcdProtoCancelCallback, PcdProtoGetNextToken, PcdProtoGetNextTokenSpace,
};

PCD_TOKEN_INFO_PROTOCOL TokenInfoProtocol = {PcdProtoGetInfo, PcdProtoGetInfoEx, PcdProtoGetSku};
EFI_GET_PCD_INFO_PROTOCOL PiGetPcdInfoProtocol = {PcdProtoGetInfoEx, PcdProtoGetSku};
}  // namespace

// The wrappers' workers in this phase.
void* PcdPhaseGet(UINTN TokenNumber, UINTN Size) { return PcdLateGetWorker(TokenNumber, Size); }
void* PcdPhaseGetEx(const EFI_GUID* Guid, UINTN Ex, UINTN Size) { return PcdLateGetExWorker(Guid, Ex, Size); }
EFI_STATUS PcdPhaseSet(UINTN TokenNumber, void* Data, UINTN* Size, BOOLEAN IsPointer) {
  return PcdLateSetWorker(TokenNumber, Data, Size, IsPointer);
}
EFI_STATUS PcdPhaseSetEx(UINTN Ex, const EFI_GUID* Guid, void* Data, UINTN* Size, BOOLEAN IsPointer) {
  return PcdLateSetExWorker(Ex, Guid, Data, Size, IsPointer);
}
EFI_STATUS PcdPhaseGetInfo(const EFI_GUID* Guid, UINTN TokenNumber, EFI_PCD_INFO* Info) {
  return PcdLateGetInfoWorker(Guid, TokenNumber, Info);
}

EFI_STATUS EFIAPI PcdLateEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  TRY(PcdLateBuildDatabases());
  EFI_HANDLE Handle = nullptr;
  TRY(LibBootServices->InstallMultipleProtocolInterfaces(&Handle, &PCD_TOKEN_PROTOCOL_GUID, &TokenProtocol,
                                                         &EFI_PCD_PROTOCOL_GUID, &PiPcdProtocol, nullptr));
  const EFI_STATUS Status = LibBootServices->InstallMultipleProtocolInterfaces(
      &Handle, &PCD_TOKEN_INFO_PROTOCOL_GUID, &TokenInfoProtocol, &EFI_GET_PCD_INFO_PROTOCOL_GUID,
      &PiGetPcdInfoProtocol, nullptr);
  void* Registration = nullptr;
  EventCreateProtocolNotify(&VARIABLE_LOCK_PROTOCOL_GUID, TPL_CALLBACK, PcdLateVariableLockNotify, nullptr,
                            &Registration);
  return Status;
}

EFI_STATUS PcdLateBuildDatabases() {
  void* Section = nullptr;
  UINTN SectionSize = 0;
  TRY(FvGetOwnSection(EFI_SECTION_RAW, 0, &Section, &SectionSize));
  PoolPtr<UINT8> Image(static_cast<UINT8*>(Section));
  const PCD_DATABASE Found{Image.Get(), SectionSize};
  const PCD_DATABASE_HEADER* Header = PcdDbHeader(Found);
  if (!Header || Header->Length > SectionSize || Header->Length < sizeof(PCD_DATABASE_HEADER)) {
    return EFI_VOLUME_CORRUPTED;
  }
  const UINTN DxeSize = UINTN(Header->Length) + Header->UninitDataSize;
  PoolPtr<UINT8> Dxe(static_cast<UINT8*>(PoolAllocZeroed(DxeSize)));
  if (!Dxe) return EFI_OUT_OF_RESOURCES;
  __builtin_memcpy(Dxe.Get(), Image.Get(), Header->Length);

  PCD_DATABASE Pei{Late.EmptyPeiHeader, sizeof(Late.EmptyPeiHeader)};
  if (auto* Hob = HobFirstGuid(&PCD_DATABASE_HOB_GUID)) {
    Pei = {reinterpret_cast<UINT8*>(Hob + 1), UINTN(Hob->Header.HobLength) - sizeof(*Hob)};
  }
  const PCD_DATABASE DxeDb{Dxe.Get(), DxeSize};
  if (PcdDbHeader(Pei)) {
    const_cast<PCD_DATABASE_HEADER*>(PcdDbHeader(DxeDb))->SystemSkuId = PcdDbHeader(Pei)->SystemSkuId;
  }

  const UINTN P = PcdDbTokenCount(Pei);
  const UINTN D = PcdDbTokenCount(DxeDb);
  PoolPtr<LIST_LINK> Heads(static_cast<LIST_LINK*>(PoolAllocZeroed(sizeof(LIST_LINK) * (P + D + 1))));
  PoolPtr<const EFI_GUID*> Spaces(static_cast<const EFI_GUID**>(
      PoolAllocZeroed(sizeof(EFI_GUID*) * (PcdDbExTokenCount(Pei) + PcdDbExTokenCount(DxeDb) + 1))));
  if (!Heads || !Spaces) return EFI_OUT_OF_RESOURCES;
  for (UINTN Token = 0; Token < P + D; ++Token) ListInit(&Heads[Token]);

  Late.Pei = Pei;
  Late.Dxe = {Dxe.Release(), DxeSize};
  Late.P = P;
  Late.D = D;
  Late.Total = P + D;
  Late.PlainPei = PcdDbPlainCount(Pei);
  Late.PlainDxe = PcdDbPlainCount(Late.Dxe);
  Late.CallbackHeads = Heads.Release();
  Late.Spaces = Spaces.Release();
  UefiLockInit(&Late.Lock, TPL_NOTIFY);
  return EFI_SUCCESS;
}

UINTN PcdLateExTokenToLocal(const EFI_GUID* Guid, UINTN ExTokenNumber) {
  const UINTN Token = PcdDbExTokenCount(Late.Pei) ? PcdDbExTokenToLocal(Late.Pei, Guid, ExTokenNumber) : 0;
  return Token != 0 ? Token : PcdDbExTokenToLocal(Late.Dxe, Guid, ExTokenNumber);
}

void* PcdLateGetWorker(UINTN TokenNumber, UINTN GetSize) {
  if (!IsValidToken(TokenNumber)) return nullptr;
  LOCK_GUARD Guard;
  const PCD_DATABASE& Db = DatabaseOf(TokenNumber);
  const UINTN Local = LocalIndexOf(TokenNumber);
  const UINT32 Resolved = PcdDbLocalToken(Db, Local, CurrentSku());
  if (Resolved & PCD_HII_BIT) return GetHiiValue(Db, Local, Resolved, GetSize);
  return PcdDbValueAddress(Db, Resolved, GetSize);
}

void* PcdLateGetExWorker(const EFI_GUID* Guid, UINTN ExTokenNumber, UINTN GetSize) {
  return PcdLateGetWorker(PcdLateExTokenToLocal(Guid, ExTokenNumber), GetSize);
}

EFI_STATUS PcdLateSetWorker(UINTN TokenNumber, void* Data, UINTN* Size, BOOLEAN IsPointer) {
  if (!IsValidToken(TokenNumber)) return EFI_NOT_FOUND;
  if (IsPointer) {
    const UINTN Maximum = PcdLateGetPtrSize(IsPei(TokenNumber), LocalIndexOf(TokenNumber), TRUE);
    if (*Size > Maximum) {
      *Size = Maximum;
      return EFI_INVALID_PARAMETER;
    }
  } else if (*Size != TokenSize(TokenNumber)) {
    return EFI_INVALID_PARAMETER;
  }
  if (IsPlainToken(TokenNumber)) PcdLateInvokeCallbacks(0, nullptr, TokenNumber, Data, *Size);
  LOCK_GUARD Guard;
  return PcdLateSetValueCore(TokenNumber, Data, Size, IsPointer);
}

EFI_STATUS PcdLateSetExWorker(UINTN ExTokenNumber, const EFI_GUID* Guid, void* Data, UINTN* Size, BOOLEAN IsPointer) {
  const UINTN TokenNumber = PcdLateExTokenToLocal(Guid, ExTokenNumber);
  if (TokenNumber == 0) return EFI_NOT_FOUND;
  PcdLateInvokeCallbacks(ExTokenNumber, Guid, TokenNumber, Data, *Size);
  return PcdLateSetWorker(TokenNumber, Data, Size, IsPointer);
}

EFI_STATUS PcdLateGetHiiVariable(const EFI_GUID* Guid, const CHAR16* Name, void** Data, UINTN* Size) {
  UINTN VariableSize = 0;
  EFI_STATUS Status = LibRuntimeServices->GetVariable(Name, Guid, nullptr, &VariableSize, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return Status;
  PoolPtr<UINT8> Buffer(static_cast<UINT8*>(PoolAlloc(VariableSize)));
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  TRY(LibRuntimeServices->GetVariable(Name, Guid, nullptr, &VariableSize, Buffer.Get()));
  *Data = Buffer.Release();
  *Size = VariableSize;
  return EFI_SUCCESS;
}

EFI_STATUS PcdLateSetHiiVariable(const EFI_GUID* Guid, const CHAR16* Name, UINT32 Attributes, const void* Data,
                                 UINTN DataSize, UINTN Offset) {
  UINTN Existing = 0;
  const EFI_STATUS Probe = LibRuntimeServices->GetVariable(Name, Guid, nullptr, &Existing, nullptr);
  if (Probe != EFI_BUFFER_TOO_SMALL && Probe != EFI_NOT_FOUND) return Probe;
  if (Probe == EFI_NOT_FOUND) Existing = 0;
  const UINTN Size = Existing > Offset + DataSize ? Existing : Offset + DataSize;
  PoolPtr<UINT8> Buffer(static_cast<UINT8*>(PoolAllocZeroed(Size)));
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  UINT32 Found = 0;
  if (Probe == EFI_BUFFER_TOO_SMALL) {
    // The whole variable is written back, so a read that fails must stop the write.
    UINTN ReadSize = Existing;
    TRY(LibRuntimeServices->GetVariable(Name, Guid, &Found, &ReadSize, Buffer.Get()));
  }
  __builtin_memcpy(Buffer.Get() + Offset, Data, DataSize);
  if (Attributes == 0) {
    Attributes = Probe == EFI_BUFFER_TOO_SMALL
                     ? Found
                     : EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  }
  return LibRuntimeServices->SetVariable(Name, Guid, Attributes, Size, Buffer.Get());
}

EFI_STATUS PcdLateGetInfoWorker(const EFI_GUID* Guid, UINTN TokenNumber, EFI_PCD_INFO* Info) {
  if (Guid == nullptr) {
    if (TokenNumber == 0) {
      *Info = {EFI_PCD_TYPE_8, 0, nullptr};
      return EFI_SUCCESS;
    }
    if (!IsPlainToken(TokenNumber)) return EFI_NOT_FOUND;
    const PCD_DATABASE& Db = DatabaseOf(TokenNumber);
    const UINTN Local = LocalIndexOf(TokenNumber);
    Info->PcdSize = TokenSize(TokenNumber);
    Info->PcdType = PcdLateTokenType(PcdDbTokenWord(Db, Local));
    Info->PcdName = PcdLateTokenName(IsPei(TokenNumber), Local, FALSE);
    return EFI_SUCCESS;
  }
  const bool PeiEx = PcdDbExTokenCount(Late.Pei) != 0;
  const bool DxeEx = PcdDbExTokenCount(Late.Dxe) != 0;
  if (!PeiEx && !DxeEx) return EFI_NOT_FOUND;
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (PeiEx) {
    Status = PcdLateGetInfoEx(TRUE, Guid, TokenNumber, Info);
    if (!EFI_ERROR(Status)) return Status;
  }
  if (DxeEx) Status = PcdLateGetInfoEx(FALSE, Guid, TokenNumber, Info);
  return Status;
}

void EFIAPI PcdLateVariableLockNotify(EFI_EVENT Event, void* Context) {
  VARIABLE_LOCK_PROTOCOL* VariableLock = nullptr;
  if (EFI_ERROR(LibBootServices->LocateProtocol(&VARIABLE_LOCK_PROTOCOL_GUID, nullptr,
                                                reinterpret_cast<void**>(&VariableLock)))) {
    return;
  }
  PcdLateLockHiiVariables(TRUE, VariableLock);
  PcdLateLockHiiVariables(FALSE, VariableLock);
}

void EFIAPI PcdProtoSetSku(UINTN SkuId) { PcdDbSetSku(Late.Dxe, SkuId); }

UINTN EFIAPI PcdProtoGetSku() { return CurrentSku(); }

UINTN EFIAPI PcdProtoGetSize(UINTN TokenNumber) { return TokenSize(TokenNumber); }

UINTN EFIAPI PcdProtoGetSizeEx(const EFI_GUID* Guid, UINTN ExTokenNumber) {
  return TokenSize(PcdLateExTokenToLocal(Guid, ExTokenNumber));
}

EFI_STATUS EFIAPI PcdProtoCallbackOnSet(const EFI_GUID* Guid, UINTN TokenNumber, PCD_CALLBACK Callback) {
  if (!Callback) return EFI_INVALID_PARAMETER;
  LOCK_GUARD Guard;
  return PcdLateCallbackRegister(TokenNumber, Guid, Callback);
}

EFI_STATUS EFIAPI PcdProtoCancelCallback(const EFI_GUID* Guid, UINTN TokenNumber, PCD_CALLBACK Callback) {
  if (!Callback) return EFI_INVALID_PARAMETER;
  LOCK_GUARD Guard;
  return PcdLateCallbackUnregister(TokenNumber, Guid, Callback);
}

EFI_STATUS EFIAPI PcdProtoGetNextToken(const EFI_GUID* Guid, UINTN* TokenNumber) {
  if (Guid == nullptr) {
    UINTN T = *TokenNumber;
    if (!(T <= Late.PlainPei || (T > Late.P && T <= Late.P + Late.PlainDxe))) return EFI_NOT_FOUND;
    ++T;
    if (T > Late.PlainPei && T <= Late.P) {
      if (Late.PlainDxe > 0) {
        *TokenNumber = Late.P + 1;
        return EFI_SUCCESS;
      }
      *TokenNumber = 0;
      return EFI_NOT_FOUND;
    }
    if (T > Late.P + Late.PlainDxe) {
      *TokenNumber = 0;
      return EFI_NOT_FOUND;
    }
    *TokenNumber = T;
    return EFI_SUCCESS;
  }
  const bool PeiEx = PcdDbExTokenCount(Late.Pei) != 0;
  const bool DxeEx = PcdDbExTokenCount(Late.Dxe) != 0;
  if (!PeiEx && !DxeEx) return EFI_NOT_FOUND;
  // At the end of a space's early-phase tokens the walk leaves 0, so the DXE walk goes on with its first one.
  if (PeiEx && PcdLateNextExToken(Late.Pei, Guid, TokenNumber) == EFI_SUCCESS) return EFI_SUCCESS;
  if (!DxeEx) return EFI_NOT_FOUND;
  return PcdLateNextExToken(Late.Dxe, Guid, TokenNumber);
}

EFI_STATUS EFIAPI PcdProtoGetNextTokenSpace(const EFI_GUID** Guid) {
  if (PcdDbExTokenCount(Late.Pei) == 0 && PcdDbExTokenCount(Late.Dxe) == 0) return EFI_NOT_FOUND;
  if (!Late.SpacesBuilt) {
    PcdLateUniqueTokenSpaces(Late.Pei);
    PcdLateUniqueTokenSpaces(Late.Dxe);
    Late.SpacesBuilt = TRUE;
  }
  if (*Guid == nullptr) {
    *Guid = Late.Spaces[0];
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < Late.SpaceCount; ++Index) {
    if (!(*Late.Spaces[Index] == **Guid)) continue;
    if (Index + 1 == Late.SpaceCount) {
      *Guid = nullptr;
      return EFI_NOT_FOUND;
    }
    *Guid = Late.Spaces[Index + 1];
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}
