// The loadpcirom command: loads and starts the UEFI drivers held in PCI option ROM files, then connects the
// system's root devices so that the new drivers can bind. Every header is read within the bytes that remain
// from its image's start.
#include "debug1_strings.h"
#include "foundation/byte_reader.h"
#include "foundation/defer.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "shell/commands/debug/profile/debug1_profile.h"
#include "shell/core/handles/guid_names.h"
#include "uefi/buses/pci.h"
#include "uefi/images/decompress.h"
#include "uefi/images/pe_image.h"

namespace {

constexpr SHELL_OPTION_SPEC LOADPCIROM_OPTIONS[] = {{u"-nc", SHELL_OPTION_FLAG}, {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC LOADPCIROM = {
    .Name = u"loadpcirom", .Profile = &DEBUG1, .Options = LOADPCIROM_OPTIONS, .MinArguments = 1};

constexpr UINTN ROM_UNIT = 512;
constexpr UINT16 UNCOMPRESSED = 0;

// The expanded image of a compressed one, or NULL when it cannot be expanded.
UINT8* Expand(const UINT8* Source, UINTN Size, UINT32* ExpandedSize) {
  EFI_DECOMPRESS_PROTOCOL* Decompress = nullptr;
  if (EFI_ERROR(LibBootServices->LocateProtocol(const_cast<EFI_GUID*>(&EFI_DECOMPRESS_PROTOCOL_GUID), nullptr,
                                                reinterpret_cast<void**>(&Decompress)))) {
    return nullptr;
  }
  UINT32 ScratchSize = 0;
  if (EFI_ERROR(
          Decompress->GetInfo(Decompress, const_cast<UINT8*>(Source), UINT32(Size), ExpandedSize, &ScratchSize))) {
    return nullptr;
  }
  PoolPtr<UINT8> Destination(static_cast<UINT8*>(PoolAllocZeroed(*ExpandedSize ? *ExpandedSize : 1)));
  PoolPtr<UINT8> Scratch(static_cast<UINT8*>(PoolAllocZeroed(ScratchSize ? ScratchSize : 1)));
  if (!Destination || !Scratch) return nullptr;
  if (EFI_ERROR(Decompress->Decompress(Decompress, const_cast<UINT8*>(Source), UINT32(Size), Destination.Get(),
                                       *ExpandedSize, Scratch.Get(), ScratchSize))) {
    return nullptr;
  }
  return Destination.Release();
}

void LoadOne(const UINT8* Image, UINTN Size, const CHAR16* FileName, UINTN Index, EFI_STATUS* Result) {
  PoolPtr<CHAR16> Name(FormatAppendPrint(nullptr, u"%s[%d]", FileName, Index));
  if (!Name) return;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(DevPathForFile(nullptr, Name.Get()));
  EFI_HANDLE Loaded = nullptr;
  if (EFI_ERROR(
          LibBootServices->LoadImage(TRUE, LibImageHandle, Path.Get(), const_cast<UINT8*>(Image), Size, &Loaded))) {
    ShellLibPrintHii(-1, -1, nullptr, STR_LOADPCIROM_LOAD_FAIL, Debug1HiiHandle, u"loadpcirom", FileName, Index);
    return;
  }
  if (EFI_ERROR(LibBootServices->StartImage(Loaded, nullptr, nullptr))) {
    ShellLibPrintHii(-1, -1, nullptr, STR_LOADPCIROM_START_FAIL, Debug1HiiHandle, u"loadpcirom", FileName, Index);
    return;
  }
  *Result = EFI_SUCCESS;
}

}  // namespace

// EFI_NOT_FOUND until an image starts.
EFI_STATUS LoadpciromLoadImages(const void* RomBuffer, UINTN RomSize, const CHAR16* FileName) {
  const UINT8* Rom = static_cast<const UINT8*>(RomBuffer);
  EFI_STATUS Result = EFI_NOT_FOUND;
  for (UINTN Start = 0, Index = 0; Start < RomSize; ++Index) {
    ByteReader Image(Rom + Start, RomSize - Start);
    const EFI_PCI_EXPANSION_ROM_HEADER Header = Image.Take<EFI_PCI_EXPANSION_ROM_HEADER>();
    if (Image.Overran() || Header.Signature != PCI_EXPANSION_ROM_HEADER_SIGNATURE) {
      ShellLibPrintHii(-1, -1, nullptr, STR_LOADPCIROM_CORRUPT, Debug1HiiHandle, u"loadpcirom", FileName, Index);
      return Result;
    }
    if (Header.PcirOffset == 0 || Header.PcirOffset % 4 != 0) break;
    Image.Seek(Header.PcirOffset);
    const PCI_DATA_STRUCTURE Pcir = Image.Take<PCI_DATA_STRUCTURE>();
    if (Image.Overran() || Pcir.Signature != PCI_DATA_STRUCTURE_SIGNATURE) break;
    // A length of 0 would walk the same image for ever.
    const UINTN ImageSize = UINTN(Pcir.ImageLength) * ROM_UNIT;
    if (ImageSize == 0 || ImageSize > RomSize - Start) break;
    const UINTN InitSize = UINTN(Header.InitializationSize) * ROM_UNIT;
    const BOOLEAN Driver = Header.EfiSubsystem == EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER ||
                           Header.EfiSubsystem == EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER;
    if (Pcir.CodeType == PCI_CODE_TYPE_EFI_IMAGE && Header.EfiSignature == EFI_PCI_EXPANSION_ROM_HEADER_EFISIGNATURE &&
        Driver && InitSize <= ImageSize && Header.EfiImageHeaderOffset < InitSize) {
      const UINT8* Pe = Rom + Start + Header.EfiImageHeaderOffset;
      const UINTN PeSize = InitSize - Header.EfiImageHeaderOffset;
      if (Header.CompressionType == UNCOMPRESSED) {
        LoadOne(Pe, PeSize, FileName, Index, &Result);
      } else if (Header.CompressionType == EFI_PCI_EXPANSION_ROM_HEADER_COMPRESSED) {
        UINT32 ExpandedSize = 0;
        PoolPtr<UINT8> Expanded(Expand(Pe, PeSize, &ExpandedSize));
        if (Expanded) LoadOne(Expanded.Get(), ExpandedSize, FileName, Index, &Result);
      }
    }
    if (Pcir.Indicator & PCI_ROM_INDICATOR_LAST_IMAGE) break;
    Start += ImageSize;
  }
  return Result;
}

EFI_STATUS LoadpciromConnectAll() {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  TRY(LibBootServices->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles));
  Defer Free([&] { LibBootServices->FreePool(Handles); });
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN At = 0; At < Count; ++At) {
    if (ShellLibBreakRequested()) return EFI_ABORTED;
    UINT64 Related = 0;
    EFI_HANDLE* RelatedHandles = nullptr;
    HANDLE_RELATION_FLAGS* Types = nullptr;
    Status = HandleInfoGetRelationships(nullptr, Handles[At], &Related, &RelatedHandles, &Types);
    if (EFI_ERROR(Status)) return Status;
    HANDLE_RELATION_FLAGS Self = 0;
    BOOLEAN HasParent = FALSE;
    for (UINT64 Other = 0; Other < Related; ++Other) {
      if (RelatedHandles[Other] == Handles[At]) Self |= Types[Other];
      if (Types[Other] & HR_PARENT_HANDLE) HasParent = TRUE;
    }
    PoolFree(RelatedHandles);
    PoolFree(Types);
    if (Self & (HR_IMAGE_HANDLE | HR_DRIVER_BINDING_HANDLE)) continue;
    if (!(Self & HR_DEVICE_HANDLE) || HasParent) continue;
    Status = LibBootServices->ConnectController(Handles[At], nullptr, nullptr, TRUE);
  }
  return Status;
}

