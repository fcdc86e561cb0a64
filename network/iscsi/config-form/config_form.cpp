// The iSCSI configuration form set: its packages and access protocol, the varstore image built from the port
// being edited, and the callbacks that check each value as it changes and store the settings on "Save Changes".
// Runs at TPL_CALLBACK or below, as the browser calls.
#include "config_form_strings.h"
#include "foundation/device-path/device_path.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/base-additions/ascii_strings.h"
#include "libraries/base-additions/hex_parse.h"
#include "libraries/hii-forms/config_string.h"
#include "libraries/net/ip4_address.h"
#include "libraries/net/ip4_text.h"
#include "libraries/net/popup.h"
#include "network/iscsi/config-form/form_state.h"
#include "tolv/iscsi_setup.h"
#include "uefi/hii/hii_config_routing.h"
#include "uefi/network/iscsi_initiator_name.h"

// Serves the iSCSI setup pages from one state object, which this pointer holds from a complete
// install until uninstall. The browser gets its values through ExtractConfig, and each edit
// arrives in the callback, which reads the browser's whole buffer, lets a handler check the one
// question that changed, and writes the buffer back if that succeeded. Accepted texts go straight
// into the port entry being edited, while check boxes, the target port and the CHAP type are taken
// over only on saving. A port must be chosen before its questions can be answered, since the
// handlers work on State->Current.
ISCSI_FORM_STATE* IscsiFormState = nullptr;

namespace {

constexpr UINTN NVDATA_SIZE = sizeof(ISCSI_CONFIG_IFR_NVDATA);
// The size is passed with each block that is extracted, read or written, so a change of the
// structure's layout must not go unnoticed.
static_assert(NVDATA_SIZE == 1674);
constexpr CHAR16 VARSTORE_NAME[] = u"ISCSI_CONFIG_IFR_NVDATA";
constexpr UINTN POPUP_ATTRIBUTE = 0x17;  // light grey on blue
constexpr EFI_STRING_ID PORT_FORM_TITLE = 7;
// ChoosePort rewrites this string at run time, so the number must stay that of the title in the
// string package.
static_assert(STR_ISCSI_PORT_FORM_TITLE == PORT_FORM_TITLE);
constexpr UINTN ISID_TEXT_LENGTH = 6;  // the last three bytes; the first three stay
// A stored secret is shown as this; a field that still reads so when it changes keeps the stored one.
constexpr CHAR16 SECRET_MASK[] = u"************";

#pragma pack(push, 1)
// Device path nodes follow each other without gaps, so the end node must start right after the
// vendor node; hence the packing.
struct FORM_DEVICE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

// Node lengths are stored as low byte, then high byte; both sizes fit in the low one. Install and
// uninstall must pass the address of this same object.
FORM_DEVICE_PATH FormPath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, ISCSI_CONFIG_FORMSET_GUID},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

// Steps back from the member to the structure around it, so This must be the ConfigAccess inside
// an ISCSI_FORM_STATE.
ISCSI_FORM_STATE* StateOf(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This) {
  return BASE_CR(const_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL*>(This), ISCSI_FORM_STATE, ConfigAccess);
}

void ShowMessage(ISCSI_FORM_STATE* State, EFI_STRING_ID Id) {
  // The string is a pool copy that PoolPtr frees on return; if it can't be had, the pop-up appears
  // with empty text.
  PoolPtr<CHAR16> Text(HiiStringGetBestLang(State->HiiHandle, Id, nullptr));
  EFI_INPUT_KEY Key;
  UefiShowPopUp(POPUP_ATTRIBUTE, &Key, Text ? Text.Get() : u"", nullptr);
}

// The error it returns matters as much as the message: it makes IscsiCfgCallback skip writing the
// buffer back.
EFI_STATUS Refuse(ISCSI_FORM_STATE* State, EFI_STRING_ID Id) {
  ShowMessage(State, Id);
  return EFI_INVALID_PARAMETER;
}

