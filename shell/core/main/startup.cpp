// The shell's own command line (its options, and a file to run with that file's arguments) and the start-up
// step: run the named file, or count down and run startup.nsh from beside the shell or along the path.
#include "shell/core/main/startup.h"

#include "foundation/device-path/device_path.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "shell/core/dispatch/dispatch.h"
#include "shell/core/library/shell_lib.h"
#include "shell/core/protocol/shell_protocol_instance.h"
#include "shell/core/script/script_engine.h"
#include "shell_strings.h"
#include "uefi/device-path/device_path.h"
#include "uefi/unicode_collation.h"

namespace {
struct STARTUP_OPTION {
  const CHAR16* Name;
  UINT8 Bit;
  bool Second;
};

constexpr STARTUP_OPTION STARTUP_OPTIONS[] = {
    {u"-startup", SHELL_STARTUP_STARTUP, false},
    {u"-nostartup", SHELL_STARTUP_NO_STARTUP, false},
    {u"-noconsoleout", SHELL_STARTUP_NO_CONSOLE_OUT, false},
    {u"-noconsolein", SHELL_STARTUP_NO_CONSOLE_IN, false},
    {u"-nointerrupt", SHELL_STARTUP_NO_INTERRUPT, false},
    {u"-nomap", SHELL_STARTUP_NO_MAP, false},
    {u"-noversion", SHELL_STARTUP_NO_VERSION, false},
    {u"-delay", SHELL_STARTUP_DELAY, false},
    {u"-_exit", SHELL_STARTUP_EXIT, true},
};

constexpr const CHAR16* STARTUP_SCRIPT = u"startup.nsh";

bool Option(UINT8 Bit) { return (ShellCore.Startup.Bits & Bit) != 0; }

// Appends Argument so that the splitter gives it back as it is: quoted when it is empty or holds a blank, with
// '^' before each quote and '^' inside it.
bool AppendQuoted(CHAR16** Text, UINTN* Capacity, const CHAR16* Argument) {
  const bool Quote = !*Argument || StrFind(Argument, u" ");
  if (Quote && !ShellLibStrGrowCat(Text, Capacity, u"\"", 0)) return false;
  for (const CHAR16* At = Argument; *At; ++At) {
    if ((*At == u'"' || *At == u'^') && !ShellLibStrGrowCat(Text, Capacity, u"^", 0)) return false;
    if (!ShellLibStrGrowCat(Text, Capacity, At, 1)) return false;
  }
  return !Quote || ShellLibStrGrowCat(Text, Capacity, u"\"", 0);
}

EFI_STATUS TakeFileToRun(CHAR16* const* Argv, UINTN Argc, UINTN Index) {
  UINTN Capacity = 0;
  CHAR16* Name = nullptr;
  if (!AppendQuoted(&Name, &Capacity, Argv[Index])) {
    PoolFree(Name);
    return EFI_OUT_OF_RESOURCES;
  }
  ShellCore.Startup.FileToRun = Name;
  ShellCore.Startup.Bits |= SHELL_STARTUP_NO_STARTUP;
  Capacity = 0;
  CHAR16* Options = nullptr;
  for (UINTN Later = Index + 1; Later < Argc; ++Later) {
    if (!ShellLibStrGrowCat(&Options, &Capacity, u" ", 0) || !AppendQuoted(&Options, &Capacity, Argv[Later])) {
      PoolFree(Options);
      PoolFree(ShellCore.Startup.FileToRun);
      ShellCore.Startup.FileToRun = nullptr;
      return EFI_OUT_OF_RESOURCES;
    }
  }
  ShellCore.Startup.FileOptions = Options;
  return EFI_SUCCESS;
}

EFI_STATUS RunNamedFile() {
  const CHAR16* Options = ShellCore.Startup.FileOptions ? ShellCore.Startup.FileOptions : u"";
  const UINTN Size = StrByteSize(ShellCore.Startup.FileToRun) + StrByteSize(Options);
  PoolPtr<CHAR16> Line(static_cast<CHAR16*>(PoolAllocZeroed(Size)));
  if (!Line) return EFI_OUT_OF_RESOURCES;
  StrCopySafe(Line.Get(), Size / sizeof(CHAR16), ShellCore.Startup.FileToRun);
  StrAppendSafe(Line.Get(), Size / sizeof(CHAR16), u" ");
  StrAppendSafe(Line.Get(), Size / sizeof(CHAR16), Options);
  UINT64 ExitStatus = 0;
  const EFI_STATUS Status = ShellRunCommandLine(Line.Get(), &ExitStatus);
  // An exit that the line asked for keeps its own code.
  if ((ShellCore.Startup.SecondBits & SHELL_STARTUP_EXIT) && !CmdRegGetExit())
    CmdRegSetExit(ShellLibShellProtocol->BatchIsActive(), ExitStatus);
  return Status;
}

// TRUE when the user pressed ESC to skip the script.
bool CountDown() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut = LibSystemTable->ConOut;
  ConOut->EnableCursor(ConOut, FALSE);
  EFI_STATUS Status = EFI_UNSUPPORTED;
  EFI_INPUT_KEY Key = {};
  for (UINT64 Remaining = ShellCore.Startup.Delay; Remaining != 0 && EFI_ERROR(Status); --Remaining) {
    ShellLibPrintHii(0, ConOut->Mode->CursorRow, nullptr, STR_SHELL_STARTUP_COUNTDOWN, ShellCore.HiiHandle,
                     UINTN(Remaining));
    LibBootServices->Stall(1000000);
    if (!Option(SHELL_STARTUP_NO_CONSOLE_IN))
      Status = LibSystemTable->ConIn->ReadKeyStroke(LibSystemTable->ConIn, &Key);
  }
  ShellLibPrintHii(-1, -1, nullptr, STR_SHELL_NEW_LINE, ShellCore.HiiHandle);
  ConOut->EnableCursor(ConOut, TRUE);
  return !EFI_ERROR(Status) && Key.ScanCode == SCAN_ESC && Key.UnicodeChar == 0;
}

