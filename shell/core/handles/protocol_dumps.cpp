// What one protocol instance on a handle looks like in dh and unload: a short text or a labelled block. The
// texts keep their colour markers for the shell's printer; nothing is printed here.
#include "foundation/byte_reader.h"
#include "foundation/device-path/device_path.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "handle_info_strings.h"
#include "shell/core/handles/guid_names.h"
#include "uefi/buses/pci_root_bridge_io.h"
#include "uefi/console/graphics_output.h"
#include "uefi/console/simple_text.h"
#include "uefi/device-path/device_path.h"
#include "uefi/driver-model/driver_supported_efi_version.h"
#include "uefi/images/loaded_image.h"
#include "uefi/network/adapter_information.h"

namespace {
constexpr const CHAR16* MEMORY_TYPE_NAMES[] = {
    u"EfiReservedMemoryType",
    u"EfiLoaderCode",
    u"EfiLoaderData",
    u"EfiBootServicesCode",
    u"EfiBootServicesData",
    u"EfiRuntimeServicesCode",
    u"EfiRuntimeServicesData",
    u"EfiConventionalMemory",
    u"EfiUnusableMemory",
    u"EfiACPIReclaimMemory",
    u"EfiACPIMemoryNVS",
    u"EfiMemoryMappedIO",
    u"EfiMemoryMappedIOPortSpace",
    u"EfiPalCode",
    nullptr,
    u"EfiMaxMemoryType",
};

constexpr const CHAR16* PIXEL_FORMAT_NAMES[] = {
    u"PixelRedGreenBlueReserved8BitPerColor",
    u"PixelBlueGreenRedReserved8BitPerColor",
    u"PixelBitMask",
    u"PixelBltOnly",
    u"PixelFormatMax",
};

// The address-space descriptors of a root bridge's Configuration: QWORD descriptors, then an end tag.
constexpr UINT8 ACPI_QWORD_DESCRIPTOR = 0x8A;
constexpr UINTN ACPI_QWORD_DESCRIPTOR_SIZE = 46;
constexpr UINTN MAX_DESCRIPTORS = 256;

constexpr EFI_STRING_ID RESOURCE_LABELS[] = {STR_DUMP_ROOT_BRIDGE_MEM, STR_DUMP_ROOT_BRIDGE_IO,
                                             STR_DUMP_ROOT_BRIDGE_BUS};

struct ADAPTER_TYPE_NAME {
  const EFI_GUID* Guid;
  const CHAR16* Name;
};
constexpr ADAPTER_TYPE_NAME ADAPTER_TYPES[] = {
    {&EFI_ADAPTER_INFO_MEDIA_STATE_GUID, u"gEfiAdapterInfoMediaStateGuid"},
    {&EFI_ADAPTER_INFO_NETWORK_BOOT_GUID, u"gEfiAdapterInfoNetworkBootGuid"},
    {&EFI_ADAPTER_INFO_SAN_MAC_ADDRESS_GUID, u"gEfiAdapterInfoSanMacAddressGuid"},
    {&EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT_GUID, u"gEfiAdapterInfoUndiIpv6SupportGuid"},
};

CHAR16* PoolString(const CHAR16* Text) { return static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Text), Text)); }

// Appends the library's string Id, formatted with the arguments, to *Text (which may be NULL). FALSE when the
// string is missing or memory runs out; *Text is then freed.
bool EFIAPI AppendHii(CHAR16** Text, UINTN Id, ...) {
  PoolPtr<CHAR16> Format(HiiStringGetBestLang(HandleInfoEnsureHiiPackage(), EFI_STRING_ID(Id), nullptr));
  CHAR16* Grown = nullptr;
  if (Format) {
    VA_LIST Arguments;
    VA_START(Arguments, Id);
    Grown = FormatAppendVPrint(*Text, Format.Get(), Arguments);
    VA_END(Arguments);
  }
  PoolFree(*Text);
  *Text = Grown;
  return Grown != nullptr;
}

