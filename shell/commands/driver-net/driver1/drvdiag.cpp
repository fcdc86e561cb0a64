// drvdiag: lists what drivers can diagnose, or runs their diagnostics on each driver, controller and child.
#include "driver1_strings.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "shell/commands/driver-net/driver1/driver1_profile.h"
#include "shell/core/handles/guid_names.h"
#include "uefi/driver-model/driver_diagnostics.h"

namespace {

// Turns the parsed command line into a mode, an optional language and up to three handles, then
// walks driver, controller and child combinations, printing each one or running its diagnostics.
// CmdDrvdiag validates the input, DrvdiagRun does the nested walk, and RunOne makes the protocol
// call for a single combination. Nothing is shared between runs. Handles left null mean "find
// them", so the walk widens as fewer handles are given.
constexpr SHELL_OPTION_SPEC DRVDIAG_PARAM_TABLE[] = {{u"-c", SHELL_OPTION_FLAG},  {u"-s", SHELL_OPTION_FLAG},
                                                     {u"-e", SHELL_OPTION_FLAG},  {u"-m", SHELL_OPTION_FLAG},
                                                     {u"-l", SHELL_OPTION_VALUE}, {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC DRVDIAG = {
    .Name = u"drvdiag", .Profile = &DRIVER1, .Options = DRVDIAG_PARAM_TABLE, .UsesCollation = TRUE};

// One past the manufacturing type, which is 2, so a single number carries either a diagnostic type
// or the wish to list. It must not reach RunOne, which casts the mode straight to the protocol's
// type.
constexpr UINT32 DRVDIAG_LIST_ONLY = 3;
constexpr HANDLE_RELATION_FLAGS CONTROLLERS_OF_DRIVER = HR_DEVICE_HANDLE | HR_CONTROLLER_HANDLE;
constexpr HANDLE_RELATION_FLAGS CHILDREN_OF_CONTROLLER = HR_DEVICE_HANDLE | HR_CHILD_HANDLE;

// The null entry ends the list for HandleInfoGetHandlesForGuids.
constexpr const EFI_GUID* DIAGNOSTICS_GUIDS[] = {&EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID,
                                                 &EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID, nullptr};

// A language such as "en-US" chooses version 2 of the protocol only; one such as "eng" version 1.
BOOLEAN IsRfc4646(const CHAR8* Language) { return Language && Language[0] && Language[1] && Language[2] == '-'; }

// Returns the status of the last protocol attempt. With no language, version 2 is tried first and
// version 1 only if version 2 cannot be opened; "en-US" tries version 2 alone and "eng" version 1
// alone.
EFI_STATUS RunOne(UINT32 Mode, const CHAR8* Language, EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child) {
  EFI_STATUS Status = EFI_UNSUPPORTED;
  BOOLEAN UsedVersion2 = FALSE;
  // Returns whether the protocol could be opened, not whether the diagnostics passed; the outcome
  // itself is left in Status. Both versions share one interface layout, so the version 2 type
  // serves for either GUID.
  auto Run = [&](const EFI_GUID& Protocol) {
    EFI_DRIVER_DIAGNOSTICS2_PROTOCOL* Diagnostics = nullptr;
    // An open with GET_PROTOCOL needs no matching CloseProtocol.
    Status = LibBootServices->OpenProtocol(Driver, &Protocol, reinterpret_cast<void**>(&Diagnostics), LibImageHandle,
                                           nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    if (EFI_ERROR(Status)) return FALSE;
    PoolPtr<CHAR8> Picked(HandleInfoPickLanguage(Diagnostics->SupportedLanguages, Language, FALSE));
    // The driver hands over only Buffer; ErrorType points into the driver and stays its own.
    EFI_GUID* ErrorType = nullptr;
    CHAR16* Buffer = nullptr;
    UINTN BufferSize = 0;
    Status = Diagnostics->RunDiagnostics(Diagnostics, Controller, Child, EFI_DRIVER_DIAGNOSTIC_TYPE(Mode), Picked.Get(),
                                         &ErrorType, &BufferSize, &Buffer);
    // The driver's text is released without being printed; the caller reports only the status.
    PoolFree(Buffer);
    return TRUE;
  };
  if (!Language || IsRfc4646(Language)) UsedVersion2 = Run(EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID);
  // A failed test under version 2 still counts as used, so the same diagnostics are not repeated
  // through version 1.
  if (!UsedVersion2 && !IsRfc4646(Language)) Run(EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID);
  return Status;
}

// A null Driver means every handle with a diagnostics protocol, and a null Controller every
// controller the driver manages. A failing combination does not stop the walk; the last failure
// becomes the result.
EFI_STATUS DrvdiagRun(UINT32 Mode, const CHAR8* Language, BOOLEAN AllChildren, EFI_HANDLE Driver, EFI_HANDLE Controller,
                      EFI_HANDLE Child) {
  // One named child and "all children" exclude each other.
  if ((Child && AllChildren) || Mode > DRVDIAG_LIST_ONLY) return EFI_INVALID_PARAMETER;
  PoolPtr<EFI_HANDLE> Drivers;
  if (Driver) {
    // Two zeroed slots hold the one driver and the null that ends the loop below, so a named
    // driver and a found list are walked alike.
    Drivers.Reset(static_cast<EFI_HANDLE*>(PoolAllocZeroed(2 * sizeof(EFI_HANDLE))));
    if (!Drivers) return EFI_OUT_OF_RESOURCES;
    Drivers[0] = Driver;
  } else {
    Drivers.Reset(HandleInfoGetHandlesForGuids(DIAGNOSTICS_GUIDS));
  }
  if (!Drivers || !Drivers[0]) {
    ShellLibPrintHii(-1, -1, nullptr, STR_PROTOCOL_NOT_FOUND, Driver1HiiHandle, u"drvdiag",
                     u"gEfiDriverDiagnosticsProtocolGuid", &EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID);
    ShellLibPrintHii(-1, -1, nullptr, STR_PROTOCOL_NOT_FOUND, Driver1HiiHandle, u"drvdiag",
                     u"gEfiDriverDiagnostics2ProtocolGuid", &EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID);
    return EFI_NOT_FOUND;
  }
  const BOOLEAN ListOnly = Mode == DRVDIAG_LIST_ONLY;
  if (ListOnly) ShellLibPrintHii(-1, -1, nullptr, STR_DRVDIAG_AVAILABLE, Driver1HiiHandle);

  EFI_STATUS Result = EFI_SUCCESS;
  for (EFI_HANDLE* Each = Drivers.Get(); *Each; ++Each) {
    const UINT64 DriverIndex = HandleInfoHandleToIndex(*Each);
    if (ListOnly) ShellLibPrintHii(-1, -1, nullptr, STR_DRVDIAG_DRIVER, Driver1HiiHandle, DriverIndex);
    UINT64 ControllerCount = 1;
    // A named controller is treated as an array of one that points at the parameter. Computed
    // stays empty then, because it may own only a list from the pool.
    EFI_HANDLE* Controllers = &Controller;
    PoolPtr<EFI_HANDLE> Computed;
    if (!Controller) {
      Controllers = nullptr;
      // Starts at zero so that a lookup which fills in nothing reads as a driver without
      // controllers.
      ControllerCount = 0;
      HandleInfoGetHandlesByRelation(*Each, nullptr, CONTROLLERS_OF_DRIVER, &ControllerCount, &Controllers);
      Computed.Reset(Controllers);
    }
    if (ControllerCount == 0) {
      if (ListOnly) ShellLibPrintHii(-1, -1, nullptr, STR_DRVDIAG_NO_CONTROLLERS, Driver1HiiHandle);
      continue;
    }
    if (ListOnly) ShellLibPrintf(-1, -1, u"\r\n");
    for (UINT64 C = 0; C < ControllerCount; ++C) {
      UINT64 ChildCount = Child ? 1 : 0;
      EFI_HANDLE* Children = Child ? &Child : nullptr;
      PoolPtr<EFI_HANDLE> ComputedChildren;
      if (AllChildren) {
        HandleInfoGetHandlesByRelation(*Each, Controllers[C], CHILDREN_OF_CONTROLLER, &ChildCount, &Children);
        ComputedChildren.Reset(Children);
      }
      const UINT64 ControllerIndex = HandleInfoHandleToIndex(Controllers[C]);
      // With no child list the controller itself is diagnosed once.
      const UINT64 Rounds = (Child || AllChildren) && ChildCount ? ChildCount : 1;
      for (UINT64 R = 0; R < Rounds; ++R) {
        // With "-c" and two children there are two rounds, one for each child; with "-c" and no
        // children there is one round with a null child, printed as index 0.
        const EFI_HANDLE ThisChild = (Child || AllChildren) && ChildCount ? Children[R] : nullptr;
        const UINT64 ChildIndex = ThisChild ? HandleInfoHandleToIndex(ThisChild) : 0;
        if (ListOnly) {
          ShellLibPrintHii(-1, -1, nullptr, STR_DRVDIAG_COMBINATION, Driver1HiiHandle, DriverIndex, ControllerIndex,
                           ChildIndex);
          // Listing ends the round here, which keeps the list-only mode away from RunOne.
          continue;
        }
        const EFI_STATUS Status = RunOne(Mode, Language, *Each, Controllers[C], ThisChild);
        if (EFI_ERROR(Status)) Result = Status;
        ShellLibPrintHii(-1, -1, nullptr, STR_TRIPLE_RESULT, Driver1HiiHandle, u"DrvDiag", DriverIndex, ControllerIndex,
                         ChildIndex, Status);
      }
    }
  }
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI CmdDrvdiag(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(DRVDIAG);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  // Each flag adds one, so "-s -e" gives 2 and is refused.
  const UINTN Modes = UINTN(Command.Flag(u"-s")) + Command.Flag(u"-e") + Command.Flag(u"-m");
  // The limit of three arguments also keeps the index into Handles below within its bounds.
  if (Command.Arguments() > 3 || Modes > 1) return Command.Complain(SHELL_INVALID_PARAMETER, STR_TOO_MANY);
  const UINT32 Mode = Command.Flag(u"-s")   ? EfiDriverDiagnosticTypeStandard
                      : Command.Flag(u"-e") ? EfiDriverDiagnosticTypeExtended
                      : Command.Flag(u"-m") ? EfiDriverDiagnosticTypeManufacturing
                                            : DRVDIAG_LIST_ONLY;
  PoolPtr<CHAR8> Language;
  if (Command.Flag(u"-l")) {
    if (!Command.Value(u"-l")) return Command.Complain(SHELL_INVALID_PARAMETER, STR_MISSING_VALUE, u"-l");
    Language.Reset(Driver1AsciiCopy(Command.Value(u"-l")));
  }
  // Filled by position as driver, controller, child; positions not given stay null.
  EFI_HANDLE Handles[3] = {};
  for (UINTN Position = 1; Position <= Command.Arguments(); ++Position) {
    const BOOLEAN Number = Driver1ReadHandle(Command.Argument(Position), &Handles[Position - 1]);
    // A run on a mistyped handle must not fall back to every driver; the listing stays lenient.
    if (Mode != DRVDIAG_LIST_ONLY && (!Number || !Handles[Position - 1])) {
      return Command.Complain(SHELL_INVALID_PARAMETER, STR_HANDLE_NOT_FOUND, Command.Argument(Position));
    }
  }
  return Driver1StatusFromEfi(
      DrvdiagRun(Mode, Language.Get(), Command.Flag(u"-c"), Handles[0], Handles[1], Handles[2]));
}
