// IFR opcode buffers and builders, and the label splice that updates a registered form.
#include "libraries/hii-forms/ifr_builder.h"

#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "uefi/hii/hii_database.h"

namespace {
constexpr UINTN OP_HEADER = sizeof(EFI_IFR_OP_HEADER);
constexpr UINTN MAX_OPCODE = 0x7F;
constexpr UINTN GUID_OP_HEADER = 18;

constexpr UINT8 VALUE_SIZES[] = {1, 2, 4, 8, 1, 3, 4, 2};

// The question header common to the builders of questions, at byte 2 of the template.
void PutQuestion(UINT8* Template, EFI_STRING_ID Prompt, EFI_STRING_ID Help, EFI_QUESTION_ID QuestionId,
                 EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset, UINT8 Flags) {
  MemWriteUnaligned16(Template + 2, Prompt);
  MemWriteUnaligned16(Template + 4, Help);
  MemWriteUnaligned16(Template + 6, QuestionId);
  MemWriteUnaligned16(Template + 8, VarStoreId);
  MemWriteUnaligned16(Template + 10, VarOffset);
  Template[12] = Flags;
}

void PutValue(UINT8* At, UINTN Size, UINT64 Value) {
  for (UINTN Index = 0; Index < Size; ++Index) At[Index] = static_cast<UINT8>(Value >> (8 * Index));
}

// Emits a question that opens a scope holding Nested (when given), then Defaults (when given), then an END. The
// result is computed after the appends, since they may move the buffer.
UINT8* EmitScoped(IFR_OPCODE_BUFFER* Buffer, const UINT8* Template, UINT8 OpCode, UINTN Length,
                  const IFR_OPCODE_BUFFER* Nested, const IFR_OPCODE_BUFFER* Defaults) {
  if (!IfrOpEmit(Buffer, Template, OpCode, Length, 0, 1)) return nullptr;
  const UINT64 Offset = Buffer->Used - Length;
  if (Nested && !IfrOpAppendBuffer(Buffer, Nested)) return nullptr;
  if (Defaults && !IfrOpAppendBuffer(Buffer, Defaults)) return nullptr;
  if (!IfrOpAddEnd(Buffer)) return nullptr;
  return Buffer->Data + Offset;
}

UINT8* EmitQuestion(IFR_OPCODE_BUFFER* Buffer, const UINT8* Template, UINT8 OpCode, UINTN Length,
                    const IFR_OPCODE_BUFFER* Defaults) {
  if (!Defaults) return IfrOpEmit(Buffer, Template, OpCode, Length, 0, 0);
  return EmitScoped(Buffer, Template, OpCode, Length, nullptr, Defaults);
}

UINTN OpLength(const UINT8* Op) { return Op[1] & 0x7F; }

BOOLEAN SameOpcode(const UINT8* Op, UINTN Room, const IFR_OPCODE_BUFFER* Buffer) {
  if (Buffer->Used < OP_HEADER) return FALSE;
  const UINTN Length = OpLength(Buffer->Data);
  return Length == OpLength(Op) && Length <= Room && MemCompare(Op, Buffer->Data, Length) == 0;
}
}  // namespace

IFR_OPCODE_BUFFER* IfrOpBufferCreate() {
  PoolPtr<IFR_OPCODE_BUFFER> Buffer(static_cast<IFR_OPCODE_BUFFER*>(PoolAllocZeroed(sizeof(IFR_OPCODE_BUFFER))));
  if (!Buffer) return nullptr;
  Buffer->Data = static_cast<UINT8*>(PoolAllocZeroed(IFR_OP_BUFFER_STEP));
  if (!Buffer->Data) return nullptr;
  Buffer->Capacity = IFR_OP_BUFFER_STEP;
  return Buffer.Release();
}

void IfrOpBufferFree(IFR_OPCODE_BUFFER* Buffer) {
  if (!Buffer) return;
  if (Buffer->Data) PoolFree(Buffer->Data);
  PoolFree(Buffer);
}

UINT64 IfrOpBufferUsed(const IFR_OPCODE_BUFFER* Buffer) { return Buffer->Used; }
UINT8* IfrOpBufferData(const IFR_OPCODE_BUFFER* Buffer) { return Buffer->Data; }

