// Configuration headers, their matching and the round trips through the form browser's copy of a varstore.
#include "libraries/hii-forms/config_string.h"

#include "foundation/defer.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "uefi/hii/hii_config_routing.h"
#include "uefi/hii/hii_database.h"

namespace {
// Kept for the life of the image once found.
EFI_FORM_BROWSER2_PROTOCOL* CachedBrowser;

EFI_FORM_BROWSER2_PROTOCOL* Browser() {
  if (!CachedBrowser && LibBootServices) {
    void* Interface = nullptr;
    if (!EFI_ERROR(LibBootServices->LocateProtocol(&EFI_FORM_BROWSER2_PROTOCOL_GUID, nullptr, &Interface)))
      CachedBrowser = static_cast<EFI_FORM_BROWSER2_PROTOCOL*>(Interface);
  }
  return CachedBrowser;
}

constexpr CHAR16 HEX_DIGITS[] = u"0123456789ABCDEF";

CHAR16* AppendHex(CHAR16* Out, UINT64 Value, UINTN Digits) {
  for (UINTN Index = Digits; Index > 0; --Index) Out[Digits - Index] = HEX_DIGITS[(Value >> ((Index - 1) * 4)) & 0xF];
  return Out + Digits;
}

CHAR16* AppendText(CHAR16* Out, const CHAR16* Text) {
  while (*Text) *Out++ = *Text++;
  return Out;
}

// The size of a device path, end node included; 0 when a node is shorter than a node header.
UINTN DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  UINTN Size = 0;
  const UINT8* Node = reinterpret_cast<const UINT8*>(Path);
  for (;;) {
    const UINT16 Length = DevPathNodeLength(Node);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return 0;
    Size += Length;
    if (DevPathIsEnd(Node)) return Size;
    Node += Length;
  }
}
}  // namespace

