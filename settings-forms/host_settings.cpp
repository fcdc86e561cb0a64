// The preferred resolution: "PlatformConfig", the resolution tokens, and the form state the browser reads and
// writes through the configuration access protocol.
#include "host_settings.h"

#include "foundation/defer.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/services/variables.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "host_settings_strings.h"
#include "libraries/base-additions/format_ascii.h"
#include "libraries/dxe-services/pcd_client.h"
#include "libraries/hii-forms/ifr_builder.h"
#include "tolv/pcd_tokens.h"
#include "uefi/hii/hii_config_routing.h"

namespace {

UINTN ModeCount;
HOST_SETTINGS_MODE* ModeList;

constexpr EFI_QUESTION_ID QUESTION_COMMIT = 3;
constexpr EFI_QUESTION_ID QUESTION_DISCARD = 4;
constexpr EFI_QUESTION_ID QUESTION_NEXT_RESOLUTION = 2;
constexpr EFI_VARSTORE_ID FORM_STATE_STORE = 1;
constexpr UINT16 FORM_STATE_NEXT_OFFSET = 32;
constexpr EFI_FORM_ID SETTINGS_FORM = 1;
constexpr UINT16 RESOLUTIONS_LABEL = 0x0001;
constexpr UINTN RESOLUTION_TEXT_BYTES = 32;

}  // namespace

void HostSettingsUseModes(UINTN Count, HOST_SETTINGS_MODE* Modes) {
  HostSettingsForgetModes();
  ModeCount = Count;
  ModeList = Modes;
}

void HostSettingsForgetModes() {
  PoolFree(ModeList);
  ModeList = nullptr;
  ModeCount = 0;
}

EFI_STATUS HostSettingsRead(HOST_SETTINGS_DATA* Data, UINT32* Flags) {
  void* Value = nullptr;
  UINTN Size = 0;
  TRY(VarReadAlloc(HOST_SETTINGS_VARIABLE_NAME, &HOST_SETTINGS_FORMSET_GUID, &Value, &Size));
  MemZero(Data, sizeof(*Data));
  *Flags = 0;
  if (Size >= sizeof(*Data)) {
    MemCopy(Data, Value, sizeof(*Data));
    *Flags |= HOST_SETTINGS_HAS_RESOLUTION;
  }
  PoolFree(Value);
  return EFI_SUCCESS;
}

EFI_STATUS HostSettingsWrite(const HOST_SETTINGS_DATA* Data) {
  return LibRuntimeServices->SetVariable(HOST_SETTINGS_VARIABLE_NAME, &HOST_SETTINGS_FORMSET_GUID,
                                         HOST_SETTINGS_VARIABLE_ATTRIBUTES, sizeof(*Data),
                                         const_cast<HOST_SETTINGS_DATA*>(Data));
}

EFI_STATUS HostSettingsApplyStoredResolution() {
  HOST_SETTINGS_DATA Data;
  UINT32 Flags;
  TRY(HostSettingsRead(&Data, &Flags));
  if ((Flags & HOST_SETTINGS_HAS_RESOLUTION) != 0) {
    PcdClientSetU32(VIDEO_WIDTH_PCD_TOKEN, Data.HorizontalResolution);
    PcdClientSetU32(VIDEO_HEIGHT_PCD_TOKEN, Data.VerticalResolution);
  }
  return EFI_SUCCESS;
}

EFI_STATUS HostSettingsLoadFormState(HOST_SETTINGS_FORM_STATE* State) {
  MemZero(State, sizeof(*State));
  HOST_SETTINGS_DATA Data;
  UINT32 Flags = 0;
  const EFI_STATUS Status = HostSettingsRead(&Data, &Flags);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) return Status;
  if (!EFI_ERROR(Status) && (Flags & HOST_SETTINGS_HAS_RESOLUTION) != 0) {
    FormatSPrintAsciiFmt(State->CurrentPreferredResolution, sizeof(State->CurrentPreferredResolution), "%Ldx%Ld",
                         UINT64(Data.HorizontalResolution), UINT64(Data.VerticalResolution));
    for (UINTN I = 0; I < ModeCount; I++) {
      if (ModeList[I].Width == Data.HorizontalResolution && ModeList[I].Height == Data.VerticalResolution) {
        State->NextPreferredResolution = UINT32(I);
        break;
      }
    }
  } else {
    StrCopySafe(State->CurrentPreferredResolution, 16, u"Unset");
  }
  return EFI_SUCCESS;
}

EFI_STATUS HostSettingsSaveFormState(const HOST_SETTINGS_FORM_STATE* State) {
  if (State->NextPreferredResolution >= ModeCount) return EFI_INVALID_PARAMETER;
  const HOST_SETTINGS_MODE& Mode = ModeList[State->NextPreferredResolution];
  const HOST_SETTINGS_DATA Data = {Mode.Width, Mode.Height};
  return HostSettingsWrite(&Data);
}

