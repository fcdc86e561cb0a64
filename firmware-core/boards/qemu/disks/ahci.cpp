// AHCI (q35's ICH9 controller): each implemented port with a device gets a command list, a received-FIS area and
// one command table; ATA disks are read and written by DMA, ATAPI drives by packet commands. Each device
// becomes a child at .../Sata(port,0x0,0x0). The ExitBootServices event stops every port.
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

// Drives SATA disks and packet devices behind a PCI controller by polling, one command at a time
// in slot 0. Start opens the controller, enables it and brings up its ports; each port that
// identifies a device keeps one DMA page and later gets a child handle. The shared ATA code issues
// requests through the Run pointer, which builds the command in that page, starts it and waits.
// Teardown goes the other way: engines stop before their memory is unmapped and freed, and the PCI
// attributes are restored after that.
constexpr UINT8 ABAR = 5;
constexpr UINTN MAX_PORTS = 32, MAX_CONTROLLERS = 4;

// Registers of the controller, and of port N at 0x100 + 0x80 * N.
constexpr UINT32 HBA_CAP = 0x00, HBA_GHC = 0x04, HBA_PI = 0x0C;
constexpr UINT32 CAP_S64A = 1u << 31, GHC_AE = 1u << 31;
constexpr UINT32 PORT_CLB = 0x00, PORT_FB = 0x08, PORT_IS = 0x10, PORT_IE = 0x14, PORT_CMD = 0x18, PORT_TFD = 0x20,
                 PORT_SIG = 0x24, PORT_SSTS = 0x28, PORT_SERR = 0x30, PORT_CI = 0x38;
constexpr UINT32 CMD_ST = 1u << 0, CMD_SUD = 1u << 1, CMD_POD = 1u << 2, CMD_FRE = 1u << 4, CMD_FR = 1u << 14,
                 CMD_CR = 1u << 15;
constexpr UINT32 IS_TFES = 1u << 30;
constexpr UINT32 SSTS_DET_PRESENT = 3;
constexpr UINT32 SIGNATURE_ATAPI = 0xEB140101;

// The port's page: command list, received FISes, and the one command table with its PRD entries.
constexpr UINTN PAGE_LIST = 0, PAGE_FIS = 0x400, PAGE_TABLE = 0x800;
// Offsets inside the command table: the command FIS, the ATAPI packet and the list of data
// regions.
constexpr UINTN TABLE_CFIS = 0, TABLE_ACMD = 0x40, TABLE_PRDT = 0x80;
// Four entries of 4 MiB limit one request to 16 MiB.
constexpr UINTN MAX_PRDS = 4;
constexpr UINT32 PRD_LARGEST = 0x400000;  // 4 MiB
// The last entry ends at 0x800 + 0x80 + 64 = 0x8C0, well inside the page.
static_assert(PAGE_TABLE + TABLE_PRDT + 16 * MAX_PRDS <= EFI_PAGE_SIZE);

constexpr UINTN STEPS_COMMAND = 3000000;  // of 10 us: 30 s
constexpr UINTN STEPS_ENGINE = 50000;     // 500 ms

struct AHCI_CONTROLLER;

// State of one port. A non-null Page means the port is up with an identified device; release, the
// exit handler and child creation all test it.
struct AHCI_PORT {
  AHCI_CONTROLLER* Owner;
  UINT32 Base;  // of the port's registers in ABAR
  UINT8 Number;
  UINT8* Page;
  // The page as the controller addresses it, for registers and command headers; the processor goes
  // through Page.
  EFI_PHYSICAL_ADDRESS PageAddress;
  void* PageMapping;
  ATA_DEVICE Device;
};

// One per started controller, allocated zeroed. Ports point back to it through Owner, so it must
// not move.
struct AHCI_CONTROLLER {
  EFI_HANDLE Controller;
  EFI_PCI_IO_PROTOCOL* PciIo;
  EFI_DEVICE_PATH_PROTOCOL* Path;
  // The PCI attributes found at start, put back on release.
  UINT64 SavedAttributes;
  EFI_EVENT ExitEvent;
  AHCI_PORT Ports[MAX_PORTS];
};

EFI_STATUS EFIAPI AhciSupported(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*);
EFI_STATUS EFIAPI AhciStart(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*);
EFI_STATUS EFIAPI AhciStop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, UINTN, EFI_HANDLE*);

