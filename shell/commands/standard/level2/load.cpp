// load: loads driver images from files, starts them and connects every controller so that they can bind.
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "level2_strings.h"
#include "shell/commands/standard/level2/level2.h"
#include "uefi/images/loaded_image.h"

namespace {

constexpr SHELL_OPTION_SPEC LOAD_PARAM_TABLE[] = {{u"-nc", SHELL_OPTION_FLAG}, {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC LOAD = {
    .Name = u"load", .Profile = &LEVEL2, .Options = LOAD_PARAM_TABLE, .MinArguments = 1, .HelpEnds = TRUE};

BOOLEAN IsDriverCode(EFI_MEMORY_TYPE Type) { return Type == EfiBootServicesCode || Type == EfiRuntimeServicesCode; }

EFI_STATUS LoadConnectAll() {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  TRY(LibBootServices->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles));
  for (UINTN Index = 0; Index < Count; ++Index) {
    LibBootServices->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
  }
  LibBootServices->FreePool(Handles);
  return EFI_SUCCESS;
}

EFI_STATUS LoadDriverImage(const SHELL_COMMAND& Command, const CHAR16* FullName, BOOLEAN Connect) {
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(ShellLibShellProtocol->GetDevicePathFromFilePath(FullName));
  if (!Path) return EFI_INVALID_PARAMETER;
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = LibBootServices->LoadImage(FALSE, LibImageHandle, Path.Get(), nullptr, 0, &Image);
  if (EFI_ERROR(Status)) {
    Command.Say(STR_LOAD_NOT_IMAGE, FullName);
    return Status;
  }
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  if (EFI_ERROR(
          LibBootServices->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&Loaded))) ||
      !IsDriverCode(Loaded->ImageCodeType)) {
    Command.Say(STR_LOAD_NOT_DRIVER, FullName);
    // Ends the image that was never started, which discards it.
    LibBootServices->Exit(Image, EFI_INVALID_PARAMETER, 0, nullptr);
    return EFI_INVALID_PARAMETER;
  }
  const UINT64 Base = UINT64(reinterpret_cast<UINTN>(Loaded->ImageBase));
  Status = LibBootServices->StartImage(Image, nullptr, nullptr);
  if (EFI_ERROR(Status)) {
    Command.Say(STR_LOAD_START_ERROR, FullName, Status);
    return Status;
  }
  Command.Say(STR_LOAD_LOADED, FullName, Base, Status);
  return Connect ? LoadConnectAll() : EFI_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI CmdLoad(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(LOAD);
  if (!Command.Begin()) return Command.Result();
  const BOOLEAN Connect = !Command.Flag(u"-nc");
  SHELL_STATUS Result = SHELL_SUCCESS;
  BOOLEAN Failed = FALSE;
  for (UINTN Position = 1; Position <= Command.Arguments(); ++Position) {
    const CHAR16* Pattern = Command.Argument(Position);
    EFI_SHELL_FILE_INFO* List = nullptr;
    if (EFI_ERROR(ShellLibOpenFileList(Pattern, EFI_FILE_MODE_READ, &List)) || !List) {
      Result = Command.Complain(SHELL_NOT_FOUND, STR_FILE_NOT_FOUND, Pattern);
      continue;
    }
    for (auto* Link = List->Link.ForwardLink; Link != &List->Link; Link = Link->ForwardLink) {
      auto* Entry = reinterpret_cast<EFI_SHELL_FILE_INFO*>(Link);
      if (EFI_ERROR(LoadDriverImage(Command, Entry->FullName, Connect))) Failed = TRUE;
    }
    ShellLibFreeFileList(&List);
  }
  if (Failed && Result == SHELL_SUCCESS) return SHELL_DEVICE_ERROR;
  return Result;
}
