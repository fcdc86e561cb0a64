// The FAT file system's inner parts: the volume with its sector cache and allocation table, directory walking,
// names, and the nodes that open handles share. Everything here runs at TPL_CALLBACK, raised by the file protocol.
#pragma once

#include "uefi/storage/block_io.h"
#include "uefi/storage/disk_io.h"
#include "uefi/storage/simple_file_system.h"

// ---- On-disk records -------------------------------------------------------------------------------------------

#pragma pack(push, 1)
struct FAT_DIRECTORY_ENTRY {
  UINT8 Name[11];
  UINT8 Attributes;
  UINT8 CaseFlags;  // bit 3: base name in lower case, bit 4: extension in lower case
  UINT8 CreateTenths;
  UINT16 CreateTime;
  UINT16 CreateDate;
  UINT16 AccessDate;
  UINT16 ClusterHigh;
  UINT16 WriteTime;
  UINT16 WriteDate;
  UINT16 ClusterLow;
  UINT32 FileSize;
};
static_assert(sizeof(FAT_DIRECTORY_ENTRY) == 32);

struct FAT_LONG_NAME_ENTRY {
  UINT8 Ordinal;
  CHAR16 Name1[5];
  UINT8 Attributes;
  UINT8 Type;
  UINT8 Checksum;
  CHAR16 Name2[6];
  UINT16 Cluster;
  CHAR16 Name3[2];
};
static_assert(sizeof(FAT_LONG_NAME_ENTRY) == 32);
#pragma pack(pop)

constexpr UINT8 FAT_ATTRIBUTE_READ_ONLY = 0x01;
constexpr UINT8 FAT_ATTRIBUTE_HIDDEN = 0x02;
constexpr UINT8 FAT_ATTRIBUTE_SYSTEM = 0x04;
constexpr UINT8 FAT_ATTRIBUTE_VOLUME_ID = 0x08;
constexpr UINT8 FAT_ATTRIBUTE_DIRECTORY = 0x10;
constexpr UINT8 FAT_ATTRIBUTE_ARCHIVE = 0x20;
constexpr UINT8 FAT_ATTRIBUTE_LONG_NAME = 0x0F;
constexpr UINT8 FAT_ENTRY_FREE = 0xE5;
constexpr UINT8 FAT_CASE_LOWER_BASE = 0x08;
constexpr UINT8 FAT_CASE_LOWER_EXTENSION = 0x10;
constexpr UINTN FAT_ENTRY_SIZE = 32;
constexpr UINTN FAT_MAX_NAME = 255;
constexpr UINTN FAT_NAME_CHARS_PER_ENTRY = 13;

// ---- The volume ------------------------------------------------------------------------------------------------

enum class FAT_TYPE : UINT8 { Fat12, Fat16, Fat32 };

constexpr UINTN FAT_CACHE_LINES = 64;
// Indexes of directories that no handle holds any more, kept for the next open of the same directory.
constexpr UINTN FAT_KEPT_INDEXES = 8;

struct FAT_CACHE_LINE {
  UINT64 Sector;  // ~0 when empty
  UINT64 LastUse;
  UINT8* Bytes;  // one sector
  bool Dirty;    // newer than the disk: only while the table is changed in bulk
};

struct FAT_NODE;
struct FAT_DIRECTORY_INDEX;

struct FAT_VOLUME {
  EFI_BLOCK_IO_PROTOCOL* BlockIo;
  EFI_DISK_IO_PROTOCOL* DiskIo;
  UINT32 MediaId;
  bool ReadOnly;

  FAT_TYPE Type;
  UINT32 SectorSize;
  UINT32 ClusterSize;
  UINT32 FatCount;
  UINT32 ActiveFat;  // the copy read; every copy is written unless Mirrored is false
  bool Mirrored;
  UINT64 FatOffset;   // bytes from the volume's start
  UINT64 FatSize;     // bytes in one copy
  UINT64 RootOffset;  // FAT12/16: the fixed root region
  UINT32 RootEntries;
  UINT64 DataOffset;  // cluster 2
  UINT32 ClusterCount;
  UINT32 RootCluster;  // FAT32
  UINT64 TotalSize;
  UINT32 FsInfoSector;  // FAT32, 0 when absent
  UINT32 FreeClusters;
  UINT32 NextFree;
  bool FsInfoDirty;
  UINT8* Zeroes;  // one cluster

  FAT_CACHE_LINE Cache[FAT_CACHE_LINES];
  UINT64 CacheClock;
  // Set while a chain is allocated or freed: table sectors are written once at the end, not per entry.
  bool Deferring;

  FAT_NODE* Root;
  FAT_NODE* Nodes;  // every node that a handle holds, root included
  FAT_DIRECTORY_INDEX* Kept[FAT_KEPT_INDEXES];
  UINT64 KeptClock;
};

// Reads the boot sector, checks every field the layout rests on, and counts the free clusters.
EFI_STATUS FatVolumeMount(FAT_VOLUME* Volume);
void FatVolumeRelease(FAT_VOLUME* Volume);

