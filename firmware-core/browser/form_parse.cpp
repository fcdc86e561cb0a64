// Reads a form set out of a forms package: every opcode is checked against the package's end and its own
// minimum length; an opcode the browser does not know is passed over with its scope.
#include "firmware-core/browser/form_model.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "uefi/hii/hii_database.h"

namespace {
constexpr UINTN SCOPE_DEPTH = 64;

enum SCOPE_KIND : UINT8 { SCOPE_FORM_SET, SCOPE_FORM, SCOPE_STATEMENT, SCOPE_CONDITION, SCOPE_OTHER };

struct SCOPE {
  SCOPE_KIND Kind;
  BROWSER_STATEMENT* Statement;
  BROWSER_CONDITION* ConditionBefore;
};

// The shortest opcode of each statement kind that the browser reads.
struct STATEMENT_KIND {
  UINT8 OpCode;
  UINT8 MinLength;
  BOOLEAN Question;
};
constexpr STATEMENT_KIND STATEMENT_KINDS[] = {
    {EFI_IFR_SUBTITLE_OP, 7, FALSE},     {EFI_IFR_TEXT_OP, 8, FALSE},   {EFI_IFR_ACTION_OP, 15, TRUE},
    {EFI_IFR_REF_OP, 15, TRUE},          {EFI_IFR_ONE_OF_OP, 17, TRUE}, {EFI_IFR_CHECKBOX_OP, 14, TRUE},
    {EFI_IFR_NUMERIC_OP, 17, TRUE},      {EFI_IFR_STRING_OP, 16, TRUE}, {EFI_IFR_PASSWORD_OP, 17, TRUE},
    {EFI_IFR_ORDERED_LIST_OP, 15, TRUE}, {EFI_IFR_DATE_OP, 14, TRUE},   {EFI_IFR_TIME_OP, 14, TRUE},
    {EFI_IFR_RESET_BUTTON_OP, 8, FALSE},
};

// Opcodes that make up expressions; a condition's expression is the run of them behind it.
BOOLEAN IsExpressionOp(UINT8 Op) {
  return (Op >= EFI_IFR_EQ_ID_VAL_OP && Op <= EFI_IFR_NOT_OP) || Op == EFI_IFR_TO_LOWER_OP ||
         Op == EFI_IFR_TO_UPPER_OP || Op == EFI_IFR_MATCH_OP || Op == EFI_IFR_GET_OP ||
         (Op >= EFI_IFR_EQUAL_OP && Op <= EFI_IFR_SPAN_OP && Op != EFI_IFR_RULE_REF_OP) || Op == EFI_IFR_RULE_REF_OP ||
         Op == EFI_IFR_CATENATE_OP || Op == EFI_IFR_SECURITY_OP || Op == EFI_IFR_MATCH2_OP;
}

const STATEMENT_KIND* StatementKind(UINT8 Op) {
  for (const STATEMENT_KIND& Kind : STATEMENT_KINDS)
    if (Kind.OpCode == Op) return &Kind;
  return nullptr;
}

UINT8 ValueSize(UINT8 Type) {
  constexpr UINT8 SIZES[] = {1, 2, 4, 8, 1, 3, 4, 2};
  return Type < sizeof(SIZES) ? SIZES[Type] : 0;
}

struct Parser {
  BROWSER_FORM_SET* Set;
  const UINT8* Package;
  UINTN Size;
  SCOPE Scopes[SCOPE_DEPTH];
  UINTN Depth = 0;
  BROWSER_FORM* Form = nullptr;
  BROWSER_CONDITION* Condition = nullptr;

  BOOLEAN Push(SCOPE_KIND Kind, BROWSER_STATEMENT* Statement = nullptr) {
    if (Depth == SCOPE_DEPTH) return FALSE;
    Scopes[Depth++] = {Kind, Statement, Condition};
    return TRUE;
  }

  BROWSER_STATEMENT* Innermost(BOOLEAN Questions) {
    for (UINTN Index = Depth; Index > 0; --Index) {
      const SCOPE& Scope = Scopes[Index - 1];
      if (Scope.Kind == SCOPE_FORM || Scope.Kind == SCOPE_FORM_SET) return nullptr;
      if (Scope.Kind == SCOPE_STATEMENT && (!Questions || Scope.Statement->IsQuestion)) return Scope.Statement;
    }
    return nullptr;
  }

