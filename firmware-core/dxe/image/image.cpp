// Images: loading PE32+ files (or, on a board that knows them, other formats) into memory of the type their
// subsystem asks for, starting them with a context that Exit returns to, and unloading them.
#include "firmware-core/boards/board.h"
#include "firmware-core/dxe/core_private.h"
#include "firmware-core/dxe/image/context_switch.h"
#include "firmware-core/dxe/image/image_private.h"
#include "firmware-core/dxe/memory/memory_private.h"
#include "foundation/collections/lists.h"
#include "foundation/machine/seam.h"
#include "libraries/pe-coff/pe_coff.h"
#include "uefi/images/loaded_image.h"

namespace {
constexpr UINT16 MACHINE_X64 = 0x8664;
constexpr UINT16 SUBSYSTEM_APPLICATION = 10;
constexpr UINT16 SUBSYSTEM_BOOT_DRIVER = 11;
constexpr UINT16 SUBSYSTEM_RUNTIME_DRIVER = 12;

struct IMAGE_RECORD {
  LIST_LINK Link;
  EFI_HANDLE Handle;
  EFI_LOADED_IMAGE_PROTOCOL Info;
  EFI_DEVICE_PATH_PROTOCOL* FilePath;        // Info.FilePath, owned
  EFI_DEVICE_PATH_PROTOCOL* LoadedFromPath;  // the loaded-image device path, owned
  EFI_IMAGE_ENTRY_POINT Entry;
  UINT16 Subsystem;
  bool Started;
  bool Foreign;
  BOARD_IMAGE Board;
  EFI_PHYSICAL_ADDRESS Pages;
  UINTN PageCount;
  CORE_JUMP_BUFFER Jump;
  EFI_TPL StartTpl;
  EFI_STATUS ExitStatus;
  UINTN ExitDataSize;
  CHAR16* ExitData;
  IMAGE_RECORD* Parent;
};

struct IMAGES {
  LIST_LINK All;
  IMAGE_RECORD* Current;  // the image whose entry point is running
  IMAGE_RECORD* Core;
};
IMAGES Images;

struct MEMORY_TYPES {
  UINT16 Subsystem;
  EFI_MEMORY_TYPE Code;
  EFI_MEMORY_TYPE Data;
};
constexpr MEMORY_TYPES TYPES_BY_SUBSYSTEM[] = {
    {SUBSYSTEM_APPLICATION, EfiLoaderCode, EfiLoaderData},
    {SUBSYSTEM_BOOT_DRIVER, EfiBootServicesCode, EfiBootServicesData},
    {SUBSYSTEM_RUNTIME_DRIVER, EfiRuntimeServicesCode, EfiRuntimeServicesData},
};

const MEMORY_TYPES* TypesOf(UINT16 Subsystem) {
  for (const auto& Types : TYPES_BY_SUBSYSTEM)
    if (Types.Subsystem == Subsystem) return &Types;
  return nullptr;
}

IMAGE_RECORD* ImageFrom(EFI_HANDLE Handle) {
  if (!Handle) return nullptr;
  for (LIST_LINK* Link = Images.All.Next; Link != &Images.All; Link = Link->Next) {
    auto* Image = BASE_CR(Link, IMAGE_RECORD, Link);
    if (Image->Handle == Handle) return Image;
  }
  return nullptr;
}

EFI_STATUS LoadPe(const void* Buffer, UINTN Size, IMAGE_RECORD* Image) {
  PECOFF_BUFFER_SOURCE Source = {Buffer, Size};
  PECOFF_IMAGE_CONTEXT Pe{};
  Pe.ReadImage = PeCoffReadBuffer;
  Pe.ReadHandle = &Source;
  const EFI_STATUS Info = PeCoffGetImageInfo(&Pe);
  if (EFI_ERROR(Info)) return Pe.ImageError == PECOFF_ERROR_SIGNATURE ? EFI_UNSUPPORTED : EFI_LOAD_ERROR;
  if (Pe.Machine != MACHINE_X64 || Pe.IsTe) return EFI_UNSUPPORTED;
  const MEMORY_TYPES* Types = TypesOf(Pe.ImageType);
  if (!Types) return EFI_UNSUPPORTED;
  const UINT64 Alignment = Pe.SectionAlignment > EFI_PAGE_SIZE ? Pe.SectionAlignment : EFI_PAGE_SIZE;
  if ((Alignment & (Alignment - 1)) != 0 || Pe.ImageSize == 0) return EFI_LOAD_ERROR;
  const UINTN Pages = EFI_SIZE_TO_PAGES(Pe.ImageSize);
  EFI_PHYSICAL_ADDRESS Address = Pe.ImageAddress;
  // An image without relocations runs only at its own base.
  const EFI_STATUS Placed = Pe.RelocationsStripped
                                ? PagesAllocate(AllocateAddress, Types->Code, Pages, &Address, EFI_PAGE_SIZE)
                                : PagesAllocate(AllocateAnyPages, Types->Code, Pages, &Address, Alignment);
  if (EFI_ERROR(Placed)) return Pe.RelocationsStripped ? EFI_LOAD_ERROR : EFI_OUT_OF_RESOURCES;
  Pe.ImageAddress = Address;
  Pe.ImageSize = EFI_PAGES_TO_SIZE(Pages);
  EFI_STATUS Status = PeCoffLoadImage(&Pe);
  if (!EFI_ERROR(Status)) Status = PeCoffRelocateImage(&Pe);
  if (!EFI_ERROR(Status) && (Pe.EntryPoint < Address || Pe.EntryPoint >= Address + Pe.ImageSize))
    Status = EFI_LOAD_ERROR;
  if (EFI_ERROR(Status)) {
    PagesFree(Address, Pages);
    return Status == EFI_OUT_OF_RESOURCES ? Status : EFI_LOAD_ERROR;
  }
  Image->Pages = Address;
  Image->PageCount = Pages;
  Image->Entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Pe.EntryPoint);
  Image->Subsystem = Pe.ImageType;
  Image->Info.ImageBase = SeamPhysical(Address, Pe.ImageSize);
  Image->Info.ImageSize = Pe.ImageSize;
  return EFI_SUCCESS;
}

