// Dependency expressions, firmware volumes and the dispatcher.
#include <gmock/gmock.h>

#include <vector>

#include "firmware-core/boards/process/volumes/volume_builder.h"
#include "firmware-core/dxe/dispatch/depex.h"
#include "pi/arch_protocols.h"
#include "pi/dxe_services.h"
#include "pi/firmware_volume2.h"
#include "support/core_test.h"
#include "tests/firmware-core/sample-driver/sample_protocols.h"
#include "uefi/driver-model/driver_model.h"
#include "uefi/images/load_file.h"
#include "uefi/images/loaded_image.h"

namespace {
// OnlyPresent answers true for this GUID and false for any other, so a PUSH of PRESENT yields true
// and a PUSH of ABSENT yields false.
constexpr EFI_GUID PRESENT = {0x11111111, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x77}};
constexpr EFI_GUID ABSENT = {0x88888888, 0x9999, 0x4aaa, {0x8b, 0xbb, 0xcc, 0xcc, 0xdd, 0xdd, 0xee, 0xee}};

// An expression written out as bytes.
struct EXPRESSION {
  // Op, Guid and Push append here and return the object itself, so an expression reads left to
  // right in the order the evaluator meets its bytes.
  std::vector<UINT8> Bytes;
  EXPRESSION& Op(UINT8 Code) {
    Bytes.push_back(Code);
    return *this;
  }
  // Writes the opcode and then the GUID's 16 bytes as they lie in memory, 17 bytes in all.
  // Push(PRESENT).Op(DEPEX_END) is therefore 18 bytes long.
  EXPRESSION& Guid(UINT8 Code, const EFI_GUID& Guid) {
    Op(Code);
    const auto* Raw = reinterpret_cast<const UINT8*>(&Guid);
    Bytes.insert(Bytes.end(), Raw, Raw + sizeof(Guid));
    return *this;
  }
  EXPRESSION& Push(const EFI_GUID& Protocol) { return Guid(DEPEX_PUSH, Protocol); }
};

bool OnlyPresent(const EFI_GUID& Protocol) { return Protocol == PRESENT; }

// Each case passes its exact byte count, so an expression without an END, or one cut after two of
// a GUID's 16 bytes, has to be recognised from the size alone. Malformed input has no status of
// its own: it reads as false, the same as an unmet dependency.
TEST(Depex, EvaluatesTheStackMachineAndCallsWhatIsMalformedFalse) {
  const struct {
    const char* What;
    EXPRESSION Expression;
    bool Expected;
  } Cases[] = {
      {"present", EXPRESSION().Push(PRESENT).Op(DEPEX_END), true},
      {"absent", EXPRESSION().Push(ABSENT).Op(DEPEX_END), false},
      {"and", EXPRESSION().Push(PRESENT).Push(ABSENT).Op(DEPEX_AND).Op(DEPEX_END), false},
      {"or", EXPRESSION().Push(PRESENT).Push(ABSENT).Op(DEPEX_OR).Op(DEPEX_END), true},
      {"not", EXPRESSION().Push(ABSENT).Op(DEPEX_NOT).Op(DEPEX_END), true},
      {"true", EXPRESSION().Op(DEPEX_TRUE).Op(DEPEX_END), true},
      {"false", EXPRESSION().Op(DEPEX_FALSE).Op(DEPEX_END), false},
      {"on request, then true", EXPRESSION().Op(DEPEX_SOR).Op(DEPEX_TRUE).Op(DEPEX_END), true},
      {"no end", EXPRESSION().Push(PRESENT), false},
      {"cut inside a GUID", EXPRESSION().Op(DEPEX_PUSH).Op(1).Op(2), false},
      {"and of one operand", EXPRESSION().Push(PRESENT).Op(DEPEX_AND).Op(DEPEX_END), false},
      {"end with an empty stack", EXPRESSION().Op(DEPEX_END), false},
      {"unknown opcode", EXPRESSION().Op(0x42).Op(DEPEX_END), false},
      {"SOR later on", EXPRESSION().Op(DEPEX_TRUE).Op(DEPEX_SOR).Op(DEPEX_END), false},
      {"two values left", EXPRESSION().Op(DEPEX_TRUE).Op(DEPEX_TRUE).Op(DEPEX_END), false},
  };
  for (const auto& Case : Cases)
    EXPECT_EQ(DepexEvaluate(Case.Expression.Bytes.data(), Case.Expression.Bytes.size(), OnlyPresent), Case.Expected)
        << Case.What;
  std::vector<UINT8> Deep;
  // One hundred pushes with no operator to pop them, followed by a single END.
  for (int Index = 0; Index < 100; ++Index) Deep.push_back(DEPEX_TRUE);
  Deep.push_back(DEPEX_END);
  EXPECT_FALSE(DepexEvaluate(Deep.data(), Deep.size(), OnlyPresent)) << "a stack deeper than the machine's";
}

