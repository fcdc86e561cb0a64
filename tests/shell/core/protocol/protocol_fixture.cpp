// The fixture and stand-ins of the shell protocol's tests.
#include "tests/shell/core/protocol/protocol_fixture.h"

#include <cstdio>

#include "firmware-core/boards/process/disks/disk_file.h"
#include "firmware-core/boards/process/process_board.h"
#include "firmware-core/storage/disk_fixture.h"
#include "firmware-core/storage/fat/fat.h"
#include "foundation/collections/sort.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "shell/core/dispatch/dispatch.h"
#include "shell/core/files/shell_files.h"
#include "shell/core/handles/guid_names.h"
#include "shell/core/library/shell_lib.h"
#include "shell/core/mapping/map_names.h"
#include "shell/core/parameters/parameters.h"
#include "uefi/storage/block_io.h"

namespace {

PROTOCOL_STAND_INS Seen;
constexpr EFI_GUID IMAGE_MARK = {0x51c0d3e8, 0x94a7, 0x4e2f, {0x8b, 0x36, 0x1d, 0x7e, 0x50, 0xa9, 0xc4, 0x02}};

// Standard input as a plain record that counts what happens to it.
EFI_STATUS EFIAPI StdInRead(EFI_FILE_PROTOCOL*, UINTN* Size, void*) {
  ++Seen.StdInReads;
  *Size = 0;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI StdInClose(EFI_FILE_PROTOCOL*) {
  ++Seen.StdInCloses;
  return EFI_SUCCESS;
}

}  // namespace

// The running of a line belongs to the dispatcher, which is not part of these tests.
EFI_STATUS ShellRunCommandLine(const CHAR16* Line, UINT64* CommandStatus) {
  Seen.LinesRun.push_back(Line);
  if (CommandStatus) *CommandStatus = Seen.LineStatus;
  return EFI_SUCCESS;
}

PROTOCOL_STAND_INS& StandIns() { return Seen; }

void KeptFreeAll() {
  if (ShellCore.FreeOnNextPrompt.Link.Next) CmdRegFreeBufferList(&ShellCore.FreeOnNextPrompt.Link);
}

void ShellProtocolTest::FillVolume(const std::string& Volume) {
  const std::string M = "MTOOLS_SKIP_CHECK=1 ";
  for (const char* Folder : {"EFI", "EFI/BOOT", "DOCS", "DOCS/SUB", "EMPTY"})
    ASSERT_EQ(RunTool(M + "mmd -i " + Volume + " ::" + Folder), 0) << "mtools is needed";
  for (const char* File :
       {"A.TXT", "B.TXT", "Long Name.txt", "EFI/X.EFI", "EFI/BOOT/BOOTX64.EFI", "DOCS/README.TXT", "DOCS/SUB/DEEP.EFI"})
    ASSERT_EQ(RunTool("printf '%s' '" + std::string(File) + "' | " + M + "mcopy -i " + Volume + " - '::" + File + "'"),
              0);
  ASSERT_EQ(RunTool(M + "mcopy -i " + Volume + " " + TOLV_ARGS_IMAGE + " ::EFI/ARGS.EFI"), 0);
  ASSERT_EQ(RunTool(M + "mcopy -i " + Volume + " " + TOLV_ARGS_DRIVER + " ::EFI/ARGS.DRV"), 0);
}

void ShellProtocolTest::SetUp() {
  DiskPath = ScratchPath("volume.img");
  std::remove(DiskPath.c_str());
  ASSERT_EQ(RunTool("mkfs.fat -C -n SHELLDISK " + DiskPath + " 16384 >/dev/null"), 0) << "mkfs.fat is needed";
  FillVolume(DiskPath);
  if (HasFatalFailure()) return;
  ProcessDevicesReset();
  ASSERT_EQ(ProcessDiskAdd(DiskPath.c_str(), nullptr), EFI_SUCCESS);
  ProcessDeviceAdd(ProcessDisksInstall);
  CoreTest::SetUp();
  if (HasFatalFailure()) return;

  Seen = {};
  ShellCore = {.InsertMode = TRUE};
  StdIn.Read = StdInRead;
  StdIn.Close = StdInClose;
  Parameters.StdIn = &StdIn;
  Parameters.StdOut = &ShellConsoleStdOut;
  Parameters.StdErr = &ShellConsoleStdErr;
  const auto File = ReadFileBytes(TOLV_STORAGE_IMAGE);
  ASSERT_FALSE(File.empty()) << TOLV_STORAGE_IMAGE;
  ASSERT_EQ(Bs()->LoadImage(FALSE, CoreImage(), nullptr, const_cast<UINT8*>(File.data()), File.size(), &StorageDriver),
            EFI_SUCCESS);
  ASSERT_EQ(Bs()->StartImage(StorageDriver, nullptr, nullptr), EFI_SUCCESS);
  UINTN Count = 0;
  EFI_HANDLE* Disks = nullptr;
  ASSERT_EQ(Bs()->LocateHandleBuffer(ByProtocol, &EFI_BLOCK_IO_PROTOCOL_GUID, nullptr, &Count, &Disks), EFI_SUCCESS);
  for (UINTN Index = 0; Index < Count; ++Index) Bs()->ConnectController(Disks[Index], nullptr, nullptr, TRUE);
  Bs()->FreePool(Disks);

  ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Image, &IMAGE_MARK, nullptr, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID,
                                                    &Parameters, nullptr),
            EFI_SUCCESS);
  BootServicesTableInit(Image, St());
  RuntimeServicesTableInit(Image, St());
  HiiProtocolsInit(Image, St());
  ASSERT_EQ(DevPathSupportInit(Image, St()), EFI_SUCCESS);
  LibCollation = nullptr;
  ShellCore.OwnParameters = &Parameters;
  ShellCore.RootShell = TRUE;
  Baseline_ = CoreCensus();
  ASSERT_EQ(CmdRegConstruct(Image, St()), EFI_SUCCESS);
  ASSERT_EQ(ShellProtoInstall(&ShellCore.OwnShell), EFI_SUCCESS);
  ShellLibConstruct(Image, St());
  ASSERT_EQ(ShellLibInit(), EFI_SUCCESS);
  ASSERT_EQ(MapNameCreateInitial(), EFI_SUCCESS);
  KeptFreeAll();
}

