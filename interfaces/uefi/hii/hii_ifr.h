// The internal forms representation: every IFR opcode, the opcode records, their flags, values and default ids.
#pragma once

#include "uefi/hii/hii_package.h"

#pragma pack(push, 1)

struct EFI_HII_TIME {
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
};
static_assert(sizeof(EFI_HII_TIME) == 3);

struct EFI_HII_DATE {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
};
static_assert(sizeof(EFI_HII_DATE) == 4);

struct EFI_HII_REF {
  EFI_QUESTION_ID QuestionId;
  EFI_FORM_ID FormId;
  EFI_GUID FormSetGuid;
  EFI_STRING_ID DevicePath;
};
static_assert(sizeof(EFI_HII_REF) == 22);

// A question's value; a buffer value (EFI_IFR_TYPE_BUFFER) continues past the union's end.
union EFI_IFR_TYPE_VALUE {
  UINT8 u8;
  UINT16 u16;
  UINT32 u32;
  UINT64 u64;
  BOOLEAN b;
  EFI_HII_TIME time;
  EFI_HII_DATE date;
  EFI_STRING_ID string;
  EFI_HII_REF ref;
};
static_assert(sizeof(EFI_IFR_TYPE_VALUE) == 22);

constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_8 = 0x00;
constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_16 = 0x01;
constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_32 = 0x02;
constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_64 = 0x03;
constexpr UINT8 EFI_IFR_TYPE_BOOLEAN = 0x04;
constexpr UINT8 EFI_IFR_TYPE_TIME = 0x05;
constexpr UINT8 EFI_IFR_TYPE_DATE = 0x06;
constexpr UINT8 EFI_IFR_TYPE_STRING = 0x07;
constexpr UINT8 EFI_IFR_TYPE_OTHER = 0x08;
constexpr UINT8 EFI_IFR_TYPE_UNDEFINED = 0x09;
constexpr UINT8 EFI_IFR_TYPE_ACTION = 0x0A;
constexpr UINT8 EFI_IFR_TYPE_BUFFER = 0x0B;
constexpr UINT8 EFI_IFR_TYPE_REF = 0x0C;

