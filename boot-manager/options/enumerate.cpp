// Boot-option enumeration: options that can no longer work are deleted, then every whole block device, every
// file system with a removable-media boot file, every load-file device and every firmware volume holding the
// shell gets an option, named in the platform language.
#include "boot-manager/options/boot_extensions.h"
#include "boot-manager/options/boot_options.h"
#include "boot_descriptions_strings.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/base-additions/fv_file_node.h"
#include "libraries/load-option/load_option.h"
#include "pi/firmware_volume2.h"
#include "tolv/boot_manager.h"
#include "uefi/global_variable.h"
#include "uefi/images/load_file.h"
#include "uefi/images/pe_image.h"
#include "uefi/storage/block_io.h"
#include "uefi/storage/simple_file_system.h"

namespace {

constexpr UINT32 NV_BS = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 NV_BS_RT = NV_BS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINTN DESCRIPTION_CHARS = 40;
constexpr UINTN ACPI_HID_NODE_LENGTH = 12;

BOOLEAN Enumerated = FALSE;

// The description row of each kind of block device, with its counter.
enum DESCRIPTION_COUNTER { COUNT_FLOPPY, COUNT_CDROM, COUNT_HARDDRIVE, COUNT_USB, COUNT_SCSI, COUNT_MISC, COUNT_ROWS };

struct DESCRIPTION_ROW {
  EFI_STRING_ID Text;
  DESCRIPTION_COUNTER Counter;
};

DESCRIPTION_ROW DescriptionFor(BOOT_DEVICE_KIND Kind, BOOLEAN Removable) {
  switch (Kind) {
    case BOOT_DEVICE_FLOPPY: return {STR_DESCRIPTION_FLOPPY, COUNT_FLOPPY};
    case BOOT_DEVICE_ATAPI:
    case BOOT_DEVICE_SATA:
      return Removable ? DESCRIPTION_ROW{STR_DESCRIPTION_CDROM, COUNT_CDROM}
                       : DESCRIPTION_ROW{STR_DESCRIPTION_HARDDRIVE, COUNT_HARDDRIVE};
    case BOOT_DEVICE_USB: return {STR_DESCRIPTION_USB, COUNT_USB};
    case BOOT_DEVICE_SCSI: return {STR_DESCRIPTION_SCSI, COUNT_SCSI};
    default: return {STR_DESCRIPTION_MISC, COUNT_MISC};
  }
}

void FormatDescription(CHAR16* Buffer, EFI_STRING_ID Text, UINTN Counter) {
  PoolPtr<CHAR16> String(BootOptGetString(Text));
  const CHAR16* Shown = String ? String.Get() : u"";
  if (Counter == 0) {
    FormatSPrint(Buffer, DESCRIPTION_CHARS * sizeof(CHAR16), u"%s", Shown);
  } else {
    FormatSPrint(Buffer, DESCRIPTION_CHARS * sizeof(CHAR16), u"%s %d", Shown, Counter);
  }
}

// Both values as read, NUL or not: equal when they have the same bytes.
BOOLEAN SameLanguage(const void* First, UINTN FirstSize, const void* Second, UINTN SecondSize) {
  return First && Second && FirstSize == SecondSize && MemCompare(First, Second, FirstSize) == 0;
}

// TRUE when enumeration is already done for the current language. Writes "LastEnumLang" when it is not.
BOOLEAN AlreadyEnumerated() {
  if (!Enumerated) return FALSE;
  UINTN LastSize = 0, PlatformSize = 0;
  PoolPtr<UINT8> Last(
      static_cast<UINT8*>(BootOptReadVariable(u"LastEnumLang", &LAST_ENUM_LANG_VARIABLE_GUID, &LastSize)));
  PoolPtr<UINT8> Platform(
      static_cast<UINT8*>(BootOptReadVariable(u"PlatformLang", &EFI_GLOBAL_VARIABLE, &PlatformSize)));
  if (SameLanguage(Last.Get(), LastSize, Platform.Get(), PlatformSize)) return TRUE;
  LibRuntimeServices->SetVariable(u"LastEnumLang", &LAST_ENUM_LANG_VARIABLE_GUID, NV_BS, PlatformSize, Platform.Get());
  return FALSE;
}

PoolPtr<EFI_HANDLE> HandlesWith(const EFI_GUID* Protocol, UINTN* Count) {
  PoolPtr<EFI_HANDLE> Handles;
  *Count = 0;
  if (EFI_ERROR(LibBootServices->LocateHandleBuffer(ByProtocol, Protocol, nullptr, Count, Handles.Out()))) *Count = 0;
  return Handles;
}

void* ProtocolOf(EFI_HANDLE Handle, const EFI_GUID* Protocol) {
  void* Interface = nullptr;
  return EFI_ERROR(LibBootServices->HandleProtocol(Handle, Protocol, &Interface)) ? nullptr : Interface;
}

void RegisterBlockDevices(LIST_LINK* List) {
  UINTN Counters[COUNT_ROWS] = {};
  UINTN Count;
  PoolPtr<EFI_HANDLE> Handles = HandlesWith(&EFI_BLOCK_IO_PROTOCOL_GUID, &Count);
  for (const BOOLEAN Removable : {TRUE, FALSE}) {
    for (UINTN Index = 0; Index < Count; Index++) {
      auto* BlockIo = static_cast<EFI_BLOCK_IO_PROTOCOL*>(ProtocolOf(Handles[Index], &EFI_BLOCK_IO_PROTOCOL_GUID));
      if (BlockIo == nullptr || BlockIo->Media == nullptr || BlockIo->Media->LogicalPartition) continue;
      if (BOOLEAN(BlockIo->Media->RemovableMedia != 0) != Removable) continue;
      const DESCRIPTION_ROW Row = DescriptionFor(BootOptDeviceType(DevPathOfHandle(Handles[Index])), Removable);
      CHAR16 Description[DESCRIPTION_CHARS];
      FormatDescription(Description, Row.Text, Counters[Row.Counter]);
      BootOptRegisterIfNew(Handles[Index], List, Description);
      Counters[Row.Counter]++;
    }
  }
}

void RegisterNonBlockFileSystems(LIST_LINK* List) {
  UINTN Counter = 0;
  UINTN Count;
  PoolPtr<EFI_HANDLE> Handles = HandlesWith(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    if (ProtocolOf(Handles[Index], &EFI_BLOCK_IO_PROTOCOL_GUID)) continue;
    UINT8 Dos[64];
    UINT8 Pe[264];
    if (EFI_ERROR(BootOptReadPeHeader(Handles[Index], BOOT_OPTION_REMOVABLE_FILE, Dos, Pe)) ||
        !BootOptIsBootableApplication(Pe)) {
      BootOptDeleteForHandle(Handles[Index]);
      continue;
    }
    CHAR16 Description[DESCRIPTION_CHARS];
    FormatDescription(Description, STR_DESCRIPTION_NON_BLOCK, Counter++);
    BootOptRegisterIfNew(Handles[Index], List, Description);
  }
}

void RegisterLoadFileDevices(LIST_LINK* List) {
  UINTN Count;
  PoolPtr<EFI_HANDLE> Handles = HandlesWith(&EFI_LOAD_FILE_PROTOCOL_GUID, &Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16 Description[DESCRIPTION_CHARS];
    FormatDescription(Description, STR_DESCRIPTION_NETWORK, Index);
    BootOptRegisterIfNew(Handles[Index], List, Description);
  }
}

void RegisterShellVolumes(LIST_LINK* List) {
  UINTN Count;
  PoolPtr<EFI_HANDLE> Handles = HandlesWith(&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    auto* Fv =
        static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(ProtocolOf(Handles[Index], &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID));
    if (Fv == nullptr) continue;
    UINTN Size = 0;
    EFI_FV_FILETYPE Type;
    EFI_FV_FILE_ATTRIBUTES Attributes;
    UINT32 Authentication;
    if (EFI_ERROR(Fv->ReadFile(Fv, &SHELL_FILE_GUID, nullptr, &Size, &Type, &Attributes, &Authentication))) continue;
    BootOptRegisterShell(Handles[Index], List);
  }
}

BOOLEAN IsBbsPath(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  return DevPathNodeType(Path) == BBS_DEVICE_PATH && DevPathNodeSubType(Path) == BBS_BBS_DP;
}

// The first device path of a well-formed option variable, or NULL.
PoolPtr<UINT8> ReadOption(UINT16 Number, BOOLEAN* Exists, const EFI_DEVICE_PATH_PROTOCOL** Path) {
  CHAR16 Name[BOOT_OPTION_NAME_BYTES / sizeof(CHAR16)];
  BootOptFormatName(Name, u"BootOrder", Number);
  UINTN Size = 0;
  PoolPtr<UINT8> Option(static_cast<UINT8*>(BootOptReadVariable(Name, &EFI_GLOBAL_VARIABLE, &Size)));
  *Exists = Option.Get() != nullptr;
  *Path = nullptr;
  if (Option && BootOptIsValidLoadOption(Option.Get(), Size)) {
    const UINTN DescriptionSize =
        LoadOptionDescriptionSize(Option.Get() + LOAD_OPTION_HEADER_SIZE, Size - LOAD_OPTION_HEADER_SIZE);
    *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Option.Get() + 6 + DescriptionSize);
  }
  return Option;
}