  BROWSER_STATEMENT* InnermostSubtitle() {
    for (UINTN Index = Depth; Index > 0; --Index) {
      const SCOPE& Scope = Scopes[Index - 1];
      if (Scope.Kind == SCOPE_FORM) return nullptr;
      if (Scope.Kind == SCOPE_STATEMENT && Scope.Statement->Op[0] == EFI_IFR_SUBTITLE_OP) return Scope.Statement;
    }
    return nullptr;
  }

  EFI_STATUS AddStore(const UINT8* Op, UINTN Length) {
    auto* Store = static_cast<BROWSER_STORE*>(PoolAllocZeroed(sizeof(BROWSER_STORE)));
    if (!Store) return EFI_OUT_OF_RESOURCES;
    ListInsertTail(&Set->Stores, &Store->Link);
    Store->Id = MemReadUnaligned16(Op + 2);
    MemCopy(&Store->Guid, Op + 4, sizeof(EFI_GUID));
    UINTN NameAt = 0;
    if (Op[0] == EFI_IFR_VARSTORE_OP) {
      Store->Kind = STORE_BUFFER;
      Store->Size = MemReadUnaligned16(Op + 20);
      NameAt = 22;
    } else if (Op[0] == EFI_IFR_VARSTORE_EFI_OP) {
      Store->Kind = STORE_EFI_VARIABLE;
      Store->Attributes = MemReadUnaligned32(Op + 20);
      Store->Size = MemReadUnaligned16(Op + 24);
      NameAt = 26;
    } else {
      Store->Kind = STORE_NAME_VALUE;
      return EFI_SUCCESS;
    }
    const UINTN NameMax = Length - NameAt;
    UINTN NameLength = 0;
    while (NameLength < NameMax && Op[NameAt + NameLength]) ++NameLength;
    Store->Name = static_cast<CHAR16*>(PoolAllocZeroed((NameLength + 1) * sizeof(CHAR16)));
    Store->Edit = static_cast<UINT8*>(PoolAllocZeroed(Store->Size + 1u));
    Store->Saved = static_cast<UINT8*>(PoolAllocZeroed(Store->Size + 1u));
    if (!Store->Name || !Store->Edit || !Store->Saved) return EFI_OUT_OF_RESOURCES;
    for (UINTN Index = 0; Index < NameLength; ++Index) Store->Name[Index] = Op[NameAt + Index];
    return EFI_SUCCESS;
  }

  // Moves At over the run of expression opcodes there.
  void SkipExpression(UINTN& At) {
    while (At + 2 <= Size) {
      const UINT8 Length = Package[At + 1] & 0x7F;
      if (!IsExpressionOp(Package[At]) || Length < 2 || Length > Size - At || (Package[At + 1] & 0x80)) break;
      At += Length;
    }
  }

  EFI_STATUS AddCheck(const UINT8* Op, UINTN& At) {
    BROWSER_STATEMENT* Question = Innermost(TRUE);
    const UINTN Start = At;
    SkipExpression(At);
    if (!Push(SCOPE_OTHER)) return EFI_VOLUME_CORRUPTED;
    if (!Question) return EFI_SUCCESS;
    auto* Check = static_cast<BROWSER_CHECK*>(PoolAllocZeroed(sizeof(BROWSER_CHECK)));
    if (!Check) return EFI_OUT_OF_RESOURCES;
    ListInsertTail(&Question->Checks, &Check->Link);
    Check->Kind = Op[0];
    Check->Op = Op;
    Check->Expression = Package + Start;
    Check->ExpressionSize = At - Start;
    return EFI_SUCCESS;
  }

  EFI_STATUS AddCondition(const UINT8* Op, UINTN& At) {
    auto* Added = static_cast<BROWSER_CONDITION*>(PoolAllocZeroed(sizeof(BROWSER_CONDITION)));
    if (!Added) return EFI_OUT_OF_RESOURCES;
    ListInsertTail(&Set->Conditions, &Added->Link);
    Added->Kind = Op[0] == EFI_IFR_SUPPRESS_IF_OP   ? CONDITION_SUPPRESS
                  : Op[0] == EFI_IFR_GRAY_OUT_IF_OP ? CONDITION_GRAY_OUT
                                                    : CONDITION_DISABLE;
    Added->Outer = Condition;
    Added->Expression = Package + At;
    SkipExpression(At);
    Added->ExpressionSize = static_cast<UINTN>(Package + At - Added->Expression);
    if (!Push(SCOPE_CONDITION)) return EFI_VOLUME_CORRUPTED;
    Condition = Added;
    return EFI_SUCCESS;
  }

