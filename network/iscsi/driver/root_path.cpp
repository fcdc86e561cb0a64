// Parsing the iSCSI root path that a DHCP offer carries in option 17.
#include "network/iscsi/driver/root_path.h"

#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "libraries/base-additions/ascii_strings.h"

namespace {

constexpr CHAR8 ROOT_PATH_PREFIX[] = "iscsi:";
constexpr UINTN ROOT_PATH_PREFIX_LENGTH = sizeof(ROOT_PATH_PREFIX) - 1;
constexpr UINTN FIELD_COUNT = 5;
constexpr UINT16 DEFAULT_TARGET_PORT = 3260;
constexpr UINT64 LARGEST_PORT = 65535;

enum : UINTN { FIELD_SERVER, FIELD_PROTOCOL, FIELD_PORT, FIELD_LUN, FIELD_NAME };

// Cuts Text in place into the five fields, each of the first four ended by a NUL where its ':' stood; an empty
// field stays NULL. FALSE when the text holds fewer than five fields.
BOOLEAN SplitFields(CHAR8* Text, CHAR8* (&Fields)[FIELD_COUNT]) {
  CHAR8* Position = Text;
  for (UINTN Index = 0; Index < FIELD_COUNT; ++Index) {
    Fields[Index] = (*Position != ':' && *Position != '\0') ? Position : nullptr;
    if (Index == FIELD_NAME) return TRUE;
    while (*Position != ':' && *Position != '\0') ++Position;
    if (*Position == '\0') return FALSE;
    *Position++ = '\0';
  }
  return TRUE;
}

// Decimal digits only up to the field's end, and no value above 65535: a larger one names no port, and must not
// wrap into one that nobody named.
EFI_STATUS ParsePort(const CHAR8* Text, UINT16* Port) {
  UINTN Significant = 0;
  for (const CHAR8* Digit = Text; AsciiCharIsDecimal(*Digit); ++Digit)
    if (Significant > 0 || *Digit != '0') ++Significant;
  if (Significant > 5) return EFI_INVALID_PARAMETER;
  const UINT64 Value = AsciiStrParseDecimal(Text);
  if (Value > LARGEST_PORT) return EFI_INVALID_PARAMETER;
  *Port = UINT16(Value);
  return EFI_SUCCESS;
}

EFI_STATUS ApplyFields(ISCSI_PORT_CONFIG* Config, CHAR8* (&Fields)[FIELD_COUNT]) {
  if (!Fields[FIELD_SERVER] || !Fields[FIELD_NAME]) return EFI_INVALID_PARAMETER;
  if (Fields[FIELD_PROTOCOL] && AsciiStrLenBounded(Fields[FIELD_PROTOCOL], 2) > 1) return EFI_INVALID_PARAMETER;
  TRY(IscsiParseIpv4(Fields[FIELD_SERVER], &Config->TargetAddress));
  if (Fields[FIELD_PROTOCOL] && Fields[FIELD_PROTOCOL][0] != '6') return EFI_INVALID_PARAMETER;
  UINT16 Port = DEFAULT_TARGET_PORT;
  if (Fields[FIELD_PORT]) TRY(ParsePort(Fields[FIELD_PORT], &Port));
  Config->TargetPort = Port;
  if (Fields[FIELD_LUN]) {
    TRY(IscsiParseLun(Fields[FIELD_LUN], Config->BootLun));
  } else {
    MemZero(Config->BootLun, sizeof(Config->BootLun));
  }
  CHAR8* Name = Fields[FIELD_NAME];
  const UINTN NameLength = AsciiStrLenBounded(Name, ISCSI_NAME_MAX_SIZE);
  if (NameLength >= ISCSI_NAME_MAX_SIZE) return EFI_INVALID_PARAMETER;
  TRY(IscsiNameCheck(Name, NameLength));
  return AsciiStrCopySafe(Config->TargetName, ISCSI_NAME_MAX_SIZE, Name);
}

}  // namespace

EFI_STATUS IscsiParseRootPathOption(ISCSI_PORT_CONFIG* Config, UINTN Length, const UINT8* Data) {
  if (Length <= ROOT_PATH_PREFIX_LENGTH || MemCompare(Data, ROOT_PATH_PREFIX, ROOT_PATH_PREFIX_LENGTH) != 0)
    return EFI_NOT_FOUND;
  const UINTN RestLength = Length - ROOT_PATH_PREFIX_LENGTH;
  PoolPtr<CHAR8> Text(static_cast<CHAR8*>(PoolAllocZeroed(RestLength + 1)));
  if (!Text) return EFI_OUT_OF_RESOURCES;
  MemCopy(Text.Get(), Data + ROOT_PATH_PREFIX_LENGTH, RestLength);
  CHAR8* Fields[FIELD_COUNT];
  if (!SplitFields(Text.Get(), Fields)) return EFI_INVALID_PARAMETER;
  return ApplyFields(Config, Fields);
}
