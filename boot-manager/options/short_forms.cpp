// Short-form device paths. A hard-drive node alone names a partition by its signature: the block device that
// holds it is looked up first among the paths cached in "HDDP", and only on a miss among every connected block
// device. A USB class or WWID node names a USB device by its descriptors: every USB I/O handle is matched and
// the image is loaded from the first that fits.
#include "boot-manager/options/boot_extensions.h"
#include "foundation/debug/status_code_filter.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "libraries/base-additions/boot_additions.h"
#include "libraries/dxe-services/status_code.h"
#include "tolv/boot_manager.h"
#include "uefi/buses/usb_io.h"
#include "uefi/storage/block_io.h"

namespace {
constexpr UINT32 NV_BS = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINTN HDDP_MAX_INSTANCES = 12;
constexpr EFI_STATUS_CODE_VALUE LOAD_IMAGE_CODE = 0x03058000;
constexpr UINT16 USB_CLASS_NODE_LENGTH = sizeof(USB_CLASS_DEVICE_PATH);
constexpr UINT16 USB_WWID_NODE_LENGTH = sizeof(USB_WWID_DEVICE_PATH);
constexpr UINT16 ANY_ID = 0xFFFF;
constexpr UINT8 ANY_CLASS = 0xFF;

// How well a block device's partition answers a hard-drive node: an MBR signature names a disk, so for it the
// partition with the same number is preferred to any other partition of that disk.
enum class HD_MATCH { NONE, SAME_DISK, EXACT };

const HARDDRIVE_DEVICE_PATH* AsHardDrive(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  if (DevPathNodeType(Node) != MEDIA_DEVICE_PATH || DevPathNodeSubType(Node) != MEDIA_HARDDRIVE_DP ||
      DevPathNodeLength(Node) < sizeof(HARDDRIVE_DEVICE_PATH))
    return nullptr;
  return reinterpret_cast<const HARDDRIVE_DEVICE_PATH*>(Node);
}

// The first hard-drive node of a path, or NULL.
const HARDDRIVE_DEVICE_PATH* FirstHardDrive(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL* Node = Path; !DevPathIsEnd(Node); Node = DevPathNextNode(Node)) {
    if (DevPathNodeType(Node) == MEDIA_DEVICE_PATH && DevPathNodeSubType(Node) == MEDIA_HARDDRIVE_DP)
      return AsHardDrive(Node);
  }
  return nullptr;
}

HD_MATCH HardDriveMatch(const EFI_DEVICE_PATH_PROTOCOL* BlockPath, const EFI_DEVICE_PATH_PROTOCOL* HdPath) {
  if (BlockPath == nullptr || HdPath == nullptr) return HD_MATCH::NONE;
  const HARDDRIVE_DEVICE_PATH* Block = FirstHardDrive(BlockPath);
  const HARDDRIVE_DEVICE_PATH* Wanted = AsHardDrive(HdPath);
  if (Block == nullptr || Wanted == nullptr || Block->MBRType != Wanted->MBRType ||
      Block->SignatureType != Wanted->SignatureType)
    return HD_MATCH::NONE;
  if (Wanted->SignatureType == SIGNATURE_TYPE_GUID)
    return MemCompare(Block->Signature, Wanted->Signature, 16) == 0 ? HD_MATCH::EXACT : HD_MATCH::NONE;
  if (Wanted->SignatureType != SIGNATURE_TYPE_MBR || MemCompare(Block->Signature, Wanted->Signature, 4) != 0)
    return HD_MATCH::NONE;
  UINT32 BlockNumber, WantedNumber;
  MemCopy(&BlockNumber, &Block->PartitionNumber, sizeof(BlockNumber));
  MemCopy(&WantedNumber, &Wanted->PartitionNumber, sizeof(WantedNumber));
  return BlockNumber == WantedNumber ? HD_MATCH::EXACT : HD_MATCH::SAME_DISK;
}

// First, then the instances of Rest, at most HDDP_MAX_INSTANCES in all.
EFI_DEVICE_PATH_PROTOCOL* CacheWithFirst(const EFI_DEVICE_PATH_PROTOCOL* First, const EFI_DEVICE_PATH_PROTOCOL* Rest) {
  EFI_DEVICE_PATH_PROTOCOL* Cache = DevPathAppendInstance(nullptr, First);
  auto* Walk = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(Rest);
  for (UINTN Count = 1; Cache && Walk && Count < HDDP_MAX_INSTANCES; Count++) {
    UINTN Size = 0;
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Instance(DevPathNextInstance(&Walk, &Size));
    if (!Instance) break;
    EFI_DEVICE_PATH_PROTOCOL* Grown = DevPathAppendInstance(Cache, Instance.Get());
    PoolFree(Cache);
    Cache = Grown;
  }
  return Cache;
}