  EFI_STATUS AddStatement(const UINT8* Op, UINTN Length, const STATEMENT_KIND& Kind) {
    auto* Statement = static_cast<BROWSER_STATEMENT*>(PoolAllocZeroed(sizeof(BROWSER_STATEMENT)));
    if (!Statement) return EFI_OUT_OF_RESOURCES;
    ListInsertTail(&Form->Statements, &Statement->ModelLink);
    ListInit(&Statement->OptionList);
    ListInit(&Statement->Checks);
    Statement->Op = Op;
    Statement->OpLength = static_cast<UINT8>(Length);
    Statement->Painter.OpCode = reinterpret_cast<EFI_IFR_OP_HEADER*>(const_cast<UINT8*>(Op));
    Statement->Parent = InnermostSubtitle();
    Statement->Condition = Condition;
    Statement->IsQuestion = Kind.Question;
    if (Kind.Question) {
      Statement->QuestionId = MemReadUnaligned16(Op + 6);
      Statement->VarOffset = MemReadUnaligned16(Op + 10);
      Statement->QuestionFlags = Op[12];
      // The store is found once all stores are known; its id waits in Width until then.
      Statement->Width = MemReadUnaligned16(Op + 8);
    }
    switch (Op[0]) {
      case EFI_IFR_CHECKBOX_OP: Statement->ValueType = EFI_IFR_TYPE_BOOLEAN; break;
      case EFI_IFR_NUMERIC_OP:
      case EFI_IFR_ONE_OF_OP: Statement->ValueType = Op[13] & EFI_IFR_NUMERIC_SIZE; break;
      case EFI_IFR_DATE_OP: Statement->ValueType = EFI_IFR_TYPE_DATE; break;
      case EFI_IFR_TIME_OP: Statement->ValueType = EFI_IFR_TYPE_TIME; break;
      case EFI_IFR_STRING_OP:
      case EFI_IFR_PASSWORD_OP: Statement->ValueType = EFI_IFR_TYPE_STRING; break;
      case EFI_IFR_ORDERED_LIST_OP: Statement->ValueType = EFI_IFR_TYPE_BUFFER; break;
      case EFI_IFR_ACTION_OP: Statement->ValueType = EFI_IFR_TYPE_ACTION; break;
      case EFI_IFR_REF_OP: Statement->ValueType = EFI_IFR_TYPE_REF; break;
      default: Statement->ValueType = EFI_IFR_TYPE_OTHER; break;
    }
    if (Op[1] & 0x80) {
      if (!Push(SCOPE_STATEMENT, Statement)) return EFI_VOLUME_CORRUPTED;
    }
    return EFI_SUCCESS;
  }

  EFI_STATUS AddOption(const UINT8* Op, UINTN Length) {
    BROWSER_STATEMENT* Question = Innermost(TRUE);
    if (!Question || (Question->Op[0] != EFI_IFR_ONE_OF_OP && Question->Op[0] != EFI_IFR_ORDERED_LIST_OP))
      return EFI_SUCCESS;
    const UINT8 Size = ValueSize(Op[5]);
    if (Size == 0 || Length < 6u + Size) return EFI_SUCCESS;
    auto* Option = static_cast<BROWSER_OPTION*>(PoolAllocZeroed(sizeof(BROWSER_OPTION)));
    if (!Option) return EFI_OUT_OF_RESOURCES;
    ListInsertTail(&Question->OptionList, &Option->ModelLink);
    Option->Painter.OptionOpCode = reinterpret_cast<EFI_IFR_ONE_OF_OPTION*>(const_cast<UINT8*>(Op));
    // A condition inside the question's scope is the option's own.
    Option->Condition = Condition != Question->Condition ? Condition : nullptr;
    if (Question->Op[0] == EFI_IFR_ORDERED_LIST_OP && !Question->ElementType) Question->ElementType = Op[5] + 1;
    for (UINT8 Flag : {EFI_IFR_OPTION_DEFAULT, EFI_IFR_OPTION_DEFAULT_MFG}) {
      if (!(Op[4] & Flag) || Question->DefaultCount == DEFAULT_MAX || Question->Op[0] != EFI_IFR_ONE_OF_OP) continue;
      BROWSER_DEFAULT& Default = Question->Defaults[Question->DefaultCount++];
      Default.DefaultId =
          Flag == EFI_IFR_OPTION_DEFAULT ? EFI_HII_DEFAULT_CLASS_STANDARD : EFI_HII_DEFAULT_CLASS_MANUFACTURING;
      Default.Type = Op[5];
      MemCopy(&Default.Value, Op + 6, Size);
    }
    return EFI_SUCCESS;
  }

