// Console variables and their connection. A console instance that cannot be connected leaves its variable for
// good; a USB short form stays, since its device may come later.
#include "boot-manager/consoles/consoles.h"
#include "boot-manager/options/boot_options.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "libraries/base-additions/boot_additions.h"
#include "uefi/console/simple_text.h"
#include "uefi/global_variable.h"

namespace {

constexpr UINT32 BS_RT = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

BOOLEAN IsUsbShortForm(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  return DevPathNodeType(Path) == MESSAGING_DEVICE_PATH &&
         (DevPathNodeSubType(Path) == MSG_USB_CLASS_DP || DevPathNodeSubType(Path) == MSG_USB_WWID_DP);
}

// The variable when it holds a well-formed path; a damaged one counts as missing.
EFI_DEVICE_PATH_PROTOCOL* ReadConsoleVariable(const CHAR16* Name) {
  UINTN Size = 0;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(
      static_cast<EFI_DEVICE_PATH_PROTOCOL*>(BootOptReadVariable(Name, &EFI_GLOBAL_VARIABLE, &Size)));
  if (!Path || !DevPathIsValid(Path.Get(), Size)) return nullptr;
  return Path.Release();
}

}  // namespace

BOOLEAN ConsoleVarIsNv(const CHAR16* Name) {
  const UINTN Length = StrLength(Name);
  return !(Length >= 4 && StrCompare(Name + Length - 3, u"Dev") == 0);
}

EFI_STATUS ConsoleUpdateVariable(const CHAR16* Name, const EFI_DEVICE_PATH_PROTOCOL* Add,
                                 const EFI_DEVICE_PATH_PROTOCOL* Remove) {
  if (Add == Remove) return EFI_UNSUPPORTED;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Current(ReadConsoleVariable(Name));

  if (Remove && Current) {
    EFI_DEVICE_PATH_PROTOCOL* Rest = DevPathDeleteInstance(Current.Get(), Remove);
    if (Rest != Current.Get()) Current.Reset(Rest);
  }
  if (Add && !DevPathHasInstance(Current.Get(), Add)) {
    if (Current) {
      EFI_DEVICE_PATH_PROTOCOL* Rest = DevPathDeleteInstance(Current.Get(), Add);
      if (Rest != Current.Get()) Current.Reset(Rest);
    }
    EFI_DEVICE_PATH_PROTOCOL* Grown = DevPathAppendInstance(Current.Get(), Add);
    if (Grown == nullptr) return EFI_OUT_OF_RESOURCES;
    Current.Reset(Grown);
  }

  const UINTN Size = Current ? DevPathSize(Current.Get()) : 0;
  const UINT32 Attributes = ConsoleVarIsNv(Name) ? (EFI_VARIABLE_NON_VOLATILE | BS_RT) : BS_RT;
  const EFI_STATUS Status = BootOptSetVariableOrReport(Name, &EFI_GLOBAL_VARIABLE, Attributes, Size, Current.Get());
  if (Size == 0 && Status == EFI_NOT_FOUND) return EFI_SUCCESS;
  return Status;
}

EFI_STATUS ConsoleConnectVariable(const CHAR16* Name) {
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Variable(ReadConsoleVariable(Name));
  if (!Variable) return EFI_UNSUPPORTED;
  BOOLEAN Found = FALSE;
  BOOLEAN AnyInstance = FALSE;
  EFI_DEVICE_PATH_PROTOCOL* Walk = Variable.Get();
  while (Walk) {
    UINTN Size = 0;
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Instance(DevPathNextInstance(&Walk, &Size));
    if (!Instance) break;
    AnyInstance = TRUE;
    if (IsUsbShortForm(Instance.Get())) {
      if (!EFI_ERROR(BootOptConnectUsbClass(0xFF, Instance.Get()))) Found = TRUE;
    } else if (!EFI_ERROR(BootOptConnectDevicePath(Instance.Get()))) {
      Found = TRUE;
    } else {
      ConsoleUpdateVariable(Name, nullptr, Instance.Get());
    }
  }
  if (!AnyInstance) return EFI_UNSUPPORTED;
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

BOOLEAN ConsoleSelectSystemTableDevice(const CHAR16* Name, const EFI_GUID* Protocol, EFI_HANDLE* Handle,
                                       void** Interface) {
  if (*Handle != nullptr) {
    void* Current = nullptr;
    if (!EFI_ERROR(LibBootServices->HandleProtocol(*Handle, Protocol, &Current)) && Current == *Interface) {
      return FALSE;
    }
  }
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Variable(ReadConsoleVariable(Name));
  if (!Variable) return FALSE;
  EFI_DEVICE_PATH_PROTOCOL* Walk = Variable.Get();
  while (Walk) {
    UINTN Size = 0;
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Instance(DevPathNextInstance(&Walk, &Size));
    if (!Instance) break;
    EFI_DEVICE_PATH_PROTOCOL* Remaining = Instance.Get();
    EFI_HANDLE Found = nullptr;
    if (EFI_ERROR(LibBootServices->LocateDevicePath(Protocol, &Remaining, &Found))) continue;
    void* FoundInterface = nullptr;
    if (EFI_ERROR(LibBootServices->HandleProtocol(Found, Protocol, &FoundInterface))) continue;
    *Handle = Found;
    *Interface = FoundInterface;
    if (*Protocol == EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID) {
      auto* Output = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(FoundInterface);
      if (Output->Mode && Output->Mode->Mode == -1) Output->SetMode(Output, 0);
    }
    return TRUE;
  }
  return FALSE;
}

EFI_STATUS ConsoleConnectAll() {
  TRY(ConsoleConnectVariable(u"ConOut"));
  ConsoleConnectVariable(u"ConIn");
  ConsoleConnectVariable(u"ErrOut");
  EFI_SYSTEM_TABLE* Table = LibSystemTable;
  BOOLEAN Changed = FALSE;
  Changed |= ConsoleSelectSystemTableDevice(u"ConIn", &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &Table->ConsoleInHandle,
                                            reinterpret_cast<void**>(&Table->ConIn));
  Changed |= ConsoleSelectSystemTableDevice(u"ConOut", &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &Table->ConsoleOutHandle,
                                            reinterpret_cast<void**>(&Table->ConOut));
  Changed |= ConsoleSelectSystemTableDevice(u"ErrOut", &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                                            &Table->StandardErrorHandle, reinterpret_cast<void**>(&Table->StdErr));
  if (Changed) {
    Table->Hdr.CRC32 = 0;
    LibBootServices->CalculateCrc32(Table, Table->Hdr.HeaderSize, &Table->Hdr.CRC32);
  }
  return EFI_SUCCESS;
}