// A text field of the varstore narrowed to ASCII, with its NUL guaranteed within the field.
template <UINTN N>
struct NARROW_TEXT {
  // The field may be filled to its last character with no NUL, so it is copied into a buffer one
  // longer and ended there before the conversion. Length can therefore reach N, and callers that
  // need room for a NUL must check for that.
  explicit NARROW_TEXT(const CHAR16 (&Field)[N]) {
    CHAR16 Wide[N + 1];
    MemCopy(Wide, Field, sizeof(Field));
    Wide[N] = 0;
    IscsiUcs2ToAscii(Wide, Text);
    Length = AsciiStrLenBounded(Text, N);
  }
  CHAR8 Text[N + 1];
  UINTN Length;
};

template <UINTN N>
EFI_STATUS ParseAddress(const CHAR16 (&Field)[N], EFI_IPv4_ADDRESS* Address) {
  // The extra element ends a completely filled field, so the parser can't run past it.
  CHAR16 Text[N + 1];
  MemCopy(Text, Field, sizeof(Field));
  Text[N] = 0;
  return Ip4Cfg2ParseDotted(Text, Address);
}

// Addresses are kept in network order, while the check takes host order.
BOOLEAN IsUnicast(const EFI_IPv4_ADDRESS& Address) { return NetAddrIsUnicast(Ip4NtoHl(Address), 0); }

template <UINTN N, UINTN M>
void Widen(const CHAR8 (&Ascii)[M], CHAR16 (&Field)[N]) {
  // Each ASCII character becomes one wide character, so a field at least as long as the source
  // always has room for the text and its NUL.
  static_assert(N >= M);
  CHAR8 Bounded[M];
  MemCopy(Bounded, Ascii, M);
  // The source can come from a stored record, so its last byte is not relied on to be NUL.
  Bounded[M - 1] = 0;
  IscsiAsciiToUcs2(Bounded, Field);
}

template <UINTN N, UINTN M>
void ShowSecret(const CHAR8 (&Secret)[M], CHAR16 (&Field)[N]) {
  static_assert(N >= sizeof(SECRET_MASK) / sizeof(CHAR16));
  MemZero(Field, sizeof(Field));
  // The form learns only whether a secret exists, neither its text nor its length. An empty field
  // means none is stored.
  if (Secret[0] != 0) MemCopy(Field, SECRET_MASK, sizeof(SECRET_MASK));
}

template <UINTN N>
BOOLEAN ShowsMask(const CHAR16 (&Field)[N]) {
  // The size includes the terminating NUL, so a text that starts with the mask and goes on is not
  // taken for the mask.
  constexpr UINTN MaskSize = sizeof(SECRET_MASK);
  return MemCompare(Field, SECRET_MASK, MaskSize) == 0;
}

// A secret typed into the form replaces the stored one; the mask left as shown keeps it. Either way the form
// then shows the mask.
template <UINTN N, UINTN M>
void TakeSecret(const CHAR16 (&Field)[N], CHAR8 (&Secret)[M]) {
  // The mask means "unchanged" only if there is a stored secret to keep; without one, the same
  // characters are taken as typed.
  if (Secret[0] != 0 && ShowsMask(Field)) return;
  const NARROW_TEXT<N> Text(Field);
  // Clearing first removes the tail of a longer old secret and leaves the last byte zero, as at
  // most M - 1 characters are copied. An emptied field thus deletes the secret.
  MemZero(Secret, M);
  MemCopy(Secret, Text.Text, Text.Length < M ? Text.Length : M - 1);
}

template <UINTN N, UINTN M>
void TakeName(const CHAR16 (&Field)[N], CHAR8 (&Name)[M]) {
  // Same bounds as in TakeSecret: a text of M or more characters is cut to M - 1, and an empty one
  // clears the name.
  const NARROW_TEXT<N> Text(Field);
  MemZero(Name, M);
  MemCopy(Name, Text.Text, Text.Length < M ? Text.Length : M - 1);
}