  void AddDefault(const UINT8* Op, UINTN Length) {
    BROWSER_STATEMENT* Question = Innermost(TRUE);
    if (!Question || Question->DefaultCount == DEFAULT_MAX) return;
    const UINT8 Size = ValueSize(Op[4]);
    // A default that is an expression in its own scope is not taken.
    if (Size == 0 || Length < 5u + Size || (Op[1] & 0x80)) return;
    BROWSER_DEFAULT& Default = Question->Defaults[Question->DefaultCount++];
    Default.DefaultId = MemReadUnaligned16(Op + 2);
    Default.Type = Op[4];
    MemCopy(&Default.Value, Op + 5, Size);
  }

  EFI_STATUS AddFormSetOp(const UINT8* Op) {
    auto* Record = static_cast<PAINTER_STATEMENT*>(PoolAllocZeroed(sizeof(PAINTER_STATEMENT)));
    if (!Record) return EFI_OUT_OF_RESOURCES;
    Record->OpCode = reinterpret_cast<EFI_IFR_OP_HEADER*>(const_cast<UINT8*>(Op));
    ListInsertTail(&Set->FormSetOps, AsLinks(&Record->Link));
    return EFI_SUCCESS;
  }

  // Walks from the FORM_SET opcode at Start to the END that closes it.
  EFI_STATUS Walk(UINTN Start) {
    UINTN At = Start;
    while (At + 2 <= Size) {
      const UINT8* Op = Package + At;
      const UINTN Length = Op[1] & 0x7F;
      if (Length < 2 || Length > Size - At) return EFI_VOLUME_CORRUPTED;
      At += Length;
      const BOOLEAN Scoped = (Op[1] & 0x80) != 0;
      if (Op[0] == EFI_IFR_END_OP) {
        if (Depth == 0) return EFI_VOLUME_CORRUPTED;
        const SCOPE Closed = Scopes[--Depth];
        Condition = Closed.ConditionBefore;
        if (Closed.Kind == SCOPE_FORM) Form = nullptr;
        if (Closed.Kind == SCOPE_FORM_SET) return EFI_SUCCESS;
        continue;
      }
      if (Op[0] == EFI_IFR_FORM_SET_OP) {
        if (Depth == 0) {
          Set->FormSetOp = Op;
          TRY(AddFormSetOp(Op));
        }
        if (Scoped && !Push(Depth == 0 ? SCOPE_FORM_SET : SCOPE_OTHER)) return EFI_VOLUME_CORRUPTED;
        continue;
      }
      if (Depth == 0) return EFI_VOLUME_CORRUPTED;
      TRY(Take(Op, Length, At));
      if (Scoped && Op[0] != EFI_IFR_SUPPRESS_IF_OP && Op[0] != EFI_IFR_GRAY_OUT_IF_OP &&
          Op[0] != EFI_IFR_DISABLE_IF_OP && Op[0] != EFI_IFR_INCONSISTENT_IF_OP && Op[0] != EFI_IFR_NO_SUBMIT_IF_OP &&
          Op[0] != EFI_IFR_WARNING_IF_OP && !StatementKindTaken(Op, Length) && Op[0] != EFI_IFR_FORM_OP &&
          Op[0] != EFI_IFR_FORM_MAP_OP) {
        if (!Push(SCOPE_OTHER)) return EFI_VOLUME_CORRUPTED;
      }
    }
    return EFI_VOLUME_CORRUPTED;
  }

  BOOLEAN StatementKindTaken(const UINT8* Op, UINTN Length) {
    const STATEMENT_KIND* Kind = StatementKind(Op[0]);
    return Kind && Length >= Kind->MinLength && Form;
  }

