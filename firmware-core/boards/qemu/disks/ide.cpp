// The pc machine's IDE controller by programmed I/O: two channels of two devices each, ATA disks and ATAPI
// drives, found by their signatures after a reset of the channel (an empty position costs no waiting). Each
// device becomes a child at .../Ata(Primary,Master,0x0). Nothing here uses DMA.
#include "firmware-core/boards/qemu/disks/ata.h"
#include "firmware-core/boards/qemu/disks/disk_drivers.h"
#include "firmware-core/storage/common/driver.h"
#include "foundation/defer.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/services/started_table.h"
#include "foundation/status.h"
#include "uefi/buses/pci.h"
#include "uefi/buses/pci_io.h"

namespace {

constexpr UINTN MAX_CONTROLLERS = 2;

// Command block registers from the channel's base, and the control block's one register.
constexpr UINT32 REG_DATA = 0, REG_FEATURES = 1, REG_COUNT = 2, REG_LBA_LOW = 3, REG_LBA_MID = 4, REG_LBA_HIGH = 5,
                 REG_DEVICE = 6, REG_COMMAND = 7, REG_STATUS = 7;
constexpr UINT8 CONTROL_NIEN = 0x02, CONTROL_SRST = 0x04;

// Where each channel's registers lie: legacy ports, or BARs in native mode (programming interface bit 0 or 2).
struct CHANNEL_PORTS {
  UINT16 Command, Control;
  UINT8 CommandBar, ControlBar;
};
constexpr CHANNEL_PORTS LEGACY_CHANNELS[2] = {{0x1F0, 0x3F6, 0, 1}, {0x170, 0x376, 2, 3}};

constexpr UINTN STEPS_READY = 500000;  // of 10 us: 5 s for a busy device
constexpr UINT16 PACKET_BYTE_LIMIT = 0xF800;

struct IDE_CONTROLLER;

struct IDE_POSITION {
  IDE_CONTROLLER* Owner;
  UINT8 Channel, Drive;
  bool Found;
  ATA_DEVICE Device;
};

struct IDE_CONTROLLER {
  EFI_HANDLE Controller;
  EFI_PCI_IO_PROTOCOL* PciIo;
  EFI_DEVICE_PATH_PROTOCOL* Path;
  UINT64 SavedAttributes;
  // Per channel: BAR index (or pass-through) and offset of the command and control registers.
  UINT8 CommandBar[2], ControlBar[2];
  UINT64 CommandBase[2], ControlBase[2];
  IDE_POSITION Positions[2][2];
};

EFI_STATUS EFIAPI IdeSupported(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*);
EFI_STATUS EFIAPI IdeStart(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*);
EFI_STATUS EFIAPI IdeStop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, UINTN, EFI_HANDLE*);

STORAGE_DRIVER Driver =
    STORAGE_DRIVER_INIT(IdeSupported, IdeStart, IdeStop, u"IDE Driver", u"IDE Controller", &EFI_PCI_IO_PROTOCOL_GUID);
STARTED_TABLE<IDE_CONTROLLER, MAX_CONTROLLERS> Controllers;

UINT8 In8(IDE_CONTROLLER* Ide, UINT8 Channel, UINT32 Register) {
  UINT8 Value = 0xFF;
  Ide->PciIo->Io.Read(Ide->PciIo, EfiPciIoWidthUint8, Ide->CommandBar[Channel], Ide->CommandBase[Channel] + Register, 1,
                      &Value);
  return Value;
}

void Out8(IDE_CONTROLLER* Ide, UINT8 Channel, UINT32 Register, UINT8 Value) {
  Ide->PciIo->Io.Write(Ide->PciIo, EfiPciIoWidthUint8, Ide->CommandBar[Channel], Ide->CommandBase[Channel] + Register,
                       1, &Value);
}

UINT8 AltStatus(IDE_CONTROLLER* Ide, UINT8 Channel) {
  UINT8 Value = 0xFF;
  Ide->PciIo->Io.Read(Ide->PciIo, EfiPciIoWidthUint8, Ide->ControlBar[Channel], Ide->ControlBase[Channel], 1, &Value);
  return Value;
}

void Control(IDE_CONTROLLER* Ide, UINT8 Channel, UINT8 Value) {
  Ide->PciIo->Io.Write(Ide->PciIo, EfiPciIoWidthUint8, Ide->ControlBar[Channel], Ide->ControlBase[Channel], 1, &Value);
}

