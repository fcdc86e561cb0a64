// Directories: entries walked with their long names, names found, entries added with a short alias and removed,
// and the volume label.
#include "firmware-core/storage/fat/fat.h"
#include "foundation/memory/memory.h"
#include "foundation/status.h"

namespace {
// Treats a directory as an array of 32-byte slots reached through its node. FatDirectoryNext is
// the shared walk: it gathers long-name pieces until their short entry turns up, and both the
// look-up without an index and the empty check loop over it. Adding picks an alias, finds a run of
// slots, writes the long pieces and then the short entry, and last reports the item to the index.
// The label functions search the root's slots themselves and fall back on, or update, the boot
// sector's copy.
constexpr UINTN MAX_LONG_ENTRIES = 20;
constexpr UINT64 MAX_DIRECTORY_SIZE = 65536 * FAT_ENTRY_SIZE;
constexpr UINT32 MAX_ALIAS_NUMBER = 999999;
constexpr UINT8 LAST_LONG_ENTRY = 0x40;

EFI_STATUS ReadEntry(FAT_NODE* Directory, UINT64 Offset, FAT_DIRECTORY_ENTRY* Entry, bool* End) {
  UINTN Done;
  *End = false;
  // The read comes before the limit test because its length tells a directory that ends exactly at
  // the limit, with nothing read, from a chain that runs on.
  TRY(FatNodeRead(Directory, Offset, sizeof(*Entry), Entry, &Done));
  // No directory holds more entries than that; a chain that goes on past them is damaged (it may loop).
  if (Offset >= MAX_DIRECTORY_SIZE) {
    *End = true;
    return Done == 0 ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
  }
  if (Done < sizeof(*Entry) || Entry->Name[0] == 0) *End = true;
  return EFI_SUCCESS;
}

EFI_STATUS WriteEntry(FAT_NODE* Directory, UINT64 Offset, const void* Entry) {
  UINTN Done;
  TRY(FatNodeWrite(Directory, Offset, FAT_ENTRY_SIZE, Entry, &Done));
  return Done == FAT_ENTRY_SIZE ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
}

// A label (0x08) does not equal 0x0F and so does not pass. A removed long entry keeps its
// attributes, since removal changes only the first byte; hence the second test.
bool IsLongEntry(const FAT_DIRECTORY_ENTRY& Entry) {
  return (Entry.Attributes & 0x3F) == FAT_ATTRIBUTE_LONG_NAME && Entry.Name[0] != FAT_ENTRY_FREE;
}

// The long name being gathered, one entry at a time from its last piece down to its first.
struct LONG_NAME {
  CHAR16 Chars[MAX_LONG_ENTRIES * FAT_NAME_CHARS_PER_ENTRY + 1];
  UINTN Expected;  // ordinal of the next entry; 0 when none is gathered
  UINT8 Checksum;
  UINT64 Offset;

