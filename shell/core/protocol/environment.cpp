// The shell protocol's environment variables and aliases, and the small answers about the shell's state: page
// break, a running script, the root shell and GUID names.
#include "shell/core/environment/environment_store.h"
#include "shell/core/handles/guid_names.h"
#include "shell/core/library/shell_lib.h"
#include "shell/core/protocol/protocol_internal.h"

namespace {

// Variables only the shell itself writes.
constexpr const CHAR16* RESERVED_NAMES[] = {
    u"cwd", u"Lasterror", u"profiles", u"uefishellsupport", u"uefishellversion", u"uefiversion"};

BOOLEAN IsReservedName(const CHAR16* Name) {
  for (const CHAR16* Reserved : RESERVED_NAMES) {
    if (CmdRegCompareNames(Name, Reserved) == 0) return TRUE;
  }
  return FALSE;
}

UINT32 AttributesFor(BOOLEAN Volatile) { return Volatile ? SHELL_ENV_VOLATILE : SHELL_ENV_NON_VOLATILE; }

EFI_STATUS WriteVariable(const CHAR16* Name, const EFI_GUID* Vendor, UINT32 Attributes, const CHAR16* Value) {
  return ShellProtoRt()->SetVariable(Name, Vendor, Attributes, StrByteSize(Value), const_cast<CHAR16*>(Value));
}

EFI_STATUS DeleteVariable(const CHAR16* Name, const EFI_GUID* Vendor) {
  return ShellProtoRt()->SetVariable(Name, Vendor, 0, 0, nullptr);
}

// The old variable goes first only when the volatility changes (a variable cannot change it in place); when
// the new value cannot be written, the old one is put back.
EFI_STATUS ReplaceVariable(const CHAR16* Name, const EFI_GUID* Vendor, UINT32 Attributes, const CHAR16* Value) {
  UINT32 OldAttributes = 0;
  CHAR16* OldRaw = nullptr;
  const BOOLEAN Existed = !EFI_ERROR(ShellProtoReadVariable(Name, Vendor, &OldAttributes, &OldRaw));
  PoolPtr<CHAR16> Old(OldRaw);
  if (Existed && OldAttributes != Attributes) TRY(DeleteVariable(Name, Vendor));
  const EFI_STATUS Status = WriteVariable(Name, Vendor, Attributes, Value);
  if (EFI_ERROR(Status) && Existed) WriteVariable(Name, Vendor, OldAttributes, Old.Get());
  return Status;
}

// The names of all shell variables, each terminated, and one more terminator.
const CHAR16* AllVariableNames() {
  LIST_LINK Entries;
  ListInit(&Entries);
  if (EFI_ERROR(ShellEnvReadAll(&Entries))) return nullptr;
  UINTN Size = 2 * sizeof(CHAR16);
  for (LIST_LINK* Link = ListFirst(&Entries); !ListIsHead(&Entries, Link); Link = ListNext(&Entries, Link))
    Size += StrByteSize(reinterpret_cast<SHELL_ENV_ENTRY*>(Link)->Name);
  auto* Names = static_cast<CHAR16*>(PoolAllocZeroed(Size));
  if (Names) {
    CHAR16* Next = Names;
    for (LIST_LINK* Link = ListFirst(&Entries); !ListIsHead(&Entries, Link); Link = ListNext(&Entries, Link)) {
      const CHAR16* Name = reinterpret_cast<SHELL_ENV_ENTRY*>(Link)->Name;
      StrCopySafe(Next, StrLength(Name) + 1, Name);
      Next += StrLength(Name) + 1;
    }
  }
  ShellEnvFreeList(&Entries);
  return static_cast<const CHAR16*>(ShellKeepForFree(Names));
}

}  // namespace

const CHAR16* EFIAPI ShellProtoGetEnv(const CHAR16* Name) { return ShellProtoGetEnvEx(Name, nullptr); }

const CHAR16* EFIAPI ShellProtoGetEnvEx(const CHAR16* Name, UINT32* Attributes) {
  if (!Name) return AllVariableNames();
  CHAR16* Value;
  if (EFI_ERROR(ShellProtoReadVariable(Name, &SHELL_ENV_VARIABLE_GUID, Attributes, &Value))) return nullptr;
  return static_cast<const CHAR16*>(ShellKeepForFree(Value));
}

EFI_STATUS EFIAPI ShellProtoSetEnv(const CHAR16* Name, const CHAR16* Value, BOOLEAN Volatile) {
  if (!Name || !*Name || IsReservedName(Name)) return EFI_INVALID_PARAMETER;
  return ShellEnvSetWorker(Name, Value, Volatile);
}

EFI_STATUS ShellEnvSetWorker(const CHAR16* Name, const CHAR16* Value, BOOLEAN Volatile) {
  if (!Value || !*Value) return DeleteVariable(Name, &SHELL_ENV_VARIABLE_GUID);
  return ReplaceVariable(Name, &SHELL_ENV_VARIABLE_GUID, AttributesFor(Volatile), Value);
}

const CHAR16* EFIAPI ShellProtoGetAlias(const CHAR16* Alias, BOOLEAN* Volatile) {
  if (!Alias) return static_cast<const CHAR16*>(ShellKeepForFree(ShellAliasListAll()));
  PoolPtr<CHAR16> Lower(ShellProtoStrCopy(Alias));
  if (!Lower) return nullptr;
  ShellLowerCaseInPlace(Lower.Get());
  UINT32 Attributes = 0;
  CHAR16* Value;
  if (EFI_ERROR(ShellProtoReadVariable(Lower.Get(), &SHELL_ALIAS_GUID, &Attributes, &Value))) return nullptr;
  if (Volatile) *Volatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) ? FALSE : TRUE;
  return static_cast<const CHAR16*>(ShellKeepForFree(Value));
}

