// The stand-in shell of the shell core's tests.
#include "tests/shell/core/shell_fixture.h"

#include <algorithm>

#include "firmware-core/collation/collation.h"
#include "firmware-core/hii/hii_services.h"
#include "foundation/collections/sort.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "shell/core/library/shell_lib.h"
#include "uefi/console/simple_text.h"

namespace {
// The protocol's functions are plain C functions without a context argument, so they reach the
// test's state through this pointer. It is valid from SetUp to TearDown.
ShellTest* Running;

// Open handles of the stand-in are plain records: a file or a directory by name.
struct STAND_IN_FILE {
  // Must stay the first member: StandInGetInfo casts the protocol pointer back to the record, and
  // CloseFile frees the record through it.
  EFI_FILE_PROTOCOL Protocol;
  bool Directory;
};

bool Lists(const std::vector<std::u16string>& Names, const CHAR16* Name) {
  return std::find(Names.begin(), Names.end(), std::u16string(Name)) != Names.end();
}

EFI_STATUS EFIAPI StandInGetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* Type, UINTN* Size, void* Buffer) {
  // The usual two-call pattern: a short buffer gets the needed size back and nothing is written to
  // it.
  if (*Size < sizeof(EFI_FILE_INFO)) {
    *Size = sizeof(EFI_FILE_INFO);
    return EFI_BUFFER_TOO_SMALL;
  }
  auto* Info = static_cast<EFI_FILE_INFO*>(Buffer);
  *Info = {};
  Info->Size = sizeof(EFI_FILE_INFO);
  Info->Attribute = reinterpret_cast<STAND_IN_FILE*>(This)->Directory ? EFI_FILE_DIRECTORY : 0;
  *Size = sizeof(EFI_FILE_INFO);
  return EFI_SUCCESS;
}

