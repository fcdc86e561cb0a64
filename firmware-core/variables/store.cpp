// The variable store: parsing a bank, the index, appending and retiring records, and reclaiming space.
#include "firmware-core/variables/store.h"

#include <algorithm>

#include "foundation/byte_reader.h"
#include "foundation/memory/pool.h"
#include "foundation/status.h"

namespace {
constexpr UINT32 MIN_RECORD_SIZE = 64;  // a header and the shortest name, aligned

UINT32 AlignRecord(UINT64 Size) {
  return UINT32((Size + VARIABLE_RECORD_ALIGNMENT - 1) & ~UINT64(VARIABLE_RECORD_ALIGNMENT - 1));
}

enum class RECORD_KIND { Garbage, Added, InTransition, Deleted };

RECORD_KIND RecordKind(UINT8 State) {
  if ((State & 0x80) || (State & 0x40)) return RECORD_KIND::Garbage;
  if (!(State & VARIABLE_STATE_DELETED_BIT)) return RECORD_KIND::Deleted;
  if (!(State & 0x20)) return RECORD_KIND::InTransition;
  return RECORD_KIND::Added;
}

VARIABLE_RECORD_HEADER* HeaderAt(const VARIABLE_STORE* Store, UINT32 Offset) {
  return reinterpret_cast<VARIABLE_RECORD_HEADER*>(Store->Bank + Offset);
}

UINT32 HashKey(const VARIABLE_KEY& Key) {
  UINT32 Hash = 2166136261u;
  const auto* Name = reinterpret_cast<const UINT8*>(Key.Name);
  for (UINTN Index = 0; Index < Key.NameSize; Index++) Hash = (Hash ^ Name[Index]) * 16777619u;
  const auto* Guid = reinterpret_cast<const UINT8*>(Key.Guid);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) Hash = (Hash ^ Guid[Index]) * 16777619u;
  return Hash;
}

VARIABLE_KEY RecordKey(const VARIABLE_STORE* Store, UINT32 Offset) {
  const auto* Header = HeaderAt(Store, Offset);
  return {reinterpret_cast<const CHAR16*>(Store->Bank + Offset + sizeof(VARIABLE_RECORD_HEADER)), Header->NameSize,
          &Header->VendorGuid};
}

bool RecordMatches(const VARIABLE_STORE* Store, UINT32 Offset, const VARIABLE_KEY& Key) {
  const auto* Header = HeaderAt(Store, Offset);
  if (Header->NameSize != Key.NameSize) return false;
  EFI_GUID Vendor;
  __builtin_memcpy(&Vendor, &Header->VendorGuid, sizeof(Vendor));
  if (!(Vendor == *Key.Guid)) return false;
  return __builtin_memcmp(Store->Bank + Offset + sizeof(VARIABLE_RECORD_HEADER), Key.Name, Key.NameSize) == 0;
}

UINT32 RecordTotalSize(const VARIABLE_STORE* Store, UINT32 Offset) {
  const auto* Header = HeaderAt(Store, Offset);
  return UINT32(VarStoreRecordSize(Header->NameSize, Header->DataSize));
}

UINT64 RecordOrder(const VARIABLE_STORE* Store, UINT32 Offset) { return HeaderAt(Store, Offset)->Order; }

// The slot that holds Key, or the slot where it would go (the first removed one on the way, else the empty
// one that ends the probe). Returns SlotCount when the table has neither.
UINT32 SlotFor(const VARIABLE_STORE* Store, const VARIABLE_KEY& Key, bool* Found) {
  const UINT32 Mask = Store->SlotCount - 1;
  UINT32 Slot = HashKey(Key) & Mask;
  UINT32 FirstRemoved = Store->SlotCount;
  *Found = false;
  for (UINT32 Probe = 0; Probe < Store->SlotCount; Probe++, Slot = (Slot + 1) & Mask) {
    const UINT32 Entry = Store->Slots[Slot];
    if (Entry == 0) return FirstRemoved != Store->SlotCount ? FirstRemoved : Slot;
    if (Entry == VARIABLE_SLOT_REMOVED) {
      if (FirstRemoved == Store->SlotCount) FirstRemoved = Slot;
      continue;
    }
    if (RecordMatches(Store, Entry, Key)) {
      *Found = true;
      return Slot;
    }
  }
  return FirstRemoved;
}

