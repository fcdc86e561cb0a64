// Legacy (BBS) boot options. When a legacy BIOS is there, its BBS table lists what it can boot: one "Boot####"
// option is kept for each bootable entry, "LegacyDevOrder" keeps the order of the devices of each type, and a
// legacy option boots by handing the entries their priorities and calling the legacy BIOS. Without one, every
// operation ends at once with the failure of the lookup.
#include "boot-manager/options/boot_extensions.h"
#include "foundation/device-path/device_path.h"
#include "foundation/machine/seam.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/services/variables.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "libraries/dxe-services/performance.h"
#include "libraries/dxe-services/tables_events.h"
#include "libraries/load-option/load_option.h"
#include "pi/legacy_bios.h"
#include "tolv/boot_manager.h"
#include "uefi/global_variable.h"

namespace {
constexpr UINT32 NV_BS = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 NV_BS_RT = NV_BS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINTN LEGACY_OPTIONAL_SIZE = sizeof(BBS_TABLE) + sizeof(UINT16);
constexpr UINTN BBS_NODE_FIXED_SIZE = offsetof(BBS_BBS_DEVICE_PATH, String);
constexpr UINTN DESCRIPTION_STRING_CHARS = 32;
constexpr UINTN DESCRIPTION_CHARS = 64;
constexpr UINT16 ORDER_TYPES[] = {BBS_FLOPPY, BBS_HARDDISK, BBS_CDROM, BBS_EMBED_NETWORK, BBS_BEV_DEVICE};
constexpr UINTN ORDER_TYPE_COUNT = sizeof(ORDER_TYPES) / sizeof(ORDER_TYPES[0]);
constexpr UINT16 INDEX_DISABLED = 0xFF00;
constexpr UINTN RECORD_HEADER = 3;  // type byte and u16 length

struct DEVICE_TEXT {
  UINT16 Type;
  const CHAR16* Text;
};
constexpr DEVICE_TEXT DEVICE_TEXTS[] = {
    {BBS_FLOPPY, u"Floppy"}, {BBS_HARDDISK, u"Harddisk"},     {BBS_CDROM, u"CDROM"},     {BBS_PCMCIA, u"PCMCIAe"},
    {BBS_USB, u"USB"},       {BBS_EMBED_NETWORK, u"Network"}, {BBS_BEV_DEVICE, u"BEVe"},
};
constexpr const CHAR16* INDEX_PATTERNS[] = {u"%s", u"Primary Master %s", u"Primary Slave %s", u"Secondary Master %s",
                                            u"Secondary Slave %s"};

struct BBS {
  EFI_LEGACY_BIOS_PROTOCOL* Bios;
  UINT16 Count;
  BBS_TABLE* Table;
};

EFI_STATUS OpenBbs(BBS* Bbs) {
  void* Interface = nullptr;
  TRY(LibBootServices->LocateProtocol(&EFI_LEGACY_BIOS_PROTOCOL_GUID, nullptr, &Interface));
  Bbs->Bios = static_cast<EFI_LEGACY_BIOS_PROTOCOL*>(Interface);
  UINT16 HddCount = 0;
  HDD_INFO* HddInfo = nullptr;
  TRY(Bbs->Bios->GetBbsInfo(Bbs->Bios, &HddCount, &HddInfo, &Bbs->Count, &Bbs->Table));
  if (Bbs->Count && !Bbs->Table) return EFI_NOT_FOUND;
  return EFI_SUCCESS;
}

bool Bootable(const BBS_TABLE& Entry) {
  return Entry.BootPriority != BBS_IGNORE_ENTRY && Entry.BootPriority != BBS_DO_NOT_BOOT_FROM;
}

UINT16 StatusBits(const BBS_TABLE& Entry) {
  UINT16 Bits;
  MemCopy(&Bits, &Entry.StatusFlags, sizeof(Bits));
  return Bits;
}

// A legacy option's parts: its BBS node's device type, its description and its stored entry and index.
struct LEGACY_OPTION {
  UINT16 DeviceType;
  const CHAR16* Description;
  UINTN DescriptionSize;
  BBS_TABLE Entry;
  UINT16 Index;
};

// The load option of Boot#### as a legacy option: a BBS node first and 71 bytes of optional data. FALSE for any
// other option, and for a legacy option whose node or optional data is cut short.
bool ParseLegacy(const UINT8* Option, UINTN Size, LEGACY_OPTION* Out) {
  if (!BootOptIsValidLoadOption(Option, Size)) return false;
  UINT16 PathLength;
  MemCopy(&PathLength, Option + 4, sizeof(PathLength));
  const UINTN DescriptionSize = LoadOptionDescriptionSize(Option + 6, Size - 6);
  const UINT8* Path = Option + 6 + DescriptionSize;
  if (DevPathNodeType(Path) != BBS_DEVICE_PATH || DevPathNodeSubType(Path) != BBS_BBS_DP ||
      DevPathNodeLength(Path) < BBS_NODE_FIXED_SIZE)
    return false;
  const UINTN Optional = 6 + DescriptionSize + PathLength;
  if (Size - Optional != LEGACY_OPTIONAL_SIZE) return false;
  MemCopy(&Out->DeviceType, Path + 4, sizeof(UINT16));
  Out->Description = reinterpret_cast<const CHAR16*>(Option + 6);
  Out->DescriptionSize = DescriptionSize;
  MemCopy(&Out->Entry, Option + Optional, sizeof(BBS_TABLE));
  MemCopy(&Out->Index, Option + Optional + sizeof(BBS_TABLE), sizeof(UINT16));
  return true;
}

bool IsBbsPath(const void* Option, UINTN Size) {
  if (!BootOptIsValidLoadOption(Option, Size)) return false;
  const auto* Bytes = static_cast<const UINT8*>(Option);
  const UINTN DescriptionSize = LoadOptionDescriptionSize(Bytes + 6, Size - 6);
  const UINT8* Path = Bytes + 6 + DescriptionSize;
  return DevPathNodeType(Path) == BBS_DEVICE_PATH && DevPathNodeSubType(Path) == BBS_BBS_DP;
}

PoolPtr<UINT8> ReadOption(UINT16 Number, UINTN* Size, EFI_STATUS* Status) {
  CHAR16 Name[BOOT_OPTION_NAME_BYTES / sizeof(CHAR16)];
  BootOptFormatName(Name, u"BootOrder", Number);
  void* Value = nullptr;
  *Status = VarReadAlloc(Name, &EFI_GLOBAL_VARIABLE, &Value, Size);
  return PoolPtr<UINT8>(static_cast<UINT8*>(Value));
}

bool SameText(const CHAR16* Stored, UINTN StoredSize, const CHAR16* Text) {
  const UINTN TextSize = StrByteSize(Text);
  return StoredSize == TextSize && MemCompare(Stored, Text, TextSize) == 0;
}

// "LegacyDevOrder" walked as records; a record whose length runs past the variable, or a variable that does
// not hold the five types in their order, is malformed.
bool DevOrderIsWellFormed(const UINT8* Order, UINTN Size) {
  UINTN At = 0;
  for (UINTN Type = 0; Type < ORDER_TYPE_COUNT; Type++) {
    if (At + RECORD_HEADER > Size || Order[At] != UINT8(ORDER_TYPES[Type])) return false;
    UINT16 Length;
    MemCopy(&Length, Order + At + 1, sizeof(Length));
    if (Length < 2 || Length % 2 || At + 1 + Length > Size) return false;
    At += 1 + Length;
  }
  return At == Size;
}

// The record of Type in a well-formed order: its first index and the count of its indices.
const UINT8* DevOrderRecord(const UINT8* Order, UINTN Size, UINT16 Type, UINTN* Count) {
  for (UINTN At = 0; At + RECORD_HEADER <= Size;) {
    UINT16 Length;
    MemCopy(&Length, Order + At + 1, sizeof(Length));
    if (Order[At] == UINT8(Type)) {
      *Count = (Length - 2) / 2;
      return Order + At + RECORD_HEADER;
    }
    At += 1 + Length;
  }
  return nullptr;
}

UINT16 IndexAt(const UINT8* Indices, UINTN Position) {
  UINT16 Value;
  MemCopy(&Value, Indices + 2 * Position, sizeof(Value));
  return Value;
}

// Builds the five records into Out (room for every entry of the table); returns the bytes used.
UINTN LegacyFillDevOrder(const BBS& Bbs, UINT8* Out) {
  UINTN At = 0;
  for (UINT16 Type : ORDER_TYPES) {
    UINT8* Record = Out + At;
    Record[0] = UINT8(Type);
    UINTN Count = 0;
    for (UINT16 Index = 0; Index < Bbs.Count; Index++) {
      if (Bbs.Table[Index].BootPriority == BBS_IGNORE_ENTRY || Bbs.Table[Index].DeviceType != Type) continue;
      const UINT16 Value = Index & 0xFF;
      MemCopy(Record + RECORD_HEADER + 2 * Count++, &Value, sizeof(Value));
    }
    const UINT16 Length = UINT16(2 + 2 * Count);
    MemCopy(Record + 1, &Length, sizeof(Length));
    At += 1 + Length;
  }
  return At;
}

UINTN DevOrderCapacity(UINT16 BbsCount) { return ORDER_TYPE_COUNT * RECORD_HEADER + 2 * UINTN(BbsCount); }

// The record that holds Type's priorities, applied from *Priority on: First (when given) first, then every
// enabled index other than First.
EFI_STATUS LegacyApplyDevOrder(const BBS& Bbs, UINT16 Type, const UINT16* First, UINT16* Priority) {
  UINTN Size = 0;
  void* Value = nullptr;
  if (EFI_ERROR(VarReadAlloc(u"LegacyDevOrder", &LEGACY_DEV_ORDER_VARIABLE_GUID, &Value, &Size)))
    return EFI_OUT_OF_RESOURCES;
  PoolPtr<UINT8> Order(static_cast<UINT8*>(Value));
  if (!DevOrderIsWellFormed(Order.Get(), Size)) return EFI_NOT_FOUND;
  UINTN Count = 0;
  const UINT8* Indices = DevOrderRecord(Order.Get(), Size, Type, &Count);
  if (!Indices) return EFI_NOT_FOUND;
  if (First && *First < Bbs.Count) Bbs.Table[*First].BootPriority = (*Priority)++;
  for (UINTN Position = 0; Position < Count; Position++) {
    const UINT16 Index = IndexAt(Indices, Position);
    if ((Index & INDEX_DISABLED) == INDEX_DISABLED) continue;
    const UINT16 Entry = Index & 0xFF;
    if ((First && Entry == *First) || Entry >= Bbs.Count) continue;  // indices past the table are skipped
    Bbs.Table[Entry].BootPriority = (*Priority)++;
  }
  return EFI_SUCCESS;
}

void LegacyAsciiToUcs2(const CHAR8* Ascii, UINTN MaxChars, CHAR16* Out) {
  UINTN Index = 0;
  for (; Index < MaxChars && Ascii[Index]; Index++) Out[Index] = CHAR16(UINT8(Ascii[Index]));
  Out[Index] = 0;
}

}  // namespace

