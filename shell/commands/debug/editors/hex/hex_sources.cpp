// The hex editor's three sources: a file through the shell, a range of blocks of a mapped block device, and a
// range of memory through the PCI root bridge's memory cycles. Each reads into the line list and writes it
// back; a disk or memory range always stands for its fixed length.
#include "foundation/defer.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "shell/commands/debug/editors/hex/hex_editor.h"
#include "shell/core/registry/command_registry.h"
#include "uefi/storage/block_io.h"

HEXED_FILE_IMAGE HexEdFile;
HEXED_FILE_IMAGE HexEdFileCopy;
HEXED_DISK_IMAGE HexEdDisk;
HEXED_DISK_IMAGE HexEdDiskCopy;
HEXED_MEM_IMAGE HexEdMem;
HEXED_MEM_IMAGE HexEdMemCopy;

namespace {

void Say(const CHAR16* Message) { EdBarStatusSetString(Message); }

// Replaces *Stored by a copy of Name; Name may be *Stored itself, so the copy is made first.
EFI_STATUS ReplaceName(CHAR16** Stored, const CHAR16* Name) {
  CHAR16* Copy = static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Name ? Name : u""), Name ? Name : u""));
  if (!Copy) return EFI_OUT_OF_RESOURCES;
  PoolFree(*Stored);
  *Stored = Copy;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HexEdDummyMemRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH, UINT64,
                                    UINTN, void*) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI HexEdDummyMemWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH, UINT64,
                                     UINTN, void*) {
  return EFI_UNSUPPORTED;
}

// Stands in for a missing root bridge: every memory access fails.
EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL DummyRootBridge = [] {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL Bridge{};
  Bridge.Mem = {HexEdDummyMemRead, HexEdDummyMemWrite};
  return Bridge;
}();

// Builds the list from Bytes and finishes the read; Failure is the message when either step fails.
EFI_STATUS Load(const UINT8* Bytes, UINT64 Size, const CHAR16* Failure) {
  HexEdBufferImageClear();
  const EFI_STATUS Built = HexEdBufferToList(Bytes, Size);
  if (EFI_ERROR(Built)) {
    Say(Failure);
    return Built;
  }
  return EFI_SUCCESS;
}

// The block device behind a map name, or the reason there is none.
EFI_STATUS OpenDisk(const CHAR16* DeviceName, EFI_BLOCK_IO_PROTOCOL** BlockIo) {
  const EFI_DEVICE_PATH_PROTOCOL* Path = ShellLibShellProtocol->GetDevicePathFromMap(DeviceName);
  if (!Path) return EFI_INVALID_PARAMETER;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Copy(DevPathDuplicate(Path));
  if (!Copy) return EFI_OUT_OF_RESOURCES;
  EFI_DEVICE_PATH_PROTOCOL* Remaining = Copy.Get();
  EFI_HANDLE Handle = nullptr;
  TRY(LibBootServices->LocateDevicePath(const_cast<EFI_GUID*>(&EFI_BLOCK_IO_PROTOCOL_GUID), &Remaining, &Handle));
  return LibBootServices->OpenProtocol(Handle, const_cast<EFI_GUID*>(&EFI_BLOCK_IO_PROTOCOL_GUID),
                                       reinterpret_cast<void**>(BlockIo), LibImageHandle, nullptr,
                                       EFI_OPEN_PROTOCOL_GET_PROTOCOL);
}

// The range lies on the medium, tested so that no sum can wrap.
BOOLEAN RangeOnMedium(UINT64 Offset, UINT64 Size, const EFI_BLOCK_IO_MEDIA& Media) {
  if (Size == 0 || Offset > Media.LastBlock) return FALSE;
  if (Size - 1 > Media.LastBlock - Offset) return FALSE;
  return Size <= ~UINTN(0) / (Media.BlockSize ? Media.BlockSize : 1);
}

}  // namespace

