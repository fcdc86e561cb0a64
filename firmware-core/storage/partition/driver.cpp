// The partition driver's binding: the disk's disk I/O opened BY_DRIVER, one child per partition that the first
// matching scheme finds, each holding the parent's disk I/O BY_CHILD_CONTROLLER, and a Stop that undoes both.
#include "firmware-core/storage/common/driver.h"

#include "firmware-core/storage/common/device_path.h"
#include "firmware-core/storage/partition/partition.h"
#include "foundation/defer.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"

namespace {
// The three entry points are declared ahead because Driver, just below, takes their addresses
// while their bodies need types and helpers defined later. PartitionSupported probes a disk,
// PartitionStart scans it and makes the children, and PartitionStop hands them to ChildDestroy.
EFI_STATUS EFIAPI PartitionSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL*);
EFI_STATUS EFIAPI PartitionStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*);
EFI_STATUS EFIAPI PartitionStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN Count,
                                EFI_HANDLE* Children);

// One object serves the whole driver: PartitionStart counts in it, and PartitionStop and the
// install and uninstall calls pass it on, so it has to outlive every binding.
STORAGE_DRIVER Driver = STORAGE_DRIVER_INIT(PartitionSupported, PartitionStart, PartitionStop, u"Partition Driver",
                                            u"Partitioned Disk", &EFI_DISK_IO_PROTOCOL_GUID);

constexpr UINT64 CHILD_SIGNATURE = SIGNATURE_64('T', 'o', 'l', 'v', 'P', 'a', 'r', 't');

// One allocation backs one child handle. The installed interfaces BlockIo and Info lie inside it
// and BlockIo points at Media, so the record must neither move nor be freed while those protocols
// are installed.
struct PARTITION_CHILD {
  UINT64 Signature;
  EFI_HANDLE Handle;
  EFI_BLOCK_IO_PROTOCOL BlockIo;
  EFI_BLOCK_IO_MEDIA Media;
  EFI_BLOCK_IO_PROTOCOL* ParentBlockIo;
  EFI_LBA Start;
  EFI_DEVICE_PATH_PROTOCOL* DevicePath;  // owned
  EFI_PARTITION_INFO_PROTOCOL Info;
  bool System;
};

// BASE_CR only subtracts the offset of BlockIo and checks nothing, so This must be the BlockIo
// embedded in a PARTITION_CHILD.
PARTITION_CHILD* ChildOf(EFI_BLOCK_IO_PROTOCOL* This) { return BASE_CR(This, PARTITION_CHILD, BlockIo); }