void LegacyBuildDescription(const BBS_TABLE* Entry, UINT16 BbsIndex, UINTN BufferSize, CHAR16* Buffer) {
  const CHAR16* Pattern =
      BbsIndex < sizeof(INDEX_PATTERNS) / sizeof(INDEX_PATTERNS[0]) ? INDEX_PATTERNS[BbsIndex] : u"%s";
  const CHAR16* Text = u"Unknown";
  for (const auto& Known : DEVICE_TEXTS)
    if (Known.Type == Entry->DeviceType) Text = Known.Text;
  CHAR16 Own[DESCRIPTION_STRING_CHARS + 1];
  const UINT64 Address = UINT64(Entry->DescStringSegment) * 16 + Entry->DescStringOffset;
  if (Address != 0) {
    if (const auto* Ascii = static_cast<const CHAR8*>(SeamPhysical(Address, DESCRIPTION_STRING_CHARS))) {
      LegacyAsciiToUcs2(Ascii, DESCRIPTION_STRING_CHARS, Own);
      Text = Own;
      Pattern = u"%s";
    }
  }
  if (BbsIndex >= 5 && BbsIndex <= 16 && (Entry->DeviceType == BBS_HARDDISK || Entry->DeviceType == BBS_CDROM)) {
    FormatSPrint(Buffer, BufferSize, u"%s %d", Text, UINTN(BbsIndex - 5));
  } else {
    FormatSPrint(Buffer, BufferSize, Pattern, Text);
  }
}