void DeleteOption(UINT16 Number) {
  CHAR16 Name[BOOT_OPTION_NAME_BYTES / sizeof(CHAR16)];
  BootOptFormatName(Name, u"BootOrder", Number);
  LibRuntimeServices->SetVariable(Name, &EFI_GLOBAL_VARIABLE, NV_BS_RT, 0, nullptr);
}

// Walks "BootOrder" and keeps the entries for which Keep answers TRUE; an entry whose option variable is gone
// is dropped. Keep may set *Stop to end the walk (the rest is kept). Writes the order back.
template <typename KEEP>
EFI_STATUS FilterBootOrder(KEEP Keep) {
  UINTN Size = 0;
  PoolPtr<UINT16> Order(static_cast<UINT16*>(BootOptReadVariable(u"BootOrder", &EFI_GLOBAL_VARIABLE, &Size)));
  if (!Order) return EFI_NOT_FOUND;
  const UINTN Count = Size / sizeof(UINT16);
  UINTN Kept = 0;
  BOOLEAN Stop = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    const UINT16 Number = Order[Index];
    if (!Stop) {
      BOOLEAN Exists;
      const EFI_DEVICE_PATH_PROTOCOL* Path;
      PoolPtr<UINT8> Option = ReadOption(Number, &Exists, &Path);
      if (!Exists || !Keep(Number, Path, &Stop)) continue;
    }
    Order[Kept++] = Number;
  }
  return LibRuntimeServices->SetVariable(u"BootOrder", &EFI_GLOBAL_VARIABLE, NV_BS_RT, Kept * sizeof(UINT16),
                                         Order.Get());
}

}  // namespace

