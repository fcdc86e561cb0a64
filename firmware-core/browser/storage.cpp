// The browser's copies of the form set's stores: filled from the drivers (ExtractConfig) or the variables, given
// back on submit (RouteConfig, SetVariable), and the question values that live in them.
#include "firmware-core/browser/form_model.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "libraries/hii-forms/config_string.h"
#include "uefi/hii/hii_config_routing.h"
#include "uefi/hii/hii_string.h"

namespace {
template <typename Visit>
void ForEachQuestion(BROWSER_FORM_SET* Set, Visit&& Action) {
  for (LIST_LINK* FormLink = ListFirst(&Set->Forms); !ListIsHead(&Set->Forms, FormLink);
       FormLink = ListNext(&Set->Forms, FormLink)) {
    auto* Form = reinterpret_cast<BROWSER_FORM*>(FormLink);
    for (LIST_LINK* Link = ListFirst(&Form->Statements); !ListIsHead(&Form->Statements, Link);
         Link = ListNext(&Form->Statements, Link)) {
      auto* Statement =
          reinterpret_cast<BROWSER_STATEMENT*>(reinterpret_cast<UINT8*>(Link) - offsetof(BROWSER_STATEMENT, ModelLink));
      if (Statement->IsQuestion) Action(Statement);
    }
  }
}

BOOLEAN Stored(const BROWSER_STATEMENT* Question) {
  return Question->Store && Question->Width && Question->ValueType != EFI_IFR_TYPE_ACTION &&
         Question->ValueType != EFI_IFR_TYPE_REF;
}

BROWSER_NAME_VALUE* NameEntry(BROWSER_STORE* Store, EFI_STRING_ID NameId) {
  for (UINTN Index = 0; Index < Store->NameCount; ++Index)
    if (Store->Names[Index].NameId == NameId) return &Store->Names[Index];
  return nullptr;
}

// The configuration header of a store for its driver, with "&OFFSET=0&WIDTH=" of the whole buffer appended.
CHAR16* WholeRequest(BROWSER_FORM_SET* Set, BROWSER_STORE* Store, BOOLEAN Offsets) {
  PoolPtr<CHAR16> Header(HiiCfgBuildConfigHdr(&Store->Guid, Store->Name, Set->DriverHandle));
  // A driver handle without a device path is addressed by GUID and name alone.
  if (!Header) Header.Reset(HiiCfgBuildConfigHdr(&Store->Guid, Store->Name, nullptr));
  if (!Header) return nullptr;
  if (!Offsets) return Header.Release();
  // Requests carry lower-case digits, as the drivers' header matching expects.
  CHAR16* Request = FormatAppendPrint(Header.Get(), u"&OFFSET=0&WIDTH=%016lx", static_cast<UINT64>(Store->Size));
  return Request ? HiiCfgLowerHex(Request) : nullptr;
}

CHAR16* NameValueRequest(BROWSER_FORM_SET* Set, BROWSER_STORE* Store, BOOLEAN WithValues, BOOLEAN Edited) {
  PoolPtr<CHAR16> Text(HiiCfgBuildConfigHdr(&Store->Guid, nullptr, Set->DriverHandle));
  if (!Text) Text.Reset(HiiCfgBuildConfigHdr(&Store->Guid, nullptr, nullptr));
  for (UINTN Index = 0; Text && Index < Store->NameCount; ++Index) {
    const BROWSER_NAME_VALUE& Entry = Store->Names[Index];
    Text.Reset(WithValues ? FormatAppendPrint(Text.Get(), u"&%s=%lx", Entry.Name, Edited ? Entry.Edit : Entry.Saved)
                          : FormatAppendPrint(Text.Get(), u"&%s", Entry.Name));
  }
  return Text ? HiiCfgLowerHex(Text.Release()) : nullptr;
}

UINT64 HexValue(const CHAR16* Text, const CHAR16** End) {
  UINT64 Value = 0;
  for (; *Text && *Text != u'&'; ++Text) {
    const CHAR16 Char = *Text;
    const UINT64 Digit = Char >= u'0' && Char <= u'9'   ? UINT64(Char - u'0')
                         : Char >= u'a' && Char <= u'f' ? UINT64(Char - u'a' + 10)
                         : Char >= u'A' && Char <= u'F' ? UINT64(Char - u'A' + 10)
                                                        : 16;
    if (Digit == 16) break;
    Value = Value << 4 | Digit;
  }
  *End = Text;
  return Value;
}

// Takes "Name=hex" pairs of Text into the store's edited values.
void TakeNameValues(BROWSER_STORE* Store, const CHAR16* Text, BOOLEAN AlsoSaved) {
  for (UINTN Index = 0; Index < Store->NameCount; ++Index) {
    BROWSER_NAME_VALUE& Entry = Store->Names[Index];
    const UINTN Length = StrLength(Entry.Name);
    for (const CHAR16* At = Text; (At = StrFind(At, Entry.Name)) != nullptr; At += Length) {
      const BOOLEAN Starts = At == Text || At[-1] == u'&';
      if (!Starts || At[Length] != u'=') continue;
      const CHAR16* End = nullptr;
      Entry.Edit = HexValue(At + Length + 1, &End);
      if (AlsoSaved) Entry.Saved = Entry.Edit;
      break;
    }
  }
}

void CollectNames(BROWSER_FORM_SET* Set) {
  ForEachQuestion(Set, [&](BROWSER_STATEMENT* Question) {
    BROWSER_STORE* Store = Question->Store;
    if (!Store || Store->Kind != STORE_NAME_VALUE || NameEntry(Store, Question->VarOffset)) return;
    if (Store->NameCount == NAME_VALUE_MAX) return;
    // A store's names are not translated: any language that holds the string will do.
    CHAR16* Name = HiiStringGetBestLang(Set->HiiHandle, Question->VarOffset, nullptr);
    if (!Name) return;
    Store->Names[Store->NameCount++] = {Question->VarOffset, Name, 0, 0};
  });
}

void CopyValue(PAINTER_VALUE* Value, const UINT8* Bytes, UINTN Width) {
  MemZero(&Value->Value, sizeof(Value->Value));
  MemCopy(&Value->Value, Bytes, Width < sizeof(Value->Value) ? Width : sizeof(Value->Value));
}

EFI_STATUS LoadBuffer(BROWSER_FORM_SET* Set, BROWSER_STORE* Store) {
  if (Store->Kind == STORE_EFI_VARIABLE) {
    UINTN Size = Store->Size;
    UINT32 Attributes = 0;
    TRY(LibRuntimeServices->GetVariable(Store->Name, &Store->Guid, &Attributes, &Size, Store->Edit));
    return EFI_SUCCESS;
  }
  if (!Set->ConfigAccess || !LibHiiConfigRouting) return EFI_NOT_FOUND;
  PoolPtr<CHAR16> Request(WholeRequest(Set, Store, TRUE));
  if (!Request) return EFI_OUT_OF_RESOURCES;
  EFI_STRING Progress = nullptr;
  PoolPtr<CHAR16> Results;
  TRY(Set->ConfigAccess->ExtractConfig(Set->ConfigAccess, Request.Get(), &Progress, Results.Out()));
  if (!Results) return EFI_NOT_FOUND;
  UINTN Size = Store->Size;
  return LibHiiConfigRouting->ConfigToBlock(LibHiiConfigRouting, Results.Get(), Store->Edit, &Size, &Progress);
}

EFI_STATUS LoadNameValues(BROWSER_FORM_SET* Set, BROWSER_STORE* Store) {
  if (!Set->ConfigAccess || Store->NameCount == 0) return EFI_NOT_FOUND;
  PoolPtr<CHAR16> Request(NameValueRequest(Set, Store, FALSE, FALSE));
  if (!Request) return EFI_OUT_OF_RESOURCES;
  EFI_STRING Progress = nullptr;
  PoolPtr<CHAR16> Results;
  TRY(Set->ConfigAccess->ExtractConfig(Set->ConfigAccess, Request.Get(), &Progress, Results.Out()));
  if (!Results) return EFI_NOT_FOUND;
  TakeNameValues(Store, Results.Get(), TRUE);
  return EFI_SUCCESS;
}

EFI_STATUS LoadStore(BROWSER_FORM_SET* Set, BROWSER_STORE* Store) {
  const EFI_STATUS Status = Store->Kind == STORE_NAME_VALUE ? LoadNameValues(Set, Store) : LoadBuffer(Set, Store);
  Store->Loaded = !EFI_ERROR(Status);
  if (Store->Loaded && Store->Kind != STORE_NAME_VALUE) MemCopy(Store->Saved, Store->Edit, Store->Size);
  return Status;
}

EFI_STATUS SubmitStore(BROWSER_FORM_SET* Set, BROWSER_STORE* Store) {
  if (Store->Kind == STORE_EFI_VARIABLE) {
    TRY(LibRuntimeServices->SetVariable(Store->Name, &Store->Guid, Store->Attributes, Store->Size, Store->Edit));
    MemCopy(Store->Saved, Store->Edit, Store->Size);
    Store->Loaded = TRUE;
    return EFI_SUCCESS;
  }
  if (!Set->ConfigAccess || !LibHiiConfigRouting) return EFI_NOT_FOUND;
  PoolPtr<CHAR16> Config;
  if (Store->Kind == STORE_NAME_VALUE) {
    Config.Reset(NameValueRequest(Set, Store, TRUE, TRUE));
  } else {
    PoolPtr<CHAR16> Request(WholeRequest(Set, Store, TRUE));
    if (Request) Config.Reset(HiiCfgBlockToConfig(Request.Get(), Store->Edit, Store->Size));
  }
  if (!Config) return EFI_OUT_OF_RESOURCES;
  EFI_STRING Progress = nullptr;
  TRY(Set->ConfigAccess->RouteConfig(Set->ConfigAccess, Config.Get(), &Progress));
  // The driver may have changed what it keeps: read it back.
  if (EFI_ERROR(LoadStore(Set, Store))) {
    if (Store->Kind == STORE_NAME_VALUE) {
      for (UINTN Index = 0; Index < Store->NameCount; ++Index) Store->Names[Index].Saved = Store->Names[Index].Edit;
    } else {
      MemCopy(Store->Saved, Store->Edit, Store->Size);
    }
  }
  return EFI_SUCCESS;
}

BOOLEAN StoreChanged(const BROWSER_STORE* Store) {
  if (Store->Kind == STORE_NAME_VALUE) {
    for (UINTN Index = 0; Index < Store->NameCount; ++Index)
      if (Store->Names[Index].Edit != Store->Names[Index].Saved) return TRUE;
    return FALSE;
  }
  return MemCompare(Store->Edit, Store->Saved, Store->Size) != 0;
}

template <typename Visit>
void ForEachStore(BROWSER_FORM_SET* Set, Visit&& Action) {
  for (LIST_LINK* Link = ListFirst(&Set->Stores); !ListIsHead(&Set->Stores, Link); Link = ListNext(&Set->Stores, Link))
    Action(reinterpret_cast<BROWSER_STORE*>(Link));
}
}  // namespace

