// The stand-in shell's files for the level-3 tests.
#include "tests/shell/commands/standard/level3/fake_volume.h"

#include <algorithm>

#include "foundation/memory/pool.h"
#include "shell/core/registry/command_registry.h"

namespace {

// Serves the shell protocol's file members from a map of nodes in memory, keyed by canonical name.
// Attach installs the functions and sets this pointer, through which they reach the nodes, so it
// must come before their first call and the volume must outlive the last one. An open handle holds
// a node's key and a position, and reads or changes look the node up again by that key. Handles
// are counted when made and closed, which lets a test notice one left open.
FakeVolume* Volume;

// Protocol must stay the first member: callers get its address, and Of casts that back to the
// whole record.
struct FAKE_HANDLE {
  EFI_FILE_PROTOCOL Protocol;
  std::u16string Name;  // canonical
  UINT64 Position = 0;
};

FAKE_HANDLE* Of(SHELL_FILE_HANDLE File) { return reinterpret_cast<FAKE_HANDLE*>(File); }

// "FS0:\D\X" gives "FS0:\D", and "FS0:\D" gives "FS0:", the key of the root. The root itself has
// no backslash and gives an empty parent.
std::u16string ParentOf(const std::u16string& Canonical) {
  const size_t Slash = Canonical.rfind(u'\\');
  return Slash == std::u16string::npos ? u"" : Canonical.substr(0, Slash);
}

std::u16string LeafOf(const std::u16string& Name) {
  const size_t Slash = Name.rfind(u'\\');
  return Slash == std::u16string::npos ? Name : Name.substr(Slash + 1);
}

CHAR16* PoolCopy(const std::u16string& Text) {
  return static_cast<CHAR16*>(PoolAllocCopy((Text.size() + 1) * sizeof(CHAR16), Text.c_str()));
}

// The node's information as a pool record with its leaf name.
EFI_FILE_INFO* InfoOf(const std::u16string& Canonical) {
  const FAKE_NODE& Node = Volume->Nodes.at(Canonical);
  const std::u16string Leaf = LeafOf(Canonical);
  // EFI_FILE_INFO already has room for one character of the name, which serves as the terminator;
  // the zeroed allocation sets it.
  const UINTN Size = sizeof(EFI_FILE_INFO) + Leaf.size() * sizeof(CHAR16);
  auto* Info = static_cast<EFI_FILE_INFO*>(PoolAllocZeroed(Size));
  Info->Size = Size;
  Info->FileSize = Node.Bytes.size();
  Info->ModificationTime = Node.Modified;
  Info->Attribute = Node.Attribute | (Node.Directory ? EFI_FILE_DIRECTORY : 0);
  std::copy(Leaf.begin(), Leaf.end(), Info->FileName);
  return Info;
}

// Follows the UEFI pattern of two calls: a buffer that is too small gets the needed size back, and
// the caller tries again. The information type is ignored, so file information is what comes back
// for any GUID.
EFI_STATUS EFIAPI ProtocolGetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID*, UINTN* Size, void* Buffer) {
  PoolPtr<EFI_FILE_INFO> Info(InfoOf(Of(This)->Name));
  if (*Size < Info->Size) {
    *Size = Info->Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  *Size = Info->Size;
  std::copy_n(reinterpret_cast<UINT8*>(Info.Get()), Info->Size, static_cast<UINT8*>(Buffer));
  return EFI_SUCCESS;
}

SHELL_FILE_HANDLE NewHandle(const std::u16string& Canonical) {
  // The braces zero the record, so protocol members other than GetInfo are null and cannot be
  // called through the handle.
  auto* Handle = new FAKE_HANDLE{};
  Handle->Protocol.GetInfo = ProtocolGetInfo;
  Handle->Name = Canonical;
  ++Volume->OpenHandles;
  return &Handle->Protocol;
}

// The create flag has no effect here: an unknown name is EFI_NOT_FOUND. File is written on success
// alone, so callers that look at it after a failure must have cleared it.
EFI_STATUS Open(const std::u16string& Name, UINT64 Mode, SHELL_FILE_HANDLE* File) {
  const auto Found = Volume->Nodes.find(FakeVolume::Canonical(Name));
  if (Found == Volume->Nodes.end()) return EFI_NOT_FOUND;
  if ((Mode & EFI_FILE_MODE_WRITE) && (Found->second.Attribute & EFI_FILE_READ_ONLY)) return EFI_ACCESS_DENIED;
  *File = NewHandle(Found->first);
  return EFI_SUCCESS;
}

// Inserts before the head, which is the tail of the circular list. The head must already be
// linked, to itself when the list is empty.
void Append(EFI_SHELL_FILE_INFO* Head, EFI_SHELL_FILE_INFO* Entry) {
  Entry->Link.ForwardLink = &Head->Link;
  Entry->Link.BackLink = Head->Link.BackLink;
  Head->Link.BackLink->ForwardLink = &Entry->Link;
  Head->Link.BackLink = &Entry->Link;
}

EFI_SHELL_FILE_INFO* NewEntry(const std::u16string& FullName, const std::u16string& FileName) {
  auto* Entry = static_cast<EFI_SHELL_FILE_INFO*>(PoolAllocZeroed(sizeof(EFI_SHELL_FILE_INFO)));
  Entry->FullName = PoolCopy(FullName);
  Entry->FileName = PoolCopy(FileName);
  return Entry;
}

// Appends to a list whose head the caller has set up. The pattern applies to the last path part,
// while the parent must be equal; no match still returns success.
EFI_STATUS EFIAPI OpenFileList(CHAR16* Pattern, UINT64 Mode, EFI_SHELL_FILE_INFO** List) {
  const std::u16string Wanted = FakeVolume::Canonical(Pattern);
  EFI_UNICODE_COLLATION_PROTOCOL* Collation = CmdRegCollation;
  std::u16string Leaf = LeafOf(Wanted);
  for (const auto& [Name, Node] : Volume->Nodes) {
    std::u16string Candidate = LeafOf(Name);
    if (ParentOf(Name) != ParentOf(Wanted) || !Collation->MetaiMatch(Collation, Candidate.data(), Leaf.data()))
      continue;
    EFI_SHELL_FILE_INFO* Entry = NewEntry(Name, LeafOf(Name));
    Entry->Info = InfoOf(Name);
    // A file that cannot be opened stays in the list with its error in Status and a null handle,
    // as when a read-only file is opened for writing.
    Entry->Status = Open(Name, Mode, &Entry->Handle);
    Append(*List, Entry);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RemoveDupInFileList(EFI_SHELL_FILE_INFO**) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI CloseFile(SHELL_FILE_HANDLE File) {
  --Volume->OpenHandles;
  delete Of(File);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreeFileList(EFI_SHELL_FILE_INFO** List) {
  if (!List || !*List) return EFI_INVALID_PARAMETER;
  for (EFI_LIST_ENTRY* At = (*List)->Link.ForwardLink; At != &(*List)->Link;) {
    auto* Entry = reinterpret_cast<EFI_SHELL_FILE_INFO*>(At);
    // Steps on before the entry is freed, because the link lies inside it.
    At = At->ForwardLink;
    if (Entry->Handle) CloseFile(Entry->Handle);
    PoolFree(const_cast<CHAR16*>(Entry->FullName));
    PoolFree(const_cast<CHAR16*>(Entry->FileName));
    PoolFree(Entry->Info);
    PoolFree(Entry);
  }
  PoolFree(*List);
  *List = nullptr;
  return EFI_SUCCESS;
}

// The children of a directory with map-less full names, "." and ".." first.
EFI_STATUS EFIAPI FindFilesInDir(SHELL_FILE_HANDLE Directory, EFI_SHELL_FILE_INFO** List) {
  const std::u16string Parent = Of(Directory)->Name;
  // "FS0:\D" becomes "\D", and the root "FS0:" becomes empty, so its first entry is "\.".
  const std::u16string Bare = Parent.substr(Parent.find(u':') + 1);
  auto* Head = static_cast<EFI_SHELL_FILE_INFO*>(PoolAllocZeroed(sizeof(EFI_SHELL_FILE_INFO)));
  Head->Link.ForwardLink = Head->Link.BackLink = &Head->Link;
  Append(Head, NewEntry(Bare + u"\\.", u"."));
  Append(Head, NewEntry(Bare + u"\\..", u".."));
  for (const auto& [Name, Node] : Volume->Nodes) {
    // Takes direct children alone: "FS0:\D\X\Y" has the parent "FS0:\D\X" and is left out when
    // "FS0:\D" is listed. These entries carry no handle and no information.
    if (ParentOf(Name) == Parent) Append(Head, NewEntry(Name.substr(Name.find(u':') + 1), LeafOf(Name)));
  }
  *List = Head;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OpenFileByName(const CHAR16* Name, SHELL_FILE_HANDLE* File, UINT64 Mode) {
  // Keeps the name as the caller spelled it, before the lookup, so failed opens are recorded too.
  Volume->OpenedByName.push_back(Name);
  return Open(Name, Mode, File);
}

EFI_FILE_INFO* EFIAPI GetFileInfo(SHELL_FILE_HANDLE File) { return InfoOf(Of(File)->Name); }

// Takes over the modification time and nothing else; a changed size or attribute in Info is
// ignored.
EFI_STATUS EFIAPI SetFileInfo(SHELL_FILE_HANDLE File, const EFI_FILE_INFO* Info) {
  FAKE_NODE& Node = Volume->Nodes.at(Of(File)->Name);
  ++Node.Touches;
  Node.Modified = Info->ModificationTime;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReadFile(SHELL_FILE_HANDLE File, UINTN* Size, void* Buffer) {
  const FAKE_NODE& Node = Volume->Nodes.at(Of(File)->Name);
  UINT64& Position = Of(File)->Position;
  // With 10 bytes and position 8, a request for 4 returns 2. At the end, or beyond it, the read
  // succeeds with size 0.
  const UINTN Left = Position < Node.Bytes.size() ? Node.Bytes.size() - Position : 0;
  *Size = std::min(*Size, Left);
  std::copy_n(Node.Bytes.data() + Position, *Size, static_cast<char*>(Buffer));
  Position += *Size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetFilePosition(SHELL_FILE_HANDLE File, UINT64 Position) {
  Of(File)->Position = Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetFilePosition(SHELL_FILE_HANDLE File, UINT64* Position) {
  *Position = Of(File)->Position;
  return EFI_SUCCESS;
}

}  // namespace

FakeVolume* CurrentFakeVolume() { return Volume; }

// "d\x" becomes "FS0:\D\X", and "FS0:\" becomes "FS0:". Each lookup key must pass through here,
// since the map compares names exactly; letters beyond a to z keep their case.
std::u16string FakeVolume::Canonical(const std::u16string& Name) {
  std::u16string Result = Name;
  for (auto& Char : Result) {
    if (Char >= u'a' && Char <= u'z') Char = char16_t(Char - u'a' + u'A');
  }
  if (Result.find(u':') == std::u16string::npos) Result = (Result[0] == u'\\' ? u"FS0:" : u"FS0:\\") + Result;
  while (Result.size() > 1 && Result.back() == u'\\') Result.pop_back();
  return Result;
}

void FakeVolume::Attach(EFI_SHELL_PROTOCOL& Shell) {
  Volume = this;
  Shell.OpenFileList = ::OpenFileList;
  Shell.RemoveDupInFileList = ::RemoveDupInFileList;
  Shell.FreeFileList = ::FreeFileList;
  Shell.FindFilesInDir = ::FindFilesInDir;
  Shell.OpenFileByName = ::OpenFileByName;
  Shell.CloseFile = ::CloseFile;
  Shell.GetFileInfo = ::GetFileInfo;
  Shell.SetFileInfo = ::SetFileInfo;
  Shell.ReadFile = ::ReadFile;
  Shell.SetFilePosition = ::SetFilePosition;
  Shell.GetFilePosition = ::GetFilePosition;
}

void FakeVolume::AddFile(const std::u16string& Name, const std::string& Bytes, UINT64 Attribute) {
  // Creates the node or changes the one already there. Parents are not created, so a test adds the
  // directories it wants to open, the root included.
  FAKE_NODE& Node = Nodes[Canonical(Name)];
  Node.Bytes = Bytes;
  Node.Attribute = Attribute;
}

void FakeVolume::AddDirectory(const std::u16string& Name) { Nodes[Canonical(Name)].Directory = true; }
