// What the form browser and the form presentation engine share: the engine's protocol, the records the browser
// builds for every form it has drawn, and the browser's extras protocol through which the engine adds hot keys.
// Every listed offset is binding byte for byte; the gaps belong to the browser.
#pragma once

#include "uefi/form_browser2.h"
#include "uefi/hii_ifr.h"
#include "uefi/list_entry.h"
#include "uefi/simple_text.h"

inline constexpr EFI_GUID FORM_PRESENTATION_PROTOCOL_GUID = {
    0x9bbe29e9, 0xfda1, 0x41ec, {0xad, 0x52, 0x45, 0x22, 0x13, 0x74, 0x2d, 0x2e}};
inline constexpr EFI_GUID FORM_BROWSER_EXTRAS_PROTOCOL_GUID = {
    0xa770c357, 0xb693, 0x4e6d, {0xa6, 0xcf, 0xd2, 0x1c, 0x72, 0x8e, 0x55, 0x0b}};

// User-input actions: the action field of the user input, a hot key's action, and what AskSaveOnExit answers.
constexpr UINT32 PAINTER_ACTION_DISCARD = 0x1;
constexpr UINT32 PAINTER_ACTION_DEFAULT = 0x2;
constexpr UINT32 PAINTER_ACTION_SUBMIT = 0x4;
constexpr UINT32 PAINTER_ACTION_RESET = 0x8;
constexpr UINT32 PAINTER_ACTION_EXIT = 0x10;
constexpr UINT32 PAINTER_ACTION_GOTO = 0x20;
constexpr UINT32 PAINTER_ACTION_NONE = 0x10000;
constexpr UINT32 PAINTER_ACTION_FORM_EXIT = 0x20000;

// Browser status codes of a form.
constexpr UINT32 PAINTER_STATUS_SUBMIT_FAIL = 0x80000001;
constexpr UINT32 PAINTER_STATUS_NO_SUBMIT_IF = 0x80000002;
constexpr UINT32 PAINTER_STATUS_FORM_NOT_FOUND = 0x80000003;
constexpr UINT32 PAINTER_STATUS_FORM_SUPPRESSED = 0x80000004;
constexpr UINT32 PAINTER_STATUS_PATH_CONVERT_FAIL = 0x80000005;
constexpr UINT32 PAINTER_STATUS_INCONSISTENT_IF = 0x80000006;
constexpr UINT32 PAINTER_STATUS_WARNING_IF = 0x80000007;
constexpr UINT32 PAINTER_STATUS_SUBMIT_NO_SUBMIT_IF = 0x80000008;
constexpr UINT32 PAINTER_STATUS_RECONNECT_REQUIRED = 0x80000009;
constexpr UINT32 PAINTER_STATUS_RECONNECT_FAILED = 0x8000000A;
constexpr UINT32 PAINTER_STATUS_RECONNECT_CHANGES = 0x8000000B;

// Form attributes and statement attributes.
constexpr UINT32 PAINTER_FORM_LOCKED = 0x2;
constexpr UINT32 PAINTER_FORM_MODAL = 0x8;
constexpr UINT32 PAINTER_STATEMENT_GRAYED = 0x1;
constexpr UINT32 PAINTER_STATEMENT_LOCKED = 0x2;
constexpr UINT32 PAINTER_STATEMENT_READ_ONLY = 0x4;

struct PAINTER_VALUE {
  UINT8 Type;
  UINT8 Reserved[7];
  UINT8* Buffer;
  UINT16 BufferLen;
  EFI_IFR_TYPE_VALUE Value;
};
static_assert(sizeof(PAINTER_VALUE) == 40);
static_assert(offsetof(PAINTER_VALUE, Buffer) == 0x08);
static_assert(offsetof(PAINTER_VALUE, BufferLen) == 0x10);
static_assert(offsetof(PAINTER_VALUE, Value) == 0x12);

struct PAINTER_FORM;
struct PAINTER_STATEMENT;
using PAINTER_PASSWORD_CHECK = EFI_STATUS(EFIAPI*)(PAINTER_FORM* Form, PAINTER_STATEMENT* Statement, CHAR16* Password);

struct PAINTER_STATEMENT {
  UINT8 BrowserOwn[16];
  EFI_LIST_ENTRY Link;
  EFI_IFR_OP_HEADER* OpCode;
  PAINTER_VALUE CurrentValue;
  UINT8 BrowserOwn2[8];
  EFI_LIST_ENTRY NestedStatements;
  EFI_LIST_ENTRY Options;
  UINT32 Attribute;
  UINT8 BrowserOwn3[12];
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
  UINT8 BrowserOwn[8];
  EFI_LIST_ENTRY Link;
  EFI_IFR_ONE_OF_OPTION* OptionOpCode;
};
static_assert(sizeof(PAINTER_OPTION) == 0x20);
static_assert(offsetof(PAINTER_OPTION, Link) == 0x08);
static_assert(offsetof(PAINTER_OPTION, OptionOpCode) == 0x18);

