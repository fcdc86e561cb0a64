// The platform settings: "PlatformConfig" read and written, the resolution tokens set at start, the form state
// the browser extracts and routes back, the action requests, and the graphics modes offered.
#include "settings-forms/host_settings.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "firmware-core/hii/hii_services.h"
#include "firmware-core/variables/variable_services.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "settings_fixture.h"
#include "tolv/pcd.h"
#include "uefi/global_variable.h"
#include "uefi/hii/hii_config_routing.h"
#include "uefi/hii/hii_database.h"

namespace {

struct FAKE_GOP {
  EFI_GRAPHICS_OUTPUT_PROTOCOL Protocol;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode;
  std::vector<std::pair<UINT32, UINT32>> Modes;
  bool Fails = false;
};
EFI_STATUS EFIAPI FakeQueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 Number, UINTN* Size,
                                EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info) {
  auto* Gop = reinterpret_cast<FAKE_GOP*>(This);
  if (Gop->Fails || Number >= Gop->Modes.size()) return EFI_DEVICE_ERROR;
  void* Block = nullptr;
  LibBootServices->AllocatePool(EfiBootServicesData, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), &Block);
  *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(Block);
  std::memset(*Info, 0, sizeof(**Info));
  (*Info)->HorizontalResolution = Gop->Modes[Number].first;
  (*Info)->VerticalResolution = Gop->Modes[Number].second;
  *Size = sizeof(**Info);
  return EFI_SUCCESS;
}

}  // namespace

class HostSettings : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    HostSettingsForgetModes();
  }
  void TearDown() override {
    HostSettingsForgetModes();
    SettingsTest::TearDown();
  }
  void Store(std::vector<UINT8> Bytes) {
    ASSERT_EQ(St()->RuntimeServices->SetVariable(HOST_SETTINGS_VARIABLE_NAME, &HOST_SETTINGS_FORMSET_GUID, 7,
                                                 Bytes.size(), Bytes.data()),
              EFI_SUCCESS);
  }
  static std::vector<UINT8> Resolution(UINT32 Width, UINT32 Height) {
    std::vector<UINT8> Bytes(8);
    std::memcpy(Bytes.data(), &Width, 4);
    std::memcpy(Bytes.data() + 4, &Height, 4);
    return Bytes;
  }
  std::vector<UINT8> Stored() {
    UINTN Size = 64;
    std::vector<UINT8> Bytes(Size);
    if (St()->RuntimeServices->GetVariable(HOST_SETTINGS_VARIABLE_NAME, &HOST_SETTINGS_FORMSET_GUID, nullptr, &Size,
                                           Bytes.data()) != EFI_SUCCESS) {
      return {};
    }
    Bytes.resize(Size);
    return Bytes;
  }
  void UseModes(std::vector<std::pair<UINT32, UINT32>> Modes) {
    auto* List = static_cast<HOST_SETTINGS_MODE*>(PoolAllocZeroed(Modes.size() * sizeof(HOST_SETTINGS_MODE)));
    for (size_t I = 0; I < Modes.size(); I++) List[I] = {Modes[I].first, Modes[I].second};
    HostSettingsUseModes(Modes.size(), List);
  }
  std::u16string Current(const HOST_SETTINGS_FORM_STATE& State) {
    return std::u16string(reinterpret_cast<const char16_t*>(State.CurrentPreferredResolution));
  }
};

TEST_F(HostSettings, StoredResolutionsOfEveryLengthAreReadAndApplied) {
  const struct {
    const char* Case;
    std::vector<UINT8> Stored;
    bool Applied;
    std::u16string Shown;
  } Cases[] = {
      {"eight bytes", Resolution(1024, 768), true, u"1024x768"},
      {"six bytes hold no resolution", {0, 4, 0, 0, 0, 3}, false, u"Unset"},
      {"twelve bytes are read by their start",
       [] {
         auto Bytes = Resolution(1920, 1080);
         Bytes.insert(Bytes.end(), {9, 9, 9, 9});
         return Bytes;
       }(),
       true, u"1920x1080"},
  };
  for (const auto& [Case, Bytes, Applied, Shown] : Cases) {
    TokensSet.clear();
    Store(Bytes);
    EXPECT_EQ(HostSettingsApplyStoredResolution(), EFI_SUCCESS) << Case;
    EXPECT_EQ(TokensSet.count(8) == 1 && TokensSet.count(9) == 1, Applied) << Case;
    HOST_SETTINGS_FORM_STATE State;
    ASSERT_EQ(HostSettingsLoadFormState(&State), EFI_SUCCESS);
    EXPECT_EQ(Current(State), Shown) << Case;
  }
  EXPECT_EQ(TokensSet[8], 1920u);
  EXPECT_EQ(TokensSet[9], 1080u);
}

TEST_F(HostSettings, WithoutTheVariableNothingIsAppliedAndTheFormShowsUnset) {
  TokensSet.clear();
  EXPECT_EQ(HostSettingsApplyStoredResolution(), EFI_NOT_FOUND);
  EXPECT_TRUE(TokensSet.empty());
  HOST_SETTINGS_FORM_STATE State;
  ASSERT_EQ(HostSettingsLoadFormState(&State), EFI_SUCCESS);
  EXPECT_EQ(Current(State), u"Unset");
  EXPECT_EQ(State.NextPreferredResolution, 0u);
}

