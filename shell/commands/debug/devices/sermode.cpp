// The sermode command: lists the serial devices with their settings, or sets baud rate, parity, data bits and
// stop bits of one of them. Devices are named by the shell's handle numbers, in hexadecimal.
#include "debug1_strings.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "shell/commands/debug/profile/debug1_profile.h"
#include "shell/core/handles/guid_names.h"
#include "uefi/console/serial_io.h"

namespace {

constexpr SHELL_COMMAND_SPEC SERMODE = {.Name = u"sermode", .Profile = &DEBUG1, .MaxArguments = 5};

struct PARITY_LETTER {
  CHAR16 Letter;
  EFI_PARITY_TYPE Parity;
};
// By parity value.
constexpr PARITY_LETTER PARITIES[] = {{u'D', DefaultParity}, {u'N', NoParity},   {u'E', EvenParity},
                                      {u'O', OddParity},     {u'M', MarkParity}, {u'S', SpaceParity}};

struct STOP_BITS_NAME {
  UINT64 Typed;
  EFI_STOP_BITS_TYPE StopBits;
  const CHAR16* Shown;
};
// 15 stands for one and a half.
constexpr STOP_BITS_NAME STOP_BITS[] = {
    {0, DefaultStopBits, u"Default"}, {1, OneStopBit, u"1"}, {15, OneFiveStopBits, u"1.5"}, {2, TwoStopBits, u"2"}};

struct SERIAL_HANDLES {
  EFI_HANDLE* Handles = nullptr;
  UINTN Count = 0;
  ~SERIAL_HANDLES() {
    if (Handles) LibBootServices->FreePool(Handles);
  }
  EFI_STATUS List() {
    return LibBootServices->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID*>(&EFI_SERIAL_IO_PROTOCOL_GUID), nullptr,
                                               &Count, &Handles);
  }
};

EFI_SERIAL_IO_PROTOCOL* SerialOf(EFI_HANDLE Handle) {
  EFI_SERIAL_IO_PROTOCOL* Serial = nullptr;
  if (EFI_ERROR(LibBootServices->OpenProtocol(Handle, const_cast<EFI_GUID*>(&EFI_SERIAL_IO_PROTOCOL_GUID),
                                              reinterpret_cast<void**>(&Serial), LibImageHandle, nullptr,
                                              EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return nullptr;
  }
  return Serial;
}

const CHAR16* StopBitsText(UINT32 StopBits) {
  for (const STOP_BITS_NAME& Name : STOP_BITS) {
    if (Name.StopBits == StopBits) return Name.Shown;
  }
  return u"Unknown";
}

// One word that is exactly one of the parity letters.
BOOLEAN ParseParity(const CHAR16* Text, EFI_PARITY_TYPE* Parity) {
  if (!Text || Text[0] == 0 || Text[1] != 0) return FALSE;
  const CHAR16 Letter = ShellLibCharToUpper(Text[0]);
  for (const PARITY_LETTER& Entry : PARITIES) {
    if (Entry.Letter == Letter) {
      *Parity = Entry.Parity;
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

SHELL_STATUS SermodeShowPort(UINT64 HandleIndex, BOOLEAN ByIndex) {
  SERIAL_HANDLES Serials;
  if (EFI_ERROR(Serials.List())) {
    ShellLibPrintHii(-1, -1, nullptr, STR_SERMODE_NO_FOUND, Debug1HiiHandle, u"sermode");
    return SHELL_INVALID_PARAMETER;
  }
  UINTN Shown = 0;
  for (UINTN At = 0; At < Serials.Count; ++At) {
    const UINT64 Index = HandleInfoHandleToIndex(Serials.Handles[At]);
    if (ByIndex && Index != HandleIndex) continue;
    EFI_SERIAL_IO_PROTOCOL* Serial = SerialOf(Serials.Handles[At]);
    if (!Serial) {
      ShellLibPrintHii(-1, -1, nullptr, STR_SERMODE_NO_FOUND, Debug1HiiHandle, u"sermode");
      return SHELL_NOT_FOUND;
    }
    const SERIAL_IO_MODE& Mode = *Serial->Mode;
    const CHAR16 Parity = Mode.Parity < sizeof(PARITIES) / sizeof(PARITIES[0]) ? PARITIES[Mode.Parity].Letter : u'U';
    ShellLibPrintHii(-1, -1, nullptr, STR_SERMODE_DISPLAY, Debug1HiiHandle, Index,
                     UINTN(UINT32(UINTN(Serials.Handles[At]))), Mode.BaudRate, Parity, UINTN(Mode.DataBits),
                     StopBitsText(Mode.StopBits));
    ++Shown;
  }
  if (Shown == 0) {
    ShellLibPrintHii(-1, -1, nullptr, STR_SERMODE_NO_PORT, Debug1HiiHandle, u"sermode");
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI CmdSermode(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(SERMODE);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  const UINTN Count = Command.Arguments();
  if (Count >= 2 && Count <= 4) return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_TOO_FEW);
  if (Count == 0) return SermodeShowPort(0, FALSE);
  const UINT64 Index = ShellLibHexStrToUintn(Command.Argument(1));
  if (Count == 1) return SermodeShowPort(Index, TRUE);

  const UINT64 BaudRate = ShellLibStrToUintn(Command.Argument(2));
  EFI_PARITY_TYPE Parity = DefaultParity;
  if (!ParseParity(Command.Argument(3), &Parity)) {
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_PARAM_INV, Command.Argument(3));
  }
  const UINT64 DataBits = ShellLibStrToUintn(Command.Argument(4));
  if (DataBits != 4 && DataBits != 7 && DataBits != 8) {
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_PARAM_INV, Command.Argument(4));
  }
  const UINT64 StopText = ShellLibStrToUintn(Command.Argument(5));
  const STOP_BITS_NAME* StopBits = nullptr;
  for (const STOP_BITS_NAME& Name : STOP_BITS) {
    if (Name.Typed == StopText) StopBits = &Name;
  }
  if (!StopBits) return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_PARAM_INV, Command.Argument(5));

  SERIAL_HANDLES Serials;
  if (EFI_ERROR(Serials.List()) || Serials.Count == 0) {
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_SERMODE_NO_FOUND);
  }
  for (UINTN At = 0; At < Serials.Count; ++At) {
    if (HandleInfoHandleToIndex(Serials.Handles[At]) != Index) continue;
    EFI_SERIAL_IO_PROTOCOL* Serial = SerialOf(Serials.Handles[At]);
    if (!Serial) continue;
    const EFI_STATUS Status = Serial->SetAttributes(Serial, BaudRate, Serial->Mode->ReceiveFifoDepth,
                                                    Serial->Mode->Timeout, Parity, UINT8(DataBits), StopBits->StopBits);
    if (Status == EFI_INVALID_PARAMETER) return Command.Complain(SHELL_UNSUPPORTED, STR_SERMODE_SET_UNSUPPORTED, Index);
    if (Status == EFI_DEVICE_ERROR) return Command.Complain(SHELL_ACCESS_DENIED, STR_SERMODE_SET_DEV_ERROR, Index);
    if (EFI_ERROR(Status)) return Command.Complain(SHELL_ACCESS_DENIED, STR_SERMODE_SET_FAIL, Index);
    Command.Say(STR_SERMODE_SET_HANDLE, Index);
    return SHELL_SUCCESS;
  }
  return Command.Complain(SHELL_INVALID_PARAMETER, STR_SERMODE_BAD_HANDLE, Index);
}