EFI_STATUS HostSettingsQueryGopModes(EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop, UINTN* Count, HOST_SETTINGS_MODE** Modes) {
  if (Gop->Mode == nullptr || Gop->Mode->MaxMode == 0) return EFI_UNSUPPORTED;
  const UINT32 MaxMode = Gop->Mode->MaxMode;
  auto* List = static_cast<HOST_SETTINGS_MODE*>(PoolAllocZeroed(MaxMode * sizeof(HOST_SETTINGS_MODE)));
  if (List == nullptr) return EFI_OUT_OF_RESOURCES;
  for (UINT32 Number = 0; Number < MaxMode; Number++) {
    UINTN Size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info = nullptr;
    const EFI_STATUS Status = Gop->QueryMode(Gop, Number, &Size, &Info);
    if (EFI_ERROR(Status)) {
      PoolFree(List);
      return Status;
    }
    List[Number] = {Info->HorizontalResolution, Info->VerticalResolution};
    PoolFree(Info);
  }
  *Count = MaxMode;
  *Modes = List;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HostSettingsExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* Request,
                                            EFI_STRING* Progress, EFI_STRING* Results) {
  HOST_SETTINGS_FORM_STATE State;
  const EFI_STATUS Status = HostSettingsLoadFormState(&State);
  if (EFI_ERROR(Status)) {
    if (Progress != nullptr) *Progress = const_cast<EFI_STRING>(Request);
    return Status;
  }
  return LibHiiConfigRouting->BlockToConfig(LibHiiConfigRouting, Request, reinterpret_cast<UINT8*>(&State),
                                            sizeof(State), Results, Progress);
}

// A half-converted configuration is never saved: a failed conversion is returned as it is.
EFI_STATUS EFIAPI HostSettingsRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* Configuration,
                                          EFI_STRING* Progress) {
  HOST_SETTINGS_FORM_STATE State;
  EFI_STATUS Status = HostSettingsLoadFormState(&State);
  if (EFI_ERROR(Status)) {
    if (Progress != nullptr) *Progress = const_cast<EFI_STRING>(Configuration);
    return Status;
  }
  UINTN Size = sizeof(State);
  Status = LibHiiConfigRouting->ConfigToBlock(LibHiiConfigRouting, Configuration, reinterpret_cast<UINT8*>(&State),
                                              &Size, Progress);
  if (!EFI_ERROR(Status)) Status = HostSettingsSaveFormState(&State);
  if (EFI_ERROR(Status) && Progress != nullptr) *Progress = const_cast<EFI_STRING>(Configuration);
  return Status;
}

EFI_STATUS EFIAPI HostSettingsCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, EFI_BROWSER_ACTION Action,
                                       EFI_QUESTION_ID QuestionId, UINT8, EFI_IFR_TYPE_VALUE*,
                                       EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  if (Action != EFI_BROWSER_ACTION_CHANGED) return EFI_UNSUPPORTED;
  if (ActionRequest != nullptr) {
    if (QuestionId == QUESTION_COMMIT) *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
    if (QuestionId == QUESTION_DISCARD) *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
  }
  return EFI_SUCCESS;
}

EFI_STATUS HostSettingsBuildResolutionList(EFI_HII_HANDLE HiiHandle, IFR_OPCODE_BUFFER** Options, UINTN Count,
                                           const HOST_SETTINGS_MODE* Modes) {
  IFR_OPCODE_BUFFER* List = IfrOpBufferCreate();
  if (List == nullptr) return EFI_OUT_OF_RESOURCES;
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16 Text[RESOLUTION_TEXT_BYTES / sizeof(CHAR16)];
    FormatSPrintAsciiFmt(Text, sizeof(Text), "%Ldx%Ld", UINT64(Modes[Index].Width), UINT64(Modes[Index].Height));
    const EFI_STRING_ID Id = HiiStringSetAllLangs(HiiHandle, 0, Text, nullptr);
    if (Id == 0 || !IfrOpAddOneOfOption(List, Id, 0, EFI_IFR_TYPE_NUM_SIZE_32, Index)) {
      IfrOpBufferFree(List);
      return EFI_OUT_OF_RESOURCES;
    }
  }
  *Options = List;
  return EFI_SUCCESS;
}

EFI_STATUS HostSettingsFillForm(EFI_HII_HANDLE HiiHandle, UINTN Count, const HOST_SETTINGS_MODE* Modes) {
  IFR_OPCODE_BUFFER* Start = IfrOpBufferCreate();
  IFR_OPCODE_BUFFER* Options = nullptr;
  Defer Free([&] {
    IfrOpBufferFree(Start);
    IfrOpBufferFree(Options);
  });
  if (Start == nullptr || !IfrOpAddLabel(Start, RESOLUTIONS_LABEL)) return EFI_OUT_OF_RESOURCES;
  TRY(HostSettingsBuildResolutionList(HiiHandle, &Options, Count, Modes));
  if (!IfrOpAddOneOf(Start, QUESTION_NEXT_RESOLUTION, FORM_STATE_STORE, FORM_STATE_NEXT_OFFSET, STR_RES_NEXT,
                     STR_RES_NEXT_HELP, 0, EFI_IFR_NUMERIC_SIZE_4, Options, nullptr))
    return EFI_OUT_OF_RESOURCES;
  return IfrOpUpdateForm(HiiHandle, &HOST_SETTINGS_FORMSET_GUID, SETTINGS_FORM, Start, nullptr);
}