void BootOptEnumerationReset() { Enumerated = FALSE; }

EFI_STATUS BootOptEnumerateAll(LIST_LINK* List) {
  if (AlreadyEnumerated()) return BootOptBuildList(List, u"BootOrder");
  LegacyDeleteInvalidOptions();
  LegacyAddMissingOptions();
  LegacyUpdateDevOrder();
  BootOptDeleteInvalid();
  RegisterBlockDevices(List);
  RegisterNonBlockFileSystems(List);
  RegisterLoadFileDevices(List);
  RegisterShellVolumes(List);
  const EFI_STATUS Status = BootOptBuildList(List, u"BootOrder");
  Enumerated = TRUE;
  return Status;
}

void BootOptRegisterIfNew(EFI_HANDLE Device, LIST_LINK* List, const CHAR16* Description) {
  const EFI_DEVICE_PATH_PROTOCOL* Path = DevPathOfHandle(Device);
  if (Path) BootOptRegister(List, Path, Description, u"BootOrder");
}

void BootOptRegisterShell(EFI_HANDLE Volume, LIST_LINK* List) {
  UINT8 Node[20 + sizeof(EFI_DEVICE_PATH_PROTOCOL)];
  FvFileDevicePath(Node, &SHELL_FILE_GUID);
  DevPathSetEndNode(Node + 20);
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(
      DevPathAppend(DevPathOfHandle(Volume), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Node)));
  if (Path) BootOptRegister(List, Path.Get(), u"EFI Internal Shell", u"BootOrder");
}

EFI_STATUS BootOptDeleteInvalid() {
  return FilterBootOrder([](UINT16 Number, const EFI_DEVICE_PATH_PROTOCOL* Path, BOOLEAN*) -> BOOLEAN {
    if (Path && IsBbsPath(Path)) return TRUE;
    if (Path && BootOptIsValidPath(Path)) return TRUE;
    DeleteOption(Number);
    return FALSE;
  });
}

EFI_STATUS BootOptDeleteForHandle(EFI_HANDLE Device) {
  const EFI_DEVICE_PATH_PROTOCOL* DevicePath = DevPathOfHandle(Device);
  if (DevicePath == nullptr) return EFI_NOT_FOUND;
  return FilterBootOrder([&](UINT16 Number, const EFI_DEVICE_PATH_PROTOCOL* Path, BOOLEAN* Stop) -> BOOLEAN {
    if (Path && !BootOptSamePath(Path, DevicePath)) return TRUE;
    DeleteOption(Number);
    if (Path) *Stop = TRUE;
    return FALSE;
  });
}