STORAGE_DRIVER Driver = STORAGE_DRIVER_INIT(AhciSupported, AhciStart, AhciStop, u"AHCI Driver", u"AHCI Controller",
                                            &EFI_PCI_IO_PROTOCOL_GUID);
// Start and Stop find the state that belongs to a controller handle here.
STARTED_TABLE<AHCI_CONTROLLER, MAX_CONTROLLERS> Controllers;

UINT32 Read(AHCI_CONTROLLER* Hba, UINT32 Offset) {
  UINT32 Value = 0;
  Hba->PciIo->Mem.Read(Hba->PciIo, EfiPciIoWidthUint32, ABAR, Offset, 1, &Value);
  return Value;
}

void Write(AHCI_CONTROLLER* Hba, UINT32 Offset, UINT32 Value) {
  Hba->PciIo->Mem.Write(Hba->PciIo, EfiPciIoWidthUint32, ABAR, Offset, 1, &Value);
}

UINT32 PortRead(AHCI_PORT* Port, UINT32 Register) { return Read(Port->Owner, Port->Base + Register); }
void PortWrite(AHCI_PORT* Port, UINT32 Register, UINT32 Value) { Write(Port->Owner, Port->Base + Register, Value); }

// Waits until the bits of Mask in Register read as Value; FALSE after Steps polls.
bool PortWait(AHCI_PORT* Port, UINT32 Register, UINT32 Mask, UINT32 Value, UINTN Steps) {
  for (UINTN Step = 0; Step < Steps; ++Step) {
    if ((PortRead(Port, Register) & Mask) == Value) return true;
    LibBootServices->Stall(10);
  }
  // A last look after the final pause, so a change during it still counts.
  return (PortRead(Port, Register) & Mask) == Value;
}

// The command engine has to be idle before FIS reception is switched off, hence ST and CR first,
// then FRE and FR. Each wait gives up after 500 ms and the sequence goes on.
void PortStop(AHCI_PORT* Port) {
  PortWrite(Port, PORT_CMD, PortRead(Port, PORT_CMD) & ~CMD_ST);
  PortWait(Port, PORT_CMD, CMD_CR, 0, STEPS_ENGINE);
  PortWrite(Port, PORT_CMD, PortRead(Port, PORT_CMD) & ~CMD_FRE);
  PortWait(Port, PORT_CMD, CMD_FR, 0, STEPS_ENGINE);
}

// Bits in both registers are cleared by writing ones. The error register goes first, since it
// feeds bits of the interrupt status.
void PortClearErrors(AHCI_PORT* Port) {
  PortWrite(Port, PORT_SERR, 0xFFFFFFFF);
  PortWrite(Port, PORT_IS, 0xFFFFFFFF);
}

// A task-file error leaves the engine stopped in the middle: it restarts from the first slot.
void PortRecover(AHCI_PORT* Port) {
  // Clearing ST also empties the issue register, which drops the failed command. FIS reception
  // stays on throughout.
  PortWrite(Port, PORT_CMD, PortRead(Port, PORT_CMD) & ~CMD_ST);
  PortWait(Port, PORT_CMD, CMD_CR, 0, STEPS_ENGINE);
  PortClearErrors(Port);
  // The engine may be started again only once the device is neither busy nor asking for data.
  PortWait(Port, PORT_TFD, ATA_STATUS_BSY | ATA_STATUS_DRQ, 0, STEPS_ENGINE);
  PortWrite(Port, PORT_CMD, PortRead(Port, PORT_CMD) | CMD_ST);
}

void Put32(UINT8* At, UINT32 Value) {
  for (UINTN Byte = 0; Byte < 4; ++Byte) At[Byte] = UINT8(Value >> (8 * Byte));
}

