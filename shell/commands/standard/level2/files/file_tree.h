// How cp, mv and rm name and walk files, written once. Every name here is a full name ("FS1:\a\b"): the map
// name is never dropped, so a child is always opened on its parent's volume, and a real name is never taken
// as a wildcard pattern.
#pragma once

#include "shell/core/library/shell_lib.h"
#include "shell/shell_protocol.h"
#include "uefi/storage/simple_file_system.h"

// A new pool string: Directory, one '\', Name; NULL without memory.
CHAR16* Level2TreeJoin(const CHAR16* Directory, const CHAR16* Name);
// Name (or "" for NULL) with the current directory or the current volume's root in front when it has no map
// name, joined first and cleaned afterwards; NULL without a current directory or memory.
CHAR16* Level2TreeResolve(const CHAR16* Name);
// The entry of that very name opens.
BOOLEAN Level2TreeExists(const CHAR16* FullName);
// The entries of a directory, found by its name alone: each with its full name below the directory, its
// information and no handle; "." and ".." are left out. *List is NULL when there are none.
EFI_STATUS Level2TreeListChildren(const CHAR16* DirectoryName, EFI_SHELL_FILE_INFO** List);
// Inner names the same entry as Outer, or one below it: the maps are compared by their devices, the paths
// cleaned and without regard to case.
BOOLEAN Level2TreeIsWithin(const CHAR16* Inner, const CHAR16* Outer);
// The two names lie on one volume.
BOOLEAN Level2TreeSameVolume(const CHAR16* First, const CHAR16* Second);
// The bytes of a device path with its end node; 0 for one that does not end within 64 KiB.
UINTN Level2DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* Path);
// Renames the entry of FullName within its directory; a new pool string with the new full name in *Renamed.
EFI_STATUS Level2TreeRenameAside(const CHAR16* FullName, CHAR16** Renamed);
// Gives the entry of FullName the last item of OriginalName again.
EFI_STATUS Level2TreeRenameBack(const CHAR16* FullName, const CHAR16* OriginalName);
// Unlinks and frees every entry of the list and the head; *List becomes NULL.
void Level2TreeFree(EFI_SHELL_FILE_INFO** List);
// The entries of a list, "." and ".." skipped.
UINTN Level2TreeCount(EFI_SHELL_FILE_INFO* List);
BOOLEAN Level2TreeIsDotName(const CHAR16* FileName);
// The volume information of an open file's volume (size asked first), or NULL; the caller frees it.
EFI_FILE_SYSTEM_INFO* Level2VolumeInfo(SHELL_FILE_HANDLE File);

// The halves of cp and rm that mv reuses. Source and Destination are full names; CommandName opens the
// messages. An overwrite answer of "all" is stored in *Answer.
SHELL_STATUS CpSingleFile(const CHAR16* Source, const CHAR16* Destination, SHELL_PROMPT_RESULT** Answer, BOOLEAN Silent,
                          const CHAR16* CommandName);
// Deletes one opened entry, a non-empty directory after asking (unless Quiet) with everything below it.
SHELL_STATUS RmDeleteTree(EFI_SHELL_FILE_INFO* Entry, BOOLEAN Quiet);
