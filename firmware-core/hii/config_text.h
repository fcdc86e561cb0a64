// Reading and building configuration strings: elements found by name, hexadecimal numbers and a growable text.
#pragma once

#include "foundation/memory/pool.h"
#include "foundation/status.h"
#include "uefi/base.h"

// A pool UCS-2 text that grows as it is appended to. One failed append fails the whole text.
class CONFIG_TEXT {
 public:
  CONFIG_TEXT() = default;
  CONFIG_TEXT(const CONFIG_TEXT&) = delete;
  CONFIG_TEXT& operator=(const CONFIG_TEXT&) = delete;

  void Append(const CHAR16* Text, UINTN Length);
  void Append(const CHAR16* Text);
  void AppendHex(UINT8 Byte);
  void AppendHex16(UINT16 Value);
  // NULL when an append failed; the caller frees the text.
  CHAR16* Release();
  UINTN Length() const { return Length_; }

 private:
  PoolPtr<CHAR16> Data_;
  UINTN Length_ = 0;
  UINTN Capacity_ = 0;
  bool Failed_ = false;
};

// Whether Text begins with Prefix.
bool ConfigStartsWith(const CHAR16* Text, const CHAR16* Prefix);
UINTN ConfigLength(const CHAR16* Text);
// The first occurrence of Needle in Text, or NULL.
const CHAR16* ConfigFind(const CHAR16* Text, const CHAR16* Needle);
// The value of the element Key ("PATH=") of the configuration that runs from Segment to End: the element must
// open the configuration or follow an '&'. NULL when there is none.
const CHAR16* ConfigElement(const CHAR16* Segment, const CHAR16* End, const CHAR16* Key);
// The end of the value that starts at Text: the next '&' or the NUL.
const CHAR16* ConfigValueEnd(const CHAR16* Text);
// The end of one configuration: the '&' in front of the next "GUID=", or the NUL.
const CHAR16* ConfigSegmentEnd(const CHAR16* Segment);
// A hexadecimal number of at most 16 digits, ending at '&' or NUL. Moves Text past it.
bool ConfigTakeNumber(const CHAR16*& Text, UINT64* Value);
INTN ConfigHexDigit(CHAR16 Digit);
// The bytes of a "PATH=" value, two digits a byte, as a pool device path; NULL when it is not a whole path.
UINT8* ConfigDecodePath(const CHAR16* Value, const CHAR16* End, UINTN* Size);