EFI_STATUS HexEdFileImageInit() {
  HexEdFile = {};
  HexEdFileCopy = {};
  return EFI_SUCCESS;
}

// ReadOnly is copied too: a read-only file would otherwise look changed on every pass and redraw its title.
EFI_STATUS HexEdFileImageBackup() {
  HexEdFileCopy.Size = HexEdFile.Size;
  HexEdFileCopy.ReadOnly = HexEdFile.ReadOnly;
  if (!HexEdFile.FileName) {
    PoolFree(HexEdFileCopy.FileName);
    HexEdFileCopy.FileName = nullptr;
    return EFI_SUCCESS;
  }
  if (HexEdFileCopy.FileName && StrCompare(HexEdFileCopy.FileName, HexEdFile.FileName) == 0) return EFI_SUCCESS;
  return ReplaceName(&HexEdFileCopy.FileName, HexEdFile.FileName);
}

EFI_STATUS HexEdFileImageCleanup() {
  PoolFree(HexEdFile.FileName);
  PoolFree(HexEdFileCopy.FileName);
  HexEdFile = {};
  HexEdFileCopy = {};
  return EFI_SUCCESS;
}

EFI_STATUS HexEdFileImageSetFileName(const CHAR16* Name) { return ReplaceName(&HexEdFile.FileName, Name); }

EFI_STATUS HexEdFileImageRead(const CHAR16* FileName, BOOLEAN Recover) {
  void* Loaded = nullptr;
  UINTN Size = 0;
  BOOLEAN ReadOnly = FALSE;
  const EFI_STATUS Status = EdLoadWholeFile(FileName, &Loaded, &Size, &ReadOnly);
  PoolPtr<UINT8> Bytes(static_cast<UINT8*>(Loaded));
  if (EFI_ERROR(Status) || (!Bytes && Size != 0)) {
    CHAR16* Message = FormatAppendPrint(nullptr, u"Read error on file %s: %r", FileName ? FileName : u"", Status);
    if (!Message) return EFI_OUT_OF_RESOURCES;
    Say(Message);
    PoolFree(Message);
    return EFI_LOAD_ERROR;
  }
  TRY(HexEdFileImageSetFileName(FileName));
  HexEdFile.Size = Size;
  HexEdFile.ReadOnly = ReadOnly;
  TRY(Load(Bytes.Get(), Size, u"Error parsing file."));
  return HexEdFinishRead(HEXED_FILE, Recover);
}

