// Loading, starting and unloading images: the sample driver as a shared object and as a PE32+ image of the
// firmware build, malformed files, the image sources, and the sanitizer watching image code.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "pi/firmware_volume.h"
#include "support/core_test.h"
#include "tests/firmware-core/sample-driver/sample_protocols.h"
#include "uefi/console/simple_text.h"
#include "uefi/images/load_file.h"
#include "uefi/images/loaded_image.h"
#include "uefi/storage/simple_file_system.h"

namespace {
// The tests load an image from bytes in memory with the core's own image as parent, and then look
// at it through its loaded-image protocol or through the controllers it binds to.
class ImageTest : public CoreTest {
 protected:
  // The file is handed over as a buffer with no device path. The status goes back unchecked,
  // because some tests expect a failure.
  EFI_STATUS Load(std::vector<UINT8>& File, EFI_HANDLE* Image) {
    return Bs()->LoadImage(FALSE, CoreImage(), nullptr, File.data(), File.size(), Image);
  }
  // The pointer belongs to the image and is good until the image is unloaded. If the look-up
  // fails, the test is marked as failed and the caller may get null.
  EFI_LOADED_IMAGE_PROTOCOL* Loaded(EFI_HANDLE Image) {
    void* Interface = nullptr;
    EXPECT_EQ(Bs()->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Interface), EFI_SUCCESS);
    return static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Interface);
  }
  // Device is installed by address, so it must outlive the handle; the tests keep it as a local
  // and uninstall it before they return.
  EFI_HANDLE NewController(SAMPLE_CONTROLLER_PROTOCOL* Device) {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Bs()->InstallProtocolInterface(&Handle, &SAMPLE_CONTROLLER_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, Device),
              EFI_SUCCESS);
    return Handle;
  }
};

// The one driver, built once for each build.
class SampleDriverTest : public ImageTest, public testing::WithParamInterface<bool> {
 protected:
  // The parameter chooses the build: true is the PE32+ image of the firmware build, false the
  // shared object. The test body is the same for both.
  std::vector<UINT8> File() { return GetParam() ? FirmwareImageFile("SampleDriver") : ImageFile("SampleDriver"); }
};

TEST_P(SampleDriverTest, PrintsTakesATimerBindsAndUnloadsLeavingNothing) {
  std::vector<UINT8> Bytes = File();
  ASSERT_FALSE(Bytes.empty()) << "the sample driver was not built";
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Load(Bytes, &Image), EFI_SUCCESS);
  // A driver goes into boot services memory. Applications get loader memory, which a later test
  // checks.
  EXPECT_EQ(Loaded(Image)->ImageCodeType, EfiBootServicesCode);
  EXPECT_EQ(Loaded(Image)->ImageDataType, EfiBootServicesData);
  ASSERT_EQ(Bs()->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_THAT(ConsoleOutput(), testing::HasSubstr("Sample driver: started"));
  // Larger than the value needs. GetVariable sets Size to the 5 bytes really stored, and the
  // string is built from that length because no terminator is counted on.
  char Greeting[8] = {};
  UINTN Size = sizeof(Greeting);
  UINT32 Attributes = 0;
  ASSERT_EQ(
      St()->RuntimeServices->GetVariable(u"SampleDriverGreeting", &SAMPLE_VARIABLE_GUID, &Attributes, &Size, Greeting),
      EFI_SUCCESS);
  EXPECT_EQ(std::string(Greeting, Size), "hello");
  // Boot service access alone: the variable is neither kept over a reset nor visible at run time.
  EXPECT_EQ(Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);

  SAMPLE_CONTROLLER_PROTOCOL Device = {42};
  // The driver is already started, so ConnectController can offer it this handle. The driver
  // answers by putting its bound protocol on it, with the value 42 read from Device.
  EFI_HANDLE Controller = NewController(&Device);
  ASSERT_EQ(Bs()->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  SAMPLE_BOUND_PROTOCOL* Bound = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Controller, &SAMPLE_BOUND_PROTOCOL_GUID, reinterpret_cast<void**>(&Bound)),
            EFI_SUCCESS);
  EXPECT_EQ(Bound->ControllerValue, 42u);
  EXPECT_GT(Bound->TimerTicks, 0u);

  ASSERT_EQ(Bs()->UnloadImage(Image), EFI_SUCCESS);
  // Unloading has to disconnect the driver first, so its bound protocol must be gone. The
  // controller handle itself lives on, hence EFI_UNSUPPORTED and not EFI_INVALID_PARAMETER.
  EXPECT_EQ(Bs()->HandleProtocol(Controller, &SAMPLE_BOUND_PROTOCOL_GUID, reinterpret_cast<void**>(&Bound)),
            EFI_UNSUPPORTED);
  // Success means that the unloaded driver no longer holds the controller's interface open.
  EXPECT_EQ(Bs()->UninstallProtocolInterface(Controller, &SAMPLE_CONTROLLER_PROTOCOL_GUID, &Device), EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, SampleDriverTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& Info) {
                           // Gives the two runs readable names in the test output.
                           return Info.param ? "RelocatedPeImage" : "SharedObject";
                         });