// Position in Ordered of the record at Offset, found by its creation order.
UINT32 OrderedPosition(const VARIABLE_STORE* Store, UINT32 Offset) {
  const UINT64 Order = RecordOrder(Store, Offset);
  const UINT32* Begin = Store->Ordered;
  const UINT32* End = Store->Ordered + Store->OrderedCount;
  const UINT32* At = std::lower_bound(Begin, End, Order,
                                      [&](UINT32 Entry, UINT64 Value) { return RecordOrder(Store, Entry) < Value; });
  for (; At != End && RecordOrder(Store, *At) == Order; At++) {
    if (*At == Offset) return UINT32(At - Begin);
  }
  return Store->OrderedCount;
}

void IndexClear(VARIABLE_STORE* Store) {
  __builtin_memset(Store->Slots, 0, Store->SlotCount * sizeof(UINT32));
  Store->PendingRetire = 0;
  Store->RemovedSlots = 0;
  Store->OrderedCount = 0;
  Store->LiveBytes = 0;
}

// Puts the record at Offset into the slot table, replacing an indexed copy of the same variable; returns the
// replaced copy's offset, or 0.
UINT32 SlotsAdd(VARIABLE_STORE* Store, UINT32 Offset) {
  bool Found;
  const UINT32 Slot = SlotFor(Store, RecordKey(Store, Offset), &Found);
  if (Slot == Store->SlotCount) return 0;  // cannot happen: the table has room for every record a bank holds
  UINT32 Old = 0;
  if (Found) {
    Old = Store->Slots[Slot];
    Store->LiveBytes -= RecordTotalSize(Store, Old);
  } else if (Store->Slots[Slot] == VARIABLE_SLOT_REMOVED) {
    Store->RemovedSlots--;
  }
  Store->Slots[Slot] = Offset;
  Store->LiveBytes += RecordTotalSize(Store, Offset);
  return Old;
}

// Adds a new variable's record to the index. Ordered stays sorted even when the order is not the highest, as
// on a medium whose orders have run to the top of their range.
void IndexAdd(VARIABLE_STORE* Store, UINT32 Offset) {
  if (const UINT32 Old = SlotsAdd(Store, Offset)) {
    const UINT32 Position = OrderedPosition(Store, Old);
    if (Position < Store->OrderedCount) {
      __builtin_memmove(&Store->Ordered[Position], &Store->Ordered[Position + 1],
                        (Store->OrderedCount - Position - 1) * sizeof(UINT32));
      Store->OrderedCount--;
    }
  }
  if (Store->OrderedCount == Store->OrderedCapacity) return;
  const UINT64 Order = RecordOrder(Store, Offset);
  UINT32* End = Store->Ordered + Store->OrderedCount;
  UINT32* At = std::upper_bound(Store->Ordered, End, Order,
                                [&](UINT64 Value, UINT32 Entry) { return Value < RecordOrder(Store, Entry); });
  __builtin_memmove(At + 1, At, (End - At) * sizeof(UINT32));
  *At = Offset;
  Store->OrderedCount++;
}

// Lists the indexed records in creation order, from the slot table.
void OrderedRebuild(VARIABLE_STORE* Store) {
  Store->OrderedCount = 0;
  for (UINT32 Slot = 0; Slot < Store->SlotCount && Store->OrderedCount < Store->OrderedCapacity; Slot++) {
    const UINT32 Entry = Store->Slots[Slot];
    if (Entry != 0 && Entry != VARIABLE_SLOT_REMOVED) Store->Ordered[Store->OrderedCount++] = Entry;
  }
  std::sort(Store->Ordered, Store->Ordered + Store->OrderedCount,
            [&](UINT32 A, UINT32 B) { return RecordOrder(Store, A) < RecordOrder(Store, B); });
}