EFI_STATUS LoadAny(const void* Buffer, UINTN Size, IMAGE_RECORD* Image) {
  if (!Buffer || Size == 0) return EFI_LOAD_ERROR;
  const EFI_STATUS Board = BoardImageLoad(Buffer, Size, &Image->Board);
  if (Board == EFI_UNSUPPORTED) return LoadPe(Buffer, Size, Image);
  if (EFI_ERROR(Board)) return Board;
  if (!TypesOf(Image->Board.Subsystem) || !Image->Board.Entry) {
    BoardImageUnload(&Image->Board);
    return EFI_UNSUPPORTED;
  }
  Image->Foreign = true;
  Image->Entry = Image->Board.Entry;
  Image->Subsystem = Image->Board.Subsystem;
  Image->Info.ImageBase = Image->Board.Base;
  Image->Info.ImageSize = Image->Board.Size;
  return EFI_SUCCESS;
}

void ReleaseMemory(IMAGE_RECORD* Image) {
  if (Image->Foreign)
    BoardImageUnload(&Image->Board);
  else if (Image->Pages)
    PagesFree(Image->Pages, Image->PageCount);
  Image->Foreign = false;
  Image->Pages = 0;
}

// Takes the image away: its opens, its two protocols, its memory. Other protocols keep the handle alive.
void UnloadAndClose(IMAGE_RECORD* Image) {
  CoreCloseOpensByAgent(Image->Handle);
  CoreUninstallProtocolInterface(Image->Handle, &EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID, Image->LoadedFromPath);
  CoreUninstallProtocolInterface(Image->Handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Image->Info);
  ReleaseMemory(Image);
  ListRemove(&Image->Link);
  CoreFree(Image->FilePath);
  CoreFree(Image->LoadedFromPath);
  CoreFree(Image->ExitData);
  CoreFree(Image);
}