// The script beside the shell's own file: "FS0:\EFI\BOOT\startup.nsh" for FS0:\EFI\BOOT\BOOTX64.EFI.
SHELL_FILE_HANDLE OpenBesideShell(EFI_DEVICE_PATH_PROTOCOL* DevicePath, EFI_DEVICE_PATH_PROTOCOL* FilePath) {
  if (!DevicePath) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL* Walker = DevicePath;  // moved by the lookup: never the core state's own field
  const CHAR16* Names = ShellCore.OwnShell->GetMapFromDevicePath(&Walker);
  SHELL_FILE_HANDLE Handle = nullptr;
  if (Names) {
    if (!FilePath || DevPathNodeType(FilePath) != MEDIA_DEVICE_PATH ||
        DevPathNodeSubType(FilePath) != MEDIA_FILEPATH_DP)
      return nullptr;
    const CHAR16* Semicolon = StrFind(Names, u";");
    const UINTN NameLength = Semicolon ? UINTN(Semicolon - Names) : StrLength(Names);
    // The node's text may lack its terminator: take no more than the node holds.
    const UINTN NodeChars = (DevPathNodeLength(FilePath) - 4) / sizeof(CHAR16);
    const auto* NodeText = reinterpret_cast<const CHAR16*>(reinterpret_cast<const UINT8*>(FilePath) + 4);
    const UINTN Size = (NameLength + NodeChars + StrLength(STARTUP_SCRIPT) + 1) * sizeof(CHAR16);
    PoolPtr<CHAR16> Path(static_cast<CHAR16*>(PoolAllocZeroed(Size)));
    if (!Path) return nullptr;
    StrCopyNSafe(Path.Get(), Size / sizeof(CHAR16), Names, NameLength);
    StrAppendNSafe(Path.Get(), Size / sizeof(CHAR16), NodeText, NodeChars);
    StrPathCutLastItem(Path.Get() + NameLength);
    StrAppendSafe(Path.Get(), Size / sizeof(CHAR16), STARTUP_SCRIPT);
    if (EFI_ERROR(ShellCore.OwnShell->OpenFileByName(Path.Get(), &Handle, EFI_FILE_MODE_READ))) Handle = nullptr;
    return Handle;
  }
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Node(DevPathForFile(nullptr, STARTUP_SCRIPT));
  if (!Node) return nullptr;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Whole(DevPathAppendNode(DevicePath, Node.Get()));
  if (!Whole || EFI_ERROR(ShellFileOpenByDevPath(Whole.Get(), &Handle, EFI_FILE_MODE_READ, 0))) Handle = nullptr;
  return Handle;
}
}  // namespace