namespace {
// A date or time question without a store, or with the time storage flag, is the real-time clock.
BOOLEAN OnClock(const BROWSER_STATEMENT* Question) {
  const UINT8 Op = Question->Op[0];
  if (Op != EFI_IFR_DATE_OP && Op != EFI_IFR_TIME_OP) return FALSE;
  return (Question->Op[13] & EFI_QF_DATE_STORAGE) == QF_DATE_STORAGE_TIME;
}

BOOLEAN ClockRead(const BROWSER_STATEMENT* Question, PAINTER_VALUE* Value) {
  EFI_TIME Now{};
  if (!LibRuntimeServices || EFI_ERROR(LibRuntimeServices->GetTime(&Now, nullptr))) return FALSE;
  Value->Type = Question->ValueType;
  MemZero(&Value->Value, sizeof(Value->Value));
  if (Question->Op[0] == EFI_IFR_DATE_OP) {
    const EFI_HII_DATE Date = {Now.Year, Now.Month, Now.Day};
    MemCopy(&Value->Value, &Date, sizeof(Date));
  } else {
    const EFI_HII_TIME Time = {Now.Hour, Now.Minute, Now.Second};
    MemCopy(&Value->Value, &Time, sizeof(Time));
  }
  return TRUE;
}

EFI_STATUS ClockWrite(const BROWSER_STATEMENT* Question, const PAINTER_VALUE* Value) {
  EFI_TIME Now{};
  if (!LibRuntimeServices) return EFI_NOT_READY;
  TRY(LibRuntimeServices->GetTime(&Now, nullptr));
  if (Question->Op[0] == EFI_IFR_DATE_OP) {
    EFI_HII_DATE Date;
    MemCopy(&Date, &Value->Value, sizeof(Date));
    Now.Year = Date.Year, Now.Month = Date.Month, Now.Day = Date.Day;
  } else {
    EFI_HII_TIME Time;
    MemCopy(&Time, &Value->Value, sizeof(Time));
    Now.Hour = Time.Hour, Now.Minute = Time.Minute, Now.Second = Time.Second;
  }
  return LibRuntimeServices->SetTime(&Now);
}
}  // namespace