EFI_STATUS EFIAPI Exit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16* ExitData) {
  IMAGE_RECORD* Image = ImageFrom(ImageHandle);
  if (!Image || Image == Images.Core) return EFI_INVALID_PARAMETER;
  if (!Image->Started) {
    UnloadAndClose(Image);
    return EFI_SUCCESS;
  }
  if (Image != Images.Current) return EFI_INVALID_PARAMETER;
  Image->ExitStatus = ExitStatus;
  Image->ExitDataSize = ExitData ? ExitDataSize : 0;
  Image->ExitData = ExitData;
  BoardBeforeNoReturn();
  CoreContextRestore(&Image->Jump, 1);
}

// Runs the entry point; Exit comes back here through the saved context.
void RunEntry(IMAGE_RECORD* Image) {
  if (CoreContextSave(&Image->Jump) == 0) {
    const EFI_STATUS Status = Image->Entry(Image->Handle, &gCoreSystemTable);
    Image->ExitStatus = Status;
  }
}
}  // namespace

void CoreImagesInit() {
  ListInit(&Images.All);
  Images.Current = nullptr;
  // The core's own image: the agent of HandleProtocol's opens and the parent of the first images.
  auto* Core = static_cast<IMAGE_RECORD*>(CoreAlloc(sizeof(IMAGE_RECORD)));
  if (!Core) BoardFatal("no memory for the core's image record");
  Core->Info.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Core->Info.SystemTable = &gCoreSystemTable;
  Core->Info.ImageCodeType = EfiBootServicesCode;
  Core->Info.ImageDataType = EfiBootServicesData;
  Core->Started = true;
  ListInsertTail(&Images.All, &Core->Link);
  if (EFI_ERROR(CoreInstallProtocolInterface(&Core->Handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                             &Core->Info)))
    BoardFatal("cannot install the core's image handle");
  Images.Core = Core;
}

void CoreImagesRelocateRuntime(CORE_ADDRESS_CONVERT Convert) {
  for (LIST_LINK* Link = Images.All.Next; Link != &Images.All; Link = Link->Next) {
    auto* Image = BASE_CR(Link, IMAGE_RECORD, Link);
    UINT64 Virtual = 0;
    if (Image->Foreign || !Image->Pages || Image->Subsystem != SUBSYSTEM_RUNTIME_DRIVER ||
        !Convert(Image->Pages, &Virtual) || Virtual == Image->Pages)
      continue;
    PECOFF_IMAGE_CONTEXT Pe{};
    Pe.ImageAddress = Image->Pages;
    Pe.ImageSize = EFI_PAGES_TO_SIZE(Image->PageCount);
    Pe.DestinationAddress = Virtual;
    PeCoffRelocateImage(&Pe);
  }
}

EFI_HANDLE CoreImageHandle() { return Images.Core ? Images.Core->Handle : nullptr; }
EFI_HANDLE DxeCoreImageHandle() { return CoreImageHandle(); }