// Puts Hit in front of the cache, without the instances that agree with it over the shorter length, and writes
// "HDDP". A failed write changes nothing for the caller.
void CachePutFirst(const EFI_DEVICE_PATH_PROTOCOL* Cache, const EFI_DEVICE_PATH_PROTOCOL* Hit) {
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Others;
  if (Cache && DevPathHasInstance(Cache, Hit)) {
    Others.Reset(DevPathDeleteInstance(Cache, Hit));
    Cache = Others.Get();
  }
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Updated(CacheWithFirst(Hit, Cache));
  if (Updated)
    BootOptSetVariableOrReport(u"HDDP", &HDDP_VARIABLE_GUID, NV_BS, DevPathSize(Updated.Get()), Updated.Get());
}

// The cached instance that answers the node exactly and can be connected; NULL when there is none.
EFI_DEVICE_PATH_PROTOCOL* CacheHit(const EFI_DEVICE_PATH_PROTOCOL* Cache, const EFI_DEVICE_PATH_PROTOCOL* HdPath,
                                   BOOLEAN* First) {
  auto* Walk = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(Cache);
  for (*First = TRUE; Walk; *First = FALSE) {
    UINTN Size = 0;
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Instance(DevPathNextInstance(&Walk, &Size));
    if (!Instance) break;
    if (HardDriveMatch(Instance.Get(), HdPath) == HD_MATCH::EXACT &&
        !EFI_ERROR(BootOptConnectDevicePath(Instance.Get())))
      return Instance.Release();
  }
  return nullptr;
}

// The path of the block device that answers the node best: the first exact match, else the first of the disk.
EFI_DEVICE_PATH_PROTOCOL* SearchBlockDevices(const EFI_DEVICE_PATH_PROTOCOL* HdPath) {
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
  if (EFI_ERROR(
          LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_BLOCK_IO_PROTOCOL_GUID, nullptr, &Count, Handles.Out())))
    return nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* SameDisk = nullptr;
  for (UINTN Index = 0; Index < Count; Index++) {
    const EFI_DEVICE_PATH_PROTOCOL* Path = DevPathOfHandle(Handles[Index]);
    const HD_MATCH Match = HardDriveMatch(Path, HdPath);
    if (Match == HD_MATCH::EXACT) return DevPathDuplicate(Path);
    if (Match == HD_MATCH::SAME_DISK && SameDisk == nullptr) SameDisk = Path;
  }
  return SameDisk ? DevPathDuplicate(SameDisk) : nullptr;
}

void ReportLoad() {
  if (StatusCodeProgressEnabled()) StatusCodeReport(EFI_PROGRESS_CODE, LOAD_IMAGE_CODE);
}

bool IsUsbShortForm(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  if (DevPathNodeType(Node) != MESSAGING_DEVICE_PATH) return false;
  return DevPathNodeSubType(Node) == MSG_USB_CLASS_DP || DevPathNodeSubType(Node) == MSG_USB_WWID_DP;
}

bool ShortFormMatch(EFI_USB_IO_PROTOCOL* Usb, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return DevPathNodeSubType(Node) == MSG_USB_CLASS_DP ? BootOptUsbShortFormMatch(Usb, Node)
                                                      : BootOptUsbWwidMatch(Usb, Node);
}

// The part of Path's bytes before its end node.
UINTN BodySize(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  const UINTN Size = DevPathSize(Path);
  return Size >= sizeof(EFI_DEVICE_PATH_PROTOCOL) ? Size - sizeof(EFI_DEVICE_PATH_PROTOCOL) : 0;
}

// Loads from one USB device that matched: the nodes after the short form on its path, else its removable-media
// boot file.
EFI_HANDLE LoadFromUsbDevice(const EFI_DEVICE_PATH_PROTOCOL* UsbPath, const EFI_DEVICE_PATH_PROTOCOL* ShortPath) {
  EFI_HANDLE Image = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* After = DevPathNextNode(ShortPath);
  if (!DevPathIsEnd(After)) {
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Full(DevPathAppend(UsbPath, After));
    if (Full) {
      BootOptConnectDevicePath(Full.Get());
      ReportLoad();
      if (!EFI_ERROR(LibBootServices->LoadImage(TRUE, LibImageHandle, Full.Get(), nullptr, 0, &Image))) return Image;
      Image = nullptr;
    }
  }
  EFI_HANDLE Volume = BootOptFindRemovableMedia(UsbPath);
  if (Volume == nullptr) return nullptr;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> File(DevPathForFile(Volume, BOOT_OPTION_REMOVABLE_FILE));
  if (!File) return nullptr;
  ReportLoad();
  if (EFI_ERROR(LibBootServices->LoadImage(TRUE, LibImageHandle, File.Get(), nullptr, 0, &Image))) return nullptr;
  return Image;
}
}  // namespace