UINT64 QuestionNumber(BROWSER_FORM_SET* FormSet, BROWSER_STATEMENT* Question) {
  PAINTER_VALUE Value{};
  QuestionReadValue(FormSet, Question, &Value);
  if (Question->ValueType == EFI_IFR_TYPE_BUFFER || Question->ValueType == EFI_IFR_TYPE_STRING) {
    UINT64 Number = 0;
    MemCopy(&Number, Question->ValueBuffer, Question->Width < 8 ? Question->Width : 8);
    return Number;
  }
  UINT64 Number = 0;
  MemCopy(&Number, &Value.Value, sizeof(Number));
  return Number;
}

void QuestionReadValue(BROWSER_FORM_SET* FormSet, BROWSER_STATEMENT* Question, PAINTER_VALUE* Value) {
  if (OnClock(Question) && ClockRead(Question, Value)) return;
  if (!Stored(Question)) {
    if (Value != &Question->Painter.CurrentValue) *Value = Question->Painter.CurrentValue;
    return;
  }
  BROWSER_STORE* Store = Question->Store;
  Value->Type = Question->ValueType;
  if (Store->Kind == STORE_NAME_VALUE) {
    const BROWSER_NAME_VALUE* Entry = NameEntry(Store, Question->VarOffset);
    const UINT64 Number = Entry ? Entry->Edit : 0;
    CopyValue(Value, reinterpret_cast<const UINT8*>(&Number), Question->Width < 8 ? Question->Width : 8);
    return;
  }
  const UINT8* Bytes = Store->Edit + Question->VarOffset;
  if (Question->ValueBuffer) {
    MemCopy(Question->ValueBuffer, Bytes, Question->Width);
    Value->Buffer = Question->ValueBuffer;
    Value->BufferLen =
        static_cast<UINT16>(Question->Width + (Question->ValueType == EFI_IFR_TYPE_STRING ? sizeof(CHAR16) : 0));
    MemZero(&Value->Value, sizeof(Value->Value));
    return;
  }
  CopyValue(Value, Bytes, Question->Width);
}

