// The file protocol over FAT nodes: paths opened and created, data read and written, information got and set,
// moves, deletion, and the asynchronous forms answered at once. Every call runs at TPL_CALLBACK.
#include "firmware-core/storage/fat/fat.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"

namespace {
// FileNew puts this mark in a handle, FileOf checks it before a protocol call uses the handle, and
// FileClose clears it.
constexpr UINT64 FAT_FILE_SIGNATURE = SIGNATURE_64('T', 'o', 'l', 'v', 'F', 'a', 't', 'F');
// The size field of a FAT directory entry has 32 bits, so a file ends at 4 GiB less one byte.
constexpr UINT64 MAX_FILE_SIZE = 0xFFFFFFFFULL;
constexpr UINT64 END_OF_FILE = ~UINT64(0);

// One open handle. Several handles may share a Node, and so its size, entry and Deleted flag,
// while Position and Writable belong to the handle.
struct FAT_FILE {
  UINT64 Signature;
  // Callers hold a pointer to this member, and FileOf steps back from it to the whole structure.
  EFI_FILE_PROTOCOL Protocol;
  FAT_INSTANCE* Instance;
  FAT_NODE* Node;  // one reference held
  // For a file, a byte offset that may lie past the end. For a directory, the byte offset at which
  // ReadDirectory resumes its walk.
  UINT64 Position;
  bool Writable;
};

// Turns the caller's protocol pointer into its handle. Null or a wrong signature gives nullptr,
// which the protocol functions answer with EFI_INVALID_PARAMETER.
FAT_FILE* FileOf(EFI_FILE_PROTOCOL* This) {
  if (!This) return nullptr;
  FAT_FILE* File = BASE_CR(This, FAT_FILE, Protocol);
  return File->Signature == FAT_FILE_SIGNATURE ? File : nullptr;
}

// Raises to TPL_CALLBACK unless the caller is there or above already.
class CallbackLevel {
 public:
  // Boot services have no call that just reads the TPL, but RaiseTPL returns the old one. Raising
  // to TPL_HIGH_LEVEL is legal from any level, and the restore at once brings the old level back.
  // Raising straight to TPL_CALLBACK would be illegal for a caller already above it.
  CallbackLevel() {
    Old_ = LibBootServices->RaiseTPL(TPL_HIGH_LEVEL);
    LibBootServices->RestoreTPL(Old_);
    Raised_ = Old_ < TPL_CALLBACK;
    if (Raised_) LibBootServices->RaiseTPL(TPL_CALLBACK);
  }
  ~CallbackLevel() {
    if (Raised_) LibBootServices->RestoreTPL(Old_);
  }

 private:
  EFI_TPL Old_;
  bool Raised_;
};

// A node with one reference, given up when the holder goes unless Release() takes it.
class NodeRef {
 public:
  // Takes over a reference the caller already has; it does not hold the node again.
  explicit NodeRef(FAT_NODE* Node) : Node_(Node) {}
  NodeRef(const NodeRef&) = delete;
  NodeRef& operator=(const NodeRef&) = delete;
  ~NodeRef() { Reset(nullptr); }
  FAT_NODE* Get() const { return Node_; }
  FAT_NODE* operator->() const { return Node_; }
  // The old node is released first, so the new one must already carry its own reference: letting
  // go of the old node could otherwise free the new one.
  void Reset(FAT_NODE* Node) {
    if (Node_) FatNodeRelease(Node_);
    Node_ = Node;
  }
  FAT_NODE* Release() {
    FAT_NODE* Node = Node_;
    Node_ = nullptr;
    return Node;
  }