// Moves Words 16-bit words through the data register.
void DataMove(IDE_CONTROLLER* Ide, UINT8 Channel, void* Buffer, UINTN Words, bool Write) {
  auto& Access = Ide->PciIo->Io;
  (Write ? Access.Write : Access.Read)(Ide->PciIo, EfiPciIoWidthFifoUint16, Ide->CommandBar[Channel],
                                       Ide->CommandBase[Channel] + REG_DATA, Words, Buffer);
}

// The status once BSY clears; 0xFF when it never does.
UINT8 WaitNotBusy(IDE_CONTROLLER* Ide, UINT8 Channel) {
  for (UINTN Step = 0; Step < STEPS_READY; ++Step) {
    const UINT8 Status = AltStatus(Ide, Channel);
    if (!(Status & ATA_STATUS_BSY)) return In8(Ide, Channel, REG_STATUS);
    LibBootServices->Stall(10);
  }
  return 0xFF;
}

// Selecting a device takes 400 ns to show in its status: four reads of the alternate status.
void Select(IDE_CONTROLLER* Ide, UINT8 Channel, UINT8 Device) {
  Out8(Ide, Channel, REG_DEVICE, Device);
  for (UINTN Read = 0; Read < 4; ++Read) AltStatus(Ide, Channel);
}

bool Failed(UINT8 Status) { return Status == 0xFF || (Status & (ATA_STATUS_ERR | ATA_STATUS_DF)); }