// The number goes into the first field and into the last byte. FileName(3) starts with 0xf11e0003
// and ends in 3, and LoadOrder reads that last byte back to tell which file an image came from.
EFI_GUID FileName(UINT8 Number) { return {0xf11e0000u + Number, 0x1000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, Number}}; }

// A volume of five copies of the sample driver, told apart by their file names:
//   1 after 3, 2 plain, 3 plain, 4 before 2, 5 in the a priori file, 6 waits for the controller protocol,
//   7 only on request; and a raw file.
class DispatchTest : public CoreTest {
 protected:
  // Builds the volume from members rather than locals: the file and section records hold bare
  // pointers into Driver, Expressions, SectionLists and Apriori, which must stay in place until
  // ProcessVolumeBuild has run.
  std::vector<UINT8> Volume() override {
    Driver = ImageFile("SampleDriver");
    // Emptied first so that the function can run again on the same fixture, as the damage test
    // does. Otherwise each file would gain a second set of sections, and the older ones would
    // point at a replaced Driver buffer.
    for (auto& Sections : SectionLists) Sections.clear();
    Expressions[1] = EXPRESSION().Guid(DEPEX_AFTER, FileName(3)).Op(DEPEX_END);
    Expressions[4] = EXPRESSION().Guid(DEPEX_BEFORE, FileName(2)).Op(DEPEX_END);
    Expressions[6] = EXPRESSION().Push(SAMPLE_CONTROLLER_PROTOCOL_GUID).Op(DEPEX_END);
    Expressions[7] = EXPRESSION().Op(DEPEX_SOR).Op(DEPEX_TRUE).Op(DEPEX_END);
    std::vector<PROCESS_FILE> Files;
    for (UINT8 Number = 1; Number <= 7; ++Number) {
      auto& Sections = SectionLists[Number];
      Sections.push_back({EFI_SECTION_PE32, Driver.data(), Driver.size()});
      // Files 2, 3 and 5 have no expression and so get no dependency section at all, which differs
      // from having an empty one.
      if (!Expressions[Number].Bytes.empty())
        Sections.push_back({EFI_SECTION_DXE_DEPEX, Expressions[Number].Bytes.data(), Expressions[Number].Bytes.size()});
      // Sections.data() is taken only after the last push_back for this file, since growing the
      // vector can move its elements.
      Files.push_back({FileName(Number), EFI_FV_FILETYPE_DRIVER, Sections.data(), Sections.size()});
    }
    // The a priori file's content is a plain array of file names, here a single entry of 16 bytes
    // that puts file 5 ahead of the rest.
    Apriori = FileName(5);
    AprioriSection = {EFI_SECTION_RAW, &Apriori, sizeof(Apriori)};
    Files.push_back({EFI_APRIORI_GUID, EFI_FV_FILETYPE_FREEFORM, &AprioriSection, 1});
    static const char Raw[] = "raw bytes";
    // sizeof counts the terminating zero, so the payload is 10 bytes and can be read back as a C
    // string.
    static const PROCESS_SECTION RawSection = {EFI_SECTION_RAW, Raw, sizeof(Raw)};
    Files.push_back({FileName(9), EFI_FV_FILETYPE_FREEFORM, &RawSection, 1});
    UINTN Size = 0;
    UINT8* Built = ProcessVolumeBuild(Files.data(), Files.size(), &Size);
    // The builder's buffer is released with free, so its bytes are copied into the vector first.
    std::vector<UINT8> Bytes(Built, Built + Size);
    free(Built);
    return Bytes;
  }

  void TearDown() override {
    // Every copy that ran unloads, so that nothing is left.
    UINTN Count = 0;
    EFI_HANDLE* Handles = nullptr;
    // The handle buffer is a snapshot taken before the loop, so unloading images does not disturb
    // the walk. It is the caller's to free, and only when the call succeeded.
    if (!EFI_ERROR(Bs()->LocateHandleBuffer(ByProtocol, &EFI_LOADED_IMAGE_PROTOCOL_GUID, nullptr, &Count, &Handles))) {
      for (UINTN Index = 0; Index < Count; ++Index)
        if (Handles[Index] != CoreImage()) Bs()->UnloadImage(Handles[Index]);
      Bs()->FreePool(Handles);
    }
    CoreTest::TearDown();
  }