// Opcodes.
constexpr UINT8 EFI_IFR_FORM_OP = 0x01;
constexpr UINT8 EFI_IFR_SUBTITLE_OP = 0x02;
constexpr UINT8 EFI_IFR_TEXT_OP = 0x03;
constexpr UINT8 EFI_IFR_IMAGE_OP = 0x04;
constexpr UINT8 EFI_IFR_ONE_OF_OP = 0x05;
constexpr UINT8 EFI_IFR_CHECKBOX_OP = 0x06;
constexpr UINT8 EFI_IFR_NUMERIC_OP = 0x07;
constexpr UINT8 EFI_IFR_PASSWORD_OP = 0x08;
constexpr UINT8 EFI_IFR_ONE_OF_OPTION_OP = 0x09;
constexpr UINT8 EFI_IFR_SUPPRESS_IF_OP = 0x0A;
constexpr UINT8 EFI_IFR_LOCKED_OP = 0x0B;
constexpr UINT8 EFI_IFR_ACTION_OP = 0x0C;
constexpr UINT8 EFI_IFR_RESET_BUTTON_OP = 0x0D;
constexpr UINT8 EFI_IFR_FORM_SET_OP = 0x0E;
constexpr UINT8 EFI_IFR_REF_OP = 0x0F;
constexpr UINT8 EFI_IFR_NO_SUBMIT_IF_OP = 0x10;
constexpr UINT8 EFI_IFR_INCONSISTENT_IF_OP = 0x11;
constexpr UINT8 EFI_IFR_EQ_ID_VAL_OP = 0x12;
constexpr UINT8 EFI_IFR_EQ_ID_ID_OP = 0x13;
constexpr UINT8 EFI_IFR_EQ_ID_VAL_LIST_OP = 0x14;
constexpr UINT8 EFI_IFR_AND_OP = 0x15;
constexpr UINT8 EFI_IFR_OR_OP = 0x16;
constexpr UINT8 EFI_IFR_NOT_OP = 0x17;
constexpr UINT8 EFI_IFR_RULE_OP = 0x18;
constexpr UINT8 EFI_IFR_GRAY_OUT_IF_OP = 0x19;
constexpr UINT8 EFI_IFR_DATE_OP = 0x1A;
constexpr UINT8 EFI_IFR_TIME_OP = 0x1B;
constexpr UINT8 EFI_IFR_STRING_OP = 0x1C;
constexpr UINT8 EFI_IFR_REFRESH_OP = 0x1D;
constexpr UINT8 EFI_IFR_DISABLE_IF_OP = 0x1E;
constexpr UINT8 EFI_IFR_ANIMATION_OP = 0x1F;
constexpr UINT8 EFI_IFR_TO_LOWER_OP = 0x20;
constexpr UINT8 EFI_IFR_TO_UPPER_OP = 0x21;
constexpr UINT8 EFI_IFR_MAP_OP = 0x22;
constexpr UINT8 EFI_IFR_ORDERED_LIST_OP = 0x23;
constexpr UINT8 EFI_IFR_VARSTORE_OP = 0x24;
constexpr UINT8 EFI_IFR_VARSTORE_NAME_VALUE_OP = 0x25;
constexpr UINT8 EFI_IFR_VARSTORE_EFI_OP = 0x26;
constexpr UINT8 EFI_IFR_VARSTORE_DEVICE_OP = 0x27;
constexpr UINT8 EFI_IFR_VERSION_OP = 0x28;
constexpr UINT8 EFI_IFR_END_OP = 0x29;
constexpr UINT8 EFI_IFR_MATCH_OP = 0x2A;
constexpr UINT8 EFI_IFR_GET_OP = 0x2B;
constexpr UINT8 EFI_IFR_SET_OP = 0x2C;
constexpr UINT8 EFI_IFR_READ_OP = 0x2D;
constexpr UINT8 EFI_IFR_WRITE_OP = 0x2E;
constexpr UINT8 EFI_IFR_EQUAL_OP = 0x2F;
constexpr UINT8 EFI_IFR_NOT_EQUAL_OP = 0x30;
constexpr UINT8 EFI_IFR_GREATER_THAN_OP = 0x31;
constexpr UINT8 EFI_IFR_GREATER_EQUAL_OP = 0x32;
constexpr UINT8 EFI_IFR_LESS_THAN_OP = 0x33;
constexpr UINT8 EFI_IFR_LESS_EQUAL_OP = 0x34;
constexpr UINT8 EFI_IFR_BITWISE_AND_OP = 0x35;
constexpr UINT8 EFI_IFR_BITWISE_OR_OP = 0x36;
constexpr UINT8 EFI_IFR_BITWISE_NOT_OP = 0x37;
constexpr UINT8 EFI_IFR_SHIFT_LEFT_OP = 0x38;
constexpr UINT8 EFI_IFR_SHIFT_RIGHT_OP = 0x39;
constexpr UINT8 EFI_IFR_ADD_OP = 0x3A;
constexpr UINT8 EFI_IFR_SUBTRACT_OP = 0x3B;
constexpr UINT8 EFI_IFR_MULTIPLY_OP = 0x3C;
constexpr UINT8 EFI_IFR_DIVIDE_OP = 0x3D;
constexpr UINT8 EFI_IFR_MODULO_OP = 0x3E;
constexpr UINT8 EFI_IFR_RULE_REF_OP = 0x3F;
constexpr UINT8 EFI_IFR_QUESTION_REF1_OP = 0x40;
constexpr UINT8 EFI_IFR_QUESTION_REF2_OP = 0x41;
constexpr UINT8 EFI_IFR_UINT8_OP = 0x42;
constexpr UINT8 EFI_IFR_UINT16_OP = 0x43;
constexpr UINT8 EFI_IFR_UINT32_OP = 0x44;
constexpr UINT8 EFI_IFR_UINT64_OP = 0x45;
constexpr UINT8 EFI_IFR_TRUE_OP = 0x46;
constexpr UINT8 EFI_IFR_FALSE_OP = 0x47;
constexpr UINT8 EFI_IFR_TO_UINT_OP = 0x48;
constexpr UINT8 EFI_IFR_TO_STRING_OP = 0x49;
constexpr UINT8 EFI_IFR_TO_BOOLEAN_OP = 0x4A;
constexpr UINT8 EFI_IFR_MID_OP = 0x4B;
constexpr UINT8 EFI_IFR_FIND_OP = 0x4C;
constexpr UINT8 EFI_IFR_TOKEN_OP = 0x4D;
constexpr UINT8 EFI_IFR_STRING_REF1_OP = 0x4E;
constexpr UINT8 EFI_IFR_STRING_REF2_OP = 0x4F;
constexpr UINT8 EFI_IFR_CONDITIONAL_OP = 0x50;
constexpr UINT8 EFI_IFR_QUESTION_REF3_OP = 0x51;
constexpr UINT8 EFI_IFR_ZERO_OP = 0x52;
constexpr UINT8 EFI_IFR_ONE_OP = 0x53;
constexpr UINT8 EFI_IFR_ONES_OP = 0x54;
constexpr UINT8 EFI_IFR_UNDEFINED_OP = 0x55;
constexpr UINT8 EFI_IFR_LENGTH_OP = 0x56;
constexpr UINT8 EFI_IFR_DUP_OP = 0x57;
constexpr UINT8 EFI_IFR_THIS_OP = 0x58;
constexpr UINT8 EFI_IFR_SPAN_OP = 0x59;
constexpr UINT8 EFI_IFR_VALUE_OP = 0x5A;
constexpr UINT8 EFI_IFR_DEFAULT_OP = 0x5B;
constexpr UINT8 EFI_IFR_DEFAULTSTORE_OP = 0x5C;
constexpr UINT8 EFI_IFR_FORM_MAP_OP = 0x5D;
constexpr UINT8 EFI_IFR_CATENATE_OP = 0x5E;
constexpr UINT8 EFI_IFR_GUID_OP = 0x5F;
constexpr UINT8 EFI_IFR_SECURITY_OP = 0x60;
constexpr UINT8 EFI_IFR_MODAL_TAG_OP = 0x61;
constexpr UINT8 EFI_IFR_REFRESH_ID_OP = 0x62;
constexpr UINT8 EFI_IFR_WARNING_IF_OP = 0x63;
constexpr UINT8 EFI_IFR_MATCH2_OP = 0x64;

