// The HostBoardSetup image: at start it applies the stored resolution, and once a graphics output instance
// appears its modes are what the form state offers; unloading removes what it installed.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "firmware-core/hii/hii_services.h"
#include "firmware-core/variables/variable_services.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "settings_fixture.h"
#include "tolv/host_settings.h"
#include "tolv/pcd.h"
#include "uefi/console/graphics_output.h"
#include "uefi/global_variable.h"
#include "uefi/hii/hii_config_access.h"
#include "uefi/hii/hii_database.h"
#include "uefi/hii/hii_ifr.h"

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

  // The texts of the options of the one-of on the state's next-boot index, in the form as registered.
  std::vector<std::u16string> FormOptions(EFI_HANDLE Driver) {
    std::vector<std::u16string> Texts;
    EFI_HII_HANDLE Handles[16];
    UINTN Size = sizeof(Handles);
    if (LibHiiDatabase->ListPackageLists(LibHiiDatabase, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, Handles) !=
        EFI_SUCCESS)
      return Texts;
    for (UINTN Index = 0; Index < Size / sizeof(EFI_HII_HANDLE); ++Index) {
      EFI_HANDLE Owner = nullptr;
      if (LibHiiDatabase->GetPackageListHandle(LibHiiDatabase, Handles[Index], &Owner) != EFI_SUCCESS ||
          Owner != Driver)
        continue;
      UINTN ListSize = 0;
      LibHiiDatabase->ExportPackageLists(LibHiiDatabase, Handles[Index], &ListSize, nullptr);
      std::vector<UINT8> List(ListSize);
      LibHiiDatabase->ExportPackageLists(LibHiiDatabase, Handles[Index], &ListSize,
                                         reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(List.data()));
      bool InOneOf = false;
      for (UINTN At = 20; At + 4 <= List.size();) {
        UINT32 Header;
        std::memcpy(&Header, &List[At], 4);
        const UINTN Length = Header & 0xFFFFFF;
        if (Length < 4) break;
        for (UINTN Op = At + 4; (Header >> 24) == EFI_HII_PACKAGE_FORMS && Op + 2 <= At + Length;) {
          const UINTN OpLength = List[Op + 1] & 0x7F;
          if (OpLength < 2) break;
          UINT16 Word[6];
          std::memcpy(Word, &List[Op + 2], std::min<UINTN>(12, OpLength - 2));
          if (List[Op] == EFI_IFR_ONE_OF_OP) InOneOf = Word[2] == 2 && Word[3] == 1 && Word[4] == 32;
          if (List[Op] == EFI_IFR_END_OP) InOneOf = false;
          if (List[Op] == EFI_IFR_ONE_OF_OPTION_OP && InOneOf) {
            CHAR16* Text = HiiStringGetBestLang(Handles[Index], Word[0], nullptr);
            Texts.emplace_back(Text ? reinterpret_cast<char16_t*>(Text) : u"?");
            PoolFree(Text);
          }
          Op += OpLength;
        }
        At += Length;
      }
    }
    return Texts;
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

  // The form offers the display's modes in a one-of on the state's index, and names them.
  EXPECT_EQ(FormOptions(Image), (std::vector<std::u16string>{u"640x480", u"800x600", u"1024x768"}));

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
