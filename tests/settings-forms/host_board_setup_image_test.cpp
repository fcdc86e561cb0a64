// The HostBoardSetup image: at start it applies the stored resolution, and once a graphics output instance
// appears its modes are what the form state offers; unloading removes what it installed.
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "firmware-core/hii/hii_services.h"
#include "firmware-core/variables/variable_services.h"
#include "foundation/pool.h"
#include "foundation/services.h"
#include "settings_fixture.h"
#include "tolv/host_settings.h"
#include "tolv/pcd.h"
#include "uefi/global_variable.h"
#include "uefi/graphics_output.h"
#include "uefi/hii_config_access.h"
#include "uefi/hii_database.h"

namespace {

constexpr UINT32 MODES[][2] = {{640, 480}, {800, 600}, {1024, 768}};
EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL*, UINT32 Number, UINTN* Size,
                            EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info) {
  if (Number >= 3) return EFI_INVALID_PARAMETER;
  void* Block = nullptr;
  LibBootServices->AllocatePool(EfiBootServicesData, sizeof(**Info), &Block);
  *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(Block);
  std::memset(*Info, 0, sizeof(**Info));
  (*Info)->HorizontalResolution = MODES[Number][0];
  (*Info)->VerticalResolution = MODES[Number][1];
  *Size = sizeof(**Info);
  return EFI_SUCCESS;
}

}  // namespace

class HostBoardSetupImage : public SettingsTest {
 protected:
  EFI_HANDLE Load() {
    std::ifstream File(TOLV_IMAGES "/libHostBoardSetup.so", std::ios::binary);
    std::vector<UINT8> Bytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(Bytes.empty());
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(Bs()->LoadImage(FALSE, CoreImage(), nullptr, Bytes.data(), Bytes.size(), &Image), EFI_SUCCESS);
    return Image;
  }
};

TEST_F(HostBoardSetupImage, AppliesTheStoredResolutionAndOffersTheModesOfTheFirstDisplay) {
  UINT32 Stored[2] = {1024, 768};
  ASSERT_EQ(St()->RuntimeServices->SetVariable(HOST_SETTINGS_VARIABLE_NAME, &HOST_SETTINGS_FORMSET_GUID, 7, 8, Stored),
            EFI_SUCCESS);
  EFI_HANDLE Image = Load();
  ASSERT_EQ(Bs()->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(TokensSet[8], 1024u);
  EXPECT_EQ(TokensSet[9], 768u);

  EFI_HII_CONFIG_ACCESS_PROTOCOL* Access = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Image, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, reinterpret_cast<void**>(&Access)),
            EFI_SUCCESS);
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode{};
  Mode.MaxMode = 3;
  EFI_GRAPHICS_OUTPUT_PROTOCOL Gop{};
  Gop.QueryMode = QueryMode;
  Gop.Mode = &Mode;
  // Before a display appears no choice can be saved.
  const std::u16string Request = MainFormStateHeader() + u"&OFFSET=0020&WIDTH=0004";
  const std::u16string Early = Request + u"&VALUE=00000000";
  EFI_STRING Progress = nullptr;
  EXPECT_EQ(Access->RouteConfig(Access, Early.c_str(), &Progress), EFI_INVALID_PARAMETER);
  EFI_HANDLE Display = nullptr;
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Display, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Gop),
            EFI_SUCCESS);

  // The stored resolution is mode 2 of the display; routing mode 1 back stores 800 x 600.
  EFI_STRING Results = nullptr;
  ASSERT_EQ(Access->ExtractConfig(Access, Request.c_str(), &Progress, &Results), EFI_SUCCESS);
  EXPECT_NE(std::u16string(reinterpret_cast<char16_t*>(Results)).find(u"VALUE=00000002"), std::u16string::npos);
  Bs()->FreePool(Results);
  const std::u16string Chosen = Request + u"&VALUE=00000001";
  ASSERT_EQ(Access->RouteConfig(Access, Chosen.c_str(), &Progress), EFI_SUCCESS);
  UINT32 Now[2] = {};
  UINTN Size = sizeof(Now);
  ASSERT_EQ(
      St()->RuntimeServices->GetVariable(HOST_SETTINGS_VARIABLE_NAME, &HOST_SETTINGS_FORMSET_GUID, nullptr, &Size, Now),
      EFI_SUCCESS);
  EXPECT_EQ(Now[0], 800u);
  EXPECT_EQ(Now[1], 600u);

  EXPECT_EQ(Bs()->UnloadImage(Image), EFI_SUCCESS);
  EXPECT_NE(Bs()->HandleProtocol(Image, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, reinterpret_cast<void**>(&Access)),
            EFI_SUCCESS);
  Bs()->UninstallProtocolInterface(Display, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &Gop);
}
