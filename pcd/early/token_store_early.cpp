// TokenStoreEarly: serves the early phase's token database from a copy in the HOB list, which TokenStoreLate
// takes over in the DXE phase. The early phase runs on one processor without interrupts: nothing is locked.
#include "pcd/early/token_store_early.h"

#include "foundation/status.h"
#include "libraries/pei-platform/pei_platform.h"
#include "libraries/pei-services/pei_library.h"
#include "pi/firmware_volume.h"

namespace {
// Bytes of callback slots per token.
constexpr UINTN SLOTS_BYTES = PCD_CALLBACK_SLOTS * sizeof(PCD_CALLBACK);

// The HOB is looked up on every call instead of being kept in a global, which fits code that may
// run from read-only memory. The database begins right after the GUID HOB header, and its size is
// what the HOB length leaves after that header. Without the HOB the result is a null base with
// size 0.
PCD_DATABASE PcdEarlyDatabase() {
  const EFI_HOB_GUID_TYPE* Hob = PeiHobFirstGuid(&PCD_DATABASE_HOB_GUID);
  if (!Hob) return {nullptr, 0};
  return {reinterpret_cast<UINT8*>(const_cast<EFI_HOB_GUID_TYPE*>(Hob) + 1),
          Hob->Header.HobLength - sizeof(EFI_HOB_GUID_TYPE)};
}

// Token numbers start at 1, so token 3 owns the slots at offset 2 * SLOTS_BYTES. Token 0, a
// missing HOB or a run of slots that would pass the end of the HOB gives nullptr.
PCD_CALLBACK* CallbackSlots(UINTN TokenNumber) {
  const EFI_HOB_GUID_TYPE* Hob = PeiHobFirstGuid(&PCD_CALLBACK_HOB_GUID);
  if (!Hob || TokenNumber == 0) return nullptr;
  const UINTN Offset = (TokenNumber - 1) * SLOTS_BYTES;
  if (Offset + SLOTS_BYTES > Hob->Header.HobLength - sizeof(EFI_HOB_GUID_TYPE)) return nullptr;
  return reinterpret_cast<PCD_CALLBACK*>(reinterpret_cast<UINT8*>(const_cast<EFI_HOB_GUID_TYPE*>(Hob) + 1) + Offset);
}

// Without a header the default SKU 0 is used.
UINT8 CurrentSku(const PCD_DATABASE& Db) { return PcdDbHeader(Db) ? PcdDbHeader(Db)->SystemSkuId : 0; }

bool IsValidToken(const PCD_DATABASE& Db, UINTN TokenNumber) {
  return TokenNumber >= 1 && TokenNumber <= PcdDbTokenCount(Db);
}

// The memory must come back zeroed: PcdDbTokenName appends to it as to an empty string, and later
// relies on the byte after its '.' being NUL.
void* CopyPool(UINTN Size) { return PeiAllocZeroPool(Size); }

// An invalid number yields 0. That covers the 0 that PcdEarlyExTokenToLocal returns for an unknown
// GUID and number, so its result can be passed in unchecked.
UINTN TokenSize(const PCD_DATABASE& Db, UINTN TokenNumber) {
  return IsValidToken(Db, TokenNumber) ? PcdDbGetSize(Db, TokenNumber - 1, CurrentSku(Db)) : 0;
}
}  // namespace