EFI_STATUS QuestionWriteValue(BROWSER_FORM_SET* FormSet, BROWSER_STATEMENT* Question, const PAINTER_VALUE* Value) {
  // The clock takes a change at once: it has no copy to submit later.
  if (OnClock(Question)) return ClockWrite(Question, Value);
  if (!Stored(Question)) {
    PAINTER_VALUE& Current = Question->Painter.CurrentValue;
    Current.Type = Question->ValueType ? Question->ValueType : Value->Type;
    Current.Value = Value->Value;
    if (Question->ValueBuffer && Value->Buffer && Value->Buffer != Question->ValueBuffer) {
      const UINTN Size = Value->BufferLen < Question->Width ? Value->BufferLen : Question->Width;
      MemZero(Question->ValueBuffer, Question->Width);
      MemCopy(Question->ValueBuffer, Value->Buffer, Size);
    }
    if (Question->ValueBuffer) {
      Current.Buffer = Question->ValueBuffer;
      Current.BufferLen = Question->Width;
    }
    return EFI_SUCCESS;
  }
  BROWSER_STORE* Store = Question->Store;
  if (Store->Kind == STORE_NAME_VALUE) {
    BROWSER_NAME_VALUE* Entry = NameEntry(Store, Question->VarOffset);
    if (!Entry) return EFI_NOT_FOUND;
    Entry->Edit = 0;
    MemCopy(&Entry->Edit, &Value->Value, Question->Width < 8 ? Question->Width : 8);
    return EFI_SUCCESS;
  }
  UINT8* Bytes = Store->Edit + Question->VarOffset;
  if (Question->ValueBuffer) {
    if (!Value->Buffer) return EFI_INVALID_PARAMETER;
    // The source may be shorter than the field, or fill it without a terminator.
    const UINTN Size = Value->BufferLen < Question->Width ? Value->BufferLen : Question->Width;
    if (Value->Buffer != Question->ValueBuffer) {
      MemZero(Question->ValueBuffer, Question->Width + sizeof(CHAR16));
      MemCopy(Question->ValueBuffer, Value->Buffer, Size);
    }
    MemCopy(Bytes, Question->ValueBuffer, Question->Width);
    return EFI_SUCCESS;
  }
  MemCopy(Bytes, &Value->Value, Question->Width);
  return EFI_SUCCESS;
}

