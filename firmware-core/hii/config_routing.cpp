// EFI_HII_CONFIG_ROUTING_PROTOCOL: each configuration of a request goes to the configuration access protocol of
// the driver that its PATH names; blocks of bytes are converted to and from OFFSET/WIDTH/VALUE elements.
#include "firmware-core/hii/config_text.h"
#include "firmware-core/hii/hii_records.h"
#include "firmware-core/hii/hii_services.h"
#include "uefi/hii/hii_config_access.h"

namespace {

// The configuration access protocol of the driver whose whole device path the segment's PATH element names.
EFI_STATUS FindAccess(const CHAR16* Segment, const CHAR16* End, EFI_HII_CONFIG_ACCESS_PROTOCOL** Access) {
  const CHAR16* Path = ConfigElement(Segment, End, u"PATH=");
  if (!Path) return EFI_NOT_FOUND;
  UINTN Size;
  // The PATH value is text, so it is decoded into a binary device path first. The block is
  // released on return, and Remaining points into it until then.
  PoolPtr<UINT8> Bytes(ConfigDecodePath(Path, ConfigValueEnd(Path), &Size));
  if (!Bytes) return EFI_NOT_FOUND;
  auto* Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Bytes.Get());
  EFI_HANDLE Handle;
  EFI_BOOT_SERVICES* BootServices = HiiDatabase.BootServices;
  if (EFI_ERROR(BootServices->LocateDevicePath(&EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &Remaining, &Handle))) {
    return EFI_NOT_FOUND;
  }
  // LocateDevicePath accepts the closest match and moves Remaining past the part it matched. If
  // only a parent of the named device carries the protocol, Remaining stops at the unmatched node,
  // and the request must not go to that parent.
  if (Remaining->Type != END_DEVICE_PATH_TYPE || Remaining->SubType != END_ENTIRE_DEVICE_PATH_SUBTYPE) {
    return EFI_NOT_FOUND;
  }
  return BootServices->HandleProtocol(Handle, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, reinterpret_cast<void**>(Access));
}

// Hands each configuration of a multiple request or response to its driver. On failure Progress points into the
// original text where the driver stopped, or at the start of the configuration that found no driver.
template <typename Route>
EFI_STATUS RouteEach(const CHAR16* Text, EFI_STRING* Progress, Route Call) {
  *Progress = const_cast<CHAR16*>(Text);
  // Only the start of the text is checked here. An empty string fails this test too, so the loop
  // runs at least once.
  if (!ConfigStartsWith(Text, u"GUID=")) return EFI_INVALID_PARAMETER;
  for (const CHAR16* Segment = Text; *Segment;) {
    const CHAR16* End = ConfigSegmentEnd(Segment);
    *Progress = const_cast<CHAR16*>(Segment);
    EFI_HII_CONFIG_ACCESS_PROTOCOL* Access;
    // Progress was set to this segment just before, so a failed lookup already reports the right
    // place. Segments routed before it are not undone.
    TRY(FindAccess(Segment, End, &Access));
    CONFIG_TEXT One;
    // The driver gets a terminated copy of its own configuration, because the original text runs
    // on into the next one.
    One.Append(Segment, UINTN(End - Segment));
    PoolPtr<CHAR16> Copy(One.Release());
    if (!Copy) return EFI_OUT_OF_RESOURCES;
    // Starts at the copy's beginning, so a driver that fails without setting its progress is
    // reported at the start of its segment.
    EFI_STRING Stopped = Copy.Get();
    const EFI_STATUS Status = Call(Access, Copy.Get(), &Stopped);
    if (EFI_ERROR(Status)) {
      // The driver's pointer refers to the copy and has to be carried over to the original. If the
      // segment begins at character 40 and the driver stopped 12 characters into the copy,
      // Progress becomes Text + 52. A pointer outside the copy, such as NULL, leaves Progress at
      // the segment's start.
      if (Stopped >= Copy.Get() && Stopped <= Copy.Get() + (End - Segment)) {
        *Progress = const_cast<CHAR16*>(Segment + (Stopped - Copy.Get()));
      }
      return Status;
    }
    // Steps over the separating '&', or stays on the terminator so that the loop ends.
    Segment = *End ? End + 1 : End;
  }
  *Progress = const_cast<CHAR16*>(Text + ConfigLength(Text));
  return EFI_SUCCESS;
}