EFI_STATUS EFIAPI ShellProtoSetAlias(const CHAR16* Command, const CHAR16* Alias, BOOLEAN Replace, BOOLEAN Volatile) {
  const CHAR16* Checked = Alias ? Alias : Command;
  if (Checked && CmdRegIsAlias(Checked)) return EFI_ACCESS_DENIED;
  if (!Command || !*Command) return EFI_INVALID_PARAMETER;
  if (ShellProtoGetAlias(Command, nullptr) && !Replace) return EFI_ACCESS_DENIED;
  return ShellSetAliasWorker(Command, Alias, Volatile);
}

// Aliases are stored under their lower-cased names: a definition writes only that name, and a deletion
// (Alias NULL, the alias named by Command) lower-cases the name first.
EFI_STATUS ShellSetAliasWorker(const CHAR16* Command, const CHAR16* Alias, BOOLEAN Volatile) {
  PoolPtr<CHAR16> Name(ShellProtoStrCopy(Alias ? Alias : Command));
  if (!Name) return Alias || Command ? EFI_OUT_OF_RESOURCES : EFI_INVALID_PARAMETER;
  ShellLowerCaseInPlace(Name.Get());
  if (!Alias) return DeleteVariable(Name.Get(), &SHELL_ALIAS_GUID);
  return ReplaceVariable(Name.Get(), &SHELL_ALIAS_GUID, AttributesFor(Volatile), Command);
}

CHAR16* ShellAliasListAll() {
  UINTN NameSize = 128;
  PoolPtr<CHAR16> Name(static_cast<CHAR16*>(PoolAllocZeroed(NameSize)));
  if (!Name) return nullptr;
  CHAR16* Raw = nullptr;
  UINTN ListSize = 0;
  for (;;) {
    PoolPtr<CHAR16> List(Raw);
    EFI_GUID Vendor;
    UINTN Asked = NameSize;
    const EFI_STATUS Status = ShellProtoRt()->GetNextVariableName(&Asked, Name.Get(), &Vendor);
    // The end of the walk; no aliases at all make an empty list.
    if (Status == EFI_NOT_FOUND) return List ? List.Release() : ShellProtoStrJoin({u""});
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // The previous name moves into the bigger buffer, so the walk goes on where it was.
      const UINTN NewSize = Asked > 2 * NameSize ? Asked : 2 * NameSize;
      auto* Grown = static_cast<CHAR16*>(PoolRealloc(NameSize, NewSize, Name.Get()));
      if (!Grown) return nullptr;
      Name.Release();
      Name.Reset(Grown);
      NameSize = NewSize;
    } else if (EFI_ERROR(Status)) {
      return nullptr;
    } else if (Vendor == SHELL_ALIAS_GUID) {
      CHAR16* Text = List.Release();
      const BOOLEAN Grew =
          ShellLibStrGrowCat(&Text, &ListSize, Name.Get(), 0) && ShellLibStrGrowCat(&Text, &ListSize, u";", 0);
      List.Reset(Text);
      if (!Grew) return nullptr;
    }
    Raw = List.Release();
  }
}

CHAR16* ShellLowerCaseInPlace(CHAR16* Text) {
  for (CHAR16* Char = Text; Char && *Char; ++Char) {
    if (*Char >= u'A' && *Char <= u'Z') *Char = CHAR16(*Char - u'A' + u'a');
  }
  return Text;
}

void EFIAPI ShellProtoEnablePageBreak() { ShellCore.PageBreak = TRUE; }
void EFIAPI ShellProtoDisablePageBreak() { ShellCore.PageBreak = FALSE; }
BOOLEAN EFIAPI ShellProtoGetPageBreak() { return ShellCore.PageBreak; }
BOOLEAN EFIAPI ShellProtoBatchIsActive() { return CmdRegGetCurrentScript() ? TRUE : FALSE; }
BOOLEAN EFIAPI ShellProtoIsRootShell() { return ShellCore.RootShell; }

EFI_STATUS EFIAPI ShellProtoRegisterGuidName(const EFI_GUID* Guid, const CHAR16* GuidName) {
  return HandleInfoAddGuidName(Guid, GuidName, nullptr);
}

EFI_STATUS EFIAPI ShellProtoGetGuidName(const EFI_GUID* Guid, const CHAR16** GuidName) {
  if (!Guid || !GuidName) return EFI_INVALID_PARAMETER;
  // A GUID without a row would be named "UnknownDevice": it has no name.
  if (!HandleInfoFindGuidEntry(Guid)) return EFI_NOT_FOUND;
  CHAR16* Name = HandleInfoGuidToName(Guid, nullptr);
  if (!Name || !*Name) {
    PoolFree(Name);
    return EFI_NOT_FOUND;
  }
  *GuidName = static_cast<const CHAR16*>(ShellKeepForFree(Name));
  return *GuidName ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI ShellProtoGetGuidFromName(const CHAR16* GuidName, EFI_GUID* Guid) {
  if (!GuidName || !Guid) return EFI_INVALID_PARAMETER;
  const EFI_GUID* Found = nullptr;
  TRY(HandleInfoGuidFromName(GuidName, nullptr, &Found));
  *Guid = *Found;
  return EFI_SUCCESS;
}