void IscsiCfgPrintIp(const EFI_IPv4_ADDRESS& Address, CHAR16 (&Text)[16]) { Ip4Cfg2PrintDotted(&Address, Text); }

// Text needs room for 13 characters: two digits for each of six bytes, and the NUL. A byte 0x3F
// gives "3" and then "F".
EFI_STATUS IscsiCfgPrintIsid(const UINT8* Isid, CHAR16* Text) {
  if (!Isid || !Text) return EFI_INVALID_PARAMETER;
  constexpr CHAR16 DIGITS[] = u"0123456789ABCDEF";
  for (UINTN Index = 0; Index < 6; ++Index) {
    Text[2 * Index] = DIGITS[Isid[Index] >> 4];
    Text[2 * Index + 1] = DIGITS[Isid[Index] & 0xF];
  }
  Text[12] = 0;
  return EFI_SUCCESS;
}

// Exactly six hexadecimal digits replace the last three bytes; anything else shows the pop-up and keeps the ISID.
EFI_STATUS IscsiCfgParseIsid(ISCSI_FORM_STATE* State, const CHAR16* Text, UINT8* Isid) {
  if (!Text || !Isid) return EFI_INVALID_PARAMETER;
  // Counting may go one past six, so that a seventh digit is noticed: "0A1B2C" stops at 6 on the
  // NUL, "0A1B2C3" reaches 7 and is refused, and "0A1B2CX" stops at 6 on a character that is not
  // NUL and is refused too.
  UINTN Length = 0;
  while (Length <= ISID_TEXT_LENGTH && Text[Length] != 0 && StrCharIsHex(Text[Length])) ++Length;
  if (Length != ISID_TEXT_LENGTH || Text[Length] != 0) return Refuse(State, STR_ISCSI_INVALID_ISID);
  for (UINTN Index = 0; Index < 3; ++Index) {
    const CHAR16 Pair[3] = {Text[2 * Index], Text[2 * Index + 1], 0};
    // Digits "0A1B2C" become bytes 3 to 5 as 0x0A, 0x1B, 0x2C. The ISID is touched only after the
    // whole text has passed.
    Isid[3 + Index] = UINT8(StrParseHex(Pair));
  }
  return EFI_SUCCESS;
}

// Fills the fields that belong to a port. InitiatorName is left as it is, since it is shared by
// all ports: IscsiCfgExtractConfig adds it afterwards, and ChoosePort keeps what the browser
// already had.
void IscsiCfgFormFromConfig(ISCSI_CONFIG_IFR_NVDATA* Data, const ISCSI_FORM_PORT_ENTRY& Entry) {
  const ISCSI_PORT_CONFIG& Config = Entry.Config;
  Data->Enabled = Config.Enabled;
  Data->InitiatorInfoFromDhcp = Config.InitiatorFromDhcp;
  Data->TargetInfoFromDhcp = Config.TargetFromDhcp;
  Data->TargetPort = Config.TargetPort;
  IscsiCfgPrintIp(Config.InitiatorAddress, Data->LocalIp);
  IscsiCfgPrintIp(Config.SubnetMask, Data->SubnetMask);
  IscsiCfgPrintIp(Config.Gateway, Data->Gateway);
  IscsiCfgPrintIp(Config.TargetAddress, Data->TargetIp);
  Widen(Config.TargetName, Data->TargetName);
  IscsiPrintLun(Config.BootLun, Data->BootLun);
  IscsiCfgPrintIsid(Config.Isid, Data->IsId);
  const ISCSI_CHAP_SETTINGS& Chap = Entry.Chap;
  Data->CHAPType = Chap.ChapType;
  Widen(Chap.ChapName, Data->CHAPName);
  ShowSecret(Chap.ChapSecret, Data->CHAPSecret);
  Widen(Chap.ReverseChapName, Data->ReverseCHAPName);
  ShowSecret(Chap.ReverseChapSecret, Data->ReverseCHAPSecret);
}