EFI_STATUS PacketRun(IDE_POSITION* Position, const ATA_REQUEST& Request) {
  IDE_CONTROLLER* Ide = Position->Owner;
  const UINT8 Channel = Position->Channel;
  Out8(Ide, Channel, REG_FEATURES, 0);  // data by PIO
  Out8(Ide, Channel, REG_LBA_MID, UINT8(PACKET_BYTE_LIMIT));
  Out8(Ide, Channel, REG_LBA_HIGH, UINT8(PACKET_BYTE_LIMIT >> 8));
  Out8(Ide, Channel, REG_COMMAND, ATA_CMD_PACKET);
  UINT8 Status = WaitNotBusy(Ide, Channel);
  if (Failed(Status) || !(Status & ATA_STATUS_DRQ)) return EFI_DEVICE_ERROR;
  alignas(2) UINT8 Cdb[ATAPI_PACKET_SIZE];
  for (UINTN Index = 0; Index < ATAPI_PACKET_SIZE; ++Index) Cdb[Index] = Request.Cdb[Index];
  DataMove(Ide, Channel, Cdb, ATAPI_PACKET_SIZE / 2, true);
  auto* Bytes = static_cast<UINT8*>(Request.Buffer);
  UINTN Done = 0;
  for (;;) {
    Status = WaitNotBusy(Ide, Channel);
    if (Failed(Status)) return EFI_DEVICE_ERROR;
    if (!(Status & ATA_STATUS_DRQ)) break;
    // The device says how much this round moves; what the caller has no room for is read and dropped.
    UINTN Round = UINTN(In8(Ide, Channel, REG_LBA_HIGH)) << 8 | In8(Ide, Channel, REG_LBA_MID);
    if (Round == 0 || Round & 1) return EFI_DEVICE_ERROR;
    const UINTN Room = Request.Bytes - Done;
    const UINTN Kept = Round < Room ? Round : Room;
    if (Kept) DataMove(Ide, Channel, Bytes + Done, Kept / 2, false);
    Done += Kept;
    for (UINTN Extra = Kept; Extra < Round; Extra += 2) {
      UINT16 Drop;
      DataMove(Ide, Channel, &Drop, 1, false);
    }
  }
  return Done == Request.Bytes ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS IdeRun(ATA_DEVICE* Device, const ATA_REQUEST& Request) {
  auto* Position = static_cast<IDE_POSITION*>(Device->Controller);
  IDE_CONTROLLER* Ide = Position->Owner;
  const UINT8 Channel = Position->Channel;
  const UINT8 Drive = UINT8(Position->Drive << 4);
  const bool Wide = Request.Opcode == ATA_CMD_READ_SECTORS_EXT || Request.Opcode == ATA_CMD_WRITE_SECTORS_EXT ||
                    Request.Opcode == ATA_CMD_FLUSH_CACHE_EXT;
  Select(Ide, Channel, UINT8(0xA0 | 0x40 | Drive | (Wide ? 0 : (Request.Lba >> 24) & 0xF)));
  if (Failed(WaitNotBusy(Ide, Channel))) return EFI_DEVICE_ERROR;
  if (Request.Opcode == ATA_CMD_PACKET) return PacketRun(Position, Request);
  const UINT64 Lba = Request.Lba;
  if (Wide) {  // the high bytes go first, into the registers' previous contents
    Out8(Ide, Channel, REG_FEATURES, 0);
    Out8(Ide, Channel, REG_COUNT, UINT8(Request.Count >> 8));
    Out8(Ide, Channel, REG_LBA_LOW, UINT8(Lba >> 24));
    Out8(Ide, Channel, REG_LBA_MID, UINT8(Lba >> 32));
    Out8(Ide, Channel, REG_LBA_HIGH, UINT8(Lba >> 40));
  }
  Out8(Ide, Channel, REG_FEATURES, Request.Features);
  Out8(Ide, Channel, REG_COUNT, UINT8(Request.Count));
  Out8(Ide, Channel, REG_LBA_LOW, UINT8(Lba));
  Out8(Ide, Channel, REG_LBA_MID, UINT8(Lba >> 8));
  Out8(Ide, Channel, REG_LBA_HIGH, UINT8(Lba >> 16));
  Out8(Ide, Channel, REG_COMMAND, Request.Opcode);
  // Each block of data is offered on its own; a block is the command's bytes over its count.
  const UINTN Blocks = Request.Bytes ? (Request.Count ? Request.Count : 1) : 0;
  const UINTN BlockBytes = Blocks ? Request.Bytes / Blocks : 0;
  auto* Bytes = static_cast<UINT8*>(Request.Buffer);
  for (UINTN Block = 0; Block < Blocks; ++Block) {
    const UINT8 Status = WaitNotBusy(Ide, Channel);
    if (Failed(Status) || !(Status & ATA_STATUS_DRQ)) return EFI_DEVICE_ERROR;
    DataMove(Ide, Channel, Bytes + Block * BlockBytes, BlockBytes / 2, Request.Write);
  }
  return Failed(WaitNotBusy(Ide, Channel)) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// Resets the channel and reads each position's signature: an ATAPI device shows 14h/EBh, a disk a status
// with something set; an empty position reads zero status (or all ones where nothing drives the bus).
// What a position shows before any reset: an ATAPI signature, or a status with something set.
bool PositionShowsDevice(IDE_CONTROLLER* Ide, UINT8 Channel, UINT8 Drive) {
  Select(Ide, Channel, UINT8(0xA0 | Drive << 4));
  const UINT8 Status = AltStatus(Ide, Channel);
  const UINT8 Mid = In8(Ide, Channel, REG_LBA_MID), High = In8(Ide, Channel, REG_LBA_HIGH);
  return (Mid == 0x14 && High == 0xEB) || (Status != 0 && Status != 0xFF);
}

void ChannelProbe(IDE_CONTROLLER* Ide, UINT8 Channel) {
  // A channel where neither position shows anything (or the bus floats) is not reset: it costs no waiting.
  if (!PositionShowsDevice(Ide, Channel, 0) && !PositionShowsDevice(Ide, Channel, 1)) return;
  Control(Ide, Channel, CONTROL_SRST | CONTROL_NIEN);
  LibBootServices->Stall(5);
  Control(Ide, Channel, CONTROL_NIEN);
  LibBootServices->Stall(2000);
  for (UINT8 Drive = 0; Drive < 2; ++Drive) {
    IDE_POSITION& Position = Ide->Positions[Channel][Drive];
    Position = {Ide, Channel, Drive, false, {}};
    Select(Ide, Channel, UINT8(0xA0 | Drive << 4));
    const UINT8 Status = WaitNotBusy(Ide, Channel);
    const UINT8 Mid = In8(Ide, Channel, REG_LBA_MID), High = In8(Ide, Channel, REG_LBA_HIGH);
    const bool Atapi = Mid == 0x14 && High == 0xEB;
    if (!Atapi && (Status == 0 || Status == 0xFF || (Mid == 0xFF && High == 0xFF))) continue;
    ATA_DEVICE& Device = Position.Device;
    Device.Atapi = Atapi;
    Device.Run = IdeRun;
    Device.Controller = &Position;
    Device.MaxBlocks = Atapi ? 512 : 2048;
    Position.Found = !EFI_ERROR(AtaDeviceIdentify(
        &Device, {ATA_CMD_READ_SECTORS, ATA_CMD_WRITE_SECTORS, ATA_CMD_READ_SECTORS_EXT, ATA_CMD_WRITE_SECTORS_EXT}));
  }
}

IDE_CONTROLLER* ControllerOf(EFI_HANDLE Controller) { return Controllers.Of(Controller); }

void ControllerRelease(IDE_CONTROLLER* Ide) {
  Ide->PciIo->Attributes(Ide->PciIo, EfiPciIoAttributeOperationSet, Ide->SavedAttributes, nullptr);
  Controllers.Forget(Ide);
  PoolFree(Ide);
}

// ---- Binding --------------------------------------------------------------------------------------------------

EFI_STATUS EFIAPI IdeSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  return AtaControllerSupported(Controller, This->DriverBindingHandle, Remaining, MSG_ATAPI_DP,
                                PCI_CLASS_MASS_STORAGE_IDE, -1);
}

EFI_STATUS ChildrenCreate(IDE_CONTROLLER* Ide, EFI_DRIVER_BINDING_PROTOCOL* This) {
  for (auto& Channel : Ide->Positions) {
    for (IDE_POSITION& Position : Channel) {
      if (!Position.Found || Position.Device.Handle) continue;
      ATAPI_DEVICE_PATH Node = {};
      Node.Header = {MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, {sizeof(ATAPI_DEVICE_PATH), 0}};
      Node.PrimarySecondary = Position.Channel;
      Node.SlaveMaster = Position.Drive;
      Node.Lun = 0;
      TRY(AtaDeviceInstall(&Position.Device, Ide->Controller, This->DriverBindingHandle, Ide->Path, &Node.Header));
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI IdeStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  if (IDE_CONTROLLER* Started = ControllerOf(Controller)) return ChildrenCreate(Started, This);
  if (!Controllers.HasRoom()) return EFI_OUT_OF_RESOURCES;
  EFI_PCI_IO_PROTOCOL* PciIo = nullptr;
  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  TRY(AtaControllerOpen(Controller, This->DriverBindingHandle, &PciIo, &Path));
  Defer Close([&] { AtaControllerClose(Controller, This->DriverBindingHandle); });
  auto* Ide = static_cast<IDE_CONTROLLER*>(PoolAllocZeroed(sizeof(IDE_CONTROLLER)));
  if (!Ide) return EFI_OUT_OF_RESOURCES;
  Ide->Controller = Controller;
  Ide->PciIo = PciIo;
  Ide->Path = Path;
  Controllers.Add(Ide);
  PciIo->Attributes(PciIo, EfiPciIoAttributeOperationGet, 0, &Ide->SavedAttributes);
  Defer Release([&] { ControllerRelease(Ide); });
  UINT8 Interface = 0;
  PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET, 1, &Interface);
  UINT64 Attributes = EFI_PCI_IO_ATTRIBUTE_IO;
  for (UINT8 Channel = 0; Channel < 2; ++Channel) {
    const bool Native = Interface & (1u << (2 * Channel));
    const CHANNEL_PORTS& Legacy = LEGACY_CHANNELS[Channel];
    Ide->CommandBar[Channel] = Native ? Legacy.CommandBar : EFI_PCI_IO_PASS_THROUGH_BAR;
    Ide->ControlBar[Channel] = Native ? Legacy.ControlBar : EFI_PCI_IO_PASS_THROUGH_BAR;
    Ide->CommandBase[Channel] = Native ? 0 : Legacy.Command;
    Ide->ControlBase[Channel] = Native ? 2 : Legacy.Control;
    if (!Native) Attributes |= Channel ? EFI_PCI_IO_ATTRIBUTE_IDE_SECONDARY_IO : EFI_PCI_IO_ATTRIBUTE_IDE_PRIMARY_IO;
  }
  TRY(PciIo->Attributes(PciIo, EfiPciIoAttributeOperationEnable, Attributes, nullptr));
  for (UINT8 Channel = 0; Channel < 2; ++Channel) ChannelProbe(Ide, Channel);
  Release.Dismiss();
  Close.Dismiss();
  ++Driver.Started;
  return ChildrenCreate(Ide, This);
}

EFI_STATUS EFIAPI IdeStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                          EFI_HANDLE* Children) {
  IDE_CONTROLLER* Ide = ControllerOf(Controller);
  if (!Ide) return EFI_DEVICE_ERROR;
  if (NumberOfChildren == 0) {
    for (const auto& Channel : Ide->Positions)
      for (const IDE_POSITION& Position : Channel)
        if (Position.Device.Handle) return EFI_DEVICE_ERROR;
    ControllerRelease(Ide);
    AtaControllerClose(Controller, This->DriverBindingHandle);
    --Driver.Started;
    return EFI_SUCCESS;
  }
  return AtaChildrenStop(Controller, This->DriverBindingHandle, NumberOfChildren, Children);
}

}  // namespace

EFI_STATUS IdeDriverInstall(EFI_HANDLE ImageHandle) { return StorageDriverInstall(ImageHandle, &Driver); }
EFI_STATUS IdeDriverUninstall() { return StorageDriverUninstall(&Driver); }