  EFI_STATUS Take(const UINT8* Op, UINTN Length, UINTN& At) {
    const BOOLEAN Scoped = (Op[1] & 0x80) != 0;
    switch (Op[0]) {
      case EFI_IFR_VARSTORE_OP: return Length >= 22 && !Form ? AddStore(Op, Length) : EFI_SUCCESS;
      case EFI_IFR_VARSTORE_EFI_OP: return Length >= 26 && !Form ? AddStore(Op, Length) : EFI_SUCCESS;
      case EFI_IFR_VARSTORE_NAME_VALUE_OP: return Length >= 20 && !Form ? AddStore(Op, Length) : EFI_SUCCESS;
      case EFI_IFR_DEFAULTSTORE_OP:
        if (Length >= 6 && Set->DefaultStoreCount < 8)
          Set->DefaultStores[Set->DefaultStoreCount++] = MemReadUnaligned16(Op + 4);
        return EFI_SUCCESS;
      case EFI_IFR_FORM_OP:
      case EFI_IFR_FORM_MAP_OP: {
        if (Form || Length < (Op[0] == EFI_IFR_FORM_OP ? 6u : 4u)) {
          return Scoped && !Push(SCOPE_OTHER) ? EFI_VOLUME_CORRUPTED : EFI_SUCCESS;
        }
        auto* Added = static_cast<BROWSER_FORM*>(PoolAllocZeroed(sizeof(BROWSER_FORM)));
        if (!Added) return EFI_OUT_OF_RESOURCES;
        ListInsertTail(&Set->Forms, &Added->Link);
        ListInit(&Added->Statements);
        Added->FormId = MemReadUnaligned16(Op + 2);
        Added->Title = Op[0] == EFI_IFR_FORM_OP ? MemReadUnaligned16(Op + 4) : 0;
        Added->Condition = Condition;
        if (Scoped) {
          if (!Push(SCOPE_FORM)) return EFI_VOLUME_CORRUPTED;
          Form = Added;
        }
        return EFI_SUCCESS;
      }
      case EFI_IFR_SUPPRESS_IF_OP:
      case EFI_IFR_GRAY_OUT_IF_OP:
      case EFI_IFR_DISABLE_IF_OP:
        if (!Scoped) return EFI_SUCCESS;
        return AddCondition(Op, At);
      case EFI_IFR_INCONSISTENT_IF_OP:
      case EFI_IFR_NO_SUBMIT_IF_OP:
      case EFI_IFR_WARNING_IF_OP:
        if (!Scoped) return EFI_SUCCESS;
        return Length >= 4 ? AddCheck(Op, At) : (Push(SCOPE_OTHER) ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED);
      case EFI_IFR_ONE_OF_OPTION_OP: return Length >= 6 ? AddOption(Op, Length) : EFI_SUCCESS;
      case EFI_IFR_DEFAULT_OP:
        if (Length >= 5) AddDefault(Op, Length);
        return EFI_SUCCESS;
      case EFI_IFR_LOCKED_OP:
        if (BROWSER_STATEMENT* Statement = Innermost(FALSE)) Statement->Locked = TRUE;
        return EFI_SUCCESS;
      case EFI_IFR_GUID_OP:
        // Labels only mark places for updates; banners and classes are the engine's.
        if (Length >= 18 && !(Length >= 19 && Op[18] == 0 && Form)) return AddFormSetOp(Op);
        return EFI_SUCCESS;
      default: break;
    }
    if (StatementKindTaken(Op, Length)) return AddStatement(Op, Length, *StatementKind(Op[0]));
    return EFI_SUCCESS;
  }
};

BOOLEAN FormSetMatches(const UINT8* Op, UINTN Length, const EFI_GUID* Guid) {
  if (Length < sizeof(EFI_IFR_FORM_SET)) return FALSE;
  const UINTN Classes = Op[22] & 0x3;
  if (!Guid) {
    for (UINTN Index = 0; Index < Classes && 23 + 16 * (Index + 1) <= Length; ++Index)
      if (MemCompare(Op + 23 + 16 * Index, &EFI_HII_PLATFORM_SETUP_FORMSET_GUID, 16) == 0) return TRUE;
    return Classes == 0;
  }
  if (MemCompare(Op + 2, Guid, 16) == 0) return TRUE;
  for (UINTN Index = 0; Index < Classes && 23 + 16 * (Index + 1) <= Length; ++Index)
    if (MemCompare(Op + 23 + 16 * Index, Guid, 16) == 0) return TRUE;
  return FALSE;
}

// Gives each question its store and width, now that every store is known.
EFI_STATUS ResolveQuestions(BROWSER_FORM_SET* Set) {
  for (LIST_LINK* FormLink = ListFirst(&Set->Forms); !ListIsHead(&Set->Forms, FormLink);
       FormLink = ListNext(&Set->Forms, FormLink)) {
    auto* Form = reinterpret_cast<BROWSER_FORM*>(FormLink);
    for (LIST_LINK* Link = ListFirst(&Form->Statements); !ListIsHead(&Form->Statements, Link);
         Link = ListNext(&Form->Statements, Link)) {
      auto* Statement =
          reinterpret_cast<BROWSER_STATEMENT*>(reinterpret_cast<UINT8*>(Link) - offsetof(BROWSER_STATEMENT, ModelLink));
      if (!Statement->IsQuestion) continue;
      const UINT16 StoreId = Statement->Width;
      Statement->Width = 0;
      for (LIST_LINK* StoreLink = ListFirst(&Set->Stores); StoreId && !ListIsHead(&Set->Stores, StoreLink);
           StoreLink = ListNext(&Set->Stores, StoreLink)) {
        auto* Store = reinterpret_cast<BROWSER_STORE*>(StoreLink);
        if (Store->Id == StoreId) Statement->Store = Store;
      }
      const UINT8* Op = Statement->Op;
      UINTN Width = 0;
      switch (Op[0]) {
        case EFI_IFR_CHECKBOX_OP: Width = 1; break;
        case EFI_IFR_NUMERIC_OP:
        case EFI_IFR_ONE_OF_OP: Width = UINTN{1} << (Op[13] & 3); break;
        case EFI_IFR_DATE_OP: Width = 4; break;
        case EFI_IFR_TIME_OP: Width = 3; break;
        case EFI_IFR_STRING_OP: Width = UINTN{Op[14]} * 2; break;
        case EFI_IFR_PASSWORD_OP: Width = UINTN{MemReadUnaligned16(Op + 15)} * 2; break;
        case EFI_IFR_ORDERED_LIST_OP:
          Width = UINTN{Op[13]} * (Statement->ElementType ? ValueSize(Statement->ElementType - 1) : 1);
          if (!Statement->ElementType) Statement->ElementType = EFI_IFR_TYPE_NUM_SIZE_8 + 1;
          break;
        default: break;
      }
      Statement->Width = static_cast<UINT16>(Width);
      // A question that reaches past its buffer store is kept out of it.
      if (Statement->Store && Statement->Store->Kind != STORE_NAME_VALUE &&
          UINTN{Statement->VarOffset} + Width > Statement->Store->Size)
        Statement->Store = nullptr;
      // Without its buffer the question would take its value in the few bytes that other types use.
      if (Statement->ValueType == EFI_IFR_TYPE_STRING || Statement->ValueType == EFI_IFR_TYPE_BUFFER) {
        Statement->ValueBuffer = static_cast<UINT8*>(PoolAllocZeroed(Width + sizeof(CHAR16)));
        if (!Statement->ValueBuffer) return EFI_OUT_OF_RESOURCES;
      }
    }
  }
  return EFI_SUCCESS;
}
}  // namespace