// Byte access to the volume through the sector cache; large aligned spans bypass it.
EFI_STATUS FatDiskRead(FAT_VOLUME* Volume, UINT64 Offset, UINTN Size, void* Buffer);
EFI_STATUS FatDiskWrite(FAT_VOLUME* Volume, UINT64 Offset, UINTN Size, const void* Buffer);
EFI_STATUS FatDiskFlush(FAT_VOLUME* Volume);

// The allocation table. FatNext answers the entry of a cluster as the chain sees it: a valid next cluster, or
// FAT_CHAIN_END; anything else is EFI_VOLUME_CORRUPTED.
constexpr UINT32 FAT_CHAIN_END = 0xFFFFFFFF;
bool FatClusterValid(const FAT_VOLUME* Volume, UINT32 Cluster);
EFI_STATUS FatNext(FAT_VOLUME* Volume, UINT32 Cluster, UINT32* Next);
EFI_STATUS FatSetEntry(FAT_VOLUME* Volume, UINT32 Cluster, UINT32 Value);  // FAT_CHAIN_END marks an end
// Appends Count clusters after Last (0: a new chain), zeroed when Zero; *First gets the first new one.
EFI_STATUS FatAllocate(FAT_VOLUME* Volume, UINT32 Last, UINT32 Count, bool Zero, UINT32* First);
// Frees the chain from Cluster on.
EFI_STATUS FatFreeChain(FAT_VOLUME* Volume, UINT32 Cluster);
UINT64 FatClusterOffset(const FAT_VOLUME* Volume, UINT32 Cluster);
// Records the free count in FAT32's information sector.
EFI_STATUS FatWriteFsInfo(FAT_VOLUME* Volume);

// ---- Nodes: one per open file or directory, shared by its handles ----------------------------------------------

struct FAT_NODE {
  FAT_NODE* NextNode;
  UINTN References;
  FAT_VOLUME* Volume;
  FAT_NODE* Parent;    // NULL for the root
  UINT64 EntryOffset;  // of the short entry in Parent
  UINT64 LongOffset;   // of the first long-name entry (== EntryOffset without one)
  FAT_DIRECTORY_ENTRY Entry;
  CHAR16 Name[FAT_MAX_NAME + 1];
  bool IsDirectory;
  bool Deleted;
  UINT32 FirstCluster;  // 0 for an empty file, or the fixed root
  UINT64 Size;          // files only
  // The last cluster reached, to keep sequential access linear.
  UINT64 HintIndex;
  UINT32 HintCluster;
  // Directories: where the last name found ended, where the next search begins.
  UINT64 FindHint;
  // Directories: names, aliases and free slots, from the first look-up until the node goes.
  FAT_DIRECTORY_INDEX* Index;
};

bool FatIsFixedRoot(const FAT_NODE* Node);
void FatNodeHold(FAT_NODE* Node);
void FatNodeRelease(FAT_NODE* Node);
EFI_STATUS FatRootCreate(FAT_VOLUME* Volume);

// Reads or writes a node's contents (a file's data or a directory's entries). Writing past the end grows the
// chain; a file's Size is the caller's to change.
EFI_STATUS FatNodeRead(FAT_NODE* Node, UINT64 Offset, UINTN Size, void* Buffer, UINTN* Done);
EFI_STATUS FatNodeWrite(FAT_NODE* Node, UINT64 Offset, UINTN Size, const void* Buffer, UINTN* Done);
// The bytes that a directory's chain holds (the fixed root: its region).
EFI_STATUS FatDirectoryCapacity(FAT_NODE* Node, UINT64* Capacity);
// Frees a file's clusters past Size, or grows it with zeroes to Size.
EFI_STATUS FatNodeResize(FAT_NODE* Node, UINT64 Size);
// Writes the node's short entry back to its directory.
EFI_STATUS FatNodeStore(FAT_NODE* Node);

// ---- Directories ---------------------------------------------------------------------------------------------

struct FAT_DIRECTORY_ITEM {
  FAT_DIRECTORY_ENTRY Entry;
  UINT64 EntryOffset;
  UINT64 LongOffset;
  CHAR16 Name[FAT_MAX_NAME + 1];
};

// The next file or directory at or after *Offset, volume labels and free slots skipped. EFI_NOT_FOUND at the end.
EFI_STATUS FatDirectoryNext(FAT_NODE* Directory, UINT64* Offset, FAT_DIRECTORY_ITEM* Item);
// Finds Name (long or short, any case) in Directory; "." and ".." are the caller's.
EFI_STATUS FatDirectoryFind(FAT_NODE* Directory, const CHAR16* Name, FAT_DIRECTORY_ITEM* Item);
// Writes entries for Name (long entries as needed and a short alias) holding Entry's fields.
EFI_STATUS FatDirectoryAdd(FAT_NODE* Directory, const CHAR16* Name, FAT_DIRECTORY_ENTRY* Entry,
                           FAT_DIRECTORY_ITEM* Item);
