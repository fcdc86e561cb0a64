// The fake file system's members.
#include "fake_file_system.h"

#include <cstring>

namespace {
EFI_STATUS EFIAPI Unsupported() { return EFI_UNSUPPORTED; }
}  // namespace

FakeFileSystem::FakeFileSystem() {
  Protocol_.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
  Protocol_.OpenVolume = OpenVolume;
}

FakeFileSystem::HANDLE* FakeFileSystem::NewHandle(const std::u16string& Name) {
  auto Handle = std::make_unique<HANDLE>();
  EFI_FILE_PROTOCOL& File = Handle->File;
  File.Revision = EFI_FILE_PROTOCOL_REVISION;
  File.Open = Open;
  File.Close = Close;
  File.Delete = reinterpret_cast<decltype(File.Delete)>(Unsupported);
  File.Read = Read;
  File.Write = Write;
  File.GetPosition = reinterpret_cast<decltype(File.GetPosition)>(Unsupported);
  File.SetPosition = SetPosition;
  File.GetInfo = GetInfo;
  File.SetInfo = SetInfo;
  File.Flush = reinterpret_cast<decltype(File.Flush)>(Unsupported);
  Handle->Owner = this;
  Handle->Name = Name;
  Handle->Position = 0;
  OpenFiles++;
  Handles_.push_back(std::move(Handle));
  return Handles_.back().get();
}

EFI_STATUS EFIAPI FakeFileSystem::OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root) {
  FakeFileSystem* Self = *reinterpret_cast<FakeFileSystem**>(This + 1);
  *Root = &Self->NewHandle(u"")->File;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFileSystem::Open(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** New, const CHAR16* Name,
                                       UINT64 Mode, UINT64 Attributes) {
  auto* Handle = reinterpret_cast<HANDLE*>(This);
  FakeFileSystem* Self = Handle->Owner;
  const std::u16string Wanted(Name);
  if (Wanted == u"\\" || Wanted == u".") {  // the root again
    *New = &Self->NewHandle(u"")->File;
    return EFI_SUCCESS;
  }
  if (!Self->Files.count(Wanted)) {
    if ((Mode & EFI_FILE_MODE_CREATE) == 0) return EFI_NOT_FOUND;
    Self->Files[Wanted] = {};
  }
  *New = &Self->NewHandle(Wanted)->File;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFileSystem::Close(EFI_FILE_PROTOCOL* This) {
  reinterpret_cast<HANDLE*>(This)->Owner->OpenFiles--;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFileSystem::Read(EFI_FILE_PROTOCOL* This, UINTN* Size, void* Buffer) {
  auto* Handle = reinterpret_cast<HANDLE*>(This);
  if (Handle->Owner->FailReads) return EFI_DEVICE_ERROR;
  if (Handle->Name.empty()) {  // the root lists its files, one information record a read
    auto Next = Handle->Owner->Files.begin();
    for (UINT64 Skip = 0; Skip < Handle->Position && Next != Handle->Owner->Files.end(); Skip++) ++Next;
    if (Next == Handle->Owner->Files.end() || Next->first.empty()) {
      *Size = 0;
      return EFI_SUCCESS;
    }
    const UINTN Needed = offsetof(EFI_FILE_INFO, FileName) + (Next->first.size() + 1) * 2;
    if (*Size < Needed) {
      *Size = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    auto* Info = static_cast<EFI_FILE_INFO*>(Buffer);
    std::memset(Info, 0, Needed);
    Info->Size = Needed;
    Info->FileSize = Next->second.size();
    std::memcpy(Info->FileName, Next->first.c_str(), (Next->first.size() + 1) * 2);
    *Size = Needed;
    Handle->Position++;
    return EFI_SUCCESS;
  }
  const std::vector<UINT8>& Bytes = Handle->Owner->Files[Handle->Name];
  const UINTN Left = Handle->Position < Bytes.size() ? Bytes.size() - Handle->Position : 0;
  if (*Size > Left) *Size = Left;
  if (*Size) std::memcpy(Buffer, Bytes.data() + Handle->Position, *Size);
  Handle->Position += *Size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFileSystem::Write(EFI_FILE_PROTOCOL* This, UINTN* Size, const void* Buffer) {
  auto* Handle = reinterpret_cast<HANDLE*>(This);
  if (Handle->Owner->ShortWrites && *Size > 1) *Size /= 2;
  std::vector<UINT8>& Bytes = Handle->Owner->Files[Handle->Name];
  if (Bytes.size() < Handle->Position + *Size) Bytes.resize(Handle->Position + *Size);
  std::memcpy(Bytes.data() + Handle->Position, Buffer, *Size);
  Handle->Position += *Size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFileSystem::SetPosition(EFI_FILE_PROTOCOL* This, UINT64 Position) {
  reinterpret_cast<HANDLE*>(This)->Position = Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFileSystem::GetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* Type, UINTN* Size, void* Buffer) {
  auto* Handle = reinterpret_cast<HANDLE*>(This);
  if (std::memcmp(Type, &EFI_FILE_INFO_ID, sizeof(EFI_GUID)) != 0) return EFI_UNSUPPORTED;
  const UINTN Needed = offsetof(EFI_FILE_INFO, FileName) + (Handle->Name.size() + 1) * 2;
  if (*Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  auto* Info = static_cast<EFI_FILE_INFO*>(Buffer);
  std::memset(Info, 0, Needed);
  Info->Size = Needed;
  Info->FileSize = Handle->Name.empty() ? 0 : Handle->Owner->Files[Handle->Name].size();
  Info->Attribute = Handle->Name.empty() ? EFI_FILE_DIRECTORY : 0;
  std::memcpy(Info->FileName, Handle->Name.c_str(), (Handle->Name.size() + 1) * 2);
  *Size = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFileSystem::SetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* Type, UINTN Size,
                                          const void* Buffer) {
  auto* Handle = reinterpret_cast<HANDLE*>(This);
  Handle->Owner->Files[Handle->Name].resize(static_cast<const EFI_FILE_INFO*>(Buffer)->FileSize);
  return EFI_SUCCESS;
}