BOOLEAN BootOptHardDriveMatch(const EFI_DEVICE_PATH_PROTOCOL* BlockPath, const EFI_DEVICE_PATH_PROTOCOL* HdPath) {
  return HardDriveMatch(BlockPath, HdPath) != HD_MATCH::NONE;
}

EFI_DEVICE_PATH_PROTOCOL* BootOptExpandHardDrivePath(const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  if (DevicePath == nullptr || AsHardDrive(DevicePath) == nullptr) return nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* Tail = DevPathNextNode(DevicePath);
  UINTN CacheSize = 0;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Cache(
      static_cast<EFI_DEVICE_PATH_PROTOCOL*>(BootOptReadVariable(u"HDDP", &HDDP_VARIABLE_GUID, &CacheSize)));
  if (Cache && !DevPathIsValid(Cache.Get(), CacheSize)) {
    Cache.Reset();
    LibRuntimeServices->SetVariable(u"HDDP", &HDDP_VARIABLE_GUID, 0, 0, nullptr);
  }
  if (Cache) {
    BOOLEAN First = TRUE;
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Hit(CacheHit(Cache.Get(), DevicePath, &First));
    if (Hit) {
      EFI_DEVICE_PATH_PROTOCOL* Result = DevPathAppend(Hit.Get(), Tail);
      if (!First) CachePutFirst(Cache.Get(), Hit.Get());
      return Result;
    }
  }
  BootOptConnectAllDrivers();
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Found(SearchBlockDevices(DevicePath));
  if (!Found) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL* Result = DevPathAppend(Found.Get(), Tail);
  CachePutFirst(Cache.Get(), Found.Get());
  return Result;
}

BOOLEAN BootOptUsbShortFormMatch(EFI_USB_IO_PROTOCOL* UsbIo, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  if (DevPathNodeType(Node) != MESSAGING_DEVICE_PATH || DevPathNodeSubType(Node) != MSG_USB_CLASS_DP ||
      DevPathNodeLength(Node) < USB_CLASS_NODE_LENGTH)
    return FALSE;
  USB_CLASS_DEVICE_PATH Class;
  MemCopy(&Class, Node, sizeof(Class));
  EFI_USB_DEVICE_DESCRIPTOR Device;
  if (EFI_ERROR(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Device))) return FALSE;
  if (Class.VendorId != ANY_ID && Class.VendorId != Device.IdVendor) return FALSE;
  if (Class.ProductId != ANY_ID && Class.ProductId != Device.IdProduct) return FALSE;
  UINT8 Triple[3] = {Device.DeviceClass, Device.DeviceSubClass, Device.DeviceProtocol};
  if (Device.DeviceClass == 0) {
    EFI_USB_INTERFACE_DESCRIPTOR Interface;
    if (EFI_ERROR(UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Interface))) return FALSE;
    Triple[0] = Interface.InterfaceClass;
    Triple[1] = Interface.InterfaceSubClass;
    Triple[2] = Interface.InterfaceProtocol;
  }
  const UINT8 Wanted[3] = {Class.DeviceClass, Class.DeviceSubClass, Class.DeviceProtocol};
  for (UINTN Index = 0; Index < 3; Index++) {
    if (Wanted[Index] != ANY_CLASS && Wanted[Index] != Triple[Index]) return FALSE;
  }
  return TRUE;
}