  // The flagged piece starts a set and drops an unfinished one. Each further piece must carry the
  // next lower ordinal and the same checksum, or the set is forgotten. A 30-character name arrives
  // as ordinals 0x43, 2, 1.
  void Take(const FAT_DIRECTORY_ENTRY& Raw, UINT64 At) {
    FAT_LONG_NAME_ENTRY Entry;
    MemCopy(&Entry, &Raw, sizeof(Entry));
    const UINTN Ordinal = Entry.Ordinal & 0x1F;
    if (Entry.Ordinal & LAST_LONG_ENTRY) {
      // Ordinal 0 would copy to a place before Chars; 20 is the largest whose terminator, at index
      // 260, still fits.
      if (Ordinal == 0 || Ordinal > MAX_LONG_ENTRIES) {
        Expected = 0;
        Finished = false;
        return;
      }
      Expected = Ordinal;
      Checksum = Entry.Checksum;
      Offset = At;
      Chars[Ordinal * FAT_NAME_CHARS_PER_ENTRY] = 0;
    } else if (Expected == 0 || Ordinal != Expected || Entry.Checksum != Checksum) {
      Expected = 0;
      Finished = false;
      return;
    }
    CHAR16 Piece[FAT_NAME_CHARS_PER_ENTRY];
    // The 13 characters lie in runs of 5, 6 and 2. Ordinal 2 fills Chars[13] to Chars[25].
    MemCopy(Piece, Entry.Name1, sizeof(Entry.Name1));
    MemCopy(Piece + 5, Entry.Name2, sizeof(Entry.Name2));
    MemCopy(Piece + 11, Entry.Name3, sizeof(Entry.Name3));
    MemCopy(Chars + (Ordinal - 1) * FAT_NAME_CHARS_PER_ENTRY, Piece, sizeof(Piece));
    --Expected;
    // Expected stays 0 after the first piece; Ready() tells a finished name from none.
    Finished = Expected == 0;
  }
  bool Ready(const FAT_DIRECTORY_ENTRY& Short) const {
    return Finished && FatShortNameChecksum(Short.Name) == Checksum;
  }
  bool Finished = false;
};

// A read error also answers false, so the caller must check *Status before it takes the alias as
// free.
bool ShortNameUsed(FAT_NODE* Directory, const UINT8* Short, EFI_STATUS* Status) {
  if (Directory->Index) {
    bool Used = false;
    *Status = FatDirectoryIndexAliasUsed(Directory, Short, &Used);
    return Used;
  }
  FAT_DIRECTORY_ENTRY Entry;
  bool End = false;
  for (UINT64 Offset = 0;; Offset += FAT_ENTRY_SIZE) {
    *Status = ReadEntry(Directory, Offset, &Entry, &End);
    if (EFI_ERROR(*Status) || End) return false;
    if (Entry.Name[0] != FAT_ENTRY_FREE && !IsLongEntry(Entry) && MemCompare(Entry.Name, Short, 11) == 0) return true;
  }
}

// The first run of Count free slots; may lie past the directory's end, where writing grows it.
EFI_STATUS FindSlots(FAT_NODE* Directory, UINTN Count, UINT64* Found) {
  UINT64 RunStart = 0;
  UINTN Run = 0;
  if (Directory->Index) RunStart = FatDirectoryIndexSlots(Directory, Count);
  for (UINT64 Offset = 0; !Directory->Index; Offset += FAT_ENTRY_SIZE) {
    FAT_DIRECTORY_ENTRY Entry;
    bool End;
    TRY(ReadEntry(Directory, Offset, &Entry, &End));
    // A free run that touches the end is kept and carried past it; only without one does the run
    // start at the end itself.
    if (End) {
      if (Run == 0) RunStart = Offset;
      break;
    }
    if (Entry.Name[0] == FAT_ENTRY_FREE) {
      if (Run++ == 0) RunStart = Offset;
      if (Run == Count) break;
    } else {
      Run = 0;
    }
  }
  if (RunStart + Count * FAT_ENTRY_SIZE > MAX_DIRECTORY_SIZE) return EFI_VOLUME_FULL;
  // The fixed root cannot grow: with 512 root entries the run must end by byte 16384.
  if (FatIsFixedRoot(Directory) && RunStart + Count * FAT_ENTRY_SIZE > Directory->Volume->RootEntries * FAT_ENTRY_SIZE)
    return EFI_VOLUME_FULL;
  *Found = RunStart;
  return EFI_SUCCESS;
}

UINT64 LabelOffset(const FAT_VOLUME* Volume) { return Volume->Type == FAT_TYPE::Fat32 ? 71 : 43; }

// The root's label entry, when there is one.
EFI_STATUS FindLabel(FAT_VOLUME* Volume, UINT64* Found, FAT_DIRECTORY_ENTRY* Label) {
  for (UINT64 Offset = 0;; Offset += FAT_ENTRY_SIZE) {
    bool End;
    TRY(ReadEntry(Volume->Root, Offset, Label, &End));
    if (End) return EFI_NOT_FOUND;
    // Long-name entries carry the volume bit too, so they have to be ruled out here.
    if (Label->Name[0] != FAT_ENTRY_FREE && !IsLongEntry(*Label) &&
        (Label->Attributes & (FAT_ATTRIBUTE_VOLUME_ID | FAT_ATTRIBUTE_DIRECTORY)) == FAT_ATTRIBUTE_VOLUME_ID) {
      *Found = Offset;
      return EFI_SUCCESS;
    }
  }
}
}  // namespace