TEST_F(ImageTest, TwoLoadsOfOneImageHaveTheirOwnGlobals) {
  std::vector<UINT8> Bytes = ImageFile("SampleDriver");
  EFI_HANDLE Images[2] = {};
  SAMPLE_CONTROLLER_PROTOCOL Devices[2] = {{1}, {2}};
  EFI_HANDLE Controllers[2];
  // Both copies are loaded and started before either is asked for its count. If they shared their
  // globals, the two entries would add up and Loads would be 2.
  for (int Which = 0; Which < 2; ++Which) {
    ASSERT_EQ(Load(Bytes, &Images[Which]), EFI_SUCCESS);
    ASSERT_EQ(Bs()->StartImage(Images[Which], nullptr, nullptr), EFI_SUCCESS);
    Controllers[Which] = NewController(&Devices[Which]);
  }
  for (int Which = 0; Which < 2; ++Which) {
    // A driver list ending in null, so that each controller is offered to its own copy first and
    // the counts can be told apart.
    EFI_HANDLE Only[2] = {Images[Which], nullptr};
    ASSERT_EQ(Bs()->ConnectController(Controllers[Which], Only, nullptr, FALSE), EFI_SUCCESS);
    SAMPLE_BOUND_PROTOCOL* Bound = nullptr;
    ASSERT_EQ(Bs()->HandleProtocol(Controllers[Which], &SAMPLE_BOUND_PROTOCOL_GUID, reinterpret_cast<void**>(&Bound)),
              EFI_SUCCESS);
    EXPECT_EQ(Bound->Loads, 1u) << "copy " << Which << " counted another copy's entry";
  }
  for (int Which = 0; Which < 2; ++Which) {
    EXPECT_EQ(Bs()->UnloadImage(Images[Which]), EFI_SUCCESS);
    Bs()->UninstallProtocolInterface(Controllers[Which], &SAMPLE_CONTROLLER_PROTOCOL_GUID, &Devices[Which]);
  }
}

// Writes a value at a byte offset without regard to alignment. An offset that does not fit leaves
// the file as it was.
template <typename T>
void Poke(std::vector<UINT8>& File, UINTN Offset, T Value) {
  if (Offset + sizeof(T) <= File.size()) memcpy(File.data() + Offset, &Value, sizeof(T));
}

// The DOS header keeps the offset of the PE signature at 0x3C. The file must be at least 0x40
// bytes long; the caller checks the size first.
UINT32 PeOffset(const std::vector<UINT8>& File) {
  UINT32 Offset = 0;
  memcpy(&Offset, File.data() + 0x3C, 4);
  return Offset;
}

