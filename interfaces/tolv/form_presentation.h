// The form presentation protocol and the records the form browser shares with the engine that draws its forms.
// The browser builds, owns and frees every record; byte ranges not named here are the browser's own, and the
// engine neither reads nor writes them. The layouts are binding byte for byte. Lists are circular, and an
// element is found from its link by subtracting the link's offset.
#pragma once

#include <stddef.h>

#include "uefi/console/simple_text.h"
#include "uefi/hii/form_browser2.h"
#include "uefi/hii/hii_ifr.h"
#include "uefi/list_entry.h"

inline constexpr EFI_GUID FORM_PRESENTATION_PROTOCOL_GUID = {
    0x9bbe29e9, 0xfda1, 0x41ec, {0xad, 0x52, 0x45, 0x22, 0x13, 0x74, 0x2d, 0x2e}};
inline constexpr EFI_GUID FORM_BROWSER_EXTRAS_PROTOCOL_GUID = {
    0xa770c357, 0xb693, 0x4e6d, {0xa6, 0xcf, 0xd2, 0x1c, 0x72, 0x8e, 0x55, 0x0b}};
// The package list of the engine's own strings.
// The firmware file of FormPainter.
inline constexpr EFI_GUID FORM_PAINTER_FILE_GUID = {
    0xe90018af, 0xb218, 0x4263, {0xa8, 0xcd, 0xfc, 0xb4, 0xaa, 0x3a, 0xc5, 0x48}};
inline constexpr EFI_GUID PAINTER_PACKAGE_GUID = {
    0xe38c1029, 0xe38f, 0x45b9, {0x8f, 0x0d, 0xe2, 0xe6, 0x0b, 0xc9, 0xb2, 0x62}};

// User-input actions: bits of PAINTER_USER_INPUT's action, of a hot key's action, and AskSaveOnExit's answer.
inline constexpr UINT32 PAINTER_ACTION_DISCARD = 0x1;
inline constexpr UINT32 PAINTER_ACTION_DEFAULT = 0x2;
inline constexpr UINT32 PAINTER_ACTION_SUBMIT = 0x4;
inline constexpr UINT32 PAINTER_ACTION_RESET = 0x8;
inline constexpr UINT32 PAINTER_ACTION_EXIT = 0x10;
inline constexpr UINT32 PAINTER_ACTION_GOTO = 0x20;
inline constexpr UINT32 PAINTER_ACTION_NONE = 0x10000;
inline constexpr UINT32 PAINTER_ACTION_FORM_EXIT = 0x20000;

// Browser status codes, carried in PAINTER_FORM: the engine shows a popup for each instead of the form.
inline constexpr UINT32 PAINTER_STATUS_SUBMIT_FAIL = 0x80000001;
inline constexpr UINT32 PAINTER_STATUS_NO_SUBMIT_IF = 0x80000002;
inline constexpr UINT32 PAINTER_STATUS_FORM_NOT_FOUND = 0x80000003;
inline constexpr UINT32 PAINTER_STATUS_FORM_SUPPRESSED = 0x80000004;
inline constexpr UINT32 PAINTER_STATUS_PATH_CONVERT_FAIL = 0x80000005;
inline constexpr UINT32 PAINTER_STATUS_INCONSISTENT_IF = 0x80000006;
inline constexpr UINT32 PAINTER_STATUS_WARNING_IF = 0x80000007;
inline constexpr UINT32 PAINTER_STATUS_SUBMIT_NO_SUBMIT_IF = 0x80000008;
inline constexpr UINT32 PAINTER_STATUS_RECONNECT_REQUIRED = 0x80000009;
inline constexpr UINT32 PAINTER_STATUS_RECONNECT_FAILED = 0x8000000A;
inline constexpr UINT32 PAINTER_STATUS_RECONNECT_CHANGES = 0x8000000B;

// Form attributes.
inline constexpr UINT32 PAINTER_FORM_LOCKED = 0x2;
inline constexpr UINT32 PAINTER_FORM_MODAL = 0x8;
// Statement attributes.
inline constexpr UINT32 PAINTER_STATEMENT_GRAYED_OUT = 0x1;
inline constexpr UINT32 PAINTER_STATEMENT_LOCKED = 0x2;
inline constexpr UINT32 PAINTER_STATEMENT_READ_ONLY = 0x4;