SHELL_STATUS EFIAPI CmdLoadpcirom(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(LOADPCIROM);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  EFI_SHELL_FILE_INFO* List = nullptr;
  Defer FreeList([&] {
    if (List) ShellLibFreeFileList(&List);
  });
  SHELL_STATUS Status = SHELL_SUCCESS;
  for (UINTN Position = 1; Position <= Command.Arguments(); ++Position) {
    // Read only: a ROM on a read-only file or medium can still be loaded.
    if (EFI_ERROR(ShellLibOpenFileList(Command.Argument(Position), EFI_FILE_MODE_READ, &List))) {
      return Command.Complain(SHELL_ACCESS_DENIED, STR_GEN_FILE_OPEN_FAIL, Command.Argument(Position));
    }
  }
  if (!List || List->Link.ForwardLink == &List->Link) {
    return Command.Complain(SHELL_NOT_FOUND, STR_GEN_FILE_NOT_SPEC);
  }
  for (EFI_LIST_ENTRY* Link = List->Link.ForwardLink; Link != &List->Link && !ShellLibBreakRequested();
       Link = Link->ForwardLink) {
    const auto* File = reinterpret_cast<const EFI_SHELL_FILE_INFO*>(Link);
    if (EFI_ERROR(File->Status) || !File->Handle) {
      Status = Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_FILE_OPEN_FAIL, File->FullName);
      continue;
    }
    if (File->Info && (File->Info->Attribute & EFI_FILE_DIRECTORY)) {
      Status = Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_NO_DIR, File->FullName);
      continue;
    }
    UINT64 Size = 0;
    PoolPtr<UINT8> Bytes;
    if (!EFI_ERROR(ShellLibGetFileSize(File->Handle, &Size)) && Size <= ~UINTN(0)) {
      Bytes.Reset(static_cast<UINT8*>(PoolAllocZeroed(UINTN(Size ? Size : 1))));
    }
    UINTN Read = UINTN(Size);
    if (!Bytes || EFI_ERROR(ShellLibReadFile(File->Handle, &Read, Bytes.Get())) || Read != Size) {
      Status = Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_READ_FAIL, File->FullName);
      continue;
    }
    const EFI_STATUS Loaded = LoadpciromLoadImages(Bytes.Get(), UINTN(Size), File->FullName);
    Command.Say(STR_LOADPCIROM_LOAD_RESULT, File->FullName, Loaded);
    // A ROM that is corrupt or starts no image is a failure of the command.
    if (EFI_ERROR(Loaded) && Status == SHELL_SUCCESS) Status = SHELL_NOT_FOUND;
  }
  if (!Command.Flag(u"-nc")) LoadpciromConnectAll();
  return Status;
}
