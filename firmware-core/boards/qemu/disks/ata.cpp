// The ATA and ATAPI commands above the controllers: identify, a CD's media, and block I/O in large commands,
// each run through the controller's own routine.
#include "firmware-core/boards/qemu/disks/ata.h"

#include "foundation/device-path/device_path.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "uefi/buses/pci.h"

namespace {

ATA_DEVICE* DeviceOf(EFI_BLOCK_IO_PROTOCOL* This) {
  if (!This) return nullptr;
  auto* Device = BASE_CR(This, ATA_DEVICE, BlockIo);
  return Device->Signature == ATA_DEVICE_SIGNATURE ? Device : nullptr;
}

void PutBigEndian32(UINT8* At, UINT32 Value) {
  At[0] = UINT8(Value >> 24), At[1] = UINT8(Value >> 16), At[2] = UINT8(Value >> 8), At[3] = UINT8(Value);
}

UINT32 BigEndian32(const UINT8* At) { return UINT32(At[0]) << 24 | UINT32(At[1]) << 16 | UINT32(At[2]) << 8 | At[3]; }

EFI_STATUS Packet(ATA_DEVICE* Device, const UINT8 (&Cdb)[ATAPI_PACKET_SIZE], void* Buffer, UINTN Bytes, bool Write) {
  return Device->Run(Device, {ATA_CMD_PACKET, 0, 0, 0, Cdb, Buffer, Bytes, Write});
}

// Moves Size bytes from Lba on in commands of at most MaxBlocks blocks.
EFI_STATUS Transfer(ATA_DEVICE* Device, EFI_LBA Lba, UINTN Size, void* Buffer, bool Write) {
  const UINT32 BlockSize = Device->Media.BlockSize;
  auto* Bytes = static_cast<UINT8*>(Buffer);
  for (UINTN Blocks = Size / BlockSize; Blocks;) {
    const UINT32 Now = UINT32(Blocks < Device->MaxBlocks ? Blocks : Device->MaxBlocks);
    EFI_STATUS Status;
    if (Device->Atapi) {
      UINT8 Cdb[ATAPI_PACKET_SIZE] = {0x28};  // READ (10)
      PutBigEndian32(Cdb + 2, UINT32(Lba));
      Cdb[7] = UINT8(Now >> 8), Cdb[8] = UINT8(Now);
      Status = Packet(Device, Cdb, Bytes, UINTN(Now) * BlockSize, false);
    } else {
      Status = Device->Run(Device, {Write ? Device->WriteOpcode : Device->ReadOpcode, 0, Lba, Now, nullptr, Bytes,
                                    UINTN(Now) * BlockSize, Write});
    }
    if (EFI_ERROR(Status)) return EFI_DEVICE_ERROR;
    Bytes += UINTN(Now) * BlockSize;
    Lba += Now;
    Blocks -= Now;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AtaReset(EFI_BLOCK_IO_PROTOCOL* This, BOOLEAN) {
  return DeviceOf(This) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI AtaReadBlocks(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, void* Buffer) {
  ATA_DEVICE* Device = DeviceOf(This);
  if (!Device) return EFI_INVALID_PARAMETER;
  TRY(DiskRequestCheck(Device->Media, MediaId, Lba, Size, Buffer));
  return Transfer(Device, Lba, Size, Buffer, false);
}

EFI_STATUS EFIAPI AtaWriteBlocks(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, void* Buffer) {
  ATA_DEVICE* Device = DeviceOf(This);
  if (!Device) return EFI_INVALID_PARAMETER;
  if (Device->Media.ReadOnly && Device->Media.MediaPresent && MediaId == Device->Media.MediaId)
    return EFI_WRITE_PROTECTED;
  TRY(DiskRequestCheck(Device->Media, MediaId, Lba, Size, Buffer));
  return Transfer(Device, Lba, Size, Buffer, true);
}

EFI_STATUS EFIAPI AtaFlushBlocks(EFI_BLOCK_IO_PROTOCOL* This) {
  ATA_DEVICE* Device = DeviceOf(This);
  if (!Device) return EFI_INVALID_PARAMETER;
  if (Device->Atapi || !Device->Media.MediaPresent) return EFI_SUCCESS;
  const UINT8 Opcode = Device->Lba48 ? ATA_CMD_FLUSH_CACHE_EXT : ATA_CMD_FLUSH_CACHE;
  return EFI_ERROR(Device->Run(Device, {Opcode, 0, 0, 0, nullptr, nullptr, 0, false})) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// IDENTIFY data words of a disk.
constexpr UINTN WORD_CONFIGURATION = 0, WORD_SECTORS28 = 60, WORD_FEATURES83 = 83, WORD_ENABLED85 = 85,
                WORD_SECTORS48 = 100, WORD_SECTOR_SIZES = 106, WORD_LOGICAL_SIZE = 117;

void DiskMediaFromIdentify(ATA_DEVICE* Device, const UINT16 (&Words)[256]) {
  Device->Lba48 = Words[WORD_FEATURES83] & (1u << 10);
  UINT64 Sectors = UINT64(Words[WORD_SECTORS28 + 1]) << 16 | Words[WORD_SECTORS28];
  if (Device->Lba48) {
    Sectors = 0;
    for (UINTN Index = 4; Index-- > 0;) Sectors = Sectors << 16 | Words[WORD_SECTORS48 + Index];
  }
  UINT32 BlockSize = ATA_SECTOR_SIZE, PerPhysical = 1;
  const UINT16 Sizes = Words[WORD_SECTOR_SIZES];
  if ((Sizes & 0xC000) == 0x4000) {
    if (Sizes & (1u << 12)) {
      const UINT32 InWords = UINT32(Words[WORD_LOGICAL_SIZE + 1]) << 16 | Words[WORD_LOGICAL_SIZE];
      if (InWords >= 256 && InWords <= 0x8000) BlockSize = InWords * 2;
    }
    if (Sizes & (1u << 13)) PerPhysical = 1u << (Sizes & 0xF);
  }
  EFI_BLOCK_IO_MEDIA& Media = Device->Media;
  Media.RemovableMedia = (Words[WORD_CONFIGURATION] & (1u << 7)) != 0;
  Media.MediaPresent = Sectors != 0;
  Media.ReadOnly = false;
  Media.WriteCaching = (Words[WORD_ENABLED85] & (1u << 5)) != 0;
  Media.BlockSize = BlockSize;
  Media.LastBlock = Sectors ? Sectors - 1 : 0;
  Media.LogicalBlocksPerPhysicalBlock = PerPhysical;
}

}  // namespace

EFI_STATUS DiskRequestCheck(const EFI_BLOCK_IO_MEDIA& Media, UINT32 MediaId, EFI_LBA Lba, UINTN Size,
                            const void* Buffer) {
  if (MediaId != Media.MediaId) return EFI_MEDIA_CHANGED;
  if (!Media.MediaPresent) return EFI_NO_MEDIA;
  if (!Buffer) return EFI_INVALID_PARAMETER;
  if (Size % Media.BlockSize) return EFI_BAD_BUFFER_SIZE;
  if (Media.IoAlign > 1 && reinterpret_cast<UINTN>(Buffer) % Media.IoAlign) return EFI_INVALID_PARAMETER;
  if (Size == 0) return EFI_SUCCESS;
  if (Lba > Media.LastBlock || Size / Media.BlockSize > Media.LastBlock + 1 - Lba) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

EFI_STATUS AtapiMediaDetect(ATA_DEVICE* Device) {
  EFI_BLOCK_IO_MEDIA& Media = Device->Media;
  Media.RemovableMedia = true;
  Media.ReadOnly = true;
  Media.MediaPresent = false;
  Media.BlockSize = ATAPI_CD_BLOCK_SIZE;
  Media.LastBlock = 0;
  // A fresh drive answers its first commands with a unit attention; a drive without a disc says so in its sense.
  bool Ready = false;
  for (UINTN Try = 0; Try < 4 && !Ready; ++Try) {
    const UINT8 TestUnitReady[ATAPI_PACKET_SIZE] = {0x00};
    if (!EFI_ERROR(Packet(Device, TestUnitReady, nullptr, 0, false))) {
      Ready = true;
      break;
    }
    alignas(8) UINT8 Sense[18] = {};
    const UINT8 RequestSense[ATAPI_PACKET_SIZE] = {0x03, 0, 0, 0, sizeof(Sense)};
    if (EFI_ERROR(Packet(Device, RequestSense, Sense, sizeof(Sense), false))) return EFI_SUCCESS;
    const UINT8 Key = Sense[2] & 0xF, Code = Sense[12];
    if (Key == 2 && Code == 0x3A) return EFI_SUCCESS;  // medium not present
  }
  if (!Ready) return EFI_SUCCESS;
  alignas(8) UINT8 Capacity[8] = {};
  const UINT8 ReadCapacity[ATAPI_PACKET_SIZE] = {0x25};
  if (EFI_ERROR(Packet(Device, ReadCapacity, Capacity, sizeof(Capacity), false))) return EFI_SUCCESS;
  Media.LastBlock = BigEndian32(Capacity);
  Media.MediaPresent = true;
  return EFI_SUCCESS;
}

EFI_STATUS AtaDeviceIdentify(ATA_DEVICE* Device, const ATA_OPCODES& Opcodes) {
  Device->Signature = ATA_DEVICE_SIGNATURE;
  Device->BlockIo = {
      EFI_BLOCK_IO_PROTOCOL_REVISION3, &Device->Media, AtaReset, AtaReadBlocks, AtaWriteBlocks, AtaFlushBlocks};
  alignas(8) UINT16 Words[256] = {};
  TRY(Device->Run(Device, {Device->Atapi ? ATA_CMD_IDENTIFY_PACKET : ATA_CMD_IDENTIFY, 0, 0, 1, nullptr, Words,
                           sizeof(Words), false}));
  if (Device->Atapi) {
    Device->ReadOpcode = Device->WriteOpcode = 0;
    return AtapiMediaDetect(Device);
  }
  DiskMediaFromIdentify(Device, Words);
  Device->ReadOpcode = Device->Lba48 ? Opcodes.Read48 : Opcodes.Read28;
  Device->WriteOpcode = Device->Lba48 ? Opcodes.Write48 : Opcodes.Write28;
  if (!Device->Lba48 && Device->MaxBlocks > 256) Device->MaxBlocks = 256;
  return EFI_SUCCESS;
}

EFI_STATUS AtaDeviceInstall(ATA_DEVICE* Device, EFI_HANDLE Controller, EFI_HANDLE DriverHandle,
                            const EFI_DEVICE_PATH_PROTOCOL* ParentPath, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(DevPathAppendNode(ParentPath, Node));
  if (!Path) return EFI_OUT_OF_RESOURCES;
  EFI_HANDLE Handle = nullptr;
  TRY(LibBootServices->InstallMultipleProtocolInterfaces(&Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Path.Get(),
                                                         &EFI_BLOCK_IO_PROTOCOL_GUID, &Device->BlockIo, nullptr));
  void* Interface = nullptr;
  const EFI_STATUS Status = LibBootServices->OpenProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, &Interface,
                                                          DriverHandle, Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR(Status)) {
    LibBootServices->UninstallMultipleProtocolInterfaces(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Path.Get(),
                                                         &EFI_BLOCK_IO_PROTOCOL_GUID, &Device->BlockIo, nullptr);
    return Status;
  }
  Device->Handle = Handle;
  Device->Path = Path.Release();
  return EFI_SUCCESS;
}

EFI_STATUS AtaDeviceUninstall(ATA_DEVICE* Device, EFI_HANDLE Controller, EFI_HANDLE DriverHandle) {
  if (!Device->Handle) return EFI_SUCCESS;
  LibBootServices->CloseProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, DriverHandle, Device->Handle);
  const EFI_STATUS Status =
      LibBootServices->UninstallMultipleProtocolInterfaces(Device->Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Device->Path,
                                                           &EFI_BLOCK_IO_PROTOCOL_GUID, &Device->BlockIo, nullptr);
  if (EFI_ERROR(Status)) {
    void* Interface = nullptr;
    LibBootServices->OpenProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, &Interface, DriverHandle, Device->Handle,
                                  EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    return EFI_DEVICE_ERROR;
  }
  PoolFree(Device->Path);
  Device->Path = nullptr;
  Device->Handle = nullptr;
  return EFI_SUCCESS;
}

ATA_DEVICE* AtaDeviceOfHandle(EFI_HANDLE Child, EFI_HANDLE Controller, EFI_HANDLE DriverHandle) {
  EFI_BLOCK_IO_PROTOCOL* BlockIo = nullptr;
  if (EFI_ERROR(LibBootServices->OpenProtocol(Child, &EFI_BLOCK_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&BlockIo),
                                              DriverHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
    return nullptr;
  return DeviceOf(BlockIo);
}

EFI_STATUS AtaControllerSupported(EFI_HANDLE Controller, EFI_HANDLE DriverHandle,
                                  const EFI_DEVICE_PATH_PROTOCOL* Remaining, UINT8 NodeSubType, UINT8 SubClass,
                                  INT16 Interface) {
  if (Remaining && !DevPathIsEnd(Remaining) &&
      (DevPathNodeType(Remaining) != MESSAGING_DEVICE_PATH || DevPathNodeSubType(Remaining) != NodeSubType))
    return EFI_UNSUPPORTED;
  EFI_PCI_IO_PROTOCOL* PciIo = nullptr;
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&PciIo),
                                    DriverHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  UINT8 Class[3] = {};
  PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET, 3, Class);
  LibBootServices->CloseProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, DriverHandle, Controller);
  const bool Matches =
      Class[2] == PCI_CLASS_MASS_STORAGE && Class[1] == SubClass && (Interface < 0 || Class[0] == UINT8(Interface));
  return Matches ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS AtaControllerOpen(EFI_HANDLE Controller, EFI_HANDLE DriverHandle, EFI_PCI_IO_PROTOCOL** PciIo,
                             EFI_DEVICE_PATH_PROTOCOL** Path) {
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, reinterpret_cast<void**>(PciIo),
                                    DriverHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  const EFI_STATUS Status =
      LibBootServices->OpenProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<void**>(Path),
                                    DriverHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) AtaControllerClose(Controller, DriverHandle);
  return Status;
}

void AtaControllerClose(EFI_HANDLE Controller, EFI_HANDLE DriverHandle) {
  LibBootServices->CloseProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, DriverHandle, Controller);
}

EFI_STATUS AtaChildrenStop(EFI_HANDLE Controller, EFI_HANDLE DriverHandle, UINTN Count, EFI_HANDLE* Children) {
  bool AllGone = true;
  for (UINTN Index = 0; Index < Count; ++Index) {
    ATA_DEVICE* Device = AtaDeviceOfHandle(Children[Index], Controller, DriverHandle);
    if (!Device || EFI_ERROR(AtaDeviceUninstall(Device, Controller, DriverHandle))) AllGone = false;
  }
  return AllGone ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