#pragma pack(push, 1)
// A question value. Value sits at an unaligned offset, so the record is packed; numbers are zero-extended.
struct PAINTER_VALUE {
  UINT8 Type;  // EFI_IFR_TYPE_*
  UINT8 Reserved1[7];
  UINT8* Buffer;  // buffer, ordered-list and string values, or NULL
  UINT16 BufferLen;
  EFI_IFR_TYPE_VALUE Value;
};
#pragma pack(pop)
static_assert(sizeof(PAINTER_VALUE) == 40);
static_assert(offsetof(PAINTER_VALUE, Buffer) == 0x08);
static_assert(offsetof(PAINTER_VALUE, BufferLen) == 0x10);
static_assert(offsetof(PAINTER_VALUE, Value) == 0x12);

struct PAINTER_FORM;
struct PAINTER_STATEMENT;

// Checks a password statement's password: NULL asks whether one is set (EFI_NOT_READY when the old one must be
// typed first); otherwise the typed text, old or new.
using PAINTER_PASSWORD_CHECK = EFI_STATUS(EFIAPI*)(PAINTER_FORM* Form, PAINTER_STATEMENT* Statement, CHAR16* Password);

struct PAINTER_STATEMENT {
  UINT8 BrowserReserved1[0x10];
  EFI_LIST_ENTRY Link;  // in the form's statement list, a parent's nested list or the form-set opcode list
  EFI_IFR_OP_HEADER* OpCode;
  PAINTER_VALUE CurrentValue;
  UINT8 BrowserReserved2[0x08];
  EFI_LIST_ENTRY NestedStatements;  // shown right after this one, one level deep
  EFI_LIST_ENTRY Options;           // PAINTER_OPTION of a one-of or ordered list, in display order
  UINT32 Attribute;                 // PAINTER_STATEMENT_*
  UINT8 BrowserReserved3[0x0C];
  PAINTER_PASSWORD_CHECK PasswordCheck;
};
static_assert(sizeof(PAINTER_STATEMENT) == 0x90);
static_assert(offsetof(PAINTER_STATEMENT, Link) == 0x10);
static_assert(offsetof(PAINTER_STATEMENT, OpCode) == 0x20);
static_assert(offsetof(PAINTER_STATEMENT, CurrentValue) == 0x28);
static_assert(offsetof(PAINTER_STATEMENT, NestedStatements) == 0x58);
static_assert(offsetof(PAINTER_STATEMENT, Options) == 0x68);
static_assert(offsetof(PAINTER_STATEMENT, Attribute) == 0x78);
static_assert(offsetof(PAINTER_STATEMENT, PasswordCheck) == 0x88);

struct PAINTER_OPTION {
  UINT8 BrowserReserved[0x08];
  EFI_LIST_ENTRY Link;  // in the statement's option list
  EFI_IFR_ONE_OF_OPTION* OptionOpCode;
};
static_assert(sizeof(PAINTER_OPTION) == 0x20);
static_assert(offsetof(PAINTER_OPTION, Link) == 0x08);
static_assert(offsetof(PAINTER_OPTION, OptionOpCode) == 0x18);

struct PAINTER_HOT_KEY {
  UINT8 BrowserReserved[0x08];
  EFI_LIST_ENTRY Link;     // in the form's hot-key list
  EFI_INPUT_KEY* KeyData;  // only the scan code is compared
  UINT32 Action;           // PAINTER_ACTION_* bits
  UINT16 DefaultId;        // handed back with PAINTER_ACTION_DEFAULT
  UINT8 Reserved[2];
  CHAR16* HelpString;  // shown in the footer
};
static_assert(sizeof(PAINTER_HOT_KEY) == 0x30);
static_assert(offsetof(PAINTER_HOT_KEY, Link) == 0x08);
static_assert(offsetof(PAINTER_HOT_KEY, KeyData) == 0x18);
static_assert(offsetof(PAINTER_HOT_KEY, Action) == 0x20);
static_assert(offsetof(PAINTER_HOT_KEY, DefaultId) == 0x24);
static_assert(offsetof(PAINTER_HOT_KEY, HelpString) == 0x28);