// Takes ownership of Result and frees it after copying. The separator is added only between two
// non-empty pieces, so an empty result leaves no stray '&'.
void AppendResult(CONFIG_TEXT& Results, EFI_STRING Result) {
  if (!Result) return;
  if (Results.Length() > 0 && *Result) Results.Append(u"&", 1);
  Results.Append(Result);
  HiiDatabase.BootServices->FreePool(Result);
}

EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL*, const CHAR16* Request, EFI_STRING* Progress,
                                EFI_STRING* Results) {
  if (!Progress || !Results) return EFI_INVALID_PARAMETER;
  *Results = nullptr;
  if (!Request) {
    *Progress = nullptr;
    return EFI_INVALID_PARAMETER;
  }
  CONFIG_TEXT Joined;
  // The TRY inside the lambda returns from the lambda, which passes the driver's status to
  // RouteEach for the progress handling. If any driver fails, the text joined so far is dropped
  // and *Results stays null.
  TRY(RouteEach(Request, Progress, [&](EFI_HII_CONFIG_ACCESS_PROTOCOL* Access, EFI_STRING One, EFI_STRING* Stop) {
    EFI_STRING Result = nullptr;
    TRY(Access->ExtractConfig(Access, One, Stop, &Result));
    AppendResult(Joined, Result);
    return EFI_SUCCESS;
  }));
  *Results = Joined.Release();
  return *Results ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

// The configuration of every driver that registered a package list, each asked once for all its settings.
EFI_STATUS EFIAPI ExportConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL*, EFI_STRING* Results) {
  if (!Results) return EFI_INVALID_PARAMETER;
  CONFIG_TEXT Joined;
  for (HII_PACKAGE_LIST* List = HiiDatabase.Lists; List; List = List->Next) {
    if (!List->DriverHandle) continue;
    bool Asked = false;
    // A driver may own several package lists. Looking for its handle among the earlier lists keeps
    // its settings from appearing twice: with lists of drivers A, B, A, the third is skipped.
    for (HII_PACKAGE_LIST* Earlier = HiiDatabase.Lists; Earlier != List && !Asked; Earlier = Earlier->Next) {
      Asked = Earlier->DriverHandle == List->DriverHandle;
    }
    EFI_HII_CONFIG_ACCESS_PROTOCOL* Access;
    if (Asked || EFI_ERROR(HiiDatabase.BootServices->HandleProtocol(
                     List->DriverHandle, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, reinterpret_cast<void**>(&Access)))) {
      continue;
    }
    EFI_STRING Progress;
    EFI_STRING Result = nullptr;
    // A null request asks the driver for its whole configuration. A driver that fails is left out
    // and the export goes on with the others.
    if (!EFI_ERROR(Access->ExtractConfig(Access, nullptr, &Progress, &Result))) AppendResult(Joined, Result);
  }
  *Results = Joined.Release();
  return *Results ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL*, const CHAR16* Configuration,
                              EFI_STRING* Progress) {
  if (!Progress) return EFI_INVALID_PARAMETER;
  if (!Configuration) {
    *Progress = nullptr;
    return EFI_INVALID_PARAMETER;
  }
  return RouteEach(Configuration, Progress,
                   [](EFI_HII_CONFIG_ACCESS_PROTOCOL* Access, EFI_STRING One, EFI_STRING* Stop) {
                     return Access->RouteConfig(Access, One, Stop);
                   });
}

// Where the block elements begin: after the header, at the '&' of the first "&OFFSET=", or at the start.
const CHAR16* FirstBlockElement(const CHAR16* Text) {
  if (ConfigStartsWith(Text, u"OFFSET=")) return Text;
  // Without block elements this gives the terminator, so the callers' loops have nothing to do.
  const CHAR16* Offset = ConfigFind(Text, u"&OFFSET=");
  return Offset ? Offset : Text + ConfigLength(Text);
}