// On success *Offset is left just past the item, ready for the next call. Pieces are gathered
// afresh in each call, so starting inside a set loses the long name and the item comes back under
// its short one.
EFI_STATUS FatDirectoryNext(FAT_NODE* Directory, UINT64* Offset, FAT_DIRECTORY_ITEM* Item) {
  LONG_NAME Long{};
  for (;; *Offset += FAT_ENTRY_SIZE) {
    FAT_DIRECTORY_ENTRY Entry;
    bool End;
    TRY(ReadEntry(Directory, *Offset, &Entry, &End));
    if (End) return EFI_NOT_FOUND;
    if (Entry.Name[0] == FAT_ENTRY_FREE) {
      Long.Expected = 0;
      Long.Finished = false;
      continue;
    }
    if (IsLongEntry(Entry)) {
      Long.Take(Entry, *Offset);
      continue;
    }
    const bool HasLong = Long.Ready(Entry);
    // Cleared before the label test, so that pieces in front of a label cannot attach to the entry
    // after it.
    Long.Finished = false;
    Long.Expected = 0;
    if (Entry.Attributes & FAT_ATTRIBUTE_VOLUME_ID) continue;
    Item->Entry = Entry;
    Item->EntryOffset = *Offset;
    Item->LongOffset = HasLong ? Long.Offset : *Offset;
    if (HasLong) {
      UINTN Count = 0;
      while (Count < FAT_MAX_NAME && Long.Chars[Count] && Long.Chars[Count] != 0xFFFF) {
        Item->Name[Count] = Long.Chars[Count];
        ++Count;
      }
      Item->Name[Count] = 0;
    }
    if (!HasLong || Item->Name[0] == 0) {
      FatShortNameText(&Entry, Item->Name);
      Item->LongOffset = *Offset;
    }
    *Offset += FAT_ENTRY_SIZE;
    return EFI_SUCCESS;
  }
}