// The decoding rules in this phase's forms: the early phase knows only its own database, at its current SKU.
UINT32 PcdEarlyLocalToken(UINTN LocalIndex) {
  const PCD_DATABASE Db = PcdEarlyDatabase();
  return PcdDbLocalToken(Db, LocalIndex, CurrentSku(Db));
}
UINT32 PcdEarlySkuResolve(UINT32 Word, UINTN DatumSize) {
  const PCD_DATABASE Db = PcdEarlyDatabase();
  return PcdDbSkuResolve(Db, Word, DatumSize, CurrentSku(Db));
}
const UINT8* PcdEarlySkuIdList(UINTN Offset) { return PcdDbSkuIdList(PcdEarlyDatabase(), Offset); }
UINTN PcdEarlySizeTableIndex(UINTN LocalIndex) { return PcdDbSizeTableIndex(PcdEarlyDatabase(), LocalIndex); }
UINTN PcdEarlyGetPtrSize(UINTN LocalIndex, BOOLEAN Maximum) {
  const PCD_DATABASE Db = PcdEarlyDatabase();
  return PcdDbGetPtrSize(Db, LocalIndex, CurrentSku(Db), Maximum);
}
BOOLEAN PcdEarlySetPtrSize(UINTN LocalIndex, UINTN* Size) {
  const PCD_DATABASE Db = PcdEarlyDatabase();
  return PcdDbSetPtrSize(Db, LocalIndex, CurrentSku(Db), Size);
}
UINTN PcdEarlyExTokenToLocal(const EFI_GUID* Guid, UINTN ExTokenNumber) {
  return PcdDbExTokenToLocal(PcdEarlyDatabase(), Guid, ExTokenNumber);
}
CHAR8* PcdEarlyTokenName(UINTN LocalIndex, BOOLEAN OnlyTokenSpace) {
  return PcdDbTokenName(PcdEarlyDatabase(), LocalIndex, OnlyTokenSpace, CopyPool);
}
// The map stores one-based token numbers, so the first token passed here is 1; PcdDbGetInfoEx
// subtracts it to get the zero-based local index.
EFI_STATUS PcdEarlyGetInfoEx(const EFI_GUID* Guid, UINTN ExTokenNumber, EFI_PCD_INFO* Info) {
  const PCD_DATABASE Db = PcdEarlyDatabase();
  return PcdDbGetInfoEx(Db, Guid, ExTokenNumber, 1, CurrentSku(Db), Info, CopyPool);
}

// The PPIs are constant tables: the early phase may run them from a read-only copy of the image.
const PCD_TOKEN_PPI PcdEarlyTokenPpi = {
    PcdPpiSetSku,         PcdProtoGet8,       PcdProtoGet16,           PcdProtoGet32,
    PcdProtoGet64,        PcdProtoGetPtr,     PcdProtoGetBool,         PcdPpiGetSize,
    PcdProtoGet8Ex,       PcdProtoGet16Ex,    PcdProtoGet32Ex,         PcdProtoGet64Ex,
    PcdProtoGetPtrEx,     PcdProtoGetBoolEx,  PcdPpiGetSizeEx,         PcdProtoSet8,
    PcdProtoSet16,        PcdProtoSet32,      PcdProtoSet64,           PcdProtoSetPtr,
    PcdProtoSetBool,      PcdProtoSet8Ex,     PcdProtoSet16Ex,         PcdProtoSet32Ex,
    PcdProtoSet64Ex,      PcdProtoSetPtrEx,   PcdProtoSetBoolEx,       PcdPpiCallbackOnSet,
    PcdPpiCancelCallback, PcdPpiGetNextToken, PcdPpiGetNextTokenSpace,
};

// The initialisers are positional and must keep the member order of the struct. The members of
// this PI interface take a token-space GUID, hence the Ex forms under its plain Get and Set
// entries.
const EFI_PEI_PCD_PPI PcdEarlyPiPpi = {
    PcdPpiSetSku,         PcdProtoGet8Ex,     PcdProtoGet16Ex,         PcdProtoGet32Ex,   PcdProtoGet64Ex,
    PcdProtoGetPtrEx,     PcdProtoGetBoolEx,  PcdPpiGetSizeEx,         PcdProtoSet8Ex,    PcdProtoSet16Ex,
    PcdProtoSet32Ex,      PcdProtoSet64Ex,    PcdProtoSetPtrEx,        PcdProtoSetBoolEx, PcdPpiCallbackOnSet,
    PcdPpiCancelCallback, PcdPpiGetNextToken, PcdPpiGetNextTokenSpace,
};

const PCD_TOKEN_INFO_PPI PcdEarlyInfoPpi = {PcdProtoGetInfo, PcdProtoGetInfoEx, PcdPpiGetSku};
const EFI_GET_PCD_INFO_PPI PcdEarlyPiInfoPpi = {PcdProtoGetInfoEx, PcdPpiGetSku};