EFI_STATUS HiiGetPackageListGuid(EFI_HII_HANDLE Handle, EFI_GUID* Guid) {
  if (!LibHiiDatabase) return EFI_NOT_FOUND;
  UINTN Size = 0;
  EFI_STATUS Status = LibHiiDatabase->ExportPackageLists(LibHiiDatabase, Handle, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  PoolPtr<EFI_HII_PACKAGE_LIST_HEADER> List(static_cast<EFI_HII_PACKAGE_LIST_HEADER*>(PoolAllocZeroed(Size)));
  if (!List) return EFI_OUT_OF_RESOURCES;
  TRY(LibHiiDatabase->ExportPackageLists(LibHiiDatabase, Handle, &Size, List.Get()));
  if (Size < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) return EFI_NOT_FOUND;
  MemGuidCopy(Guid, &List->PackageListGuid);
  return EFI_SUCCESS;
}

EFI_HII_HANDLE* HiiListHandles(const EFI_GUID* PackageListGuid) {
  if (!LibHiiDatabase) return nullptr;
  UINTN Size = 0;
  EFI_HII_HANDLE Probe = nullptr;
  if (LibHiiDatabase->ListPackageLists(LibHiiDatabase, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, &Probe) !=
      EFI_BUFFER_TOO_SMALL)
    return nullptr;
  PoolPtr<EFI_HII_HANDLE> Handles(static_cast<EFI_HII_HANDLE*>(PoolAllocZeroed(Size + sizeof(EFI_HII_HANDLE))));
  if (!Handles) return nullptr;
  if (EFI_ERROR(
          LibHiiDatabase->ListPackageLists(LibHiiDatabase, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, Handles.Get())))
    return nullptr;
  if (!PackageListGuid) return Handles.Release();

  UINTN Kept = 0;
  for (UINTN Index = 0; Handles[Index]; ++Index) {
    EFI_GUID Guid;
    if (!EFI_ERROR(HiiGetPackageListGuid(Handles[Index], &Guid)) && MemGuidEqual(&Guid, PackageListGuid))
      Handles[Kept++] = Handles[Index];
  }
  if (Kept == 0) return nullptr;
  Handles[Kept] = nullptr;
  return Handles.Release();
}

CHAR16* HiiCfgLowerHex(CHAR16* String) {
  BOOLEAN InValue = FALSE;
  for (CHAR16* Char = String; *Char; ++Char) {
    if (*Char == u'=') {
      InValue = TRUE;
    } else if (*Char == u'&') {
      InValue = FALSE;
    } else if (InValue && *Char >= u'A' && *Char <= u'F') {
      *Char = static_cast<CHAR16>(*Char - u'A' + u'a');
    }
  }
  return String;
}

CHAR16* HiiCfgBlockToConfig(const CHAR16* Request, const UINT8* Block, UINTN Size) {
  if (!LibHiiConfigRouting) return nullptr;
  EFI_STRING Config = nullptr;
  EFI_STRING Progress = nullptr;
  if (EFI_ERROR(LibHiiConfigRouting->BlockToConfig(LibHiiConfigRouting, Request, Block, Size, &Config, &Progress)))
    return nullptr;
  return Config;
}

CHAR16* HiiCfgBrowserCallback(const EFI_GUID* Guid, const CHAR16* Name, CHAR16* Results) {
  EFI_FORM_BROWSER2_PROTOCOL* FormBrowser = Browser();
  if (!FormBrowser) return nullptr;
  UINTN Size = 0;
  if (Results) {
    const EFI_STATUS Status = FormBrowser->BrowserCallback(FormBrowser, &Size, Results, FALSE, Guid, Name);
    return EFI_ERROR(Status) ? nullptr : Results;
  }
  EFI_STATUS Status = FormBrowser->BrowserCallback(FormBrowser, &Size, nullptr, TRUE, Guid, Name);
  if (!EFI_ERROR(Status)) return static_cast<CHAR16*>(PoolAllocZeroed(sizeof(CHAR16)));
  if (Status != EFI_BUFFER_TOO_SMALL) return nullptr;
  PoolPtr<CHAR16> Buffer(static_cast<CHAR16*>(PoolAllocZeroed(Size)));
  if (!Buffer) return nullptr;
  Status = FormBrowser->BrowserCallback(FormBrowser, &Size, Buffer.Get(), TRUE, Guid, Name);
  return EFI_ERROR(Status) ? nullptr : Buffer.Release();
}

CHAR16* HiiCfgBuildConfigHdr(const EFI_GUID* Guid, const CHAR16* Name, EFI_HANDLE DriverHandle) {
  const UINTN NameLength = Name ? StrLength(Name) : 0;
  const UINT8* Path = nullptr;
  UINTN PathSize = 0;
  if (DriverHandle) {
    const EFI_DEVICE_PATH_PROTOCOL* DevicePath = DevPathOfHandle(DriverHandle);
    if (!DevicePath) return nullptr;
    PathSize = DevicePathBytes(DevicePath);
    if (PathSize == 0) return nullptr;
    Path = reinterpret_cast<const UINT8*>(DevicePath);
  }
  const UINTN Length = 4 * NameLength + 2 * PathSize + 50;
  CHAR16* Header = static_cast<CHAR16*>(PoolAllocZeroed(Length * sizeof(CHAR16)));
  if (!Header) return nullptr;

  CHAR16* Out = AppendText(Header, u"GUID=");
  if (Guid) {
    const UINT8* Bytes = reinterpret_cast<const UINT8*>(Guid);
    for (UINTN Index = 0; Index < sizeof(EFI_GUID); ++Index) Out = AppendHex(Out, Bytes[Index], 2);
  }
  Out = AppendText(Out, u"&NAME=");
  for (UINTN Index = 0; Index < NameLength; ++Index) Out = AppendHex(Out, Name[Index], 4);
  Out = AppendText(Out, u"&PATH=");
  for (UINTN Index = 0; Index < PathSize; ++Index) Out = AppendHex(Out, Path[Index], 2);
  *Out = 0;
  return HiiCfgLowerHex(Header);
}

BOOLEAN HiiCfgSameElement(const CHAR16* String, const CHAR16* Header, const CHAR16* Start, const CHAR16* Stop) {
  const CHAR16* StringStart = StrFind(String, Start);
  const CHAR16* HeaderStart = StrFind(Header, Start);
  if (!StringStart || !HeaderStart) return FALSE;
  const CHAR16* StringStop = StrFind(StringStart, Stop);
  const CHAR16* HeaderStop = StrFind(HeaderStart, Stop);
  if (!StringStop || !HeaderStop) return FALSE;
  const UINTN Length = static_cast<UINTN>(StringStop - StringStart);
  if (Length != static_cast<UINTN>(HeaderStop - HeaderStart)) return FALSE;
  return MemCompare(StringStart, HeaderStart, Length * sizeof(CHAR16)) == 0;
}

BOOLEAN HiiCfgHeaderMatches(const CHAR16* String, const EFI_GUID* Guid, const CHAR16* Name) {
  if (!String) return FALSE;
  PoolPtr<CHAR16> Header(HiiCfgBuildConfigHdr(Guid, Name, nullptr));
  if (!Header) return FALSE;
  BOOLEAN Result = TRUE;
  if (Guid) Result = HiiCfgSameElement(String, Header.Get(), u"GUID=", u"&NAME=");
  if (Result && Name) Result = HiiCfgSameElement(String, Header.Get(), u"&NAME=", u"&PATH=");
  return Result;
}

EFI_STATUS HiiCfgExtractBlock(const CHAR16* Request, const EFI_GUID* Guid, const CHAR16* Name, EFI_HANDLE DriverHandle,
                              const UINT8* Block, UINTN Size, CHAR16** Progress, CHAR16** Results) {
  if (!LibHiiConfigRouting) return EFI_NOT_FOUND;
  PoolPtr<CHAR16> Completed;
  const CHAR16* Full = Request;
  if (!Request || !StrFind(Request, u"OFFSET")) {
    PoolPtr<CHAR16> Header(HiiCfgBuildConfigHdr(Guid, Name, DriverHandle));
    if (!Header) return EFI_OUT_OF_RESOURCES;
    const UINTN Length = StrLength(Header.Get()) + 32 + 1;
    Completed.Reset(static_cast<CHAR16*>(PoolAllocZeroed(Length * sizeof(CHAR16))));
    if (!Completed) return EFI_OUT_OF_RESOURCES;
    FormatSPrint(Completed.Get(), Length * sizeof(CHAR16), u"%s&OFFSET=0&WIDTH=%016LX", Header.Get(),
                 static_cast<UINT64>(Size));
    Full = Completed.Get();
  }
  EFI_STRING BlockProgress = nullptr;
  const EFI_STATUS Status =
      LibHiiConfigRouting->BlockToConfig(LibHiiConfigRouting, Full, Block, Size, Results, &BlockProgress);
  if (!Request)
    *Progress = nullptr;
  else if (Completed)
    *Progress = const_cast<CHAR16*>(Request) + StrLength(Request);
  else
    *Progress = const_cast<CHAR16*>(Request) + (BlockProgress - Full);
  return Status;
}

BOOLEAN HiiCfgReadBrowserBuffer(const EFI_GUID* Guid, const CHAR16* Name, UINTN Size, UINT8* Buffer) {
  PoolPtr<CHAR16> Results(HiiCfgBrowserCallback(Guid, Name, nullptr));
  if (!Results) return FALSE;
  const UINTN Length = HII_CFG_ZERO_HEADER_LENGTH + 1 + StrLength(Results.Get()) + 1;
  PoolPtr<CHAR16> Response(static_cast<CHAR16*>(PoolAllocZeroed(Length * sizeof(CHAR16))));
  if (!Response) return FALSE;
  FormatSPrint(Response.Get(), Length * sizeof(CHAR16), u"%s&%s", HII_CFG_ZERO_HEADER, Results.Get());
  Results.Reset();
  if (!LibHiiConfigRouting) return FALSE;
  UINTN BlockSize = Size;
  EFI_STRING Progress = nullptr;
  return !EFI_ERROR(
      LibHiiConfigRouting->ConfigToBlock(LibHiiConfigRouting, Response.Get(), Buffer, &BlockSize, &Progress));
}

BOOLEAN HiiCfgWriteBrowserBuffer(const EFI_GUID* Guid, const CHAR16* Name, UINTN Size, const UINT8* Buffer,
                                 const CHAR16* RequestElement) {
  PoolPtr<CHAR16> Request;
  if (!RequestElement) {
    const UINTN Length = HII_CFG_ZERO_HEADER_LENGTH + 33;
    Request.Reset(static_cast<CHAR16*>(PoolAllocZeroed(Length * sizeof(CHAR16))));
    if (Request)
      FormatSPrint(Request.Get(), Length * sizeof(CHAR16), u"%s&OFFSET=0&WIDTH=%016lX", HII_CFG_ZERO_HEADER,
                   static_cast<UINT64>(Size));
  } else {
    const UINTN Length = HII_CFG_ZERO_HEADER_LENGTH + StrLength(RequestElement) + 1;
    Request.Reset(static_cast<CHAR16*>(PoolAllocZeroed(Length * sizeof(CHAR16))));
    if (Request) FormatSPrint(Request.Get(), Length * sizeof(CHAR16), u"%s%s", HII_CFG_ZERO_HEADER, RequestElement);
  }
  if (!Request) return FALSE;
  PoolPtr<CHAR16> Response(HiiCfgBlockToConfig(Request.Get(), Buffer, Size));
  Request.Reset();
  if (!Response) return FALSE;
  // The routing protocol answers with the request's header: what follows it and its '&' is the browser's part.
  if (StrLength(Response.Get()) < HII_CFG_ZERO_HEADER_LENGTH + 1) return FALSE;
  return HiiCfgBrowserCallback(Guid, Name, Response.Get() + HII_CFG_ZERO_HEADER_LENGTH + 1) != nullptr;
}