BOOLEAN QuestionDefault(BROWSER_STATEMENT* Question, UINT16 DefaultId, PAINTER_VALUE* Value) {
  MemZero(&Value->Value, sizeof(Value->Value));
  Value->Type = Question->ValueType;
  for (UINTN Index = 0; Index < Question->DefaultCount; ++Index) {
    if (Question->Defaults[Index].DefaultId != DefaultId) continue;
    Value->Value = Question->Defaults[Index].Value;
    return TRUE;
  }
  const UINT8* Op = Question->Op;
  if (Op[0] == EFI_IFR_CHECKBOX_OP) {
    const UINT8 Bit = DefaultId == EFI_HII_DEFAULT_CLASS_STANDARD        ? 0x1
                      : DefaultId == EFI_HII_DEFAULT_CLASS_MANUFACTURING ? 0x2
                                                                         : 0;
    Value->Value.b = (Op[13] & Bit) != 0;
    return Bit != 0 && (Op[13] & Bit);
  }
  // A one-of without a default starts at its first option.
  if (Op[0] == EFI_IFR_ONE_OF_OP && !ListIsEmpty(&Question->OptionList)) {
    auto* Option = reinterpret_cast<BROWSER_OPTION*>(reinterpret_cast<UINT8*>(ListFirst(&Question->OptionList)) -
                                                     offsetof(BROWSER_OPTION, ModelLink));
    const UINT8* OptionOp = reinterpret_cast<const UINT8*>(Option->Painter.OptionOpCode);
    MemCopy(&Value->Value, OptionOp + 6, (OptionOp[1] & 0x7F) - 6u < 8u ? (OptionOp[1] & 0x7F) - 6u : 8u);
    return TRUE;
  }
  // An ordered list lists its options in their order.
  if (Op[0] == EFI_IFR_ORDERED_LIST_OP && Question->ValueBuffer) {
    const UINTN Element = Question->Width / (Op[13] ? Op[13] : 1);
    UINTN At = 0;
    MemZero(Question->ValueBuffer, Question->Width);
    for (LIST_LINK* Link = ListFirst(&Question->OptionList);
         !ListIsHead(&Question->OptionList, Link) && At + Element <= Question->Width;
         Link = ListNext(&Question->OptionList, Link), At += Element) {
      auto* Option =
          reinterpret_cast<BROWSER_OPTION*>(reinterpret_cast<UINT8*>(Link) - offsetof(BROWSER_OPTION, ModelLink));
      const UINT8* OptionOp = reinterpret_cast<const UINT8*>(Option->Painter.OptionOpCode);
      const UINTN Have = (OptionOp[1] & 0x7F) - 6u;
      MemCopy(Question->ValueBuffer + At, OptionOp + 6, Have < Element ? Have : Element);
    }
    Value->Buffer = Question->ValueBuffer;
    Value->BufferLen = Question->Width;
    return TRUE;
  }
  if (Question->ValueBuffer) {
    MemZero(Question->ValueBuffer, Question->Width + sizeof(CHAR16));
    Value->Buffer = Question->ValueBuffer;
    Value->BufferLen = Question->Width;
  }
  return FALSE;
}