struct PAINTER_FORM {
  UINT8 BrowserReserved1[0x10];
  EFI_LIST_ENTRY StatementListHead;  // top-level PAINTER_STATEMENT, in display order
  EFI_LIST_ENTRY StatementListOSF;   // statements carrying the form set's own opcodes (form set, GUIDed extensions)
  EFI_SCREEN_DESCRIPTOR* ScreenDimensions;  // NULL: the whole console
  EFI_GUID FormSetGuid;
  EFI_HII_HANDLE HiiHandle;  // every string id of the form's opcodes is looked up under it
  UINT16 FormId;
  EFI_STRING_ID FormTitle;
  UINT32 Attribute;  // PAINTER_FORM_*
  BOOLEAN SettingChangedFlag;
  UINT8 BrowserReserved2[0x07];
  PAINTER_STATEMENT* HighLightedStatement;
  EFI_EVENT FormRefreshEvent;     // signalled by the browser when the form must be drawn again, or NULL
  EFI_LIST_ENTRY HotKeyListHead;  // PAINTER_HOT_KEY
  UINT8 BrowserReserved3[0x04];
  UINT32 BrowserStatus;  // 0 or PAINTER_STATUS_*
  CHAR16* ErrorString;   // shown for a browser status when no opcode gives the message, or NULL
};
static_assert(sizeof(PAINTER_FORM) == 0x90);
static_assert(offsetof(PAINTER_FORM, StatementListHead) == 0x10);
static_assert(offsetof(PAINTER_FORM, StatementListOSF) == 0x20);
static_assert(offsetof(PAINTER_FORM, ScreenDimensions) == 0x30);
static_assert(offsetof(PAINTER_FORM, FormSetGuid) == 0x38);
static_assert(offsetof(PAINTER_FORM, HiiHandle) == 0x48);
static_assert(offsetof(PAINTER_FORM, FormId) == 0x50);
static_assert(offsetof(PAINTER_FORM, FormTitle) == 0x52);
static_assert(offsetof(PAINTER_FORM, Attribute) == 0x54);
static_assert(offsetof(PAINTER_FORM, SettingChangedFlag) == 0x58);
static_assert(offsetof(PAINTER_FORM, HighLightedStatement) == 0x60);
static_assert(offsetof(PAINTER_FORM, FormRefreshEvent) == 0x68);
static_assert(offsetof(PAINTER_FORM, HotKeyListHead) == 0x70);
static_assert(offsetof(PAINTER_FORM, BrowserStatus) == 0x84);
static_assert(offsetof(PAINTER_FORM, ErrorString) == 0x88);

// Zeroed by the browser before each PresentForm; the engine leaves Action unchanged when it hands back a value.
struct PAINTER_USER_INPUT {
  PAINTER_STATEMENT* SelectedStatement;
  PAINTER_VALUE InputValue;
  UINT32 Action;
  UINT16 DefaultId;
  UINT8 Reserved[2];
};
static_assert(sizeof(PAINTER_USER_INPUT) == 0x38);
static_assert(offsetof(PAINTER_USER_INPUT, InputValue) == 0x08);
static_assert(offsetof(PAINTER_USER_INPUT, Action) == 0x30);
static_assert(offsetof(PAINTER_USER_INPUT, DefaultId) == 0x34);

// Produced by the engine; not re-entrant.
struct FORM_PRESENTATION_PROTOCOL {
  EFI_STATUS(EFIAPI* PresentForm)(PAINTER_FORM* Form, PAINTER_USER_INPUT* UserInput);
  void(EFIAPI* EndPresentation)();
  UINT32(EFIAPI* AskSaveOnExit)();
};
static_assert(sizeof(FORM_PRESENTATION_PROTOCOL) == 24);

// Produced by the form browser. The engine calls only AddHotKey, once at its entry: the browser adds the key to
// every form it builds from then on and keeps the HelpText pointer.
struct FORM_BROWSER_EXTRAS_PROTOCOL {
  void* BrowserMember1;
  void* BrowserMember2;
  EFI_STATUS(EFIAPI* AddHotKey)(EFI_INPUT_KEY* Key, UINT32 Action, UINT16 DefaultId, CHAR16* HelpText);
};
static_assert(offsetof(FORM_BROWSER_EXTRAS_PROTOCOL, AddHotKey) == 16);