 private:
  FAT_NODE* Node_;
};

bool IsDot(const CHAR16* Name) { return Name[0] == u'.' && Name[1] == 0; }
bool IsDotDot(const CHAR16* Name) { return Name[0] == u'.' && Name[1] == u'.' && Name[2] == 0; }

// The next component of a path, leading separators skipped; false at its end.
bool NextComponent(const CHAR16*& Path, CHAR16* Component, bool* TooLong) {
  while (*Path == u'\\') ++Path;
  if (*Path == 0) return false;
  UINTN Length = 0;
  *TooLong = false;
  for (; *Path && *Path != u'\\'; ++Path) {
    // An overlong component is still consumed up to its separator, so that Path stands at the next
    // component and Resolve can tell whether this was the last.
    if (Length == FAT_MAX_NAME) {
      *TooLong = true;
      continue;
    }
    Component[Length++] = *Path;
  }
  Component[Length] = 0;
  return true;
}

// Trailing separators do not count as a component, so in "a\b\" the last one is "b". Path is a
// copy here, and the caller's position stays put.
bool MoreComponents(const CHAR16* Path) {
  while (*Path == u'\\') ++Path;
  return *Path != 0;
}

UINT8 FatAttributes(UINT64 Attributes) { return UINT8(Attributes & EFI_FILE_VALID_ATTR); }

// Sets the write time and access date, and the creation fields too when Created is true. The
// access stamp has a date alone, as FAT stores no access time.
void StampNow(FAT_DIRECTORY_ENTRY* Entry, bool Created) {
  UINT16 Date, Time;
  UINT8 Tenths;
  FatTimeNow(&Date, &Time, &Tenths);
  if (Created) {
    Entry->CreateDate = Date;
    Entry->CreateTime = Time;
    Entry->CreateTenths = Tenths;
  }
  Entry->WriteDate = Date;
  Entry->WriteTime = Time;
  Entry->AccessDate = Date;
}

// Writes "." and ".." into a new directory's first cluster.
EFI_STATUS WriteDots(FAT_VOLUME* Volume, UINT32 Cluster, const FAT_DIRECTORY_ENTRY& Self, UINT32 ParentCluster) {
  // Both entries start as copies of the new directory's own entry, which gives them its attributes
  // and times; name, case flags and cluster are then replaced.
  FAT_DIRECTORY_ENTRY Dots[2] = {Self, Self};
  MemFill(Dots[0].Name, 11, ' ');
  MemFill(Dots[1].Name, 11, ' ');
  Dots[0].Name[0] = '.';
  Dots[1].Name[0] = Dots[1].Name[1] = '.';
  Dots[0].CaseFlags = Dots[1].CaseFlags = 0;
  FatEntrySetCluster(&Dots[0], Cluster);
  FatEntrySetCluster(&Dots[1], ParentCluster);
  return FatDiskWrite(Volume, FatClusterOffset(Volume, Cluster), sizeof(Dots), Dots);
}

// The cluster to store in a ".." entry. FAT wants 0 there when the parent is the root, even on
// FAT32, where the root has a real first cluster.
UINT32 DirectoryCluster(const FAT_NODE* Directory) { return Directory->Parent ? Directory->FirstCluster : 0; }

// Makes a new file or directory in Directory and opens it as a node. A directory gets its cluster
// and dot entries before its name is added, so the name does not appear until there is a valid
// directory behind it.
EFI_STATUS CreateChild(FAT_NODE* Directory, const CHAR16* Given, UINT64 Attributes, FAT_NODE** Child) {
  FAT_VOLUME* Volume = Directory->Volume;
  CHAR16 Name[FAT_MAX_NAME + 1];
  if (!FatNameNormalise(Given, Name) || IsDot(Name) || IsDotDot(Name)) return EFI_INVALID_PARAMETER;
  if (Volume->ReadOnly) return EFI_WRITE_PROTECTED;
  FAT_DIRECTORY_ENTRY Entry{};
  const bool IsDirectory = Attributes & EFI_FILE_DIRECTORY;
  Entry.Attributes = FatAttributes(Attributes);
  if (!IsDirectory) Entry.Attributes |= FAT_ATTRIBUTE_ARCHIVE;
  StampNow(&Entry, true);
  // Zero means that no cluster was taken. A new file stays that way until data is written, and the
  // clean-up below relies on it.
  UINT32 Cluster = 0;
  if (IsDirectory) {
    TRY(FatAllocate(Volume, 0, 1, true, &Cluster));
    FatEntrySetCluster(&Entry, Cluster);
    EFI_STATUS Status = WriteDots(Volume, Cluster, Entry, DirectoryCluster(Directory));
    if (EFI_ERROR(Status)) {
      FatFreeChain(Volume, Cluster);
      return Status;
    }
  }
  FAT_DIRECTORY_ITEM Item;
  EFI_STATUS Status = FatDirectoryAdd(Directory, Name, &Entry, &Item);
  // No entry points to the new cluster yet, so it must be freed here or it would stay allocated
  // with no owner.
  if (EFI_ERROR(Status)) {
    if (Cluster) FatFreeChain(Volume, Cluster);
    return Status;
  }
  return FatNodeOpen(Directory, &Item, Child);
}

// Resolves Path from Start, creating its last component when Create says so. *Result carries one reference.
EFI_STATUS Resolve(FAT_NODE* Start, const CHAR16* Path, bool Create, UINT64 Attributes, FAT_NODE** Result,
                   bool* Created = nullptr) {
  if (Created) *Created = false;
  FatNodeHold(Start);
  NodeRef Current(Start);
  // The root is held before Reset releases Start, because the two may be the same node.
  if (*Path == u'\\') Current.Reset((FatNodeHold(Start->Volume->Root), Start->Volume->Root));
  CHAR16 Component[FAT_MAX_NAME + 1];
  bool TooLong;
  while (NextComponent(Path, Component, &TooLong)) {
    const bool Last = !MoreComponents(Path);
    // No stored name can be that long, so a look-up simply finds nothing; as the name of something
    // to create it is a bad argument.
    if (TooLong) return Create && Last ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
    if (IsDot(Component)) continue;
    if (IsDotDot(Component)) {
      // A directory's ".." is its parent; a file's is the directory holding it, as its "." is the file.
      FAT_NODE* Parent = Current->Parent;
      if (!Parent) return EFI_NOT_FOUND;
      // Held before Current lets go of the child, since the child's own reference may be what
      // keeps the parent alive.
      FatNodeHold(Parent);
      Current.Reset(Parent);
      continue;
    }
    // Start may be a file or a deleted directory. Neither can be searched for a name, though "."
    // and ".." were handled above.
    if (!Current->IsDirectory || Current->Deleted) return EFI_NOT_FOUND;
    FAT_DIRECTORY_ITEM Item;
    const EFI_STATUS Status = FatDirectoryFind(Current.Get(), Component, &Item);
    FAT_NODE* Child;
    // Creation applies to a missing last component. A missing directory on the way fails with
    // EFI_NOT_FOUND through the other branch, and a name that exists is opened with Attributes
    // ignored.
    if (Status == EFI_NOT_FOUND && Create && Last) {
      TRY(CreateChild(Current.Get(), Component, Attributes, &Child));
      if (Created) *Created = true;
    } else {
      TRY(Status);
      if (!Last && !(Item.Entry.Attributes & FAT_ATTRIBUTE_DIRECTORY)) return EFI_NOT_FOUND;
      TRY(FatNodeOpen(Current.Get(), &Item, &Child));
    }
    // The directory's reference is given up and the child's taken over, so the loop holds one
    // reference at a time, and an early return drops it.
    Current.Reset(Child);
  }
  *Result = Current.Release();
  return EFI_SUCCESS;
}

// Declared ahead because FileOpen calls it, while its body needs FILE_TEMPLATE, which in turn
// names FileOpen.
EFI_STATUS FileNew(FAT_INSTANCE* Instance, FAT_NODE* Node, bool Writable, EFI_FILE_PROTOCOL** Handle);

EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle, const CHAR16* FileName,
                           UINT64 OpenMode, UINT64 Attributes) {
  CallbackLevel Level;
  FAT_FILE* File = FileOf(This);
  if (!File || !NewHandle || !FileName) return EFI_INVALID_PARAMETER;
  // Three exact modes pass: read, read and write, or read, write and create. Create without write,
  // for example, leaves Writable false and is refused below.
  const bool Create = OpenMode == (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE);
  const bool Writable = Create || OpenMode == (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
  if (!Writable && OpenMode != EFI_FILE_MODE_READ) return EFI_INVALID_PARAMETER;
  // Attributes matter when something may be created, so other opens accept whatever value is
  // passed.
  if (Create && (Attributes & ~EFI_FILE_VALID_ATTR)) return EFI_INVALID_PARAMETER;
  FAT_VOLUME* Volume = &File->Instance->Volume;
  if (Writable && Volume->ReadOnly) return EFI_WRITE_PROTECTED;
  if (File->Node->Deleted) return EFI_NOT_FOUND;

  FAT_NODE* Found;
  bool Created;
  TRY(Resolve(File->Node, FileName, Create, Attributes, &Found, &Created));
  NodeRef Node(Found);
  // A read-only file opens for writing only as it is created.
  if (Writable && !Created && (Node->Entry.Attributes & FAT_ATTRIBUTE_READ_ONLY) && Node->Parent)
    return EFI_ACCESS_DENIED;
  // FileNew takes over the reference only on success, so Node keeps it until then and gives it
  // back if the allocation fails.
  TRY(FileNew(File->Instance, Node.Get(), Writable, NewHandle));
  Node.Release();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL* This) {
  CallbackLevel Level;
  FAT_FILE* File = FileOf(This);
  if (!File) return EFI_INVALID_PARAMETER;
  // Fetched first because File is freed before the volume's last use below.
  FAT_VOLUME* Volume = &File->Instance->Volume;
  --File->Instance->OpenFiles;
  FatNodeRelease(File->Node);
  File->Signature = 0;
  PoolFree(File);
  FatWriteFsInfo(Volume);
  return EFI_SUCCESS;
}

// Removes the node's entries, then its clusters. The root, a read-only handle, an already deleted
// node and a directory with entries are refused.
EFI_STATUS DeleteNode(FAT_FILE* File) {
  FAT_NODE* Node = File->Node;
  if (!File->Writable || !Node->Parent || Node->Deleted) return EFI_ACCESS_DENIED;
  if (Node->IsDirectory) {
    bool Empty;
    TRY(FatDirectoryIsEmpty(Node, &Empty));
    if (!Empty) return EFI_ACCESS_DENIED;
  }
  // The entry goes before the chain. A failure in between leaves clusters without an owner,
  // whereas the other order could leave an entry pointing at clusters that serve another file.
  TRY(FatDirectoryRemove(Node->Parent, Node->LongOffset, Node->EntryOffset));
  // Other handles may share this node; the flag makes their reads and writes fail rather than
  // touch freed clusters.
  Node->Deleted = true;
  // An empty file has no first cluster and so nothing to free.
  if (Node->FirstCluster) TRY(FatFreeChain(Node->Volume, Node->FirstCluster));
  Node->FirstCluster = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileDelete(EFI_FILE_PROTOCOL* This) {
  FAT_FILE* File = FileOf(This);
  if (!File) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status;
  {
    // The block restores the TPL before FileClose raises it for itself.
    CallbackLevel Level;
    Status = DeleteNode(File);
  }
  // The handle is closed whether or not the deletion worked, so the caller must not use it again.
  // A failure is reported as a warning, not an error.
  FileClose(This);
  return EFI_ERROR(Status) ? EFI_WARN_DELETE_FAILURE : EFI_SUCCESS;
}

// Bytes needed for the fixed part, the name and its terminator: "a.txt" adds (5 + 1) * 2 = 12
// bytes to the fixed size.
UINTN InfoSize(const CHAR16* Name) {
  UINTN Length = 0;
  while (Name[Length]) ++Length;
  return SIZE_OF_EFI_FILE_INFO + (Length + 1) * sizeof(CHAR16);
}

// Info must have room for InfoSize(Name) bytes, which the callers check first.
void FillInfo(FAT_VOLUME* Volume, const FAT_DIRECTORY_ENTRY& Entry, const CHAR16* Name, UINT64 FileSize,
              EFI_FILE_INFO* Info) {
  const UINTN Size = InfoSize(Name);
  MemZero(Info, SIZE_OF_EFI_FILE_INFO);
  Info->Size = Size;
  Info->FileSize = FileSize;
  // Rounds up to whole clusters: 5000 bytes with 4096-byte clusters give (5000 + 4095) / 4096 = 2
  // clusters, or 8192 bytes. Zero stays zero.
  Info->PhysicalSize = (FileSize + Volume->ClusterSize - 1) / Volume->ClusterSize * Volume->ClusterSize;
  FatTimeToEfi(Entry.CreateDate, Entry.CreateTime, Entry.CreateTenths, &Info->CreateTime);
  FatTimeToEfi(Entry.AccessDate, 0, 0, &Info->LastAccessTime);
  FatTimeToEfi(Entry.WriteDate, Entry.WriteTime, 0, &Info->ModificationTime);
  Info->Attribute = Entry.Attributes & EFI_FILE_VALID_ATTR;
  MemCopy(Info->FileName, Name, Size - SIZE_OF_EFI_FILE_INFO);
}

// Returns one entry for each call. The end of the directory is success with a size of 0.
EFI_STATUS ReadDirectory(FAT_FILE* File, UINTN* BufferSize, void* Buffer) {
  FAT_DIRECTORY_ITEM Item;
  // The walk moves a copy. Position is updated after the entry has been delivered, so a caller
  // told that its buffer is too small gets the same entry when it tries again.
  UINT64 Offset = File->Position;
  const EFI_STATUS Status = FatDirectoryNext(File->Node, &Offset, &Item);
  if (Status == EFI_NOT_FOUND) {
    *BufferSize = 0;
    return EFI_SUCCESS;
  }
  TRY(Status);
  const UINTN Needed = InfoSize(Item.Name);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!Buffer) return EFI_INVALID_PARAMETER;
  const bool IsDirectory = Item.Entry.Attributes & FAT_ATTRIBUTE_DIRECTORY;
  FillInfo(File->Node->Volume, Item.Entry, Item.Name, IsDirectory ? 0 : Item.Entry.FileSize,
           static_cast<EFI_FILE_INFO*>(Buffer));
  *BufferSize = Needed;
  File->Position = Offset;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer) {
  CallbackLevel Level;
  FAT_FILE* File = FileOf(This);
  // A null buffer is let through for directories, so that ReadDirectory can first report the size
  // it needs.
  if (!File || !BufferSize || (*BufferSize && !Buffer && !File->Node->IsDirectory)) return EFI_INVALID_PARAMETER;
  FAT_NODE* Node = File->Node;
  if (Node->Deleted) return EFI_DEVICE_ERROR;
  if (Node->IsDirectory) return ReadDirectory(File, BufferSize, Buffer);
  // Exactly at the end is allowed and reads 0 bytes with success; beyond it is an error. The check
  // also keeps the subtraction below from wrapping.
  if (File->Position > Node->Size) return EFI_DEVICE_ERROR;
  const UINT64 Left = Node->Size - File->Position;
  // Compared before narrowing, so that a large remainder is not cut down where UINTN has 32 bits.
  const UINTN Wanted = *BufferSize < Left ? *BufferSize : UINTN(Left);
  UINTN Done = 0;
  const EFI_STATUS Status = FatNodeRead(Node, File->Position, Wanted, Buffer, &Done);
  // Position and the reported size follow the bytes that arrived, even when the read then fails.
  File->Position += Done;
  *BufferSize = Done;
  TRY(Status);
  // A chain shorter than the size that the entry gives.
  return Done == Wanted ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
}

EFI_STATUS EFIAPI FileWrite(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, const void* Buffer) {
  CallbackLevel Level;
  FAT_FILE* File = FileOf(This);
  if (!File || !BufferSize || (*BufferSize && !Buffer)) return EFI_INVALID_PARAMETER;
  FAT_NODE* Node = File->Node;
  if (Node->Deleted) return EFI_DEVICE_ERROR;
  if (Node->IsDirectory) return EFI_UNSUPPORTED;
  if (Node->Volume->ReadOnly) return EFI_WRITE_PROTECTED;
  if (!File->Writable) return EFI_ACCESS_DENIED;
  const UINTN Wanted = *BufferSize;
  *BufferSize = 0;
  // An empty write leaves the size, the times and the archive mark alone.
  if (Wanted == 0) return EFI_SUCCESS;
  // Position is tested first so that the subtraction cannot wrap, and the subtraction avoids an
  // overflowing sum of Position and Wanted.
  if (File->Position > MAX_FILE_SIZE || Wanted > MAX_FILE_SIZE - File->Position) return EFI_VOLUME_FULL;
  // Writing past the end first grows the file to Position: with size 100, position 300 and 50
  // bytes to write, it grows to 300 and then ends at 350.
  if (File->Position > Node->Size) TRY(FatNodeResize(Node, File->Position));
  UINTN Done = 0;
  const EFI_STATUS Status = FatNodeWrite(Node, File->Position, Wanted, Buffer, &Done);
  File->Position += Done;
  if (File->Position > Node->Size) Node->Size = File->Position;
  // The entry is brought up to date and stored even after a partial write, so that it matches the
  // bytes written. The write's own status is returned afterwards, unless the store fails.
  Node->Entry.FileSize = UINT32(Node->Size);
  Node->Entry.Attributes |= FAT_ATTRIBUTE_ARCHIVE;
  StampNow(&Node->Entry, false);
  *BufferSize = Done;
  TRY(FatNodeStore(Node));
  return Status;
}

EFI_STATUS EFIAPI FileGetPosition(EFI_FILE_PROTOCOL* This, UINT64* Position) {
  FAT_FILE* File = FileOf(This);
  if (!File || !Position) return EFI_INVALID_PARAMETER;
  if (File->Node->Deleted) return EFI_DEVICE_ERROR;
  if (File->Node->IsDirectory) return EFI_UNSUPPORTED;
  *Position = File->Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileSetPosition(EFI_FILE_PROTOCOL* This, UINT64 Position) {
  FAT_FILE* File = FileOf(This);
  if (!File) return EFI_INVALID_PARAMETER;
  if (File->Node->Deleted) return EFI_DEVICE_ERROR;
  if (File->Node->IsDirectory) {
    // A directory can only be rewound, since its positions are internal offsets of the walk.
    if (Position != 0) return EFI_UNSUPPORTED;
    File->Position = 0;
    return EFI_SUCCESS;
  }
  // A position past the end is accepted here: a later write fills the gap, and a later read fails.
  File->Position = Position == END_OF_FILE ? File->Node->Size : Position;
  return EFI_SUCCESS;
}

// Counts characters before the terminator; MoveNode and SetFileInfo use it for file names too.
UINTN LabelLength(const CHAR16* Label) {
  UINTN Length = 0;
  while (Label[Length]) ++Length;
  return Length;
}

// Answers three kinds of request: the file's information, the volume's, and the label alone. Where
// the buffer is too small, BufferSize comes back with the size needed, and this is tested before
// Buffer, so a size query may pass null.
EFI_STATUS EFIAPI FileGetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* Type, UINTN* BufferSize, void* Buffer) {
  CallbackLevel Level;
  FAT_FILE* File = FileOf(This);
  if (!File || !Type || !BufferSize) return EFI_INVALID_PARAMETER;
  FAT_NODE* Node = File->Node;
  FAT_VOLUME* Volume = Node->Volume;
  if (*Type == EFI_FILE_INFO_ID) {
    if (Node->Deleted) return EFI_DEVICE_ERROR;
    // The root reports an empty name.
    const CHAR16* Name = Node->Parent ? Node->Name : u"";
    const UINTN Needed = InfoSize(Name);
    if (*BufferSize < Needed) {
      *BufferSize = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    if (!Buffer) return EFI_INVALID_PARAMETER;
    UINT64 Size = Node->Size;
    // FAT keeps the size field of a directory's entry at zero, so its size is taken from the space
    // it occupies.
    if (Node->IsDirectory) TRY(FatDirectoryCapacity(Node, &Size));
    FillInfo(Volume, Node->Entry, Name, Size, static_cast<EFI_FILE_INFO*>(Buffer));
    *BufferSize = Needed;
    return EFI_SUCCESS;
  }
  const bool SystemInfo = *Type == EFI_FILE_SYSTEM_INFO_ID;
  if (!SystemInfo && *Type != EFI_FILE_SYSTEM_VOLUME_LABEL_ID) return EFI_UNSUPPORTED;
  // A FAT label has at most 11 characters, plus the terminator.
  CHAR16 Label[12];
  TRY(FatLabelRead(Volume, Label, 12));
  const UINTN LabelSize = (LabelLength(Label) + 1) * sizeof(CHAR16);
  const UINTN Needed = (SystemInfo ? SIZE_OF_EFI_FILE_SYSTEM_INFO : 0) + LabelSize;
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!Buffer) return EFI_INVALID_PARAMETER;
  *BufferSize = Needed;
  if (!SystemInfo) {
    MemCopy(Buffer, Label, LabelSize);
    return EFI_SUCCESS;
  }
  auto* Info = static_cast<EFI_FILE_SYSTEM_INFO*>(Buffer);
  MemZero(Info, SIZE_OF_EFI_FILE_SYSTEM_INFO);
  Info->Size = Needed;
  Info->ReadOnly = Volume->ReadOnly;
  // Widened before multiplying, as the product can pass 32 bits: 2,000,000 clusters of 4096 bytes
  // make 8,192,000,000.
  Info->VolumeSize = UINT64(Volume->ClusterCount) * Volume->ClusterSize;
  Info->FreeSpace = UINT64(Volume->FreeClusters) * Volume->ClusterSize;
  Info->BlockSize = Volume->ClusterSize;
  MemCopy(Info->VolumeLabel, Label, LabelSize);
  return EFI_SUCCESS;
}

// A label from a caller's buffer of Size bytes, which must hold its terminator.
EFI_STATUS SetLabel(FAT_VOLUME* Volume, const CHAR16* Label, UINTN Size) {
  // An odd last byte is dropped: 5 bytes hold 2 characters, of which one must be the terminator.
  const UINTN Chars = Size / sizeof(CHAR16);
  UINTN Length = 0;
  while (Length < Chars && Label[Length]) ++Length;
  if (Length == Chars) return EFI_BAD_BUFFER_SIZE;
  return FatLabelWrite(Volume, Label);
}

// Climbs the Parent links to the root. A node counts as within itself.
bool IsWithin(const FAT_NODE* Node, const FAT_NODE* Ancestor) {
  for (; Node; Node = Node->Parent)
    if (Node == Ancestor) return true;
  return false;
}

// Moves Node to Path (from the root when it starts with '\', else from Node's directory). The new entries are
// written before the old ones go, so that a move that fails half way leaves one whole entry.
EFI_STATUS MoveNode(FAT_NODE* Node, const CHAR16* Path) {
  // Splits the path into directory and leaf after dropping trailing separators: "\docs\new.txt\"
  // shrinks from 14 to 13 characters, Split becomes 6, and the parts are "\docs\" and "new.txt". A
  // bare name gives an empty directory part, which Resolve answers with the starting directory.
  UINTN Length = 0;
  while (Path[Length]) ++Length;
  while (Length > 0 && Path[Length - 1] == u'\\') --Length;
  UINTN Split = Length;
  while (Split > 0 && Path[Split - 1] != u'\\') --Split;
  if (Length - Split > FAT_MAX_NAME) return EFI_INVALID_PARAMETER;
  CHAR16 Leaf[FAT_MAX_NAME + 1];
  MemCopy(Leaf, Path + Split, (Length - Split) * sizeof(CHAR16));
  Leaf[Length - Split] = 0;
  CHAR16 Name[FAT_MAX_NAME + 1];
  if (!FatNameNormalise(Leaf, Name) || IsDot(Name) || IsDotDot(Name)) return EFI_ACCESS_DENIED;

  PoolPtr<CHAR16> DirectoryPath(static_cast<CHAR16*>(PoolAlloc((Split + 1) * sizeof(CHAR16))));
  if (!DirectoryPath) return EFI_OUT_OF_RESOURCES;
  MemCopy(DirectoryPath.Get(), Path, Split * sizeof(CHAR16));
  DirectoryPath[Split] = 0;
  FAT_NODE* Found;
  TRY(Resolve(Node->Parent, DirectoryPath.Get(), false, 0, &Found));
  NodeRef Target(Found);
  if (!Target->IsDirectory) return EFI_NOT_FOUND;
  // A directory moved into itself or below itself would be cut off from the root.
  if (Node->IsDirectory && IsWithin(Target.Get(), Node)) return EFI_ACCESS_DENIED;

  FAT_DIRECTORY_ITEM Existing;
  const EFI_STATUS Status = FatDirectoryFind(Target.Get(), Name, &Existing);
  // The name may lead back to the node's own entry, as when just the case changes or its short
  // alias is given. Any other match blocks the move, so an existing file is not overwritten.
  const bool Self = Status == EFI_SUCCESS && Target.Get() == Node->Parent && Existing.EntryOffset == Node->EntryOffset;
  if (Status == EFI_SUCCESS && !Self) return EFI_ACCESS_DENIED;
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) return Status;
  // Exactly the name it already has, so nothing needs writing; a change from "readme" to "README"
  // goes on.
  if (Self && MemCompare(Existing.Name, Name, (LabelLength(Name) + 1) * sizeof(CHAR16)) == 0) return EFI_SUCCESS;

  FAT_DIRECTORY_ENTRY Entry = Node->Entry;
  FAT_DIRECTORY_ITEM Added;
  TRY(FatDirectoryAdd(Target.Get(), Name, &Entry, &Added));
  // Node still has the old offsets here, and they must not be replaced until this removal is done.
  TRY(FatDirectoryRemove(Node->Parent, Node->LongOffset, Node->EntryOffset));
  // A directory's second entry, "..", names its parent's cluster and must follow it to the new
  // parent. A rename within the same directory leaves it correct.
  if (Node->IsDirectory && Target.Get() != Node->Parent) {
    FAT_DIRECTORY_ENTRY Dots[2];
    UINTN Done;
    TRY(FatNodeRead(Node, 0, sizeof(Dots), Dots, &Done));
    if (Done == sizeof(Dots) && Dots[1].Name[0] == '.' && Dots[1].Name[1] == '.') {
      FatEntrySetCluster(&Dots[1], DirectoryCluster(Target.Get()));
      TRY(FatNodeWrite(Node, FAT_ENTRY_SIZE, FAT_ENTRY_SIZE, &Dots[1], &Done));
    }
  }
  // A node holds a reference on its parent. Target's reference passes to the new link, and the old
  // parent's is released once nothing points to it.
  FAT_NODE* OldParent = Node->Parent;
  Node->Parent = Target.Release();
  FatNodeRelease(OldParent);
  Node->EntryOffset = Added.EntryOffset;
  Node->LongOffset = Added.LongOffset;
  Node->Entry = Added.Entry;
  MemCopy(Node->Name, Added.Name, sizeof(Node->Name));
  return EFI_SUCCESS;
}