// Marks an item's long and short entries free.
EFI_STATUS FatDirectoryRemove(FAT_NODE* Directory, UINT64 LongOffset, UINT64 EntryOffset);
// The directory's index. Ready builds it when missing (false when the directory cannot be walked, or memory
// runs out); the others need it ready. Slots gives where Count free slots begin (perhaps the end mark, where
// writing grows the directory). Added and Removing keep it in step; a fault on the way drops it.
bool FatDirectoryIndexReady(FAT_NODE* Directory);
void FatDirectoryIndexFree(FAT_NODE* Node);
// A node going: its directory's index is kept on the volume (a few, the latest) for the directory's next node.
void FatDirectoryIndexKeep(FAT_NODE* Node);
// A cluster freed: no kept index speaks for a directory that began there. Cluster 0: every kept index goes.
void FatDirectoryIndexForget(FAT_VOLUME* Volume, UINT32 Cluster);
// The pool blocks that the volume's indexes hold (kept ones and the root's): what the volume holds beyond what
// it did when mounted, once every handle is closed.
UINTN FatDirectoryIndexBlocks(const FAT_VOLUME* Volume);
EFI_STATUS FatDirectoryIndexFind(FAT_NODE* Directory, const CHAR16* Name, FAT_DIRECTORY_ITEM* Item);
EFI_STATUS FatDirectoryIndexAliasUsed(FAT_NODE* Directory, const UINT8* Short, bool* Used);
UINT64 FatDirectoryIndexSlots(FAT_NODE* Directory, UINTN Count);
void FatDirectoryIndexAdded(FAT_NODE* Directory, const FAT_DIRECTORY_ITEM* Item);
void FatDirectoryIndexRemoving(FAT_NODE* Directory, UINT64 LongOffset, UINT64 EntryOffset);
// True when only "." and ".." remain.
EFI_STATUS FatDirectoryIsEmpty(FAT_NODE* Directory, bool* Empty);
// Opens (or shares) the node for an item of Directory.
EFI_STATUS FatNodeOpen(FAT_NODE* Directory, const FAT_DIRECTORY_ITEM* Item, FAT_NODE** Found);
UINT32 FatEntryCluster(const FAT_DIRECTORY_ENTRY* Entry);
void FatEntrySetCluster(FAT_DIRECTORY_ENTRY* Entry, UINT32 Cluster);

// The volume label: the root's label entry, else the boot sector's; "NO NAME" reads as empty.
EFI_STATUS FatLabelRead(FAT_VOLUME* Volume, CHAR16* Label, UINTN Capacity);
EFI_STATUS FatLabelWrite(FAT_VOLUME* Volume, const CHAR16* Label);

// ---- Names ---------------------------------------------------------------------------------------------------

CHAR16 FatUpcase(CHAR16 Char);
bool FatNamesEqual(const CHAR16* First, const CHAR16* Second);
// A name that a new entry may carry: no control or reserved characters, trailing dots and spaces dropped.
bool FatNameNormalise(const CHAR16* Given, CHAR16* Name);
// The shown form of a short name, with its case flags.
void FatShortNameText(const FAT_DIRECTORY_ENTRY* Entry, CHAR16* Text);
UINT8 FatShortNameChecksum(const UINT8* ShortName);
// When Name fits 8.3 in one case, fills Short and the case flags and returns true.
bool FatShortNameExact(const CHAR16* Name, UINT8* Short, UINT8* CaseFlags);
// The basis of an alias ("NAME~N.EXT" is made from it with Number).
void FatShortNameAlias(const CHAR16* Name, UINT32 Number, UINT8* Short);

// ---- Times ---------------------------------------------------------------------------------------------------

void FatTimeNow(UINT16* Date, UINT16* Time, UINT8* Tenths);
void FatTimeToEfi(UINT16 Date, UINT16 Time, UINT8 Tenths, EFI_TIME* Efi);
bool FatTimeFromEfi(const EFI_TIME* Efi, UINT16* Date, UINT16* Time);

// ---- The protocols ---------------------------------------------------------------------------------------------

struct FAT_INSTANCE {
  UINT64 Signature;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL FileSystem;
  FAT_VOLUME Volume;
  EFI_HANDLE Controller;
  UINTN OpenFiles;
};
constexpr UINT64 FAT_INSTANCE_SIGNATURE = SIGNATURE_64('T', 'o', 'l', 'v', 'F', 'a', 't', 'V');

// Mounts the volume on DiskIo over BlockIo and fills in Instance's file system protocol.
EFI_STATUS FatInstanceInit(FAT_INSTANCE* Instance, EFI_BLOCK_IO_PROTOCOL* BlockIo, EFI_DISK_IO_PROTOCOL* DiskIo);
// Frees what the instance holds; refused while handles are open.
EFI_STATUS FatInstanceRelease(FAT_INSTANCE* Instance);
UINTN FatOpenHandles(const FAT_INSTANCE* Instance);