struct PAINTER_HOT_KEY {
  UINT8 BrowserOwn[8];
  EFI_LIST_ENTRY Link;
  EFI_INPUT_KEY* Key;
  UINT32 Action;
  UINT16 DefaultId;
  UINT8 BrowserOwn2[2];
  CHAR16* HelpText;
};
static_assert(sizeof(PAINTER_HOT_KEY) == 0x30);
static_assert(offsetof(PAINTER_HOT_KEY, Key) == 0x18);
static_assert(offsetof(PAINTER_HOT_KEY, Action) == 0x20);
static_assert(offsetof(PAINTER_HOT_KEY, DefaultId) == 0x24);
static_assert(offsetof(PAINTER_HOT_KEY, HelpText) == 0x28);

struct PAINTER_FORM {
  UINT8 BrowserOwn[16];
  EFI_LIST_ENTRY Statements;
  EFI_LIST_ENTRY FormSetOpCodes;
  EFI_SCREEN_DESCRIPTOR* ScreenDimensions;
  EFI_GUID FormSetGuid;
  EFI_HII_HANDLE HiiHandle;
  UINT16 FormId;
  EFI_STRING_ID FormTitle;
  UINT32 Attribute;
  BOOLEAN SettingChanged;
  UINT8 BrowserOwn2[7];
  PAINTER_STATEMENT* HighlightedStatement;
  EFI_EVENT FormRefreshEvent;
  EFI_LIST_ENTRY HotKeys;
  UINT8 BrowserOwn3[4];
  UINT32 BrowserStatus;
  CHAR16* ErrorString;
};
static_assert(sizeof(PAINTER_FORM) == 0x90);
static_assert(offsetof(PAINTER_FORM, Statements) == 0x10);
static_assert(offsetof(PAINTER_FORM, FormSetOpCodes) == 0x20);
static_assert(offsetof(PAINTER_FORM, ScreenDimensions) == 0x30);
static_assert(offsetof(PAINTER_FORM, FormSetGuid) == 0x38);
static_assert(offsetof(PAINTER_FORM, HiiHandle) == 0x48);
static_assert(offsetof(PAINTER_FORM, FormId) == 0x50);
static_assert(offsetof(PAINTER_FORM, FormTitle) == 0x52);
static_assert(offsetof(PAINTER_FORM, Attribute) == 0x54);
static_assert(offsetof(PAINTER_FORM, SettingChanged) == 0x58);
static_assert(offsetof(PAINTER_FORM, HighlightedStatement) == 0x60);
static_assert(offsetof(PAINTER_FORM, FormRefreshEvent) == 0x68);
static_assert(offsetof(PAINTER_FORM, HotKeys) == 0x70);
static_assert(offsetof(PAINTER_FORM, BrowserStatus) == 0x84);
static_assert(offsetof(PAINTER_FORM, ErrorString) == 0x88);

struct PAINTER_USER_INPUT {
  PAINTER_STATEMENT* SelectedStatement;
  PAINTER_VALUE InputValue;
  UINT32 Action;
  UINT16 DefaultId;
};
static_assert(sizeof(PAINTER_USER_INPUT) == 0x38);
static_assert(offsetof(PAINTER_USER_INPUT, InputValue) == 0x08);
static_assert(offsetof(PAINTER_USER_INPUT, Action) == 0x30);
static_assert(offsetof(PAINTER_USER_INPUT, DefaultId) == 0x34);

struct FORM_PRESENTATION_PROTOCOL {
  EFI_STATUS(EFIAPI* PresentForm)(PAINTER_FORM* Form, PAINTER_USER_INPUT* UserInput);
  void(EFIAPI* EndPresentation)();
  UINT32(EFIAPI* AskSaveOnExit)();
};
static_assert(sizeof(FORM_PRESENTATION_PROTOCOL) == 24);

// The browser's extras. Hot keys added here go into every form the browser builds from then on; the browser keeps
// the HelpText pointer. ExecuteAction applies user-input action bits to the form set being shown.
struct FORM_BROWSER_EXTRAS_PROTOCOL {
  EFI_STATUS(EFIAPI* ExecuteAction)(UINT32 Action, UINT16 DefaultId);
  UINTN(EFIAPI* HotKeyCount)();
  EFI_STATUS(EFIAPI* AddHotKey)(EFI_INPUT_KEY* Key, UINT32 Action, UINT16 DefaultId, CHAR16* HelpText);
};
static_assert(offsetof(FORM_BROWSER_EXTRAS_PROTOCOL, AddHotKey) == 16);
