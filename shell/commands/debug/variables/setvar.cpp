// The setvar command: shows, sets or deletes one UEFI variable. Data is hexadecimal bytes, an ASCII or UCS-2
// string in quotes, or a device path in text form.
#include "debug1_strings.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "shell/commands/debug/profile/debug1_profile.h"
#include "uefi/global_variable.h"

BOOLEAN SetvarIsHexString(const CHAR16* Text) {
  for (const CHAR16* At = Text; *At; ++At) {
    if (!ShellLibIsHexDigit(*At)) return FALSE;
  }
  return TRUE;
}

namespace {

constexpr SHELL_OPTION_SPEC SETVAR_OPTIONS[] = {
    {u"-guid", SHELL_OPTION_VALUE}, {u"-bs", SHELL_OPTION_FLAG}, {u"-rt", SHELL_OPTION_FLAG},
    {u"-nv", SHELL_OPTION_FLAG},    {nullptr, SHELL_OPTION_END},
};
constexpr SHELL_COMMAND_SPEC SETVAR = {
    .Name = u"setvar", .Profile = &DEBUG1, .Options = SETVAR_OPTIONS, .MinArguments = 1, .MaxArguments = 2};

// The variable's data in a pool buffer, its size and attributes; EFI_NOT_FOUND and the like when it has none.
EFI_STATUS ReadVariable(const CHAR16* Name, EFI_GUID* Guid, PoolPtr<UINT8>& Data, UINTN* Size, UINT32* Attributes) {
  *Size = 0;
  EFI_STATUS Status = LibRuntimeServices->GetVariable(const_cast<CHAR16*>(Name), Guid, Attributes, Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  Data.Reset(static_cast<UINT8*>(PoolAllocZeroed(*Size ? *Size : 1)));
  if (!Data) return EFI_OUT_OF_RESOURCES;
  return LibRuntimeServices->GetVariable(const_cast<CHAR16*>(Name), Guid, Attributes, Size, Data.Get());
}

SHELL_STATUS Show(const SHELL_COMMAND& Command, const CHAR16* Name, EFI_GUID* Guid) {
  PoolPtr<UINT8> Data;
  UINTN Size = 0;
  UINT32 Attributes = 0;
  if (EFI_ERROR(ReadVariable(Name, Guid, Data, &Size, &Attributes))) {
    return Command.Complain(SHELL_ACCESS_DENIED, STR_SETVAR_ERROR_GET, Guid, Name);
  }
  Command.Say(STR_SETVAR_PRINT, Guid, Name, Size);
  for (UINTN At = 0; At < Size; ++At) ShellLibPrintf(-1, -1, u"%02x ", UINTN(Data.Get()[At]));
  ShellLibPrintf(-1, -1, u"\r\n");
  return SHELL_SUCCESS;
}

// The data's bytes in Buffer; FALSE with the command's status in *Status when the text is no data form.
BOOLEAN BuildData(const SHELL_COMMAND& Command, const CHAR16* Text, PoolPtr<UINT8>& Buffer, UINTN* Size,
                  SHELL_STATUS* Status) {
  const UINTN Length = StrLength(Text);
  if (SetvarIsHexString(Text)) {
    if (Length % 2 != 0) {
      *Status = Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_PARAM_INV, Text);
      return FALSE;
    }
    *Size = Length / 2;
    Buffer.Reset(static_cast<UINT8*>(PoolAllocZeroed(*Size ? *Size : 1)));
    if (!Buffer) {
      *Status = SHELL_ACCESS_DENIED;
      return FALSE;
    }
    for (UINTN At = 0; At < *Size; ++At) {
      Buffer.Get()[At] = UINT8(Debug1HexDigitValue(Text[2 * At]) << 4 | Debug1HexDigitValue(Text[2 * At + 1]));
    }
    return TRUE;
  }
  // A string must have its closing quote: without it nothing is written.
  const BOOLEAN Wide = Text[0] == u'L' && Text[1] == u'"';
  if (Text[0] == u'"' || Wide) {
    const CHAR16* Inner = Text + (Wide ? 2 : 1);
    const UINTN InnerLength = StrLength(Inner);
    if (InnerLength == 0 || Inner[InnerLength - 1] != u'"') {
      *Status = Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_PARAM_INV, Text);
      return FALSE;
    }
    const UINTN Characters = InnerLength - 1;
    *Size = Wide ? Characters * sizeof(CHAR16) : Characters;
    Buffer.Reset(static_cast<UINT8*>(PoolAllocZeroed(*Size ? *Size : 1)));
    if (!Buffer) {
      *Status = Wide ? Command.Complain(SHELL_OUT_OF_RESOURCES, STR_GEN_OUT_MEM) : SHELL_ACCESS_DENIED;
      return FALSE;
    }
    for (UINTN At = 0; At < Characters; ++At) {
      if (Wide) {
        reinterpret_cast<CHAR16*>(Buffer.Get())[At] = Inner[At];
      } else {
        Buffer.Get()[At] = UINT8(Inner[At]);
      }
    }
    return TRUE;
  }
  if (Text[0] == u'-' && Text[1] == u'-') {
    EFI_DEVICE_PATH_PROTOCOL* Path = DevPathFromText(Text + 2);
    if (!Path) {
      *Status = Command.Complain(SHELL_INVALID_PARAMETER, STR_SETVAR_ERROR_DPFT);
      return FALSE;
    }
    *Size = DevPathSize(Path);
    Buffer.Reset(reinterpret_cast<UINT8*>(Path));
    return TRUE;
  }
  *Status = Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_PARAM_INV, Text);
  return FALSE;
}

}  // namespace