bool EFIAPI AppendText(CHAR16** Text, const CHAR16* Format, ...) {
  VA_LIST Arguments;
  VA_START(Arguments, Format);
  CHAR16* Grown = FormatAppendVPrint(*Text, Format, Arguments);
  VA_END(Arguments);
  PoolFree(*Text);
  *Text = Grown;
  return Grown != nullptr;
}

template <typename T>
T* OpenProtocol(EFI_HANDLE Handle, const EFI_GUID& Guid) {
  void* Interface = nullptr;
  if (EFI_ERROR(LibBootServices->OpenProtocol(Handle, &Guid, &Interface, LibImageHandle, nullptr,
                                              EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
    return nullptr;
  return static_cast<T*>(Interface);
}

UINT64 Address(const void* Pointer) { return UINT64(reinterpret_cast<UINTN>(Pointer)); }

// The load options as text: never more than LoadOptionsSize bytes, always terminated.
CHAR16* LoadOptionsText(const EFI_LOADED_IMAGE_PROTOCOL* Image) {
  const UINTN Chars = Image->LoadOptions ? Image->LoadOptionsSize / sizeof(CHAR16) : 0;
  auto* Text = static_cast<CHAR16*>(PoolAllocZeroed((Chars + 1) * sizeof(CHAR16)));
  if (Text && Chars) MemCopy(Text, Image->LoadOptions, Chars * sizeof(CHAR16));
  return Text;
}

// The list carries no length of its own: each descriptor's tag says whether another whole one follows.
bool AppendRootBridgeRanges(CHAR16** Text, const void* Resources) {
  const auto* At = static_cast<const UINT8*>(Resources);
  for (UINTN Count = 0; Count < MAX_DESCRIPTORS && *At == ACPI_QWORD_DESCRIPTOR;
       ++Count, At += ACPI_QWORD_DESCRIPTOR_SIZE) {
    ByteReader Descriptor(At, ACPI_QWORD_DESCRIPTOR_SIZE);
    Descriptor.Skip(3);
    const auto ResourceType = Descriptor.Take<UINT8>();
    Descriptor.Skip(1);
    const auto TypeFlags = Descriptor.Take<UINT8>();
    const auto Granularity = Descriptor.Take<UINT64>();
    const auto Minimum = Descriptor.Take<UINT64>();
    const auto Maximum = Descriptor.Take<UINT64>();
    if (ResourceType < sizeof(RESOURCE_LABELS) / sizeof(RESOURCE_LABELS[0]) &&
        !AppendHii(Text, RESOURCE_LABELS[ResourceType]))
      return false;
    if (!AppendText(Text, u"%%H%02x    %016lx  %016lx  %02x%%N\r\n", UINT32(TypeFlags), Minimum, Maximum,
                    UINT32(Granularity)))
      return false;
  }
  return true;
}

bool AppendAdapterInformation(CHAR16** Text, EFI_ADAPTER_INFORMATION_PROTOCOL* Adapter, EFI_GUID* Type) {
  void* Block = nullptr;
  UINTN Size = 0;
  const EFI_STATUS Status = Adapter->GetInformation(Adapter, Type, &Block, &Size);
  if (EFI_ERROR(Status)) return AppendHii(Text, STR_DUMP_ADAPTER_NO_INFORMATION, Status);
  PoolPtr<UINT8> Owned(static_cast<UINT8*>(Block));
  ByteReader Reader(Owned.Get(), Block ? Size : 0);
  if (*Type == EFI_ADAPTER_INFO_MEDIA_STATE_GUID) {
    const auto State = Reader.Take<EFI_STATUS>();
    if (Reader.Overran()) return AppendHii(Text, STR_DUMP_ADAPTER_NO_INFORMATION, EFI_VOLUME_CORRUPTED);
    return AppendHii(Text, STR_DUMP_ADAPTER_MEDIA_STATE, UINT32(State), State);
  }
  if (*Type == EFI_ADAPTER_INFO_NETWORK_BOOT_GUID) {
    const auto Boot = Reader.Take<EFI_ADAPTER_INFO_NETWORK_BOOT>();
    if (Reader.Overran()) return AppendHii(Text, STR_DUMP_ADAPTER_NO_INFORMATION, EFI_VOLUME_CORRUPTED);
    return AppendHii(Text, STR_DUMP_ADAPTER_NETWORK_BOOT, UINT32(Boot.iScsiIpv4BootCapablity),
                     UINT32(Boot.iScsiIpv6BootCapablity), UINT32(Boot.FCoeBootCapablity),
                     UINT32(Boot.OffloadCapability), UINT32(Boot.iScsiMpioCapability), UINT32(Boot.iScsiIpv4Boot),
                     UINT32(Boot.iScsiIpv6Boot), UINT32(Boot.FCoeBoot));
  }
  if (*Type == EFI_ADAPTER_INFO_SAN_MAC_ADDRESS_GUID) {
    const auto Mac = Reader.Take<EFI_ADAPTER_INFO_SAN_MAC_ADDRESS>();
    if (Reader.Overran()) return AppendHii(Text, STR_DUMP_ADAPTER_NO_INFORMATION, EFI_VOLUME_CORRUPTED);
    const UINT8* Bytes = Mac.SanMacAddress.Addr;
    return AppendHii(Text, STR_DUMP_ADAPTER_SAN_MAC, UINT32(Bytes[0]), UINT32(Bytes[1]), UINT32(Bytes[2]),
                     UINT32(Bytes[3]), UINT32(Bytes[4]), UINT32(Bytes[5]));
  }
  if (*Type == EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT_GUID) {
    const auto Support = Reader.Take<EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT>();
    if (Reader.Overran()) return AppendHii(Text, STR_DUMP_ADAPTER_NO_INFORMATION, EFI_VOLUME_CORRUPTED);
    return AppendHii(Text, STR_DUMP_ADAPTER_UNDI_IPV6, UINT32(Support.Ipv6Support));
  }
  return AppendHii(Text, STR_DUMP_ADAPTER_UNKNOWN_TYPE, Type);
}
}  // namespace

CHAR16* HandleInfoMemoryTypeName(UINT32 Type) {
  if (Type >= sizeof(MEMORY_TYPE_NAMES) / sizeof(MEMORY_TYPE_NAMES[0]) || !MEMORY_TYPE_NAMES[Type]) return nullptr;
  return PoolString(MEMORY_TYPE_NAMES[Type]);
}

CHAR16* HandleInfoPixelFormatName(UINT32 Format) {
  if (Format >= sizeof(PIXEL_FORMAT_NAMES) / sizeof(PIXEL_FORMAT_NAMES[0])) return nullptr;
  return PoolString(PIXEL_FORMAT_NAMES[Format]);
}

CHAR16* HandleInfoDumpLoadedImage(EFI_HANDLE Handle, BOOLEAN Verbose) {
  if (!Verbose) return PoolString(u"LoadedImage");
  auto* Image = OpenProtocol<EFI_LOADED_IMAGE_PROTOCOL>(Handle, EFI_LOADED_IMAGE_PROTOCOL_GUID);
  if (!Image) return nullptr;
  PoolPtr<CHAR16> Options(LoadOptionsText(Image));
  PoolPtr<CHAR16> CodeType(HandleInfoMemoryTypeName(Image->ImageCodeType));
  PoolPtr<CHAR16> DataType(HandleInfoMemoryTypeName(Image->ImageDataType));
  if (!Options) return nullptr;
  CHAR16* Text = nullptr;
  AppendHii(&Text, STR_DUMP_LOADED_IMAGE, Image->Revision, Address(Image->ParentHandle), Address(Image->SystemTable),
            Address(Image->DeviceHandle), Address(Image->FilePath), Image->LoadOptionsSize, Options.Get(),
            Address(Image->ImageBase), Image->ImageSize, CodeType.Get(), DataType.Get(),
            Address(reinterpret_cast<void*>(Image->Unload)));
  return Text;
}

CHAR16* HandleInfoDumpDevicePath(EFI_HANDLE Handle, BOOLEAN Verbose) {
  auto* Path = OpenProtocol<EFI_DEVICE_PATH_PROTOCOL>(Handle, EFI_DEVICE_PATH_PROTOCOL_GUID);
  if (!Path) return nullptr;
  CHAR16* Text = DevPathToText(Path, TRUE, TRUE);
  LibBootServices->CloseProtocol(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, LibImageHandle, nullptr);
  if (!Text || Verbose) return Text;
  const UINTN Length = StrLength(Text);
  if (Length > 30) MemCopy(Text, Text + Length - 30, 31 * sizeof(CHAR16));
  return Text;
}

CHAR16* HandleInfoDumpSupportedEfiVersion(EFI_HANDLE Handle, BOOLEAN Verbose) {
  auto* Version =
      OpenProtocol<EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL>(Handle, EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL_GUID);
  if (!Version) return nullptr;
  CHAR16* Text = nullptr;
  AppendText(&Text, u"0x%08x", Version->FirmwareVersion);
  return Text;
}

CHAR16* HandleInfoDumpTextOut(EFI_HANDLE Handle, BOOLEAN Verbose) {
  if (!Verbose) return nullptr;
  auto* Out = OpenProtocol<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>(Handle, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID);
  if (!Out || !Out->Mode) return nullptr;
  // One buffer of (MaxMode + 1) x 80 bytes; text beyond it is cut.
  const UINTN Modes = Out->Mode->MaxMode > 0 ? UINTN(Out->Mode->MaxMode) : 0;
  const UINTN Size = (Modes + 1) * 80;
  PoolPtr<CHAR16> Header(HiiStringGetBestLang(HandleInfoEnsureHiiPackage(), STR_DUMP_TEXT_OUT_HEADER, nullptr));
  PoolPtr<CHAR16> Line(HiiStringGetBestLang(HandleInfoEnsureHiiPackage(), STR_DUMP_TEXT_OUT_MODE, nullptr));
  PoolPtr<CHAR16> Text(static_cast<CHAR16*>(PoolAllocZeroed(Size)));
  if (!Header || !Line || !Text) return nullptr;
  UINTN Used = FormatSPrint(Text.Get(), Size, Header.Get(), Address(Out), UINT32(Out->Mode->Attribute));
  for (UINTN Mode = 0; Mode < Modes && (Used + 1) * sizeof(CHAR16) < Size; ++Mode) {
    UINTN Columns = 0, Rows = 0;
    const bool Known = !EFI_ERROR(Out->QueryMode(Out, Mode, &Columns, &Rows));
    Used += FormatSPrint(Text.Get() + Used, Size - Used * sizeof(CHAR16), Line.Get(),
                         UINT32(INT32(Mode) == Out->Mode->Mode ? u'*' : u' '), INT32(Mode), Known ? INT32(Columns) : -1,
                         Known ? INT32(Rows) : -1);
  }
  return Text.Release();
}

CHAR16* HandleInfoDumpGraphicsOutput(EFI_HANDLE Handle, BOOLEAN Verbose) {
  if (!Verbose) return PoolString(u"GraphicsOutput");
  auto* Graphics = OpenProtocol<EFI_GRAPHICS_OUTPUT_PROTOCOL>(Handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID);
  if (!Graphics || !Graphics->Mode || !Graphics->Mode->Info) return nullptr;
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* Mode = Graphics->Mode;
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info = Mode->Info;
  const bool Masks = Info->PixelFormat == PixelBitMask;
  PoolPtr<CHAR16> Format(HandleInfoPixelFormatName(Info->PixelFormat));
  CHAR16* Text = nullptr;
  AppendHii(&Text, STR_DUMP_GRAPHICS_OUTPUT, Mode->MaxMode, Mode->Mode, UINT64(Mode->FrameBufferBase),
            UINT64(Mode->FrameBufferSize), UINT64(Mode->SizeOfInfo), Info->Version, Info->HorizontalResolution,
            Info->VerticalResolution, Format.Get(), Info->PixelsPerScanLine, Masks ? Info->PixelInformation.RedMask : 0,
            Masks ? Info->PixelInformation.GreenMask : 0, Masks ? Info->PixelInformation.BlueMask : 0);
  return Text;
}

CHAR16* HandleInfoDumpPciRootBridgeIo(EFI_HANDLE Handle, BOOLEAN Verbose) {
  if (!Verbose) return PoolString(u"PciRootBridgeIo");
  void* Interface = nullptr;
  if (EFI_ERROR(LibBootServices->HandleProtocol(Handle, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, &Interface)))
    return nullptr;
  auto* Bridge = static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*>(Interface);
  CHAR16* Text = PoolString(u"\r\n");
  if (!Text || !AppendHii(&Text, STR_DUMP_ROOT_BRIDGE_PARENT, Address(Bridge->ParentHandle)) ||
      !AppendHii(&Text, STR_DUMP_ROOT_BRIDGE_SEGMENT, Bridge->SegmentNumber))
    return nullptr;
  UINT64 Supports = 0, Attributes = 0;
  if (!EFI_ERROR(Bridge->GetAttributes(Bridge, &Supports, &Attributes)) &&
      (!AppendHii(&Text, STR_DUMP_ROOT_BRIDGE_ATTRIBUTES, Attributes) ||
       !AppendHii(&Text, STR_DUMP_ROOT_BRIDGE_SUPPORTS, Supports)))
    return nullptr;
  void* Resources = nullptr;
  if (!EFI_ERROR(Bridge->Configuration(Bridge, &Resources)) && Resources &&
      (!AppendHii(&Text, STR_DUMP_ROOT_BRIDGE_HEADS) || !AppendRootBridgeRanges(&Text, Resources))) {
    PoolFree(Text);
    return nullptr;
  }
  return Text;
}

CHAR16* HandleInfoDumpAdapterInfo(EFI_HANDLE Handle, BOOLEAN Verbose) {
  if (!Verbose) return PoolString(u"AdapterInfo");
  auto* Adapter = OpenProtocol<EFI_ADAPTER_INFORMATION_PROTOCOL>(Handle, EFI_ADAPTER_INFORMATION_PROTOCOL_GUID);
  if (!Adapter) return nullptr;
  EFI_GUID* Types = nullptr;
  UINTN Count = 0;
  CHAR16* Text = nullptr;
  const EFI_STATUS Status = Adapter->GetSupportedTypes(Adapter, &Types, &Count);
  if (EFI_ERROR(Status)) {
    AppendHii(&Text, STR_DUMP_ADAPTER_NO_TYPES, Status);
    return Text;
  }
  PoolPtr<EFI_GUID> OwnedTypes(Types);
  if (!AppendHii(&Text, STR_DUMP_ADAPTER_TYPES)) return nullptr;
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (!AppendHii(&Text, STR_DUMP_ADAPTER_TYPE, UINT32(Index + 1), &Types[Index])) return nullptr;
    const CHAR16* Name = nullptr;
    for (const ADAPTER_TYPE_NAME& Known : ADAPTER_TYPES)
      if (*Known.Guid == Types[Index]) Name = Known.Name;
    PoolPtr<CHAR16> Other;
    // Only a type that some row names has an information block worth reading.
    if (!Name && HandleInfoFindGuidEntry(&Types[Index])) {
      Other.Reset(HandleInfoGuidToName(&Types[Index], nullptr));
      Name = Other.Get();
    }
    if (!AppendHii(&Text, STR_DUMP_ADAPTER_TYPE_NAME, Name ? Name : u"UnknownInfoType")) return nullptr;
    if (!Name) continue;
    if (!AppendAdapterInformation(&Text, Adapter, &Types[Index])) return nullptr;
  }
  return Text;
}