EFI_STATUS ShellParseStartupOptions() {
  void* Interface = nullptr;
  TRY(LibBootServices->LocateProtocol(&EFI_UNICODE_COLLATION_PROTOCOL_GUID, nullptr, &Interface));
  auto* Collation = static_cast<EFI_UNICODE_COLLATION_PROTOCOL*>(Interface);
  SHELL_STARTUP_OPTIONS& Startup = ShellCore.Startup;
  Startup.Bits = 0;
  Startup.SecondBits = 0;
  Startup.Delay = 5;
  const EFI_SHELL_PARAMETERS_PROTOCOL* Parameters = ShellLibParameters;
  const UINTN Argc = Parameters ? Parameters->Argc : 0;
  for (UINTN Index = 0; Index < Argc; ++Index) {
    CHAR16* Argument = Parameters->Argv[Index];
    const STARTUP_OPTION* Found = nullptr;
    for (const STARTUP_OPTION& Candidate : STARTUP_OPTIONS) {
      if (Collation->StriColl(Collation, Argument, const_cast<CHAR16*>(Candidate.Name)) == 0) {
        Found = &Candidate;
        break;
      }
    }
    if (Found) {
      (Found->Second ? Startup.SecondBits : Startup.Bits) |= Found->Bit;
      if (Found->Bit == SHELL_STARTUP_DELAY && !Found->Second && Index + 1 < Argc) {
        const CHAR16* Value = Parameters->Argv[Index + 1];
        if (*Value == u':') ++Value;
        UINT64 Delay = 0;
        if (!EFI_ERROR(ShellLibStrToU64(Value, &Delay, FALSE, FALSE))) {
          Startup.Delay = Delay;
          ++Index;
        }
      }
      continue;
    }
    if (*Argument == u'-') {
      ShellLibPrintHii(-1, -1, nullptr, STR_SHELL_BAD_ARGUMENT, ShellCore.HiiHandle, Argument);
      return EFI_INVALID_PARAMETER;
    }
    if (Index == 0) continue;  // the shell's own name
    TRY(TakeFileToRun(Parameters->Argv, Argc, Index));
    break;
  }
  if (Option(SHELL_STARTUP_NO_INTERRUPT)) Startup.Delay = 0;
  return EFI_SUCCESS;
}

EFI_STATUS ShellRunStartup(EFI_DEVICE_PATH_PROTOCOL* ImageDevicePath, EFI_DEVICE_PATH_PROTOCOL* ImageFilePath) {
  if (ShellCore.Startup.FileToRun && !Option(SHELL_STARTUP_STARTUP)) return RunNamedFile();
  if (SHELL_SETTINGS.SupportLevel == 0) return EFI_SUCCESS;
  if (Option(SHELL_STARTUP_NO_STARTUP) && !Option(SHELL_STARTUP_STARTUP)) return EFI_SUCCESS;
  if (CountDown()) return EFI_SUCCESS;

  SHELL_FILE_HANDLE Handle = OpenBesideShell(ImageDevicePath, ImageFilePath);
  // The script is run under its bare name, which is also its %0.
  if (Handle) {
    const EFI_STATUS Status = ShellRunScriptFile(STARTUP_SCRIPT, Handle, STARTUP_SCRIPT, ShellCore.OwnParameters);
    ShellCore.OwnShell->CloseFile(Handle);
    return Status;
  }
  PoolPtr<CHAR16> Path(ShellLibFindFileInPath(STARTUP_SCRIPT));
  if (!Path) return EFI_SUCCESS;
  return ShellRunScriptFile(Path.Get(), nullptr, STARTUP_SCRIPT, ShellCore.OwnParameters);
}