UINT8* IfrOpBufferReserve(IFR_OPCODE_BUFFER* Buffer, UINT64 Count) {
  if (!Buffer) return nullptr;
  if (Buffer->Used + Count > Buffer->Capacity) {
    const UINT64 Capacity = Buffer->Capacity + Count + IFR_OP_BUFFER_STEP;
    UINT8* Grown = static_cast<UINT8*>(PoolRealloc(Buffer->Capacity, Capacity, Buffer->Data));
    if (!Grown) return nullptr;
    Buffer->Data = Grown;
    Buffer->Capacity = Capacity;
  }
  UINT8* At = Buffer->Data + Buffer->Used;
  Buffer->Used += Count;
  return At;
}

UINT8* IfrOpEmit(IFR_OPCODE_BUFFER* Buffer, const void* Template, UINT8 OpCode, UINTN TemplateLength, UINTN ExtraLength,
                 UINT8 Scope) {
  const UINTN Length = TemplateLength + ExtraLength;
  // The length field has seven bits.
  if (Length < OP_HEADER || Length > MAX_OPCODE) return nullptr;
  UINT8* Op = IfrOpBufferReserve(Buffer, Length);
  if (!Op) return nullptr;
  MemCopy(Op, Template, TemplateLength);
  Op[0] = OpCode;
  Op[1] = static_cast<UINT8>((Scope ? 0x80 : 0) | Length);
  return Op;
}

UINT8* IfrOpEmitPlain(IFR_OPCODE_BUFFER* Buffer, const void* Template, UINT8 OpCode, UINTN TemplateLength) {
  return IfrOpEmit(Buffer, Template, OpCode, TemplateLength, 0, 0);
}

UINT8* IfrOpAppendRaw(IFR_OPCODE_BUFFER* Buffer, const void* Bytes, UINTN Size) {
  UINT8* At = IfrOpBufferReserve(Buffer, Size);
  if (At && Size) MemCopy(At, Bytes, Size);
  return At;
}

UINT8* IfrOpAppendBuffer(IFR_OPCODE_BUFFER* Buffer, const IFR_OPCODE_BUFFER* Other) {
  return IfrOpAppendRaw(Buffer, Other->Data, Other->Used);
}

UINTN IfrOpValueSize(UINT8 Type) { return Type < sizeof(VALUE_SIZES) ? VALUE_SIZES[Type] : 0; }

UINT8* IfrOpAddEnd(IFR_OPCODE_BUFFER* Buffer) {
  UINT8 Template[2] = {};
  return IfrOpEmitPlain(Buffer, Template, EFI_IFR_END_OP, sizeof(Template));
}

UINT8* IfrOpAddOneOfOption(IFR_OPCODE_BUFFER* Buffer, EFI_STRING_ID Option, UINT8 Flags, UINT8 Type, UINT64 Value) {
  const UINTN Size = IfrOpValueSize(Type);
  if (Size == 0) return nullptr;
  UINT8 Template[6 + 8] = {};
  MemWriteUnaligned16(Template + 2, Option);
  Template[4] = Flags & (EFI_IFR_OPTION_DEFAULT | EFI_IFR_OPTION_DEFAULT_MFG);
  Template[5] = Type;
  PutValue(Template + 6, Size, Value);
  return IfrOpEmitPlain(Buffer, Template, EFI_IFR_ONE_OF_OPTION_OP, 6 + Size);
}

UINT8* IfrOpAddDefault(IFR_OPCODE_BUFFER* Buffer, UINT16 DefaultId, UINT8 Type, UINT64 Value) {
  const UINTN Size = IfrOpValueSize(Type);
  if (Size == 0) return nullptr;
  UINT8 Template[5 + 8] = {};
  MemWriteUnaligned16(Template + 2, DefaultId);
  Template[4] = Type;
  PutValue(Template + 5, Size, Value);
  return IfrOpEmitPlain(Buffer, Template, EFI_IFR_DEFAULT_OP, 5 + Size);
}

