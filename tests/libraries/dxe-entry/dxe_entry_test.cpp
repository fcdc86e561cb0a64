#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "uefi/images/loaded_image.h"

namespace {

EFI_LOADED_IMAGE_PROTOCOL LoadedImage;
int ImageHandle;

EFI_STATUS EFIAPI FakeHandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, void** Interface) {
  if (Handle != &ImageHandle || *Protocol != EFI_LOADED_IMAGE_PROTOCOL_GUID) return EFI_UNSUPPORTED;
  *Interface = &LoadedImage;
  return EFI_SUCCESS;
}

// One fresh copy of a probe image, with its own globals.
struct Probe {
  void* Library;
  EFI_IMAGE_ENTRY_POINT Entry = nullptr;
  char* Log = nullptr;
  EFI_STATUS* EntryStatus = nullptr;
  EFI_STATUS* UnloadStatus = nullptr;
  BOOLEAN* SawBootServices = nullptr;

  explicit Probe(const char* Path) : Library(dlopen(Path, RTLD_NOW | RTLD_LOCAL)) {
    if (Library == nullptr) return;
    Entry = *static_cast<EFI_IMAGE_ENTRY_POINT*>(dlsym(Library, "TolvImageEntry"));
    Log = static_cast<char*>(dlsym(Library, "ProbeLog"));
    EntryStatus = static_cast<EFI_STATUS*>(dlsym(Library, "ProbeEntryStatus"));
    UnloadStatus = static_cast<EFI_STATUS*>(dlsym(Library, "ProbeUnloadStatus"));
    SawBootServices = static_cast<BOOLEAN*>(dlsym(Library, "ProbeSawBootServices"));
  }
  ~Probe() {
    if (Library != nullptr) dlclose(Library);
  }
  std::string TakeLog() {
    std::string Text = Log;
    Log[0] = 0;
    return Text;
  }
};

// The probe images link the foundation library themselves; this program links none of it, so that each image's
// globals stay its own.
struct FakeServices {
  EFI_BOOT_SERVICES Table{};
  EFI_SYSTEM_TABLE System{};
  FakeServices() {
    Table.HandleProtocol = FakeHandleProtocol;
    System.Hdr.Revision = (2 << 16) | 70;
    System.BootServices = &Table;
  }
};

struct DxeEntry : ::testing::Test {
  FakeServices Services;
  void SetUp() override { LoadedImage = {}; }
};

}  // namespace

TEST_F(DxeEntry, RunsConstructorsThenEntriesAndInstallsTheUnloadHandler) {
  Probe Image(DXE_ENTRY_ORDER_PROBE);
  ASSERT_NE(Image.Library, nullptr) << dlerror();
  EXPECT_EQ(Image.Entry(&ImageHandle, &Services.System), EFI_SUCCESS);
  EXPECT_EQ(Image.TakeLog(), "ConstructorA ConstructorB EntryA EntryB ");
  EXPECT_TRUE(*Image.SawBootServices) << "the boot-services constructor ran first";
  ASSERT_NE(LoadedImage.Unload, nullptr);

  *Image.UnloadStatus = EFI_ACCESS_DENIED;
  EXPECT_EQ(LoadedImage.Unload(&ImageHandle), EFI_ACCESS_DENIED);
  EXPECT_EQ(Image.TakeLog(), "Unload ") << "a failed unload keeps the library state";
  *Image.UnloadStatus = EFI_SUCCESS;
  EXPECT_EQ(LoadedImage.Unload(&ImageHandle), EFI_SUCCESS);
  EXPECT_EQ(Image.TakeLog(), "Unload Destructor ") << "with the system table the constructor kept";
}

TEST_F(DxeEntry, AFailingEntryStopsTheEntriesAndRunsTheDestructors) {
  Probe Image(DXE_ENTRY_ORDER_PROBE);
  ASSERT_NE(Image.Library, nullptr) << dlerror();
  *Image.EntryStatus = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(Image.Entry(&ImageHandle, &Services.System), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Image.TakeLog(), "ConstructorA ConstructorB EntryA Destructor ");
}

TEST_F(DxeEntry, ASystemTableBelowTheRequiredRevisionRunsNothing) {
  Probe Image(DXE_ENTRY_REVISION_PROBE);
  ASSERT_NE(Image.Library, nullptr) << dlerror();
  EXPECT_EQ(Image.Entry(&ImageHandle, &Services.System), EFI_INCOMPATIBLE_VERSION);
  EXPECT_EQ(Image.TakeLog(), "");
  Services.System.Hdr.Revision = 0x7FFFFFFF;
  EXPECT_EQ(Image.Entry(&ImageHandle, &Services.System), EFI_SUCCESS);
  EXPECT_EQ(Image.TakeLog(), "ConstructorA EntryA ");
  EXPECT_EQ(LoadedImage.Unload, nullptr) << "without unload support the handler stays as it was";
}
