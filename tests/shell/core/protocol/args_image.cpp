// A test application that reports what it was started with: its arguments, its load options and the names of
// the shell variables it sees, each into a variable of its own. "fail" as argument 1 makes it end in error.
#include "shell/shell_parameters.h"
#include "shell/shell_protocol.h"
#include "shell/shell_status.h"
#include "uefi/images/loaded_image.h"
#include "uefi/system_table.h"

namespace {

constexpr EFI_GUID SEEN_GUID = {0x7d1c44a2, 0x3f0e, 0x4b6a, {0x9c, 0x51, 0x0e, 0x8d, 0x27, 0xb4, 0x6a, 0x13}};
constexpr UINTN ROOM = 1024;

void Append(CHAR16* Text, UINTN& Length, const CHAR16* More) {
  while (More && *More && Length + 1 < ROOM) Text[Length++] = *More++;
  Text[Length] = 0;
}

void Store(EFI_RUNTIME_SERVICES* Rt, const CHAR16* Name, const CHAR16* Text, UINTN Length) {
  Rt->SetVariable(Name, &SEEN_GUID, EFI_VARIABLE_BOOTSERVICE_ACCESS, (Length + 1) * sizeof(CHAR16),
                  const_cast<CHAR16*>(Text));
}

BOOLEAN Same(const CHAR16* First, const CHAR16* Second) {
  while (*First && *First == *Second) ++First, ++Second;
  return *First == *Second;
}

EFI_STATUS EFIAPI Unload(EFI_HANDLE) { return EFI_SUCCESS; }

}  // namespace

extern "C" EFI_STATUS EFIAPI ShellArgsImageEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* SystemTable) {
  EFI_BOOT_SERVICES* Bs = SystemTable->BootServices;
  EFI_RUNTIME_SERVICES* Rt = SystemTable->RuntimeServices;
  CHAR16 Text[ROOM] = {};
  UINTN Length = 0;

  EFI_SHELL_PARAMETERS_PROTOCOL* Parameters = nullptr;
  if (EFI_ERROR(Bs->HandleProtocol(Image, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, reinterpret_cast<void**>(&Parameters))))
    return EFI_UNSUPPORTED;
  for (UINTN Index = 0; Index < Parameters->Argc; ++Index) {
    if (Index) Append(Text, Length, u"|");
    Append(Text, Length, Parameters->Argv[Index]);
  }
  Store(Rt, u"SeenArgs", Text, Length);

  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  Length = 0;
  Text[0] = 0;
  if (!EFI_ERROR(Bs->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&Loaded))))
    Append(Text, Length, static_cast<const CHAR16*>(Loaded->LoadOptions));
  Store(Rt, u"SeenOptions", Text, Length);

  Length = 0;
  Text[0] = 0;
  CHAR16 Name[256] = {};
  EFI_GUID Vendor;
  for (;;) {
    UINTN Size = sizeof(Name);
    if (EFI_ERROR(Rt->GetNextVariableName(&Size, Name, &Vendor))) break;
    if (!(Vendor == SHELL_ENV_VARIABLE_GUID)) continue;
    Append(Text, Length, Name);
    Append(Text, Length, u"|");
  }
  Store(Rt, u"SeenEnv", Text, Length);

  // "nest LINE" asks the shell to run LINE in a nested shell with one variable of its own.
  if (Parameters->Argc > 2 && Same(Parameters->Argv[1], u"nest")) {
    EFI_SHELL_PROTOCOL* Shell = nullptr;
    if (EFI_ERROR(Bs->LocateProtocol(&EFI_SHELL_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&Shell))))
      return EFI_ABORTED;
    CHAR16 Assignment[] = u"only=1";
    CHAR16* Environment[] = {Assignment, nullptr};
    EFI_STATUS Inner = EFI_NOT_STARTED;
    const EFI_STATUS Status = Shell->Execute(&Image, Parameters->Argv[2], Environment, &Inner);
    return EFI_ERROR(Status) ? Status : Inner;
  }

  return Parameters->Argc > 1 && Same(Parameters->Argv[1], u"fail") ? EFI_VOLUME_CORRUPTED : EFI_SUCCESS;
}

// The same as a driver that stays loaded until it is unloaded.
extern "C" EFI_STATUS EFIAPI ShellArgsDriverEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* SystemTable) {
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  if (EFI_ERROR(SystemTable->BootServices->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                          reinterpret_cast<void**>(&Loaded))))
    return EFI_UNSUPPORTED;
  Loaded->Unload = Unload;
  return ShellArgsImageEntry(Image, SystemTable);
}