UINT8* IfrOpAddGuidOp(IFR_OPCODE_BUFFER* Buffer, const EFI_GUID* Guid, const void* Source, UINTN Length) {
  if (Length < GUID_OP_HEADER) return nullptr;
  UINT8 Template[GUID_OP_HEADER] = {};
  MemCopy(Template + 2, Guid, sizeof(EFI_GUID));
  UINT8* Op = IfrOpEmit(Buffer, Template, EFI_IFR_GUID_OP, GUID_OP_HEADER, Length - GUID_OP_HEADER, 0);
  if (Op && Source)
    MemCopy(Op + GUID_OP_HEADER, static_cast<const UINT8*>(Source) + GUID_OP_HEADER, Length - GUID_OP_HEADER);
  return Op;
}

UINT8* IfrOpAddLabel(IFR_OPCODE_BUFFER* Buffer, UINT16 Number) {
  UINT8* Op = IfrOpAddGuidOp(Buffer, &IFR_EXTENSION_GUID, nullptr, sizeof(IFR_GUID_LABEL));
  if (!Op) return nullptr;
  Op[18] = IFR_EXTEND_OP_LABEL;
  MemWriteUnaligned16(Op + 19, Number);
  return Op;
}

UINT8* IfrOpAddAction(IFR_OPCODE_BUFFER* Buffer, EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                      UINT8 QuestionFlags, EFI_STRING_ID QuestionConfig) {
  UINT8 Template[15] = {};
  PutQuestion(Template, Prompt, Help, QuestionId, 0, 0, QuestionFlags);
  MemWriteUnaligned16(Template + 13, QuestionConfig);
  return IfrOpEmitPlain(Buffer, Template, EFI_IFR_ACTION_OP, sizeof(Template));
}

UINT8* IfrOpAddSubtitle(IFR_OPCODE_BUFFER* Buffer, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 Flags, UINT8 Scope) {
  UINT8 Template[7] = {};
  MemWriteUnaligned16(Template + 2, Prompt);
  MemWriteUnaligned16(Template + 4, Help);
  Template[6] = Flags;
  return IfrOpEmit(Buffer, Template, EFI_IFR_SUBTITLE_OP, sizeof(Template), 0, Scope);
}

UINT8* IfrOpAddGoto(IFR_OPCODE_BUFFER* Buffer, EFI_FORM_ID FormId, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                    UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId) {
  UINT8 Template[15] = {};
  PutQuestion(Template, Prompt, Help, QuestionId, 0, 0, QuestionFlags);
  MemWriteUnaligned16(Template + 13, FormId);
  return IfrOpEmitPlain(Buffer, Template, EFI_IFR_REF_OP, sizeof(Template));
}

UINT8* IfrOpAddCheckBox(IFR_OPCODE_BUFFER* Buffer, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                        UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                        UINT8 CheckBoxFlags, const IFR_OPCODE_BUFFER* Defaults) {
  UINT8 Template[14] = {};
  PutQuestion(Template, Prompt, Help, QuestionId, VarStoreId, VarOffset, QuestionFlags);
  Template[13] = CheckBoxFlags;
  return EmitQuestion(Buffer, Template, EFI_IFR_CHECKBOX_OP, sizeof(Template), Defaults);
}

UINT8* IfrOpAddNumeric(IFR_OPCODE_BUFFER* Buffer, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                       UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                       UINT8 NumericFlags, UINT64 Minimum, UINT64 Maximum, UINT64 Step,
                       const IFR_OPCODE_BUFFER* Defaults) {
  const UINTN Size = UINTN{1} << (NumericFlags & EFI_IFR_NUMERIC_SIZE);
  UINT8 Template[14 + 24] = {};
  PutQuestion(Template, Prompt, Help, QuestionId, VarStoreId, VarOffset, QuestionFlags);
  Template[13] = NumericFlags;
  PutValue(Template + 14, Size, Minimum);
  PutValue(Template + 14 + Size, Size, Maximum);
  PutValue(Template + 14 + 2 * Size, Size, Step);
  return EmitQuestion(Buffer, Template, EFI_IFR_NUMERIC_OP, 14 + 3 * Size, Defaults);
}