TEST_F(ImageTest, MalformedPeFilesAreRefusedWithAStatus) {
  const std::vector<UINT8> Good = FirmwareImageFile("SampleDriver");
  ASSERT_GT(Good.size(), 0x400u);
  const UINT32 Pe = PeOffset(Good);
  // The signature takes 4 bytes and the COFF header 20, so the optional header starts 24 bytes on.
  const UINT32 Optional = Pe + 24;
  // Damage is a plain function pointer, so the lambdas below capture nothing and get the two
  // offsets as arguments.
  struct CASE {
    const char* What;
    void (*Damage)(std::vector<UINT8>&, UINT32 Pe, UINT32 Optional);
  };
  // Offsets from O are those of the PE32+ optional header: 16 is the entry point, 32 the section
  // alignment, 56 the image size, 68 the subsystem and 108 the number of data directories, of
  // which the format has 16. Pe + 4 is the machine type.
  const CASE Cases[] = {
      {"cut after the DOS header", [](std::vector<UINT8>& F, UINT32, UINT32) { F.resize(64); }},
      {"cut inside the PE header", [](std::vector<UINT8>& F, UINT32 Pe, UINT32) { F.resize(Pe + 30); }},
      {"cut inside the sections", [](std::vector<UINT8>& F, UINT32, UINT32) { F.resize(F.size() / 2); }},
      {"cut inside the last section's data",
       [](std::vector<UINT8>& F, UINT32 Pe, UINT32 O) {
         // Pe + 6 holds the number of sections and Pe + 20 the size of the optional header. The
         // section table follows that header directly.
         UINT16 Sections, OptionalSize;
         memcpy(&Sections, F.data() + Pe + 6, 2);
         memcpy(&OptionalSize, F.data() + Pe + 20, 2);
         UINT32 End = 0;
         // A section header is 40 bytes, with the size of its data in the file at 16 and the
         // position at 20. The loop finds where the last data ends: data at 0x400 of size 0x200
         // gives 0x600, and the file is then cut to 0x5FF bytes.
         for (UINT16 Index = 0; Index < Sections; ++Index) {
           UINT32 Raw, RawSize;
           memcpy(&RawSize, F.data() + O + OptionalSize + Index * 40 + 16, 4);
           memcpy(&Raw, F.data() + O + OptionalSize + Index * 40 + 20, 4);
           // A section without data in the file, such as one that is zero-filled, has no end that
           // matters here.
           if (RawSize && Raw + RawSize > End) End = Raw + RawSize;
         }
         // Cutting at the computed end and not at the file size makes sure that a byte of section
         // data is lost, even if something follows the sections.
         F.resize(End - 1);
       }},
      {"no PE signature", [](std::vector<UINT8>& F, UINT32 Pe, UINT32) { Poke<UINT32>(F, Pe, 0x12345678); }},
      {"a 32-bit machine", [](std::vector<UINT8>& F, UINT32 Pe, UINT32) { Poke<UINT16>(F, Pe + 4, 0x014C); }},
      {"an unknown subsystem", [](std::vector<UINT8>& F, UINT32, UINT32 O) { Poke<UINT16>(F, O + 68, 1); }},
      {"17 data directories", [](std::vector<UINT8>& F, UINT32, UINT32 O) { Poke<UINT32>(F, O + 108, 17); }},
      {"section alignment 0", [](std::vector<UINT8>& F, UINT32, UINT32 O) { Poke<UINT32>(F, O + 32, 0); }},
      {"entry point outside", [](std::vector<UINT8>& F, UINT32, UINT32 O) { Poke<UINT32>(F, O + 16, 0x7FFFFFF0); }},
      {"image size below the headers", [](std::vector<UINT8>& F, UINT32, UINT32 O) { Poke<UINT32>(F, O + 56, 0x10); }},
      {"a section beyond the file",
       [](std::vector<UINT8>& F, UINT32 Pe, UINT32 O) {
         UINT16 OptionalSize;
         memcpy(&OptionalSize, F.data() + Pe + 20, 2);
         Poke<UINT32>(F, O + OptionalSize + 20, 0x7FFFF000);  // first section's PointerToRawData
       }},
  };
  for (const auto& Case : Cases) {
    // Each case damages a fresh copy, so the faults do not add up and a refusal can be put down to
    // one of them.
    std::vector<UINT8> Bad = Good;
    Case.Damage(Bad, Pe, Optional);
    EFI_HANDLE Image = nullptr;
    const EFI_STATUS Status = Load(Bad, &Image);
    // Either status will do, since it depends on the fault whether the file is broken or just of a
    // kind the loader does not take.
    EXPECT_TRUE(Status == EFI_LOAD_ERROR || Status == EFI_UNSUPPORTED) << Case.What << ": " << std::hex << Status;
  }
  // Neither a PE nor an ELF file, so no loader claims it and the status is EFI_UNSUPPORTED.
  std::vector<UINT8> Garbage(4096, 0x5A);
  EFI_HANDLE Image = nullptr;
  EXPECT_EQ(Load(Garbage, &Image), EFI_UNSUPPORTED);
  std::vector<UINT8> Elf = ImageFile("SampleDriver");
  // The start is intact, so the file is still taken for a shared object, and the failure comes
  // later as a load error.
  Elf.resize(Elf.size() / 3);
  EXPECT_EQ(Load(Elf, &Image), EFI_LOAD_ERROR) << "a cut shared object";
}