// Every opcode starts so. Length counts the whole opcode; Scope opens a scope that an EFI_IFR_END closes.
struct EFI_IFR_OP_HEADER {
  UINT8 OpCode;
  UINT8 Length : 7;
  UINT8 Scope : 1;
};
static_assert(sizeof(EFI_IFR_OP_HEADER) == 2);

struct EFI_IFR_STATEMENT_HEADER {
  EFI_STRING_ID Prompt;
  EFI_STRING_ID Help;
};
static_assert(sizeof(EFI_IFR_STATEMENT_HEADER) == 4);

// VarStoreInfo is a name string for a name/value store, otherwise a byte offset into the store.
struct EFI_IFR_QUESTION_HEADER {
  EFI_IFR_STATEMENT_HEADER Header;
  EFI_QUESTION_ID QuestionId;
  EFI_VARSTORE_ID VarStoreId;
  union {
    EFI_STRING_ID VarName;
    UINT16 VarOffset;
  } VarStoreInfo;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_QUESTION_HEADER) == 11);
static_assert(offsetof(EFI_IFR_QUESTION_HEADER, QuestionId) == 4);
static_assert(offsetof(EFI_IFR_QUESTION_HEADER, Flags) == 10);

// Question flags.
constexpr UINT8 EFI_IFR_FLAG_READ_ONLY = 0x01;
constexpr UINT8 EFI_IFR_FLAG_CALLBACK = 0x04;
constexpr UINT8 EFI_IFR_FLAG_RESET_REQUIRED = 0x10;
constexpr UINT8 EFI_IFR_FLAG_REST_STYLE = 0x20;
constexpr UINT8 EFI_IFR_FLAG_RECONNECT_REQUIRED = 0x40;
constexpr UINT8 EFI_IFR_FLAG_OPTIONS_ONLY = 0x80;