// Reads "OFFSET=n&WIDTH=n" at Text and moves past it.
bool TakeOffsetWidth(const CHAR16*& Text, UINT64* Offset, UINT64* Width) {
  // Text may already have moved when this returns false, so a caller that needs the element's
  // start must keep its own pointer.
  if (!ConfigStartsWith(Text, u"OFFSET=")) return false;
  Text += 7;
  if (!ConfigTakeNumber(Text, Offset) || !ConfigStartsWith(Text, u"&WIDTH=")) return false;
  Text += 7;
  // A zero width is refused, as an element must cover at least one byte.
  return ConfigTakeNumber(Text, Width) && *Width != 0;
}

// Subtracts instead of adding, so that a huge Offset or Width cannot wrap around. For a size of
// 16, offset 12 fits with width 4 but not with width 5.
bool FitsIn(UINT64 Offset, UINT64 Width, UINTN Size) { return Offset <= Size && Width <= Size - Offset; }

EFI_STATUS EFIAPI BlockToConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL*, const CHAR16* ConfigRequest, const UINT8* Block,
                                UINTN BlockSize, EFI_STRING* Config, EFI_STRING* Progress) {
  if (!Progress || !Config) return EFI_INVALID_PARAMETER;
  *Config = nullptr;
  *Progress = const_cast<CHAR16*>(ConfigRequest);
  if (!ConfigRequest || !Block) return EFI_INVALID_PARAMETER;
  const CHAR16* Cursor = FirstBlockElement(ConfigRequest);
  CONFIG_TEXT Out;
  // Whatever precedes the block elements, normally the GUID, NAME and PATH header, is carried over
  // unchanged.
  Out.Append(ConfigRequest, UINTN(Cursor - ConfigRequest));
  while (*Cursor) {
    *Progress = const_cast<CHAR16*>(Cursor);
    const CHAR16* Element = *Cursor == u'&' ? Cursor + 1 : Cursor;
    // Pair runs ahead while Element keeps the start, so that the request's own spelling of offset
    // and width can be copied below.
    const CHAR16* Pair = Element;
    UINT64 Offset, Width;
    if (!TakeOffsetWidth(Pair, &Offset, &Width)) return EFI_INVALID_PARAMETER;
    if (!FitsIn(Offset, Width, BlockSize)) return EFI_DEVICE_ERROR;
    // A request that begins directly with OFFSET= gets no leading '&'.
    if (Out.Length() > 0) Out.Append(u"&", 1);
    Out.Append(Element, UINTN(Pair - Element));
    // The value is a number: the block's bytes from the last to the first.
    Out.Append(u"&VALUE=");
    // The lowest address holds the least significant byte, so bytes 0x34, 0x12 at a width of 2 are
    // written as 1234.
    for (UINT64 Index = Width; Index > 0; Index--) Out.AppendHex(Block[Offset + Index - 1]);
    Cursor = Pair;
  }
  *Config = Out.Release();
  if (!*Config) return EFI_OUT_OF_RESOURCES;
  *Progress = const_cast<CHAR16*>(Cursor);
  return EFI_SUCCESS;
}

// Reads "&VALUE=digits" into Width little-endian bytes; a value may have fewer digits than its width allows.
bool TakeValue(const CHAR16*& Text, UINT64 Width, UINT8* Out) {
  if (!ConfigStartsWith(Text, u"&VALUE=")) return false;
  Text += 7;
  const CHAR16* End = ConfigValueEnd(Text);
  const UINT64 Digits = UINT64(End - Text);
  // Two digits fill one byte, so a width of 2 accepts one to four digits.
  if (Digits == 0 || Digits > Width * 2) return false;
  for (UINT64 Index = 0; Index < Digits; Index++) {
    // Digits are taken from the last to the first, so even indexes are low nibbles and odd ones
    // high nibbles. The value 123 at a width of 4 becomes the bytes 0x23, 0x01, 0x00, 0x00.
    const INTN Nibble = ConfigHexDigit(End[-1 - INTN(Index)]);
    if (Nibble < 0) return false;
    // A null Out checks the digits without storing them, which the first pass of ConfigToBlock
    // uses.
    if (Out) {
      // The byte is cleared at its low nibble, so that the old contents of the block are not mixed
      // in by the OR.
      if (Index % 2 == 0) Out[Index / 2] = 0;
      Out[Index / 2] |= UINT8(Nibble << (4 * (Index % 2)));
    }
  }
  if (Out) {
    // Bytes above the last digit are set to zero. An odd digit count rounds up, since its last
    // byte was already written.
    for (UINT64 Index = (Digits + 1) / 2; Index < Width; Index++) Out[Index] = 0;
  }
  Text = End;
  return true;
}

