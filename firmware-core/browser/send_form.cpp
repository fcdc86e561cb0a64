// The form browser: SendForm walks a form set, shows its forms through the presentation engine, applies what the
// user enters, and talks to the driver through its configuration access; BrowserCallback lends a callback the
// browser's copy of a store. Runs at TPL_APPLICATION, one SendForm inside another for a cross-set reference.
#include "firmware-core/browser/browser.h"
#include "firmware-core/browser/form_model.h"
#include "foundation/defer.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/hii-forms/config_string.h"

namespace {
constexpr UINTN HOT_KEY_MAX = 16;
constexpr UINTN HISTORY_DEPTH = 16;

struct HOT_KEY_ENTRY {
  EFI_INPUT_KEY Key;
  UINT32 Action;
  UINT16 DefaultId;
  CHAR16* HelpText;  // the caller's, kept
};
HOT_KEY_ENTRY HotKeys[HOT_KEY_MAX];
UINTN HotKeyCountValue;

struct BROWSER_CONTEXT {
  BROWSER_CONTEXT* Outer;
  BROWSER_FORM_SET Set;
  PoolPtr<UINT8> Exported;  // the package list as last parsed, to notice updates
  UINTN ExportedSize;
  FORM_PRESENTATION_PROTOCOL* Display;
  EFI_SCREEN_DESCRIPTOR* Screen;
  BROWSER_FORM* Form;
  EFI_FORM_ID History[HISTORY_DEPTH];
  UINTN HistoryDepth;
  EFI_QUESTION_ID Highlighted;
  UINT32 Status;
  const UINT8* FailedCheck;  // the opcode behind Status, for the engine's popup
  BOOLEAN Leave;
  BOOLEAN ResetRequired;
  BOOLEAN PendingReset;
  EFI_BROWSER_ACTION_REQUEST Request;
};
BROWSER_CONTEXT* Current;
EFI_HANDLE BrowserHandle;
EFI_BOOT_SERVICES* BrowserBootServices;

BROWSER_STATEMENT* StatementOf(LIST_LINK* ModelLink) {
  return reinterpret_cast<BROWSER_STATEMENT*>(reinterpret_cast<UINT8*>(ModelLink) -
                                              offsetof(BROWSER_STATEMENT, ModelLink));
}

template <typename Visit>
void ForEachStatement(BROWSER_FORM* Form, Visit&& Action) {
  for (LIST_LINK* Link = ListFirst(&Form->Statements); !ListIsHead(&Form->Statements, Link);
       Link = ListNext(&Form->Statements, Link))
    Action(StatementOf(Link));
}

BOOLEAN Hidden(BROWSER_FORM_SET* Set, const BROWSER_CONDITION* Condition) {
  return ConditionHolds(Set, Condition, CONDITION_SUPPRESS) || ConditionHolds(Set, Condition, CONDITION_DISABLE);
}

// ---- the driver's callback ------------------------------------------------------------------------------------

BOOLEAN PackageListChanged(BROWSER_CONTEXT& Context) {
  PoolPtr<UINT8> Now;
  UINTN Size = 0;
  if (EFI_ERROR(FormSetExport(Context.Set.HiiHandle, Now.Out(), &Size))) return FALSE;
  return Size != Context.ExportedSize || MemCompare(Now.Get(), Context.Exported.Get(), Size) != 0;
}

// A callback may have rewritten the forms: parse them again, keep the values not yet saved, stay on the form.
void Reparse(BROWSER_CONTEXT& Context) {
  if (!PackageListChanged(Context)) return;
  BROWSER_FORM_SET Fresh{};
  if (EFI_ERROR(FormSetLoad(Context.Set.HiiHandle, &Context.Set.Guid, &Fresh))) return;
  StoresCarryOver(&Context.Set, &Fresh);
  const EFI_FORM_ID FormId = Context.Form ? Context.Form->FormId : 0;
  FormSetFree(&Context.Set);
  FormSetMove(&Context.Set, &Fresh);
  Context.Form = FormSetFindForm(&Context.Set, FormId);
  if (!Context.Form) Context.Leave = TRUE;
  FormSetExport(Context.Set.HiiHandle, Context.Exported.Out(), &Context.ExportedSize);
}

EFI_STATUS Call(BROWSER_CONTEXT& Context, EFI_BROWSER_ACTION Action, BROWSER_STATEMENT* Question, UINT8 Type,
                EFI_IFR_TYPE_VALUE* Value, EFI_BROWSER_ACTION_REQUEST* Request) {
  *Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_HII_CONFIG_ACCESS_PROTOCOL* Access = Context.Set.ConfigAccess;
  if (!Access || !(Question->QuestionFlags & EFI_IFR_FLAG_CALLBACK)) return EFI_UNSUPPORTED;
  return Access->Callback(Access, Action, Question->QuestionId, Type, Value, Request);
}

// A no-submit-if that holds anywhere in the form set keeps everything unsaved.
BOOLEAN SubmitRefused(BROWSER_CONTEXT& Context) {
  for (LIST_LINK* FormLink = ListFirst(&Context.Set.Forms); !ListIsHead(&Context.Set.Forms, FormLink);
       FormLink = ListNext(&Context.Set.Forms, FormLink)) {
    const BROWSER_CHECK* Failed = nullptr;
    ForEachStatement(reinterpret_cast<BROWSER_FORM*>(FormLink), [&](BROWSER_STATEMENT* Question) {
      if (!Failed && Question->IsQuestion)
        Failed = QuestionFailedCheck(&Context.Set, Question, EFI_IFR_NO_SUBMIT_IF_OP);
    });
    if (Failed) {
      Context.Status = PAINTER_STATUS_NO_SUBMIT_IF;
      Context.FailedCheck = Failed->Op;
      return TRUE;
    }
  }
  return FALSE;
}

void Submit(BROWSER_CONTEXT& Context) {
  if (SubmitRefused(Context)) return;
  if (EFI_ERROR(StoresSubmit(&Context.Set))) {
    Context.Status = PAINTER_STATUS_SUBMIT_FAIL;
    return;
  }
  if (Context.PendingReset) Context.ResetRequired = TRUE;
  Context.PendingReset = FALSE;
}

void Discard(BROWSER_CONTEXT& Context) {
  StoresDiscard(&Context.Set);
  Context.PendingReset = FALSE;
}

void OpenForm(BROWSER_CONTEXT& Context, BROWSER_FORM* Form);
void CloseForm(BROWSER_CONTEXT& Context);

// Back to the form this one was reached from; leaving the first form leaves the browser.
void FormExit(BROWSER_CONTEXT& Context) {
  if (Context.HistoryDepth == 0) {
    Context.Leave = TRUE;
    return;
  }
  CloseForm(Context);
  BROWSER_FORM* Parent = FormSetFindForm(&Context.Set, Context.History[--Context.HistoryDepth]);
  if (!Parent) {
    Context.Leave = TRUE;
    return;
  }
  OpenForm(Context, Parent);
}

void ApplyRequest(BROWSER_CONTEXT& Context, EFI_BROWSER_ACTION_REQUEST Request) {
  switch (Request) {
    case EFI_BROWSER_ACTION_REQUEST_RESET:
      Context.ResetRequired = TRUE;
      Context.Leave = TRUE;
      break;
    case EFI_BROWSER_ACTION_REQUEST_SUBMIT:
      Submit(Context);
      Context.Request = Request;
      Context.Leave = TRUE;
      break;
    case EFI_BROWSER_ACTION_REQUEST_EXIT:
      Discard(Context);
      Context.Request = Request;
      Context.Leave = TRUE;
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT:
      Submit(Context);
      FormExit(Context);
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT:
      Discard(Context);
      FormExit(Context);
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_APPLY: Submit(Context); break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD: Discard(Context); break;
    default: break;
  }
}

// FORM_OPEN, then RETRIEVE, to every callback question of the form; a value the driver hands back is taken.
void OpenForm(BROWSER_CONTEXT& Context, BROWSER_FORM* Form) {
  Context.Form = Form;
  Context.Highlighted = 0;
  for (EFI_BROWSER_ACTION Action : {EFI_BROWSER_ACTION_FORM_OPEN, EFI_BROWSER_ACTION_RETRIEVE}) {
    ForEachStatement(Form, [&](BROWSER_STATEMENT* Question) {
      if (!Question->IsQuestion || Context.Form != Form) return;
      PAINTER_VALUE Value{};
      QuestionReadValue(&Context.Set, Question, &Value);
      EFI_BROWSER_ACTION_REQUEST Request;
      if (!EFI_ERROR(Call(Context, Action, Question, Question->ValueType, &Value.Value, &Request)) &&
          !Question->ValueBuffer && Question->ValueType != EFI_IFR_TYPE_ACTION &&
          Question->ValueType != EFI_IFR_TYPE_REF)
        QuestionWriteValue(&Context.Set, Question, &Value);
    });
    Reparse(Context);
    if (!Context.Form) return;
    Form = Context.Form;
  }
}

void CloseForm(BROWSER_CONTEXT& Context) {
  if (!Context.Form) return;
  ForEachStatement(Context.Form, [&](BROWSER_STATEMENT* Question) {
    if (!Question->IsQuestion) return;
    PAINTER_VALUE Value{};
    QuestionReadValue(&Context.Set, Question, &Value);
    EFI_BROWSER_ACTION_REQUEST Request;
    Call(Context, EFI_BROWSER_ACTION_FORM_CLOSE, Question, Question->ValueType, &Value.Value, &Request);
  });
}

// ---- what the engine is shown ---------------------------------------------------------------------------------

EFI_STATUS EFIAPI PasswordCheck(PAINTER_FORM* Form, PAINTER_STATEMENT* Statement, CHAR16* Password) {
  if (!Current) return EFI_NOT_READY;
  auto* Question = reinterpret_cast<BROWSER_STATEMENT*>(Statement);
  if (Question->QuestionFlags & EFI_IFR_FLAG_CALLBACK) {
    EFI_IFR_TYPE_VALUE Value{};
    if (Password) Value.string = HiiStringSetAllLangs(Current->Set.HiiHandle, 0, Password, nullptr);
    EFI_BROWSER_ACTION_REQUEST Request;
    return Call(*Current, EFI_BROWSER_ACTION_CHANGING, Question, EFI_IFR_TYPE_STRING, &Value, &Request);
  }
  if (!Password) return EFI_SUCCESS;
  PAINTER_VALUE Stored{};
  QuestionReadValue(&Current->Set, Question, &Stored);
  const auto* Held = reinterpret_cast<const CHAR16*>(Question->ValueBuffer);
  const UINTN Chars = Question->Width / sizeof(CHAR16);
  UINTN Index = 0;
  while (Index < Chars && Held && Held[Index] && Held[Index] == Password[Index]) ++Index;
  const CHAR16 HeldChar = Index < Chars && Held ? Held[Index] : 0;
  if (Password[Index] == 0 && HeldChar == 0) return EFI_SUCCESS;
  return EFI_NOT_READY;
}

struct DISPLAY_RECORDS {
  PAINTER_FORM Form;
  PAINTER_USER_INPUT Input;
  PAINTER_STATEMENT Failed;       // carries the failing check's opcode
  PAINTER_STATEMENT* FormSetOps;  // pool array
  PAINTER_HOT_KEY* Keys;          // pool array
  ~DISPLAY_RECORDS() {
    if (FormSetOps) PoolFree(FormSetOps);
    if (Keys) PoolFree(Keys);
  }
};

EFI_STATUS BuildDisplay(BROWSER_CONTEXT& Context, DISPLAY_RECORDS& Records) {
  BROWSER_FORM_SET& Set = Context.Set;
  PAINTER_FORM& Form = Records.Form;
  MemZero(&Form, sizeof(Form));
  MemZero(&Records.Input, sizeof(Records.Input));
  ListInit(AsLinks(&Form.StatementListHead));
  ListInit(AsLinks(&Form.StatementListOSF));
  ListInit(AsLinks(&Form.HotKeyListHead));
  Form.ScreenDimensions = Context.Screen;
  Form.FormSetGuid = Set.Guid;
  Form.HiiHandle = Set.HiiHandle;
  Form.FormId = Context.Form->FormId;
  Form.FormTitle = Context.Form->Title;
  Form.Attribute = (Context.Form->Locked ? PAINTER_FORM_LOCKED : 0) | (Context.Form->Modal ? PAINTER_FORM_MODAL : 0);
  Form.SettingChangedFlag = StoresChanged(&Set);
  Form.BrowserStatus = Context.Status;
  if (Context.Status && Context.FailedCheck) {
    MemZero(&Records.Failed, sizeof(Records.Failed));
    Records.Failed.OpCode = reinterpret_cast<EFI_IFR_OP_HEADER*>(const_cast<UINT8*>(Context.FailedCheck));
    ListInit(AsLinks(&Records.Failed.NestedStatements));
    ListInit(AsLinks(&Records.Failed.Options));
  }

  UINTN Count = 0;
  for (LIST_LINK* Link = ListFirst(&Set.FormSetOps); !ListIsHead(&Set.FormSetOps, Link);
       Link = ListNext(&Set.FormSetOps, Link))
    ++Count;
  Records.FormSetOps = static_cast<PAINTER_STATEMENT*>(PoolAllocZeroed((Count + 1) * sizeof(PAINTER_STATEMENT)));
  Records.Keys = static_cast<PAINTER_HOT_KEY*>(PoolAllocZeroed((HOT_KEY_MAX + 1) * sizeof(PAINTER_HOT_KEY)));
  if (!Records.FormSetOps || !Records.Keys) return EFI_OUT_OF_RESOURCES;
  UINTN Index = 0;
  for (LIST_LINK* Link = ListFirst(&Set.FormSetOps); !ListIsHead(&Set.FormSetOps, Link);
       Link = ListNext(&Set.FormSetOps, Link), ++Index) {
    const auto* Source =
        reinterpret_cast<const PAINTER_STATEMENT*>(reinterpret_cast<UINT8*>(Link) - offsetof(PAINTER_STATEMENT, Link));
    Records.FormSetOps[Index].OpCode = Source->OpCode;
    ListInit(AsLinks(&Records.FormSetOps[Index].NestedStatements));
    ListInit(AsLinks(&Records.FormSetOps[Index].Options));
    ListInsertTail(AsLinks(&Form.StatementListOSF), AsLinks(&Records.FormSetOps[Index].Link));
  }
  for (UINTN Key = 0; Key < HotKeyCountValue; ++Key) {
    PAINTER_HOT_KEY& Record = Records.Keys[Key];
    Record.KeyData = &HotKeys[Key].Key;
    Record.Action = HotKeys[Key].Action;
    Record.DefaultId = HotKeys[Key].DefaultId;
    Record.HelpString = HotKeys[Key].HelpText;
    ListInsertTail(AsLinks(&Form.HotKeyListHead), AsLinks(&Record.Link));
  }

  ForEachStatement(Context.Form, [&](BROWSER_STATEMENT* Statement) {
    PAINTER_STATEMENT& Painter = Statement->Painter;
    ListInit(AsLinks(&Painter.NestedStatements));
    ListInit(AsLinks(&Painter.Options));
    // A statement hidden by its own condition, or inside a hidden subtitle, is left out.
    Painter.Link.ForwardLink = nullptr;
    if (Hidden(&Set, Statement->Condition)) return;
    if (Statement->Parent && !Statement->Parent->Painter.Link.ForwardLink) return;
    if (Statement->IsQuestion) QuestionReadValue(&Set, Statement, &Painter.CurrentValue);
    Painter.Attribute =
        (ConditionHolds(&Set, Statement->Condition, CONDITION_GRAY_OUT) ? PAINTER_STATEMENT_GRAYED_OUT : 0) |
        (Statement->Locked ? PAINTER_STATEMENT_LOCKED : 0) |
        (Statement->QuestionFlags & EFI_IFR_FLAG_READ_ONLY ? PAINTER_STATEMENT_READ_ONLY : 0);
    Painter.PasswordCheck = Statement->Op[0] == EFI_IFR_PASSWORD_OP ? PasswordCheck : nullptr;
    for (LIST_LINK* Link = ListFirst(&Statement->OptionList); !ListIsHead(&Statement->OptionList, Link);
         Link = ListNext(&Statement->OptionList, Link)) {
      auto* Option =
          reinterpret_cast<BROWSER_OPTION*>(reinterpret_cast<UINT8*>(Link) - offsetof(BROWSER_OPTION, ModelLink));
      if (Option->Condition && Hidden(&Set, Option->Condition)) continue;
      ListInsertTail(AsLinks(&Painter.Options), AsLinks(&Option->Painter.Link));
    }
    EFI_LIST_ENTRY* Into = Statement->Parent ? &Statement->Parent->Painter.NestedStatements : &Form.StatementListHead;
    ListInsertTail(AsLinks(Into), AsLinks(&Painter.Link));
    if (Statement->IsQuestion && Statement->QuestionId == Context.Highlighted) Form.HighLightedStatement = &Painter;
  });
  if (Context.Status && Context.FailedCheck) Form.HighLightedStatement = &Records.Failed;
  return EFI_SUCCESS;
}

// ---- what the user entered ------------------------------------------------------------------------------------

void FollowReference(BROWSER_CONTEXT& Context, BROWSER_STATEMENT* Reference);

void ChangeValue(BROWSER_CONTEXT& Context, BROWSER_STATEMENT* Question, PAINTER_VALUE& Entered) {
  const EFI_QUESTION_ID Id = Question->QuestionId;
  if (Question->ValueType == EFI_IFR_TYPE_ACTION) {
    EFI_IFR_TYPE_VALUE Value{};
    Value.string = Question->OpLength >= 15 ? MemReadUnaligned16(Question->Op + 13) : 0;
    EFI_BROWSER_ACTION_REQUEST Request;
    Call(Context, EFI_BROWSER_ACTION_CHANGING, Question, EFI_IFR_TYPE_ACTION, &Value, &Request);
    Reparse(Context);
    ApplyRequest(Context, Request);
    if (Context.Leave || !Context.Form) return;
    // The callback may have rewritten the form: the question is found again by its id.
    Question = FormSetFindQuestion(&Context.Set, Id);
    if (!Question) return;
    Call(Context, EFI_BROWSER_ACTION_CHANGED, Question, EFI_IFR_TYPE_ACTION, &Value, &Request);
    Reparse(Context);
    ApplyRequest(Context, Request);
    return;
  }
  if (Question->Op[0] == EFI_IFR_REF_OP) {
    FollowReference(Context, Question);
    return;
  }
  if (!Question->IsQuestion || (Question->QuestionFlags & EFI_IFR_FLAG_READ_ONLY) || Question->Locked) return;
  if (Question->ValueBuffer && !Entered.Buffer) return;

  EFI_IFR_TYPE_VALUE Value = Entered.Value;
  if (Question->ValueType == EFI_IFR_TYPE_STRING && Entered.Buffer) {
    // The callback names a string by its id: the entered text becomes a string of the form's package list.
    PoolPtr<CHAR16> Text(static_cast<CHAR16*>(PoolAllocZeroed(Question->Width + sizeof(CHAR16))));
    if (!Text) return;
    MemCopy(Text.Get(), Entered.Buffer, Entered.BufferLen < Question->Width ? Entered.BufferLen : Question->Width);
    if (!Value.string) Value.string = HiiStringSetAllLangs(Context.Set.HiiHandle, 0, Text.Get(), nullptr);
  }
  EFI_BROWSER_ACTION_REQUEST Request;
  const EFI_STATUS Status = Call(Context, EFI_BROWSER_ACTION_CHANGING, Question, Question->ValueType, &Value, &Request);
  if (EFI_ERROR(Status) && Status != EFI_UNSUPPORTED) return;
  if (!Question->ValueBuffer) Entered.Value = Value;
  Entered.Type = Question->ValueType;
  PAINTER_VALUE Before{};
  QuestionReadValue(&Context.Set, Question, &Before);
  // The buffer of Before is the question's own: keep a copy of what it held.
  PoolPtr<UINT8> Kept(Question->ValueBuffer
                          ? static_cast<UINT8*>(PoolAllocCopy(Question->Width + sizeof(CHAR16), Question->ValueBuffer))
                          : nullptr);
  const UINTN KeptSize = Kept ? Question->Width : 0;
  QuestionWriteValue(&Context.Set, Question, &Entered);
  if (const BROWSER_CHECK* Failed = QuestionFailedCheck(&Context.Set, Question, EFI_IFR_INCONSISTENT_IF_OP)) {
    // The value goes back to what it was, and the engine says why.
    if (KeptSize) {
      Before.Buffer = Kept.Get();
      Before.BufferLen = static_cast<UINT16>(KeptSize);
    }
    if (!Question->ValueBuffer || KeptSize) QuestionWriteValue(&Context.Set, Question, &Before);
    Context.Status = PAINTER_STATUS_INCONSISTENT_IF;
    Context.FailedCheck = Failed->Op;
    return;
  }
  if (const BROWSER_CHECK* Warned = QuestionFailedCheck(&Context.Set, Question, EFI_IFR_WARNING_IF_OP)) {
    Context.Status = PAINTER_STATUS_WARNING_IF;
    Context.FailedCheck = Warned->Op;
  }
  if (Question->QuestionFlags & EFI_IFR_FLAG_RESET_REQUIRED) Context.PendingReset = TRUE;
  ApplyRequest(Context, Request);
  if (Context.Leave) return;
  Reparse(Context);
  Question = FormSetFindQuestion(&Context.Set, Id);
  if (!Question || !Context.Form) return;
  PAINTER_VALUE After{};
  QuestionReadValue(&Context.Set, Question, &After);
  Value = Question->ValueBuffer ? Value : After.Value;
  Call(Context, EFI_BROWSER_ACTION_CHANGED, Question, Question->ValueType, &Value, &Request);
  Reparse(Context);
  ApplyRequest(Context, Request);
}

EFI_STATUS RunFormSet(BROWSER_CONTEXT& Context, EFI_FORM_ID FormId);

EFI_STATUS OtherFormSet(BROWSER_CONTEXT& Context, const EFI_GUID* Guid, EFI_FORM_ID FormId) {
  PoolPtr<EFI_HII_HANDLE> Handles(HiiListHandles(nullptr));
  for (UINTN Index = 0; Handles && Handles[Index]; ++Index) {
    BROWSER_CONTEXT Inner{};
    if (EFI_ERROR(FormSetLoad(Handles[Index], Guid, &Inner.Set))) continue;
    Inner.Outer = &Context;
    Inner.Display = Context.Display;
    Inner.Screen = Context.Screen;
    const EFI_STATUS Status = RunFormSet(Inner, FormId);
    if (Inner.ResetRequired) Context.ResetRequired = TRUE;
    if (Inner.Request == EFI_BROWSER_ACTION_REQUEST_EXIT || Inner.Request == EFI_BROWSER_ACTION_REQUEST_SUBMIT)
      Context.Leave = TRUE;
    return Status;
  }
  return EFI_NOT_FOUND;
}

// CHANGING, then the move; a form the set lacks ends SendForm altogether; then CHANGED on the new form.
void FollowReference(BROWSER_CONTEXT& Context, BROWSER_STATEMENT* Reference) {
  const UINT8* Op = Reference->Op;
  const UINTN OpLength = Reference->OpLength;
  const EFI_QUESTION_ID Id = Reference->QuestionId;
  EFI_IFR_TYPE_VALUE Value{};
  Value.ref.FormId = MemReadUnaligned16(Op + 13);
  if (Reference->OpLength >= 17) Value.ref.QuestionId = MemReadUnaligned16(Op + 15);
  if (Reference->OpLength >= 33) MemCopy(&Value.ref.FormSetGuid, Op + 17, sizeof(EFI_GUID));
  EFI_BROWSER_ACTION_REQUEST Request;
  Call(Context, EFI_BROWSER_ACTION_CHANGING, Reference, EFI_IFR_TYPE_REF, &Value, &Request);
  Reparse(Context);
  ApplyRequest(Context, Request);
  if (Context.Leave) return;

  constexpr EFI_GUID ZERO_GUID = {};
  if (OpLength >= 33 && !MemGuidEqual(&Value.ref.FormSetGuid, &ZERO_GUID) &&
      !MemGuidEqual(&Value.ref.FormSetGuid, &Context.Set.Guid)) {
    if (EFI_ERROR(OtherFormSet(Context, &Value.ref.FormSetGuid, Value.ref.FormId))) Context.Leave = TRUE;
  } else if (Value.ref.FormId != 0) {
    BROWSER_FORM* Target = FormSetFindForm(&Context.Set, Value.ref.FormId);
    if (!Target) {
      Context.Leave = TRUE;
      return;
    }
    if (Target != Context.Form) {
      CloseForm(Context);
      if (Context.HistoryDepth < HISTORY_DEPTH) Context.History[Context.HistoryDepth++] = Context.Form->FormId;
      OpenForm(Context, Target);
      if (!Context.Form) return;
    }
  }
  if (Context.Leave) return;
  BROWSER_STATEMENT* Again = FormSetFindQuestion(&Context.Set, Id);
  if (Id && Again) {
    Call(Context, EFI_BROWSER_ACTION_CHANGED, Again, EFI_IFR_TYPE_REF, &Value, &Request);
    Reparse(Context);
    ApplyRequest(Context, Request);
  }
}

void TakeAction(BROWSER_CONTEXT& Context, UINT32 Action, UINT16 DefaultId) {
  if (Action & PAINTER_ACTION_DISCARD) Discard(Context);
  if (Action & PAINTER_ACTION_DEFAULT) StoresLoadDefaults(&Context.Set, DefaultId, FALSE);
  if (Action & PAINTER_ACTION_SUBMIT) Submit(Context);
  if (Action & PAINTER_ACTION_RESET) {
    Context.ResetRequired = TRUE;
    Context.Leave = TRUE;
  }
  if (Action & PAINTER_ACTION_EXIT) Context.Leave = TRUE;
}

// Esc on the first form: leaving with changes asks whether to save them.
void LeaveFirstForm(BROWSER_CONTEXT& Context) {
  if (!StoresChanged(&Context.Set)) {
    Context.Leave = TRUE;
    return;
  }
  const UINT32 Answer = Context.Display->AskSaveOnExit();
  if (Answer == PAINTER_ACTION_SUBMIT) {
    Submit(Context);
    Context.Leave = Context.Status != PAINTER_STATUS_SUBMIT_FAIL;
  } else if (Answer == PAINTER_ACTION_DISCARD) {
    Discard(Context);
    Context.Leave = TRUE;
  }
}

// The statement the engine names, when it is one of the form's: anything else is not acted on.
BROWSER_STATEMENT* Shown(BROWSER_FORM* Form, PAINTER_STATEMENT* Named) {
  BROWSER_STATEMENT* Found = nullptr;
  ForEachStatement(Form, [&](BROWSER_STATEMENT* Statement) {
    if (&Statement->Painter == Named) Found = Statement;
  });
  return Found;
}

EFI_STATUS RunFormSet(BROWSER_CONTEXT& Context, EFI_FORM_ID FormId) {
  BROWSER_CONTEXT* Outer = Current;
  Current = &Context;
  Defer Restore([&] {
    Current = Outer;
    FormSetFree(&Context.Set);
  });
  StoresLoad(&Context.Set);
  FormSetExport(Context.Set.HiiHandle, Context.Exported.Out(), &Context.ExportedSize);
  BROWSER_FORM* First =
      FormId ? FormSetFindForm(&Context.Set, FormId)
             : (ListIsEmpty(&Context.Set.Forms) ? nullptr
                                                : reinterpret_cast<BROWSER_FORM*>(ListFirst(&Context.Set.Forms)));
  if (!First) return EFI_NOT_FOUND;
  OpenForm(Context, First);

  while (!Context.Leave && Context.Form) {
    DISPLAY_RECORDS Records{};
    TRY(BuildDisplay(Context, Records));
    Context.Status = 0;
    Context.FailedCheck = nullptr;
    const EFI_STATUS Status = Context.Display->PresentForm(&Records.Form, &Records.Input);
    if (EFI_ERROR(Status) && Status != EFI_DEVICE_ERROR) return Status;
    PAINTER_USER_INPUT& Input = Records.Input;
    BROWSER_STATEMENT* Selected = Shown(Context.Form, Input.SelectedStatement);
    if (Selected && Selected->IsQuestion) Context.Highlighted = Selected->QuestionId;
    // A buffer the engine hands back is its pool copy, which the browser frees once taken.
    UINT8* Returned = Input.InputValue.Buffer;
    if (Selected && Returned == Selected->ValueBuffer) Returned = nullptr;
    Defer FreeReturned([&] {
      if (Returned) PoolFree(Returned);
    });
    const UINT32 Action = Input.Action;
    if (Action & PAINTER_ACTION_FORM_EXIT) {
      if (Context.HistoryDepth == 0) {
        LeaveFirstForm(Context);
      } else {
        FormExit(Context);
      }
    } else if (Action & (PAINTER_ACTION_NONE | PAINTER_ACTION_GOTO)) {
      continue;
    } else if (Action) {
      TakeAction(Context, Action, Input.DefaultId);
    } else if (Selected && Status != EFI_DEVICE_ERROR) {
      ChangeValue(Context, Selected, Input.InputValue);
    }
  }
  CloseForm(Context);
  return EFI_SUCCESS;
}

// ---- the protocols --------------------------------------------------------------------------------------------

EFI_STATUS EFIAPI SendForm(const EFI_FORM_BROWSER2_PROTOCOL* This, EFI_HII_HANDLE* Handles, UINTN HandleCount,
                           const EFI_GUID* FormSetGuid, EFI_FORM_ID FormId,
                           const EFI_SCREEN_DESCRIPTOR* ScreenDimensions, EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  if (ActionRequest) *ActionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;
  if (!Handles || HandleCount == 0) return EFI_INVALID_PARAMETER;
  void* Display = nullptr;
  if (EFI_ERROR(LibBootServices->LocateProtocol(&FORM_PRESENTATION_PROTOCOL_GUID, nullptr, &Display)))
    return EFI_NOT_FOUND;
  BROWSER_CONTEXT Context{};
  Context.Outer = Current;
  Context.Display = static_cast<FORM_PRESENTATION_PROTOCOL*>(Display);
  EFI_SCREEN_DESCRIPTOR Screen{};
  if (ScreenDimensions) {
    Screen = *ScreenDimensions;
    Context.Screen = &Screen;
  }
  EFI_STATUS Status = EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < HandleCount && Status == EFI_NOT_FOUND; ++Index) {
    Status = FormSetLoad(Handles[Index], FormSetGuid, &Context.Set);
    if (Status == EFI_VOLUME_CORRUPTED) Status = EFI_NOT_FOUND;
  }
  if (EFI_ERROR(Status)) return Status;
  const BOOLEAN Outermost = Current == nullptr;
  Status = RunFormSet(Context, FormId);
  if (Outermost) Context.Display->EndPresentation();
  if (ActionRequest) *ActionRequest = Context.ResetRequired ? EFI_BROWSER_ACTION_REQUEST_RESET : Context.Request;
  return Status;
}