UINT8* IfrOpAddString(IFR_OPCODE_BUFFER* Buffer, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                      UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                      UINT8 StringFlags, UINT8 MinSize, UINT8 MaxSize, const IFR_OPCODE_BUFFER* Defaults) {
  UINT8 Template[16] = {};
  PutQuestion(Template, Prompt, Help, QuestionId, VarStoreId, VarOffset, QuestionFlags);
  Template[13] = MinSize;
  Template[14] = MaxSize;
  Template[15] = StringFlags & EFI_IFR_STRING_MULTI_LINE;
  return EmitQuestion(Buffer, Template, EFI_IFR_STRING_OP, sizeof(Template), Defaults);
}

UINT8* IfrOpAddOneOf(IFR_OPCODE_BUFFER* Buffer, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                     UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 OneOfFlags,
                     const IFR_OPCODE_BUFFER* Options, const IFR_OPCODE_BUFFER* Defaults) {
  const UINTN Size = UINTN{1} << (OneOfFlags & EFI_IFR_NUMERIC_SIZE);
  UINT8 Template[14 + 24] = {};
  PutQuestion(Template, Prompt, Help, QuestionId, VarStoreId, VarOffset, QuestionFlags);
  Template[13] = OneOfFlags;
  return EmitScoped(Buffer, Template, EFI_IFR_ONE_OF_OP, 14 + 3 * Size, Options, Defaults);
}

UINT8* IfrOpAddOrderedList(IFR_OPCODE_BUFFER* Buffer, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                           UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                           UINT8 OrderedListFlags, UINT8 DataType, UINT8 MaxContainers,
                           const IFR_OPCODE_BUFFER* Options, const IFR_OPCODE_BUFFER* Defaults) {
  UINT8 Template[15] = {};
  PutQuestion(Template, Prompt, Help, QuestionId, VarStoreId, VarOffset, QuestionFlags);
  Template[13] = MaxContainers;
  Template[14] = OrderedListFlags;
  return EmitScoped(Buffer, Template, EFI_IFR_ORDERED_LIST_OP, sizeof(Template), Options, Defaults);
}