EFI_STATUS EFIAPI IscsiCfgExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Request,
                                        CHAR16** Progress, CHAR16** Results) {
  if (!This || !Progress || !Results) return EFI_INVALID_PARAMETER;
  *Progress = const_cast<CHAR16*>(Request);
  // A null request is let through to HiiCfgExtractBlock; only a request that names another store
  // is turned away.
  if (Request && !HiiCfgHeaderMatches(Request, &ISCSI_CONFIG_FORMSET_GUID, VARSTORE_NAME)) return EFI_NOT_FOUND;
  ISCSI_FORM_STATE* State = StateOf(This);
  if (!State->DeviceListRefreshed) {
    // Set before the refresh, so the list is built once, on the first request, even if the refresh
    // were to lead back here.
    State->DeviceListRefreshed = TRUE;
    IscsiCfgRefreshDeviceList();
  }
  PoolPtr<ISCSI_CONFIG_IFR_NVDATA> Data(static_cast<ISCSI_CONFIG_IFR_NVDATA*>(PoolAllocZeroed(NVDATA_SIZE)));
  if (!Data) return EFI_OUT_OF_RESOURCES;
  // Before a port is chosen the image stays zero, apart from the initiator name added below.
  if (State->Current) IscsiCfgFormFromConfig(Data.Get(), *State->Current);
  CHAR8 Name[ISCSI_NAME_MAX_SIZE] = {};
  // In: the room in Name; the protocol updates it. If the protocol is absent or fails, the name
  // field just stays empty and the request still succeeds.
  UINTN Size = sizeof(Name);
  EFI_ISCSI_INITIATOR_NAME_PROTOCOL* NameProtocol = nullptr;
  if (!EFI_ERROR(LibBootServices->LocateProtocol(&EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID, nullptr,
                                                 reinterpret_cast<void**>(&NameProtocol))) &&
      !EFI_ERROR(NameProtocol->Get(NameProtocol, &Size, Name)))
    Widen(Name, Data->InitiatorName);
  return HiiCfgExtractBlock(Request, &ISCSI_CONFIG_FORMSET_GUID, VARSTORE_NAME, State->DriverHandle,
                            reinterpret_cast<const UINT8*>(Data.Get()), NVDATA_SIZE, Progress, Results);
}

// Nothing is stored here: the variables are written by "Save Changes".
EFI_STATUS EFIAPI IscsiCfgRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Configuration,
                                      CHAR16** Progress) {
  if (!This || !Configuration || !Progress) return EFI_INVALID_PARAMETER;
  *Progress = const_cast<CHAR16*>(Configuration);
  // For a store that is not this one, Progress stays at the start of the string.
  if (!HiiCfgHeaderMatches(Configuration, &ISCSI_CONFIG_FORMSET_GUID, VARSTORE_NAME)) return EFI_NOT_FOUND;
  while (**Progress) ++*Progress;
  return EFI_SUCCESS;
}

EFI_STATUS StoreInitiatorName(ISCSI_FORM_STATE* State, const ISCSI_CONFIG_IFR_NVDATA& Data) {
  NARROW_TEXT<ISCSI_NAME_MAX_SIZE> Name(Data.InitiatorName);
  EFI_ISCSI_INITIATOR_NAME_PROTOCOL* NameProtocol = nullptr;
  TRY(LibBootServices->LocateProtocol(&EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID, nullptr,
                                      reinterpret_cast<void**>(&NameProtocol)));
  // The size handed to Set counts the terminating NUL.
  UINTN Size = Name.Length + 1;
  const EFI_STATUS Status = NameProtocol->Set(NameProtocol, &Size, Name.Text);
  // Only a name the protocol rejects brings up the message; a missing protocol has already
  // returned its error silently through TRY.
  if (EFI_ERROR(Status)) ShowMessage(State, STR_ISCSI_INVALID_NAME);
  return Status;
}