EFI_STATUS Open(const CHAR16* Name, SHELL_FILE_HANDLE* File, bool Directory) {
  // Zeroed, so every protocol member except GetInfo is null. The record comes from the pool, and a
  // handle left unclosed shows up in the leak census of the core fixture.
  auto* Record = static_cast<STAND_IN_FILE*>(PoolAllocZeroed(sizeof(STAND_IN_FILE)));
  Record->Protocol.GetInfo = StandInGetInfo;
  Record->Directory = Directory;
  *File = &Record->Protocol;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OpenFileByName(const CHAR16* Name, SHELL_FILE_HANDLE* File, UINT64 Mode) {
  // Recorded before the outcome is known, so failed opens are listed too.
  Running->Opened.emplace_back(Name, Mode);
  // Directories are looked up first: a name in both lists opens as a directory. A name in neither
  // is added as a file when the mode has the create bit, and later opens then find it.
  const bool Directory = Lists(Running->ExistingDirectories, Name);
  if (!Directory && !Lists(Running->ExistingFiles, Name)) {
    if (!(Mode & EFI_FILE_MODE_CREATE)) return EFI_NOT_FOUND;
    Running->ExistingFiles.push_back(Name);
  }
  return Open(Name, File, Directory);
}

EFI_STATUS EFIAPI CreateFile(const CHAR16* Name, UINT64 Attributes, SHELL_FILE_HANDLE* File) {
  Running->Created.emplace_back(Name, Attributes);
  // Only a directory whose parent exists (or a top-level one) can be made.
  std::u16string Parent = Name;
  // Without a backslash rfind gives npos, which min clamps to the length, so nothing is erased.
  // For fs0:\a\b the parent is fs0:\a, which still has a backslash and must be listed; for fs0:\a
  // it is fs0:, which has none and passes unchecked.
  Parent.erase(std::min(Parent.size(), Parent.rfind(u'\\')));
  if (Parent.find(u'\\') != std::u16string::npos && !Lists(Running->ExistingDirectories, Parent.c_str())) {
    return EFI_NOT_FOUND;
  }
  Running->ExistingDirectories.push_back(Name);
  return Open(Name, File, (Attributes & EFI_FILE_DIRECTORY) != 0);
}

EFI_STATUS EFIAPI CloseFile(SHELL_FILE_HANDLE File) {
  PoolFree(File);
  return EFI_SUCCESS;
}

EFI_FILE_INFO* EFIAPI GetFileInfo(SHELL_FILE_HANDLE File) {
  // Exactly the size that StandInGetInfo asks for, so its short-buffer branch cannot be taken
  // here. The caller owns the returned block and frees it to the pool.
  UINTN Size = sizeof(EFI_FILE_INFO);
  auto* Info = static_cast<EFI_FILE_INFO*>(PoolAlloc(Size));
  StandInGetInfo(File, &EFI_FILE_INFO_ID, &Size, Info);
  return Info;
}

EFI_STATUS EFIAPI SetFileInfo(SHELL_FILE_HANDLE File, const EFI_FILE_INFO* Info) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI WriteFile(SHELL_FILE_HANDLE File, UINTN* Size, void* Buffer) {
  // The attribute is read at the moment of the write, since a command may change colours between
  // two writes.
  const EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console = LibSystemTable->ConOut;
  // Size counts bytes and the text is UTF-16, so a write of 4 bytes is recorded as 2 characters.
  // No terminator is expected in Buffer.
  Running->Writes.push_back(
      {std::u16string(static_cast<const CHAR16*>(Buffer), *Size / 2), UINTN(Console->Mode->Attribute)});
  return EFI_SUCCESS;
}

const CHAR16* EFIAPI GetEnv(const CHAR16* Name) {
  auto Found = Running->Environment.find(Name);
  // Points into the map's own string, so it holds only until that variable is set again or
  // deleted.
  return Found == Running->Environment.end() ? nullptr : Found->second.c_str();
}

// An empty value deletes, as in the shell.
EFI_STATUS EFIAPI SetEnv(const CHAR16* Name, const CHAR16* Value, BOOLEAN Volatile) {
  if (!Value || !*Value) {
    Running->Environment.erase(Name);
  } else {
    Running->Environment[Name] = Value;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetHelpText(const CHAR16* Command, const CHAR16* Sections, CHAR16** Text) {
  // The caller gets a pool copy that includes the terminator: a text of 4 characters takes (4 + 1)
  // * 2 = 10 bytes.
  auto Found = Running->HelpTexts.find(Command);
  if (Found == Running->HelpTexts.end()) return EFI_NOT_FOUND;
  *Text = static_cast<CHAR16*>(PoolAllocCopy((Found->second.size() + 1) * 2, Found->second.c_str()));
  return EFI_SUCCESS;
}

const EFI_DEVICE_PATH_PROTOCOL* EFIAPI GetDevicePathFromMap(const CHAR16* Map) {
  // A lone end node of 4 bytes stands for every known mapping. It is static because the caller
  // receives a pointer to it.
  static const EFI_DEVICE_PATH_PROTOCOL End = {0x7f, 0xff, {4, 0}};
  return Lists(Running->Maps, Map) ? &End : nullptr;
}

void EFIAPI EnablePageBreak() { Running->PageBreak = true; }
void EFIAPI DisablePageBreak() { Running->PageBreak = false; }

}  // namespace

ShellTest* CurrentShellTest() { return Running; }

void ShellTest::SetUp() {
  CoreTest::SetUp();
  // A failed ASSERT in the base only leaves the base's SetUp, so without this check the code below
  // would go on without a running core.
  if (HasFatalFailure()) return;
  Running = this;
  Shell.OpenFileByName = OpenFileByName;
  Shell.CreateFile = CreateFile;
  Shell.CloseFile = CloseFile;
  Shell.GetFileInfo = GetFileInfo;
  Shell.SetFileInfo = SetFileInfo;
  Shell.WriteFile = WriteFile;
  Shell.GetEnv = GetEnv;
  Shell.SetEnv = SetEnv;
  Shell.GetHelpText = GetHelpText;
  Shell.GetDevicePathFromMap = GetDevicePathFromMap;
  Shell.EnablePageBreak = EnablePageBreak;
  Shell.DisablePageBreak = DisablePageBreak;
  ASSERT_EQ(Bs()->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &Shell.ExecutionBreak), EFI_SUCCESS);
  Parameters.StdOut = &StdOut_;
  // Image is null here, so the call makes a new handle and stores it. TearDown reads a non-null
  // Image as the sign that there is something to uninstall.
  ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Image, &EFI_SHELL_PROTOCOL_GUID, &Shell,
                                                    &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, &Parameters, nullptr),
            EFI_SUCCESS);
  // The library globals are bound before ShellLibInit. They are process-wide and outlive a core,
  // hence the collation pointer is cleared both here and in TearDown.
  BootServicesTableInit(Image, St());
  RuntimeServicesTableInit(Image, St());
  HiiProtocolsInit(Image, St());
  LibCollation = nullptr;
  ShellLibConstruct(Image, St());
  ASSERT_EQ(ShellLibInit(), EFI_SUCCESS);
}

void ShellTest::TearDown() {
  if (Image) {
    // The library is shut down while the shell protocol it uses is still installed.
    ShellLibDestruct(Image, St());
    EXPECT_EQ(Bs()->UninstallMultipleProtocolInterfaces(Image, &EFI_SHELL_PROTOCOL_GUID, &Shell,
                                                        &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, &Parameters, nullptr),
              EFI_SUCCESS);
    Bs()->CloseEvent(Shell.ExecutionBreak);
    LibCollation = nullptr;
    LibHiiDatabase = nullptr;
    LibHiiString = nullptr;
  }
  Running = nullptr;
  // Goes last because the base takes the leak census and then stops the core; whatever was made in
  // SetUp must be released by now.
  CoreTest::TearDown();
}

void ShellTest::SetArguments(const std::vector<std::u16string>& Words) {
  Words_ = Words;
  // Argv_ points into the strings of Words_, so it is rebuilt on each call after the words are
  // copied. Pointing into the caller's vector instead would leave the arguments dangling when that
  // vector dies.
  Argv_.clear();
  for (auto& Word : Words_) Argv_.push_back(Word.data());
  Parameters.Argv = Argv_.data();
  Parameters.Argc = Argv_.size();
}

std::u16string ShellTest::Written() const {
  std::u16string All;
  for (const auto& Write : Writes) All += Write.Text;
  return All;
}
