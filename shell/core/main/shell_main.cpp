// The shell's main flow: the console logger in front of the console, the core strings, the shell's own
// protocols, its options, the banner and built-in variables, the break and halt keys, the start-up step, and
// then one prompt after another until an exit is asked for; the teardown undoes all of it.
#include "foundation/device-path/device_path.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "shell/core/dispatch/dispatch.h"
#include "shell/core/files/shell_files.h"
#include "shell/core/library/shell_lib.h"
#include "shell/core/logger/console_logger.h"
#include "shell/core/main/startup.h"
#include "shell/core/mapping/map_names.h"
#include "shell/core/parameters/parameters.h"
#include "shell/core/protocol/shell_protocol_instance.h"
#include "shell/core/redirection/redirection.h"
#include "shell_strings.h"
#include "tolv/boot_manager.h"
#include "uefi/console/simple_text.h"
#include "uefi/images/loaded_image.h"

namespace {
constexpr const CHAR16* SUPPORT_LEVEL_NAMES[] = {u"Minimal", u"Scripting", u"Basic", u"Interactive"};

// Ctrl-S in both spellings a console may report, with either control key.
constexpr EFI_KEY_DATA HALT_KEYS[] = {
    {{0, u's'}, {EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED, 0}},
    {{0, u's'}, {EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED, 0}},
    {{0, 0x13}, {EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED, 0}},
    {{0, 0x13}, {EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED, 0}},
};

// Set when a StdIn that is no console had nothing more to give.
bool InputEnded;

bool Option(UINT8 Bit) { return (ShellCore.Startup.Bits & Bit) != 0; }

void ClearHead(LIST_LINK* Head) { ListInit(Head); }

void PrintBanner() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut = LibSystemTable->ConOut;
  const UINT32 Major = ShellLibShellProtocol ? ShellLibShellProtocol->MajorVersion : 0;
  const UINT32 Minor = ShellLibShellProtocol ? ShellLibShellProtocol->MinorVersion : 0;
  ShellLibPrintHii(0, ConOut->Mode->CursorRow, nullptr, STR_SHELL_BANNER_VERSION, ShellCore.HiiHandle,
                   SUPPORT_LEVEL_NAMES[SHELL_SETTINGS.SupportLevel], Major, Minor);
  ShellLibPrintHii(-1, -1, nullptr, STR_SHELL_BANNER_SUPPLIER, ShellCore.HiiHandle, SHELL_SETTINGS.Supplier);
  const UINT32 Revision = LibSystemTable->Hdr.Revision;
  ShellLibPrintHii(-1, -1, nullptr, STR_SHELL_BANNER_FIRMWARE, ShellCore.HiiHandle, Revision >> 16, Revision & 0xFFFF,
                   LibSystemTable->FirmwareVendor, LibSystemTable->FirmwareRevision);
}

EFI_STATUS SetInformationVariables() {
  CHAR16 Text[50] = {};
  FormatSPrint(Text, sizeof(Text), u"%d", SHELL_SETTINGS.SupportLevel);
  ShellEnvSetWorker(u"uefishellsupport", Text, TRUE);
  FormatSPrint(Text, sizeof(Text), u"%d.%d", ShellCore.OwnShell->MajorVersion, ShellCore.OwnShell->MinorVersion);
  ShellEnvSetWorker(u"uefishellversion", Text, TRUE);
  const UINT32 Revision = LibSystemTable->Hdr.Revision;
  FormatSPrint(Text, sizeof(Text), u"%d.%d", Revision >> 16, Revision & 0xFFFF);
  return ShellEnvSetWorker(u"uefiversion", Text, TRUE);
}

// Installs the shell's own protocols and binds the library to them; any failure ends the shell.
EFI_STATUS InstallProtocols() {
  TRY(ShellParamsInstall(&ShellCore.OwnParameters, &ShellCore.RootShell));
  TRY(ShellProtoInstall(&ShellCore.OwnShell));
  TRY(ShellLibInit());
  return CmdRegLocateCollation();
}

void PromptLoop() {
  while (!CmdRegGetExit()) {
    if (!ListIsEmpty(&ShellCore.FreeOnNextPrompt.Link)) CmdRegFreeBufferList(&ShellCore.FreeOnNextPrompt.Link);
    ShellCore.PageBreak = SHELL_SETTINGS.DefaultPageBreak;
    if (ShellCore.Logger) {
      ShellCore.Logger->OutputEnabled = TRUE;
      ShellCore.Logger->RowsSincePause = 0;
    }
    LibBootServices->CheckEvent(ShellCore.OwnShell->ExecutionBreak);
    // A nested shell reading an exhausted file, pipe or NUL has nothing more to run.
    ShellPromptAndRun();
    if (InputEnded) return;
  }
}

struct CONSOLE_IN_SWAP {
  CONIN_FILE* File;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn;
  EFI_HANDLE ConsoleInHandle;
};