BOOLEAN BootOptIsValidPath(const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  auto Locate = [&](const EFI_GUID* Protocol, EFI_HANDLE* Handle, EFI_DEVICE_PATH_PROTOCOL** Remaining) {
    *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(DevicePath);
    return !EFI_ERROR(LibBootServices->LocateDevicePath(Protocol, Remaining, Handle));
  };
  EFI_HANDLE Handle = nullptr;
  EFI_DEVICE_PATH_PROTOCOL* Remaining = nullptr;

  if (Locate(&EFI_LOAD_FILE_PROTOCOL_GUID, &Handle, &Remaining) ||
      (BootOptConnectDevicePath(DevicePath), Locate(&EFI_LOAD_FILE_PROTOCOL_GUID, &Handle, &Remaining))) {
    return DevPathIsEnd(Remaining);
  }
  const EFI_DEVICE_PATH_PROTOCOL* Last = DevicePath;
  for (const EFI_DEVICE_PATH_PROTOCOL* Node = DevicePath; !DevPathIsEnd(Node); Node = DevPathNextNode(Node)) {
    if (DevPathNodeType(Node) == MESSAGING_DEVICE_PATH &&
        (DevPathNodeSubType(Node) == MSG_USB_CLASS_DP || DevPathNodeSubType(Node) == MSG_USB_WWID_DP)) {
      return TRUE;
    }
    Last = Node;
  }
  if (DevPathNodeType(Last) == MEDIA_DEVICE_PATH && DevPathNodeSubType(Last) == MEDIA_FILEPATH_DP) return TRUE;
  if (DevPathNodeType(Last) == MEDIA_DEVICE_PATH && DevPathNodeSubType(Last) == MEDIA_PIWG_FW_FILE_DP) {
    const EFI_GUID* File = FvFileNodeName(Last);
    EFI_DEVICE_PATH_PROTOCOL* Path = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(DevicePath);
    return File && BootOptFvFilePath(&Path, File) == EFI_ALREADY_STARTED;
  }
  if (Locate(&EFI_BLOCK_IO_PROTOCOL_GUID, &Handle, &Remaining) ||
      (!EFI_ERROR(BootOptConnectDevicePath(DevicePath)) && Locate(&EFI_BLOCK_IO_PROTOCOL_GUID, &Handle, &Remaining))) {
    return ProtocolOf(Handle, &EFI_BLOCK_IO_PROTOCOL_GUID) != nullptr;
  }
  return Locate(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Handle, &Remaining);
}

BOOT_DEVICE_KIND BootOptDeviceType(const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  if (DevicePath == nullptr) return BOOT_DEVICE_UNSUPPORTED;
  for (const EFI_DEVICE_PATH_PROTOCOL* Node = DevicePath; !DevPathIsEnd(Node); Node = DevPathNextNode(Node)) {
    const UINT8 Type = DevPathNodeType(Node);
    const UINT8 SubType = DevPathNodeSubType(Node);
    if (Type == BBS_DEVICE_PATH) return BOOT_DEVICE_LEGACY;
    if (Type == ACPI_DEVICE_PATH && SubType == ACPI_DP && DevPathNodeLength(Node) >= ACPI_HID_NODE_LENGTH) {
      const UINT32 Hid = MemReadUnaligned32(reinterpret_cast<const UINT8*>(Node) + 4);
      if ((Hid >> 16) == 0x0604) return BOOT_DEVICE_FLOPPY;
    }
    if (Type == MEDIA_DEVICE_PATH && SubType == MEDIA_HARDDRIVE_DP) return BOOT_DEVICE_HARD_DRIVE;
    if (Type == MEDIA_DEVICE_PATH && SubType == MEDIA_CDROM_DP) return BOOT_DEVICE_CDROM;
    if (Type != MESSAGING_DEVICE_PATH) continue;
    // A messaging node decides only at the end of the path, or just before a logical-unit node that ends it.
    const EFI_DEVICE_PATH_PROTOCOL* Next = DevPathNextNode(Node);
    const BOOLEAN Decides = DevPathIsEnd(Next) || (DevPathNodeSubType(Next) == MSG_DEVICE_LOGICAL_UNIT_DP &&
                                                   !DevPathIsEnd(Next) && DevPathIsEnd(DevPathNextNode(Next)));
    if (!Decides) continue;
    switch (SubType) {
      case MSG_ATAPI_DP: return BOOT_DEVICE_ATAPI;
      case MSG_SCSI_DP: return BOOT_DEVICE_SCSI;
      case MSG_USB_DP: return BOOT_DEVICE_USB;
      case MSG_MAC_ADDR_DP:
      case MSG_IPv4_DP:
      case MSG_IPv6_DP:
      case MSG_VLAN_DP: return BOOT_DEVICE_NETWORK;
      case MSG_SATA_DP: return BOOT_DEVICE_SATA;
      default: return BOOT_DEVICE_OTHER_MESSAGING;
    }
  }
  return BOOT_DEVICE_UNSUPPORTED;
}