// Default stores and their ids.
constexpr EFI_DEFAULT_ID EFI_HII_DEFAULT_CLASS_STANDARD = 0x0000;
constexpr EFI_DEFAULT_ID EFI_HII_DEFAULT_CLASS_MANUFACTURING = 0x0001;
constexpr EFI_DEFAULT_ID EFI_HII_DEFAULT_CLASS_SAFE = 0x0002;
constexpr EFI_DEFAULT_ID EFI_HII_DEFAULT_CLASS_PLATFORM_BEGIN = 0x4000;
constexpr EFI_DEFAULT_ID EFI_HII_DEFAULT_CLASS_PLATFORM_END = 0x7FFF;
constexpr EFI_DEFAULT_ID EFI_HII_DEFAULT_CLASS_HARDWARE_BEGIN = 0x8000;
constexpr EFI_DEFAULT_ID EFI_HII_DEFAULT_CLASS_HARDWARE_END = 0xBFFF;
constexpr EFI_DEFAULT_ID EFI_HII_DEFAULT_CLASS_FIRMWARE_BEGIN = 0xC000;
constexpr EFI_DEFAULT_ID EFI_HII_DEFAULT_CLASS_FIRMWARE_END = 0xFFFF;

// Form-set class GUIDs, which say where a browser offers a form set.
inline constexpr EFI_GUID EFI_HII_PLATFORM_SETUP_FORMSET_GUID = {
    0x93039971, 0x8545, 0x4b04, {0xb4, 0x5e, 0x32, 0xeb, 0x83, 0x26, 0x04, 0x0e}};
inline constexpr EFI_GUID EFI_HII_DRIVER_HEALTH_FORMSET_GUID = {
    0xf22fc20c, 0x8cf4, 0x45eb, {0x8e, 0x06, 0xad, 0x4e, 0x50, 0xb9, 0x5d, 0xd3}};
inline constexpr EFI_GUID EFI_HII_USER_CREDENTIAL_FORMSET_GUID = {
    0x337f4407, 0x5aee, 0x4b83, {0xb2, 0xa7, 0x4e, 0xad, 0xca, 0x30, 0x88, 0xcd}};
inline constexpr EFI_GUID EFI_HII_REST_STYLE_FORMSET_GUID = {
    0x790217bd, 0xbecf, 0x485b, {0x91, 0x70, 0x5f, 0xf7, 0x11, 0x31, 0x8b, 0x27}};
// The standard method of a form map.
inline constexpr EFI_GUID EFI_HII_STANDARD_FORM_GUID = {
    0x3bd2f4ec, 0xe524, 0x46e4, {0xa9, 0xd8, 0x51, 0x01, 0x17, 0x42, 0x55, 0x62}};

// ---- Form sets, forms and stores ----------------------------------------------------------------------------------

// The low two bits of Flags count the class GUIDs that follow the record.
struct EFI_IFR_FORM_SET {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  EFI_STRING_ID FormSetTitle;
  EFI_STRING_ID Help;
  UINT8 Flags;
  // EFI_GUID ClassGuid[] follows.
};
static_assert(sizeof(EFI_IFR_FORM_SET) == 23);
static_assert(offsetof(EFI_IFR_FORM_SET, Flags) == 22);

