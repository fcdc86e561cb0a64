// The shell protocol's current directory: one directory per mapping, the current mapping, and "cwd", which
// always holds the current mapping's name and directory.
#include "shell/core/mapping/map_names.h"
#include "shell/core/protocol/protocol_internal.h"

namespace {

// The directory as a map entry keeps it: one leading '\', no trailing '\', and empty for the root.
CHAR16* StoredDirectory(const CHAR16* Cleaned) {
  while (*Cleaned == u'\\') ++Cleaned;
  CHAR16* Directory = *Cleaned ? ShellProtoStrJoin({u"\\", Cleaned}) : ShellProtoStrJoin({u""});
  if (!Directory) return nullptr;
  for (UINTN Length = StrLength(Directory); Length && Directory[Length - 1] == u'\\'; --Length)
    Directory[Length - 1] = 0;
  return Directory;
}

EFI_STATUS SetCwdOf(const SHELL_MAP_ENTRY* Entry) {
  PoolPtr<CHAR16> Cwd(ShellProtoStrJoin({Entry->MapName, Entry->CurrentDirectory}));
  if (!Cwd) return EFI_OUT_OF_RESOURCES;
  return ShellEnvSetWorker(u"cwd", Cwd.Get(), TRUE);
}

}  // namespace

const CHAR16* EFIAPI ShellProtoGetCurDir(const CHAR16* FileSystemMapping) {
  if (!CmdRegMapList.Next || ListIsEmpty(&CmdRegMapList)) return nullptr;
  if (!FileSystemMapping) return ShellProtoGetEnv(u"cwd");
  const SHELL_MAP_ENTRY* Entry = MapNameFindEntry(FileSystemMapping);
  if (!Entry) return nullptr;
  return static_cast<const CHAR16*>(ShellKeepForFree(ShellProtoStrJoin({Entry->MapName, Entry->CurrentDirectory})));
}

// Nothing changes unless the whole request can be carried out: an unknown map name is EFI_NOT_FOUND, and the
// current map moves only together with its new directory.
EFI_STATUS EFIAPI ShellProtoSetCurDir(const CHAR16* FileSystem, const CHAR16* Dir) {
  if (!Dir) return EFI_INVALID_PARAMETER;
  if (!CmdRegMapList.Next || ListIsEmpty(&CmdRegMapList)) return EFI_NOT_FOUND;
  PoolPtr<CHAR16> Cleaned(ShellProtoStrCopy(Dir));
  if (!Cleaned) return EFI_OUT_OF_RESOURCES;
  StrPathClean(Cleaned.Get());
  const CHAR16* Colon = ShellProtoFindColon(Cleaned.Get());

  SHELL_MAP_ENTRY* Entry;
  const CHAR16* Rest = Cleaned.Get();
  BOOLEAN BareMapName = FALSE;
  if (FileSystem) {
    if (Colon) return EFI_INVALID_PARAMETER;
    Entry = MapNameFindEntry(FileSystem);
    if (!Entry) return EFI_INVALID_PARAMETER;
  } else if (Colon) {
    PoolPtr<CHAR16> MapName(ShellProtoStrCopy(Cleaned.Get()));
    if (!MapName) return EFI_OUT_OF_RESOURCES;
    MapName[UINTN(Colon - Cleaned.Get()) + 1] = 0;
    Entry = MapNameFindEntry(MapName.Get());
    if (!Entry) return EFI_NOT_FOUND;
    Rest = Colon + 1;
    BareMapName = *Rest == 0;
  } else {
    Entry = CmdRegCurrentMap;
    if (!Entry) return EFI_NOT_FOUND;
  }

  if (!BareMapName) {
    CHAR16* Directory = StoredDirectory(Rest);
    if (!Directory) return EFI_OUT_OF_RESOURCES;
    PoolFree(Entry->CurrentDirectory);
    Entry->CurrentDirectory = Directory;
  }
  if (!FileSystem) CmdRegCurrentMap = Entry;
  return Entry == CmdRegCurrentMap ? SetCwdOf(Entry) : EFI_SUCCESS;
}
