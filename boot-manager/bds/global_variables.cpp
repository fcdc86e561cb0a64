// The checks on the UEFI global variables before anything else reads them: damaged console paths are deleted,
// the supported OS indications are published and an unacceptable "OsIndications" is deleted.
#include "boot-manager/bds/bds.h"
#include "boot-manager/options/boot_options.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "uefi/global_variable.h"

namespace {

constexpr UINT32 BS_RT = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | BS_RT;
constexpr UINT64 OS_INDICATIONS_SUPPORTED = EFI_OS_INDICATIONS_BOOT_TO_FW_UI | EFI_OS_INDICATIONS_FMP_CAPSULE_SUPPORTED;
constexpr UINT16 HW_ERROR_RECORD_SUPPORT_LEVEL = 0;

void CheckOsIndications() {
  UINT64 Value = 0;
  UINTN Size = sizeof(Value);
  UINT32 Attributes = 0;
  if (EFI_ERROR(LibRuntimeServices->GetVariable(u"OsIndications", &EFI_GLOBAL_VARIABLE, &Attributes, &Size, &Value))) {
    return;
  }
  const BOOLEAN Acceptable =
      Size == sizeof(Value) && (Value & ~OS_INDICATIONS_SUPPORTED) == 0 && Attributes == NV_BS_RT;
  if (!Acceptable) LibRuntimeServices->SetVariable(u"OsIndications", &EFI_GLOBAL_VARIABLE, 0, 0, nullptr);
}

}  // namespace

void BdsCheckConsoleVariable(const CHAR16* Name) {
  UINTN Size = 0;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(
      static_cast<EFI_DEVICE_PATH_PROTOCOL*>(BootOptReadVariable(Name, &EFI_GLOBAL_VARIABLE, &Size)));
  if (Path && !DevPathIsValid(Path.Get(), Size)) {
    LibRuntimeServices->SetVariable(Name, &EFI_GLOBAL_VARIABLE, NV_BS_RT, 0, nullptr);
  }
}

void BdsSanitizeGlobalVariables() {
  for (const CHAR16* Name : {u"ConIn", u"ConOut", u"ErrOut"}) BdsCheckConsoleVariable(Name);
  const UINT64 Supported = OS_INDICATIONS_SUPPORTED;
  BdsSetVariableOrReport(u"OsIndicationsSupported", &EFI_GLOBAL_VARIABLE, BS_RT, sizeof(Supported), &Supported);
  CheckOsIndications();
}

void BdsSetHwErrRecSupport() {
  if (HW_ERROR_RECORD_SUPPORT_LEVEL == 0) return;
  const UINT16 Level = HW_ERROR_RECORD_SUPPORT_LEVEL;
  LibRuntimeServices->SetVariable(u"HwErrRecSupport", &EFI_GLOBAL_VARIABLE, NV_BS_RT, sizeof(Level), &Level);
}