// The register FIS that carries Request, in slot 0's command table.
void FisBuild(UINT8* Fis, const ATA_REQUEST& Request) {
  for (UINTN Index = 0; Index < 64; ++Index) Fis[Index] = 0;
  // The 48 address bits are split around the device byte: 0x0123456789AB puts AB, 89, 67 in bytes
  // 4 to 6 and 45, 23, 01 in bytes 8 to 10.
  const UINT64 Lba = Request.Lba;
  Fis[0] = 0x27;  // host to device
  Fis[1] = 0x80;  // a command
  Fis[2] = Request.Opcode;
  Fis[3] = Request.Features;
  Fis[4] = UINT8(Lba), Fis[5] = UINT8(Lba >> 8), Fis[6] = UINT8(Lba >> 16);
  Fis[7] = 0x40;  // LBA addressing
  Fis[8] = UINT8(Lba >> 24), Fis[9] = UINT8(Lba >> 32), Fis[10] = UINT8(Lba >> 40);
  Fis[12] = UINT8(Request.Count), Fis[13] = UINT8(Request.Count >> 8);
  // Has to follow the general fields, because a packet command reuses the feature byte and two of
  // the address bytes.
  if (Request.Opcode == ATA_CMD_PACKET) {
    Fis[3] = Request.Bytes ? 1 : 0;  // the data by DMA
    Fis[5] = 0xFE, Fis[6] = 0xFF;    // byte count limit, for a device that moves it by PIO all the same
  }
}