// Checks the record at Offset; returns its size, or 0 when the bank cannot be read on from here.
UINT32 RecordCheck(const VARIABLE_STORE* Store, UINT32 Offset, bool* NameValid) {
  ByteReader Reader(Store->Bank + Offset, Store->BankSize - Offset);
  const auto* Header = Reader.TakeRecord<VARIABLE_RECORD_HEADER>();
  if (!Header || Header->StartId != VARIABLE_RECORD_START_ID) return 0;
  if (Header->NameSize > VARIABLE_MAX_RECORD_SIZE || Header->DataSize > VARIABLE_MAX_RECORD_SIZE) return 0;
  const auto Name = Reader.TakeBytes(Header->NameSize);
  Reader.Skip(Header->DataSize);
  const UINT32 Size = AlignRecord(sizeof(VARIABLE_RECORD_HEADER) + UINT64(Header->NameSize) + Header->DataSize);
  if (Reader.Overran() || Size > Store->BankSize - Offset) return 0;
  *NameValid = Header->NameSize >= 2 && Header->NameSize % 2 == 0 && Name[Name.size() - 1] == 0 &&
               Name[Name.size() - 2] == 0 && Header->DataSize > 0;
  return Size;
}

bool AllErased(const UINT8* Bytes, UINTN Size) {
  for (UINTN Index = 0; Index < Size; Index++) {
    if (Bytes[Index] != 0xFF) return false;
  }
  return true;
}

// Rebuilds the index from the image. Returns false when the image held something that only a reclaim can
// clean: a damaged record, or bytes after the last record that are not erased.
bool IndexBuild(VARIABLE_STORE* Store) {
  IndexClear(Store);
  bool Clean = true;
  UINT32 Offset = VARIABLE_RECORDS_OFFSET;
  // Added records first, so that a copy in transition counts only when no added copy exists.
  for (int Pass = 0; Pass < 2; Pass++) {
    Offset = VARIABLE_RECORDS_OFFSET;
    while (Store->BankSize - Offset >= sizeof(VARIABLE_RECORD_HEADER)) {
      if (HeaderAt(Store, Offset)->StartId == 0xFFFF) break;
      bool NameValid = false;
      const UINT32 Size = RecordCheck(Store, Offset, &NameValid);
      if (Size == 0) {
        Clean = false;
        break;
      }
      const auto Kind = RecordKind(HeaderAt(Store, Offset)->State);
      if (!NameValid && (Kind == RECORD_KIND::Added || Kind == RECORD_KIND::InTransition)) {
        Clean = false;
      } else if (Pass == 0 && Kind == RECORD_KIND::Added) {
        SlotsAdd(Store, Offset);
        *Store->NextOrder = std::max(*Store->NextOrder, HeaderAt(Store, Offset)->Order + 1);
      } else if (Pass == 1 && Kind == RECORD_KIND::InTransition) {
        // Without an added copy the newest copy in transition stands: an older one is a replaced copy whose
        // retirement a power cut kept off the medium.
        const UINT32 Found = VarStoreFind(Store, RecordKey(Store, Offset));
        if (Found == 0 || RecordKind(HeaderAt(Store, Found)->State) == RECORD_KIND::InTransition) {
          SlotsAdd(Store, Offset);
          *Store->NextOrder = std::max(*Store->NextOrder, HeaderAt(Store, Offset)->Order + 1);
        }
      }
      Offset += Size;
    }
  }
  Store->FreeOffset = Offset;
  if (!AllErased(Store->Bank + Offset, Store->BankSize - Offset)) Clean = false;
  // Built from the slots once both passes are done: a damaged medium may hold two added copies of a variable,
  // and only the one the slots kept may be listed.
  OrderedRebuild(Store);
  return Clean;
}

UINT64 BankBase(const VARIABLE_STORE* Store, UINT32 Bank) { return UINT64(Bank) * Store->BankSize; }