// The checks that only the whole page can make, in the order the user reads them.
EFI_STATUS CheckBeforeSaving(ISCSI_FORM_STATE* State, const ISCSI_FORM_PORT_ENTRY& Entry) {
  const ISCSI_PORT_CONFIG& Config = Entry.Config;
  const ISCSI_CHAP_SETTINGS& Chap = Entry.Chap;
  // A disabled port may be saved with incomplete settings.
  if (!Config.Enabled) return EFI_SUCCESS;
  if (!Config.InitiatorFromDhcp) {
    const UINT32 Address = Ip4NtoHl(Config.InitiatorAddress);
    const UINT32 Mask = Ip4NtoHl(Config.SubnetMask);
    const UINT32 Gateway = Ip4NtoHl(Config.Gateway);
    // A zero gateway means none, and then neither gateway check applies.
    if (Gateway != 0 && Mask == 0) return Refuse(State, STR_ISCSI_GATEWAY_WITHOUT_MASK);
    if (Gateway != 0 && ((Address ^ Gateway) & Mask) != 0) return Refuse(State, STR_ISCSI_GATEWAY_OTHER_SUBNET);
  }
  if (!Config.TargetFromDhcp) {
    if (!IsUnicast(Config.TargetAddress)) return Refuse(State, STR_ISCSI_INVALID_TARGET_ADDRESS);
    if (Config.TargetName[0] == 0) return Refuse(State, STR_ISCSI_NO_TARGET_NAME);
  }
  // This covers mutual CHAP as well, which needs both name and secret pairs.
  if (Chap.ChapType != ISCSI_CHAP_NONE && (Chap.ChapName[0] == 0 || Chap.ChapSecret[0] == 0))
    return Refuse(State, STR_ISCSI_INVALID_CHAP);
  if (Chap.ChapType == ISCSI_CHAP_MUTUAL && (Chap.ReverseChapName[0] == 0 || Chap.ReverseChapSecret[0] == 0))
    return Refuse(State, STR_ISCSI_INVALID_REVERSE_CHAP);
  return EFI_SUCCESS;
}

// Writes both records; the first failed write is the result, and then the browser is asked for nothing.
EFI_STATUS SaveChanges(ISCSI_FORM_STATE* State, ISCSI_FORM_PORT_ENTRY* Entry, const ISCSI_CONFIG_IFR_NVDATA& Data,
                       EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  // These fields have no checks of their own in PortQuestionChanged, so they come from the
  // browser's buffer now; names, addresses and secrets are already in the entry. They are set
  // before the check because it reads the entry, so a refused save leaves them changed in memory,
  // though not in the variables.
  ISCSI_PORT_CONFIG& Config = Entry->Config;
  Config.Enabled = Data.Enabled;
  Config.InitiatorFromDhcp = Data.InitiatorInfoFromDhcp;
  Config.TargetFromDhcp = Data.TargetInfoFromDhcp;
  Config.TargetPort = Data.TargetPort == 0 ? ISCSI_WELL_KNOWN_PORT : Data.TargetPort;
  Entry->Chap.ChapType = Data.CHAPType;
  TRY(CheckBeforeSaving(State, *Entry));
  // Both variables are named by the port's MacText and are told apart by their GUID.
  TRY(LibRuntimeServices->SetVariable(Entry->MacText, &EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID,
                                      ISCSI_VARIABLE_ATTRIBUTES, sizeof(Entry->Config), &Entry->Config));
  TRY(LibRuntimeServices->SetVariable(Entry->MacText, &ISCSI_CHAP_CONFIG_GUID, ISCSI_VARIABLE_ATTRIBUTES,
                                      sizeof(Entry->Chap), &Entry->Chap));
  // Reached only after both writes succeeded, so the browser never treats unsaved values as saved.
  if (ActionRequest) *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
  return EFI_SUCCESS;
}

