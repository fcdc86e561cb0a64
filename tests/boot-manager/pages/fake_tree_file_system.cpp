/*
 * Serves the UEFI simple file system and file protocols from the maps of one object, so that code
 * can walk folders without a disk. OpenVolume makes a handle for the root, Open resolves a name
 * against the path of a handle and makes another, and Read, GetInfo and the position calls work on
 * what that handle names. The callbacks are static and find their object by casting the protocol
 * pointer to the structure that begins with it. What a folder holds is worked out again from Files
 * and Folders on each read.
 */
#include "fake_tree_file_system.h"

#include <cstring>

namespace {
// Name resolved against Base; a lone NUL when it climbs above the root. Writes are refused: the explorer only
// reads.
std::u16string Resolve(const std::u16string& Base, const std::u16string& Name) {
  std::vector<std::u16string> Parts;
  // A leading backslash makes Name absolute. From "EFI\BOOT" the name "..\a.efi" becomes
  // "EFI\BOOT\..\a.efi" and ends as "EFI\a.efi"; an empty name gives Base itself.
  std::u16string Whole = !Name.empty() && Name[0] == u'\\' ? Name : Base + u"\\" + Name;
  size_t Start = 0;
  while (Start <= Whole.size()) {
    size_t End = Whole.find(u'\\', Start);
    // With no separator left End is the length, so the next Start lies past it and the loop ends.
    if (End == std::u16string::npos) End = Whole.size();
    const std::u16string Part = Whole.substr(Start, End - Start);
    if (Part == u"..") {
      // An empty result already means the root, so the climb above it needs a value of its own.
      if (Parts.empty()) return std::u16string(1, u'\0');
      Parts.pop_back();
    } else if (!Part.empty() && Part != u".") {
      Parts.push_back(Part);
    }
    Start = End + 1;
  }
  std::u16string Out;
  // Separators go only between parts: the result has no leading backslash and can be compared with
  // the keys of Files.
  for (const auto& Part : Parts) Out += (Out.empty() ? u"" : u"\\") + Part;
  return Out;
}
}  // namespace

FakeTreeFileSystem::FakeTreeFileSystem() : Protocol_(Volume_.Protocol) {
  // The volume keeps this object's address, so the object must not move while its protocol is in
  // use.
  Volume_.Owner = this;
  Protocol_.Revision = 0x10000;
  Protocol_.OpenVolume = OpenVolume;
}

bool FakeTreeFileSystem::IsFolder(const std::u16string& Path) const {
  if (Path.empty()) return true;
  // A listed folder does not turn its parents into folders; they need their own entry or a file
  // below them.
  for (const auto& Folder : Folders)
    if (Folder == Path) return true;
  // The separator must follow the prefix: with the file "EFI\BOOT\a.efi", "EFI" is a folder but
  // "EF" is not.
  for (const auto& [Name, Bytes] : Files)
    if (Name.size() > Path.size() && Name.compare(0, Path.size(), Path) == 0 && Name[Path.size()] == u'\\') return true;
  return false;
}

// "." and ".." in folders below the root, then every child in name order.
std::vector<std::pair<std::u16string, bool>> FakeTreeFileSystem::Children(const std::u16string& Folder) const {
  std::vector<std::pair<std::u16string, bool>> Out;
  if (!Folder.empty()) Out = {{u".", true}, {u"..", true}};
  const std::u16string Prefix = Folder.empty() ? u"" : Folder + u"\\";
  // The map sorts the names and merges repeats: two files in one subfolder show that subfolder
  // once.
  std::map<std::u16string, bool> Seen;
  auto Add = [&](const std::u16string& Path, bool IsFile) {
    if (Path.compare(0, Prefix.size(), Prefix) != 0 || Path.size() == Prefix.size()) return;
    const std::u16string Rest = Path.substr(Prefix.size());
    const size_t Slash = Rest.find(u'\\');
    // Only the first part below Folder counts. For "EFI", the file "EFI\BOOT\a.efi" leaves
    // "BOOT\a.efi" and adds "BOOT" as a folder; a file without a further separator is added as a
    // file.
    Seen.emplace(Rest.substr(0, Slash), Slash != std::u16string::npos || !IsFile);
  };
  for (const auto& [Name, Bytes] : Files) Add(Name, true);
  for (const auto& Name : Folders) Add(Name, false);
  for (const auto& Entry : Seen) Out.push_back(Entry);
  return Out;
}

FakeTreeFileSystem::HANDLE* FakeTreeFileSystem::NewHandle(const std::u16string& Path) {
  // The new handle is value-initialised, so Position starts at 0.
  auto Handle = std::make_unique<HANDLE>();
  Handle->File.Revision = 0x10000;
  Handle->File.Open = Open;
  Handle->File.Close = Close;
  Handle->File.Read = Read;
  Handle->File.GetPosition = GetPosition;
  Handle->File.SetPosition = SetPosition;
  Handle->File.GetInfo = GetInfo;
  Handle->Owner = this;
  Handle->Path = Path;
  ++OpenFiles;
  // Handles_ owns the handle until the object goes; the pointer returned stays good when the
  // vector grows, as only the unique_ptr moves.
  Handles_.push_back(std::move(Handle));
  return Handles_.back().get();
}