void ConsoleInFromNul(CONSOLE_IN_SWAP* Swap) {
  EFI_SYSTEM_TABLE* St = LibSystemTable;
  Swap->ConIn = St->ConIn;
  Swap->ConsoleInHandle = St->ConsoleInHandle;
  Swap->File = ConInFileCreate(&ShellConsoleNul, &St->ConsoleInHandle, FALSE);
  if (!Swap->File) {
    St->ConsoleInHandle = Swap->ConsoleInHandle;
    return;
  }
  St->ConIn = ConInFileProtocol(Swap->File);
  ShellUpdateSystemTableCrc(St);
}

void ConsoleInRestore(CONSOLE_IN_SWAP* Swap) {
  if (!Swap->File) return;
  ConInFileClose(Swap->File);
  LibSystemTable->ConIn = Swap->ConIn;
  LibSystemTable->ConsoleInHandle = Swap->ConsoleInHandle;
  ShellUpdateSystemTableCrc(LibSystemTable);
  Swap->File = nullptr;
}

void Teardown() {
  PoolFree(ShellCore.ImageDevicePath);
  PoolFree(ShellCore.ImageFilePath);
  ShellCore.ImageDevicePath = ShellCore.ImageFilePath = nullptr;
  if (ShellCore.OwnParameters) {
    ShellParamsUninstall(ShellCore.OwnParameters);
    ShellCore.OwnParameters = nullptr;
  }
  if (ShellCore.OwnShell) {
    if (ShellCore.OwnShell->IsRootShell()) ShellEnvSetWorker(u"cwd", nullptr, TRUE);
    ShellProtoUninstall(ShellCore.OwnShell);
    ShellCore.OwnShell = nullptr;
  }
  CmdRegFreeBufferList(&ShellCore.FreeOnNextPrompt.Link);
  PoolFree(ShellCore.Startup.FileToRun);
  PoolFree(ShellCore.Startup.FileOptions);
  ShellCore.Startup.FileToRun = ShellCore.Startup.FileOptions = nullptr;
  if (ShellCore.HiiHandle) {
    HiiPackageListRemove(ShellCore.HiiHandle);
    ShellCore.HiiHandle = nullptr;
  }
  CmdRegFreeBufferList(&ShellCore.History.Link);
  if (ShellCore.Logger) {
    ConLoggerUninstall(ShellCore.Logger);
    PoolFree(ShellCore.Logger);
    ShellCore.Logger = nullptr;
  }
}

// Steps 6 to 23 of the main flow; the caller tears down whatever they leave.
EFI_STATUS StartAndRun() {
  TRY(ConLoggerInstall(ShellCore.LoggerScreens, &ShellCore.Logger));
  LibSystemTable->ConOut->EnableCursor(LibSystemTable->ConOut, TRUE);
  ShellCore.HiiHandle = HiiPackageListAdd(&SHELL_FILE_GUID, LibImageHandle, ShellStrings, nullptr);
  if (!ShellCore.HiiHandle) return EFI_NOT_STARTED;
  TRY(InstallProtocols());
  TRY(ShellParseStartupOptions());
  if (SHELL_SETTINGS.SupportLevel != 0) MapNameCreateInitial();
  ShellGetOwnDevicePaths(&ShellCore.ImageDevicePath, &ShellCore.ImageFilePath);
  if (!Option(SHELL_STARTUP_NO_VERSION)) PrintBanner();
  if (SHELL_SETTINGS.SupportLevel > 1 && !Option(SHELL_STARTUP_NO_MAP)) ShellRunCommand(u"map");
  ShellSetInitialAliases();
  if (const CHAR16* Profiles = CmdRegGetProfileList()) ShellEnvSetWorker(u"profiles", Profiles, TRUE);
  TRY(SetInformationVariables());

  EFI_STATUS Status = EFI_SUCCESS;
  if (!Option(SHELL_STARTUP_NO_INTERRUPT)) Status = ShellRegisterBreakKeys();
  if (!EFI_ERROR(Status) && !Option(SHELL_STARTUP_NO_CONSOLE_IN)) Status = ShellRegisterHaltKeys();
  CONSOLE_IN_SWAP Swap{};
  if (!EFI_ERROR(Status) && Option(SHELL_STARTUP_NO_CONSOLE_IN)) ConsoleInFromNul(&Swap);
  if (!EFI_ERROR(Status) && SHELL_SETTINGS.SupportLevel != 0)
    Status = ShellRunStartup(ShellCore.ImageDevicePath, ShellCore.ImageFilePath);
  const bool Prompting = !(ShellCore.Startup.SecondBits & SHELL_STARTUP_EXIT) && !CmdRegGetExit() &&
                         (SHELL_SETTINGS.SupportLevel == 3 || SHELL_SETTINGS.PromptBelowLevel3) && !EFI_ERROR(Status) &&
                         !Option(SHELL_STARTUP_NO_CONSOLE_IN);
  if (Prompting) PromptLoop();
  ConsoleInRestore(&Swap);
  return Status;
}
}  // namespace

EFI_STATUS ShellInvokeMain() { return ShellMain(); }