void StoresLoad(BROWSER_FORM_SET* FormSet) {
  CollectNames(FormSet);
  ForEachStore(FormSet, [&](BROWSER_STORE* Store) { LoadStore(FormSet, Store); });
  StoresLoadDefaults(FormSet, EFI_HII_DEFAULT_CLASS_STANDARD, TRUE);
  // What the defaults put into stores that could not be read is what the form starts from.
  ForEachStore(FormSet, [&](BROWSER_STORE* Store) {
    if (Store->Loaded) return;
    if (Store->Kind == STORE_NAME_VALUE) {
      for (UINTN Index = 0; Index < Store->NameCount; ++Index) Store->Names[Index].Saved = Store->Names[Index].Edit;
    } else {
      MemCopy(Store->Saved, Store->Edit, Store->Size);
    }
  });
}

EFI_STATUS StoresSubmit(BROWSER_FORM_SET* FormSet) {
  EFI_STATUS First = EFI_SUCCESS;
  ForEachStore(FormSet, [&](BROWSER_STORE* Store) {
    if (!StoreChanged(Store)) return;
    const EFI_STATUS Status = SubmitStore(FormSet, Store);
    if (EFI_ERROR(Status) && !EFI_ERROR(First)) First = Status;
  });
  return First;
}

void StoresDiscard(BROWSER_FORM_SET* FormSet) {
  ForEachStore(FormSet, [&](BROWSER_STORE* Store) {
    if (Store->Kind == STORE_NAME_VALUE) {
      for (UINTN Index = 0; Index < Store->NameCount; ++Index) Store->Names[Index].Edit = Store->Names[Index].Saved;
    } else {
      MemCopy(Store->Edit, Store->Saved, Store->Size);
    }
  });
}

BOOLEAN StoresChanged(BROWSER_FORM_SET* FormSet) {
  BOOLEAN Changed = FALSE;
  ForEachStore(FormSet, [&](BROWSER_STORE* Store) { Changed |= StoreChanged(Store); });
  return Changed;
}

void StoresLoadDefaults(BROWSER_FORM_SET* FormSet, UINT16 DefaultId, BOOLEAN OnlyUnloaded) {
  ForEachQuestion(FormSet, [&](BROWSER_STATEMENT* Question) {
    if (Question->ValueType == EFI_IFR_TYPE_ACTION || Question->ValueType == EFI_IFR_TYPE_REF ||
        Question->ValueType == EFI_IFR_TYPE_OTHER)
      return;
    if (OnlyUnloaded && Stored(Question) && Question->Store->Loaded) return;
    if (OnClock(Question) && OnlyUnloaded) return;
    PAINTER_VALUE Value{};
    const BOOLEAN Has = QuestionDefault(Question, DefaultId, &Value);
    if (OnClock(Question) && !Has) return;
    // Loading the defaults of a store changes only questions that have one; a first fill takes zeros too.
    if (Has || OnlyUnloaded) QuestionWriteValue(FormSet, Question, &Value);
  });
}

