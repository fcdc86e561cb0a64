// tftp: one file from a TFTP server through each managed network's MTFTP4 child in turn, held in pages sized
// by the server's "tsize" answer, with a progress bar, then written beside the old file and moved over it.
#include "shell/commands/driver-net/tftp/tftp.h"

#include "foundation/hii/hii.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/net/net_address.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "shell/core/command-frame/command_frame.h"
#include "shell/core/registry/command_registry.h"
#include "shell/core/shell_core.h"
#include "tftp_strings.h"
#include "uefi/network/managed_network.h"
#include "uefi/network/mtftp4.h"
#include "uefi/storage/simple_file_system.h"

namespace {

EFI_HII_HANDLE TftpHiiHandle;
constexpr SHELL_PROFILE TFTP = {
    .HiiHandle = &TftpHiiHandle, .UnknownFlag = STR_UNKNOWN_FLAG, .TooMany = STR_TOO_MANY, .TooFew = STR_TOO_FEW};

constexpr SHELL_OPTION_SPEC TFTP_PARAM_TABLE[] = {{u"-i", SHELL_OPTION_VALUE}, {u"-l", SHELL_OPTION_VALUE},
                                                  {u"-r", SHELL_OPTION_VALUE}, {u"-c", SHELL_OPTION_VALUE},
                                                  {u"-t", SHELL_OPTION_VALUE}, {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC TFTP_COMMAND = {
    .Name = u"tftp", .Profile = &TFTP, .Options = TFTP_PARAM_TABLE, .MinArguments = 2, .MaxArguments = 3};

constexpr UINT32 TFTP_PROFILE_BIT = 0x8;

constexpr EFI_MTFTP4_CONFIG_DATA TFTP_DEFAULT_CONFIG = {
    .UseDefaultSetting = TRUE, .InitialServerPort = 69, .TryCount = 6, .TimeoutValue = 4};

struct TFTP_PROGRESS {
  UINT64 FileSize;
  UINT64 Received;
  UINT64 LastDrawn;
};

constexpr UINT64 TFTP_STEPS = 40;
constexpr UINTN TFTP_LINE = 53;
constexpr UINTN TFTP_COUNT_AT = 42;
constexpr const CHAR16* TFTP_FRAME = u"[                                        ]";
constexpr const CHAR16* TFTP_PART_SUFFIX = u".tftp-partial";

void Say(EFI_STRING_ID Id, auto... Arguments) { ShellLibPrintHii(-1, -1, nullptr, Id, TftpHiiHandle, Arguments...); }

const CHAR16* TftpGetManFileName() { return u"ShellCommand"; }

// A number option's value, at most 65535.
BOOLEAN TftpParsePortOption(const CHAR16* Text, UINT16* Value) {
  const UINT64 Number = ShellLibStrToUintn(Text);
  if (Number > 0xFFFF) {
    Say(STR_INVALID_ARGUMENT, u"tftp", Text);
    return FALSE;
  }
  *Value = UINT16(Number);
  return TRUE;
}

EFI_STATUS TftpOpenChild(EFI_HANDLE Controller, const EFI_GUID& Service, const EFI_GUID& Protocol, EFI_HANDLE* Child,
                         void** Interface) {
  *Child = nullptr;
  TRY(NetCreateServiceChild(Controller, LibImageHandle, &Service, Child));
  const EFI_STATUS Status = LibBootServices->OpenProtocol(*Child, &Protocol, Interface, LibImageHandle, Controller,
                                                          EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    NetDestroyServiceChild(Controller, LibImageHandle, &Service, *Child);
    *Child = nullptr;
  }
  return Status;
}

void TftpCloseChild(EFI_HANDLE Controller, const EFI_GUID& Service, const EFI_GUID& Protocol, EFI_HANDLE Child) {
  LibBootServices->CloseProtocol(Child, &Protocol, LibImageHandle, Controller);
  NetDestroyServiceChild(Controller, LibImageHandle, &Service, Child);
}

EFI_STATUS TftpNicName(EFI_HANDLE Controller, UINTN Index, CHAR16* Name, UINTN NameSize) {
  EFI_HANDLE Child;
  EFI_MANAGED_NETWORK_PROTOCOL* Mnp;
  TRY(TftpOpenChild(Controller, EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, EFI_MANAGED_NETWORK_PROTOCOL_GUID,
                    &Child, reinterpret_cast<void**>(&Mnp)));
  EFI_SIMPLE_NETWORK_MODE Mode{};
  const EFI_STATUS Status = Mnp->GetModeData(Mnp, nullptr, &Mode);
  TftpCloseChild(Controller, EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, EFI_MANAGED_NETWORK_PROTOCOL_GUID,
                 Child);
  if (EFI_ERROR(Status) && Status != EFI_NOT_STARTED) return Status;
  FormatSPrint(Name, NameSize, Mode.IfType == 1 ? u"eth%d" : u"unk%d", Index);
  return EFI_SUCCESS;
}

EFI_STATUS TftpQueryFileSize(EFI_MTFTP4_PROTOCOL* Mtftp, CHAR8* FileName, UINT64* Size) {
  static UINT8 TSIZE[] = "tsize";
  static UINT8 ZERO[] = "0";
  EFI_MTFTP4_OPTION Option = {TSIZE, ZERO};
  UINT32 Length = 0;
  EFI_MTFTP4_PACKET* Packet = nullptr;
  TRY(Mtftp->GetInfo(Mtftp, nullptr, reinterpret_cast<UINT8*>(FileName), nullptr, 1, &Option, &Length, &Packet));
  PoolPtr<EFI_MTFTP4_PACKET> Answer(Packet);
  UINT32 Count = 0;
  EFI_MTFTP4_OPTION* List = nullptr;
  TRY(Mtftp->ParseOptions(Mtftp, Length, Packet, &Count, &List));
  PoolPtr<EFI_MTFTP4_OPTION> Options(List);
  for (UINT32 Index = 0; Index < Count; ++Index) {
    if (AsciiStrCompareN(reinterpret_cast<const CHAR8*>(List[Index].OptionStr), "tsize", 5) != 0) continue;
    *Size = AsciiStrParseDecimal(reinterpret_cast<const CHAR8*>(List[Index].ValueStr));
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;  // the server ignored the option
}

// Called by MTFTP4 for every packet it takes. A file of no announced size has no bar.
EFI_STATUS EFIAPI TftpCheckPacket(EFI_MTFTP4_PROTOCOL*, EFI_MTFTP4_TOKEN* Token, UINT16 Length,
                                  EFI_MTFTP4_PACKET* Packet) {
  const auto* Bytes = reinterpret_cast<const UINT8*>(Packet);
  if (Length < 4 || (Bytes[0] << 8 | Bytes[1]) != EFI_MTFTP4_OPCODE_DATA) return EFI_SUCCESS;
  auto* Progress = static_cast<TFTP_PROGRESS*>(Token->Context);
  if (!Progress->FileSize) return EFI_SUCCESS;
  if (Progress->Received == 0) ShellLibPrintf(-1, -1, u"%s       0 Kb", TFTP_FRAME);
  Progress->Received += Length - 4u;
  auto StepOf = [&](UINT64 Bytes) {
    const UINT64 Step = Bytes * TFTP_STEPS / Progress->FileSize;
    return Step < TFTP_STEPS ? Step : TFTP_STEPS;
  };
  const UINT64 Step = StepOf(Progress->Received);
  if (Step <= StepOf(Progress->LastDrawn)) return EFI_SUCCESS;
  CHAR16 Line[TFTP_LINE + 2];
  for (UINTN Index = 0; Index < TFTP_LINE; ++Index) Line[Index] = u'\b';
  Line[TFTP_LINE] = 0;
  ShellLibPrintf(-1, -1, u"%s", Line);
  TRY(StrCopySafe(Line, TFTP_LINE + 2, TFTP_FRAME));
  for (UINT64 Index = 1; Index < Step; ++Index) Line[Index] = u'=';
  Line[Step] = u'>';
  FormatSPrint(Line + TFTP_COUNT_AT, (TFTP_LINE + 2 - TFTP_COUNT_AT) * sizeof(CHAR16), u" %7d Kb",
               Progress->Received / 1024);
  Progress->LastDrawn = Progress->Received;
  ShellLibPrintf(-1, -1, u"%s", Line);
  return EFI_SUCCESS;
}

UINTN TftpPages(UINT64 Size) { return UINTN(Size / EFI_PAGE_SIZE + (Size % EFI_PAGE_SIZE != 0)); }

// The file in pages of its announced size; *Received is how much ReadFile delivered into them.
EFI_STATUS TftpFetch(EFI_MTFTP4_PROTOCOL* Mtftp, const CHAR16* FileName, CHAR8* AsciiName, UINT64 FileSize,
                     EFI_PHYSICAL_ADDRESS* Data, UINT64* Received) {
  *Data = 0;
  *Received = 0;
  if (FileSize > ~UINTN(0) - EFI_PAGE_SIZE) return EFI_OUT_OF_RESOURCES;
  const UINTN Pages = TftpPages(FileSize);
  EFI_PHYSICAL_ADDRESS Buffer = 0;
  if (Pages) TRY(LibBootServices->AllocatePages(AllocateAnyPages, EfiBootServicesCode, Pages, &Buffer));
  TFTP_PROGRESS Progress = {FileSize, 0, 0};
  EFI_MTFTP4_TOKEN Token{};
  Token.Filename = reinterpret_cast<UINT8*>(AsciiName);
  Token.BufferSize = FileSize;
  Token.Buffer = Pages ? reinterpret_cast<void*>(UINTN(Buffer)) : nullptr;
  Token.Context = &Progress;
  Token.CheckPacket = TftpCheckPacket;
  Say(STR_DOWNLOADING, FileName);
  const EFI_STATUS Status = Mtftp->ReadFile(Mtftp, &Token);
  Say(STR_NEWLINE);
  if (EFI_ERROR(Status)) {
    if (Pages) LibBootServices->FreePages(Buffer, Pages);
    return Status;
  }
  *Data = Buffer;
  *Received = FileSize ? (Token.BufferSize < FileSize ? Token.BufferSize : FileSize) : 0;
  return EFI_SUCCESS;
}

EFI_STATUS TftpWriteNew(const CHAR16* Name, const void* Bytes, UINT64 Size) {
  SHELL_FILE_HANDLE File;
  TRY(ShellLibOpenFileByName(Name, &File, EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0));
  UINTN Written = UINTN(Size);
  EFI_STATUS Status = ShellLibWriteFile(File, &Written, Bytes);
  if (!EFI_ERROR(Status) && Written != Size) Status = EFI_VOLUME_FULL;
  const EFI_STATUS Closed = ShellLibCloseFile(&File);
  return EFI_ERROR(Status) ? Status : Closed;
}

// Gives the file of FullName the name NewName within its directory.
EFI_STATUS TftpRename(const CHAR16* FullName, const CHAR16* NewName) {
  SHELL_FILE_HANDLE File;
  TRY(ShellLibOpenFileByName(FullName, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0));
  PoolPtr<EFI_FILE_INFO> Info(ShellLibGetFileInfo(File));
  const UINTN Size = SIZE_OF_EFI_FILE_INFO + StrByteSize(NewName);
  PoolPtr<EFI_FILE_INFO> Renamed(static_cast<EFI_FILE_INFO*>(PoolAllocZeroed(Size)));
  EFI_STATUS Status = Info && Renamed ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  if (!EFI_ERROR(Status)) {
    MemCopy(Renamed.Get(), Info.Get(), SIZE_OF_EFI_FILE_INFO);
    Renamed->Size = Size;
    MemCopy(Renamed->FileName, NewName, StrByteSize(NewName));
    Status = ShellLibSetFileInfo(File, Renamed.Get());
  }
  ShellLibCloseFile(&File);
  return Status;
}

const CHAR16* LastItem(const CHAR16* Name) {
  const CHAR16* Last = Name;
  for (const CHAR16* At = Name; *At; ++At)
    if (*At == u'\\' || *At == u'/' || *At == u':') Last = At + 1;
  return Last;
}

// The download goes to a file beside the local one first: the old file is removed only once the new one is
// whole, and the new one then takes its name.
EFI_STATUS TftpWriteFile(const CHAR16* Local, const void* Bytes, UINT64 Size) {
  CHAR16* Partial = nullptr;
  UINTN Capacity = 0;
  if (!ShellLibStrGrowCat(&Partial, &Capacity, Local, 0) ||
      !ShellLibStrGrowCat(&Partial, &Capacity, TFTP_PART_SUFFIX, 0)) {
    PoolFree(Partial);
    return EFI_OUT_OF_RESOURCES;
  }
  PoolPtr<CHAR16> PartialName(Partial);
  if (!EFI_ERROR(ShellLibFileExists(Partial))) return EFI_ACCESS_DENIED;  // not ours to overwrite
  if (EFI_STATUS Status = TftpWriteNew(Partial, Bytes, Size); EFI_ERROR(Status)) {
    ShellLibDeleteFileByName(Partial);
    return Status;
  }
  if (!EFI_ERROR(ShellLibFileExists(Local))) {
    if (EFI_STATUS Status = ShellLibDeleteFileByName(Local); EFI_ERROR(Status)) {
      ShellLibDeleteFileByName(Partial);
      return Status;
    }
  }
  return TftpRename(Partial, LastItem(Local));
}

struct TFTP_REQUEST {
  EFI_MTFTP4_CONFIG_DATA Config;
  const CHAR16* Remote;
  CHAR8* AsciiRemote;
  const CHAR16* Local;
  const CHAR16* Interface;
};

// One interface's whole attempt; TRUE when the file was downloaded and written.
bool TftpTryInterface(const TFTP_REQUEST& Request, EFI_HANDLE Controller, const CHAR16* Name) {
  EFI_HANDLE Child;
  EFI_MTFTP4_PROTOCOL* Mtftp;
  if (EFI_STATUS Status = TftpOpenChild(Controller, EFI_MTFTP4_SERVICE_BINDING_PROTOCOL_GUID, EFI_MTFTP4_PROTOCOL_GUID,
                                        &Child, reinterpret_cast<void**>(&Mtftp));
      EFI_ERROR(Status)) {
    Say(STR_OPEN_FAILED, Name, Status);
    return false;
  }
  bool Done = false;
  EFI_MTFTP4_CONFIG_DATA Config = Request.Config;
  UINT64 Size = 0, Received = 0;
  EFI_PHYSICAL_ADDRESS Data = 0;
  if (EFI_STATUS Status = Mtftp->Configure(Mtftp, &Config); EFI_ERROR(Status)) {
    Say(STR_CONFIGURE_FAILED, Name, Status);
  } else if (EFI_ERROR(Status = TftpQueryFileSize(Mtftp, Request.AsciiRemote, &Size))) {
    Say(STR_SIZE_FAILED, Request.Remote, Name, Status);
  } else if (EFI_ERROR(Status = TftpFetch(Mtftp, Request.Remote, Request.AsciiRemote, Size, &Data, &Received))) {
    Say(STR_DOWNLOAD_FAILED, Request.Remote, Name, Status);
  } else {
    Status = TftpWriteFile(Request.Local, reinterpret_cast<const void*>(UINTN(Data)), Received);
    if (Status == EFI_ACCESS_DENIED || Status == EFI_WRITE_PROTECTED) {
      Say(STR_CANNOT_OPEN, u"tftp", Request.Local);
    } else if (EFI_ERROR(Status)) {
      Say(STR_WRITE_FAILED, Request.Local, Status);
    }
    Done = !EFI_ERROR(Status);
    if (TftpPages(Size)) LibBootServices->FreePages(Data, TftpPages(Size));
  }
  TftpCloseChild(Controller, EFI_MTFTP4_SERVICE_BINDING_PROTOCOL_GUID, EFI_MTFTP4_PROTOCOL_GUID, Child);
  return Done;
}

SHELL_STATUS TftpRun(const TFTP_REQUEST& Request) {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID,
                                                    nullptr, &Count, &Handles)) ||
      !Count) {
    PoolFree(Handles);
    Say(STR_NO_NIC);
    return SHELL_NOT_FOUND;
  }
  PoolPtr<EFI_HANDLE> Buffer(Handles);
  bool Seen = false;
  for (UINTN Index = 0; Index < Count; ++Index) {
    CHAR16 Name[16];
    if (EFI_STATUS Status = TftpNicName(Handles[Index], Index, Name, sizeof(Name)); EFI_ERROR(Status)) {
      Say(STR_NIC_NAME_FAILED, Index, Status);
      continue;
    }
    if (Request.Interface) {
      if (StrCompare(Request.Interface, Name) != 0) continue;
      Seen = true;
    }
    if (TftpTryInterface(Request, Handles[Index], Name)) return SHELL_SUCCESS;
  }
  if (Request.Interface && !Seen) Say(STR_NIC_NOT_FOUND, Request.Interface);
  return SHELL_NOT_FOUND;
}

// An empty name or a folder is no place for the file.
bool TftpLocalNameUsable(const CHAR16* Local) {
  if (!*Local || *LastItem(Local) == 0) return false;
  return EFI_ERROR(ShellLibIsDirectory(Local));
}

SHELL_STATUS EFIAPI CmdTftp(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  if (EFI_ERROR(ShellLibInit())) return SHELL_ABORTED;
  SHELL_COMMAND Command(TFTP_COMMAND);
  if (!Command.Begin(SHELL_INVALID_PARAMETER)) return Command.Result();
  TFTP_REQUEST Request = {.Config = TFTP_DEFAULT_CONFIG};
  const CHAR16* Host = Command.Argument(1);
  if (EFI_ERROR(NetAddrParseIp4(Host, &Request.Config.ServerIp)))
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_INVALID_ARGUMENT, Host);
  Request.Remote = Command.Argument(2);
  PoolPtr<CHAR8> Ascii(static_cast<CHAR8*>(PoolAllocZeroed(StrLength(Request.Remote) + 1)));
  if (!Ascii) return SHELL_OUT_OF_RESOURCES;
  StrNarrowToAscii(Request.Remote, Ascii.Get());
  Request.AsciiRemote = Ascii.Get();
  Request.Local = Command.Arguments() == 3 ? Command.Argument(3) : LastItem(Request.Remote);
  Request.Interface = Command.Value(u"-i");
  const struct {
    const CHAR16* Flag;
    UINT16* Into;
  } Numbers[] = {{u"-l", &Request.Config.LocalPort},
                 {u"-r", &Request.Config.InitialServerPort},
                 {u"-c", &Request.Config.TryCount},
                 {u"-t", &Request.Config.TimeoutValue}};
  for (const auto& Number : Numbers) {
    const CHAR16* Text = Command.Value(Number.Flag);
    if (Text && !TftpParsePortOption(Text, Number.Into)) return SHELL_INVALID_PARAMETER;
  }
  if (const CHAR16* Text = Command.Value(u"-t"); Text && Request.Config.TimeoutValue == 0)
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_INVALID_ARGUMENT, Text);
  if (!TftpLocalNameUsable(Request.Local))
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_CANNOT_OPEN, Request.Local);
  return TftpRun(Request);
}

}  // namespace

EFI_STATUS EFIAPI TftpProfileRegister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  TftpHiiHandle = nullptr;
  if ((SHELL_SETTINGS.ProfileMask & TFTP_PROFILE_BIT) == 0) return EFI_SUCCESS;
  TftpHiiHandle = HiiPackageListAdd(&TFTP_HII_PACKAGE_LIST_GUID, ImageHandle, TftpStrings, nullptr);
  if (!TftpHiiHandle) return EFI_DEVICE_ERROR;
  CmdRegRegisterCommand(u"tftp", CmdTftp, TftpGetManFileName, 0, u"tftp", TRUE, TftpHiiHandle, STR_HELP_TFTP);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TftpProfileUnregister(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  if (TftpHiiHandle) HiiPackageListRemove(TftpHiiHandle);
  TftpHiiHandle = nullptr;
  return EFI_SUCCESS;
}
