// The form set's configuration access: the varstore image for the browser, the "Attempt Secure Boot" store,
// and the callback that runs each question's action.
#include "foundation/defer.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/services/variables.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "key_config.h"
#include "libraries/hii-forms/config_string.h"
#include "libraries/net/popup.h"
#include "tolv/secure_boot.h"
#include "uefi/global_variable.h"
#include "uefi/hii/hii_config_routing.h"

namespace {
constexpr UINTN POPUP_ATTRIBUTE = 0x17;  // light grey on blue
constexpr UINTN VARSTORE_SIZE = sizeof(SECUREBOOT_CONFIGURATION);
static_assert(VARSTORE_SIZE == 92);

// Set when the "Customize Secure Boot" one-of's form opens and cleared when it changes; while set, the one-of
// reads "Standard".
bool EnteredCustomForm;
bool ModeFormOpen;
bool ModeChanged;

SB_CFG_PRIVATE* PrivateOf(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This) {
  return reinterpret_cast<SB_CFG_PRIVATE*>(reinterpret_cast<UINTN>(This) - offsetof(SB_CFG_PRIVATE, ConfigAccess));
}

EFI_INPUT_KEY Popup(const CHAR16* First, const CHAR16* Second = nullptr) {
  EFI_INPUT_KEY Key = {};
  if (Second) {
    UefiShowPopUp(POPUP_ATTRIBUTE, &Key, First, Second, nullptr);
  } else {
    UefiShowPopUp(POPUP_ATTRIBUTE, &Key, First, nullptr);
  }
  return Key;
}

bool Confirmed(const EFI_INPUT_KEY& Key) { return Key.UnicodeChar == u'y' || Key.UnicodeChar == u'Y'; }

bool SecureBootEnableExists() {
  UINTN Size = 0;
  return LibRuntimeServices->GetVariable(SECURE_BOOT_ENABLE_NAME, &SECURE_BOOT_ENABLE_VARIABLE_GUID, nullptr, &Size,
                                         nullptr) == EFI_BUFFER_TOO_SMALL;
}

UINT8 FirstByte(const CHAR16* Name, const EFI_GUID* Guid) {
  UINT8 Value = 0;
  UINTN Size = 1;
  return EFI_ERROR(LibRuntimeServices->GetVariable(Name, Guid, nullptr, &Size, &Value)) ? 0 : Value;
}

void ShowModeAndState(SB_CFG_PRIVATE* Private, UINT8 Mode) {
  const CHAR16* State = FirstByte(u"SecureBoot", &EFI_GLOBAL_VARIABLE) == 1 ? u"Enabled" : u"Disabled";
  HiiStringSetAllLangs(Private->HiiHandle, SB_CFG_STRING_STATE, State, nullptr);
  if (const CHAR16* Name = SbCfgModeName(Mode))
    HiiStringSetAllLangs(Private->HiiHandle, SB_CFG_STRING_MODE, Name, nullptr);
}

// The mode one-of's change, by the pairs of modes the form offers.
EFI_STATUS ChangeMode(SB_CFG_PRIVATE* Private, SECUREBOOT_CONFIGURATION* Copy, EFI_IFR_TYPE_VALUE* Value) {
  const UINT8 Current = Copy->CurrentMode;
  const UINT8 Target = Value->u8;
  auto Is = [&](UINT8 From, UINT8 To) { return Current == From && Target == To; };
  const bool Confirm = Is(SB_MODE_USER, SB_MODE_AUDIT) || Is(SB_MODE_USER, SB_MODE_DEPLOYED) ||
                       Is(SB_MODE_SETUP, SB_MODE_AUDIT) ||
                       (Is(SB_MODE_DEPLOYED, SB_MODE_USER) && Copy->PhysicalPresent);
  const bool PkChange = Is(SB_MODE_SETUP, SB_MODE_USER) || Is(SB_MODE_USER, SB_MODE_SETUP) ||
                        Is(SB_MODE_AUDIT, SB_MODE_DEPLOYED) || Is(SB_MODE_DEPLOYED, SB_MODE_SETUP);
  if (Confirm) {
    if (!Confirmed(Popup(u"Are you sure you want to switch secure boot mode?",
                         u"Press 'Y' to switch secure boot mode, 'N' to discard change and return"))) {
      Value->u8 = Current;
      return EFI_SUCCESS;
    }
  } else if (PkChange) {
    Popup(u"Secure boot mode tranistion requires PK change", u"Please go to link below to update PK");
  } else {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_STATUS Status = SbCfgModeTransition(Current, Target);
  UINT8 Now = Current;
  SbCfgGetCurrentMode(&Now);
  if (Now != Copy->CurrentMode) {
    Copy->CurrentMode = Now;
    ModeChanged = true;
    ShowModeAndState(Private, Now);
  }
  return Status;
}

// The enrol forms' picker references, by question id: target and the dbx form's format.
UINT32 PickerTargetOf(EFI_QUESTION_ID Question) {
  switch (Question) {
    case QUESTION_ID_PICK_PK_FILE: return PICK_PK;
    case QUESTION_ID_PICK_KEK_FILE: return PICK_KEK;
    case QUESTION_ID_PICK_DB_FILE: return PICK_DB;
    case QUESTION_ID_PICK_DBX_FILE: return PICK_DBX;
    case QUESTION_ID_PICK_DBT_FILE: return PICK_DBT;
    default: return PICK_NONE;
  }
}

struct DATABASE_PAGE {
  EFI_QUESTION_ID Reference;
  const CHAR16* Name;
  const EFI_GUID* Vendor;
  UINT16 Label;
  EFI_FORM_ID Form;
  UINT16 Base;
};
const DATABASE_PAGE PAGES[] = {
    {QUESTION_ID_TO_DELETE_KEK, u"KEK", &EFI_GLOBAL_VARIABLE, LABEL_KEK_ROWS, FORM_ID_DELETE_KEK, 0x2000},
    {QUESTION_ID_TO_DELETE_DB, u"db", &EFI_IMAGE_SECURITY_DATABASE_GUID, LABEL_DB_ROWS, FORM_ID_DELETE_DB, 0x3000},
    {QUESTION_ID_TO_DELETE_DBX, u"dbx", &EFI_IMAGE_SECURITY_DATABASE_GUID, LABEL_DBX_ROWS, FORM_ID_DELETE_DBX, 0x4000},
    {QUESTION_ID_TO_DELETE_DBT, u"dbt", &EFI_IMAGE_SECURITY_DATABASE_GUID, LABEL_DBT_ROWS, FORM_ID_DELETE_DBT, 0x5000},
};

const EFI_FORM_ID* EnrolFormOf(EFI_QUESTION_ID Question) {
  static const struct {
    EFI_QUESTION_ID Question;
    EFI_FORM_ID Form;
  } FORMS[] = {{QUESTION_ID_TO_KEK_OPTIONS, FORM_ID_ENROLL_KEK},
               {QUESTION_ID_TO_DB_OPTIONS, FORM_ID_ENROLL_DB},
               {QUESTION_ID_TO_DBX_OPTIONS, FORM_ID_ENROLL_DBX},
               {QUESTION_ID_TO_DBT_OPTIONS, FORM_ID_ENROLL_DBT}};
  for (const auto& Row : FORMS) {
    if (Row.Question == Question) return &Row.Form;
  }
  return nullptr;
}

void EnrolFailed(EFI_STATUS Status, const CHAR16* Why) {
  if (EFI_ERROR(Status)) Popup(u"ERROR: Unsupported file type!", Why);
}

constexpr const CHAR16* X509_AND_IMAGES = u"Only supports DER-encoded X509 certificate and executable EFI image";

EFI_STATUS Changing(SB_CFG_PRIVATE* Private, SECUREBOOT_CONFIGURATION* Copy, EFI_QUESTION_ID Question,
                    EFI_IFR_TYPE_VALUE* Value, bool* OutOfResources) {
  if (Question == QUESTION_ID_ATTEMPT_SECURE_BOOT) {
    if (!SecureBootEnableExists()) return EFI_SUCCESS;
    if (EFI_ERROR(SbCfgSaveSecureBootEnable(Value->u8))) {
      Popup(u"Only Physical Presence User could disable secure boot!");
      return EFI_UNSUPPORTED;
    }
    Popup(u"Configuration changed, please reset the platform to take effect!");
    return EFI_SUCCESS;
  }
  if (Question == QUESTION_ID_TO_CUSTOM_OPTIONS) {
    CertPickForgetMenus();
    return EFI_SUCCESS;
  }
  if (const EFI_FORM_ID* Form = EnrolFormOf(Question)) {
    MemZero(Copy->SignatureGuid, sizeof(Copy->SignatureGuid));
    if (!Private->OwnerGuid) {
      Private->OwnerGuid = static_cast<EFI_GUID*>(PoolAllocZeroed(sizeof(EFI_GUID)));
      if (!Private->OwnerGuid) {
        *OutOfResources = true;
        return EFI_OUT_OF_RESOURCES;
      }
    }
    CertPickClearForm(*Form, Private);
    return EFI_SUCCESS;
  }
  if (const UINT32 Target = PickerTargetOf(Question)) {
    Private->PickerTarget = Target;
    Private->PickerState = PICK_START;
    if (Target == PICK_DBX) Copy->CertificateFormat = 2;
    CertPickUpdateFromSelection(Private, 0);
    return EFI_SUCCESS;
  }
  if (Question == QUESTION_ID_DELETE_PK) {
    if (Value->b == 0) return EFI_SUCCESS;
    if (!Confirmed(Popup(u"Are you sure you want to delete PK? Secure boot will be disabled!",
                         u"Press 'Y' to delete PK and exit, 'N' to discard change and return"))) {
      return EFI_SUCCESS;
    }
    const EFI_STATUS Status = SbCfgDeletePk();
    if (EFI_ERROR(Status)) Popup(u"Only Physical Presence User could delete PK in custom mode!");
    return Status;
  }
  for (const auto& Page : PAGES) {
    if (Question == Page.Reference) {
      SbCfgBuildDeletePage(Private, Page.Name, Page.Vendor, Page.Label, Page.Form, Page.Base);
      return EFI_SUCCESS;
    }
  }
  EFI_STATUS Status = EFI_SUCCESS;
  switch (Question) {
    case QUESTION_ID_COMMIT_KEK:
      Status = SbCfgEnrollKek(Private);
      EnrolFailed(Status, u"Only supports DER-encoded X509 certificate");
      return Status;
    case QUESTION_ID_COMMIT_DB:
      Status = SbCfgEnrollToDatabase(Private, u"db");
      EnrolFailed(Status, X509_AND_IMAGES);
      return Status;
    case QUESTION_ID_COMMIT_DBX:
      if (SbCfgIsX509Revoked(Private)) {
        Popup(u"Enrollment failed! Same certificate had already been in the dbx!");
        return EFI_SUCCESS;
      }
      Status = Copy->CertificateFormat < 5
                   ? SbCfgEnrollX509HashToDbx(Private, Copy->CertificateFormat, &Copy->RevocationDate,
                                              &Copy->RevocationTime, Copy->AlwaysRevocation)
                   : SbCfgEnrollToDatabase(Private, u"dbx");
      EnrolFailed(Status, X509_AND_IMAGES);
      return Status;
    case QUESTION_ID_COMMIT_DBT:
      Status = SbCfgEnrollToDatabase(Private, u"dbt");
      EnrolFailed(Status, u"Only supports DER-encoded X509 certificate.");
      return Status;
    case QUESTION_ID_MODE_TRANSITION: return ChangeMode(Private, Copy, Value);
    default: break;
  }
  if (Question >= 0xC000) {
    CertPickUpdateFromSelection(Private, Question);
  } else if (Question >= 0x2000 && Question < 0x3000) {
    SbCfgDeleteKekEntry(Private, Question);
  } else if (Question >= 0x3000 && Question < 0x6000) {
    const auto& Page = PAGES[(Question - 0x2000) / 0x1000];
    SbCfgDeleteSignatureEntry(Private, Page.Name, Page.Vendor, Page.Label, Page.Form, Page.Base, Question - Page.Base);
  }
  return EFI_SUCCESS;
}

EFI_STATUS Changed(SB_CFG_PRIVATE* Private, SECUREBOOT_CONFIGURATION* Copy, EFI_QUESTION_ID Question,
                   EFI_BROWSER_ACTION_REQUEST* Request) {
  switch (Question) {
    case QUESTION_ID_ATTEMPT_SECURE_BOOT: *Request = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY; return EFI_SUCCESS;
    case QUESTION_ID_COMMIT_PK: {
      const EFI_STATUS Status = SbCfgEnrollPk(Private);
      if (!EFI_ERROR(Status)) {
        *Request = EFI_BROWSER_ACTION_REQUEST_RESET;
        return EFI_SUCCESS;
      }
      CHAR16 Text[100];
      FormatSPrint(Text, sizeof(Text), u"Only DER encoded certificate file (%s) is supported.", u"*.cer/der/crt");
      Popup(u"ERROR: Unsupported file type!", Text);
      return Status;
    }
    case QUESTION_ID_DISCARD_DB:
    case QUESTION_ID_DISCARD_PK:
    case QUESTION_ID_DISCARD_KEK:
    case QUESTION_ID_DISCARD_DBX:
    case QUESTION_ID_DISCARD_DBT:
      SbCfgReleaseChoice(Private);
      *Request = EFI_BROWSER_ACTION_REQUEST_EXIT;
      return EFI_SUCCESS;
    case QUESTION_ID_CUSTOMIZE: EnteredCustomForm = false; return EFI_SUCCESS;
    case QUESTION_ID_MODE_TRANSITION:
      ModeFormOpen = false;
      if (ModeChanged) *Request = EFI_BROWSER_ACTION_REQUEST_RESET;
      ModeChanged = false;
      return EFI_SUCCESS;
    case QUESTION_ID_KEK_OWNER:
    case QUESTION_ID_DB_OWNER:
    case QUESTION_ID_DBX_OWNER:
    case QUESTION_ID_DBT_OWNER: {
      if (!Private->OwnerGuid) {
        Private->OwnerGuid = static_cast<EFI_GUID*>(PoolAllocZeroed(sizeof(EFI_GUID)));
        if (!Private->OwnerGuid) return EFI_OUT_OF_RESOURCES;
      }
      const UINTN Length = StrLength(Copy->SignatureGuid) < 37 ? StrLength(Copy->SignatureGuid) : 36;
      TRY(SbCfgStrToGuid(Copy->SignatureGuid, Length, Private->OwnerGuid));
      *Request = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
      return EFI_SUCCESS;
    }
    case QUESTION_ID_DELETE_PK: {
      // What the platform did, not what was asked: the mode is read again.
      UINT8 Mode = Copy->CurrentMode;
      SbCfgGetCurrentMode(&Mode);
      Copy->CurrentMode = Mode;
      const bool Gone = Mode == SB_MODE_SETUP || Mode == SB_MODE_AUDIT;
      Copy->DeletePk = Gone ? 1 : 0;
      Copy->HasPk = Gone ? 0 : 1;
      *Request = Gone ? EFI_BROWSER_ACTION_REQUEST_SUBMIT : EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
      ShowModeAndState(Private, Mode);
      return EFI_SUCCESS;
    }
    default: break;
  }
  if (Question >= 0x8000 && Question < 0xC000 && CertPickUpdateFromSelection(Private, Question)) {
    *Request = EFI_BROWSER_ACTION_REQUEST_EXIT;
  }
  return EFI_SUCCESS;
}
}  // namespace

void SbCfgReleaseChoice(SB_CFG_PRIVATE* Private) {
  if (CERT_PICK_FILE_CONTEXT* Chosen = Private->ChosenFile) {
    SbCfgCloseFile(Chosen->FHandle);
    Chosen->FHandle = nullptr;
    PoolFree(Chosen->FileName);
    Chosen->FileName = nullptr;
  }
  PoolFree(Private->OwnerGuid);
  Private->OwnerGuid = nullptr;
}

EFI_STATUS EFIAPI SbCfgExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Request,
                                     EFI_STRING* Progress, EFI_STRING* Results) {
  if (!This || !Progress || !Results) return EFI_INVALID_PARAMETER;
  *Progress = const_cast<EFI_STRING>(Request);
  if (Request && !HiiCfgHeaderMatches(Request, &SB_CFG_FORMSET_GUID, SB_CFG_VARSTORE_NAME)) return EFI_NOT_FOUND;
  SB_CFG_PRIVATE* Private = PrivateOf(This);
  SECUREBOOT_CONFIGURATION Image = {};
  SbCfgLoadConfigData(&Image);
  ShowModeAndState(Private, Image.CurrentMode);

  CHAR16* Own = nullptr;
  Defer Free([&] { PoolFree(Own); });
  const bool Whole = !Request || !StrFind(Request, u"OFFSET");
  if (Whole) {
    CHAR16* Header = HiiCfgBuildConfigHdr(&SB_CFG_FORMSET_GUID, SB_CFG_VARSTORE_NAME, Private->DriverHandle);
    if (!Header) return EFI_OUT_OF_RESOURCES;
    const UINTN Chars = StrLength(Header) + 33;
    Own = static_cast<CHAR16*>(PoolAllocZeroed(Chars * sizeof(CHAR16)));
    if (!Own) {
      PoolFree(Header);
      return EFI_OUT_OF_RESOURCES;
    }
    FormatSPrint(Own, Chars * sizeof(CHAR16), u"%s&OFFSET=0&WIDTH=%016LX", Header, UINT64(VARSTORE_SIZE));
    PoolFree(Header);
  }
  EFI_STRING Reached = nullptr;
  const EFI_STATUS Status =
      LibHiiConfigRouting->BlockToConfig(LibHiiConfigRouting, Whole ? Own : Request,
                                         reinterpret_cast<const UINT8*>(&Image), VARSTORE_SIZE, Results, &Reached);
  if (!Request) {
    *Progress = nullptr;
  } else if (Whole) {
    *Progress = const_cast<EFI_STRING>(Request + StrLength(Request));
  } else {
    *Progress = Reached;
  }
  return Status;
}

