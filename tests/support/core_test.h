// A fresh DXE core in the test process for every test, on the process board with a virtual clock.
//
//   #include "support/core_test.h"
//
//   class ConsoleTest : public CoreTest {};
//
//   TEST_F(ConsoleTest, DriverPrintsItsBanner) {
//     EFI_HANDLE Image = LoadImageNamed("SampleDriver");        // build/process/test-images/libSampleDriver.so
//     ASSERT_EQ(Bs()->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
//     EXPECT_THAT(ConsoleOutput(), testing::HasSubstr("Sample"));
//     EXPECT_EQ(Bs()->UnloadImage(Image), EFI_SUCCESS);
//   }  // fails here when the test left pool blocks, pages or events behind
//
// A fixture that needs a firmware volume in the hand-off overrides Volume(); one that expects to leave things
// behind calls ForgetLeaks().
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware-core/dxe/dxe_core.h"
#include "uefi/system_table.h"

class CoreTest : public ::testing::Test {
 public:
  // Resets that the machine asked for since SetUp.
  std::vector<EFI_RESET_TYPE> Resets;

 protected:
  void SetUp() override;
  void TearDown() override;

  // The firmware volume handed over in the HOB list; none by default.
  virtual std::vector<UINT8> Volume() { return {}; }
  // May rewrite the board's HOB list (at the bottom of RAM, 1 MiB of room) before the core reads it.
  virtual void EditHandOff(void* HobList) {}

  EFI_SYSTEM_TABLE* St() const { return DxeCoreSystemTable(); }
  EFI_BOOT_SERVICES* Bs() const { return DxeCoreSystemTable()->BootServices; }
  EFI_HANDLE CoreImage() const { return DxeCoreImageHandle(); }

  // An image file of the build: the process build's shared object, or the firmware build's PE32+ image.
  static std::vector<UINT8> ImageFile(const std::string& Name);
  static std::vector<UINT8> FirmwareImageFile(const std::string& Name);
  // Loads Name's shared object from the images folder; fails the test when it cannot.
  EFI_HANDLE LoadImageNamed(const std::string& Name);
  // Loads and starts the image in the file at Path (a firmware image of the process build); fails the test and
  // gives NULL when it cannot.
  EFI_HANDLE StartImageFile(const std::string& Path);

  // The handles that carry Guid, in the core's order.
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID& Guid) const;

  // What the console has shown so far (the VT100 stream as bytes), and keys for it to read.
  std::string ConsoleOutput() const;
  void TypeKeys(const std::string& Keys);
  // Bytes typed that the console has not read yet.
  size_t KeysUnread() const;

  void ForgetLeaks() { CheckLeaks_ = false; }
  // For a test that frees bad pointers on purpose; the count before it began.
  void AllowRefusedFrees() { CheckRefusedFrees_ = false; }
  UINTN RefusedFreesBefore() const { return Baseline_.RefusedFrees; }

 private:
  CORE_CENSUS Baseline_{};
  bool CheckLeaks_ = true;
  bool CheckRefusedFrees_ = true;
  int OutputFd_ = -1;
  int InputWrite_ = -1;
  int InputRead_ = -1;
  std::vector<UINT8> Volume_;
};