EFI_STATUS EFIAPI BrowserCallback(const EFI_FORM_BROWSER2_PROTOCOL* This, UINTN* ResultsDataSize,
                                  EFI_STRING ResultsData, BOOLEAN RetrieveData, const EFI_GUID* VariableGuid,
                                  const CHAR16* VariableName) {
  if (!ResultsDataSize || (!RetrieveData && !ResultsData)) return EFI_INVALID_PARAMETER;
  if (!Current) return EFI_NOT_FOUND;
  BROWSER_STORE* Store = FormSetFindStore(&Current->Set, VariableGuid, VariableName);
  if (!Store) return EFI_NOT_FOUND;
  if (RetrieveData) return StoreResults(&Current->Set, Store, ResultsDataSize, ResultsData);
  return StoreTakeResults(&Current->Set, Store, ResultsData);
}

EFI_STATUS EFIAPI AddHotKey(EFI_INPUT_KEY* Key, UINT32 Action, UINT16 DefaultId, CHAR16* HelpText) {
  if (!Key) return EFI_INVALID_PARAMETER;
  for (UINTN Index = 0; Index < HotKeyCountValue; ++Index) {
    if (HotKeys[Index].Key.ScanCode == Key->ScanCode) {
      HotKeys[Index] = {*Key, Action, DefaultId, HelpText};
      return EFI_SUCCESS;
    }
  }
  if (HotKeyCountValue == HOT_KEY_MAX) return EFI_OUT_OF_RESOURCES;
  HotKeys[HotKeyCountValue++] = {*Key, Action, DefaultId, HelpText};
  return EFI_SUCCESS;
}