// One question of the port form, checked and taken into the entry being edited.
EFI_STATUS PortQuestionChanged(ISCSI_FORM_STATE* State, EFI_QUESTION_ID Question, ISCSI_CONFIG_IFR_NVDATA* Data,
                               EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  ISCSI_FORM_PORT_ENTRY* Entry = State->Current;
  // No port has been chosen yet, so there is nothing to edit.
  if (!Entry) return EFI_NOT_FOUND;
  ISCSI_PORT_CONFIG& Config = Entry->Config;
  EFI_IPv4_ADDRESS Address;
  switch (Question) {
    case QUESTION_ID_INITIATOR_INFO_FROM_DHCP:
      // Target information may come from DHCP only if the initiator's does, so switching off the
      // first switches off the second. Just the buffer changes; the entry follows on saving.
      if (!Data->InitiatorInfoFromDhcp) Data->TargetInfoFromDhcp = 0;
      return EFI_SUCCESS;
    case QUESTION_ID_LOCAL_IP:
      // As in the other address cases, parsing goes into a local variable, so a refused text
      // leaves the entry's last good value in place.
      if (EFI_ERROR(ParseAddress(Data->LocalIp, &Address)) || !IsUnicast(Address))
        return Refuse(State, STR_ISCSI_INVALID_ADDRESS);
      Config.InitiatorAddress = Address;
      return EFI_SUCCESS;
    case QUESTION_ID_SUBNET_MASK:
      if (EFI_ERROR(ParseAddress(Data->SubnetMask, &Address)) ||
          (Ip4NtoHl(Address) != 0 && IscsiMaskPrefixLength(&Address) == 0))
        return Refuse(State, STR_ISCSI_INVALID_MASK);
      Config.SubnetMask = Address;
      return EFI_SUCCESS;
    case QUESTION_ID_GATEWAY:
      // Zero is accepted and means no gateway.
      if (EFI_ERROR(ParseAddress(Data->Gateway, &Address)) || (Ip4NtoHl(Address) != 0 && !IsUnicast(Address)))
        return Refuse(State, STR_ISCSI_INVALID_GATEWAY);
      Config.Gateway = Address;
      return EFI_SUCCESS;
    case QUESTION_ID_TARGET_IP:
      if (EFI_ERROR(ParseAddress(Data->TargetIp, &Address)) || !IsUnicast(Address))
        return Refuse(State, STR_ISCSI_INVALID_ADDRESS);
      Config.TargetAddress = Address;
      return EFI_SUCCESS;
    case QUESTION_ID_CHAP_NAME: TakeName(Data->CHAPName, Entry->Chap.ChapName); return EFI_SUCCESS;
    case QUESTION_ID_CHAP_SECRET:
      TakeSecret(Data->CHAPSecret, Entry->Chap.ChapSecret);
      // Replaces the typed text in the buffer with the mask before the callback writes it back, so
      // the secret does not stay in the form.
      ShowSecret(Entry->Chap.ChapSecret, Data->CHAPSecret);
      return EFI_SUCCESS;
    case QUESTION_ID_REVERSE_CHAP_NAME:
      TakeName(Data->ReverseCHAPName, Entry->Chap.ReverseChapName);
      return EFI_SUCCESS;
    case QUESTION_ID_REVERSE_CHAP_SECRET:
      TakeSecret(Data->ReverseCHAPSecret, Entry->Chap.ReverseChapSecret);
      ShowSecret(Entry->Chap.ReverseChapSecret, Data->ReverseCHAPSecret);
      return EFI_SUCCESS;
    case QUESTION_ID_TARGET_NAME: {
      NARROW_TEXT<ISCSI_NAME_MAX_SIZE> Name(Data->TargetName);
      // A Length equal to the maximum size means the field was full and had no NUL; it is refused
      // so that the stored name keeps a zero after its last character.
      if (Name.Length >= ISCSI_NAME_MAX_SIZE || EFI_ERROR(IscsiNameCheck(Name.Text, Name.Length)))
        return Refuse(State, STR_ISCSI_INVALID_NAME);
      MemZero(Config.TargetName, sizeof(Config.TargetName));
      MemCopy(Config.TargetName, Name.Text, Name.Length);
      return EFI_SUCCESS;
    }
    case QUESTION_ID_BOOT_LUN: {
      // The 21 must equal the length of the BootLun field, or the constructor doesn't accept it.
      NARROW_TEXT<21> Lun(Data->BootLun);
      UINT8 Bytes[8];
      // Parsed into a local array, so a refused LUN leaves the stored one whole.
      if (EFI_ERROR(IscsiParseLun(Lun.Text, Bytes))) return Refuse(State, STR_ISCSI_INVALID_LUN);
      MemCopy(Config.BootLun, Bytes, sizeof(Bytes));
      return EFI_SUCCESS;
    }
    case QUESTION_ID_IS_ID: {
      CHAR16 Text[14];
      MemCopy(Text, Data->IsId, sizeof(Data->IsId));
      Text[13] = 0;
      // The result is deliberately not returned. The case succeeds either way, so the buffer is
      // written back and the field shows the full twelve digits of the ISID now in force, in place
      // of the six typed or of a refused text.
      IscsiCfgParseIsid(State, Text, Config.Isid);
      IscsiCfgPrintIsid(Config.Isid, Data->IsId);
      return EFI_SUCCESS;
    }
    case QUESTION_ID_SAVE: return SaveChanges(State, Entry, *Data, ActionRequest);
    // Questions without a case need no check here; their values wait in the browser's buffer until
    // saving.
    default: return EFI_SUCCESS;
  }
}