EFI_STATUS LegacyDeleteOption(UINT16 Number, UINT16* BootOrder, UINTN* BootOrderSize) {
  CHAR16 Name[BOOT_OPTION_NAME_BYTES / sizeof(CHAR16)];
  BootOptFormatName(Name, u"BootOrder", Number);
  const EFI_STATUS Status = LibRuntimeServices->SetVariable(Name, &EFI_GLOBAL_VARIABLE, NV_BS_RT, 0, nullptr);
  const UINTN Count = *BootOrderSize / sizeof(UINT16);
  for (UINTN Index = 0; Index < Count; Index++) {
    if (BootOrder[Index] != Number) continue;
    MemCopy(BootOrder + Index, BootOrder + Index + 1, (Count - Index - 1) * sizeof(UINT16));
    *BootOrderSize -= sizeof(UINT16);
    break;
  }
  return Status;
}

namespace {
UINT16 LegacyOptionBbsIndex(const void* LoadOptions, UINT32 LoadOptionsSize) {
  UINT16 Index = 0xFFFF;
  if (LoadOptions && LoadOptionsSize == LEGACY_OPTIONAL_SIZE)
    MemCopy(&Index, static_cast<const UINT8*>(LoadOptions) + sizeof(BBS_TABLE), sizeof(Index));
  return Index;
}

}  // namespace

