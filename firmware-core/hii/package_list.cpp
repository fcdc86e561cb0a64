// Package lists as they arrive and leave: each package checked against the layout of its type before the database
// takes it, and written out again in the order it was registered.
#include "firmware-core/hii/hii_records.h"
#include "foundation/memory/pool.h"

namespace {

constexpr UINT8 IFR_END_OP = 0x29;

// Every opcode fits in the package and is at least a header long; every scope that opens closes.
EFI_STATUS CheckForms(ByteReader Package) {
  Package.Skip(sizeof(EFI_HII_PACKAGE_HEADER));
  UINTN Depth = 0;
  while (!Package.AtEnd()) {
    const UINT8 Opcode = Package.Take<UINT8>();
    const UINT8 LengthAndScope = Package.Take<UINT8>();
    const UINTN Length = LengthAndScope & 0x7F;
    if (Package.Overran() || Length < 2) return EFI_INVALID_PARAMETER;
    Package.Skip(Length - 2);
    if (Package.Overran()) return EFI_INVALID_PARAMETER;
    if (LengthAndScope & 0x80) Depth++;
    if (Opcode == IFR_END_OP) {
      if (Depth == 0) return EFI_INVALID_PARAMETER;
      Depth--;
    }
  }
  return Depth == 0 ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS CheckFonts(ByteReader Package) {
  const UINTN Length = Package.Remaining();
  Package.Skip(sizeof(EFI_HII_PACKAGE_HEADER));
  const UINT32 HdrSize = Package.Take<UINT32>();
  const UINT32 GlyphBlockOffset = Package.Take<UINT32>();
  if (Package.Overran() || HdrSize < offsetof(EFI_HII_FONT_PACKAGE_HDR, FontFamily) + sizeof(CHAR16) ||
      HdrSize > Length || GlyphBlockOffset < HdrSize || GlyphBlockOffset > Length) {
    return EFI_INVALID_PARAMETER;
  }
  Package.Seek(offsetof(EFI_HII_FONT_PACKAGE_HDR, FontFamily));
  ByteReader Family = Package.Sub(HdrSize - offsetof(EFI_HII_FONT_PACKAGE_HDR, FontFamily));
  while (Family.Take<UINT16>() != 0) {
  }
  return Family.Overran() ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS CheckOffsetsWithin(ByteReader Package, UINTN HeaderSize, UINTN Offsets) {
  const UINTN Length = Package.Remaining();
  if (Length < HeaderSize) return EFI_INVALID_PARAMETER;
  Package.Skip(sizeof(EFI_HII_PACKAGE_HEADER));
  for (UINTN Index = 0; Index < Offsets; Index++) {
    const UINT32 Offset = Package.Take<UINT32>();
    if (Offset != 0 && (Offset < HeaderSize || Offset > Length)) return EFI_INVALID_PARAMETER;
  }
  return Package.Overran() ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS CheckSimpleFonts(ByteReader Package) {
  const UINTN Length = Package.Remaining();
  Package.Skip(sizeof(EFI_HII_PACKAGE_HEADER));
  const UINTN Narrow = Package.Take<UINT16>();
  const UINTN Wide = Package.Take<UINT16>();
  if (Package.Overran()) return EFI_INVALID_PARAMETER;
  const UINTN Needed =
      sizeof(EFI_HII_SIMPLE_FONT_PACKAGE_HDR) + Narrow * sizeof(EFI_NARROW_GLYPH) + Wide * sizeof(EFI_WIDE_GLYPH);
  return Needed <= Length ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// The path must end with an end-of-path node inside the package.
EFI_STATUS CheckDevicePath(ByteReader Package) {
  Package.Skip(sizeof(EFI_HII_PACKAGE_HEADER));
  while (true) {
    const UINT8 Type = Package.Take<UINT8>();
    const UINT8 SubType = Package.Take<UINT8>();
    const UINT16 Length = Package.Take<UINT16>();
    if (Package.Overran() || Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return EFI_INVALID_PARAMETER;
    Package.Skip(Length - sizeof(EFI_DEVICE_PATH_PROTOCOL));
    if (Package.Overran()) return EFI_INVALID_PARAMETER;
    if (Type == END_DEVICE_PATH_TYPE && SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) return EFI_SUCCESS;
  }
}

EFI_STATUS CheckKeyboardLayouts(ByteReader Package) {
  Package.Skip(sizeof(EFI_HII_PACKAGE_HEADER));
  const UINT16 Count = Package.Take<UINT16>();
  for (UINTN Index = 0; Index < Count; Index++) {
    ByteReader Probe = Package;
    const UINT16 LayoutLength = Probe.Take<UINT16>();
    ByteReader Layout = Package.Sub(LayoutLength);
    if (Package.Overran() || LayoutLength < sizeof(EFI_HII_KEYBOARD_LAYOUT)) return EFI_INVALID_PARAMETER;
    Layout.Skip(sizeof(UINT16) + sizeof(EFI_GUID));
    const UINT32 DescriptionOffset = Layout.Take<UINT32>();
    const UINTN Descriptors = Layout.Take<UINT8>();
    if (sizeof(EFI_HII_KEYBOARD_LAYOUT) + Descriptors * sizeof(EFI_KEY_DESCRIPTOR) > LayoutLength ||
        DescriptionOffset > LayoutLength) {
      return EFI_INVALID_PARAMETER;
    }
  }
  return Package.Overran() ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

// A pool copy of the device path on a driver's handle, as a device-path package; NULL when it has none.
HII_PACKAGE* DevicePathPackageOf(EFI_HANDLE DriverHandle) {
  void* Interface = nullptr;
  if (!DriverHandle ||
      EFI_ERROR(HiiDatabase.BootServices->HandleProtocol(DriverHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Interface))) {
    return nullptr;
  }
  // The path lies in the driver's memory: walk it with a bound and give up on a path that never ends.
  const auto* Node = static_cast<const UINT8*>(Interface);
  UINTN Size = 0;
  while (true) {
    const UINTN Length = UINTN(Node[Size + 2]) | UINTN(Node[Size + 3]) << 8;
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) ||
        Size + Length > HII_PACKAGE_MAX_LENGTH - sizeof(EFI_HII_PACKAGE_HEADER)) {
      return nullptr;
    }
    const bool End = Node[Size] == END_DEVICE_PATH_TYPE && Node[Size + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
    Size += Length;
    if (End) break;
  }
  PoolPtr<HII_PACKAGE> Package(static_cast<HII_PACKAGE*>(PoolAllocZeroed(sizeof(HII_PACKAGE))));
  if (!Package) return nullptr;
  const UINT32 Length = UINT32(sizeof(EFI_HII_PACKAGE_HEADER) + Size);
  Package->Type = EFI_HII_PACKAGE_DEVICE_PATH;
  Package->Bytes = static_cast<UINT8*>(PoolAlloc(Length));
  if (!Package->Bytes) return nullptr;
  const UINT32 Header = Length | UINT32(EFI_HII_PACKAGE_DEVICE_PATH) << 24;
  __builtin_memcpy(Package->Bytes, &Header, sizeof(Header));
  __builtin_memcpy(Package->Bytes + sizeof(Header), Node, Size);
  return Package.Release();
}

EFI_STATUS TakePackage(ByteReader Bytes, UINT8 Type, HII_PACKAGE_LIST* List) {
  PoolPtr<HII_PACKAGE> Package(static_cast<HII_PACKAGE*>(PoolAllocZeroed(sizeof(HII_PACKAGE))));
  if (!Package) return EFI_OUT_OF_RESOURCES;
  Package->Type = Type;
  if (Type == EFI_HII_PACKAGE_STRINGS) {
    TRY(HiiStringPackageParse(Bytes, &Package->String));
  } else {
    TRY(HiiCheckPackage(Type, Bytes));
    Package->Bytes = static_cast<UINT8*>(PoolAllocCopy(Bytes.Remaining(), Bytes.Here()));
    if (!Package->Bytes) return EFI_OUT_OF_RESOURCES;
  }
  HiiListAppend(List, Package.Release());
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS HiiCheckPackage(UINT8 Type, ByteReader Package) {
  switch (Type) {
    case EFI_HII_PACKAGE_TYPE_GUID:
      return Package.Remaining() >= sizeof(EFI_HII_GUID_PACKAGE_HDR) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    case EFI_HII_PACKAGE_FORMS: return CheckForms(Package);
    case EFI_HII_PACKAGE_FONTS: return CheckFonts(Package);
    case EFI_HII_PACKAGE_IMAGES: return CheckOffsetsWithin(Package, sizeof(EFI_HII_IMAGE_PACKAGE_HDR), 2);
    case EFI_HII_PACKAGE_SIMPLE_FONTS: return CheckSimpleFonts(Package);
    case EFI_HII_PACKAGE_DEVICE_PATH: return CheckDevicePath(Package);
    case EFI_HII_PACKAGE_KEYBOARD_LAYOUT: return CheckKeyboardLayouts(Package);
    case EFI_HII_PACKAGE_ANIMATIONS: return CheckOffsetsWithin(Package, sizeof(EFI_HII_ANIMATION_PACKAGE_HDR), 1);
    default: return EFI_SUCCESS;
  }
}

EFI_STATUS HiiParsePackageList(const EFI_HII_PACKAGE_LIST_HEADER* Header, HII_PACKAGE_LIST* List) {
  UINT32 Length;
  __builtin_memcpy(&List->Guid, &Header->PackageListGuid, sizeof(EFI_GUID));
  __builtin_memcpy(&Length, &Header->PackageLength, sizeof(Length));
  if (Length < sizeof(EFI_HII_PACKAGE_LIST_HEADER) + sizeof(EFI_HII_PACKAGE_HEADER)) return EFI_INVALID_PARAMETER;
  ByteReader Packages(reinterpret_cast<const UINT8*>(Header) + sizeof(EFI_HII_PACKAGE_LIST_HEADER),
                      Length - sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  while (true) {
    ByteReader Probe = Packages;
    const auto PackageHeader = Probe.Take<EFI_HII_PACKAGE_HEADER>();
    if (Probe.Overran() || PackageHeader.Length < sizeof(EFI_HII_PACKAGE_HEADER)) return EFI_INVALID_PARAMETER;
    ByteReader Package = Packages.Sub(PackageHeader.Length);
    if (Packages.Overran()) return EFI_INVALID_PARAMETER;
    if (PackageHeader.Type == EFI_HII_PACKAGE_END) return EFI_SUCCESS;
    TRY(TakePackage(Package, UINT8(PackageHeader.Type), List));
  }
}

// Adds the device path of the driver's handle unless the list brought one of its own.
void HiiAddDevicePathPackage(HII_PACKAGE_LIST* List) {
  for (HII_PACKAGE* Package = List->First; Package; Package = Package->Next) {
    if (Package->Type == EFI_HII_PACKAGE_DEVICE_PATH) return;
  }
  if (HII_PACKAGE* Package = DevicePathPackageOf(List->DriverHandle)) HiiListAppend(List, Package);
}

void HiiListAppend(HII_PACKAGE_LIST* List, HII_PACKAGE* Package) {
  Package->Next = nullptr;
  if (List->Last) {
    List->Last->Next = Package;
  } else {
    List->First = Package;
  }
  List->Last = Package;
}

void HiiPackageFree(HII_PACKAGE* Package) {
  if (Package->Bytes) PoolFree(Package->Bytes);
  HiiStringPackageFree(Package->String);
  PoolFree(Package);
}

void HiiListFree(HII_PACKAGE_LIST* List) {
  for (HII_PACKAGE* Package = List->First; Package;) {
    HII_PACKAGE* Next = Package->Next;
    HiiPackageFree(Package);
    Package = Next;
  }
  PoolFree(List);
}

UINTN HiiPackageSize(const HII_PACKAGE* Package) {
  if (Package->String) return HiiStringPackageSize(Package->String);
  EFI_HII_PACKAGE_HEADER Header;
  __builtin_memcpy(&Header, Package->Bytes, sizeof(Header));
  return Header.Length;
}

void HiiPackageWrite(const HII_PACKAGE* Package, UINT8* Out) {
  if (Package->String) {
    HiiStringPackageWrite(Package->String, Out);
  } else {
    __builtin_memcpy(Out, Package->Bytes, HiiPackageSize(Package));
  }
}