EFI_STATUS EFIAPI CoreLoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                void* SourceBuffer, UINTN SourceSize, EFI_HANDLE* ImageHandle) {
  if (!ImageHandle || !ImageFrom(ParentImageHandle)) return EFI_INVALID_PARAMETER;
  if (DevicePath && CoreDevicePathSize(DevicePath) == 0) return EFI_INVALID_PARAMETER;
  IMAGE_SOURCE Source{};
  if (SourceBuffer) {
    Source.Buffer = SourceBuffer;
    Source.Size = SourceSize;
    ImageSourceLocate(DevicePath, &Source);
  } else {
    if (!DevicePath) return EFI_NOT_FOUND;
    const EFI_STATUS Status = ImageSourceRead(BootPolicy, DevicePath, &Source);
    if (EFI_ERROR(Status)) return Status;
  }
  if (!Source.FromFirmwareVolume) {
    if (const EFI_STATUS Trust = ImageTrustCheck(Source.Buffer, Source.Size); EFI_ERROR(Trust)) {
      if (Source.Owned) CoreFree(Source.Buffer);
      return Trust;
    }
  }
  auto* Image = static_cast<IMAGE_RECORD*>(CoreAlloc(sizeof(IMAGE_RECORD)));
  EFI_STATUS Status = Image ? LoadAny(Source.Buffer, Source.Size, Image) : EFI_OUT_OF_RESOURCES;
  if (Source.Owned) CoreFree(Source.Buffer);
  if (EFI_ERROR(Status)) {
    CoreFree(Image);
    return Status;
  }
  const MEMORY_TYPES* Types = TypesOf(Image->Subsystem);
  Image->FilePath = Source.FilePath ? CoreDevicePathCopy(Source.FilePath) : nullptr;
  Image->LoadedFromPath = DevicePath ? CoreDevicePathCopy(DevicePath) : nullptr;
  Image->Info.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Image->Info.ParentHandle = ParentImageHandle;
  Image->Info.SystemTable = &gCoreSystemTable;
  Image->Info.DeviceHandle = Source.DeviceHandle;
  Image->Info.FilePath = Image->FilePath;
  Image->Info.ImageCodeType = Types->Code;
  Image->Info.ImageDataType = Types->Data;
  ListInsertTail(&Images.All, &Image->Link);
  Status =
      CoreInstallProtocolInterface(&Image->Handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Image->Info);
  if (!EFI_ERROR(Status))
    Status = CoreInstallProtocolInterface(&Image->Handle, &EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID,
                                          EFI_NATIVE_INTERFACE, Image->LoadedFromPath);
  if (EFI_ERROR(Status)) {
    if (Image->Handle)
      UnloadAndClose(Image);
    else {
      ListRemove(&Image->Link);
      ReleaseMemory(Image);
      CoreFree(Image->FilePath);
      CoreFree(Image->LoadedFromPath);
      CoreFree(Image);
    }
    return Status;
  }
  *ImageHandle = Image->Handle;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreStartImage(EFI_HANDLE ImageHandle, UINTN* ExitDataSize, CHAR16** ExitData) {
  IMAGE_RECORD* Image = ImageFrom(ImageHandle);
  if (!Image || Image->Started) return EFI_INVALID_PARAMETER;
  Image->Started = true;
  Image->Parent = Images.Current;
  Image->StartTpl = CoreCurrentTpl();
  Images.Current = Image;
  RunEntry(Image);
  // Exit may have come from a raised priority level.
  if (CoreCurrentTpl() > Image->StartTpl) CoreRestoreTpl(Image->StartTpl);
  Images.Current = Image->Parent;
  const EFI_STATUS Status = Image->ExitStatus;
  if (ExitDataSize && ExitData && Image->ExitData) {
    *ExitDataSize = Image->ExitDataSize;
    *ExitData = Image->ExitData;
    Image->ExitData = nullptr;
  } else {
    if (ExitDataSize) *ExitDataSize = 0;
    if (ExitData) *ExitData = nullptr;
  }
  if (Image->Subsystem == SUBSYSTEM_APPLICATION || EFI_ERROR(Status)) UnloadAndClose(Image);
  return Status;
}

EFI_STATUS EFIAPI CoreUnloadImage(EFI_HANDLE ImageHandle) {
  IMAGE_RECORD* Image = ImageFrom(ImageHandle);
  if (!Image || Image == Images.Core) return EFI_INVALID_PARAMETER;
  if (Image->Started) {
    if (!Image->Info.Unload) return EFI_UNSUPPORTED;
    const EFI_STATUS Status = Image->Info.Unload(ImageHandle);
    if (EFI_ERROR(Status)) return Status;
  }
  UnloadAndClose(Image);
  return EFI_SUCCESS;
}

EFI_STATUS CoreImageServicesInstall(EFI_BOOT_SERVICES* Services) {
  Services->LoadImage = CoreLoadImage;
  Services->StartImage = CoreStartImage;
  Services->Exit = Exit;
  Services->UnloadImage = CoreUnloadImage;
  return EFI_SUCCESS;
}