namespace {
LIST_LINK* TakeFirst(LIST_LINK* Head) {
  LIST_LINK* First = ListFirst(Head);
  ListRemove(First);
  return First;
}
}  // namespace

EFI_STATUS FormSetParse(const UINT8* Package, UINTN Size, const EFI_GUID* Guid, BROWSER_FORM_SET* FormSet) {
  MemZero(FormSet, sizeof(*FormSet));
  ListInit(&FormSet->Stores);
  ListInit(&FormSet->Forms);
  ListInit(&FormSet->Conditions);
  ListInit(&FormSet->FormSetOps);
  if (Size < sizeof(EFI_HII_PACKAGE_HEADER)) return EFI_VOLUME_CORRUPTED;
  // Find the form set among the top-level opcodes.
  UINTN At = sizeof(EFI_HII_PACKAGE_HEADER);
  UINTN Depth = 0;
  UINTN Start = 0;
  BOOLEAN Found = FALSE;
  while (At + 2 <= Size && !Found) {
    const UINTN Length = Package[At + 1] & 0x7F;
    if (Length < 2 || Length > Size - At) return EFI_VOLUME_CORRUPTED;
    if (Depth == 0 && Package[At] == EFI_IFR_FORM_SET_OP && FormSetMatches(Package + At, Length, Guid)) {
      Start = At;
      Found = TRUE;
      break;
    }
    if (Package[At + 1] & 0x80) ++Depth;
    if (Package[At] == EFI_IFR_END_OP && Depth > 0) --Depth;
    At += Length;
  }
  if (!Found) return EFI_NOT_FOUND;

  FormSet->Package = static_cast<UINT8*>(PoolAllocCopy(Size, Package));
  if (!FormSet->Package) return EFI_OUT_OF_RESOURCES;
  FormSet->PackageSize = Size;
  const UINT8* Op = FormSet->Package + Start;
  MemCopy(&FormSet->Guid, Op + 2, sizeof(EFI_GUID));
  const UINTN Length = Op[1] & 0x7F;
  for (UINTN Index = 0; Index < (Op[22] & 3u) && 23 + 16 * (Index + 1) <= Length; ++Index) {
    MemCopy(&FormSet->ClassGuids[Index], Op + 23 + 16 * Index, sizeof(EFI_GUID));
    FormSet->ClassCount = Index + 1;
  }
  Parser Walker{FormSet, FormSet->Package, Size};
  EFI_STATUS Status = Walker.Walk(Start);
  if (!EFI_ERROR(Status)) Status = ResolveQuestions(FormSet);
  if (EFI_ERROR(Status)) {
    FormSetFree(FormSet);
    return Status;
  }
  return EFI_SUCCESS;
}