// A year of zero means that the caller leaves this time as it is.
bool TimeGiven(const EFI_TIME& Time) { return Time.Year != 0; }

// Works out what differs from the node, checks that the whole change is permitted, and only then
// moves, resizes and stores.
EFI_STATUS SetFileInfo(FAT_FILE* File, UINTN BufferSize, const EFI_FILE_INFO* Info) {
  FAT_NODE* Node = File->Node;
  // BufferSize is tested first, so Info->Size is read only when the buffer is long enough to
  // contain it.
  if (BufferSize < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16) || Info->Size > BufferSize ||
      Info->Size < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16))
    return EFI_BAD_BUFFER_SIZE;
  const UINTN NameChars = UINTN(Info->Size - SIZE_OF_EFI_FILE_INFO) / sizeof(CHAR16);
  UINTN NameLength = 0;
  while (NameLength < NameChars && Info->FileName[NameLength]) ++NameLength;
  // The name must end within the size that Info states, as MoveNode later reads it up to its
  // terminator.
  if (NameLength == NameChars) return EFI_BAD_BUFFER_SIZE;
  if (Info->Attribute & ~EFI_FILE_VALID_ATTR) return EFI_INVALID_PARAMETER;
  if (Node->Deleted) return EFI_ACCESS_DENIED;
  if (!Node->Parent) {
    // The root has no entry: only a call that changes nothing succeeds.
    return NameLength == 0 && (Info->Attribute & EFI_FILE_DIRECTORY) ? EFI_SUCCESS : EFI_ACCESS_DENIED;
  }
  if (bool(Info->Attribute & EFI_FILE_DIRECTORY) != Node->IsDirectory) return EFI_ACCESS_DENIED;
  // Zero and the capacity both count as unchanged, because ReadDirectory reports the first for a
  // directory and FileGetInfo the second.
  if (Node->IsDirectory && Info->FileSize != 0) {
    UINT64 Capacity;
    TRY(FatDirectoryCapacity(Node, &Capacity));
    if (Info->FileSize != Capacity) return EFI_ACCESS_DENIED;
  }

  FAT_DIRECTORY_ENTRY Entry = Node->Entry;
  UINT16 Date, Time;
  if (TimeGiven(Info->CreateTime) && FatTimeFromEfi(&Info->CreateTime, &Date, &Time)) {
    Entry.CreateDate = Date;
    Entry.CreateTime = Time;
    // FAT times count in steps of two seconds, and this field holds the rest in hundredths: 37.25
    // seconds gives 1 * 100 + 25 = 125.
    Entry.CreateTenths = UINT8((Info->CreateTime.Second % 2) * 100 + Info->CreateTime.Nanosecond / 10000000);
  }
  if (TimeGiven(Info->ModificationTime) && FatTimeFromEfi(&Info->ModificationTime, &Date, &Time)) {
    Entry.WriteDate = Date;
    Entry.WriteTime = Time;
  }
  if (TimeGiven(Info->LastAccessTime) && FatTimeFromEfi(&Info->LastAccessTime, &Date, &Time)) Entry.AccessDate = Date;
  // The comparison is exact, so a change of case is a rename. A name with a path in it also
  // differs, and MoveNode decides what it means.
  const bool Renamed = !(NameLength == LabelLength(Node->Name) &&
                         MemCompare(Info->FileName, Node->Name, NameLength * sizeof(CHAR16)) == 0);
  const bool Resized = !Node->IsDirectory && Info->FileSize != Node->Size;
  // Compared before the attributes are put in, so that this reflects the times alone.
  const bool Retimed = MemCompare(&Entry, &Node->Entry, sizeof(Entry)) != 0;
  // Attribute bits that EFI does not define are kept from the present entry.
  Entry.Attributes = UINT8((Node->Entry.Attributes & ~EFI_FILE_VALID_ATTR) | FatAttributes(Info->Attribute));
  const bool Attributed = Entry.Attributes != Node->Entry.Attributes;
  // Writing back unchanged information succeeds, even on a read-only volume.
  if (!Renamed && !Resized && !Retimed && !Attributed) return EFI_SUCCESS;
  if (Node->Volume->ReadOnly) return EFI_WRITE_PROTECTED;
  // Attributes alone may change through a read-only handle. FileOpen refuses to open a read-only
  // file for writing, so its mark could not be cleared otherwise.
  if (!File->Writable && (Renamed || Resized || Retimed)) return EFI_ACCESS_DENIED;
  // Judged by the present attributes: clearing the read-only mark and resizing take two calls.
  if (Resized && (Node->Entry.Attributes & FAT_ATTRIBUTE_READ_ONLY)) return EFI_ACCESS_DENIED;
  if (Resized && Info->FileSize > MAX_FILE_SIZE) return EFI_VOLUME_FULL;

  if (Renamed) TRY(MoveNode(Node, Info->FileName));
  if (Resized) TRY(FatNodeResize(Node, Info->FileSize));
  // The copy was made before the move and the resize, which may have changed the size, short name,
  // case flags and first cluster. These are taken from the node again, or the store would put back
  // stale values.
  Entry.FileSize = Node->Entry.FileSize;
  MemCopy(Entry.Name, Node->Entry.Name, sizeof(Entry.Name));
  Entry.CaseFlags = Node->Entry.CaseFlags;
  Entry.ClusterHigh = Node->Entry.ClusterHigh;
  Entry.ClusterLow = Node->Entry.ClusterLow;
  Node->Entry = Entry;
  return FatNodeStore(Node);
}