EFI_STATUS LegacyDeleteInvalidOptions() {
  BBS Bbs{};
  TRY(OpenBbs(&Bbs));
  UINTN OrderSize = 0;
  PoolPtr<UINT16> Order(static_cast<UINT16*>(BootOptReadVariable(u"BootOrder", &EFI_GLOBAL_VARIABLE, &OrderSize)));
  if (!Order) return EFI_NOT_FOUND;
  OrderSize &= ~UINTN(1);
  for (UINTN Index = 0; Index < OrderSize / sizeof(UINT16);) {
    const UINT16 Number = Order[Index];
    UINTN Size = 0;
    EFI_STATUS Status;
    PoolPtr<UINT8> Option = ReadOption(Number, &Size, &Status);
    if (Status == EFI_NOT_FOUND) {
      LegacyDeleteOption(Number, Order.Get(), &OrderSize);
      continue;
    }
    if (EFI_ERROR(Status)) return EFI_OUT_OF_RESOURCES;
    LEGACY_OPTION Legacy;
    if (!IsBbsPath(Option.Get(), Size)) {
      Index++;
      continue;
    }
    bool Valid = ParseLegacy(Option.Get(), Size, &Legacy) && Legacy.Index < Bbs.Count;
    if (Valid) {
      const BBS_TABLE& Live = Bbs.Table[Legacy.Index];
      CHAR16 Description[DESCRIPTION_CHARS];
      LegacyBuildDescription(&Live, Legacy.Index, sizeof(Description), Description);
      Valid = Bootable(Live) && Live.DeviceType == Legacy.Entry.DeviceType &&
              SameText(Legacy.Description, Legacy.DescriptionSize, Description);
    }
    if (Valid) {
      Index++;
    } else {
      LegacyDeleteOption(Number, Order.Get(), &OrderSize);
    }
  }
  return LibRuntimeServices->SetVariable(u"BootOrder", &EFI_GLOBAL_VARIABLE, NV_BS_RT, OrderSize, Order.Get());
}