EFI_STATUS IfrOpReplaceBetweenLabels(const EFI_GUID* FormSetGuid, EFI_FORM_ID FormId, const UINT8* Package,
                                     const IFR_OPCODE_BUFFER* Start, const IFR_OPCODE_BUFFER* End, UINT8* Output) {
  if (!Start || Start->Used < OP_HEADER) return EFI_INVALID_PARAMETER;
  const UINTN PackageLength = MemReadUnaligned32(Package) & 0xFFFFFF;
  if (PackageLength < sizeof(EFI_HII_PACKAGE_HEADER)) return EFI_NOT_FOUND;
  MemCopy(Output, Package, sizeof(EFI_HII_PACKAGE_HEADER));
  UINTN OutLength = sizeof(EFI_HII_PACKAGE_HEADER);
  BOOLEAN InFormSet = FormSetGuid == nullptr;
  BOOLEAN InForm = FALSE;

  UINTN At = sizeof(EFI_HII_PACKAGE_HEADER);
  // An opcode shorter than its header or running past the package ends the walk: its length cannot be trusted.
  while (At + OP_HEADER <= PackageLength) {
    const UINT8* Op = Package + At;
    const UINTN Length = OpLength(Op);
    if (Length < OP_HEADER || Length > PackageLength - At) break;
    MemCopy(Output + OutLength, Op, Length);
    OutLength += Length;
    At += Length;
    if (Op[0] == EFI_IFR_FORM_SET_OP && FormSetGuid) {
      InFormSet = Length >= 18 && MemCompare(Op + 2, FormSetGuid, sizeof(EFI_GUID)) == 0;
    } else if (Op[0] == EFI_IFR_FORM_OP || Op[0] == EFI_IFR_FORM_MAP_OP) {
      InForm = Length >= 4 && MemReadUnaligned16(Op + 2) == FormId;
    }
    if (!InFormSet || !InForm || !SameOpcode(Op, Length, Start)) continue;

    const UINT8* Rest = Package + At;
    if (End) {
      for (;;) {
        if (At + OP_HEADER > PackageLength) return EFI_NOT_FOUND;
        const UINT8* Skipped = Package + At;
        const UINTN SkippedLength = OpLength(Skipped);
        if (SkippedLength < OP_HEADER || SkippedLength > PackageLength - At) return EFI_NOT_FOUND;
        if (SameOpcode(Skipped, SkippedLength, End)) break;
        At += SkippedLength;
      }
      Rest = Package + At;
    }
    const UINTN StartLength = OpLength(Start->Data);
    MemCopy(Output + OutLength, Start->Data + StartLength, Start->Used - StartLength);
    OutLength += Start->Used - StartLength;
    MemCopy(Output + OutLength, Rest, PackageLength - At);
    OutLength += PackageLength - At;
    MemWriteUnaligned32(Output, static_cast<UINT32>((OutLength & 0xFFFFFF) | (UINT32{Package[3]} << 24)));
    return OutLength > 0xFFFFFF ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS IfrOpUpdateForm(EFI_HII_HANDLE HiiHandle, const EFI_GUID* FormSetGuid, EFI_FORM_ID FormId,
                           const IFR_OPCODE_BUFFER* Start, const IFR_OPCODE_BUFFER* End) {
  if (!LibHiiDatabase || !Start) return EFI_INVALID_PARAMETER;
  UINTN Size = 0;
  EFI_STATUS Status = LibHiiDatabase->ExportPackageLists(LibHiiDatabase, HiiHandle, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return Status;
  PoolPtr<UINT8> Exported(static_cast<UINT8*>(PoolAllocZeroed(Size)));
  if (!Exported) return EFI_OUT_OF_RESOURCES;
  TRY(LibHiiDatabase->ExportPackageLists(LibHiiDatabase, HiiHandle, &Size,
                                         reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(Exported.Get())));
  if (Size < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) return EFI_NOT_FOUND;
  const UINTN ListLength =
      MemReadUnaligned32(Exported.Get() + 16) < Size ? MemReadUnaligned32(Exported.Get() + 16) : Size;

  // Each forms package may grow by the new opcodes once.
  UINTN FormsPackages = 0;
  for (UINTN At = sizeof(EFI_HII_PACKAGE_LIST_HEADER); At + 4 <= ListLength;) {
    const UINTN Length = MemReadUnaligned32(Exported.Get() + At) & 0xFFFFFF;
    if (Length < 4 || Length > ListLength - At) break;
    FormsPackages += Exported[At + 3] == EFI_HII_PACKAGE_FORMS;
    At += Length;
  }
  const UINTN Capacity = Size + FormsPackages * Start->Used;
  PoolPtr<UINT8> NewList(static_cast<UINT8*>(PoolAllocZeroed(Capacity)));
  PoolPtr<UINT8> Scratch(static_cast<UINT8*>(PoolAllocZeroed(Size + Start->Used)));
  if (!NewList || !Scratch) return EFI_OUT_OF_RESOURCES;

  MemCopy(NewList.Get(), Exported.Get(), sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  UINTN NewLength = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  BOOLEAN Changed = FALSE;
  for (UINTN At = sizeof(EFI_HII_PACKAGE_LIST_HEADER); At + 4 <= ListLength;) {
    const UINT8* Package = Exported.Get() + At;
    const UINTN Length = MemReadUnaligned32(Package) & 0xFFFFFF;
    if (Length < 4 || Length > ListLength - At) break;
    At += Length;
    const UINT8* Taken = Package;
    if (Package[3] == EFI_HII_PACKAGE_FORMS &&
        !EFI_ERROR(IfrOpReplaceBetweenLabels(FormSetGuid, FormId, Package, Start, End, Scratch.Get()))) {
      Taken = Scratch.Get();
      Changed = TRUE;
    }
    const UINTN TakenLength = MemReadUnaligned32(Taken) & 0xFFFFFF;
    MemCopy(NewList.Get() + NewLength, Taken, TakenLength);
    NewLength += TakenLength;
  }
  if (!Changed) return EFI_NOT_FOUND;
  MemWriteUnaligned32(NewList.Get() + 16, static_cast<UINT32>(NewLength));
  return LibHiiDatabase->UpdatePackageList(LibHiiDatabase, HiiHandle,
                                           reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(NewList.Get()));
}