void ShellProtocolTest::TearDown() {
  KeptFreeAll();
  if (Image) {
    CmdRegDestruct(Image, St());
    HandleInfoDestruct(Image, St());
    ShellLibDestruct(Image, St());
    ShellProtoUninstall(&ShellProtocolInstance);
    Bs()->UninstallMultipleProtocolInterfaces(Image, &IMAGE_MARK, nullptr, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID,
                                              &Parameters, nullptr);
    LibCollation = nullptr;
    LibHiiDatabase = nullptr;
    LibHiiString = nullptr;
    if (!HasFatalFailure())
      EXPECT_EQ(CoreCensus().PoolBlocks + Dropped_, Baseline_.PoolBlocks + FileSystemIndexBlocks())
          << "pool blocks left allocated";
  }
  if (!Released && StorageDriver) ReleaseDisk();
  // The variable store and the file system keep records of their own: the shell's share was counted above.
  ForgetLeaks();
  CoreTest::TearDown();
  ProcessDevicesReset();
  ProcessDisksReset();
  ScratchRemoveAll();
}

// The directory indexes that the mounted FAT volumes keep for their next look-ups: theirs, not the shell's.
UINTN ShellProtocolTest::FileSystemIndexBlocks() {
  UINTN Count = 0, Blocks = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(Bs()->LocateHandleBuffer(ByProtocol, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, nullptr, &Count, &Handles)))
    return 0;
  for (UINTN Index = 0; Index < Count; ++Index) {
    void* Interface = nullptr;
    if (EFI_ERROR(Bs()->HandleProtocol(Handles[Index], &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Interface))) continue;
    const auto* Instance = reinterpret_cast<const FAT_INSTANCE*>(static_cast<const UINT8*>(Interface) -
                                                                 offsetof(FAT_INSTANCE, FileSystem));
    if (Instance->Signature == FAT_INSTANCE_SIGNATURE) Blocks += FatDirectoryIndexBlocks(&Instance->Volume);
  }
  Bs()->FreePool(Handles);
  return Blocks;
}

std::string ShellProtocolTest::ReleaseDisk() {
  // The volumes' indexes came after the baseline: freeing them cancels nothing of what came before it.
  const UINTN Before = CoreCensus().PoolBlocks - FileSystemIndexBlocks();
  UINTN Count = 0;
  EFI_HANDLE* Disks = nullptr;
  if (!EFI_ERROR(Bs()->LocateHandleBuffer(ByProtocol, &EFI_BLOCK_IO_PROTOCOL_GUID, nullptr, &Count, &Disks))) {
    for (UINTN Index = 0; Index < Count; ++Index) Bs()->DisconnectController(Disks[Index], nullptr, nullptr);
    Bs()->FreePool(Disks);
  }
  if (StorageDriver) Bs()->UnloadImage(StorageDriver);
  StorageDriver = nullptr;
  Released = true;
  Dropped_ += Before - CoreCensus().PoolBlocks;
  return DiskPath;
}

std::string ShellProtocolTest::Tool(const std::string& Command) {
  return ToolOutput("MTOOLS_SKIP_CHECK=1 " + Command + " 2>&1");
}

EFI_HANDLE ShellProtocolTest::Volume() const {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(Bs()->LocateHandleBuffer(ByProtocol, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, nullptr, &Count, &Handles)))
    return nullptr;
  EFI_HANDLE First = Count ? Handles[0] : nullptr;
  Bs()->FreePool(Handles);
  return First;
}

std::u16string ShellProtocolTest::Variable(const std::u16string& Name, const EFI_GUID& Vendor) const {
  CHAR16 Buffer[2048] = {};
  UINTN Size = sizeof(Buffer) - 2;
  if (EFI_ERROR(St()->RuntimeServices->GetVariable(Name.c_str(), &Vendor, nullptr, &Size, Buffer))) return u"(none)";
  return Buffer;
}

std::u16string ShellProtocolTest::MapNames() const {
  std::u16string Names;
  for (LIST_LINK* Link = CmdRegMapList.Next; Link != &CmdRegMapList; Link = Link->Next) {
    if (!Names.empty()) Names += u";";
    Names += reinterpret_cast<SHELL_MAP_ENTRY*>(Link)->MapName;
  }
  return Names;
}