// The PEI core reads descriptors until it meets the terminate flag, so only the last entry may
// carry it. An entry added after the flagged one would not be installed.
const EFI_PEI_PPI_DESCRIPTOR PcdEarlyTokenPpis[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, &PCD_TOKEN_PPI_GUID, const_cast<PCD_TOKEN_PPI*>(&PcdEarlyTokenPpi)},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &EFI_PEI_PCD_PPI_GUID,
     const_cast<EFI_PEI_PCD_PPI*>(&PcdEarlyPiPpi)},
};

const EFI_PEI_PPI_DESCRIPTOR PcdEarlyInfoPpis[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, &PCD_TOKEN_INFO_PPI_GUID, const_cast<PCD_TOKEN_INFO_PPI*>(&PcdEarlyInfoPpi)},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &EFI_GET_PCD_INFO_PPI_GUID,
     const_cast<EFI_GET_PCD_INFO_PPI*>(&PcdEarlyPiInfoPpi)},
};

// The wrappers' workers in this phase.
void* PcdPhaseGet(UINTN TokenNumber, UINTN Size) { return PcdEarlyGetWorker(TokenNumber, Size); }
void* PcdPhaseGetEx(const EFI_GUID* Guid, UINTN Ex, UINTN Size) { return PcdEarlyGetExWorker(Guid, Ex, Size); }
EFI_STATUS PcdPhaseSet(UINTN TokenNumber, void* Data, UINTN* Size, BOOLEAN IsPointer) {
  return PcdEarlySetWorker(TokenNumber, Data, Size, IsPointer);
}
EFI_STATUS PcdPhaseSetEx(UINTN Ex, const EFI_GUID* Guid, void* Data, UINTN* Size, BOOLEAN IsPointer) {
  return PcdEarlySetExWorker(Ex, Guid, Data, Size, IsPointer);
}
EFI_STATUS PcdPhaseGetInfo(const EFI_GUID* Guid, UINTN TokenNumber, EFI_PCD_INFO* Info) {
  return PcdEarlyGetInfoWorker(Guid, TokenNumber, Info);
}

// The hand-off HOBs must exist before the first PPI is installed: the services find their database
// through them, and an installation can at once run notifications that call those services.
EFI_STATUS EFIAPI PcdEarlyEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices) {
  // Without its database the module installs nothing: a token service that serves no tokens would only mislead.
  TRY(PcdEarlyBuildHandoff(FileHandle));
  TRY(PeiSvcInstallPpi(PcdEarlyTokenPpis));
  return PeiSvcInstallPpi(PcdEarlyInfoPpis);
}

// Finds the database in the raw section of this module's own file and checks its stated length
// against the file. The result points into the file itself, not to a copy, and both outputs are
// written only on success.
EFI_STATUS PcdEarlyLocateOwnDatabase(EFI_PEI_FILE_HANDLE FileHandle, const PCD_DATABASE_HEADER** Image,
                                     UINTN* ImageSize) {
  void* Data = nullptr;
  TRY(PeiSvcFfsFindSectionData(EFI_SECTION_RAW, FileHandle, &Data));
  // The database may not reach past the end of this module's file.
  EFI_FV_FILE_INFO Info{};
  TRY(PeiSvcFfsGetFileInfo(FileHandle, &Info));
  const auto* FileEnd = static_cast<const UINT8*>(Info.Buffer) + Info.BufferSize;
  const auto* Start = static_cast<const UINT8*>(Data);
  // A section start outside the file counts as no room at all, which also keeps the subtraction
  // from wrapping. With the file end at 0x1000 and the section at 0xF00, 0x100 bytes are
  // available.
  const UINTN Available = Start >= Info.Buffer && Start < FileEnd ? UINTN(FileEnd - Start) : 0;
  const auto* Header = static_cast<const PCD_DATABASE_HEADER*>(Data);
  // The order matters: the header's Length may be read only once the header is known to fit. The
  // last test makes sure that copying Length bytes brings the whole header along.
  if (Available < sizeof(PCD_DATABASE_HEADER) || Header->Length > Available ||
      Header->Length < sizeof(PCD_DATABASE_HEADER)) {
    return EFI_VOLUME_CORRUPTED;
  }
  *Image = Header;
  *ImageSize = Header->Length;
  return EFI_SUCCESS;
}

