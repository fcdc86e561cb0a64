// ver: the shell's support level and version, its supplier, and the firmware's revision and vendor.
#include "foundation/services/services.h"
#include "level3_strings.h"
#include "shell/commands/standard/level3/level3_profile.h"
#include "shell/core/shell_core.h"
#include "uefi/console/simple_text.h"

namespace {

constexpr SHELL_OPTION_SPEC VER_PARAM_TABLE[] = {{u"-s", SHELL_OPTION_FLAG},
                                                 {u"-terse", SHELL_OPTION_FLAG},
                                                 {u"-t", SHELL_OPTION_FLAG},
                                                 {u"-_pa", SHELL_OPTION_FLAG},
                                                 {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC VER = {
    .Name = u"ver", .Profile = &LEVEL3, .Options = VER_PARAM_TABLE, .MaxArguments = 0, .UsesCollation = TRUE};

constexpr const CHAR16* SHELL_SUPPORT_LEVEL_NAMES[] = {u"Minimal", u"Scripting", u"Basic", u"Interactive"};
constexpr UINTN PROCESSOR_BITS = 64;

}  // namespace

SHELL_STATUS EFIAPI CmdVer(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(VER);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  const EFI_SHELL_PROTOCOL* Shell = ShellLibShellProtocol;
  const EFI_SYSTEM_TABLE* System = LibSystemTable;
  // The version lines start at the left edge of the cursor's row.
  const INT32 Row = System->ConOut && System->ConOut->Mode ? System->ConOut->Mode->CursorRow : -1;
  const INT32 Column = Row == -1 ? -1 : 0;

  if (Command.Flag(u"-s")) {
    ShellLibPrintHii(Column, Row, nullptr, STR_VER_NUMBER, Command.Hii(), Shell->MajorVersion, Shell->MinorVersion);
  } else {
    ShellLibPrintHii(Column, Row, nullptr, STR_VER_SHELL, Command.Hii(), SHELL_SUPPORT_LEVEL_NAMES[SHELL_SUPPORT_LEVEL],
                     Shell->MajorVersion, Shell->MinorVersion);
    if (!Command.Flag(u"-terse") && !Command.Flag(u"-t")) {
      Command.Say(STR_VER_SUPPLIER, SHELL_SETTINGS.Supplier);
      Command.Say(STR_VER_FIRMWARE, System->Hdr.Revision >> 16, System->Hdr.Revision & 0xFFFF, System->FirmwareVendor,
                  System->FirmwareRevision);
    }
  }
  if (Command.Flag(u"-_pa")) ShellLibPrintf(-1, -1, u"%d\r\n", PROCESSOR_BITS);
  return SHELL_SUCCESS;
}