TEST_F(ImageTest, ExitOnAnImageNeverStartedUnloadsIt) {
  std::vector<UINT8> Bytes = ImageFile("SampleDriver");
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Load(Bytes, &Image), EFI_SUCCESS);
  // Exit has no StartImage call to go back to here, so it returns to its caller like any other
  // service.
  EXPECT_EQ(Bs()->Exit(Image, EFI_SUCCESS, 0, nullptr), EFI_SUCCESS);
  EFI_GUID** Guids = nullptr;
  UINTN Count = 0;
  // Unloading took the last interfaces off the image's handle, so the handle is no longer valid
  // for either call.
  EXPECT_EQ(Bs()->ProtocolsPerHandle(Image, &Guids, &Count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs()->StartImage(Image, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ImageTest, AnApplicationRunsInLoaderMemoryAndGoesAwayAfterItReturns) {
  std::vector<UINT8> Bytes = ImageFile("SampleMisuse");
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Load(Bytes, &Image), EFI_SUCCESS);
  EXPECT_EQ(Loaded(Image)->ImageCodeType, EfiLoaderCode);
  EXPECT_EQ(Loaded(Image)->ImageDataType, EfiLoaderData);
  // What its parent put on the handle keeps the handle alive after the image has gone.
  static constexpr EFI_GUID PARAMETERS = {0x752f3136, 0x4e16, 0x4fdc, {0xa2, 0x2a, 0xe5, 0xf4, 0x68, 0x12, 0xf4, 0xca}};
  int Parameters = 0;
  // Image is not null, so the protocol goes on the existing image handle and no new one is made.
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Image, &PARAMETERS, EFI_NATIVE_INTERFACE, &Parameters), EFI_SUCCESS);
  // Without load options it refuses to run.
  EXPECT_EQ(Bs()->StartImage(Image, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // An application is unloaded as soon as it returns, also with an error, so there is nothing left
  // to unload.
  EXPECT_EQ(Bs()->UnloadImage(Image), EFI_INVALID_PARAMETER) << "unloaded already";
  void* Interface = nullptr;
  // The handle survives because PARAMETERS is still on it. The loaded-image protocol has gone with
  // the image, so asking for that gives EFI_UNSUPPORTED on a valid handle.
  EXPECT_EQ(Bs()->HandleProtocol(Image, &PARAMETERS, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Bs()->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Interface), EFI_UNSUPPORTED);
  // This was the last interface, so the handle goes too, before the local variable it points at
  // does.
  EXPECT_EQ(Bs()->UninstallProtocolInterface(Image, &PARAMETERS, &Parameters), EFI_SUCCESS);
}

// A console whose first line makes the running image exit from deep inside the call.
EFI_HANDLE Exiting;
// Stands in for the console's OutputString. The image calls it to print, so the stack holds
// StartImage, the image and this function when Exit is called.
EFI_STATUS EFIAPI ExitOnPrint(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16*) {
  EFI_BOOT_SERVICES* Boot = DxeCoreSystemTable()->BootServices;
  CHAR16* Data = nullptr;
  // The exit data must come from pool, because whoever called StartImage frees it with FreePool.
  // Its size counts the terminator: 8 characters of 2 bytes are 16 bytes.
  Boot->AllocatePool(EfiBootServicesData, sizeof(u"gave up"), reinterpret_cast<void**>(&Data));
  memcpy(Data, u"gave up", sizeof(u"gave up"));
  const EFI_TPL Old = Boot->RaiseTPL(TPL_CALLBACK);  // Exit may come from a raised level
  (void)Old;
  // Does not come back: control goes straight to the StartImage call that started the image, which
  // returns EFI_ABORTED with this data.
  Boot->Exit(Exiting, EFI_ABORTED, sizeof(u"gave up"), Data);
  return EFI_DEVICE_ERROR;  // not reached
}

TEST_F(ImageTest, ExitFromDeepInsideAnImageReturnsToStartImageWithItsData) {
  std::vector<UINT8> Bytes = ImageFile("SampleDriver");
  ASSERT_EQ(Load(Bytes, &Exiting), EFI_SUCCESS);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Saved = St()->ConOut;
  // A copy of the real console with one function replaced, so whatever else the image uses of it
  // still works.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Trap = *Saved;
  Trap.OutputString = ExitOnPrint;
  St()->ConOut = &Trap;
  UINTN Size = 0;
  CHAR16* Data = nullptr;
  EXPECT_EQ(Bs()->StartImage(Exiting, &Size, &Data), EFI_ABORTED);
  // Put back before anything can end the test early, since Trap lives on this stack.
  St()->ConOut = Saved;
  // RaiseTPL returns the level that was in force. The notify level raised in ExitOnPrint was never
  // restored there, so StartImage must have done it.
  EXPECT_EQ(Bs()->RaiseTPL(TPL_HIGH_LEVEL), TPL_APPLICATION) << "the level StartImage was called at";
  Bs()->RestoreTPL(TPL_APPLICATION);
  ASSERT_NE(Data, nullptr);
  EXPECT_EQ(Size, sizeof(u"gave up"));
  EXPECT_EQ(std::u16string(Data), u"gave up");
  Bs()->FreePool(Data);
  EXPECT_EQ(Bs()->UnloadImage(Exiting), EFI_INVALID_PARAMETER) << "a failed driver is unloaded";
}

class SanitizerTest : public ImageTest {
 protected:
  // The child runs in a process of its own, not a fork of one that loaded and unloaded many images before.
  void SetUp() override {
    // Set before the base class's SetUp. In this style the child starts the test program afresh
    // and runs the test again up to the death statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ImageTest::SetUp();
  }

  // Runs in the child process of a death test. If the load fails, the function returns normally,
  // and the death test then fails because nothing died.
  void Misuse(const char* How) {
    std::vector<UINT8> Bytes = ImageFile("SampleMisuse");
    EFI_HANDLE Image = nullptr;
    ASSERT_EQ(Load(Bytes, &Image), EFI_SUCCESS);
    // Static, so it starts as zeros and stays valid while the image runs. At most 15 characters
    // are copied, so the last byte remains the terminator; "use-after-free" takes 14.
    static char Options[16];
    strncpy(Options, How, sizeof(Options) - 1);
    Loaded(Image)->LoadOptions = Options;
    // The options are plain chars, and the size leaves out the terminator.
    Loaded(Image)->LoadOptionsSize = UINT32(strlen(Options));
    Bs()->StartImage(Image, nullptr, nullptr);
  }
};

TEST_F(SanitizerTest, PoolOverrunInImageCodeIsReported) {
  // The sanitizer uses "use-after-poison" for memory that a program's own allocator has marked off
  // limits. Both death tests expect it, because pool memory is not given out by malloc directly.
  EXPECT_DEATH(Misuse("overrun"), "AddressSanitizer: use-after-poison");
}

TEST_F(SanitizerTest, PoolUseAfterFreeInImageCodeIsReported) {
  EXPECT_DEATH(Misuse("use-after-free"), "AddressSanitizer: use-after-poison");
}

// A file system with one file, for LoadImage by a file path.
struct ONE_FILE_SYSTEM {
  // The three protocol tables are what the core sees; the fields after them are the state behind
  // the functions.
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL FileSystem;
  EFI_FILE_PROTOCOL Root;
  EFI_FILE_PROTOCOL File;
  std::vector<UINT8> Bytes;
  UINTN Position;
  std::u16string Opened;
};
// The functions below find their state here and ignore the protocol pointer they are given, so
// this must be set before the file system is used, and there can be one such system at a time.
ONE_FILE_SYSTEM* Files;

EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*, EFI_FILE_PROTOCOL** Root) {
  *Root = &Files->Root;
  return EFI_SUCCESS;
}
// Keeps the name even when the file is refused, so the test can see exactly what was asked for.
// Opening the file starts it at the beginning again.
EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL*, EFI_FILE_PROTOCOL** New, const CHAR16* Name, UINT64, UINT64) {
  Files->Opened = Name;
  if (Files->Opened != u"\\EFI\\Tolv\\Sample.so") return EFI_NOT_FOUND;
  Files->Position = 0;
  *New = &Files->File;
  return EFI_SUCCESS;
}
// Root and File are part of the struct, so there is nothing to free.
EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL*) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL*, UINTN* Size, void* Buffer) {
  const UINTN Left = Files->Bytes.size() - Files->Position;
  // A read past the end is shortened to what is left. At the end it gives 0 bytes and success,
  // which is how the protocol reports the end of a file.
  if (*Size > Left) *Size = Left;
  memcpy(Buffer, Files->Bytes.data() + Files->Position, *Size);
  Files->Position += *Size;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL*, const EFI_GUID* Type, UINTN* Size, void* Buffer) {
  if (!(*Type == EFI_FILE_INFO_ID)) return EFI_UNSUPPORTED;
  // The fixed part of the structure and 2 bytes for the terminator of an empty file name.
  const UINTN Needed = SIZE_OF_EFI_FILE_INFO + 2;
  if (*Size < Needed) {
    *Size = Needed;
    // Needed has been stored in Size, so the caller can allocate that much and ask again.
    return EFI_BUFFER_TOO_SMALL;
  }
  auto* Info = static_cast<EFI_FILE_INFO*>(Buffer);
  // Zeroing also clears the attributes and the name, so the file is an ordinary one and not a
  // directory. The size of the file is what a loader needs from here.
  memset(Info, 0, Needed);
  Info->Size = Needed;
  Info->FileSize = Files->Bytes.size();
  return EFI_SUCCESS;
}