// Runs one request to its end and returns when the device is done, has failed or has used up 30
// seconds. It serves one caller at a time, as the port has a single command table.
EFI_STATUS AhciRun(ATA_DEVICE* Device, const ATA_REQUEST& Request) {
  auto* Port = static_cast<AHCI_PORT*>(Device->Controller);
  EFI_PCI_IO_PROTOCOL* PciIo = Port->Owner->PciIo;
  // A data region must have an even length, and the request must fit the four entries.
  if (Request.Bytes > UINTN(PRD_LARGEST) * MAX_PRDS || (Request.Bytes & 1)) return EFI_INVALID_PARAMETER;
  EFI_PHYSICAL_ADDRESS Data = 0;
  void* Mapping = nullptr;
  if (Request.Bytes) {
    UINTN Mapped = Request.Bytes;
    // The operation is named from the controller's side: a disk write is a read of memory by the
    // bus master.
    TRY(PciIo->Map(PciIo, Request.Write ? EfiPciIoOperationBusMasterRead : EfiPciIoOperationBusMasterWrite,
                   Request.Buffer, &Mapped, &Data, &Mapping));
    // Given back by hand, because the deferred unmap is not set up yet.
    if (Mapped < Request.Bytes) {
      PciIo->Unmap(PciIo, Mapping);
      return EFI_OUT_OF_RESOURCES;
    }
  }
  // Runs on every return below, so after a failure PortRecover has halted the engine before the
  // buffer is unmapped.
  Defer Unmap([&] {
    if (Mapping) PciIo->Unmap(PciIo, Mapping);
  });
  UINT8* Table = Port->Page + PAGE_TABLE;
  FisBuild(Table + TABLE_CFIS, Request);
  // Cleared for every command, so no packet of an earlier one stays behind.
  for (UINTN Index = 0; Index < 16; ++Index) Table[TABLE_ACMD + Index] = 0;
  if (Request.Cdb)
    for (UINTN Index = 0; Index < ATAPI_PACKET_SIZE; ++Index) Table[TABLE_ACMD + Index] = Request.Cdb[Index];
  UINT32 Prds = 0;
  // Cuts the buffer into regions: 10 MiB becomes entries of 4, 4 and 2 MiB. A request without data
  // leaves the count at 0.
  for (UINTN Done = 0; Done < Request.Bytes; ++Prds) {
    const UINTN Left = Request.Bytes - Done;
    const UINT32 Now = UINT32(Left < PRD_LARGEST ? Left : PRD_LARGEST);
    UINT8* Entry = Table + TABLE_PRDT + 16 * Prds;
    Put32(Entry, UINT32(Data + Done));
    Put32(Entry + 4, UINT32((Data + Done) >> 32));
    Put32(Entry + 8, 0);
    // The length is stored less one, so 512 bytes are written as 511.
    Put32(Entry + 12, Now - 1);
    Done += Now;
  }
  UINT8* Header = Port->Page + PAGE_LIST;
  // 5 is the length of the command FIS in 32-bit words, that is 20 bytes; bit 5 marks a packet
  // command and bit 6 a write to the device. The number of regions goes into the upper half.
  const UINT32 Flags = 5 | (Request.Opcode == ATA_CMD_PACKET ? 1u << 5 : 0) | (Request.Write ? 1u << 6 : 0);
  Put32(Header, Flags | Prds << 16);
  // The controller counts transferred bytes here, so it starts at zero.
  Put32(Header + 4, 0);
  Put32(Header + 8, UINT32(Port->PageAddress + PAGE_TABLE));
  Put32(Header + 12, UINT32((Port->PageAddress + PAGE_TABLE) >> 32));
  // The table and header must be in memory before the issue bit tells the controller to fetch
  // them.
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  // Clears old status, or an earlier error would be taken for this command's.
  PortWrite(Port, PORT_IS, 0xFFFFFFFF);
  PortWrite(Port, PORT_CI, 1);
  // Stays true for a task-file error and for a timeout; a cleared issue bit is what lets the
  // status decide.
  bool Failed = true;
  for (UINTN Step = 0; Step < STEPS_COMMAND; ++Step) {
    // Tested first, because the issue bit stays set after such an error and waiting for it would
    // last the full 30 seconds.
    if (PortRead(Port, PORT_IS) & IS_TFES) break;
    if (!(PortRead(Port, PORT_CI) & 1)) {
      Failed = (PortRead(Port, PORT_TFD) & (ATA_STATUS_ERR | ATA_STATUS_DF)) != 0;
      break;
    }
    LibBootServices->Stall(10);
  }
  // Keeps the caller's reads of the buffer from moving ahead of the completion seen above.
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  if (Failed) {
    PortRecover(Port);
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

// Brings up a port with a device on it and identifies the device; FALSE leaves the port as it was found.
bool PortStart(AHCI_PORT* Port) {
  AHCI_CONTROLLER* Hba = Port->Owner;
  // The list and FIS addresses may change only while the port is stopped, and it may still be
  // running from before this driver.
  PortStop(Port);
  // Spins the device up and powers the port, where the controller leaves that to software.
  PortWrite(Port, PORT_CMD, PortRead(Port, PORT_CMD) | CMD_SUD | CMD_POD);
  // No device, no waiting: the link reports at once whether one is there.
  if ((PortRead(Port, PORT_SSTS) & 0xF) != SSTS_DET_PRESENT) return false;
  void* Page = nullptr;
  if (EFI_ERROR(Hba->PciIo->AllocateBuffer(Hba->PciIo, AllocateAnyPages, EfiBootServicesData, 1, &Page, 0)))
    return false;
  UINTN Bytes = EFI_PAGE_SIZE;
  // A common buffer, since the processor and the controller both use this page for as long as the
  // port is up.
  if (EFI_ERROR(Hba->PciIo->Map(Hba->PciIo, EfiPciIoOperationBusMasterCommonBuffer, Page, &Bytes, &Port->PageAddress,
                                &Port->PageMapping)) ||
      Bytes != EFI_PAGE_SIZE) {
    Hba->PciIo->FreeBuffer(Hba->PciIo, 1, Page);
    return false;
  }
  Port->Page = static_cast<UINT8*>(Page);
  for (UINTN Index = 0; Index < EFI_PAGE_SIZE; ++Index) Port->Page[Index] = 0;
  // The list needs 1 KiB alignment and the FIS area 256 bytes; offsets 0 and 0x400 in a page meet
  // both.
  PortWrite(Port, PORT_CLB, UINT32(Port->PageAddress + PAGE_LIST));
  PortWrite(Port, PORT_CLB + 4, UINT32((Port->PageAddress + PAGE_LIST) >> 32));
  PortWrite(Port, PORT_FB, UINT32(Port->PageAddress + PAGE_FIS));
  PortWrite(Port, PORT_FB + 4, UINT32((Port->PageAddress + PAGE_FIS) >> 32));
  // No interrupts: AhciRun polls.
  PortWrite(Port, PORT_IE, 0);
  PortClearErrors(Port);
  // Reception goes on before the wait, because the device's first FIS is what fills in its status
  // and signature.
  PortWrite(Port, PORT_CMD, PortRead(Port, PORT_CMD) | CMD_FRE);
  bool Ready = PortWait(Port, PORT_TFD, ATA_STATUS_BSY | ATA_STATUS_DRQ, 0, STEPS_COMMAND);
  if (Ready) {
    // Only now, with the device idle, may the command engine start; the identification below
    // already sends commands through it.
    PortWrite(Port, PORT_CMD, PortRead(Port, PORT_CMD) | CMD_ST);
    ATA_DEVICE& Device = Port->Device;
    Device = {};
    Device.Atapi = PortRead(Port, PORT_SIG) == SIGNATURE_ATAPI;
    Device.Run = AhciRun;
    Device.Controller = Port;
    // 16 MiB make 32768 sectors of 512 bytes, or 8192 CD blocks of 2048.
    Device.MaxBlocks = UINT32(PRD_LARGEST * MAX_PRDS / (Device.Atapi ? ATAPI_CD_BLOCK_SIZE : ATA_SECTOR_SIZE));
    // The command FIS carries the count in 16 bits.
    if (Device.MaxBlocks > 0xFFFF) Device.MaxBlocks = 0xFFFF;
    // Data regions must begin at even addresses.
    Device.Media.IoAlign = 2;
    Ready = !EFI_ERROR(
        AtaDeviceIdentify(&Device, {ATA_CMD_READ_DMA, ATA_CMD_WRITE_DMA, ATA_CMD_READ_DMA_EXT, ATA_CMD_WRITE_DMA_EXT}));
    // The limit above assumed 512-byte sectors. Blocks of 4096 bytes bring it down to 4096 of
    // them, so the largest transfer still fits the four entries.
    if (Ready && Device.Media.BlockSize > ATA_SECTOR_SIZE)
      Device.MaxBlocks = UINT32(PRD_LARGEST * MAX_PRDS / Device.Media.BlockSize);
  }
  // The engine stops before its page goes away, and the null Page marks the port as unused.
  if (!Ready) {
    PortStop(Port);
    Hba->PciIo->Unmap(Hba->PciIo, Port->PageMapping);
    Hba->PciIo->FreeBuffer(Hba->PciIo, 1, Port->Page);
    Port->Page = nullptr;
  }
  return Ready;
}

// Does nothing for a port that never came up, so it can be called on all 32.
void PortRelease(AHCI_PORT* Port) {
  if (!Port->Page) return;
  PortStop(Port);
  Port->Owner->PciIo->Unmap(Port->Owner->PciIo, Port->PageMapping);
  Port->Owner->PciIo->FreeBuffer(Port->Owner->PciIo, 1, Port->Page);
  Port->Page = nullptr;
}

// Runs at TPL_NOTIFY as boot services end: no port fetches a command or posts a FIS after this.
void EFIAPI ExitNotify(EFI_EVENT, void* Context) {
  // One write per port clears both bits, without the waits of PortStop. Nothing is freed, as that
  // would change the memory map while boot services are ending.
  auto* Hba = static_cast<AHCI_CONTROLLER*>(Context);
  for (AHCI_PORT& Port : Hba->Ports)
    if (Port.Page) PortWrite(&Port, PORT_CMD, PortRead(&Port, PORT_CMD) & ~(CMD_ST | CMD_FRE));
}

AHCI_CONTROLLER* ControllerOf(EFI_HANDLE Controller) { return Controllers.Of(Controller); }

// Also cleans up after a Start that failed midway, when the event and some pages may still be
// null. The event closes first so ExitNotify cannot run on freed memory, and the ports stop while
// the controller's registers are still enabled, before the attributes are restored.
void ControllerRelease(AHCI_CONTROLLER* Hba) {
  if (Hba->ExitEvent) LibBootServices->CloseEvent(Hba->ExitEvent);
  for (AHCI_PORT& Port : Hba->Ports) PortRelease(&Port);
  Hba->PciIo->Attributes(Hba->PciIo, EfiPciIoAttributeOperationSet, Hba->SavedAttributes, nullptr);
  Controllers.Forget(Hba);
  PoolFree(Hba);
}

// ---- Binding --------------------------------------------------------------------------------------------------

EFI_STATUS EFIAPI AhciSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  // Sub-class 0x06 with interface 0x01 is a SATA controller in AHCI mode.
  return AtaControllerSupported(Controller, This->DriverBindingHandle, Remaining, MSG_SATA_DP, 0x06, 0x01);
}

// Skips ports that have no device or already have a child, so a repeated call adds just what is
// missing. It ends at the first failure and leaves the children made before it in place.
EFI_STATUS ChildrenCreate(AHCI_CONTROLLER* Hba, EFI_DRIVER_BINDING_PROTOCOL* This) {
  for (AHCI_PORT& Port : Hba->Ports) {
    if (!Port.Page || Port.Device.Handle) continue;
    SATA_DEVICE_PATH Node = {};
    // The node length is two bytes, low byte first.
    Node.Header = {MESSAGING_DEVICE_PATH, MSG_SATA_DP, {sizeof(SATA_DEVICE_PATH), 0}};
    Node.HBAPortNumber = Port.Number;
    Node.PortMultiplierPortNumber = 0;  // as the host's boot order names a directly attached device
    Node.Lun = 0;
    TRY(AtaDeviceInstall(&Port.Device, Hba->Controller, This->DriverBindingHandle, Hba->Path, &Node.Header));
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AhciStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  // A controller that is already running needs nothing but its missing children.
  if (AHCI_CONTROLLER* Started = ControllerOf(Controller)) return ChildrenCreate(Started, This);
  if (!Controllers.HasRoom()) return EFI_OUT_OF_RESOURCES;
  EFI_PCI_IO_PROTOCOL* PciIo = nullptr;
  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  TRY(AtaControllerOpen(Controller, This->DriverBindingHandle, &PciIo, &Path));
  // Declared before Release, so it runs after it: the release still uses the PCI protocol that
  // this closes.
  Defer Close([&] { AtaControllerClose(Controller, This->DriverBindingHandle); });
  auto* Hba = static_cast<AHCI_CONTROLLER*>(PoolAllocZeroed(sizeof(AHCI_CONTROLLER)));
  if (!Hba) return EFI_OUT_OF_RESOURCES;
  Hba->Controller = Controller;
  Hba->PciIo = PciIo;
  Hba->Path = Path;
  Controllers.Add(Hba);
  // Read before Release is armed, because ControllerRelease writes these attributes back.
  PciIo->Attributes(PciIo, EfiPciIoAttributeOperationGet, 0, &Hba->SavedAttributes);
  Defer Release([&] { ControllerRelease(Hba); });
  // Without memory decoding the register reads below would not reach the controller, and without
  // bus mastering it could not fetch commands.
  TRY(PciIo->Attributes(PciIo, EfiPciIoAttributeOperationEnable,
                        EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER, nullptr));
  const UINT32 Capabilities = Read(Hba, HBA_CAP);
  // Must come before PortStart maps its page: the attribute tells the PCI layer that addresses
  // above 4 GiB are usable.
  if (Capabilities & CAP_S64A)
    PciIo->Attributes(PciIo, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE, nullptr);
  // Switches the controller to AHCI mode before any port register is touched.
  Write(Hba, HBA_GHC, Read(Hba, HBA_GHC) | GHC_AE);
  const UINT32 Implemented = Read(Hba, HBA_PI);
  for (UINT8 Number = 0; Number < MAX_PORTS; ++Number) {
    AHCI_PORT& Port = Hba->Ports[Number];
    Port.Owner = Hba;
    Port.Number = Number;
    // Port 2, for example, has its registers at 0x200.
    Port.Base = 0x100 + 0x80 * UINT32(Number);
    // The result is not needed: a port without a usable device keeps a null Page, and a controller
    // with no devices at all still starts.
    if (Implemented & (1u << Number)) PortStart(&Port);
  }
  TRY(LibBootServices->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, ExitNotify, Hba, &Hba->ExitEvent));
  // From here on the controller stays managed whatever ChildrenCreate returns, and a later Start
  // on the same handle takes the short path at the top.
  Release.Dismiss();
  Close.Dismiss();
  ++Driver.Started;
  return ChildrenCreate(Hba, This);
}

// Works in two steps: calls that name children remove those, and a call with none shuts the
// controller down.
EFI_STATUS EFIAPI AhciStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                           EFI_HANDLE* Children) {
  AHCI_CONTROLLER* Hba = ControllerOf(Controller);
  if (!Hba) return EFI_DEVICE_ERROR;
  if (NumberOfChildren == 0) {
    // The controller cannot go while a child still uses its port.
    for (const AHCI_PORT& Port : Hba->Ports)
      if (Port.Device.Handle) return EFI_DEVICE_ERROR;
    // Comes before the close, since stopping the ports and restoring the attributes go through the
    // PCI protocol.
    ControllerRelease(Hba);
    AtaControllerClose(Controller, This->DriverBindingHandle);
    --Driver.Started;
    return EFI_SUCCESS;
  }
  return AtaChildrenStop(Controller, This->DriverBindingHandle, NumberOfChildren, Children);
}

}  // namespace

EFI_STATUS AhciDriverInstall(EFI_HANDLE ImageHandle) { return StorageDriverInstall(ImageHandle, &Driver); }
EFI_STATUS AhciDriverUninstall() { return StorageDriverUninstall(&Driver); }