  // Finds the services the way a driver would, by searching the configuration table for the vendor
  // GUID. The result is null when no entry matches.
  DXE_SERVICES* Dxe() {
    for (UINTN Index = 0; Index < St()->NumberOfTableEntries; ++Index)
      if (St()->ConfigurationTable[Index].VendorGuid == EFI_DXE_SERVICES_TABLE_GUID)
        return static_cast<DXE_SERVICES*>(St()->ConfigurationTable[Index].VendorTable);
    return nullptr;
  }

  // The file names of the images loaded so far, in the order they were loaded.
  std::vector<UINT8> LoadOrder() {
    std::vector<UINT8> Order;
    UINTN Count = 0;
    EFI_HANDLE* Handles = nullptr;
    if (EFI_ERROR(Bs()->LocateHandleBuffer(ByProtocol, &EFI_LOADED_IMAGE_PROTOCOL_GUID, nullptr, &Count, &Handles)))
      return Order;
    // The order of handles in the buffer is taken as the load order, so the newest image is at the
    // back.
    for (UINTN Index = 0; Index < Count; ++Index) {
      EFI_LOADED_IMAGE_PROTOCOL* Image = nullptr;
      Bs()->HandleProtocol(Handles[Index], &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&Image));
      // Images that have no path, or whose path is not a firmware file node, did not come from the
      // volume and are left out.
      if (!Image->FilePath || Image->FilePath->SubType != MEDIA_PIWG_FW_FILE_DP) continue;
      EFI_GUID Name;
      // The file name follows the node's 4-byte header of type, subtype and length. It is copied
      // out because device path nodes need not be aligned for a GUID.
      memcpy(&Name, reinterpret_cast<UINT8*>(Image->FilePath) + 4, sizeof(Name));
      Order.push_back(Name.Data4[7]);
    }
    Bs()->FreePool(Handles);
    return Order;
  }

  // Returns the first volume found, and its handle if the caller asks for it. Only the handle
  // array is freed; the interface belongs to the core. EXPECT is used because ASSERT can't return
  // from a function with a result.
  EFI_FIRMWARE_VOLUME2_PROTOCOL* Fv(EFI_HANDLE* Handle = nullptr) {
    EFI_FIRMWARE_VOLUME2_PROTOCOL* Volume = nullptr;
    UINTN Count = 0;
    EFI_HANDLE* Handles = nullptr;
    EXPECT_EQ(Bs()->LocateHandleBuffer(ByProtocol, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, nullptr, &Count, &Handles),
              EFI_SUCCESS);
    if (Count == 0) return nullptr;
    Bs()->HandleProtocol(Handles[0], &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, reinterpret_cast<void**>(&Volume));
    if (Handle) *Handle = Handles[0];
    Bs()->FreePool(Handles);
    return Volume;
  }

  std::vector<UINT8> Driver;
  // Takes over a volume the core still refers to. Moving a vector hands over its heap buffer, so
  // the address stays the same, and the fixture is destroyed only after TearDown.
  std::vector<UINT8> Kept;
  // Indexed by file number from 1 to 7, as SectionLists is; slot 0 stays unused. An empty Bytes
  // means the file has no expression.
  EXPRESSION Expressions[8];
  std::vector<PROCESS_SECTION> SectionLists[8];
  EFI_GUID Apriori;
  PROCESS_SECTION AprioriSection;
};

TEST_F(DispatchTest, StartsAprioriFirstThenByExpressionWithBeforeAndAfter) {
  ASSERT_NE(Dxe(), nullptr);
  ASSERT_EQ(Dxe()->Dispatch(), EFI_SUCCESS);
  // File 5 is a priori. Files 2 and 3 have no expression and go in volume order, 4 is pulled in
  // just before 2, and 1 follows 3. Files 6 and 7 are still waiting.
  EXPECT_THAT(LoadOrder(), testing::ElementsAre(5, 4, 2, 3, 1));
  EXPECT_EQ(Dxe()->Dispatch(), EFI_NOT_FOUND) << "a pass that starts nothing";

  // Installing this protocol turns file 6's PUSH true. File 7 stays behind even though its
  // expression is true, because SOR holds it until Schedule names it.
  SAMPLE_CONTROLLER_PROTOCOL Device = {7};
  EFI_HANDLE Controller = nullptr;
  ASSERT_EQ(
      Bs()->InstallProtocolInterface(&Controller, &SAMPLE_CONTROLLER_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Device),
      EFI_SUCCESS);
  ASSERT_EQ(Dxe()->Dispatch(), EFI_SUCCESS);
  EXPECT_EQ(LoadOrder().back(), 6);

  EFI_HANDLE VolumeHandle = nullptr;
  ASSERT_NE(Fv(&VolumeHandle), nullptr);
  EFI_GUID Seven = FileName(7);
  EXPECT_EQ(Dxe()->Schedule(VolumeHandle, &Seven), EFI_SUCCESS);
  EXPECT_EQ(Dxe()->Schedule(VolumeHandle, &Seven), EFI_NOT_FOUND) << "scheduled already";
  ASSERT_EQ(Dxe()->Dispatch(), EFI_SUCCESS);
  EXPECT_EQ(LoadOrder().back(), 7);
  // Device lives on this function's stack, so its interface must leave the handle database before
  // the function returns.
  EXPECT_EQ(Bs()->UninstallProtocolInterface(Controller, &SAMPLE_CONTROLLER_PROTOCOL_GUID, &Device), EFI_SUCCESS);
}