struct EFI_IFR_END {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_FORM {
  EFI_IFR_OP_HEADER Header;
  EFI_FORM_ID FormId;
  EFI_STRING_ID FormTitle;
};
static_assert(sizeof(EFI_IFR_FORM) == 6);

struct EFI_IFR_FORM_MAP_METHOD {
  EFI_STRING_ID MethodTitle;
  EFI_GUID MethodIdentifier;
};
static_assert(sizeof(EFI_IFR_FORM_MAP_METHOD) == 18);

struct EFI_IFR_FORM_MAP {
  EFI_IFR_OP_HEADER Header;
  EFI_FORM_ID FormId;
  // EFI_IFR_FORM_MAP_METHOD Methods[] follows.
};

struct EFI_IFR_DEFAULTSTORE {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID DefaultName;
  UINT16 DefaultId;
};
static_assert(sizeof(EFI_IFR_DEFAULTSTORE) == 6);

// Name is an ASCII name, NUL-terminated.
struct EFI_IFR_VARSTORE {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  EFI_VARSTORE_ID VarStoreId;
  UINT16 Size;
  UINT8 Name[1];
};
static_assert(offsetof(EFI_IFR_VARSTORE, VarStoreId) == 18);
static_assert(offsetof(EFI_IFR_VARSTORE, Name) == 22);

struct EFI_IFR_VARSTORE_EFI {
  EFI_IFR_OP_HEADER Header;
  EFI_VARSTORE_ID VarStoreId;
  EFI_GUID Guid;
  UINT32 Attributes;
  UINT16 Size;
  UINT8 Name[1];
};
static_assert(offsetof(EFI_IFR_VARSTORE_EFI, Attributes) == 20);
static_assert(offsetof(EFI_IFR_VARSTORE_EFI, Name) == 26);

struct EFI_IFR_VARSTORE_NAME_VALUE {
  EFI_IFR_OP_HEADER Header;
  EFI_VARSTORE_ID VarStoreId;
  EFI_GUID Guid;
};
static_assert(sizeof(EFI_IFR_VARSTORE_NAME_VALUE) == 20);

struct EFI_IFR_VARSTORE_DEVICE {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID DevicePath;
};

// ---- Statements ----------------------------------------------------------------------------------------------------

constexpr UINT8 EFI_IFR_FLAGS_HORIZONTAL = 0x01;

struct EFI_IFR_SUBTITLE {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_SUBTITLE) == 7);

struct EFI_IFR_TEXT {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  EFI_STRING_ID TextTwo;
};
static_assert(sizeof(EFI_IFR_TEXT) == 8);

struct EFI_IFR_IMAGE {
  EFI_IFR_OP_HEADER Header;
  EFI_IMAGE_ID Id;
};

struct EFI_IFR_ANIMATION {
  EFI_IFR_OP_HEADER Header;
  EFI_ANIMATION_ID Id;
};

struct EFI_IFR_LOCKED {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_RESET_BUTTON {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  EFI_DEFAULT_ID DefaultId;
};
static_assert(sizeof(EFI_IFR_RESET_BUTTON) == 8);

// ---- Questions -----------------------------------------------------------------------------------------------------

// The forms of a reference: to a form, a question, a form set, a device's form set, or the reference in the value.
struct EFI_IFR_REF {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
};
static_assert(sizeof(EFI_IFR_REF) == 15);

struct EFI_IFR_REF2 {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
  EFI_QUESTION_ID QuestionId;
};
static_assert(sizeof(EFI_IFR_REF2) == 17);

struct EFI_IFR_REF3 {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
  EFI_QUESTION_ID QuestionId;
  EFI_GUID FormSetId;
};
static_assert(sizeof(EFI_IFR_REF3) == 33);

struct EFI_IFR_REF4 {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
  EFI_QUESTION_ID QuestionId;
  EFI_GUID FormSetId;
  EFI_STRING_ID DevicePath;
};
static_assert(sizeof(EFI_IFR_REF4) == 35);

struct EFI_IFR_REF5 {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
};
static_assert(sizeof(EFI_IFR_REF5) == 13);

struct EFI_IFR_ACTION {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_STRING_ID QuestionConfig;
};
static_assert(sizeof(EFI_IFR_ACTION) == 15);

struct EFI_IFR_ACTION_1 {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
};

constexpr UINT8 EFI_IFR_CHECKBOX_DEFAULT = 0x01;
constexpr UINT8 EFI_IFR_CHECKBOX_DEFAULT_MFG = 0x02;

struct EFI_IFR_CHECKBOX {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_CHECKBOX) == 14);

