// The secure-boot modes as the form reads and changes them, and the filling of the form's varstore image.
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/services/variables.h"
#include "foundation/status.h"
#include "key_config.h"
#include "tolv/secure_boot.h"
#include "uefi/global_variable.h"

namespace {
constexpr UINT32 MODE_ATTRIBUTES = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The three mode bytes of each mode, in the order SetupMode, AuditMode, DeployedMode.
constexpr UINT8 MODE_BYTES[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 1}};

// The first byte of a variable, when it exists.
bool ReadByte(const CHAR16* Name, const EFI_GUID* Guid, UINT8* Value) {
  void* Data = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(VarReadAlloc(Name, Guid, &Data, &Size)) || !Data) return false;
  const bool Found = Size >= 1;
  if (Found) *Value = *static_cast<UINT8*>(Data);
  PoolFree(Data);
  return Found;
}

EFI_STATUS WriteModeByte(const CHAR16* Name, UINT8 Value) {
  return LibRuntimeServices->SetVariable(Name, &EFI_GLOBAL_VARIABLE, MODE_ATTRIBUTES, 1, &Value);
}
}  // namespace

const CHAR16* SbCfgModeName(UINT8 Mode) {
  static const CHAR16* const NAMES[] = {u"UserMode", u"SetupMode", u"AuditMode", u"DeployedMode"};
  return Mode < 4 ? NAMES[Mode] : nullptr;
}

EFI_STATUS SbCfgSaveSecureBootEnable(UINT8 Value) {
  return LibRuntimeServices->SetVariable(SECURE_BOOT_ENABLE_NAME, &SECURE_BOOT_ENABLE_VARIABLE_GUID,
                                         SECURE_BOOT_PLATFORM_ATTRIBUTES, 1, &Value);
}

EFI_STATUS SbCfgSetCustomMode(UINT8 Mode) {
  return LibRuntimeServices->SetVariable(CUSTOM_MODE_NAME, &CUSTOM_MODE_VARIABLE_GUID, SECURE_BOOT_PLATFORM_ATTRIBUTES,
                                         1, &Mode);
}

void SbCfgGetCurrentMode(UINT8* Mode) {
  UINT8 Bytes[3];
  if (!ReadByte(u"SetupMode", &EFI_GLOBAL_VARIABLE, &Bytes[0]) ||
      !ReadByte(u"AuditMode", &EFI_GLOBAL_VARIABLE, &Bytes[1]) ||
      !ReadByte(u"DeployedMode", &EFI_GLOBAL_VARIABLE, &Bytes[2])) {
    return;
  }
  for (UINT8 Candidate = 0; Candidate < 4; Candidate++) {
    if (__builtin_memcmp(MODE_BYTES[Candidate], Bytes, 3) == 0) {
      *Mode = Candidate;
      return;
    }
  }
}

EFI_STATUS SbCfgTransitionFromUserMode(UINT8 TargetMode) {
  if (TargetMode == SB_MODE_AUDIT) return WriteModeByte(u"AuditMode", 1);
  if (TargetMode == SB_MODE_DEPLOYED) return WriteModeByte(u"DeployedMode", 1);
  return EFI_SUCCESS;
}

EFI_STATUS SbCfgTransitionFromSetupMode(UINT8 TargetMode) {
  return TargetMode == SB_MODE_AUDIT ? WriteModeByte(u"AuditMode", 1) : EFI_SUCCESS;
}

EFI_STATUS SbCfgTransitionFromAuditMode(UINT8) { return EFI_SUCCESS; }

EFI_STATUS SbCfgTransitionFromDeployedMode(UINT8 TargetMode) {
  return TargetMode == SB_MODE_USER ? WriteModeByte(u"DeployedMode", 0) : EFI_SUCCESS;
}

EFI_STATUS SbCfgModeTransition(UINT8 CurrentMode, UINT8 TargetMode) {
  TRY(SbCfgSetCustomMode(1));
  switch (CurrentMode) {
    case SB_MODE_USER: return SbCfgTransitionFromUserMode(TargetMode);
    case SB_MODE_SETUP: return SbCfgTransitionFromSetupMode(TargetMode);
    case SB_MODE_AUDIT: return SbCfgTransitionFromAuditMode(TargetMode);
    case SB_MODE_DEPLOYED: return SbCfgTransitionFromDeployedMode(TargetMode);
    default: return EFI_INVALID_PARAMETER;
  }
}

BOOLEAN SbCfgUserPhysicalPresent() { return TRUE; }

void SbCfgLoadConfigData(SECUREBOOT_CONFIGURATION* Image) {
  Image->CertificateFormat = 5;
  Image->AlwaysRevocation = 1;
  // A clock that cannot be read leaves the default revocation time at zero, never at stack garbage.
  EFI_TIME Now = {};
  if (EFI_ERROR(LibRuntimeServices->GetTime(&Now, nullptr))) Now = {};
  Image->RevocationDate = {Now.Year, Now.Month, Now.Day};
  Image->RevocationTime = {Now.Hour, Now.Minute, 0};

  Image->AttemptSecureBoot = 0;
  UINT8 Value = 0;
  if (ReadByte(SECURE_BOOT_ENABLE_NAME, &SECURE_BOOT_ENABLE_VARIABLE_GUID, &Value)) {
    Image->HideSecureBoot = 0;
    Image->AttemptSecureBoot = Value == 1 ? 1 : 0;
  } else {
    Image->HideSecureBoot = 1;
  }
  Image->PhysicalPresent = SbCfgUserPhysicalPresent() ? 1 : 0;
  Value = 0;
  Image->CustomMode = ReadByte(CUSTOM_MODE_NAME, &CUSTOM_MODE_VARIABLE_GUID, &Value) ? Value : 0;
  SbCfgGetCurrentMode(&Image->CurrentMode);
  Image->HasPk = (Image->CurrentMode == SB_MODE_SETUP || Image->CurrentMode == SB_MODE_AUDIT) ? 0 : 1;
}