SHELL_STATUS EFIAPI CmdSetvar(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(SETVAR);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  const CHAR16* Name = Command.Argument(1);
  const CHAR16* Data = Command.Argument(2);
  EFI_GUID Guid = EFI_GLOBAL_VARIABLE;
  if (Command.Flag(u"-guid")) {
    const CHAR16* Text = Command.Value(u"-guid");
    if (EFI_ERROR(Debug1ParseGuidText(Text, &Guid))) {
      return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_PARAM_INV, Text ? Text : u"-guid");
    }
  }
  if (!Data || Data[0] != u'=') return Show(Command, Name, &Guid);
  if (Data[1] == 0) {
    if (EFI_ERROR(LibRuntimeServices->SetVariable(const_cast<CHAR16*>(Name), &Guid, 0, 0, nullptr))) {
      return Command.Complain(SHELL_ACCESS_DENIED, STR_SETVAR_ERROR_SET, &Guid, Name);
    }
    return SHELL_SUCCESS;
  }
  // An existing variable keeps its attributes; the flags are for a new one.
  PoolPtr<UINT8> Old;
  UINTN OldSize = 0;
  UINT32 Attributes = 0;
  if (EFI_ERROR(ReadVariable(Name, &Guid, Old, &OldSize, &Attributes))) {
    Attributes = 0;
    if (Command.Flag(u"-bs")) Attributes |= EFI_VARIABLE_BOOTSERVICE_ACCESS;
    if (Command.Flag(u"-rt")) Attributes |= EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    if (Command.Flag(u"-nv")) Attributes |= EFI_VARIABLE_NON_VOLATILE;
  }
  PoolPtr<UINT8> Buffer;
  UINTN Size = 0;
  SHELL_STATUS Status = SHELL_SUCCESS;
  if (!BuildData(Command, Data + 1, Buffer, &Size, &Status)) {
    if (Status == SHELL_ACCESS_DENIED) Command.Complain(SHELL_ACCESS_DENIED, STR_SETVAR_ERROR_SET, &Guid, Name);
    return Status;
  }
  if (EFI_ERROR(LibRuntimeServices->SetVariable(const_cast<CHAR16*>(Name), &Guid, Attributes, Size, Buffer.Get()))) {
    return Command.Complain(SHELL_ACCESS_DENIED, STR_SETVAR_ERROR_SET, &Guid, Name);
  }
  return SHELL_SUCCESS;
}