EFI_STATUS EFIAPI FileSetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* Type, UINTN BufferSize, const void* Buffer) {
  CallbackLevel Level;
  FAT_FILE* File = FileOf(This);
  if (!File || !Type || !Buffer) return EFI_INVALID_PARAMETER;
  FAT_VOLUME* Volume = File->Node->Volume;
  if (*Type == EFI_FILE_INFO_ID) return SetFileInfo(File, BufferSize, static_cast<const EFI_FILE_INFO*>(Buffer));
  if (*Type == EFI_FILE_SYSTEM_INFO_ID) {
    if (BufferSize < SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(CHAR16)) return EFI_BAD_BUFFER_SIZE;
    const auto* Info = static_cast<const EFI_FILE_SYSTEM_INFO*>(Buffer);
    // The label's limit is what the buffer holds after the fixed part; Info->Size is not
    // consulted.
    return SetLabel(Volume, Info->VolumeLabel, BufferSize - SIZE_OF_EFI_FILE_SYSTEM_INFO);
  }
  if (*Type == EFI_FILE_SYSTEM_VOLUME_LABEL_ID) {
    if (BufferSize < sizeof(CHAR16)) return EFI_BAD_BUFFER_SIZE;
    return SetLabel(Volume, static_cast<const EFI_FILE_SYSTEM_VOLUME_LABEL*>(Buffer)->VolumeLabel, BufferSize);
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FileFlush(EFI_FILE_PROTOCOL* This) {
  CallbackLevel Level;
  FAT_FILE* File = FileOf(This);
  if (!File) return EFI_INVALID_PARAMETER;
  if (File->Node->Deleted) return EFI_DEVICE_ERROR;
  if (File->Node->Volume->ReadOnly) return EFI_WRITE_PROTECTED;
  if (!File->Writable) return EFI_ACCESS_DENIED;
  return FatDiskFlush(File->Node->Volume);
}

// The asynchronous forms complete before they return, and then signal the token's event.
EFI_STATUS Complete(EFI_FILE_IO_TOKEN* Token, EFI_STATUS Status) {
  // Stored before the event is signalled, since a waiter may look at the token as soon as it runs.
  // The operation's result travels in the token, and the call itself reports success.
  Token->Status = Status;
  if (Token->Event) LibBootServices->SignalEvent(Token->Event);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileOpenEx(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle, const CHAR16* FileName,
                             UINT64 OpenMode, UINT64 Attributes, EFI_FILE_IO_TOKEN* Token) {
  if (!Token) return EFI_INVALID_PARAMETER;
  return Complete(Token, FileOpen(This, NewHandle, FileName, OpenMode, Attributes));
}

EFI_STATUS EFIAPI FileReadEx(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* Token) {
  if (!Token) return EFI_INVALID_PARAMETER;
  // The count of bytes read comes back in the token's own BufferSize.
  return Complete(Token, FileRead(This, &Token->BufferSize, Token->Buffer));
}

EFI_STATUS EFIAPI FileWriteEx(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* Token) {
  if (!Token) return EFI_INVALID_PARAMETER;
  return Complete(Token, FileWrite(This, &Token->BufferSize, Token->Buffer));
}

EFI_STATUS EFIAPI FileFlushEx(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* Token) {
  if (!Token) return EFI_INVALID_PARAMETER;
  return Complete(Token, FileFlush(This));
}

// Copied into each new handle. The initialisers are positional and must keep the order of the
// members of EFI_FILE_PROTOCOL; the last four are those of the second revision.
constexpr EFI_FILE_PROTOCOL FILE_TEMPLATE = {
    EFI_FILE_PROTOCOL_REVISION2,
    FileOpen,
    FileClose,
    FileDelete,
    FileRead,
    FileWrite,
    FileGetPosition,
    FileSetPosition,
    FileGetInfo,
    FileSetInfo,
    FileFlush,
    FileOpenEx,
    FileReadEx,
    FileWriteEx,
    FileFlushEx,
};

// Takes the caller's reference on Node when it succeeds.
EFI_STATUS FileNew(FAT_INSTANCE* Instance, FAT_NODE* Node, bool Writable, EFI_FILE_PROTOCOL** Handle) {
  // Zeroed memory makes Position start at 0.
  auto* File = static_cast<FAT_FILE*>(PoolAllocZeroed(sizeof(FAT_FILE)));
  if (!File) return EFI_OUT_OF_RESOURCES;
  File->Signature = FAT_FILE_SIGNATURE;
  File->Protocol = FILE_TEMPLATE;
  File->Instance = Instance;
  File->Node = Node;
  File->Writable = Writable;
  // Balanced by FileClose; FatInstanceRelease refuses to proceed while the count is not zero.
  ++Instance->OpenFiles;
  *Handle = &File->Protocol;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root) {
  CallbackLevel Level;
  if (!This || !Root) return EFI_INVALID_PARAMETER;
  FAT_INSTANCE* Instance = BASE_CR(This, FAT_INSTANCE, FileSystem);
  if (Instance->Signature != FAT_INSTANCE_SIGNATURE) return EFI_INVALID_PARAMETER;
  FAT_NODE* RootNode = Instance->Volume.Root;
  // There is no root node unless the volume is mounted.
  if (!RootNode) return EFI_NOT_READY;
  // A medium that changed under the volume is not read as this one.
  EFI_BLOCK_IO_MEDIA* Media = Instance->Volume.BlockIo->Media;
  if (!Media->MediaPresent) return EFI_NO_MEDIA;
  if (Media->MediaId != Instance->Volume.MediaId) return EFI_MEDIA_CHANGED;
  // Held for the new handle, which takes the reference over; if FileNew fails, it is given back
  // below.
  FatNodeHold(RootNode);
  const EFI_STATUS Status = FileNew(Instance, RootNode, !Instance->Volume.ReadOnly, Root);
  if (EFI_ERROR(Status)) FatNodeRelease(RootNode);
  return Status;
}
}  // namespace

// Fills in an instance and mounts its volume. The caller supplies the memory and still owns it
// when mounting fails; what the volume had set up by then is released here.
EFI_STATUS FatInstanceInit(FAT_INSTANCE* Instance, EFI_BLOCK_IO_PROTOCOL* BlockIo, EFI_DISK_IO_PROTOCOL* DiskIo) {
  CallbackLevel Level;
  Instance->Signature = FAT_INSTANCE_SIGNATURE;
  Instance->FileSystem.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
  Instance->FileSystem.OpenVolume = OpenVolume;
  Instance->Volume.BlockIo = BlockIo;
  Instance->Volume.DiskIo = DiskIo;
  const EFI_STATUS Status = FatVolumeMount(&Instance->Volume);
  if (EFI_ERROR(Status)) FatVolumeRelease(&Instance->Volume);
  return Status;
}

EFI_STATUS FatInstanceRelease(FAT_INSTANCE* Instance) {
  // Open handles point into this instance, so it must outlast them.
  if (Instance->OpenFiles != 0) return EFI_ACCESS_DENIED;
  CallbackLevel Level;
  // Written while the volume still has what it needs to reach the disk.
  FatWriteFsInfo(&Instance->Volume);
  FatVolumeRelease(&Instance->Volume);
  // OpenVolume checks this mark and turns the instance away once it is cleared.
  Instance->Signature = 0;
  return EFI_SUCCESS;
}

UINTN FatOpenHandles(const FAT_INSTANCE* Instance) { return Instance->OpenFiles; }