// A port's link was chosen: it becomes the one being edited, and form 2 shows it.
void ChoosePort(ISCSI_FORM_STATE* State, ISCSI_FORM_PORT_ENTRY* Entry, ISCSI_CONFIG_IFR_NVDATA* Data) {
  // From here on ExtractConfig and the question handlers work on this entry.
  State->Current = Entry;
  CHAR16 Title[128];
  // The size is given in bytes, not characters.
  FormatSPrint(Title, sizeof(Title), u"Port %s", Entry->MacText);
  HiiStringSetAllLangs(State->HiiHandle, PORT_FORM_TITLE, Title, nullptr);
  IscsiCfgFormFromConfig(Data, *Entry);
}

EFI_STATUS EFIAPI IscsiCfgCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action,
                                   EFI_QUESTION_ID QuestionId, UINT8, EFI_IFR_TYPE_VALUE*,
                                   EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  // Port links act while the change is under way, value questions once it is made; other actions,
  // such as opening a form, are not handled.
  if (Action != EFI_BROWSER_ACTION_CHANGING && Action != EFI_BROWSER_ACTION_CHANGED) return EFI_UNSUPPORTED;
  ISCSI_FORM_STATE* State = StateOf(This);
  PoolPtr<ISCSI_CONFIG_IFR_NVDATA> Data(static_cast<ISCSI_CONFIG_IFR_NVDATA*>(PoolAllocZeroed(NVDATA_SIZE)));
  if (!Data) return EFI_OUT_OF_RESOURCES;
  // Reads the values as they stand in the browser, with edits not yet saved, so a handler sees the
  // other fields of the page too and writing the buffer back doesn't lose them.
  if (!HiiCfgReadBrowserBuffer(&ISCSI_CONFIG_FORMSET_GUID, VARSTORE_NAME, NVDATA_SIZE,
                               reinterpret_cast<UINT8*>(Data.Get())))
    return EFI_NOT_FOUND;

  EFI_STATUS Status = EFI_SUCCESS;
  if (Action == EFI_BROWSER_ACTION_CHANGING) {
    // The question number carries the port's index: with two ports, base and base + 1 are links.
    // The upper bound keeps the index below PortCount.
    if (QuestionId >= ISCSI_PORT_QUESTION_BASE && QuestionId < ISCSI_PORT_QUESTION_BASE + State->PortCount) {
      ChoosePort(State, IscsiCfgPortEntryAt(QuestionId - ISCSI_PORT_QUESTION_BASE), Data.Get());
      // The port's page shows what is stored, not a change: the browser takes it as its saved copy again,
      // through RouteConfig (which stores nothing) and ExtractConfig (which now serves this port).
      if (ActionRequest) *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
    }
  } else if (QuestionId == QUESTION_ID_INITIATOR_NAME) {
    Status = StoreInitiatorName(State, *Data);
    if (ActionRequest) *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
  } else {
    Status = PortQuestionChanged(State, QuestionId, Data.Get(), ActionRequest);
  }
  // After a refusal the browser's buffer is left alone, and edits a handler made to Data are
  // dropped.
  if (!EFI_ERROR(Status))
    HiiCfgWriteBrowserBuffer(&ISCSI_CONFIG_FORMSET_GUID, VARSTORE_NAME, NVDATA_SIZE,
                             reinterpret_cast<const UINT8*>(Data.Get()), nullptr);
  return Status;
}