// Packed to 24 bytes, a 20-byte vendor node and the 4-byte end node, so that the two lie next to
// each other as a device path requires.
struct FILE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
} __attribute__((packed));

TEST_F(ImageTest, LoadsFromAFilePathOnASimpleFileSystem) {
  // The braces set the functions that are not filled in below to null.
  ONE_FILE_SYSTEM System{};
  Files = &System;
  System.FileSystem = {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, OpenVolume};
  System.Root.Open = Open;
  System.Root.Close = Close;
  System.File.Close = Close;
  System.File.Read = Read;
  System.File.GetInfo = GetInfo;
  System.Bytes = ImageFile("SampleDriver");
  static constexpr EFI_GUID DISK = {0x3f1e7a20, 0x4d2b, 0x4c1a, {0x9e, 0x01, 0x6b, 0x2d, 0x8c, 0x4f, 0x70, 0x15}};
  FILE_PATH Device = {{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {20, 0}}, DISK},
                      {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
  EFI_HANDLE Disk = nullptr;
  ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Disk, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Device,
                                                    &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &System.FileSystem, nullptr),
            EFI_SUCCESS);
  // The vendor node, then "\EFI" and "Tolv\Sample.so" as two file-path nodes.
  std::vector<UINT8> Path(reinterpret_cast<UINT8*>(&Device), reinterpret_cast<UINT8*>(&Device) + 20);
  // Each node holds its text with a terminator. "\EFI" has 4 characters, so its length is 4 + 5 *
  // 2 = 14; "Tolv\Sample.so" has 14, which gives 4 + 15 * 2 = 34.
  for (const std::u16string& Part : {std::u16string(u"\\EFI"), std::u16string(u"Tolv\\Sample.so")}) {
    const UINTN Length = 4 + (Part.size() + 1) * 2;
    const UINT8 Header[4] = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, UINT8(Length), UINT8(Length >> 8)};
    Path.insert(Path.end(), Header, Header + 4);
    const auto* Text = reinterpret_cast<const UINT8*>(Part.c_str());
    Path.insert(Path.end(), Text, Text + (Part.size() + 1) * 2);
  }
  // The end node of Device was left out when its first 20 bytes were copied, so the longer path
  // gets its own here.
  const UINT8 End[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  Path.insert(Path.end(), End, End + 4);
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(
      Bs()->LoadImage(FALSE, CoreImage(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path.data()), nullptr, 0, &Image),
      EFI_SUCCESS);
  // The first part ends and the second begins without a backslash, so the core has to put one
  // between them to form the name that Open accepts.
  EXPECT_EQ(System.Opened, u"\\EFI\\Tolv\\Sample.so");
  EXPECT_EQ(Loaded(Image)->DeviceHandle, Disk);
  ASSERT_NE(Loaded(Image)->FilePath, nullptr);
  // The device part is split off: DeviceHandle stands for the vendor node, and FilePath starts at
  // the first file-path node.
  EXPECT_EQ(Loaded(Image)->FilePath->SubType, MEDIA_FILEPATH_DP);
  EXPECT_EQ(Bs()->UnloadImage(Image), EFI_SUCCESS) << "a loaded image that never ran unloads without asking it";
  // The text starts at byte 24, after the 20-byte vendor node and a 4-byte header. Byte 25 is the
  // high byte of its first character, which turns from 0x005C into 0x585C, so the name no longer
  // matches in Open.
  Path[21 + 4] = 'X';  // a file that is not there
  EXPECT_EQ(
      Bs()->LoadImage(FALSE, CoreImage(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path.data()), nullptr, 0, &Image),
      EFI_NOT_FOUND);
  Bs()->UninstallMultipleProtocolInterfaces(Disk, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Device,
                                            &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &System.FileSystem, nullptr);
}

