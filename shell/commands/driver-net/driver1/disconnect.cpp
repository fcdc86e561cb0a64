// disconnect, reconnect and unload: stopping drivers, stopping and starting them again, unloading an image.
#include "driver1_strings.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "shell/commands/driver-net/driver1/driver1_profile.h"
#include "shell/core/handles/guid_names.h"
#include "uefi/driver-model/driver_model.h"
#include "uefi/images/loaded_image.h"

namespace {

constexpr SHELL_OPTION_SPEC DISCONNECT_PARAM_TABLE[] = {{u"-r", SHELL_OPTION_FLAG}, {nullptr, SHELL_OPTION_END}};
constexpr SHELL_OPTION_SPEC RECONNECT_PARAM_TABLE[] = {{u"-r", SHELL_OPTION_FLAG}, {nullptr, SHELL_OPTION_END}};
constexpr SHELL_OPTION_SPEC UNLOAD_PARAM_TABLE[] = {{u"-n", SHELL_OPTION_FLAG},
                                                    {u"-v", SHELL_OPTION_FLAG},
                                                    {u"-verbose", SHELL_OPTION_FLAG},
                                                    {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC DISCONNECT = {
    .Name = u"disconnect", .Profile = &DRIVER1, .Options = DISCONNECT_PARAM_TABLE, .UsesCollation = TRUE};
constexpr SHELL_COMMAND_SPEC RECONNECT = {
    .Name = u"reconnect", .Profile = &DRIVER1, .Options = RECONNECT_PARAM_TABLE, .UsesCollation = TRUE};
constexpr SHELL_COMMAND_SPEC UNLOAD = {
    .Name = u"unload", .Profile = &DRIVER1, .Options = UNLOAD_PARAM_TABLE, .MinArguments = 1, .MaxArguments = 1};

constexpr const CHAR16* CONSOLE_VARIABLES[] = {u"ConInDev", u"ConOutDev", u"ErrOutDev", u"ErrOut", u"ConIn", u"ConOut"};

// Every handle, also those that an earlier disconnect of the walk destroyed: the core refuses those harmlessly.
void DisconnectAll() {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(LibBootServices->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) return;
  for (UINTN Index = 0; Index < Count; ++Index) LibBootServices->DisconnectController(Handles[Index], nullptr, nullptr);
  PoolFree(Handles);
}

void ReconnectConsoles() {
  for (const CHAR16* Name : CONSOLE_VARIABLES) ConnectConsoleVariables(Name);
}

void UnloadPrintImageInfo(EFI_HANDLE Handle) {
  PoolPtr<CHAR16> Text(HandleInfoDumpProtocol(Handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, TRUE));
  if (Text) ShellLibPrintf(-1, -1, u"%s", Text.Get());
}

}  // namespace

SHELL_STATUS EFIAPI CmdDisconnect(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(DISCONNECT);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  if (Command.Flag(u"-r")) {
    if (Command.Arguments() > 0) return Command.Complain(SHELL_INVALID_PARAMETER, STR_TOO_MANY);
    DisconnectAll();
    return SHELL_SUCCESS;
  }
  if (Command.Arguments() > 3) return Command.Complain(SHELL_INVALID_PARAMETER, STR_TOO_MANY);
  if (Command.Arguments() == 0) return Command.Complain(SHELL_INVALID_PARAMETER, STR_TOO_FEW);

  EFI_HANDLE Handles[3] = {};
  UINT64 Indexes[3] = {};
  for (UINTN Position = 1; Position <= Command.Arguments(); ++Position) {
    const CHAR16* Word = Command.Argument(Position);
    if (!Driver1ReadHandle(Word, &Handles[Position - 1]) || !Handles[Position - 1]) {
      return Command.Complain(SHELL_INVALID_PARAMETER, STR_HANDLE_NOT_FOUND, Word);
    }
    ShellLibStrToU64(Word, &Indexes[Position - 1], TRUE, FALSE);
  }
  if (Handles[1] && !Driver1HasProtocol(Handles[1], EFI_DRIVER_BINDING_PROTOCOL_GUID)) {
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_HANDLE_NOT_VALID, Indexes[1], u"driver handle");
  }
  const EFI_STATUS Status = LibBootServices->DisconnectController(Handles[0], Handles[1], Handles[2]);
  Command.Say(STR_TRIPLE_RESULT, u"Disconnect", Indexes[0], Indexes[1], Indexes[2], Status);
  return Driver1StatusFromEfi(Status);
}

SHELL_STATUS EFIAPI CmdReconnect(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  ReconnectActive = TRUE;
  SHELL_STATUS Result;
  {
    SHELL_COMMAND Command(RECONNECT);
    if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) {
      ReconnectActive = FALSE;
      return Command.Result();
    }
    Result = CmdDisconnect(ImageHandle, SystemTable);
    if (Result == SHELL_SUCCESS) {
      if (Command.Flag(u"-r")) ReconnectConsoles();
      Result = CmdConnect(ImageHandle, SystemTable);
    }
  }
  ReconnectActive = FALSE;
  return Result;
}

SHELL_STATUS EFIAPI CmdUnload(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(UNLOAD);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  const CHAR16* Word = Command.Argument(1);
  EFI_HANDLE Handle = nullptr;
  if (!Driver1ReadHandle(Word, &Handle) || !Handle) {
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_HANDLE_NOT_FOUND, Word);
  }
  UINT64 Index = 0;
  ShellLibStrToU64(Word, &Index, TRUE, FALSE);
  if (Command.Flag(u"-v") || Command.Flag(u"-verbose")) UnloadPrintImageInfo(Handle);

  EFI_STATUS Status = EFI_SUCCESS;
  BOOLEAN Unload = Command.Flag(u"-n");
  if (!Unload) {
    Command.Say(STR_UNLOAD_CONFIRM, Index);
    void* Response = nullptr;
    Status = ShellLibPrompt(SHELL_PROMPT_YES_NO, nullptr, &Response);
    Unload = !EFI_ERROR(Status) && Response && *static_cast<SHELL_PROMPT_RESULT*>(Response) == SHELL_PROMPT_ANSWER_YES;
    PoolFree(Response);
  }
  if (Unload) {
    Status = LibBootServices->UnloadImage(Handle);
    Command.Say(STR_HANDLE_RESULT, u"Unload", Index, Status);
  }
  return Driver1StatusFromEfi(Status);
}