// With the directory's index a look-up is a step; without one (a directory that cannot be walked whole) the
// search starts where the last one ended and wraps round once, so that names looked up in the directory's own
// order cost a step each rather than a pass each.
EFI_STATUS FatDirectoryFind(FAT_NODE* Directory, const CHAR16* Name, FAT_DIRECTORY_ITEM* Item) {
  if (FatDirectoryIndexReady(Directory)) return FatDirectoryIndexFind(Directory, Name, Item);
  const UINT64 Hint = Directory->FindHint;
  constexpr bool ROUNDS[] = {false, true};
  for (const bool Wrapped : ROUNDS) {
    if (Wrapped && Hint == 0) break;
    // With a hint of 320, the first round runs from 320 to the end and the second from 0 over
    // items that begin below 320.
    for (UINT64 Offset = Wrapped ? 0 : Hint;;) {
      const EFI_STATUS Status = FatDirectoryNext(Directory, &Offset, Item);
      if (Status == EFI_NOT_FOUND) break;
      TRY(Status);
      // The second round ends where the first began; an item that starts before the hint is whole only here.
      if (Wrapped && Item->LongOffset >= Hint) break;
      CHAR16 Short[13];
      FatShortNameText(&Item->Entry, Short);
      if (FatNamesEqual(Item->Name, Name) || FatNamesEqual(Short, Name)) {
        Directory->FindHint = Offset;
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS FatDirectoryAdd(FAT_NODE* Directory, const CHAR16* Name, FAT_DIRECTORY_ENTRY* Entry,
                           FAT_DIRECTORY_ITEM* Item) {
  UINTN Length = 0;
  while (Name[Length]) ++Length;
  // The result can be ignored: ShortNameUsed and FindSlots look at Directory->Index themselves and
  // scan the slots when there is none.
  FatDirectoryIndexReady(Directory);
  UINT8 CaseFlags = 0;
  const bool Exact = FatShortNameExact(Name, Entry->Name, &CaseFlags);
  if (Exact) {
    Entry->CaseFlags = CaseFlags;
  } else {
    Entry->CaseFlags = 0;
    EFI_STATUS Status = EFI_SUCCESS;
    UINT32 Number = 1;
    // Ends at the first unused alias or at a read error, which TRY then returns. An exact short
    // name gets no such test, so the caller must already know that Name is not in the directory.
    for (;; ++Number) {
      if (Number > MAX_ALIAS_NUMBER) return EFI_VOLUME_FULL;
      FatShortNameAlias(Name, Number, Entry->Name);
      if (!ShortNameUsed(Directory, Entry->Name, &Status)) break;
    }
    TRY(Status);
  }
  // Rounds up: 13 characters take one long entry, 14 take two, and 255 take 20, the most that
  // LONG_NAME accepts.
  const UINTN LongCount = Exact ? 0 : (Length + FAT_NAME_CHARS_PER_ENTRY - 1) / FAT_NAME_CHARS_PER_ENTRY;
  UINT64 Start;
  TRY(FindSlots(Directory, LongCount + 1, &Start));

  const UINT8 Checksum = FatShortNameChecksum(Entry->Name);
  // The highest piece goes first, the order in which Take expects them. With LongCount 2, ordinal
  // 0x42 lands at Start, ordinal 1 at Start + 32 and the short entry at Start + 64.
  for (UINTN Piece = LongCount; Piece >= 1; --Piece) {
    FAT_LONG_NAME_ENTRY Long{};
    Long.Ordinal = UINT8(Piece | (Piece == LongCount ? LAST_LONG_ENTRY : 0));
    Long.Attributes = FAT_ATTRIBUTE_LONG_NAME;
    Long.Checksum = Checksum;
    CHAR16 Chars[FAT_NAME_CHARS_PER_ENTRY];
    for (UINTN Index = 0; Index < FAT_NAME_CHARS_PER_ENTRY; ++Index) {
      const UINTN At = (Piece - 1) * FAT_NAME_CHARS_PER_ENTRY + Index;
      // For 14 characters the second piece holds Name[13], a zero and eleven fillers. A name of
      // exactly 13 gets no terminator on disk, which is why Take adds its own.
      Chars[Index] = At < Length ? Name[At] : At == Length ? 0 : 0xFFFF;
    }
    MemCopy(Long.Name1, Chars, sizeof(Long.Name1));
    MemCopy(Long.Name2, Chars + 5, sizeof(Long.Name2));
    MemCopy(Long.Name3, Chars + 11, sizeof(Long.Name3));
    TRY(WriteEntry(Directory, Start + (LongCount - Piece) * FAT_ENTRY_SIZE, &Long));
  }
  const UINT64 ShortOffset = Start + LongCount * FAT_ENTRY_SIZE;
  TRY(WriteEntry(Directory, ShortOffset, Entry));
  Item->Entry = *Entry;
  Item->EntryOffset = ShortOffset;
  Item->LongOffset = Start;
  MemCopy(Item->Name, Name, (Length + 1) * sizeof(CHAR16));
  FatDirectoryIndexAdded(Directory, Item);
  return EFI_SUCCESS;
}

// Both offsets are included, so equal ones free a single slot. The item's clusters are not
// touched.
EFI_STATUS FatDirectoryRemove(FAT_NODE* Directory, UINT64 LongOffset, UINT64 EntryOffset) {
  FatDirectoryIndexRemoving(Directory, LongOffset, EntryOffset);
  for (UINT64 Offset = LongOffset; Offset <= EntryOffset; Offset += FAT_ENTRY_SIZE) {
    const UINT8 Free = FAT_ENTRY_FREE;
    UINTN Done;
    TRY(FatNodeWrite(Directory, Offset, 1, &Free, &Done));
  }
  return EFI_SUCCESS;
}

EFI_STATUS FatDirectoryIsEmpty(FAT_NODE* Directory, bool* Empty) {
  FAT_DIRECTORY_ITEM Item;
  for (UINT64 Offset = 0;;) {
    const EFI_STATUS Status = FatDirectoryNext(Directory, &Offset, &Item);
    if (Status == EFI_NOT_FOUND) break;
    TRY(Status);
    // Only the first character is tested, which is enough to pass over "." and "..". *Empty is
    // left unset when the walk fails.
    if (Item.Entry.Name[0] != '.') {
      *Empty = false;
      return EFI_SUCCESS;
    }
  }
  *Empty = true;
  return EFI_SUCCESS;
}

EFI_STATUS FatLabelRead(FAT_VOLUME* Volume, CHAR16* Label, UINTN Capacity) {
  // Capacity counts characters: eleven for the label and one for the terminator.
  if (Capacity < 12) return EFI_BUFFER_TOO_SMALL;
  FAT_DIRECTORY_ENTRY Entry;
  UINT64 Offset;
  UINT8 Bytes[11];
  const EFI_STATUS Status = FindLabel(Volume, &Offset, &Entry);
  if (Status == EFI_SUCCESS) {
    MemCopy(Bytes, Entry.Name, sizeof(Bytes));
  } else if (Status == EFI_NOT_FOUND) {
    TRY(FatDiskRead(Volume, LabelOffset(Volume), sizeof(Bytes), Bytes));
    // Blanks are trimmed to an empty label below. A root entry with this same text is returned as
    // it stands.
    if (MemCompare(Bytes, "NO NAME    ", 11) == 0) MemFill(Bytes, sizeof(Bytes), ' ');
  } else {
    return Status;
  }
  UINTN Length = sizeof(Bytes);
  while (Length > 0 && (Bytes[Length - 1] == ' ' || Bytes[Length - 1] == 0)) --Length;
  for (UINTN Index = 0; Index < Length; ++Index) Label[Index] = Bytes[Index];
  Label[Length] = 0;
  return EFI_SUCCESS;
}

EFI_STATUS FatLabelWrite(FAT_VOLUME* Volume, const CHAR16* Label) {
  if (Volume->ReadOnly) return EFI_WRITE_PROTECTED;
  UINT8 Bytes[11];
  MemFill(Bytes, sizeof(Bytes), ' ');
  UINTN Length = 0;
  // The whole label is checked before anything on the volume changes. The length test comes ahead
  // of the store, so a twelfth character, even a space, is refused.
  for (; Label[Length]; ++Length) {
    const CHAR16 Char = FatUpcase(Label[Length]);
    if (Length == sizeof(Bytes) || Char < 0x20 || Char > 0x7E) return EFI_INVALID_PARAMETER;
    // The loop also visits the literal's closing zero, which the test on Reserved skips.
    for (const char Reserved : "\"*+,./:;<=>?[\\]|")
      if (Reserved && Char == CHAR16(Reserved)) return EFI_INVALID_PARAMETER;
    Bytes[Length] = UINT8(Char);
  }
  while (Length > 0 && Bytes[Length - 1] == ' ') --Length;
  // The label's entry is no file's: the root's index is built afresh after it changes.
  FatDirectoryIndexFree(Volume->Root);

  FAT_DIRECTORY_ENTRY Entry;
  UINT64 Offset;
  const EFI_STATUS Status = FindLabel(Volume, &Offset, &Entry);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) return Status;
  if (Length == 0) {
    if (Status == EFI_SUCCESS) TRY(FatDirectoryRemove(Volume->Root, Offset, Offset));
  } else {
    if (Status == EFI_NOT_FOUND) {
      // FindLabel used Entry as its read buffer, so it still holds the last slot read and must be
      // cleared.
      Entry = {};
      Entry.Attributes = FAT_ATTRIBUTE_VOLUME_ID;
      TRY(FindSlots(Volume->Root, 1, &Offset));
    }
    MemCopy(Entry.Name, Bytes, sizeof(Bytes));
    FatTimeNow(&Entry.WriteDate, &Entry.WriteTime, nullptr);
    TRY(WriteEntry(Volume->Root, Offset, &Entry));
  }
  // The boot sector's copy, where its extended signature says that it has one.
  UINT8 ExtendedSignature;
  // The signature byte lies five bytes before the label: at 66 on FAT32, at 38 otherwise.
  TRY(FatDiskRead(Volume, LabelOffset(Volume) - 5, 1, &ExtendedSignature));
  if (ExtendedSignature != 0x29) return EFI_SUCCESS;
  return FatDiskWrite(Volume, LabelOffset(Volume), sizeof(Bytes), Length ? Bytes : (const UINT8*)"NO NAME    ");
}