// A load-file device that hands out the sample driver, and says whether it was asked as a boot option.
std::vector<UINT8>* Served;
BOOLEAN LastBootPolicy;
// Meant to be called twice: without a buffer, or with one that is too small, it reports the size,
// and then it copies the file. The policy is recorded on each call, so the test sees that of the
// last one.
EFI_STATUS EFIAPI ServeFile(EFI_LOAD_FILE_PROTOCOL*, EFI_DEVICE_PATH_PROTOCOL*, BOOLEAN BootPolicy, UINTN* Size,
                            void* Buffer) {
  LastBootPolicy = BootPolicy;
  if (!Buffer || *Size < Served->size()) {
    *Size = Served->size();
    return EFI_BUFFER_TOO_SMALL;
  }
  memcpy(Buffer, Served->data(), Served->size());
  *Size = Served->size();
  return EFI_SUCCESS;
}

TEST_F(ImageTest, LoadsFromALoadFileDeviceWithTheBootPolicy) {
  std::vector<UINT8> Bytes = ImageFile("SampleDriver");
  // Must be set before LoadImage, which calls ServeFile.
  Served = &Bytes;
  EFI_LOAD_FILE_PROTOCOL Loader = {ServeFile};
  static constexpr EFI_GUID NIC = {0x2b7c9e14, 0x5a03, 0x4f6d, {0x8e, 0x22, 0x1a, 0x9b, 0x4c, 0x6d, 0x03, 0x58}};
  FILE_PATH Device = {{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {20, 0}}, NIC},
                      {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Device,
                                                    &EFI_LOAD_FILE_PROTOCOL_GUID, &Loader, nullptr),
            EFI_SUCCESS);
  EFI_HANDLE Image = nullptr;
  // The path ends at the device and names no file, so the image has to come from the load-file
  // protocol. TRUE marks the load as a boot option and must reach ServeFile unchanged.
  ASSERT_EQ(
      Bs()->LoadImage(TRUE, CoreImage(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(&Device), nullptr, 0, &Image),
      EFI_SUCCESS);
  EXPECT_TRUE(LastBootPolicy);
  EXPECT_EQ(Loaded(Image)->DeviceHandle, Handle);
  EXPECT_EQ(Bs()->UnloadImage(Image), EFI_SUCCESS);
  // Device and Loader are locals, so they have to be off the handle before the test returns.
  Bs()->UninstallMultipleProtocolInterfaces(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Device,
                                            &EFI_LOAD_FILE_PROTOCOL_GUID, &Loader, nullptr);
}
}  // namespace