EFI_FORM_BROWSER2_PROTOCOL FormBrowser = {SendForm, BrowserCallback};
// The engine needs only AddHotKey; the browser offers nothing more through the first two members.
FORM_BROWSER_EXTRAS_PROTOCOL BrowserExtras = {nullptr, nullptr, AddHotKey};
}  // namespace

EFI_STATUS BrowserInstall(EFI_SYSTEM_TABLE* SystemTable) {
  EFI_BOOT_SERVICES* Bs = SystemTable->BootServices;
  BrowserBootServices = Bs;
  BrowserHandle = nullptr;
  TRY(Bs->InstallProtocolInterface(&BrowserHandle, &EFI_FORM_BROWSER2_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                   &FormBrowser));
  return Bs->InstallProtocolInterface(&BrowserHandle, &FORM_BROWSER_EXTRAS_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                      &BrowserExtras);
}

void BrowserRemove() {
  EFI_BOOT_SERVICES* Bs = BrowserBootServices;
  if (Bs && BrowserHandle) {
    Bs->UninstallProtocolInterface(BrowserHandle, &FORM_BROWSER_EXTRAS_PROTOCOL_GUID, &BrowserExtras);
    Bs->UninstallProtocolInterface(BrowserHandle, &EFI_FORM_BROWSER2_PROTOCOL_GUID, &FormBrowser);
  }
  BrowserHandle = nullptr;
  BrowserBootServices = nullptr;
  HotKeyCountValue = 0;
}