// Sends writes of the image to the active bank of the medium, in the order given; their offsets are the bank's.
EFI_STATUS FlushInOrder(VARIABLE_STORE* Store, std::span<VARIABLE_STORAGE_WRITE> Writes) {
  if (!Store->Storage) return EFI_SUCCESS;
  if (Store->Broken) return EFI_DEVICE_ERROR;
  for (auto& One : Writes) One.Offset += BankBase(Store, Store->ActiveBank);
  if (EFI_ERROR(VariableStorageWriteInOrder(Store->Storage, Writes.data(), Writes.size()))) {
    Store->Broken = TRUE;
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

VARIABLE_STORAGE_WRITE StateWrite(UINT32 Offset, const UINT8* State) {
  return {Offset + offsetof(VARIABLE_RECORD_HEADER, State), 1, State};
}

UINT8 RetiredState(const VARIABLE_STORE* Store, UINT32 Offset) {
  return HeaderAt(Store, Offset)->State & ~VARIABLE_STATE_DELETED_BIT;
}

// Puts the retirement of the pending copy, if there is one, first among Writes; *Retired holds its state byte.
UINTN AddPendingRetire(const VARIABLE_STORE* Store, VARIABLE_STORAGE_WRITE* Writes, UINT8* Retired) {
  if (!Store->PendingRetire) return 0;
  *Retired = RetiredState(Store, Store->PendingRetire);
  Writes[0] = StateWrite(Store->PendingRetire, Retired);
  return 1;
}

// Once the writes are on the medium the image follows.
void PendingRetired(VARIABLE_STORE* Store) {
  if (!Store->PendingRetire) return;
  HeaderAt(Store, Store->PendingRetire)->State = RetiredState(Store, Store->PendingRetire);
  Store->PendingRetire = 0;
}

UINT16 HeaderChecksum(const VARIABLE_STORE_FV_HEADER* Header) {
  UINT16 Sum = 0;
  const auto* Bytes = reinterpret_cast<const UINT8*>(Header);
  for (UINTN Index = 0; Index < sizeof(*Header); Index += 2) Sum += UINT16(Bytes[Index] | Bytes[Index + 1] << 8);
  return Sum;
}

// Writes the whole image to the other bank of the medium, headers last, and then retires the old bank.
EFI_STATUS WriteOtherBank(VARIABLE_STORE* Store) {
  VARIABLE_STORAGE* Storage = Store->Storage;
  const UINT32 Other = Store->ActiveBank ^ 1;
  const UINT64 Base = BankBase(Store, Other);
  Store->Broken = TRUE;  // until the new bank is whole and the image matches it
  TRY(Storage->Erase(Storage, Base, Store->BankSize));
  TRY(Storage->Write(Storage, Base + VARIABLE_RECORDS_OFFSET, Store->FreeOffset - VARIABLE_RECORDS_OFFSET,
                     Store->Bank + VARIABLE_RECORDS_OFFSET));
  TRY(Storage->Write(Storage, Base + sizeof(VARIABLE_STORE_FV_HEADER), sizeof(VARIABLE_STORE_HEADER),
                     Store->Bank + sizeof(VARIABLE_STORE_FV_HEADER)));
  TRY(Storage->Write(Storage, Base, sizeof(VARIABLE_STORE_FV_HEADER), Store->Bank));
  const UINT8 Retired = VARIABLE_BANK_RETIRED;
  const UINT64 OldState =
      BankBase(Store, Store->ActiveBank) + sizeof(VARIABLE_STORE_FV_HEADER) + offsetof(VARIABLE_STORE_HEADER, State);
  Store->ActiveBank = Other;
  Store->Broken = FALSE;
  // A bank left unretired is harmless: the newer generation wins when the store is read.
  Storage->Write(Storage, OldState, 1, &Retired);
  return EFI_SUCCESS;
}

VARIABLE_STORE_HEADER* StoreHeader(UINT8* Image) {
  return reinterpret_cast<VARIABLE_STORE_HEADER*>(Image + sizeof(VARIABLE_STORE_FV_HEADER));
}

bool GenerationNewer(UINT32 A, UINT32 B) { return INT32(A - B) > 0; }
}  // namespace

UINTN VarStoreRecordSize(UINTN NameSize, UINTN DataSize) {
  return AlignRecord(sizeof(VARIABLE_RECORD_HEADER) + UINT64(NameSize) + DataSize);
}

void VarStoreFormatBank(UINT8* Image, UINT32 BankSize, UINT32 Generation) {
  __builtin_memset(Image, 0xFF, BankSize);
  auto* Fv = reinterpret_cast<VARIABLE_STORE_FV_HEADER*>(Image);
  __builtin_memset(Fv, 0, sizeof(*Fv));
  Fv->FileSystemGuid = TOLV_VARIABLE_STORE_GUID;
  Fv->FvLength = BankSize;
  Fv->Signature = VARIABLE_STORE_FV_SIGNATURE;
  Fv->Attributes = VARIABLE_STORE_FV_ATTRIBUTES;
  Fv->HeaderLength = sizeof(VARIABLE_STORE_FV_HEADER);
  Fv->Revision = VARIABLE_STORE_FV_REVISION;
  Fv->BlockMap[0] = {BankSize / VARIABLE_STORE_BLOCK_SIZE, VARIABLE_STORE_BLOCK_SIZE};
  Fv->BlockMap[1] = {0, 0};
  Fv->Checksum = UINT16(0x10000 - HeaderChecksum(Fv));
  auto* Header = StoreHeader(Image);
  __builtin_memset(Header, 0, sizeof(*Header));
  Header->Signature = TOLV_VARIABLE_STORE_GUID;
  Header->Size = BankSize - sizeof(VARIABLE_STORE_FV_HEADER);
  Header->Generation = Generation;
  Header->Format = VARIABLE_STORE_FORMAT;
  Header->State = VARIABLE_BANK_ACTIVE;
}

bool VarStoreBankIsValid(const UINT8* Image, UINT32 BankSize) {
  ByteReader Reader(Image, BankSize);
  const auto* Fv = Reader.TakeRecord<VARIABLE_STORE_FV_HEADER>();
  const auto* Header = Reader.TakeRecord<VARIABLE_STORE_HEADER>();
  if (Reader.Overran()) return false;
  EFI_GUID FileSystem, Signature;
  __builtin_memcpy(&FileSystem, &Fv->FileSystemGuid, sizeof(EFI_GUID));
  __builtin_memcpy(&Signature, &Header->Signature, sizeof(EFI_GUID));
  return Fv->Signature == VARIABLE_STORE_FV_SIGNATURE && FileSystem == TOLV_VARIABLE_STORE_GUID &&
         Fv->FvLength == BankSize && Fv->HeaderLength == sizeof(VARIABLE_STORE_FV_HEADER) && HeaderChecksum(Fv) == 0 &&
         Fv->BlockMap[0].NumBlocks == BankSize / VARIABLE_STORE_BLOCK_SIZE &&
         Fv->BlockMap[0].Length == VARIABLE_STORE_BLOCK_SIZE && Signature == TOLV_VARIABLE_STORE_GUID &&
         Header->Size == BankSize - sizeof(VARIABLE_STORE_FV_HEADER) && Header->Format == VARIABLE_STORE_FORMAT &&
         (Header->State == VARIABLE_BANK_ACTIVE || Header->State == VARIABLE_BANK_RETIRED);
}

EFI_STATUS VarStoreCreate(VARIABLE_STORE* Store, UINT32 BankSize, UINT64* NextOrder) {
  __builtin_memset(Store, 0, sizeof(*Store));
  if (BankSize % VARIABLE_STORE_BLOCK_SIZE != 0 || BankSize < 4 * VARIABLE_STORE_BLOCK_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  Store->BankSize = BankSize;
  Store->NextOrder = NextOrder;
  Store->OrderedCapacity = BankSize / MIN_RECORD_SIZE;
  Store->SlotCount = 1;
  while (Store->SlotCount < 2 * Store->OrderedCapacity) Store->SlotCount <<= 1;
  Store->Bank = static_cast<UINT8*>(PoolAllocOfType(EfiRuntimeServicesData, BankSize));
  Store->Slots = static_cast<UINT32*>(PoolAllocZeroedOfType(EfiRuntimeServicesData, Store->SlotCount * sizeof(UINT32)));
  Store->Ordered =
      static_cast<UINT32*>(PoolAllocOfType(EfiRuntimeServicesData, Store->OrderedCapacity * sizeof(UINT32)));
  if (!Store->Bank || !Store->Slots || !Store->Ordered) {
    VarStoreDestroy(Store);
    return EFI_OUT_OF_RESOURCES;
  }
  VarStoreFormatBank(Store->Bank, BankSize, 1);
  Store->FreeOffset = VARIABLE_RECORDS_OFFSET;
  Store->Generation = 1;
  return EFI_SUCCESS;
}

void VarStoreDestroy(VARIABLE_STORE* Store) {
  if (Store->Bank) PoolFree(Store->Bank);
  if (Store->Slots) PoolFree(Store->Slots);
  if (Store->Ordered) PoolFree(Store->Ordered);
  __builtin_memset(Store, 0, sizeof(*Store));
}

EFI_STATUS VarStoreAttach(VARIABLE_STORE* Store, VARIABLE_STORAGE* Storage) {
  if (Storage->Size < 2 * UINT64(Store->BankSize) || Store->BankSize % Storage->EraseBlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  Store->Storage = Storage;
  // Pick the bank to use: whole, active rather than retired, then the newer generation.
  INT32 Chosen = -1;
  UINT32 ChosenGeneration = 0;
  bool ChosenActive = false;
  for (UINT32 Bank = 0; Bank < 2; Bank++) {
    if (EFI_ERROR(Storage->Read(Storage, BankBase(Store, Bank), Store->BankSize, Store->Bank))) continue;
    if (!VarStoreBankIsValid(Store->Bank, Store->BankSize)) continue;
    const auto* Header = StoreHeader(Store->Bank);
    const bool Active = Header->State == VARIABLE_BANK_ACTIVE;
    if (Chosen < 0 || (Active && !ChosenActive) ||
        (Active == ChosenActive && GenerationNewer(Header->Generation, ChosenGeneration))) {
      Chosen = INT32(Bank);
      ChosenGeneration = Header->Generation;
      ChosenActive = Active;
    }
  }
  if (Chosen < 0) {
    // Nothing whole: format bank 0 and leave bank 1 erased.
    Store->ActiveBank = 1;
    VarStoreFormatBank(Store->Bank, Store->BankSize, 1);
    Store->Generation = 1;
    StoreHeader(Store->Bank)->Generation = 1;
    Store->FreeOffset = VARIABLE_RECORDS_OFFSET;
    IndexClear(Store);
    TRY(WriteOtherBank(Store));
    return Storage->Erase(Storage, BankBase(Store, 1), Store->BankSize);
  }
  Store->ActiveBank = UINT32(Chosen);
  TRY(Storage->Read(Storage, BankBase(Store, Store->ActiveBank), Store->BankSize, Store->Bank));
  Store->Generation = ChosenGeneration;
  if (!IndexBuild(Store) || !ChosenActive) return VarStoreReclaim(Store);
  return EFI_SUCCESS;
}

const VARIABLE_RECORD_HEADER* VarStoreRecord(const VARIABLE_STORE* Store, UINT32 Offset) {
  return HeaderAt(Store, Offset);
}
const CHAR16* VarStoreRecordName(const VARIABLE_STORE* Store, UINT32 Offset) {
  return reinterpret_cast<const CHAR16*>(Store->Bank + Offset + sizeof(VARIABLE_RECORD_HEADER));
}
const UINT8* VarStoreRecordData(const VARIABLE_STORE* Store, UINT32 Offset) {
  return Store->Bank + Offset + sizeof(VARIABLE_RECORD_HEADER) + HeaderAt(Store, Offset)->NameSize;
}

UINT32 VarStoreFind(const VARIABLE_STORE* Store, const VARIABLE_KEY& Key) {
  bool Found;
  const UINT32 Slot = SlotFor(Store, Key, &Found);
  return Found ? Store->Slots[Slot] : 0;
}

UINT32 VarStoreFirst(const VARIABLE_STORE* Store) { return Store->OrderedCount ? Store->Ordered[0] : 0; }

UINT32 VarStoreNext(const VARIABLE_STORE* Store, UINT32 Offset) {
  const UINT32 Position = OrderedPosition(Store, Offset);
  return Position + 1 < Store->OrderedCount ? Store->Ordered[Position + 1] : 0;
}

EFI_STATUS VarStoreWrite(VARIABLE_STORE* Store, const VARIABLE_KEY& Key, UINT32 Existing,
                         const VARIABLE_CONTENT& Content) {
  const UINT64 OldSize = Content.Append && Existing ? HeaderAt(Store, Existing)->DataSize : 0;
  const UINT64 DataSize = OldSize + Content.Data.size();
  const UINT64 Size = VarStoreRecordSize(Key.NameSize, DataSize);
  if (Size > VARIABLE_MAX_RECORD_SIZE) return EFI_INVALID_PARAMETER;
  if (Store->Broken) return EFI_DEVICE_ERROR;
  if (Size > Store->BankSize - Store->FreeOffset) {
    if (Size > Store->BankSize - VARIABLE_RECORDS_OFFSET - Store->LiveBytes) return EFI_OUT_OF_RESOURCES;
    const UINT64 ExistingOrder = Existing ? RecordOrder(Store, Existing) : 0;
    TRY(VarStoreReclaim(Store));
    if (Existing) Existing = VarStoreFind(Store, Key);
    if (Existing && RecordOrder(Store, Existing) != ExistingOrder) return EFI_DEVICE_ERROR;
    if (Size > Store->BankSize - Store->FreeOffset) return EFI_OUT_OF_RESOURCES;
  }
  const UINT64 Order = Existing ? RecordOrder(Store, Existing) : (*Store->NextOrder)++;

  const UINT32 Offset = Store->FreeOffset;
  UINT8* Record = Store->Bank + Offset;
  VARIABLE_RECORD_HEADER Header = {};
  Header.StartId = VARIABLE_RECORD_START_ID;
  Header.State = VARIABLE_STATE_HEADER_VALID;
  Header.Reserved = 0;
  Header.Attributes = Content.Attributes;
  Header.NameSize = UINT32(Key.NameSize);
  Header.DataSize = UINT32(DataSize);
  Header.Order = Order;
  if (Content.TimeStamp) Header.TimeStamp = *Content.TimeStamp;
  Header.VendorGuid = *Key.Guid;
  __builtin_memcpy(Record, &Header, sizeof(Header));
  UINT8* Cursor = Record + sizeof(Header);
  __builtin_memcpy(Cursor, Key.Name, Key.NameSize);
  Cursor += Key.NameSize;
  if (OldSize) __builtin_memcpy(Cursor, VarStoreRecordData(Store, Existing), OldSize);
  Cursor += OldSize;
  if (!Content.Data.empty()) __builtin_memcpy(Cursor, Content.Data.data(), Content.Data.size());
  Store->FreeOffset += UINT32(Size);

  // The old copy goes into transition, the new one is written and then marked added: one step on the medium,
  // checked as a whole. Only then may the old copy be retired, so that a write the medium drops retires
  // nothing; that retirement goes with the next step.
  constexpr UINT8 IN_TRANSITION = VARIABLE_STATE_IN_DELETED_TRANSITION;
  constexpr UINT8 ADDED = VARIABLE_STATE_ADDED;
  VARIABLE_STORAGE_WRITE Writes[4];
  UINT8 Retired;
  UINTN Count = AddPendingRetire(Store, Writes, &Retired);
  if (Existing) Writes[Count++] = StateWrite(Existing, &IN_TRANSITION);
  Writes[Count++] = {Offset, UINTN(Size), Record};
  Writes[Count++] = StateWrite(Offset, &ADDED);
  TRY(FlushInOrder(Store, {Writes, Count}));
  PendingRetired(Store);
  if (Existing) HeaderAt(Store, Existing)->State = IN_TRANSITION;
  HeaderAt(Store, Offset)->State = ADDED;

  if (Existing) {
    bool Found;
    const UINT32 Slot = SlotFor(Store, Key, &Found);
    const UINT32 Position = OrderedPosition(Store, Existing);
    Store->LiveBytes -= RecordTotalSize(Store, Existing);
    Store->Slots[Slot] = Offset;
    if (Position < Store->OrderedCount) Store->Ordered[Position] = Offset;
    Store->LiveBytes += UINT32(Size);
    Store->PendingRetire = Existing;
    return EFI_SUCCESS;
  }
  IndexAdd(Store, Offset);
  return EFI_SUCCESS;
}

EFI_STATUS VarStoreDelete(VARIABLE_STORE* Store, UINT32 Offset) {
  if (Store->Broken) return EFI_DEVICE_ERROR;
  bool Found;
  const UINT32 Slot = SlotFor(Store, RecordKey(Store, Offset), &Found);
  const UINT32 Position = OrderedPosition(Store, Offset);
  VARIABLE_STORAGE_WRITE Writes[2];
  UINT8 Retired, Deleted = RetiredState(Store, Offset);
  UINTN Count = AddPendingRetire(Store, Writes, &Retired);
  Writes[Count++] = StateWrite(Offset, &Deleted);
  TRY(FlushInOrder(Store, {Writes, Count}));
  PendingRetired(Store);
  HeaderAt(Store, Offset)->State = Deleted;
  if (Found) {
    Store->Slots[Slot] = VARIABLE_SLOT_REMOVED;
    Store->RemovedSlots++;
  }
  if (Position < Store->OrderedCount) {
    __builtin_memmove(&Store->Ordered[Position], &Store->Ordered[Position + 1],
                      (Store->OrderedCount - Position - 1) * sizeof(UINT32));
    Store->OrderedCount--;
  }
  Store->LiveBytes -= RecordTotalSize(Store, Offset);
  // Removed slots lengthen every probe; past a quarter of the table they are cleared by rebuilding.
  if (Store->RemovedSlots > Store->SlotCount / 4) IndexBuild(Store);
  return EFI_SUCCESS;
}

EFI_STATUS VarStoreReclaim(VARIABLE_STORE* Store) {
  // Mark the current records (the index may not be read once records move), then slide them down.
  for (UINT32 Offset = VARIABLE_RECORDS_OFFSET; Offset < Store->FreeOffset; Offset += RecordTotalSize(Store, Offset)) {
    HeaderAt(Store, Offset)->Reserved = 0;
  }
  for (UINT32 Position = 0; Position < Store->OrderedCount; Position++)
    HeaderAt(Store, Store->Ordered[Position])->Reserved = 1;
  UINT32 Cursor = VARIABLE_RECORDS_OFFSET;
  for (UINT32 Offset = VARIABLE_RECORDS_OFFSET; Offset < Store->FreeOffset;) {
    const UINT32 Size = RecordTotalSize(Store, Offset);
    if (HeaderAt(Store, Offset)->Reserved == 1) {
      __builtin_memmove(Store->Bank + Cursor, Store->Bank + Offset, Size);
      HeaderAt(Store, Cursor)->Reserved = 0;
      HeaderAt(Store, Cursor)->State = VARIABLE_STATE_ADDED;
      Cursor += Size;
    }
    Offset += Size;
  }
  __builtin_memset(Store->Bank + Cursor, 0xFF, Store->BankSize - Cursor);
  Store->FreeOffset = Cursor;
  IndexBuild(Store);
  if (!Store->Storage) return EFI_SUCCESS;
  Store->Generation++;
  auto* Header = StoreHeader(Store->Bank);
  Header->Generation = Store->Generation;
  Header->State = VARIABLE_BANK_ACTIVE;
  if (EFI_ERROR(WriteOtherBank(Store))) return EFI_DEVICE_ERROR;
  return EFI_SUCCESS;
}

UINT64 VarStoreCapacity(const VARIABLE_STORE* Store) { return Store->BankSize - VARIABLE_RECORDS_OFFSET; }
UINT64 VarStoreRemaining(const VARIABLE_STORE* Store) { return VarStoreCapacity(Store) - Store->LiveBytes; }