// Builds the two HOBs on which the rest of this phase works: the writable database and the
// callback slots. Everything else finds them by GUID.
EFI_STATUS PcdEarlyBuildHandoff(EFI_PEI_FILE_HANDLE FileHandle) {
  const PCD_DATABASE_HEADER* Image = nullptr;
  UINTN Length = 0;
  TRY(PcdEarlyLocateOwnDatabase(FileHandle, &Image, &Length));
  // The image leaves out its uninitialised data, so the HOB is made larger by that amount. With a
  // Length of 0x400 and an UninitDataSize of 0x80 it holds 0x480 bytes, the last 0x80 of them
  // zero.
  const UINTN Size = Length + Image->UninitDataSize;
  void* Database = PeiHobBuildGuid(&PCD_DATABASE_HOB_GUID, Size);
  if (!Database) return EFI_OUT_OF_RESOURCES;
  __builtin_memset(Database, 0, Size);
  __builtin_memcpy(Database, Image, Length);
  const UINTN SlotsSize = UINTN(Image->LocalTokenCount) * SLOTS_BYTES;
  void* Slots = PeiHobBuildGuid(&PCD_CALLBACK_HOB_GUID, SlotsSize);
  if (!Slots) return EFI_OUT_OF_RESOURCES;
  // A null slot means a free slot. PcdEarlyCallbackWorker looks for nulls when registering and
  // PcdEarlyInvokeCallbacks skips them, so leftover bytes here would be called as functions.
  __builtin_memset(Slots, 0, SlotsSize);
  return EFI_SUCCESS;
}

// Returns the address of the value, not a copy; for data and string tokens it lies inside the
// database HOB. For an HII token the variable's current contents are first copied over the default
// in the database, and the default's address is returned. A GetSize of 0 asks for a pointer
// token's value at whatever size it has.
void* PcdEarlyGetWorker(UINTN TokenNumber, UINTN GetSize) {
  const PCD_DATABASE Db = PcdEarlyDatabase();
  if (!IsValidToken(Db, TokenNumber)) return nullptr;
  const UINTN Local = TokenNumber - 1;
  const UINT32 Resolved = PcdEarlyLocalToken(Local);
  // Kinds without a variable behind them need only their address.
  if (!(Resolved & PCD_HII_BIT)) return PcdDbValueAddress(Db, Resolved, GetSize);

  const PCD_HII_HEAD* Head = PcdDbHiiHead(Db, Resolved);
  if (!Head) return nullptr;
  // The reach of the default must be known to bounds-check it, so a caller that gave no size gets
  // the token's maximum.
  UINTN Size = GetSize == 0 ? PcdEarlyGetPtrSize(Local, TRUE) : GetSize;
  void* Default = PcdDbHiiDefault(Db, Resolved, Size);
  const CHAR16* Name = PcdDbHiiName(Db, *Head);
  const EFI_GUID* Vendor = PcdDbGuidAt(Db, Head->GuidIndex);
  void* Variable = nullptr;
  UINTN VariableSize = 0;
  // A variable that cannot be read is no error: the caller gets the default as it stands in the
  // database. Only a missing default turns the result into nullptr.
  if (!Default || !Name || !Vendor || EFI_ERROR(PcdEarlyGetHiiVariable(Vendor, Name, &Variable, &VariableSize))) {
    return Default;
  }
  // Both sizes are passed because they mean different things: with a GetSize of 0 a shorter
  // variable may fill part of the default, while an explicit size is copied whole or not at all.
  PcdDbRefreshHiiDefault(*Head, Default, Size, GetSize, static_cast<const UINT8*>(Variable), VariableSize);
  return Default;
}

// An unknown GUID and number map to token 0, which PcdEarlyGetWorker answers with nullptr.
void* PcdEarlyGetExWorker(const EFI_GUID* Guid, UINTN ExTokenNumber, UINTN GetSize) {
  return PcdEarlyGetWorker(PcdEarlyExTokenToLocal(Guid, ExTokenNumber), GetSize);
}