// The interface pointers must be those given at installation, or the protocols are not found on
// the handle.
void UninstallHandle(ISCSI_FORM_STATE* State) {
  LibBootServices->UninstallMultipleProtocolInterfaces(State->DriverHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &FormPath,
                                                       &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &State->ConfigAccess,
                                                       nullptr);
}

}  // namespace

EFI_STATUS IscsiCfgFormInstall() {
  EFI_HII_DATABASE_PROTOCOL* Database = nullptr;
  TRY(LibBootServices->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&Database)));
  // Owned by PoolPtr until the end, so each early return through TRY frees the state.
  PoolPtr<ISCSI_FORM_STATE> State(static_cast<ISCSI_FORM_STATE*>(PoolAllocZeroed(sizeof(ISCSI_FORM_STATE))));
  if (!State) return EFI_OUT_OF_RESOURCES;
  State->Signature = ISCSI_FORM_SIGNATURE;
  State->ConfigAccess = {IscsiCfgExtractConfig, IscsiCfgRouteConfig, IscsiCfgCallback};
  State->HiiDatabase = Database;
  ListInit(&State->Ports);
  ListInit(&State->Spares);
  TRY(LibBootServices->LocateProtocol(&EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, nullptr,
                                      reinterpret_cast<void**>(&State->HiiConfigRouting)));
  // Creates the driver handle, which the package list needs below. From now on the handle points
  // into State, which must not be freed before the protocols are removed.
  TRY(LibBootServices->InstallMultipleProtocolInterfaces(&State->DriverHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                         &FormPath, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID,
                                                         &State->ConfigAccess, nullptr));
  State->HiiHandle =
      HiiPackageListAdd(&ISCSI_CONFIG_FORMSET_GUID, State->DriverHandle, ConfigFormStrings, ConfigFormForms, nullptr);
  if (!State->HiiHandle) {
    // Must run before the return, as leaving the function frees State and the ConfigAccess in it.
    UninstallHandle(State.Get());
    return EFI_OUT_OF_RESOURCES;
  }
  // Ownership passes to the global pointer only when everything is in place, so a non-null pointer
  // means a complete install.
  IscsiFormState = State.Release();
  return EFI_SUCCESS;
}

EFI_STATUS IscsiCfgFormUninstall(EFI_HANDLE) {
  ISCSI_FORM_STATE* State = IscsiFormState;
  // Without an install, or on a second call, there is nothing to do and the result is success.
  if (!State) return EFI_SUCCESS;
  // Undoes the install from the top down: ports while the forms and the state still exist, then
  // the packages, then the protocols on the handle, and last the memory they pointed into.
  IscsiCfgRemoveAllPorts(State);
  HiiPackageListRemove(State->HiiHandle);
  UninstallHandle(State);
  IscsiFormState = nullptr;
  PoolFree(State);
  return EFI_SUCCESS;
}