// Walks the OFFSET/WIDTH/VALUE elements; with Block, writes them. Returns the end of the block they reach.
EFI_STATUS WalkResponse(const CHAR16* Response, UINT8* Block, UINT64* Reach, EFI_STRING* Progress) {
  const CHAR16* Cursor = FirstBlockElement(Response);
  *Reach = 0;
  while (*Cursor) {
    *Progress = const_cast<CHAR16*>(Cursor);
    const CHAR16* Element = *Cursor == u'&' ? Cursor + 1 : Cursor;
    UINT64 Offset, Width;
    // The sum is tested for wrap-around, since a wrapped end would look small and pass the
    // caller's size check.
    if (!TakeOffsetWidth(Element, &Offset, &Width) || Offset + Width < Offset) return EFI_INVALID_PARAMETER;
    if (!TakeValue(Element, Width, Block ? Block + Offset : nullptr)) return EFI_INVALID_PARAMETER;
    // Elements may come in any order, so the furthest end is kept: offset 8 with width 4 followed
    // by offset 0 with width 2 gives 12.
    if (Offset + Width > *Reach) *Reach = Offset + Width;
    Cursor = Element;
  }
  *Progress = const_cast<CHAR16*>(Cursor);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConfigToBlock(const EFI_HII_CONFIG_ROUTING_PROTOCOL*, const CHAR16* ConfigResp, UINT8* Block,
                                UINTN* BlockSize, EFI_STRING* Progress) {
  if (!Progress) return EFI_INVALID_PARAMETER;
  *Progress = const_cast<CHAR16*>(ConfigResp);
  if (!ConfigResp || !BlockSize || (*BlockSize > 0 && !Block)) return EFI_INVALID_PARAMETER;
  // Everything is checked before the first byte is written.
  UINT64 Reach;
  TRY(WalkResponse(ConfigResp, nullptr, &Reach, Progress));
  // The caller learns the size it needs, and the block is still untouched. Progress goes back to
  // the start, as the whole call has to be repeated.
  if (Reach > *BlockSize) {
    *BlockSize = UINTN(Reach);
    *Progress = const_cast<CHAR16*>(ConfigResp);
    return EFI_BUFFER_TOO_SMALL;
  }
  // The second pass reads the same text, so its writes stay within the reach that was just checked
  // against *BlockSize.
  return WalkResponse(ConfigResp, Block, &Reach, Progress);
}

// Compares a header element's hexadecimal value with the expected digits, letter case aside.
bool SameDigits(const CHAR16* Value, const CHAR16* Expected) {
  const CHAR16* End = ConfigValueEnd(Value);
  // With equal lengths settled first, the loop cannot read past the end of Expected.
  if (UINTN(End - Value) != ConfigLength(Expected)) return false;
  for (; Value < End; Value++, Expected++) {
    // Digits are compared by value, so "aB" equals "Ab". Characters that are not hexadecimal never
    // match, even when they are the same.
    if (ConfigHexDigit(*Value) != ConfigHexDigit(*Expected) || ConfigHexDigit(*Value) < 0) return false;
  }
  return true;
}

// A configuration that lacks the element does not match.
bool ElementMatches(const CHAR16* Segment, const CHAR16* End, const CHAR16* Key, const CHAR16* Expected) {
  const CHAR16* Value = ConfigElement(Segment, End, Key);
  return Value && SameDigits(Value, Expected);
}

EFI_STATUS EFIAPI GetAltConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL*, const CHAR16* ConfigResp, const EFI_GUID* Guid,
                               const CHAR16* Name, const EFI_DEVICE_PATH_PROTOCOL* DevicePath, const UINT16* AltCfgId,
                               EFI_STRING* AltCfgResp) {
  if (!ConfigResp || !AltCfgResp) return EFI_INVALID_PARAMETER;
  *AltCfgResp = nullptr;
  // The header elements to match, spelt as a header spells them.
  CONFIG_TEXT GuidDigits, NameDigits, PathDigits;
  if (Guid) {
    const auto* Bytes = reinterpret_cast<const UINT8*>(Guid);
    // The GUID is spelt byte by byte in memory order, which differs from its usual printed form.
    for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) GuidDigits.AppendHex(Bytes[Index]);
  }
  if (Name) {
    // Each character becomes four digits, so the name "A" is spelt 0041.
    for (const CHAR16* Character = Name; *Character; Character++) NameDigits.AppendHex16(*Character);
  }
  if (DevicePath) {
    const auto* Bytes = reinterpret_cast<const UINT8*>(DevicePath);
    for (UINTN Offset = 0;;) {
      // A node's length is stored in bytes 2 and 3, low byte first, and counts the node's own
      // header.
      const UINTN Length = UINTN(Bytes[Offset + 2]) | UINTN(Bytes[Offset + 3]) << 8;
      // A length below the header's size could keep the walk from advancing, and the upper limit
      // stops a path whose end node never comes. The end node is included in the digits.
      if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Offset + Length > 0x10000) return EFI_INVALID_PARAMETER;
      for (UINTN Index = 0; Index < Length; Index++) PathDigits.AppendHex(Bytes[Offset + Index]);
      const bool IsEnd = Bytes[Offset] == END_DEVICE_PATH_TYPE && Bytes[Offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
      Offset += Length;
      if (IsEnd) break;
    }
  }
  PoolPtr<CHAR16> GuidText(GuidDigits.Release()), NameText(NameDigits.Release()), PathText(PathDigits.Release());
  if (!GuidText || !NameText || !PathText) return EFI_OUT_OF_RESOURCES;

  for (const CHAR16* Segment = ConfigResp; *Segment;) {
    const CHAR16* End = ConfigSegmentEnd(Segment);
    const CHAR16* Next = *End ? End + 1 : End;
    if (!ConfigStartsWith(Segment, u"GUID=")) return EFI_INVALID_PARAMETER;
    // A filter that the caller left null accepts any configuration. The first one that passes all
    // the given filters and the choice of alternative below is returned.
    if ((Guid && !ElementMatches(Segment, End, u"GUID=", GuidText.Get())) ||
        (Name && !ElementMatches(Segment, End, u"NAME=", NameText.Get())) ||
        (DevicePath && !ElementMatches(Segment, End, u"PATH=", PathText.Get()))) {
      Segment = Next;
      continue;
    }
    // The header runs to the end of the PATH value; an ALTCFG element may follow it.
    const CHAR16* Path = ConfigElement(Segment, End, u"PATH=");
    const CHAR16* HeaderEnd = ConfigValueEnd(Path ? Path : Segment);
    const bool IsAlternative = ConfigStartsWith(HeaderEnd, u"&ALTCFG=");
    const CHAR16* Body = HeaderEnd;
    // Without AltCfgId the caller wants the current configuration, which is one with no ALTCFG
    // element after its header.
    bool Wanted = !AltCfgId && !IsAlternative;
    if (AltCfgId && IsAlternative) {
      // Skips the eight characters of "&ALTCFG=". ConfigTakeNumber then moves Body past the
      // identifier, so the element is left out of the copied text.
      Body = HeaderEnd + 8;
      UINT64 Id;
      Wanted = ConfigTakeNumber(Body, &Id) && Id == *AltCfgId;
    }
    if (Wanted) {
      CONFIG_TEXT Out;
      // Joins the header to what follows the ALTCFG element. For identifier 1, a header followed
      // by "&ALTCFG=0001&OFFSET=0&WIDTH=1&VALUE=5" is returned as the header followed by
      // "&OFFSET=0&WIDTH=1&VALUE=5".
      Out.Append(Segment, UINTN(HeaderEnd - Segment));
      Out.Append(Body, UINTN(End - Body));
      *AltCfgResp = Out.Release();
      return *AltCfgResp ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
    }
    Segment = Next;
  }
  return EFI_NOT_FOUND;
}

}  // namespace

EFI_HII_CONFIG_ROUTING_PROTOCOL HiiConfigRoutingProtocol = {ExtractConfig, ExportConfig,  RouteConfig,
                                                            BlockToConfig, ConfigToBlock, GetAltConfig};