// The new bytes go beside the old file first, which is replaced only when every byte is on the volume.
EFI_STATUS HexEdFileImageSave(const CHAR16* FileName) {
  const BOOLEAN OwnName = HexEdFile.FileName && StrCompare(HexEdFile.FileName, FileName) == 0;
  if (OwnName && ShellLibIsFile(FileName) == EFI_SUCCESS) {
    if (!HexEdImage.Modified) return EFI_SUCCESS;
    if (HexEdFile.ReadOnly) {
      // Nothing is written, so the edits must stay: the caller keeps the editor open.
      Say(u"Read Only File Can Not Be Saved");
      return EFI_ACCESS_DENIED;
    }
  }
  if (ShellLibIsDirectory(FileName) == EFI_SUCCESS) {
    Say(u"Directory Can Not Be Saved");
    return EFI_LOAD_ERROR;
  }
  const UINT64 Size = HexEdGetBufferSize();
  PoolPtr<UINT8> Bytes(static_cast<UINT8*>(PoolAllocZeroed(UINTN(Size ? Size : 1))));
  if (!Bytes) return EFI_OUT_OF_RESOURCES;
  HexEdListToBuffer(Bytes.Get(), Size);

  ED_SAVE Save;
  TRY(EdSaveBeginReported(Save, FileName));
  if (EFI_ERROR(EdSaveWrite(Save, Bytes.Get(), UINTN(Size)))) {
    EdSaveAbandon(Save);
    Say(u"Write File Failed");
    return EFI_LOAD_ERROR;
  }
  if (EFI_ERROR(EdSaveCommit(Save))) {
    Say(u"Write File Failed");
    return EFI_LOAD_ERROR;
  }
  HexEdImage.Modified = FALSE;
  CHAR16 Message[64];
  FormatSPrint(Message, sizeof(Message), u"%d Lines Wrote", HexEdImage.LineCount);
  TRY(EdBarStatusSetString(Message));
  if (!HexEdFile.FileName || CmdRegCompareNames(FileName, HexEdFile.FileName) != 0) {
    TRY(HexEdFileImageSetFileName(FileName));
  }
  HexEdFile.Size = Size;
  HexEdFile.ReadOnly = FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS HexEdDiskImageInit() {
  HexEdDisk = {};
  HexEdDiskCopy = {};
  return EFI_SUCCESS;
}

EFI_STATUS HexEdDiskImageBackup() {
  HexEdDiskCopy.Offset = HexEdDisk.Offset;
  HexEdDiskCopy.Size = HexEdDisk.Size;
  HexEdDiskCopy.BlockSize = HexEdDisk.BlockSize;
  if (HexEdDiskCopy.Name && HexEdDisk.Name && StrCompare(HexEdDiskCopy.Name, HexEdDisk.Name) == 0) return EFI_SUCCESS;
  return ReplaceName(&HexEdDiskCopy.Name, HexEdDisk.Name);
}

EFI_STATUS HexEdDiskImageCleanup() {
  PoolFree(HexEdDisk.Name);
  PoolFree(HexEdDiskCopy.Name);
  HexEdDisk = {};
  HexEdDiskCopy = {};
  return EFI_SUCCESS;
}

EFI_STATUS HexEdDiskImageSetDiskInfo(const CHAR16* Name, UINT64 Offset, UINT64 Size) {
  TRY(ReplaceName(&HexEdDisk.Name, Name));
  HexEdDisk.Offset = Offset;
  HexEdDisk.Size = Size;
  return EFI_SUCCESS;
}

EFI_STATUS HexEdDiskImageRead(const CHAR16* DeviceName, UINT64 Offset, UINT64 Size, BOOLEAN Recover) {
  EFI_BLOCK_IO_PROTOCOL* BlockIo = nullptr;
  const EFI_STATUS Opened = OpenDisk(DeviceName, &BlockIo);
  if (Opened == EFI_INVALID_PARAMETER) {
    Say(u"Cannot Find Device");
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(Opened)) {
    Say(u"Read Disk Failed");
    return Opened;
  }
  const EFI_BLOCK_IO_MEDIA& Media = *BlockIo->Media;
  if (!RangeOnMedium(Offset, Size, Media)) {
    Say(u"Invalid Offset + Size");
    return EFI_LOAD_ERROR;
  }
  const UINTN Length = UINTN(Media.BlockSize * Size);
  PoolPtr<UINT8> Bytes(static_cast<UINT8*>(PoolAllocZeroed(Length)));
  if (!Bytes) {
    Say(u"Read Disk Failed");
    return EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(BlockIo->ReadBlocks(BlockIo, Media.MediaId, Offset, Length, Bytes.Get()))) {
    Say(u"Read Disk Failed");
    return EFI_LOAD_ERROR;
  }
  TRY(Load(Bytes.Get(), Length, u"Read Disk Failed"));
  if (EFI_ERROR(HexEdDiskImageSetDiskInfo(DeviceName, Offset, Size))) {
    Say(u"Read Disk Failed");
    return EFI_OUT_OF_RESOURCES;
  }
  HexEdDisk.BlockSize = Media.BlockSize;
  if (EFI_ERROR(HexEdFinishRead(HEXED_DISK, Recover))) {
    Say(u"Read Disk Failed");
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

// A buffer that has become shorter is written zero-padded, one that has grown loses its tail. The blocks are
// flushed before the save counts as done.
EFI_STATUS HexEdDiskImageSave(const CHAR16* DeviceName, UINT64 Offset, UINT64 Size) {
  if (!HexEdImage.Modified) return EFI_SUCCESS;
  EFI_BLOCK_IO_PROTOCOL* BlockIo = nullptr;
  TRY(OpenDisk(DeviceName, &BlockIo));
  if (!RangeOnMedium(Offset, Size, *BlockIo->Media) || HexEdDisk.BlockSize != BlockIo->Media->BlockSize) {
    return EFI_LOAD_ERROR;
  }
  const UINTN Length = UINTN(HexEdDisk.BlockSize * Size);
  PoolPtr<UINT8> Bytes(static_cast<UINT8*>(PoolAllocZeroed(Length)));
  if (!Bytes) return EFI_OUT_OF_RESOURCES;
  HexEdListToBuffer(Bytes.Get(), Length);
  if (EFI_ERROR(BlockIo->WriteBlocks(BlockIo, BlockIo->Media->MediaId, Offset, Length, Bytes.Get()))) {
    return EFI_LOAD_ERROR;
  }
  if (EFI_ERROR(BlockIo->FlushBlocks(BlockIo))) return EFI_LOAD_ERROR;
  HexEdImage.Modified = FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS HexEdMemImageInit() {
  HexEdMem = {};
  HexEdMemCopy = {};
  const EFI_STATUS Status =
      LibBootServices->LocateProtocol(const_cast<EFI_GUID*>(&EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID), nullptr,
                                      reinterpret_cast<void**>(&HexEdMem.RootBridgeIo));
  if (Status == EFI_NOT_FOUND) {
    HexEdMem.RootBridgeIo = &DummyRootBridge;
    return EFI_SUCCESS;
  }
  return EFI_ERROR(Status) ? EFI_LOAD_ERROR : EFI_SUCCESS;
}

void HexEdMemImageBackup() {
  HexEdMemCopy.Offset = HexEdMem.Offset;
  HexEdMemCopy.Size = HexEdMem.Size;
}

void HexEdMemImageSetMemInfo(UINT64 Offset, UINT64 Size) {
  HexEdMem.Offset = Offset;
  HexEdMem.Size = Size;
}

EFI_STATUS HexEdMemImageRead(UINT64 Offset, UINT64 Size, BOOLEAN Recover) {
  PoolPtr<UINT8> Bytes(static_cast<UINT8*>(PoolAllocZeroed(UINTN(Size ? Size : 1))));
  if (!Bytes) {
    Say(u"Read Memory Failed");
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* Bridge = HexEdMem.RootBridgeIo;
  if (EFI_ERROR(Bridge->Mem.Read(Bridge, EfiPciWidthUint8, Offset, UINTN(Size), Bytes.Get()))) {
    Say(u"Memory Specified Not Accessible");
    return EFI_LOAD_ERROR;
  }
  TRY(Load(Bytes.Get(), Size, u"Read Memory Failed"));
  HexEdMemImageSetMemInfo(Offset, Size);
  if (EFI_ERROR(HexEdFinishRead(HEXED_MEMORY, Recover))) {
    Say(u"Read Memory Failed");
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

EFI_STATUS HexEdMemImageSave(UINT64 Offset, UINT64 Size) {
  if (!HexEdImage.Modified) return EFI_SUCCESS;
  PoolPtr<UINT8> Bytes(static_cast<UINT8*>(PoolAllocZeroed(UINTN(Size ? Size : 1))));
  if (!Bytes) return EFI_OUT_OF_RESOURCES;
  HexEdListToBuffer(Bytes.Get(), Size);
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* Bridge = HexEdMem.RootBridgeIo;
  if (EFI_ERROR(Bridge->Mem.Write(Bridge, EfiPciWidthUint8, Offset, UINTN(Size), Bytes.Get()))) return EFI_LOAD_ERROR;
  HexEdImage.Modified = FALSE;
  return EFI_SUCCESS;
}