void StoresCarryOver(BROWSER_FORM_SET* Old, BROWSER_FORM_SET* New) {
  ForEachStore(New, [&](BROWSER_STORE* Store) {
    BROWSER_STORE* Before = FormSetFindStore(Old, &Store->Guid, Store->Name);
    if (!Before || Before->Kind != Store->Kind) return;
    Store->Loaded = Before->Loaded;
    if (Store->Kind == STORE_NAME_VALUE) {
      for (UINTN Index = 0; Index < Store->NameCount; ++Index) {
        if (BROWSER_NAME_VALUE* Entry = NameEntry(Before, Store->Names[Index].NameId)) {
          Store->Names[Index].Edit = Entry->Edit;
          Store->Names[Index].Saved = Entry->Saved;
        }
      }
      return;
    }
    const UINTN Size = Store->Size < Before->Size ? Store->Size : Before->Size;
    MemCopy(Store->Edit, Before->Edit, Size);
    MemCopy(Store->Saved, Before->Saved, Size);
  });
  // Questions without storage keep their values by question id.
  ForEachQuestion(New, [&](BROWSER_STATEMENT* Question) {
    if (Stored(Question) || OnClock(Question)) return;
    BROWSER_STATEMENT* Before = FormSetFindQuestion(Old, Question->QuestionId);
    if (!Before || Before->Op[0] != Question->Op[0] || Stored(Before)) return;
    PAINTER_VALUE Value = Before->Painter.CurrentValue;
    QuestionWriteValue(New, Question, &Value);
  });
}

EFI_STATUS StoreResults(BROWSER_FORM_SET* FormSet, BROWSER_STORE* Store, UINTN* Size, CHAR16* Results) {
  PoolPtr<CHAR16> Text;
  const CHAR16* Body = nullptr;
  if (Store->Kind == STORE_NAME_VALUE) {
    Text.Reset(NameValueRequest(FormSet, Store, TRUE, TRUE));
    Body = Text ? StrFind(Text.Get(), u"&PATH=") : nullptr;
    if (Body) Body = StrFind(Body + 1, u"&");
    Body = Body ? Body + 1 : u"";
  } else {
    PoolPtr<CHAR16> Request(static_cast<CHAR16*>(PoolAllocZeroed((HII_CFG_ZERO_HEADER_LENGTH + 34) * sizeof(CHAR16))));
    if (!Request) return EFI_OUT_OF_RESOURCES;
    FormatSPrint(Request.Get(), (HII_CFG_ZERO_HEADER_LENGTH + 34) * sizeof(CHAR16), u"%s&OFFSET=0&WIDTH=%016lx",
                 HII_CFG_ZERO_HEADER, static_cast<UINT64>(Store->Size));
    Text.Reset(HiiCfgBlockToConfig(Request.Get(), Store->Edit, Store->Size));
    if (Text && StrLength(Text.Get()) > HII_CFG_ZERO_HEADER_LENGTH) Body = Text.Get() + HII_CFG_ZERO_HEADER_LENGTH + 1;
  }
  if (!Body) return EFI_OUT_OF_RESOURCES;
  const UINTN Needed = StrByteSize(Body);
  if (*Size < Needed || !Results) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  MemCopy(Results, Body, Needed);
  *Size = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS StoreTakeResults(BROWSER_FORM_SET* FormSet, BROWSER_STORE* Store, const CHAR16* Results) {
  if (Store->Kind == STORE_NAME_VALUE) {
    TakeNameValues(Store, Results, FALSE);
    return EFI_SUCCESS;
  }
  if (!LibHiiConfigRouting) return EFI_NOT_FOUND;
  PoolPtr<CHAR16> Response(FormatAppendPrint(nullptr, u"%s&%s", HII_CFG_ZERO_HEADER, Results));
  if (!Response) return EFI_OUT_OF_RESOURCES;
  UINTN Size = Store->Size;
  EFI_STRING Progress = nullptr;
  return LibHiiConfigRouting->ConfigToBlock(LibHiiConfigRouting, Response.Get(), Store->Edit, &Size, &Progress);
}