// Gate for ChildRead and ChildWrite. Lba counts from the start of the partition, and the checks
// run before Start is added, so a request cannot reach a neighbouring partition.
EFI_STATUS CheckRequest(PARTITION_CHILD* Child, UINT32 MediaId, EFI_LBA Lba, UINTN Size, void* Buffer) {
  const EFI_BLOCK_IO_MEDIA* Parent = Child->ParentBlockIo->Media;
  if (!Parent->MediaPresent) return EFI_NO_MEDIA;
  // The id is compared with the child's copy, taken at start, and with the parent's live value.
  // After a disk swap the two differ, so no id passes until the child is made anew.
  if (MediaId != Child->Media.MediaId || Parent->MediaId != MediaId) return EFI_MEDIA_CHANGED;
  if (!Buffer) return EFI_INVALID_PARAMETER;
  if (Size % Child->Media.BlockSize) return EFI_BAD_BUFFER_SIZE;
  const UINT64 Blocks = Size / Child->Media.BlockSize;
  // Testing Lba first keeps the subtraction from wrapping. With LastBlock 99 and Lba 98, two
  // blocks pass (100 - 98 = 2) and three are refused.
  if (Lba > Child->Media.LastBlock || Blocks > Child->Media.LastBlock + 1 - Lba) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ChildReset(EFI_BLOCK_IO_PROTOCOL* This, BOOLEAN Extended) {
  EFI_BLOCK_IO_PROTOCOL* Parent = ChildOf(This)->ParentBlockIo;
  return Parent->Reset(Parent, Extended);
}

EFI_STATUS EFIAPI ChildRead(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, void* Buffer) {
  PARTITION_CHILD* Child = ChildOf(This);
  TRY(CheckRequest(Child, MediaId, Lba, Size, Buffer));
  // An empty transfer ends here, after the checks, so it still reports missing or changed media, a
  // null buffer or an Lba out of range.
  if (Size == 0) return EFI_SUCCESS;
  return Child->ParentBlockIo->ReadBlocks(Child->ParentBlockIo, MediaId, Child->Start + Lba, Size, Buffer);
}

EFI_STATUS EFIAPI ChildWrite(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, void* Buffer) {
  PARTITION_CHILD* Child = ChildOf(This);
  if (Child->Media.ReadOnly) return EFI_WRITE_PROTECTED;
  TRY(CheckRequest(Child, MediaId, Lba, Size, Buffer));
  if (Size == 0) return EFI_SUCCESS;
  return Child->ParentBlockIo->WriteBlocks(Child->ParentBlockIo, MediaId, Child->Start + Lba, Size, Buffer);
}

EFI_STATUS EFIAPI ChildFlush(EFI_BLOCK_IO_PROTOCOL* This) {
  EFI_BLOCK_IO_PROTOCOL* Parent = ChildOf(This)->ParentBlockIo;
  return Parent->FlushBlocks(Parent);
}

// What AddChild needs from PartitionStart, carried behind the plain PARTITION_SINK the schemes
// see. Sink must stay the first member, since AddChild casts its pointer back to START_SINK.
struct START_SINK {
  PARTITION_SINK Sink;
  EFI_DRIVER_BINDING_PROTOCOL* This;
  EFI_HANDLE Controller;
  EFI_BLOCK_IO_PROTOCOL* BlockIo;
  EFI_DEVICE_PATH_PROTOCOL* ParentPath;
  UINTN Children;
};

// Copes with a record whose DevicePath was not built yet. Call it only when the child's protocols
// are not installed, because they point into this memory.
void ChildFree(PARTITION_CHILD* Child) {
  if (Child->DevicePath) PoolFree(Child->DevicePath);
  PoolFree(Child);
}

// Called by a scheme for each partition it reports. Everything kept from Found is copied or built
// into the child, so the scheme may free its record once this returns.
EFI_STATUS AddChild(PARTITION_SINK* Sink, const PARTITION_FOUND& Found) {
  auto* Start = reinterpret_cast<START_SINK*>(Sink);
  PoolPtr<PARTITION_CHILD> Child(static_cast<PARTITION_CHILD*>(PoolAllocZeroed(sizeof(PARTITION_CHILD))));
  if (!Child) return EFI_OUT_OF_RESOURCES;
  const EFI_BLOCK_IO_MEDIA* Parent = Start->BlockIo->Media;
  Child->Signature = CHILD_SIGNATURE;
  Child->ParentBlockIo = Start->BlockIo;
  Child->Start = Found.Start;
  Child->Media = *Parent;
  Child->Media.LogicalPartition = TRUE;
  // Both ends are inclusive: a partition from 2048 to 4095 gets LastBlock 2047, which is 2048
  // blocks.
  Child->Media.LastBlock = Found.End - Found.Start;
  Child->Media.LowestAlignedLba = 0;
  Child->BlockIo = {Start->BlockIo->Revision >= EFI_BLOCK_IO_PROTOCOL_REVISION2 ? EFI_BLOCK_IO_PROTOCOL_REVISION2
                                                                                : EFI_BLOCK_IO_PROTOCOL_REVISION,
                    &Child->Media,
                    ChildReset,
                    ChildRead,
                    ChildWrite,
                    ChildFlush};
  Child->Info = Found.Info;
  Child->System = Found.System;
  // The hard drive member stands for whichever node the scheme filled in; only its common header
  // is passed, and a CD entry arrives the same way.
  Child->DevicePath = StoragePathWith(Start->ParentPath, &Found.Node.HardDrive.Header);
  if (!Child->DevicePath) {
    // Release comes first so that the PoolPtr does not free the record a second time when it goes
    // out of scope.
    ChildFree(Child.Release());
    return EFI_OUT_OF_RESOURCES;
  }
  // Handle is null from the zeroed allocation, which makes the boot service create a new handle
  // and store it there.
  EFI_STATUS Status = LibBootServices->InstallMultipleProtocolInterfaces(
      &Child->Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Child->DevicePath, &EFI_BLOCK_IO_PROTOCOL_GUID, &Child->BlockIo,
      &EFI_PARTITION_INFO_PROTOCOL_GUID, &Child->Info, nullptr);
  if (EFI_ERROR(Status)) {
    ChildFree(Child.Release());
    return Status;
  }
  if (Child->System)
    LibBootServices->InstallProtocolInterface(&Child->Handle, &EFI_PART_TYPE_EFI_SYSTEM_PART_GUID, EFI_NATIVE_INTERFACE,
                                              nullptr);
  void* DiskIo;
  // Records the child as a user of the disk's Disk I/O, which is how the firmware knows the parent
  // and child relation. ChildDestroy closes this same open.
  LibBootServices->OpenProtocol(Start->Controller, &EFI_DISK_IO_PROTOCOL_GUID, &DiskIo,
                                Start->This->DriverBindingHandle, Child->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  // PartitionStart reads this count to decide whether to keep Disk I/O open and whether the scan
  // succeeded.
  ++Start->Children;
  Child.Release();
  return EFI_SUCCESS;
}

// Undoes AddChild for one handle. The record is freed only once its protocols are gone; on failure
// the child stays usable and the error goes back to the caller.
EFI_STATUS ChildDestroy(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_HANDLE Handle) {
  EFI_BLOCK_IO_PROTOCOL* BlockIo;
  TRY(LibBootServices->OpenProtocol(Handle, &EFI_BLOCK_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&BlockIo),
                                    This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  PARTITION_CHILD* Child = ChildOf(BlockIo);
  if (Child->Signature != CHILD_SIGNATURE) return EFI_UNSUPPORTED;
  // The child's hold on the parent is dropped before its protocols go, while Handle is still
  // valid: a handle ceases to exist when its last protocol is uninstalled.
  LibBootServices->CloseProtocol(Controller, &EFI_DISK_IO_PROTOCOL_GUID, This->DriverBindingHandle, Handle);
  if (Child->System) LibBootServices->UninstallProtocolInterface(Handle, &EFI_PART_TYPE_EFI_SYSTEM_PART_GUID, nullptr);
  const EFI_STATUS Status = LibBootServices->UninstallMultipleProtocolInterfaces(
      Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Child->DevicePath, &EFI_BLOCK_IO_PROTOCOL_GUID, &Child->BlockIo,
      &EFI_PARTITION_INFO_PROTOCOL_GUID, &Child->Info, nullptr);
  if (EFI_ERROR(Status)) {
    // Someone still holds the child: put back what was taken from it.
    void* DiskIo;
    // UninstallMultipleProtocolInterfaces reinstalls what it had removed when it fails, so only
    // the marker and the Disk I/O open are restored by hand.
    if (Child->System)
      LibBootServices->InstallProtocolInterface(&Handle, &EFI_PART_TYPE_EFI_SYSTEM_PART_GUID, EFI_NATIVE_INTERFACE,
                                                nullptr);
    LibBootServices->OpenProtocol(Controller, &EFI_DISK_IO_PROTOCOL_GUID, &DiskIo, This->DriverBindingHandle, Handle,
                                  EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    return Status;
  }
  ChildFree(Child);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PartitionSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  // A null path or an end node passes, as does a hard drive or CD node. This only filters:
  // PartitionStart ignores the path and creates every child.
  if (Remaining && !DevPathIsEnd(Remaining) &&
      !(DevPathNodeType(Remaining) == MEDIA_DEVICE_PATH &&
        (DevPathNodeSubType(Remaining) == MEDIA_HARDDRIVE_DP || DevPathNodeSubType(Remaining) == MEDIA_CDROM_DP)))
    return EFI_UNSUPPORTED;
  EFI_BLOCK_IO_PROTOCOL* BlockIo;
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_BLOCK_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&BlockIo),
                                    This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  // Partitions hold no further tables here.
  if (BlockIo->Media->LogicalPartition) return EFI_UNSUPPORTED;
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, nullptr, This->DriverBindingHandle,
                                    Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
  void* DiskIo;
  // Opening BY_DRIVER fails if another driver, or this one, already manages the disk. The open is
  // closed at once, so a probe leaves nothing behind.
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_DISK_IO_PROTOCOL_GUID, &DiskIo, This->DriverBindingHandle,
                                    Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  return LibBootServices->CloseProtocol(Controller, &EFI_DISK_IO_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
}

// The disk as the schemes see it during one scan: the GPT's protective MBR and the MBR are one sector, which
// each scheme reads, so that sector is read from the disk once. A disk without a table is scanned again at
// every connect, and the read is what that costs.
struct SCAN_DISK {
  EFI_DISK_IO_PROTOCOL DiskIo;
  EFI_DISK_IO_PROTOCOL* Disk;
  UINT32 MediaId;
  // True only while First holds the disk's first 512 bytes.
  bool Held;
  UINT8 First[512];
};

// Stands in for the disk's ReadDisk during a scan. Requests wholly inside the first 512 bytes are
// answered from First, the rest go to the disk.
EFI_STATUS EFIAPI ScanRead(EFI_DISK_IO_PROTOCOL* This, UINT32 MediaId, UINT64 Offset, UINTN Size, void* Buffer) {
  SCAN_DISK* Scan = BASE_CR(This, SCAN_DISK, DiskIo);
  // Written as a subtraction so that Offset + Size cannot wrap. Offset 500 with Size 20 exceeds
  // the 12 bytes left and goes to the disk. A foreign media id goes there too, so the disk itself
  // judges it.
  if (MediaId != Scan->MediaId || Offset > sizeof(Scan->First) || Size > sizeof(Scan->First) - Offset)
    return Scan->Disk->ReadDisk(Scan->Disk, MediaId, Offset, Size, Buffer);
  if (!Scan->Held) {
    TRY(Scan->Disk->ReadDisk(Scan->Disk, MediaId, 0, sizeof(Scan->First), Scan->First));
    // Set only after a good read, so a failed one is tried again by the next request.
    Scan->Held = true;
  }
  MemCopy(Buffer, Scan->First + Offset, Size);
  return EFI_SUCCESS;
}

// The schemes only read; a write goes to the disk and the sector is read again after it.
EFI_STATUS EFIAPI ScanWrite(EFI_DISK_IO_PROTOCOL* This, UINT32 MediaId, UINT64 Offset, UINTN Size, void* Buffer) {
  SCAN_DISK* Scan = BASE_CR(This, SCAN_DISK, DiskIo);
  // Cleared before the write, so First is not reused even if the write fails.
  Scan->Held = false;
  return Scan->Disk->WriteDisk(Scan->Disk, MediaId, Offset, Size, Buffer);
}

EFI_STATUS EFIAPI PartitionStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_BLOCK_IO_PROTOCOL* BlockIo;
  EFI_DISK_IO_PROTOCOL* DiskIo;
  EFI_DEVICE_PATH_PROTOCOL* ParentPath;
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_BLOCK_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&BlockIo),
                                    This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<void**>(&ParentPath),
                                    This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  // This open claims the disk and lasts as long as the children do. The two GET_PROTOCOL opens
  // above need no close.
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_DISK_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&DiskIo),
                                    This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  START_SINK Sink = {{AddChild}, This, Controller, BlockIo, ParentPath, 0};
  // Runs on every return below and gives the disk back unless at least one child was made.
  Defer Undo([&] {
    if (Sink.Children == 0)
      LibBootServices->CloseProtocol(Controller, &EFI_DISK_IO_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
  });
  if (!BlockIo->Media->MediaPresent) return EFI_NO_MEDIA;
  // CDs are tried for their boot catalog first; disks for GPT, then MBR, then a catalog (hybrid images).
  using FINDER = EFI_STATUS (*)(EFI_BLOCK_IO_PROTOCOL*, EFI_DISK_IO_PROTOCOL*, PARTITION_SINK*);
  const FINDER DiskOrder[] = {PartitionFindGpt, PartitionFindMbr, PartitionFindElTorito};
  const FINDER CdOrder[] = {PartitionFindElTorito, PartitionFindGpt, PartitionFindMbr};
  // The block size alone picks the order: 2048 bytes is taken as a CD, anything else as a disk.
  const FINDER* Order = BlockIo->Media->BlockSize == 2048 ? CdOrder : DiskOrder;
  // Lives on the stack for the scan only. Children keep the parent's Block I/O, not this wrapper,
  // so nothing points at it after the return.
  SCAN_DISK Scan = {{DiskIo->Revision, ScanRead, ScanWrite}, DiskIo, BlockIo->Media->MediaId, false, {}};
  for (UINTN Index = 0; Index < 3; ++Index) {
    const EFI_STATUS Status = Order[Index](BlockIo, &Scan.DiskIo, &Sink.Sink);
    // A failing scheme does not end the scan while there are no children. If AddChild fails on the
    // third partition, the two already made are kept and the start succeeds.
    if (Status == EFI_NOT_FOUND || (EFI_ERROR(Status) && Sink.Children == 0)) continue;
    // A scheme can also succeed without children, as with a GPT whose entries are all unused; the
    // loop then tries the next one.
    if (Sink.Children > 0) {
      ++Driver.Started;
      return EFI_SUCCESS;
    }
  }
  // No table: the disk stays whole, for a file system to claim.
  return EFI_NOT_FOUND;
}

// StorageBusStop is given ChildDestroy as the callback that takes down a child.
EFI_STATUS EFIAPI PartitionStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN Count,
                                EFI_HANDLE* Children) {
  return StorageBusStop(&Driver, Controller, Count, Children, ChildDestroy);
}

}  // namespace

EFI_STATUS PartitionDriverInstall(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  return StorageDriverInstall(ImageHandle, &Driver);
}

// Refused while the driver still manages a controller.
EFI_STATUS PartitionDriverUninstall() { return StorageDriverUninstall(&Driver); }
