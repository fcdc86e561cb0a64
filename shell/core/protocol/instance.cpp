// The shell protocol instance: its member table, its installation (over the instances of a running shell,
// which come back when this one goes) and its removal.
#include "foundation/memory/memory.h"
#include "foundation/services/file_handle.h"
#include "shell/core/help/help_text.h"
#include "shell/core/protocol/protocol_internal.h"
#include "uefi/console/simple_text.h"

namespace {

EFI_FILE_INFO* EFIAPI GetFileInfo(SHELL_FILE_HANDLE File) { return FileHandleQueryInfo(File); }
EFI_STATUS EFIAPI SetFileInfo(SHELL_FILE_HANDLE File, const EFI_FILE_INFO* Info) {
  return FileHandleApplyInfo(File, Info);
}
EFI_STATUS EFIAPI ReadFile(SHELL_FILE_HANDLE File, UINTN* Size, void* Buffer) {
  return FileHandleReadData(File, Size, Buffer);
}
EFI_STATUS EFIAPI WriteFile(SHELL_FILE_HANDLE File, UINTN* Size, void* Buffer) {
  return FileHandleWriteData(File, Size, Buffer);
}
EFI_STATUS EFIAPI DeleteFile(SHELL_FILE_HANDLE File) { return FileHandleDeleteChecked(File); }
EFI_STATUS EFIAPI GetFilePosition(SHELL_FILE_HANDLE File, UINT64* Position) { return FileHandleTell(File, Position); }
EFI_STATUS EFIAPI SetFilePosition(SHELL_FILE_HANDLE File, UINT64 Position) { return FileHandleSeek(File, Position); }
EFI_STATUS EFIAPI FlushFile(SHELL_FILE_HANDLE File) { return FileHandleFlushChecked(File); }
EFI_STATUS EFIAPI GetFileSize(SHELL_FILE_HANDLE File, UINT64* Size) { return FileHandleQuerySize(File, Size); }

EFI_STATUS ReplaceRunningShells() {
  UINTN Size = 0;
  EFI_STATUS Status = ShellProtoBs()->LocateHandle(ByProtocol, &EFI_SHELL_PROTOCOL_GUID, nullptr, &Size, nullptr);
  if (Status == EFI_NOT_FOUND) {
    EFI_HANDLE Image = LibImageHandle;
    return ShellProtoBs()->InstallProtocolInterface(&Image, &EFI_SHELL_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                    &ShellProtocolInstance);
  }
  if (Status != EFI_BUFFER_TOO_SMALL) return Status;
  PoolPtr<EFI_HANDLE> Handles(static_cast<EFI_HANDLE*>(PoolAllocZeroed(Size)));
  if (!Handles) return EFI_OUT_OF_RESOURCES;
  TRY(ShellProtoBs()->LocateHandle(ByProtocol, &EFI_SHELL_PROTOCOL_GUID, nullptr, &Size, Handles.Get()));
  for (UINTN Index = 0; Index < Size / sizeof(EFI_HANDLE); ++Index) {
    PoolPtr<SHELL_OLD_PROTOCOL_NODE> Node(
        static_cast<SHELL_OLD_PROTOCOL_NODE*>(PoolAllocZeroed(sizeof(SHELL_OLD_PROTOCOL_NODE))));
    if (!Node) return EFI_OUT_OF_RESOURCES;
    Node->Handle = Handles[Index];
    Status =
        ShellProtoBs()->OpenProtocol(Node->Handle, &EFI_SHELL_PROTOCOL_GUID, reinterpret_cast<void**>(&Node->Interface),
                                     LibImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    if (EFI_ERROR(Status)) continue;
    Status = ShellProtoBs()->ReinstallProtocolInterface(Node->Handle, &EFI_SHELL_PROTOCOL_GUID, Node->Interface,
                                                        &ShellProtocolInstance);
    if (!EFI_ERROR(Status)) ListInsertTail(&ShellCore.OldShellProtocols.Link, &Node.Release()->Link);
  }
  return Status;
}

void UnregisterKeys() {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* InputEx = nullptr;
  if (EFI_ERROR(ShellProtoBs()->HandleProtocol(LibSystemTable->ConsoleInHandle, &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID,
                                               reinterpret_cast<void**>(&InputEx))))
    return;
  for (void** Slots : {ShellCore.BreakKeyHandles, ShellCore.HaltKeyHandles}) {
    for (UINTN Index = 0; Index < 4; ++Index) {
      if (Slots[Index]) InputEx->UnregisterKeyNotify(InputEx, Slots[Index]);
      Slots[Index] = nullptr;
    }
  }
}

}  // namespace

EFI_SHELL_PROTOCOL ShellProtocolInstance = {
    .Execute = ShellProtoExecute,
    .GetEnv = ShellProtoGetEnv,
    .SetEnv = ShellProtoSetEnv,
    .GetAlias = ShellProtoGetAlias,
    .SetAlias = ShellProtoSetAlias,
    .GetHelpText = ShellProtoGetHelpText,
    .GetDevicePathFromMap = ShellProtoGetDevicePathFromMap,
    .GetMapFromDevicePath = ShellProtoGetMapFromDevicePath,
    .GetDevicePathFromFilePath = ShellProtoGetDevicePathFromFilePath,
    .GetFilePathFromDevicePath = ShellProtoGetFilePathFromDevicePath,
    .SetMap = ShellProtoSetMap,
    .GetCurDir = ShellProtoGetCurDir,
    .SetCurDir = ShellProtoSetCurDir,
    .OpenFileList = ShellProtoOpenFileList,
    .FreeFileList = ShellProtoFreeFileList,
    .RemoveDupInFileList = ShellProtoRemoveDupInFileList,
    .BatchIsActive = ShellProtoBatchIsActive,
    .IsRootShell = ShellProtoIsRootShell,
    .EnablePageBreak = ShellProtoEnablePageBreak,
    .DisablePageBreak = ShellProtoDisablePageBreak,
    .GetPageBreak = ShellProtoGetPageBreak,
    .GetDeviceName = ShellProtoGetDeviceName,
    .GetFileInfo = GetFileInfo,
    .SetFileInfo = SetFileInfo,
    .OpenFileByName = ShellProtoOpenFileByName,
    .CloseFile = ShellProtoCloseFile,
    .CreateFile = ShellProtoCreateFile,
    .ReadFile = ReadFile,
    .WriteFile = WriteFile,
    .DeleteFile = DeleteFile,
    .DeleteFileByName = ShellProtoDeleteFileByName,
    .GetFilePosition = GetFilePosition,
    .SetFilePosition = SetFilePosition,
    .FlushFile = FlushFile,
    .FindFiles = ShellProtoFindFiles,
    .FindFilesInDir = ShellProtoFindFilesInDir,
    .GetFileSize = GetFileSize,
    .OpenRoot = ShellProtoOpenRoot,
    .OpenRootByHandle = ShellProtoOpenRootByHandle,
    .ExecutionBreak = nullptr,
    .MajorVersion = EFI_SHELL_MAJOR_VERSION,
    .MinorVersion = EFI_SHELL_MINOR_VERSION,
    .RegisterGuidName = ShellProtoRegisterGuidName,
    .GetGuidName = ShellProtoGetGuidName,
    .GetGuidFromName = ShellProtoGetGuidFromName,
    .GetEnvEx = ShellProtoGetEnvEx,
};

EFI_STATUS ShellProtoInstall(EFI_SHELL_PROTOCOL** Out) {
  if (!Out) return EFI_INVALID_PARAMETER;
  ListInit(&ShellCore.OldShellProtocols.Link);
  TRY(ShellProtoBs()->CreateEvent(0, TPL_APPLICATION, nullptr, nullptr, &ShellProtocolInstance.ExecutionBreak));
  const EFI_STATUS Status = ReplaceRunningShells();
  if (EFI_ERROR(Status)) return Status;
  *Out = &ShellProtocolInstance;
  return EFI_SUCCESS;
}

EFI_STATUS ShellProtoUninstall(EFI_SHELL_PROTOCOL* Instance) {
  LIST_LINK* Head = &ShellCore.OldShellProtocols.Link;
  if (!Head->Next || ListIsEmpty(Head)) {
    ShellProtoBs()->UninstallProtocolInterface(LibImageHandle, &EFI_SHELL_PROTOCOL_GUID, Instance);
  } else {
    while (!ListIsEmpty(Head)) {
      auto* Node = reinterpret_cast<SHELL_OLD_PROTOCOL_NODE*>(ListFirst(Head));
      ShellProtoBs()->ReinstallProtocolInterface(Node->Handle, &EFI_SHELL_PROTOCOL_GUID, Instance, Node->Interface);
      ListRemove(&Node->Link);
      PoolFree(Node);
    }
  }
  if (Instance->ExecutionBreak) ShellProtoBs()->CloseEvent(Instance->ExecutionBreak);
  Instance->ExecutionBreak = nullptr;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* InputEx = nullptr;
  const EFI_STATUS Status = ShellProtoBs()->HandleProtocol(
      LibSystemTable->ConsoleInHandle, &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, reinterpret_cast<void**>(&InputEx));
  if (EFI_ERROR(Status)) return Status;
  UnregisterKeys();
  return EFI_SUCCESS;
}
