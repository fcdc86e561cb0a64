// The SMBIOS protocol: the records that drivers add, update and remove, kept in the order they came, and the table
// that the operating system reads, laid out again after every change.
#include "firmware-core/tables/smbios_store.h"
#include "foundation/byte_reader.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/base-additions/bytes.h"
#include "uefi/tables/configuration_tables.h"

namespace {
constexpr UINT64 BELOW_4G = 0xFFFFFFFF;
constexpr UINTN PAGE_SIZE = 4096;
constexpr UINTN STRUCTURES_OFFSET = 32;      // the entry point first, then the structures, 16-byte aligned
constexpr UINTN INTERMEDIATE_OFFSET = 0x10;  // where the 2.1 entry point's "_DMI_" part starts
constexpr UINTN RECORD_MAX = 0xFFFF;         // a 2.1 table's length field bounds every record

struct SMBIOS_RECORD {
  SMBIOS_RECORD* Next;
  EFI_HANDLE Producer;
  UINTN Size;  // the formatted area and the strings with their closing NULs
  alignas(8) UINT8 Bytes[];

  SMBIOS_STRUCTURE* Header() { return reinterpret_cast<SMBIOS_STRUCTURE*>(Bytes); }
  const SMBIOS_STRUCTURE* Header() const { return reinterpret_cast<const SMBIOS_STRUCTURE*>(Bytes); }
};

struct SMBIOS_STORE {
  SMBIOS_RECORD* First;
  EFI_SYSTEM_TABLE* SystemTable;
  SMBIOS_ENTRY_KIND Kind;
  UINT8 Anchor[STRUCTURES_OFFSET];  // the host's entry point, fixed up on each layout
  UINTN AnchorSize;
  EFI_PHYSICAL_ADDRESS Table;
  UINTN TablePages;
  EFI_HANDLE ProtocolHandle;
} Store;

// The size of a record whose formatted area starts at Bytes, its strings read within Limit bytes. 0 when the
// header, the area or the string set is not whole there.
UINTN RecordSize(const UINT8* Bytes, UINTN Limit) {
  ByteReader Reader(Bytes, Limit);
  const auto* Header = Reader.TakeRecord<SMBIOS_STRUCTURE>();
  if (!Header || Header->Length < sizeof(SMBIOS_STRUCTURE)) return 0;
  Reader.Skip(Header->Length - sizeof(SMBIOS_STRUCTURE));
  UINT8 Previous = Reader.Take<UINT8>();
  for (UINT8 Byte = Reader.Take<UINT8>(); !(Previous == 0 && Byte == 0); Byte = Reader.Take<UINT8>()) {
    if (Reader.Overran()) return 0;
    Previous = Byte;
  }
  return Reader.Overran() ? 0 : Reader.Offset();
}

SMBIOS_RECORD* Find(EFI_SMBIOS_HANDLE Handle, SMBIOS_RECORD*** Link = nullptr) {
  SMBIOS_RECORD** At = &Store.First;
  for (; *At; At = &(*At)->Next) {
    if ((*At)->Header()->Handle == Handle) {
      if (Link) *Link = At;
      return *At;
    }
  }
  return nullptr;
}

// The lowest handle that no record has, below the reserved range.
bool FreeHandle(EFI_SMBIOS_HANDLE* Handle) {
  for (UINT32 Candidate = 0; Candidate < SMBIOS_HANDLE_RESERVED_BEGIN; ++Candidate) {
    if (!Find(EFI_SMBIOS_HANDLE(Candidate))) {
      *Handle = EFI_SMBIOS_HANDLE(Candidate);
      return true;
    }
  }
  return false;
}

SMBIOS_RECORD* RecordNew(const UINT8* Bytes, UINTN Size, EFI_HANDLE Producer) {
  auto* Record = static_cast<SMBIOS_RECORD*>(PoolAllocZeroed(sizeof(SMBIOS_RECORD) + Size));
  if (!Record) return nullptr;
  Record->Producer = Producer;
  Record->Size = Size;
  MemCopy(Record->Bytes, Bytes, Size);
  return Record;
}

void Append(SMBIOS_RECORD* Record) {
  SMBIOS_RECORD** At = &Store.First;
  while (*At) At = &(*At)->Next;
  *At = Record;
}

void FixSum(UINT8* Field, const void* Area, UINTN Length) {
  *Field = 0;
  *Field = MemChecksum8(Area, Length);
}

// The end-of-table record goes last, wherever it was added.
template <typename VISIT>
void EachInTableOrder(VISIT Visit) {
  for (SMBIOS_RECORD* Record = Store.First; Record; Record = Record->Next)
    if (Record->Header()->Type != EFI_SMBIOS_TYPE_END_OF_TABLE) Visit(*Record);
  for (SMBIOS_RECORD* Record = Store.First; Record; Record = Record->Next)
    if (Record->Header()->Type == EFI_SMBIOS_TYPE_END_OF_TABLE) Visit(*Record);
}

// Lays the records out in fresh runtime pages below 4 GiB behind a true entry point, installs that as the
// configuration table, and only then frees the previous layout.
EFI_STATUS Publish() {
  if (!Store.SystemTable) return EFI_SUCCESS;  // the host's records are still coming in
  UINTN Length = 0, Count = 0, Largest = 0;
  EachInTableOrder([&](SMBIOS_RECORD& Record) {
    Length += Record.Size;
    ++Count;
    if (Record.Size > Largest) Largest = Record.Size;
  });
  if (Store.Kind == SMBIOS_ENTRY_21 && (Length > 0xFFFF || Count > 0xFFFF)) return EFI_BAD_BUFFER_SIZE;

  const UINTN Pages = (STRUCTURES_OFFSET + Length + PAGE_SIZE - 1) / PAGE_SIZE;
  EFI_PHYSICAL_ADDRESS Address = BELOW_4G;
  EFI_BOOT_SERVICES* Services = Store.SystemTable->BootServices;
  TRY(Services->AllocatePages(AllocateMaxAddress, EfiRuntimeServicesData, Pages, &Address));
  auto* Bytes = reinterpret_cast<UINT8*>(Address);
  MemZero(Bytes, Pages * PAGE_SIZE);
  MemCopy(Bytes, Store.Anchor, Store.AnchorSize);
  UINT8* Next = Bytes + STRUCTURES_OFFSET;
  EachInTableOrder([&](SMBIOS_RECORD& Record) {
    MemCopy(Next, Record.Bytes, Record.Size);
    Next += Record.Size;
  });

  const UINT64 Structures = Address + STRUCTURES_OFFSET;
  const EFI_GUID* Guid;
  if (Store.Kind == SMBIOS_ENTRY_30) {
    auto* Entry = reinterpret_cast<SMBIOS_TABLE_3_0_ENTRY_POINT*>(Bytes);
    Entry->TableAddress = Structures;
    Entry->TableMaximumSize = UINT32(Length);
    FixSum(&Entry->EntryPointStructureChecksum, Entry, Entry->EntryPointLength);
    Guid = &SMBIOS3_TABLE_GUID;
  } else {
    auto* Entry = reinterpret_cast<SMBIOS_TABLE_ENTRY_POINT*>(Bytes);
    Entry->TableAddress = UINT32(Structures);
    Entry->TableLength = UINT16(Length);
    Entry->NumberOfSmbiosStructures = UINT16(Count);
    Entry->MaxStructureSize = UINT16(Largest);
    FixSum(&Entry->IntermediateChecksum, Bytes + INTERMEDIATE_OFFSET, sizeof(*Entry) - INTERMEDIATE_OFFSET);
    FixSum(&Entry->EntryPointStructureChecksum, Entry, Entry->EntryPointLength);
    Guid = &SMBIOS_TABLE_GUID;
  }
  if (const EFI_STATUS Status = Services->InstallConfigurationTable(Guid, Bytes); EFI_ERROR(Status)) {
    Services->FreePages(Address, Pages);
    return Status;
  }
  if (Store.TablePages) Services->FreePages(Store.Table, Store.TablePages);
  Store.Table = Address;
  Store.TablePages = Pages;
  return EFI_SUCCESS;
}

// For the protocol's callers, a table that would outgrow its entry point's fields is out of room.
EFI_STATUS Republish() {
  const EFI_STATUS Status = Publish();
  return Status == EFI_BAD_BUFFER_SIZE ? EFI_OUT_OF_RESOURCES : Status;
}

EFI_STATUS EFIAPI SmbiosAdd(const EFI_SMBIOS_PROTOCOL*, EFI_HANDLE Producer, EFI_SMBIOS_HANDLE* Handle,
                            EFI_SMBIOS_TABLE_HEADER* Header) {
  if (!Handle || !Header) return EFI_INVALID_PARAMETER;
  // The caller gives no size: the record ends where its string set does, within the largest a table can hold.
  const UINTN Size = RecordSize(reinterpret_cast<const UINT8*>(Header), RECORD_MAX);
  if (Size == 0) return EFI_INVALID_PARAMETER;
  EFI_SMBIOS_HANDLE Chosen = *Handle;
  if (Chosen == SMBIOS_HANDLE_PI_RESERVED) {
    if (!FreeHandle(&Chosen)) return EFI_OUT_OF_RESOURCES;
  } else if (Chosen >= SMBIOS_HANDLE_RESERVED_BEGIN) {
    return EFI_INVALID_PARAMETER;
  } else if (Find(Chosen)) {
    return EFI_ALREADY_STARTED;
  }
  SMBIOS_RECORD* Record = RecordNew(reinterpret_cast<const UINT8*>(Header), Size, Producer);
  if (!Record) return EFI_OUT_OF_RESOURCES;
  Record->Header()->Handle = Chosen;
  Append(Record);
  if (const EFI_STATUS Status = Republish(); EFI_ERROR(Status)) {
    SmbiosStoreRemove(Chosen);
    return Status;
  }
  *Handle = Chosen;
  return EFI_SUCCESS;
}

// The strings of a record: [Start, End) of string Number (1-based) within its string set, and how many there are.
struct STRING_SPAN {
  UINTN Start, End, Count;
};

STRING_SPAN StringFind(const SMBIOS_RECORD& Record, UINTN Number) {
  STRING_SPAN Span{0, 0, 0};
  UINTN At = Record.Header()->Length;
  // A record without strings ends in two NULs and has none.
  if (Record.Bytes[At] == 0) return Span;
  while (At < Record.Size && Record.Bytes[At] != 0) {
    const UINTN Start = At;
    while (Record.Bytes[At] != 0) ++At;
    if (++Span.Count == Number) Span.Start = Start, Span.End = At;
    ++At;
  }
  return Span;
}

EFI_STATUS EFIAPI SmbiosUpdateString(const EFI_SMBIOS_PROTOCOL*, EFI_SMBIOS_HANDLE* Handle, UINTN* Number,
                                     CHAR8* String) {
  if (!Handle || !Number || !String || *Number == 0) return EFI_INVALID_PARAMETER;
  UINTN Length = 0;
  while (Length <= SMBIOS_STRING_MAX_LENGTH && String[Length]) ++Length;
  if (Length > SMBIOS_STRING_MAX_LENGTH) return EFI_UNSUPPORTED;
  SMBIOS_RECORD** Link;
  SMBIOS_RECORD* Old = Find(*Handle, &Link);
  if (!Old) return EFI_INVALID_PARAMETER;
  const STRING_SPAN Span = StringFind(*Old, *Number);
  if (Span.End == 0) return EFI_NOT_FOUND;
  if (Length == 0) return EFI_UNSUPPORTED;  // an empty string would end the set

  const UINTN Size = Old->Size - (Span.End - Span.Start) + Length;
  if (Size > RECORD_MAX) return EFI_UNSUPPORTED;
  auto* New = static_cast<SMBIOS_RECORD*>(PoolAllocZeroed(sizeof(SMBIOS_RECORD) + Size));
  if (!New) return EFI_OUT_OF_RESOURCES;
  *New = {Old->Next, Old->Producer, Size};
  MemCopy(New->Bytes, Old->Bytes, Span.Start);
  MemCopy(New->Bytes + Span.Start, String, Length);
  MemCopy(New->Bytes + Span.Start + Length, Old->Bytes + Span.End, Old->Size - Span.End);
  *Link = New;
  if (const EFI_STATUS Status = Republish(); EFI_ERROR(Status)) {
    *Link = Old;
    PoolFree(New);
    return Status;
  }
  PoolFree(Old);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SmbiosRemove(const EFI_SMBIOS_PROTOCOL*, EFI_SMBIOS_HANDLE Handle) {
  if (!Find(Handle)) return EFI_INVALID_PARAMETER;
  SmbiosStoreRemove(Handle);
  return Republish();
}

EFI_STATUS EFIAPI SmbiosGetNext(const EFI_SMBIOS_PROTOCOL*, EFI_SMBIOS_HANDLE* Handle, EFI_SMBIOS_TYPE* Type,
                                EFI_SMBIOS_TABLE_HEADER** Header, EFI_HANDLE* Producer) {
  if (!Handle || !Header) return EFI_INVALID_PARAMETER;
  SMBIOS_RECORD* Record = Store.First;
  if (*Handle != SMBIOS_HANDLE_PI_RESERVED) {
    Record = Find(*Handle);
    if (!Record) return EFI_NOT_FOUND;
    Record = Record->Next;
  }
  while (Record && Type && Record->Header()->Type != *Type) Record = Record->Next;
  if (!Record) {
    *Handle = SMBIOS_HANDLE_PI_RESERVED;
    return EFI_NOT_FOUND;
  }
  *Handle = Record->Header()->Handle;
  *Header = Record->Header();
  if (Producer) *Producer = Record->Producer;
  return EFI_SUCCESS;
}
}  // namespace

EFI_SMBIOS_PROTOCOL SmbiosProtocol = {SmbiosAdd, SmbiosUpdateString, SmbiosRemove, SmbiosGetNext, 0, 0};

EFI_STATUS SmbiosStoreBegin(SMBIOS_ENTRY_KIND Kind, const UINT8* Anchor, UINTN AnchorSize) {
  if (AnchorSize > sizeof(Store.Anchor)) return EFI_INVALID_PARAMETER;
  SmbiosStoreClear();
  Store.SystemTable = nullptr;
  Store.Kind = Kind;
  MemCopy(Store.Anchor, Anchor, AnchorSize);
  Store.AnchorSize = AnchorSize;
  // Each entry point names the version right after its own length.
  SmbiosProtocol.MajorVersion = Anchor[Kind == SMBIOS_ENTRY_30 ? 7 : 6];
  SmbiosProtocol.MinorVersion = Anchor[Kind == SMBIOS_ENTRY_30 ? 8 : 7];
  return EFI_SUCCESS;
}

UINTN SmbiosRecordSize(const UINT8* Bytes, UINTN Size) {
  return RecordSize(Bytes, Size > RECORD_MAX ? RECORD_MAX : Size);
}

UINTN SmbiosStoreTake(const UINT8* Bytes, UINTN Size) {
  const UINTN Length = SmbiosRecordSize(Bytes, Size);
  if (Length == 0) return 0;
  SMBIOS_RECORD* Record = RecordNew(Bytes, Length, nullptr);
  if (!Record) return 0;
  Append(Record);
  return Length;
}

EFI_STATUS SmbiosStorePublish(EFI_SYSTEM_TABLE* SystemTable) {
  Store.SystemTable = SystemTable;
  if (const EFI_STATUS Status = Publish(); EFI_ERROR(Status)) {
    Store.SystemTable = nullptr;
    return Status;
  }
  if (Store.ProtocolHandle) return EFI_SUCCESS;
  return SystemTable->BootServices->InstallProtocolInterface(&Store.ProtocolHandle, &EFI_SMBIOS_PROTOCOL_GUID,
                                                             EFI_NATIVE_INTERFACE, &SmbiosProtocol);
}

void SmbiosStoreRemove(EFI_SMBIOS_HANDLE Handle) {
  SMBIOS_RECORD** Link;
  if (SMBIOS_RECORD* Record = Find(Handle, &Link)) {
    *Link = Record->Next;
    PoolFree(Record);
  }
}

void SmbiosStoreClear() {
  while (SMBIOS_RECORD* Record = Store.First) {
    Store.First = Record->Next;
    PoolFree(Record);
  }
}

void SmbiosStoreForget() { Store = {}; }
