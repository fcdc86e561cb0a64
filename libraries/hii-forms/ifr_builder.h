// Growable buffers of IFR opcodes, one builder per opcode kind, and the splice of such a buffer into a form of a
// registered package list between two label opcodes.
#pragma once

#include "tolv/ifr_extension.h"
#include "uefi/hii/hii_package.h"

// Created and freed only here. Data is pool; a pointer into it goes stale when a later append grows it.
struct IFR_OPCODE_BUFFER {
  UINT8* Data;
  UINT64 Capacity;
  UINT64 Used;
};

constexpr UINT64 IFR_OP_BUFFER_STEP = 512;
constexpr UINT16 IFR_OP_END_LABEL = 0xFFFF;

IFR_OPCODE_BUFFER* IfrOpBufferCreate();
void IfrOpBufferFree(IFR_OPCODE_BUFFER* Buffer);
UINT64 IfrOpBufferUsed(const IFR_OPCODE_BUFFER* Buffer);
UINT8* IfrOpBufferData(const IFR_OPCODE_BUFFER* Buffer);
// N new bytes at the end, or NULL when the buffer cannot grow.
UINT8* IfrOpBufferReserve(IFR_OPCODE_BUFFER* Buffer, UINT64 Count);
// The template's header bytes are written here; the extra bytes are left to the caller.
UINT8* IfrOpEmit(IFR_OPCODE_BUFFER* Buffer, const void* Template, UINT8 OpCode, UINTN TemplateLength, UINTN ExtraLength,
                 UINT8 Scope);
UINT8* IfrOpEmitPlain(IFR_OPCODE_BUFFER* Buffer, const void* Template, UINT8 OpCode, UINTN TemplateLength);
UINT8* IfrOpAppendRaw(IFR_OPCODE_BUFFER* Buffer, const void* Bytes, UINTN Size);
UINT8* IfrOpAppendBuffer(IFR_OPCODE_BUFFER* Buffer, const IFR_OPCODE_BUFFER* Other);

// The size of a value of an IFR value type below 8; 0 for any other type.
UINTN IfrOpValueSize(UINT8 Type);

UINT8* IfrOpAddEnd(IFR_OPCODE_BUFFER* Buffer);
UINT8* IfrOpAddOneOfOption(IFR_OPCODE_BUFFER* Buffer, EFI_STRING_ID Option, UINT8 Flags, UINT8 Type, UINT64 Value);
UINT8* IfrOpAddDefault(IFR_OPCODE_BUFFER* Buffer, UINT16 DefaultId, UINT8 Type, UINT64 Value);
// Bytes 18 onward come from Source when given (it must be Length bytes long), otherwise the caller fills them.
UINT8* IfrOpAddGuidOp(IFR_OPCODE_BUFFER* Buffer, const EFI_GUID* Guid, const void* Source, UINTN Length);
// A label of IFR_EXTENSION_GUID with its number.
UINT8* IfrOpAddLabel(IFR_OPCODE_BUFFER* Buffer, UINT16 Number);
UINT8* IfrOpAddAction(IFR_OPCODE_BUFFER* Buffer, EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                      UINT8 QuestionFlags, EFI_STRING_ID QuestionConfig);
UINT8* IfrOpAddSubtitle(IFR_OPCODE_BUFFER* Buffer, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 Flags, UINT8 Scope);
UINT8* IfrOpAddGoto(IFR_OPCODE_BUFFER* Buffer, EFI_FORM_ID FormId, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                    UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId);
UINT8* IfrOpAddCheckBox(IFR_OPCODE_BUFFER* Buffer, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                        UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                        UINT8 CheckBoxFlags, const IFR_OPCODE_BUFFER* Defaults);
UINT8* IfrOpAddNumeric(IFR_OPCODE_BUFFER* Buffer, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                       UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                       UINT8 NumericFlags, UINT64 Minimum, UINT64 Maximum, UINT64 Step,
                       const IFR_OPCODE_BUFFER* Defaults);
UINT8* IfrOpAddString(IFR_OPCODE_BUFFER* Buffer, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                      UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                      UINT8 StringFlags, UINT8 MinSize, UINT8 MaxSize, const IFR_OPCODE_BUFFER* Defaults);
UINT8* IfrOpAddOneOf(IFR_OPCODE_BUFFER* Buffer, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                     UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 OneOfFlags,
                     const IFR_OPCODE_BUFFER* Options, const IFR_OPCODE_BUFFER* Defaults);
// The data type is accepted and not stored: the options' type gives the element width.
UINT8* IfrOpAddOrderedList(IFR_OPCODE_BUFFER* Buffer, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                           UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                           UINT8 OrderedListFlags, UINT8 DataType, UINT8 MaxContainers,
                           const IFR_OPCODE_BUFFER* Options, const IFR_OPCODE_BUFFER* Defaults);

// Writes Package, with everything between the start buffer's first opcode (a label) and the end buffer's first
// opcode replaced by the start buffer's other opcodes, into Output, which holds the package's size plus the start
// buffer's used bytes. Without an end buffer the opcodes go right behind the start label.
EFI_STATUS IfrOpReplaceBetweenLabels(const EFI_GUID* FormSetGuid, EFI_FORM_ID FormId, const UINT8* Package,
                                     const IFR_OPCODE_BUFFER* Start, const IFR_OPCODE_BUFFER* End, UINT8* Output);
EFI_STATUS IfrOpUpdateForm(EFI_HII_HANDLE HiiHandle, const EFI_GUID* FormSetGuid, EFI_FORM_ID FormId,
                           const IFR_OPCODE_BUFFER* Start, const IFR_OPCODE_BUFFER* End);