EFI_STATUS ShellMain() {
  if (SHELL_SETTINGS.SupportLevel > 3) return EFI_UNSUPPORTED;
  TRY(LibSystemTable->ConOut->ClearScreen(LibSystemTable->ConOut));
  ShellCore.ImageDevicePath = ShellCore.ImageFilePath = nullptr;
  ShellCore.PageBreak = SHELL_SETTINGS.DefaultPageBreak;
  ShellCore.InsertMode = SHELL_SETTINGS.DefaultInsertMode;
  ShellCore.LoggerScreens = SHELL_SETTINGS.LoggerScreens;
  ClearHead(&ShellCore.FreeOnNextPrompt.Link);
  ClearHead(&ShellCore.History.Link);
  ClearHead(&ShellCore.SplitStack.Link);
  ClearHead(&ShellCore.OldShellProtocols.Link);
  if (SHELL_SETTINGS.StartupGuard1 != 0 || SHELL_SETTINGS.StartupGuard2 == 0 || SHELL_SETTINGS.StartupGuard3 != 0)
    return EFI_UNSUPPORTED;
  LibBootServices->SetWatchdogTimer(0, 0, 0, nullptr);

  const EFI_STATUS Status = StartAndRun();
  Teardown();
  return CmdRegGetExit() ? EFI_STATUS(CmdRegGetExitCode()) : Status;
}

EFI_STATUS ShellGetOwnDevicePaths(EFI_DEVICE_PATH_PROTOCOL** DevicePath, EFI_DEVICE_PATH_PROTOCOL** FilePath) {
  void* Interface = nullptr;
  TRY(LibBootServices->OpenProtocol(LibImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Interface, LibImageHandle,
                                    nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  auto* Image = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Interface);
  void* Path = nullptr;
  const EFI_STATUS Status = LibBootServices->OpenProtocol(Image->DeviceHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Path,
                                                          LibImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (!EFI_ERROR(Status)) {
    *DevicePath = DevPathDuplicate(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path));
    *FilePath = DevPathDuplicate(Image->FilePath);
    LibBootServices->CloseProtocol(Image->DeviceHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, LibImageHandle, nullptr);
  }
  LibBootServices->CloseProtocol(LibImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, LibImageHandle, nullptr);
  return Status;
}

EFI_STATUS ShellSetInitialAliases() {
  const LIST_LINK* Aliases = CmdRegGetAliasList();
  if (!Aliases || !Aliases->Next) return EFI_SUCCESS;
  for (LIST_LINK* Link = ListFirst(Aliases); !ListIsHead(Aliases, Link); Link = ListNext(Aliases, Link)) {
    const auto* Entry = reinterpret_cast<const SHELL_ALIAS_ENTRY*>(Link);
    ShellSetAliasWorker(Entry->Command, Entry->Alias, TRUE);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ShellRegisterHaltKeys() {
  void* Interface = nullptr;
  if (EFI_ERROR(LibBootServices->OpenProtocol(LibSystemTable->ConsoleInHandle, &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID,
                                              &Interface, LibImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    ShellLibPrintHii(-1, -1, nullptr, STR_SHELL_NO_INPUT_EX, ShellCore.HiiHandle);
    return EFI_SUCCESS;
  }
  auto* Input = static_cast<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*>(Interface);
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < 4 && !EFI_ERROR(Status); ++Index) {
    EFI_KEY_DATA Key = HALT_KEYS[Index];
    Status = Input->RegisterKeyNotify(Input, &Key, ShellBreakKeyNotify, &ShellCore.HaltKeyHandles[Index]);
  }
  return Status;
}

EFI_STATUS ShellPromptAndRun() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut = LibSystemTable->ConOut;
  UINTN Columns = 80, Rows = 25;
  ConOut->QueryMode(ConOut, UINTN(ConOut->Mode->Mode), &Columns, &Rows);
  const UINTN Size = Columns * Rows * sizeof(CHAR16);
  PoolPtr<CHAR16> Buffer(static_cast<CHAR16*>(PoolAllocZeroed(Size)));
  if (!Buffer) return EFI_OUT_OF_RESOURCES;

  POOL_BUFFER_NODE Saved;
  ShellFreeListSave(&Saved);
  const CHAR16* Directory = ShellCore.OwnShell->GetEnv(u"cwd");
  ConOut->SetCursorPosition(ConOut, 0, UINTN(ConOut->Mode->CursorRow));
  if (Directory && StrLength(Directory) > 1)
    ShellLibPrintHii(-1, -1, nullptr, STR_SHELL_PROMPT, ShellCore.HiiHandle, Directory);
  else
    ShellLibPrintHii(-1, -1, nullptr, STR_SHELL_PROMPT_NO_DIRECTORY, ShellCore.HiiHandle);

  UINTN Read = Size - sizeof(CHAR16);
  SHELL_FILE_HANDLE Input = ShellCore.OwnParameters->StdIn;
  EFI_STATUS Status = ShellCore.OwnShell->ReadFile(Input, &Read, Buffer.Get());
  InputEnded = Input != &ShellConsoleStdIn && (EFI_ERROR(Status) || Read == 0);
  if (!InputEnded && !EFI_ERROR(Status)) {
    Buffer[Read / sizeof(CHAR16)] = 0;
    Status = ShellRunCommand(Buffer.Get());
  }
  ShellFreeListRestore(&Saved);
  return Status;
}