TEST_F(DispatchTest, VolumeProtocolReadsFilesAndSections) {
  EFI_HANDLE Handle = nullptr;
  EFI_FIRMWARE_VOLUME2_PROTOCOL* Volume = Fv(&Handle);
  ASSERT_NE(Volume, nullptr);
  const EFI_GUID Raw = FileName(9);
  EFI_FV_FILETYPE Type = 0;
  EFI_FV_FILE_ATTRIBUTES Attributes = 0;
  // Starts nonzero so that the check for 0 shows ReadFile really wrote it.
  UINT32 Authentication = 1;
  UINTN Size = 0;
  // A null buffer asks for the size and type only. The size covers the whole file content: a
  // 4-byte section header plus 10 bytes of text, 14 in all.
  ASSERT_EQ(Volume->ReadFile(Volume, &Raw, nullptr, &Size, &Type, &Attributes, &Authentication), EFI_SUCCESS);
  EXPECT_EQ(Type, EFI_FV_FILETYPE_FREEFORM);
  EXPECT_EQ(Size, 4 + sizeof("raw bytes"));
  EXPECT_EQ(Authentication, 0u);
  void* Buffer = nullptr;
  // With Buffer null, ReadSection allocates the memory itself and the caller frees it.
  ASSERT_EQ(Volume->ReadSection(Volume, &Raw, EFI_SECTION_RAW, 0, &Buffer, &Size, &Authentication), EFI_SUCCESS);
  EXPECT_STREQ(static_cast<const char*>(Buffer), "raw bytes");
  Bs()->FreePool(Buffer);
  char Small[4];
  // Now the caller supplies the buffer. Four bytes can't hold ten, so the answer is a warning
  // rather than an error, and Size reports the full length.
  Buffer = Small;
  Size = sizeof(Small);
  EXPECT_EQ(Volume->ReadSection(Volume, &Raw, EFI_SECTION_RAW, 0, &Buffer, &Size, &Authentication),
            EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof("raw bytes"));
  EXPECT_EQ(Volume->ReadSection(Volume, &Raw, EFI_SECTION_PE32, 0, &Buffer, &Size, &Authentication), EFI_NOT_FOUND);

  // The walk sees every file; the drivers when asked for drivers.
  std::vector<UINT8> Key(Volume->KeySize, 0);
  UINTN Drivers = 0, All = 0;
  for (EFI_FV_FILETYPE Wanted : {EFI_FV_FILETYPE_DRIVER, EFI_FV_FILETYPE_ALL}) {
    // An all-zero key starts the walk from the beginning. GetNextFile keeps its position there, so
    // the second walk needs it cleared.
    std::fill(Key.begin(), Key.end(), 0);
    for (;;) {
      // Goes in as the filter and comes back as the type of the file found, so it is set again for
      // each call.
      EFI_FV_FILETYPE Found = Wanted;
      EFI_GUID Name;
      if (EFI_ERROR(Volume->GetNextFile(Volume, Key.data(), &Found, &Name, &Attributes, &Size))) break;
      (Wanted == EFI_FV_FILETYPE_ALL ? All : Drivers)++;
    }
  }
  EXPECT_EQ(Drivers, 7u);
  // Seven drivers, the a priori file and the raw file.
  EXPECT_EQ(All, 9u);

  // Its device path is the memory it lies in, and it offers no load-file protocol.
  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<void**>(&Path)), EFI_SUCCESS);
  EXPECT_EQ(Path->Type, HARDWARE_DEVICE_PATH);
  EXPECT_EQ(Path->SubType, HW_MEMMAP_DP);
  void* Loader = nullptr;
  EXPECT_EQ(Bs()->HandleProtocol(Handle, &EFI_LOAD_FILE_PROTOCOL_GUID, &Loader), EFI_UNSUPPORTED);
}