BOOLEAN BootOptUsbWwidMatch(EFI_USB_IO_PROTOCOL* UsbIo, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  if (DevPathNodeType(Node) != MESSAGING_DEVICE_PATH || DevPathNodeSubType(Node) != MSG_USB_WWID_DP ||
      DevPathNodeLength(Node) < USB_WWID_NODE_LENGTH)
    return FALSE;
  USB_WWID_DEVICE_PATH Wwid;
  MemCopy(&Wwid, Node, sizeof(Wwid));
  EFI_USB_DEVICE_DESCRIPTOR Device;
  EFI_USB_INTERFACE_DESCRIPTOR Interface;
  if (EFI_ERROR(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Device)) ||
      EFI_ERROR(UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Interface)))
    return FALSE;
  if (Device.IdVendor != Wwid.VendorId || Device.IdProduct != Wwid.ProductId ||
      Interface.InterfaceNumber != Wwid.InterfaceNumber || Device.StrSerialNumber == 0)
    return FALSE;
  UINT16* Languages = nullptr;
  UINT16 TableSize = 0;
  if (EFI_ERROR(UsbIo->UsbGetSupportedLanguages(UsbIo, &Languages, &TableSize)) || !Languages || TableSize == 0)
    return FALSE;
  // The node's serial fills the rest of the node, perhaps with a final NUL; it is read unaligned.
  const auto* Serial = reinterpret_cast<const UINT8*>(Node) + USB_WWID_NODE_LENGTH;
  UINTN SerialLength = (DevPathNodeLength(Node) - USB_WWID_NODE_LENGTH) / sizeof(CHAR16);
  auto SerialAt = [&](UINTN Index) {
    CHAR16 Character;
    MemCopy(&Character, Serial + Index * sizeof(CHAR16), sizeof(Character));
    return Character;
  };
  if (SerialLength && SerialAt(SerialLength - 1) == 0) SerialLength--;
  for (UINTN Language = 0; Language < TableSize / sizeof(UINT16); Language++) {
    CHAR16* String = nullptr;
    if (EFI_ERROR(UsbIo->UsbGetStringDescriptor(UsbIo, Languages[Language], Device.StrSerialNumber, &String)) ||
        !String)
      continue;
    PoolPtr<CHAR16> Owned(String);
    UINTN Length = 0;
    while (String[Length]) Length++;
    if (Length < SerialLength) continue;
    bool Same = true;
    for (UINTN Index = 0; Same && Index < SerialLength; Index++) {
      Same = String[Length - SerialLength + Index] == SerialAt(Index);
    }
    if (Same) return TRUE;
  }
  return FALSE;
}

EFI_HANDLE BootOptExpandUsbShortForm(const EFI_DEVICE_PATH_PROTOCOL* ParentPath,
                                     const EFI_DEVICE_PATH_PROTOCOL* ShortPath) {
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
  if (EFI_ERROR(
          LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_USB_IO_PROTOCOL_GUID, nullptr, &Count, Handles.Out())))
    return nullptr;
  const UINTN ParentBody = ParentPath ? BodySize(ParentPath) : 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    void* Interface = nullptr;
    if (EFI_ERROR(LibBootServices->HandleProtocol(Handles[Index], &EFI_USB_IO_PROTOCOL_GUID, &Interface))) continue;
    const EFI_DEVICE_PATH_PROTOCOL* UsbPath = DevPathOfHandle(Handles[Index]);
    if (UsbPath == nullptr) continue;
    if (ParentPath && (BodySize(UsbPath) < ParentBody || MemCompare(UsbPath, ParentPath, ParentBody) != 0)) continue;
    if (!ShortFormMatch(static_cast<EFI_USB_IO_PROTOCOL*>(Interface), ShortPath)) continue;
    if (EFI_HANDLE Image = LoadFromUsbDevice(UsbPath, ShortPath)) return Image;
  }
  return nullptr;
}

EFI_HANDLE BootOptFindLoadedImage(const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  if (DevicePath == nullptr) return nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* Node = DevicePath;
  while (!DevPathIsEnd(Node) && !IsUsbShortForm(Node)) Node = DevPathNextNode(Node);
  if (DevPathIsEnd(Node)) return nullptr;
  if (Node == DevicePath) {
    EFI_HANDLE Image = BootOptExpandUsbShortForm(nullptr, DevicePath);
    if (Image) return Image;
    BootOptConnectUsbClass(0xFF, DevicePath);
    return BootOptExpandUsbShortForm(nullptr, DevicePath);
  }
  // The parent: the path cut before the short form, closed by an end node.
  const UINTN Prefix = UINTN(reinterpret_cast<const UINT8*>(Node) - reinterpret_cast<const UINT8*>(DevicePath));
  PoolPtr<UINT8> Parent(static_cast<UINT8*>(PoolAlloc(Prefix + sizeof(EFI_DEVICE_PATH_PROTOCOL))));
  if (!Parent) return nullptr;
  MemCopy(Parent.Get(), DevicePath, Prefix);
  DevPathSetEndNode(Parent.Get() + Prefix);
  return BootOptExpandUsbShortForm(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Parent.Get()), Node);
}