void FormSetFree(BROWSER_FORM_SET* FormSet) {
  while (!ListIsEmpty(&FormSet->Forms)) {
    auto* Form = reinterpret_cast<BROWSER_FORM*>(TakeFirst(&FormSet->Forms));
    while (!ListIsEmpty(&Form->Statements)) {
      UINT8* Link = reinterpret_cast<UINT8*>(TakeFirst(&Form->Statements));
      auto* Statement = reinterpret_cast<BROWSER_STATEMENT*>(Link - offsetof(BROWSER_STATEMENT, ModelLink));
      while (!ListIsEmpty(&Statement->OptionList)) {
        UINT8* OptionLink = reinterpret_cast<UINT8*>(TakeFirst(&Statement->OptionList));
        PoolFree(OptionLink - offsetof(BROWSER_OPTION, ModelLink));
      }
      while (!ListIsEmpty(&Statement->Checks)) PoolFree(TakeFirst(&Statement->Checks));
      if (Statement->ValueBuffer) PoolFree(Statement->ValueBuffer);
      PoolFree(Statement);
    }
    PoolFree(Form);
  }
  while (!ListIsEmpty(&FormSet->Stores)) {
    auto* Store = reinterpret_cast<BROWSER_STORE*>(TakeFirst(&FormSet->Stores));
    for (UINTN Index = 0; Index < Store->NameCount; ++Index)
      if (Store->Names[Index].Name) PoolFree(Store->Names[Index].Name);
    if (Store->Name) PoolFree(Store->Name);
    if (Store->Edit) PoolFree(Store->Edit);
    if (Store->Saved) PoolFree(Store->Saved);
    PoolFree(Store);
  }
  while (!ListIsEmpty(&FormSet->Conditions)) PoolFree(TakeFirst(&FormSet->Conditions));
  while (!ListIsEmpty(&FormSet->FormSetOps)) {
    UINT8* Link = reinterpret_cast<UINT8*>(TakeFirst(&FormSet->FormSetOps));
    PoolFree(Link - offsetof(PAINTER_STATEMENT, Link));
  }
  if (FormSet->Package) PoolFree(FormSet->Package);
  FormSet->Package = nullptr;
}

namespace {
void MoveHead(LIST_LINK* To, LIST_LINK* From) {
  if (From->Next == From) {
    ListInit(To);
    return;
  }
  *To = *From;
  To->Next->Prev = To;
  To->Prev->Next = To;
}
}  // namespace

void FormSetMove(BROWSER_FORM_SET* To, BROWSER_FORM_SET* From) {
  MemCopy(To, From, sizeof(*To));
  MoveHead(&To->Stores, &From->Stores);
  MoveHead(&To->Forms, &From->Forms);
  MoveHead(&To->Conditions, &From->Conditions);
  MoveHead(&To->FormSetOps, &From->FormSetOps);
  MemZero(From, sizeof(*From));
  ListInit(&From->Stores);
  ListInit(&From->Forms);
  ListInit(&From->Conditions);
  ListInit(&From->FormSetOps);
}

BROWSER_FORM* FormSetFindForm(BROWSER_FORM_SET* FormSet, EFI_FORM_ID FormId) {
  for (LIST_LINK* Link = ListFirst(&FormSet->Forms); !ListIsHead(&FormSet->Forms, Link);
       Link = ListNext(&FormSet->Forms, Link)) {
    auto* Form = reinterpret_cast<BROWSER_FORM*>(Link);
    if (Form->FormId == FormId) return Form;
  }
  return nullptr;
}