// Numeric and one-of flags: the value's size, and how a numeric is shown.
constexpr UINT8 EFI_IFR_NUMERIC_SIZE = 0x03;
constexpr UINT8 EFI_IFR_NUMERIC_SIZE_1 = 0x00;
constexpr UINT8 EFI_IFR_NUMERIC_SIZE_2 = 0x01;
constexpr UINT8 EFI_IFR_NUMERIC_SIZE_4 = 0x02;
constexpr UINT8 EFI_IFR_NUMERIC_SIZE_8 = 0x03;
constexpr UINT8 EFI_IFR_DISPLAY = 0x30;
constexpr UINT8 EFI_IFR_DISPLAY_INT_DEC = 0x00;
constexpr UINT8 EFI_IFR_DISPLAY_UINT_DEC = 0x10;
constexpr UINT8 EFI_IFR_DISPLAY_UINT_HEX = 0x20;

// Only the member that the size flags select is present in the record.
union MINMAXSTEP_DATA {
  struct {
    UINT8 MinValue;
    UINT8 MaxValue;
    UINT8 Step;
  } u8;
  struct {
    UINT16 MinValue;
    UINT16 MaxValue;
    UINT16 Step;
  } u16;
  struct {
    UINT32 MinValue;
    UINT32 MaxValue;
    UINT32 Step;
  } u32;
  struct {
    UINT64 MinValue;
    UINT64 MaxValue;
    UINT64 Step;
  } u64;
};
static_assert(sizeof(MINMAXSTEP_DATA) == 24);

struct EFI_IFR_NUMERIC {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
  MINMAXSTEP_DATA data;
};
static_assert(offsetof(EFI_IFR_NUMERIC, data) == 14);

struct EFI_IFR_ONE_OF {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
  MINMAXSTEP_DATA data;
};
static_assert(offsetof(EFI_IFR_ONE_OF, data) == 14);

constexpr UINT8 EFI_IFR_STRING_MULTI_LINE = 0x01;

struct EFI_IFR_STRING {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 MinSize;
  UINT8 MaxSize;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_STRING) == 16);

struct EFI_IFR_PASSWORD {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT16 MinSize;
  UINT16 MaxSize;
};
static_assert(sizeof(EFI_IFR_PASSWORD) == 17);

constexpr UINT8 EFI_IFR_UNIQUE_SET = 0x01;
constexpr UINT8 EFI_IFR_NO_EMPTY_SET = 0x02;

struct EFI_IFR_ORDERED_LIST {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 MaxContainers;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_ORDERED_LIST) == 15);

constexpr UINT8 EFI_QF_TIME_HOUR_SUPPRESS = 0x01;
constexpr UINT8 EFI_QF_TIME_MINUTE_SUPPRESS = 0x02;
constexpr UINT8 EFI_QF_TIME_SECOND_SUPPRESS = 0x04;
constexpr UINT8 EFI_QF_TIME_STORAGE = 0x30;
constexpr UINT8 QF_TIME_STORAGE_NORMAL = 0x00;
constexpr UINT8 QF_TIME_STORAGE_TIME = 0x10;
constexpr UINT8 QF_TIME_STORAGE_WAKEUP = 0x20;

struct EFI_IFR_TIME {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_TIME) == 14);

constexpr UINT8 EFI_QF_DATE_YEAR_SUPPRESS = 0x01;
constexpr UINT8 EFI_QF_DATE_MONTH_SUPPRESS = 0x02;
constexpr UINT8 EFI_QF_DATE_DAY_SUPPRESS = 0x04;
constexpr UINT8 EFI_QF_DATE_STORAGE = 0x30;
constexpr UINT8 QF_DATE_STORAGE_NORMAL = 0x00;
constexpr UINT8 QF_DATE_STORAGE_TIME = 0x10;
constexpr UINT8 QF_DATE_STORAGE_WAKEUP = 0x20;