namespace {
BOOLEAN LegacyOptionExists(const UINT16* Order, UINTN Count, UINT16 DeviceType, const CHAR16* Description) {
  for (UINTN Index = 0; Index < Count; Index++) {
    UINTN Size = 0;
    EFI_STATUS Status;
    PoolPtr<UINT8> Option = ReadOption(Order[Index], &Size, &Status);
    LEGACY_OPTION Legacy;
    if (EFI_ERROR(Status) || !ParseLegacy(Option.Get(), Size, &Legacy)) continue;
    if (Legacy.Entry.DeviceType == DeviceType && SameText(Legacy.Description, Legacy.DescriptionSize, Description))
      return TRUE;
  }
  return FALSE;
}

// The load option of a legacy entry: active, its description, a BBS node with the narrowed description, the
// entry and its index.
PoolPtr<UINT8> LegacyCreateOption(const BBS_TABLE& Entry, UINT16 BbsIndex, const CHAR16* Description, UINTN* Size) {
  const UINTN DescriptionSize = StrByteSize(Description);
  const UINTN Ascii = DescriptionSize / sizeof(CHAR16);  // with the NUL
  const UINTN NodeSize = BBS_NODE_FIXED_SIZE + Ascii;
  const UINTN PathSize = NodeSize + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  *Size = 6 + DescriptionSize + PathSize + LEGACY_OPTIONAL_SIZE;
  PoolPtr<UINT8> Option(static_cast<UINT8*>(PoolAllocZeroed(*Size)));
  if (!Option) return Option;
  UINT8* At = Option.Get();
  const UINT32 Active = LOAD_OPTION_ACTIVE;
  const UINT16 PathLength = UINT16(PathSize);
  MemCopy(At, &Active, 4);
  MemCopy(At + 4, &PathLength, 2);
  MemCopy(At + 6, Description, DescriptionSize);
  UINT8* Node = At + 6 + DescriptionSize;
  Node[0] = BBS_DEVICE_PATH;
  Node[1] = BBS_BBS_DP;
  DevPathSetNodeLength(Node, UINT16(NodeSize));
  const UINT16 Flags = StatusBits(Entry);
  MemCopy(Node + 4, &Entry.DeviceType, 2);
  MemCopy(Node + 6, &Flags, 2);
  for (UINTN Index = 0; Index < Ascii; Index++) Node[BBS_NODE_FIXED_SIZE + Index] = CHAR8(Description[Index]);
  DevPathSetEndNode(Node + NodeSize);
  MemCopy(Node + PathSize, &Entry, sizeof(BBS_TABLE));
  MemCopy(Node + PathSize + sizeof(BBS_TABLE), &BbsIndex, sizeof(BbsIndex));
  return Option;
}

// Writes the option of one entry under the smallest number that neither "BootOrder" lists nor a variable holds,
// and lists it; a failed write lists nothing.
EFI_STATUS LegacyCreateOptionForEntry(BBS_TABLE* Entry, UINT16 BbsIndex, const CHAR16* Description, UINT16* Order,
                                      UINTN* Count) {
  UINTN Size = 0;
  PoolPtr<UINT8> Option = LegacyCreateOption(*Entry, BbsIndex, Description, &Size);
  if (!Option) return EFI_OUT_OF_RESOURCES;
  UINT32 Number = 0;
  for (; Number <= 0xFFFF; Number++) {
    bool Listed = false;
    for (UINTN Index = 0; Index < *Count && !Listed; Index++) Listed = Order[Index] == Number;
    if (Listed) continue;
    UINTN Existing = 0;
    EFI_STATUS Status;
    PoolPtr<UINT8> Taken = ReadOption(UINT16(Number), &Existing, &Status);
    if (Status == EFI_NOT_FOUND) break;
  }
  if (Number > 0xFFFF) return EFI_OUT_OF_RESOURCES;
  CHAR16 Name[BOOT_OPTION_NAME_BYTES / sizeof(CHAR16)];
  BootOptFormatName(Name, u"BootOrder", UINT16(Number));
  TRY(LibRuntimeServices->SetVariable(Name, &EFI_GLOBAL_VARIABLE, NV_BS_RT, Size, Option.Get()));
  Order[(*Count)++] = UINT16(Number);
  Entry->BootPriority = 0;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS LegacyAddMissingOptions() {
  BBS Bbs{};
  TRY(OpenBbs(&Bbs));
  UINTN OrderSize = 0;
  PoolPtr<UINT16> Stored(static_cast<UINT16*>(BootOptReadVariable(u"BootOrder", &EFI_GLOBAL_VARIABLE, &OrderSize)));
  UINTN Count = Stored ? OrderSize / sizeof(UINT16) : 0;
  PoolPtr<UINT16> Order(static_cast<UINT16*>(PoolAlloc((Count + Bbs.Count + 1) * sizeof(UINT16))));
  if (!Order) return EFI_OUT_OF_RESOURCES;
  if (Count) MemCopy(Order.Get(), Stored.Get(), Count * sizeof(UINT16));
  EFI_STATUS Failure = EFI_SUCCESS;
  for (UINT16 Index = 0; Index < Bbs.Count; Index++) {
    if (!Bootable(Bbs.Table[Index])) continue;
    CHAR16 Description[DESCRIPTION_CHARS];
    LegacyBuildDescription(&Bbs.Table[Index], Index, sizeof(Description), Description);
    if (LegacyOptionExists(Order.Get(), Count, Bbs.Table[Index].DeviceType, Description)) continue;
    const EFI_STATUS Status = LegacyCreateOptionForEntry(&Bbs.Table[Index], Index, Description, Order.Get(), &Count);
    if (EFI_ERROR(Status) && !EFI_ERROR(Failure)) Failure = Status;
  }
  const EFI_STATUS Written = LibRuntimeServices->SetVariable(u"BootOrder", &EFI_GLOBAL_VARIABLE, NV_BS_RT,
                                                             Count * sizeof(UINT16), Order.Get());
  return EFI_ERROR(Failure) ? Failure : Written;
}

namespace {
EFI_STATUS LegacyBuildDevOrder(const BBS_TABLE* Table, UINT16 Count) {
  const BBS Bbs{nullptr, Count, const_cast<BBS_TABLE*>(Table)};
  PoolPtr<UINT8> Order(static_cast<UINT8*>(PoolAlloc(DevOrderCapacity(Count))));
  if (!Order) return EFI_OUT_OF_RESOURCES;
  const UINTN Size = LegacyFillDevOrder(Bbs, Order.Get());
  return LibRuntimeServices->SetVariable(u"LegacyDevOrder", &LEGACY_DEV_ORDER_VARIABLE_GUID, NV_BS, Size, Order.Get());
}

}  // namespace

EFI_STATUS LegacyUpdateDevOrder() {
  BBS Bbs{};
  TRY(OpenBbs(&Bbs));
  UINTN StoredSize = 0;
  void* Value = nullptr;
  if (EFI_ERROR(VarReadAlloc(u"LegacyDevOrder", &LEGACY_DEV_ORDER_VARIABLE_GUID, &Value, &StoredSize)))
    return LegacyBuildDevOrder(Bbs.Table, Bbs.Count);
  PoolPtr<UINT8> Stored(static_cast<UINT8*>(Value));
  // A stored order that is not the five records in their order is built afresh.
  if (!DevOrderIsWellFormed(Stored.Get(), StoredSize)) return LegacyBuildDevOrder(Bbs.Table, Bbs.Count);

  PoolPtr<UINT8> Order(static_cast<UINT8*>(PoolAllocZeroed(DevOrderCapacity(Bbs.Count))));
  if (!Order) return EFI_OUT_OF_RESOURCES;
  UINTN At = 0;
  for (UINTN Type = 0; Type < ORDER_TYPE_COUNT; Type++) {
    const UINT16 DeviceType = ORDER_TYPES[Type];
    UINTN Room = 0;
    for (UINT16 Index = 0; Index < Bbs.Count; Index++)
      Room += Bootable(Bbs.Table[Index]) && Bbs.Table[Index].DeviceType == DeviceType;
    UINT8* Record = Order.Get() + At;
    UINTN StoredCount = 0;
    const UINT8* StoredIndices = DevOrderRecord(Stored.Get(), StoredSize, DeviceType, &StoredCount);
    Record[0] = UINT8(DeviceType);
    UINTN Kept = 0;
    auto Holds = [&](UINT16 Entry) {
      for (UINTN Position = 0; Position < Kept; Position++)
        if ((IndexAt(Record + RECORD_HEADER, Position) & 0xFF) == Entry) return true;
      return false;
    };
    for (UINTN Position = 0; Position < StoredCount && Kept < Room; Position++) {
      const UINT16 Index = IndexAt(StoredIndices, Position);
      const UINT16 Entry = Index & 0xFF;
      if (Entry >= Bbs.Count || Holds(Entry)) continue;
      const BBS_TABLE& Live = Bbs.Table[Entry];
      if (!Bootable(Live) || Live.DeviceType != DeviceType) continue;
      if (DeviceType != BBS_FLOPPY && Live.BootPriority == BBS_LOWEST_PRIORITY) continue;
      MemCopy(Record + RECORD_HEADER + 2 * Kept++, &Index, sizeof(Index));
    }
    // New entries go before the first disabled index.
    for (UINT16 Entry = 0; Entry < Bbs.Count && Kept < Room; Entry++) {
      if (!Bootable(Bbs.Table[Entry]) || Bbs.Table[Entry].DeviceType != DeviceType || Holds(Entry)) continue;
      UINTN Insert = 0;
      while (Insert < Kept && (IndexAt(Record + RECORD_HEADER, Insert) & INDEX_DISABLED) != INDEX_DISABLED) Insert++;
      MemCopy(Record + RECORD_HEADER + 2 * (Insert + 1), Record + RECORD_HEADER + 2 * Insert, 2 * (Kept - Insert));
      const UINT16 Value16 = Entry & 0xFF;
      MemCopy(Record + RECORD_HEADER + 2 * Insert, &Value16, sizeof(Value16));
      Kept++;
    }
    const UINT16 Length = UINT16(2 + 2 * Kept);
    MemCopy(Record + 1, &Length, sizeof(Length));
    At += 1 + Length;
  }
  return LibRuntimeServices->SetVariable(u"LegacyDevOrder", &LEGACY_DEV_ORDER_VARIABLE_GUID, NV_BS, At, Order.Get());
}

namespace {
EFI_STATUS LegacyRefreshPriorities(const BBS& Bbs, const BOOT_OPTION_RECORD* Record) {
  for (UINT16 Index = 0; Index < Bbs.Count; Index++) {
    const UINT16 Priority = Bbs.Table[Index].BootPriority;
    if (Priority != BBS_IGNORE_ENTRY && Priority != BBS_DO_NOT_BOOT_FROM && Priority != BBS_LOWEST_PRIORITY)
      Bbs.Table[Index].BootPriority = BBS_UNPRIORITIZED_ENTRY;
  }
  UINT16 Priority = 0;
  UINT16 Handled[ORDER_TYPE_COUNT + 8];
  UINTN HandledCount = 0;
  if (Record->LoadOptions && Record->LoadOptionsSize == LEGACY_OPTIONAL_SIZE) {
    BBS_TABLE Stored;
    MemCopy(&Stored, Record->LoadOptions, sizeof(Stored));
    const UINT16 First = LegacyOptionBbsIndex(Record->LoadOptions, Record->LoadOptionsSize);
    TRY(LegacyApplyDevOrder(Bbs, Stored.DeviceType, &First, &Priority));
    Handled[HandledCount++] = Stored.DeviceType;
  }
  UINTN OrderSize = 0;
  PoolPtr<UINT16> Order(static_cast<UINT16*>(BootOptReadVariable(u"BootOrder", &EFI_GLOBAL_VARIABLE, &OrderSize)));
  for (UINTN Index = 0; Order && Index < OrderSize / sizeof(UINT16); Index++) {
    UINTN Size = 0;
    EFI_STATUS Status;
    PoolPtr<UINT8> Option = ReadOption(Order[Index], &Size, &Status);
    LEGACY_OPTION Legacy;
    if (EFI_ERROR(Status) || !ParseLegacy(Option.Get(), Size, &Legacy)) continue;
    bool Seen = false;
    for (UINTN Type = 0; Type < HandledCount && !Seen; Type++) Seen = Handled[Type] == Legacy.Entry.DeviceType;
    if (Seen) continue;
    if (EFI_ERROR(LegacyApplyDevOrder(Bbs, Legacy.Entry.DeviceType, nullptr, &Priority))) break;
    if (HandledCount < sizeof(Handled) / sizeof(Handled[0])) Handled[HandledCount++] = Legacy.Entry.DeviceType;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS LegacyBoot(BOOT_OPTION_RECORD* Record) {
  BBS Bbs{};
  if (EFI_ERROR(OpenBbs(&Bbs))) return EFI_UNSUPPORTED;
  TRY(LegacyRefreshPriorities(Bbs, Record));
  if (PerfIsEnabled()) {
    EFI_EVENT Event;
    EventCreateLegacyBoot(TPL_NOTIFY, BootPerfWriteRecord, nullptr, &Event);
  }
  return Bbs.Bios->LegacyBoot(Bbs.Bios, reinterpret_cast<BBS_BBS_DEVICE_PATH*>(Record->DevicePath),
                              Record->LoadOptionsSize, Record->LoadOptions);
}