EFI_STATUS EFIAPI FakeTreeFileSystem::OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root) {
  FakeTreeFileSystem* Self = reinterpret_cast<VOLUME*>(This)->Owner;
  *Root = &Self->NewHandle(u"")->File;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeTreeFileSystem::Open(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** New, const CHAR16* Name,
                                           UINT64 Mode, UINT64) {
  auto* Handle = reinterpret_cast<HANDLE*>(This);
  // Any mode but plain read is refused before the name is looked at, even for a path that does not
  // exist.
  if (Mode != EFI_FILE_MODE_READ) return EFI_WRITE_PROTECTED;
  const std::u16string Path = Resolve(Handle->Path, reinterpret_cast<const char16_t*>(Name));
  FakeTreeFileSystem* Self = Handle->Owner;
  if (Path.size() == 1 && Path[0] == u'\0') return EFI_NOT_FOUND;
  if (!Self->Files.count(Path) && !Self->IsFolder(Path)) return EFI_NOT_FOUND;
  *New = &Self->NewHandle(Path)->File;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeTreeFileSystem::Close(EFI_FILE_PROTOCOL* This) {
  // Only the count drops; the memory stays in Handles_. Closing one handle twice counts twice and
  // can take OpenFiles below zero.
  --reinterpret_cast<HANDLE*>(This)->Owner->OpenFiles;
  return EFI_SUCCESS;
}

namespace {
UINTN FillInfo(void* Buffer, UINTN Size, const std::u16string& Name, UINT64 FileSize, bool Folder) {
  // The name counts with its terminator: "a.efi" takes 12 bytes after the fixed part. When Size is
  // too small nothing is written, and the caller learns that by comparing the result with its
  // size.
  const UINTN Needed = SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * sizeof(char16_t);
  if (Size < Needed) return Needed;
  auto* Info = static_cast<EFI_FILE_INFO*>(Buffer);
  std::memset(Info, 0, Needed);
  Info->Size = Needed;
  Info->FileSize = FileSize;
  Info->Attribute = Folder ? EFI_FILE_DIRECTORY : EFI_FILE_ARCHIVE;
  std::memcpy(Info->FileName, Name.c_str(), (Name.size() + 1) * sizeof(char16_t));
  return Needed;
}
}  // namespace

EFI_STATUS EFIAPI FakeTreeFileSystem::Read(EFI_FILE_PROTOCOL* This, UINTN* Size, void* Buffer) {
  auto* Handle = reinterpret_cast<HANDLE*>(This);
  FakeTreeFileSystem* Self = Handle->Owner;
  if (Self->IsFolder(Handle->Path)) {
    const auto Entries = Self->Children(Handle->Path);
    // Size 0 with success marks the end of a folder, and repeated reads keep giving it.
    if (Handle->Position >= Entries.size()) {
      *Size = 0;
      return EFI_SUCCESS;
    }
    const auto& [Name, Folder] = Entries[Handle->Position];
    const std::u16string Child = Handle->Path.empty() ? Name : Handle->Path + u"\\" + Name;
    const UINT64 FileSize = Folder ? 0 : Self->Files[Child].size();
    const UINTN Needed = FillInfo(Buffer, *Size, Name, FileSize, Folder);
    // *Size still holds the caller's size here. Position is left alone, so a retry with a larger
    // buffer gets the same entry.
    if (*Size < Needed) {
      *Size = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    *Size = Needed;
    ++Handle->Position;
    return EFI_SUCCESS;
  }
  const std::vector<UINT8>& Bytes = Self->Files[Handle->Path];
  // A position past the end leaves 0 instead of wrapping round. With 10 bytes, position 8 and a
  // request for 4, two bytes are copied and the next read returns 0.
  const UINTN Left = Handle->Position < Bytes.size() ? Bytes.size() - Handle->Position : 0;
  if (*Size > Left) *Size = Left;
  if (*Size) std::memcpy(Buffer, Bytes.data() + Handle->Position, *Size);
  Handle->Position += *Size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeTreeFileSystem::SetPosition(EFI_FILE_PROTOCOL* This, UINT64 Position) {
  // Not checked against the length. For a folder it counts entries, so 0 starts the listing again.
  reinterpret_cast<HANDLE*>(This)->Position = Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeTreeFileSystem::GetPosition(EFI_FILE_PROTOCOL* This, UINT64* Position) {
  *Position = reinterpret_cast<HANDLE*>(This)->Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeTreeFileSystem::GetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* Type, UINTN* Size,
                                              void* Buffer) {
  auto* Handle = reinterpret_cast<HANDLE*>(This);
  FakeTreeFileSystem* Self = Handle->Owner;
  // The label belongs to the volume, so any handle answers for it; "TOOLS" needs 12 bytes.
  if (std::memcmp(Type, &EFI_FILE_SYSTEM_VOLUME_LABEL_ID, sizeof(EFI_GUID)) == 0) {
    const UINTN Needed = (Self->Label.size() + 1) * sizeof(char16_t);
    if (*Size < Needed) {
      *Size = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(Buffer, Self->Label.c_str(), Needed);
    *Size = Needed;
    return EFI_SUCCESS;
  }
  if (std::memcmp(Type, &EFI_FILE_INFO_ID, sizeof(EFI_GUID)) != 0) return EFI_UNSUPPORTED;
  const bool Folder = Self->IsFolder(Handle->Path);
  const size_t Slash = Handle->Path.rfind(u'\\');
  // The last part of the path; the root has an empty name.
  const std::u16string Name = Slash == std::u16string::npos ? Handle->Path : Handle->Path.substr(Slash + 1);
  const UINTN Needed = FillInfo(Buffer, *Size, Name, Folder ? 0 : Self->Files[Handle->Path].size(), Folder);
  // Compared before *Size is overwritten with the size needed.
  const bool Fits = *Size >= Needed;
  *Size = Needed;
  return Fits ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
}