BROWSER_STATEMENT* FormSetFindQuestion(BROWSER_FORM_SET* FormSet, EFI_QUESTION_ID QuestionId) {
  for (LIST_LINK* FormLink = ListFirst(&FormSet->Forms); !ListIsHead(&FormSet->Forms, FormLink);
       FormLink = ListNext(&FormSet->Forms, FormLink)) {
    auto* Form = reinterpret_cast<BROWSER_FORM*>(FormLink);
    for (LIST_LINK* Link = ListFirst(&Form->Statements); !ListIsHead(&Form->Statements, Link);
         Link = ListNext(&Form->Statements, Link)) {
      auto* Statement =
          reinterpret_cast<BROWSER_STATEMENT*>(reinterpret_cast<UINT8*>(Link) - offsetof(BROWSER_STATEMENT, ModelLink));
      if (Statement->IsQuestion && Statement->QuestionId == QuestionId) return Statement;
    }
  }
  return nullptr;
}

BROWSER_STORE* FormSetFindStore(BROWSER_FORM_SET* FormSet, const EFI_GUID* Guid, const CHAR16* Name) {
  for (LIST_LINK* Link = ListFirst(&FormSet->Stores); !ListIsHead(&FormSet->Stores, Link);
       Link = ListNext(&FormSet->Stores, Link)) {
    auto* Store = reinterpret_cast<BROWSER_STORE*>(Link);
    if (Guid && !MemGuidEqual(Guid, &Store->Guid)) continue;
    if (Name) {
      if (!Store->Name) continue;
      UINTN Index = 0;
      while (Name[Index] && Name[Index] == Store->Name[Index]) ++Index;
      if (Name[Index] != Store->Name[Index]) continue;
    }
    return Store;
  }
  return nullptr;
}

EFI_STATUS FormSetExport(EFI_HII_HANDLE Handle, UINT8** List, UINTN* Size) {
  *List = nullptr;
  *Size = 0;
  if (!LibHiiDatabase) return EFI_NOT_FOUND;
  UINTN Needed = 0;
  EFI_STATUS Status = LibHiiDatabase->ExportPackageLists(LibHiiDatabase, Handle, &Needed, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  PoolPtr<UINT8> Bytes(static_cast<UINT8*>(PoolAlloc(Needed)));
  if (!Bytes) return EFI_OUT_OF_RESOURCES;
  TRY(LibHiiDatabase->ExportPackageLists(LibHiiDatabase, Handle, &Needed,
                                         reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(Bytes.Get())));
  *Size = Needed;
  *List = Bytes.Release();
  return EFI_SUCCESS;
}

EFI_STATUS FormSetLoad(EFI_HII_HANDLE Handle, const EFI_GUID* Guid, BROWSER_FORM_SET* FormSet) {
  PoolPtr<UINT8> List;
  UINTN Size = 0;
  TRY(FormSetExport(Handle, List.Out(), &Size));
  if (Size < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) return EFI_NOT_FOUND;
  const UINTN ListLength = MemReadUnaligned32(List.Get() + 16) < Size ? MemReadUnaligned32(List.Get() + 16) : Size;
  EFI_STATUS Status = EFI_NOT_FOUND;
  for (UINTN At = sizeof(EFI_HII_PACKAGE_LIST_HEADER); At + 4 <= ListLength;) {
    const UINTN Length = MemReadUnaligned32(List.Get() + At) & 0xFFFFFF;
    if (Length < 4 || Length > ListLength - At) return EFI_VOLUME_CORRUPTED;
    if (List[At + 3] == EFI_HII_PACKAGE_FORMS) {
      Status = FormSetParse(List.Get() + At, Length, Guid, FormSet);
      if (Status != EFI_NOT_FOUND) break;
    }
    At += Length;
  }
  if (EFI_ERROR(Status)) return Status;
  FormSet->HiiHandle = Handle;
  LibHiiDatabase->GetPackageListHandle(LibHiiDatabase, Handle, &FormSet->DriverHandle);
  if (FormSet->DriverHandle) {
    void* Access = nullptr;
    if (!EFI_ERROR(
            LibBootServices->HandleProtocol(FormSet->DriverHandle, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &Access)))
      FormSet->ConfigAccess = static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL*>(Access);
  }
  return EFI_SUCCESS;
}