EFI_STATUS EFIAPI SbCfgRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Configuration,
                                   EFI_STRING* Progress) {
  if (!This || !Configuration || !Progress) return EFI_INVALID_PARAMETER;
  *Progress = const_cast<EFI_STRING>(Configuration);
  if (!HiiCfgHeaderMatches(Configuration, &SB_CFG_FORMSET_GUID, SB_CFG_VARSTORE_NAME)) return EFI_NOT_FOUND;
  SECUREBOOT_CONFIGURATION Image = {};
  SbCfgLoadConfigData(&Image);
  UINTN Size = VARSTORE_SIZE;
  TRY(LibHiiConfigRouting->ConfigToBlock(LibHiiConfigRouting, Configuration, reinterpret_cast<UINT8*>(&Image), &Size,
                                         Progress));
  if (SecureBootEnableExists()) TRY(SbCfgSaveSecureBootEnable(Image.AttemptSecureBoot));
  *Progress = const_cast<EFI_STRING>(Configuration + StrLength(Configuration));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SbCfgCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action,
                                EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                                EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  if (!This || !Value || !ActionRequest) return EFI_INVALID_PARAMETER;
  SB_CFG_PRIVATE* Private = PrivateOf(This);
  auto* Copy = static_cast<SECUREBOOT_CONFIGURATION*>(PoolAllocZeroed(VARSTORE_SIZE));
  if (!Copy) return EFI_OUT_OF_RESOURCES;
  Defer Free([&] { PoolFree(Copy); });
  HiiCfgReadBrowserBuffer(&SB_CFG_FORMSET_GUID, SB_CFG_VARSTORE_NAME, VARSTORE_SIZE, reinterpret_cast<UINT8*>(Copy));

  EFI_STATUS Status = EFI_SUCCESS;
  bool OutOfResources = false;
  switch (Action) {
    case EFI_BROWSER_ACTION_FORM_OPEN:  // also the value of the standard default, which sets nothing here
      if (QuestionId == QUESTION_ID_CUSTOMIZE) EnteredCustomForm = true;
      if (QuestionId == QUESTION_ID_MODE_TRANSITION) {
        SbCfgGetCurrentMode(&Copy->CurrentMode);
        ModeFormOpen = true;
        ModeChanged = false;
      }
      break;
    case EFI_BROWSER_ACTION_RETRIEVE:
      Status = EFI_UNSUPPORTED;
      if (QuestionId == QUESTION_ID_CUSTOMIZE && EnteredCustomForm) {
        Value->u8 = 0;
        Status = EFI_SUCCESS;
      } else if (QuestionId == QUESTION_ID_MODE_TRANSITION && ModeFormOpen) {
        Value->u8 = Copy->CurrentMode;
        Status = EFI_SUCCESS;
      }
      break;
    case EFI_BROWSER_ACTION_CHANGING:
      Status = Changing(Private, Copy, QuestionId, Value, &OutOfResources);
      if (OutOfResources) return EFI_OUT_OF_RESOURCES;
      break;
    case EFI_BROWSER_ACTION_CHANGED:
      Status = Changed(Private, Copy, QuestionId, ActionRequest);
      if (Status == EFI_OUT_OF_RESOURCES && !Private->OwnerGuid) return EFI_OUT_OF_RESOURCES;
      break;
    case EFI_BROWSER_ACTION_FORM_CLOSE:
      if (FirstByte(CUSTOM_MODE_NAME, &CUSTOM_MODE_VARIABLE_GUID) == 1) {
        Copy->CustomMode = 0;
        SbCfgSetCustomMode(0);
      }
      break;
    default: Status = EFI_UNSUPPORTED; break;
  }
  if (!EFI_ERROR(Status)) {
    HiiCfgWriteBrowserBuffer(&SB_CFG_FORMSET_GUID, SB_CFG_VARSTORE_NAME, VARSTORE_SIZE,
                             reinterpret_cast<const UINT8*>(Copy), nullptr);
  }
  return EFI_SUCCESS;
}