TEST_F(DispatchTest, DamagedVolumesAndFilesEndInAStatus) {
  std::vector<UINT8> Good = Volume();
  EFI_HANDLE Handle = nullptr;
  std::vector<UINT8> BadSum = Good;
  // Flipping one bit is enough to stop the header's 16-bit words from summing to zero.
  BadSum[0x30] ^= 1;  // the header checksum
  EXPECT_EQ(Dxe()->ProcessFirmwareVolume(BadSum.data(), BadSum.size(), &Handle), EFI_VOLUME_CORRUPTED);
  std::vector<UINT8> Short = Good;
  // The bytes are intact; only the stated length is cut, to 32 bytes, less than the 0x48 that come
  // before the first file.
  EXPECT_EQ(Dxe()->ProcessFirmwareVolume(Short.data(), 0x20, &Handle), EFI_VOLUME_CORRUPTED);
  // A file whose size runs past the volume ends the walk there: the volume installs, the file is not found.
  std::vector<UINT8> Long = Good;
  const UINTN FirstFile = 0x48;
  // Bytes 20 to 22 of a file header hold its size, lowest byte first, so this reads 0x7FFFFF,
  // about 8 MB.
  Long[FirstFile + 20] = 0xFF;
  Long[FirstFile + 21] = 0xFF;
  Long[FirstFile + 22] = 0x7F;
  ASSERT_EQ(Dxe()->ProcessFirmwareVolume(Long.data(), Long.size(), &Handle), EFI_SUCCESS);
  EFI_FIRMWARE_VOLUME2_PROTOCOL* Volume = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Handle, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, reinterpret_cast<void**>(&Volume)),
            EFI_SUCCESS);
  // File 9 was added last, so the walk has to get past the damaged first file to reach it.
  const EFI_GUID Raw = FileName(9);
  EFI_FV_FILETYPE Type;
  EFI_FV_FILE_ATTRIBUTES Attributes;
  UINT32 Authentication;
  UINTN Size;
  EXPECT_EQ(Volume->ReadFile(Volume, &Raw, nullptr, &Size, &Type, &Attributes, &Authentication), EFI_NOT_FOUND);
  // The volume stays installed for the rest of this core's life; the memory it lies in must too.
  Kept = std::move(Long);
}

// A boot manager that records that it was entered and what had been dispatched by then.
struct RECORDING_BDS {
  EFI_BDS_ARCH_PROTOCOL Protocol;
  UINTN Entered;
  UINTN DriversBefore;
};
// The entry point is a plain function that ignores its argument, so it finds its record here. The
// test must set this before it dispatches.
RECORDING_BDS* Recorder;
UINTN CountDrivers() {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (!EFI_ERROR(DxeCoreSystemTable()->BootServices->LocateHandleBuffer(ByProtocol, &EFI_DRIVER_BINDING_PROTOCOL_GUID,
                                                                        nullptr, &Count, &Handles)))
    DxeCoreSystemTable()->BootServices->FreePool(Handles);
  return Count;
}
void EFIAPI RecordEntry(EFI_BDS_ARCH_PROTOCOL*) {
  ++Recorder->Entered;
  // Counted at the moment of entry, so a driver that ran later would not be included.
  Recorder->DriversBefore = CountDrivers();
}

TEST_F(DispatchTest, TheBootManagerIsEnteredAfterEveryDriverRan) {
  RECORDING_BDS Bds = {{RecordEntry}, 0, 0};
  Recorder = &Bds;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Handle, &EFI_BDS_ARCH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Bds.Protocol),
            EFI_SUCCESS);
  // The core's own drivers (the PS/2 keyboard's) bind before anything is dispatched.
  const UINTN CoreDrivers = CountDrivers();
  EXPECT_EQ(DxeCoreDispatchAndBoot(), EFI_SUCCESS);
  EXPECT_EQ(Bds.Entered, 1u);
  // Files 1 to 5 add one driver binding each. File 6 lacks its protocol and 7 was never scheduled,
  // so neither counts.
  EXPECT_EQ(Bds.DriversBefore, CoreDrivers + 5u) << "the five drivers that could run had run";
  Bs()->UninstallProtocolInterface(Handle, &EFI_BDS_ARCH_PROTOCOL_GUID, &Bds.Protocol);
  EXPECT_EQ(DxeCoreDispatchAndBoot(), EFI_NOT_FOUND) << "no boot manager";
}
}  // namespace