TEST_F(HostSettings, TheStoredModeIsPreselectedAndAnotherOneSaved) {
  UseModes({{640, 480}, {800, 600}, {1280, 720}, {1024, 768}, {1280, 1024}, {1920, 1080}});
  Store(Resolution(1024, 768));
  HOST_SETTINGS_FORM_STATE State;
  ASSERT_EQ(HostSettingsLoadFormState(&State), EFI_SUCCESS);
  EXPECT_EQ(Current(State), u"1024x768");
  EXPECT_EQ(State.NextPreferredResolution, 3u);
  State.NextPreferredResolution = 5;
  ASSERT_EQ(HostSettingsSaveFormState(&State), EFI_SUCCESS);
  EXPECT_EQ(Stored(), Resolution(1920, 1080));

  // An index outside the list writes nothing; so does any index before a list exists.
  State.NextPreferredResolution = 6;
  EXPECT_EQ(HostSettingsSaveFormState(&State), EFI_INVALID_PARAMETER);
  HostSettingsForgetModes();
  State.NextPreferredResolution = 0;
  EXPECT_EQ(HostSettingsSaveFormState(&State), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Stored(), Resolution(1920, 1080));

  // A stored resolution no mode has is still shown; mode 0 is preselected.
  UseModes({{640, 480}});
  Store(Resolution(333, 222));
  ASSERT_EQ(HostSettingsLoadFormState(&State), EFI_SUCCESS);
  EXPECT_EQ(Current(State), u"333x222");
  EXPECT_EQ(State.NextPreferredResolution, 0u);
}

TEST_F(HostSettings, TheBrowserExtractsAndRoutesTheFormState) {
  UseModes({{640, 480}, {800, 600}, {1024, 768}});
  Store(Resolution(800, 600));
  EFI_STRING Results = nullptr;
  EFI_STRING Progress = nullptr;
  // The request names the varstore's header; the answer holds the whole state.
  const std::u16string Header = MainFormStateHeader();
  const std::u16string Request = Header + u"&OFFSET=0020&WIDTH=0004";
  ASSERT_EQ(HostSettingsExtractConfig(nullptr, Request.c_str(), &Progress, &Results), EFI_SUCCESS);
  const std::u16string Answer(reinterpret_cast<char16_t*>(Results));
  EXPECT_NE(Answer.find(u"&OFFSET=0020&WIDTH=0004&VALUE=00000001"), std::u16string::npos);
  PoolFree(Results);

  // Routing back index 2 saves mode 2; a configuration that does not convert saves nothing.
  const std::u16string Chosen = Header + u"&OFFSET=0020&WIDTH=0004&VALUE=00000002";
  EXPECT_EQ(HostSettingsRouteConfig(nullptr, Chosen.c_str(), &Progress), EFI_SUCCESS);
  EXPECT_EQ(Stored(), Resolution(1024, 768));
  const std::u16string Broken = Header + u"&OFFSET=0020&WIDTH=0004&VALUE=0000000x&OFFSET=00";
  EXPECT_TRUE(EFI_ERROR(HostSettingsRouteConfig(nullptr, Broken.c_str(), &Progress)));
  EXPECT_EQ(Progress, Broken.c_str());
  EXPECT_EQ(Stored(), Resolution(1024, 768));
  const std::u16string Outside = Header + u"&OFFSET=0020&WIDTH=0004&VALUE=00000009";
  EXPECT_EQ(HostSettingsRouteConfig(nullptr, Outside.c_str(), &Progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Stored(), Resolution(1024, 768));
}

TEST_F(HostSettings, TheTwoActionsRequestSubmitOrDiscardAndExit) {
  const struct {
    EFI_BROWSER_ACTION Action;
    EFI_QUESTION_ID Question;
    EFI_STATUS Status;
    EFI_BROWSER_ACTION_REQUEST Request;
  } Cases[] = {
      {EFI_BROWSER_ACTION_CHANGED, 3, EFI_SUCCESS, EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT},
      {EFI_BROWSER_ACTION_CHANGED, 4, EFI_SUCCESS, EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT},
      {EFI_BROWSER_ACTION_CHANGED, 2, EFI_SUCCESS, EFI_BROWSER_ACTION_REQUEST_NONE},
      {EFI_BROWSER_ACTION_CHANGING, 3, EFI_UNSUPPORTED, EFI_BROWSER_ACTION_REQUEST_NONE},
  };
  for (const auto& [Action, Question, Status, Request] : Cases) {
    EFI_BROWSER_ACTION_REQUEST Got = EFI_BROWSER_ACTION_REQUEST_NONE;
    EFI_IFR_TYPE_VALUE Value{};
    EXPECT_EQ(HostSettingsCallback(nullptr, Action, Question, 0, &Value, &Got), Status);
    EXPECT_EQ(Got, Request) << Question;
  }
}

TEST_F(HostSettings, GraphicsModesAreListedByNumberAndAFailingQueryGivesNone) {
  FAKE_GOP Gop{};
  Gop.Protocol.QueryMode = FakeQueryMode;
  Gop.Protocol.Mode = &Gop.Mode;
  Gop.Modes = {{640, 480}, {1024, 768}};
  Gop.Mode.MaxMode = 2;
  UINTN Count = 0;
  HOST_SETTINGS_MODE* Modes = nullptr;
  ASSERT_EQ(HostSettingsQueryGopModes(&Gop.Protocol, &Count, &Modes), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Modes[1].Width, 1024u);
  EXPECT_EQ(Modes[1].Height, 768u);
  PoolFree(Modes);

  Gop.Fails = true;
  EXPECT_EQ(HostSettingsQueryGopModes(&Gop.Protocol, &Count, &Modes), EFI_DEVICE_ERROR);
  Gop.Mode.MaxMode = 0;
  EXPECT_EQ(HostSettingsQueryGopModes(&Gop.Protocol, &Count, &Modes), EFI_UNSUPPORTED);
}