struct EFI_IFR_DATE {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_DATE) == 14);

constexpr UINT8 EFI_IFR_OPTION_DEFAULT = 0x10;
constexpr UINT8 EFI_IFR_OPTION_DEFAULT_MFG = 0x20;

// Length is 6 plus the size of the value that Type names.
struct EFI_IFR_ONE_OF_OPTION {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Option;
  UINT8 Flags;
  UINT8 Type;
  EFI_IFR_TYPE_VALUE Value;
};
static_assert(offsetof(EFI_IFR_ONE_OF_OPTION, Value) == 6);

struct EFI_IFR_DEFAULT {
  EFI_IFR_OP_HEADER Header;
  UINT16 DefaultId;
  UINT8 Type;
  EFI_IFR_TYPE_VALUE Value;
};
static_assert(offsetof(EFI_IFR_DEFAULT, Value) == 5);

// A default whose value is the expression in its scope.
struct EFI_IFR_DEFAULT_2 {
  EFI_IFR_OP_HEADER Header;
  UINT16 DefaultId;
  UINT8 Type;
};

struct EFI_IFR_VALUE {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_REFRESH {
  EFI_IFR_OP_HEADER Header;
  UINT8 RefreshInterval;
};

struct EFI_IFR_REFRESH_ID {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID RefreshEventGroupId;
};

// ---- Conditions ----------------------------------------------------------------------------------------------------

struct EFI_IFR_SUPPRESS_IF {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_GRAY_OUT_IF {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_DISABLE_IF {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_INCONSISTENT_IF {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Error;
};

struct EFI_IFR_NO_SUBMIT_IF {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Error;
};

struct EFI_IFR_WARNING_IF {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Warning;
  UINT8 TimeOut;
};

struct EFI_IFR_RULE {
  EFI_IFR_OP_HEADER Header;
  UINT8 RuleId;
};

// ---- Extensions and security ---------------------------------------------------------------------------------------

struct EFI_IFR_GUID {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  // Data follows.
};
static_assert(sizeof(EFI_IFR_GUID) == 18);

struct EFI_IFR_SECURITY {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Permissions;
};

struct EFI_IFR_MODAL_TAG {
  EFI_IFR_OP_HEADER Header;
};

// ---- Expressions ---------------------------------------------------------------------------------------------------

struct EFI_IFR_EQ_ID_VAL {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId;
  UINT16 Value;
};
static_assert(sizeof(EFI_IFR_EQ_ID_VAL) == 6);

struct EFI_IFR_EQ_ID_ID {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId1;
  EFI_QUESTION_ID QuestionId2;
};

struct EFI_IFR_EQ_ID_VAL_LIST {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId;
  UINT16 ListLength;
  UINT16 ValueList[1];
};
static_assert(offsetof(EFI_IFR_EQ_ID_VAL_LIST, ValueList) == 6);

struct EFI_IFR_UINT8 {
  EFI_IFR_OP_HEADER Header;
  UINT8 Value;
};

struct EFI_IFR_UINT16 {
  EFI_IFR_OP_HEADER Header;
  UINT16 Value;
};

struct EFI_IFR_UINT32 {
  EFI_IFR_OP_HEADER Header;
  UINT32 Value;
};

struct EFI_IFR_UINT64 {
  EFI_IFR_OP_HEADER Header;
  UINT64 Value;
};
static_assert(sizeof(EFI_IFR_UINT64) == 10);

struct EFI_IFR_QUESTION_REF1 {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId;
};

struct EFI_IFR_QUESTION_REF2 {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_QUESTION_REF3 {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_QUESTION_REF3_2 {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID DevicePath;
};

struct EFI_IFR_QUESTION_REF3_3 {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID DevicePath;
  EFI_GUID Guid;
};

struct EFI_IFR_RULE_REF {
  EFI_IFR_OP_HEADER Header;
  UINT8 RuleId;
};

struct EFI_IFR_STRING_REF1 {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID StringId;
};

struct EFI_IFR_STRING_REF2 {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_THIS {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_TRUE {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_FALSE {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_ONE {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_ONES {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_ZERO {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_UNDEFINED {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_VERSION {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_LENGTH {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_NOT {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_BITWISE_NOT {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_TO_BOOLEAN {
  EFI_IFR_OP_HEADER Header;
};

constexpr UINT8 EFI_IFR_STRING_UNSIGNED_DEC = 0;
constexpr UINT8 EFI_IFR_STRING_SIGNED_DEC = 1;
constexpr UINT8 EFI_IFR_STRING_LOWERCASE_HEX = 2;
constexpr UINT8 EFI_IFR_STRING_UPPERCASE_HEX = 3;
constexpr UINT8 EFI_IFR_STRING_ASCII = 0;
constexpr UINT8 EFI_IFR_STRING_UNICODE = 8;

struct EFI_IFR_TO_STRING {
  EFI_IFR_OP_HEADER Header;
  UINT8 Format;
};

struct EFI_IFR_TO_UINT {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_TO_UPPER {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_TO_LOWER {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_ADD {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_AND {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_BITWISE_AND {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_BITWISE_OR {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_CATENATE {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_DIVIDE {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_EQUAL {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_GREATER_EQUAL {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_GREATER_THAN {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_LESS_EQUAL {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_LESS_THAN {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_MATCH {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_MATCH2 {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID SyntaxType;
};

struct EFI_IFR_MULTIPLY {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_MODULO {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_NOT_EQUAL {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_OR {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_SHIFT_LEFT {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_SHIFT_RIGHT {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_SUBTRACT {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_CONDITIONAL {
  EFI_IFR_OP_HEADER Header;
};

constexpr UINT8 EFI_IFR_FF_CASE_SENSITIVE = 0x00;
constexpr UINT8 EFI_IFR_FF_CASE_INSENSITIVE = 0x01;

struct EFI_IFR_FIND {
  EFI_IFR_OP_HEADER Header;
  UINT8 Format;
};

struct EFI_IFR_MID {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_TOKEN {
  EFI_IFR_OP_HEADER Header;
};

constexpr UINT8 EFI_IFR_FLAGS_FIRST_MATCHING = 0x00;
constexpr UINT8 EFI_IFR_FLAGS_FIRST_NON_MATCHING = 0x01;

struct EFI_IFR_SPAN {
  EFI_IFR_OP_HEADER Header;
  UINT8 Flags;
};

struct EFI_IFR_DUP {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_MAP {
  EFI_IFR_OP_HEADER Header;
};

// The kinds of store that GET and SET name.
constexpr UINT8 EFI_HII_VARSTORE_BUFFER = 0;
constexpr UINT8 EFI_HII_VARSTORE_NAME_VALUE = 1;
constexpr UINT8 EFI_HII_VARSTORE_EFI_VARIABLE = 2;
constexpr UINT8 EFI_HII_VARSTORE_EFI_VARIABLE_BUFFER = 3;

struct EFI_IFR_SET {
  EFI_IFR_OP_HEADER Header;
  EFI_VARSTORE_ID VarStoreId;
  union {
    EFI_STRING_ID VarName;
    UINT16 VarOffset;
  } VarStoreInfo;
  UINT8 VarStoreType;
};
static_assert(sizeof(EFI_IFR_SET) == 7);

struct EFI_IFR_GET {
  EFI_IFR_OP_HEADER Header;
  EFI_VARSTORE_ID VarStoreId;
  union {
    EFI_STRING_ID VarName;
    UINT16 VarOffset;
  } VarStoreInfo;
  UINT8 VarStoreType;
};
static_assert(sizeof(EFI_IFR_GET) == 7);

struct EFI_IFR_READ {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_WRITE {
  EFI_IFR_OP_HEADER Header;
};

#pragma pack(pop)