// Reads the variable in two calls, one for its size and one for its contents. Each successful read
// takes new pool memory, and the PEI phase has no service to free it, so frequent reads of HII
// tokens use up memory.
EFI_STATUS PcdEarlyGetHiiVariable(const EFI_GUID* Guid, const CHAR16* Name, void** Data, UINTN* Size) {
  EFI_PEI_READ_ONLY_VARIABLE2_PPI* Variables = nullptr;
  // The PPI is located anew each time, so a variable service that is installed later is picked up
  // by the next read. Until then the caller falls back on the default.
  if (EFI_ERROR(
          PeiSvcLocatePpi(&EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID, 0, nullptr, reinterpret_cast<void**>(&Variables)))) {
    return EFI_NOT_FOUND;
  }
  UINTN VariableSize = 0;
  // Asked with size 0, an existing variable answers EFI_BUFFER_TOO_SMALL and fills in its size.
  // Any other status means there is nothing to read.
  if (Variables->GetVariable(Variables, Name, Guid, nullptr, &VariableSize, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return EFI_NOT_FOUND;
  }
  void* Buffer = nullptr;
  TRY(PeiSvcAllocatePool(VariableSize, &Buffer));
  // The outputs are filled even if this second read fails, so the caller must look at the status
  // before using them.
  const EFI_STATUS Status = Variables->GetVariable(Variables, Name, Guid, nullptr, &VariableSize, Buffer);
  *Data = Buffer;
  *Size = VariableSize;
  return Status;
}

// Checks the size, notifies the callbacks and then stores the value, so a callback that reads the
// token still sees the old one. Data and string tokens can be written in this phase; HII and VPD
// tokens are refused.
EFI_STATUS PcdEarlySetWorker(UINTN TokenNumber, void* Data, UINTN* Size, BOOLEAN IsPointer) {
  const PCD_DATABASE Db = PcdEarlyDatabase();
  if (!IsValidToken(Db, TokenNumber)) return EFI_NOT_FOUND;
  const UINTN Local = TokenNumber - 1;
  // A pointer value may be shorter than the token's maximum, and a longer one is refused with the
  // maximum reported through Size. Any other value must match the token's size exactly.
  if (IsPointer) {
    const UINTN Maximum = PcdEarlyGetPtrSize(Local, TRUE);
    if (*Size > Maximum) {
      *Size = Maximum;
      return EFI_INVALID_PARAMETER;
    }
  } else if (*Size != TokenSize(Db, TokenNumber)) {
    return EFI_INVALID_PARAMETER;
  }
  // Extended tokens come after the plain ones and were already announced by PcdEarlySetExWorker
  // under their GUID; without this test their callbacks would run twice. With 10 tokens, 3 of them
  // extended, numbers 1 to 7 are announced here.
  if (TokenNumber <= PcdDbPlainCount(Db)) PcdEarlyInvokeCallbacks(0, nullptr, TokenNumber, Data, *Size);

  const UINT32 Resolved = PcdEarlyLocalToken(Local);
  switch (Resolved >> PCD_KIND_SHIFT) {
    case PCD_KIND_VPD:
    case PCD_KIND_HII:
    case PCD_KIND_HII_STRING: return EFI_INVALID_PARAMETER;
    case PCD_KIND_STRING:
    case PCD_KIND_DATA: {
      // The new current size is recorded in the size table, so that a later size query reports the
      // length just stored and not the maximum.
      if (IsPointer || (Resolved >> PCD_KIND_SHIFT) == PCD_KIND_STRING) {
        if (!PcdEarlySetPtrSize(Local, Size)) return EFI_INVALID_PARAMETER;
      } else if (*Size != 1 && *Size != 2 && *Size != 4 && *Size != 8) {
        return EFI_NOT_FOUND;
      }
      // The size takes part in the lookup, so the whole range to be written is checked and not
      // just its first byte.
      void* Value = PcdDbValueAddress(Db, Resolved, *Size);
      if (!Value) return EFI_NOT_FOUND;
      __builtin_memcpy(Value, Data, *Size);
      return EFI_SUCCESS;
    }
    default: return EFI_NOT_FOUND;
  }
}

// The callbacks must be run here, where the GUID and the extended number are still known;
// PcdEarlySetWorker receives only the local number.
EFI_STATUS PcdEarlySetExWorker(UINTN ExTokenNumber, const EFI_GUID* Guid, void* Data, UINTN* Size, BOOLEAN IsPointer) {
  const UINTN TokenNumber = PcdEarlyExTokenToLocal(Guid, ExTokenNumber);
  if (TokenNumber == 0) return EFI_NOT_FOUND;
  PcdEarlyInvokeCallbacks(ExTokenNumber, Guid, TokenNumber, Data, *Size);
  return PcdEarlySetWorker(TokenNumber, Data, Size, IsPointer);
}

// One loop serves both directions: registering looks for a null slot and fills it, cancelling
// looks for the callback and clears it. With A, null, B in the first slots, registering C takes
// the second slot, and cancelling B empties the third. Registering the same callback twice takes
// two slots, and one cancel frees only the first.
EFI_STATUS PcdEarlyCallbackWorker(UINTN ExTokenNumber, const EFI_GUID* Guid, PCD_CALLBACK Callback, BOOLEAN Register) {
  const PCD_DATABASE Db = PcdEarlyDatabase();
  // Without a GUID the number is already a local token number, despite the parameter's name.
  const UINTN TokenNumber = Guid ? PcdEarlyExTokenToLocal(Guid, ExTokenNumber) : ExTokenNumber;
  PCD_CALLBACK* Slots = IsValidToken(Db, TokenNumber) ? CallbackSlots(TokenNumber) : nullptr;
  if (!Slots) return EFI_NOT_FOUND;
  const PCD_CALLBACK Wanted = Register ? nullptr : Callback;
  for (UINTN Slot = 0; Slot < PCD_CALLBACK_SLOTS; ++Slot) {
    if (Slots[Slot] != Wanted) continue;
    Slots[Slot] = Register ? Callback : nullptr;
    return EFI_SUCCESS;
  }
  // The loop ran out: either no slot was free, or the callback to cancel was not registered for
  // this token.
  return Register ? EFI_OUT_OF_RESOURCES : EFI_INVALID_PARAMETER;
}

// The local number selects the slots, but the callback is told the number its registrar used: the
// extended one with a GUID, the local one without.
void PcdEarlyInvokeCallbacks(UINTN ExTokenNumber, const EFI_GUID* Guid, UINTN TokenNumber, void* Data, UINTN Size) {
  const PCD_CALLBACK* Slots = CallbackSlots(TokenNumber);
  if (!Slots) return;
  for (UINTN Slot = 0; Slot < PCD_CALLBACK_SLOTS; ++Slot) {
    // Cancelling leaves gaps, so the loop must go on past an empty slot.
    if (Slots[Slot]) Slots[Slot](Guid, Guid ? ExTokenNumber : TokenNumber, Data, Size);
  }
}

// A null GUID selects the plain tokens, where number 0 stands for the token space itself and
// reports size 0 with no name. With a GUID, the search goes through the extended map.
EFI_STATUS PcdEarlyGetInfoWorker(const EFI_GUID* Guid, UINTN TokenNumber, EFI_PCD_INFO* Info) {
  const PCD_DATABASE Db = PcdEarlyDatabase();
  if (Guid == nullptr) {
    if (TokenNumber > PcdDbPlainCount(Db)) return EFI_NOT_FOUND;
    if (TokenNumber == 0) {
      *Info = {EFI_PCD_TYPE_8, 0, nullptr};
      return EFI_SUCCESS;
    }
    Info->PcdSize = TokenSize(Db, TokenNumber);
    // The type comes from the raw token word, not the resolved one, because resolving a
    // SKU-enabled word rebuilds it from kind and offset alone.
    Info->PcdType = PcdLateTokenType(PcdDbTokenWord(Db, TokenNumber - 1));
    Info->PcdName = PcdEarlyTokenName(TokenNumber - 1, FALSE);
    return EFI_SUCCESS;
  }
  if (PcdDbExTokenCount(Db) == 0) return EFI_NOT_FOUND;
  return PcdEarlyGetInfoEx(Guid, TokenNumber, Info);
}

void EFIAPI PcdPpiSetSku(UINTN SkuId) { PcdDbSetSku(PcdEarlyDatabase(), SkuId); }

UINTN EFIAPI PcdPpiGetSku() { return CurrentSku(PcdEarlyDatabase()); }

UINTN EFIAPI PcdPpiGetSize(UINTN TokenNumber) { return TokenSize(PcdEarlyDatabase(), TokenNumber); }

UINTN EFIAPI PcdPpiGetSizeEx(const EFI_GUID* Guid, UINTN ExTokenNumber) {
  const PCD_DATABASE Db = PcdEarlyDatabase();
  return TokenSize(Db, PcdEarlyExTokenToLocal(Guid, ExTokenNumber));
}

EFI_STATUS EFIAPI PcdPpiCallbackOnSet(const EFI_GUID* Guid, UINTN TokenNumber, PCD_CALLBACK Callback) {
  // Null marks a free slot, so a null callback would be "registered" without leaving a trace.
  if (!Callback) return EFI_INVALID_PARAMETER;
  return PcdEarlyCallbackWorker(TokenNumber, Guid, Callback, TRUE);
}

EFI_STATUS EFIAPI PcdPpiCancelCallback(const EFI_GUID* Guid, UINTN TokenNumber, PCD_CALLBACK Callback) {
  // Cancelling null would match the first free slot and report success.
  if (!Callback) return EFI_INVALID_PARAMETER;
  return PcdEarlyCallbackWorker(TokenNumber, Guid, Callback, FALSE);
}

// Steps through the plain tokens by number: with 7 of them, 0 gives 1, 6 gives 7, and 7 gives 0
// with EFI_NOT_FOUND. The reset to 0 lets the caller start over; a number beyond the last plain
// token is refused and left as it is.
EFI_STATUS EFIAPI PcdPpiGetNextToken(const EFI_GUID* Guid, UINTN* TokenNumber) {
  const PCD_DATABASE Db = PcdEarlyDatabase();
  if (Guid == nullptr) {
    const UINTN Plain = PcdDbPlainCount(Db);
    if (*TokenNumber > Plain) return EFI_NOT_FOUND;
    if (++*TokenNumber > Plain) {
      *TokenNumber = 0;
      return EFI_NOT_FOUND;
    }
    return EFI_SUCCESS;
  }
  return PcdDbNextExToken(Db, Guid, TokenNumber);
}

// Returns each token space once, in the order of its first entry in the map. For GUID indexes 0,
// 1, 0, 2 the calls give 0, then 1, then 2, and after that a null GUID with EFI_NOT_FOUND. A null
// GUID on entry starts the walk.
EFI_STATUS EFIAPI PcdPpiGetNextTokenSpace(const EFI_GUID** Guid) {
  const PCD_DATABASE Db = PcdEarlyDatabase();
  const PCD_EX_MAP_ENTRY* Map = PcdDbExMap(Db);
  if (!Map) return EFI_NOT_FOUND;
  const UINTN Count = PcdDbExTokenCount(Db);
  if (*Guid == nullptr) {
    *Guid = PcdDbGuidAt(Db, Map[0].GuidIndex);
    return *Guid ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  // An unknown GUID has index -1, which no map entry carries, so the search below runs to the end
  // and the call fails with the caller's GUID unchanged.
  const INTN Space = PcdDbGuidIndex(Db, *Guid);
  UINTN First = 0;
  while (First < Count && INTN(Map[First].GuidIndex) != Space) ++First;
  if (Space < 0 || First == Count) return EFI_NOT_FOUND;
  for (UINTN Next = First + 1; Next < Count; ++Next) {
    // An entry counts as new only if no earlier entry has its GUID; looking just at the current
    // space would return to earlier ones when the spaces are interleaved.
    bool SeenBefore = INTN(Map[Next].GuidIndex) == Space;
    for (UINTN Earlier = 0; Earlier < Next && !SeenBefore; ++Earlier) {
      SeenBefore = Map[Earlier].GuidIndex == Map[Next].GuidIndex;
    }
    if (!SeenBefore) {
      *Guid = PcdDbGuidAt(Db, Map[Next].GuidIndex);
      return *Guid ? EFI_SUCCESS : EFI_NOT_FOUND;
    }
  }
  *Guid = nullptr;
  return EFI_NOT_FOUND;
}
