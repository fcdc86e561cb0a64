// The protocol dumps of dh: short and verbose texts of fake protocol instances on handles.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "foundation/device-path/device_path.h"
#include "foundation/memory/pool.h"
#include "shell/core/handles/guid_names.h"
#include "tests/shell/core/handles/handles_fixture.h"
#include "uefi/buses/pci_root_bridge_io.h"
#include "uefi/console/graphics_output.h"
#include "uefi/console/simple_text.h"
#include "uefi/device-path/device_path.h"
#include "uefi/images/loaded_image.h"
#include "uefi/network/adapter_information.h"

using testing::HasSubstr;

namespace {
// Drives the protocol dumper with hand-filled protocols and checks the text it returns. A test
// puts a structure or path on a handle with the fixture's Install and reads it back through Dump,
// which hands the pool text to Narrow. Narrow frees that text, so nobody may touch it afterwards,
// and turns a null result into "(null)" to keep it apart from an empty text. It keeps the low byte
// of each character, enough for the ASCII compared here. The %H, %B and %N markers stay visible
// because nothing is printed.
std::string Narrow(CHAR16* Text) {
  if (!Text) return "(null)";
  std::string Copy;
  for (const CHAR16* At = Text; *At; ++At) Copy += char(*At);
  PoolFree(Text);
  return Copy;
}

// TwoTypes reports this type next to a known one, and MediaState would refuse it if asked.
constexpr EFI_GUID ODD_TYPE = {0x0b7e1d3c, 0x5a2f, 0x4c61, {0x9d, 0x8e, 0x7f, 0x60, 0x51, 0x42, 0x33, 0x24}};

class ProtocolDumps : public HandlesTest {
 protected:
  std::string Dump(EFI_HANDLE Handle, const EFI_GUID& Guid, bool Verbose) {
    return Narrow(HandleInfoDumpProtocol(Handle, &Guid, Verbose));
  }
};

TEST_F(ProtocolDumps, LoadedImageShowsItsOptionsOnlyAsFarAsTheirSizeAndPointersWhole) {
  // Three characters and no terminator, with more bytes behind them.
  CHAR16 Options[] = {u'a', u'b', u'c', u'X', u'Y', 0};
  EFI_LOADED_IMAGE_PROTOCOL Loaded{};
  Loaded.Revision = 0x1000;
  // The value needs more than 32 bits: cut to its low half it would show as 45678ABC, and the
  // check for 12345678ABC would fail.
  Loaded.ParentHandle = reinterpret_cast<EFI_HANDLE>(UINTN(0x12345678ABCULL));
  Loaded.LoadOptions = Options;
  // The size counts bytes, so 6 bytes make 3 characters of 2 bytes; X and Y lie beyond them and
  // must not show.
  Loaded.LoadOptionsSize = 6;
  Loaded.ImageCodeType = EfiLoaderCode;
  // This value is expected to have no name in the dump, which then shows "<null string>" in its
  // place.
  Loaded.ImageDataType = EFI_MEMORY_TYPE(14);
  EFI_HANDLE Handle = Install(&EFI_LOADED_IMAGE_PROTOCOL_GUID, nullptr, &Loaded);
  EXPECT_EQ(Dump(Handle, EFI_LOADED_IMAGE_PROTOCOL_GUID, false), "LoadedImage");
  const std::string Text = Dump(Handle, EFI_LOADED_IMAGE_PROTOCOL_GUID, true);
  EXPECT_THAT(Text, HasSubstr("LoadOptions...: %Habc%N\r\n"));
  EXPECT_THAT(Text, HasSubstr("ParentHandle..: %H12345678ABC%N"));
  EXPECT_THAT(Text, HasSubstr("CodeType......: %HEfiLoaderCode%N"));
  EXPECT_THAT(Text, HasSubstr("DataType......: %H<null string>%N"));
  EXPECT_THAT(Text, HasSubstr("Revision......: %H0x00001000%N"));
}

TEST_F(ProtocolDumps, ADevicePathIsCutToItsLastThirtyCharactersUnlessVerbose) {
  EFI_DEVICE_PATH_PROTOCOL* Path = DevPathFromText(u"PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)");
  ASSERT_NE(Path, nullptr);
  EFI_HANDLE Handle = Install(&EFI_DEVICE_PATH_PROTOCOL_GUID, nullptr, Path);
  // The expected text comes from the converter itself, so the test checks the cutting and not how
  // a path is spelled.
  const std::string Whole = Narrow(DevPathToText(Path, TRUE, TRUE));
  // Needed before the subtraction below: with fewer than 30 characters the unsigned size would
  // wrap and substr would throw.
  ASSERT_GT(Whole.size(), 30u);
  EXPECT_EQ(Dump(Handle, EFI_DEVICE_PATH_PROTOCOL_GUID, true), Whole);
  EXPECT_EQ(Dump(Handle, EFI_DEVICE_PATH_PROTOCOL_GUID, false), Whole.substr(Whole.size() - 30));
  // This path has 12 characters, under the limit of 30, so even its short form must come back
  // whole.
  EFI_DEVICE_PATH_PROTOCOL* Short = DevPathFromText(u"PciRoot(0x0)");
  EFI_HANDLE Other = Install(&EFI_DEVICE_PATH_PROTOCOL_GUID, nullptr, Short);
  EXPECT_EQ(Dump(Other, EFI_DEVICE_PATH_PROTOCOL_GUID, false), "PciRoot(0x0)");
  Paths.push_back(Short);
  Paths.push_back(Path);
}

EFI_STATUS EFIAPI QueryTwoModes(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN Mode, UINTN* Columns, UINTN* Rows) {
  // Only modes 0 and 1 exist. For others both outputs stay unwritten, so the -1 in the dump has to
  // come from the dumper.
  if (Mode > 1) return EFI_UNSUPPORTED;
  *Columns = Mode ? 100 : 80;
  *Rows = Mode ? 31 : 25;
  return EFI_SUCCESS;
}

TEST_F(ProtocolDumps, TextOutputMarksTheCurrentModeAndUnknownModesAsMinusOne) {
  // MaxMode promises modes 0 to 2 while the query answers just two of them, which makes mode 2 the
  // failing row. Mode 1 is the current one and gets the star.
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode{.MaxMode = 3, .Mode = 1, .Attribute = 0x1F};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Out{};
  Out.QueryMode = QueryTwoModes;
  Out.Mode = &Mode;
  EFI_HANDLE Handle = Install(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, nullptr, &Out);
  // The short form has no text for this protocol, and Narrow shows the null pointer as "(null)".
  EXPECT_EQ(Dump(Handle, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, false), "(null)");
  const std::string Text = Dump(Handle, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, true);
  EXPECT_THAT(Text, HasSubstr(" Attrib 1F\r\n"));
  EXPECT_THAT(Text, HasSubstr("     mode 0: Col 80 Row 25\r\n"));
  EXPECT_THAT(Text, HasSubstr("  *  mode 1: Col 100 Row 31\r\n"));
  EXPECT_THAT(Text, HasSubstr("     mode 2: Col -1 Row -1\r\n"));
}

TEST_F(ProtocolDumps, GraphicsOutputShowsTheMasksOnlyForABitMaskFormat) {
  // The arrays stand outside the loop so that what round 0 installed still exists while round 1
  // runs.
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Infos[2]{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Modes[2]{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL Outputs[2]{};
  const EFI_GRAPHICS_PIXEL_FORMAT Formats[] = {PixelBitMask, PixelBlueGreenRedReserved8BitPerColor};
  for (int Index = 0; Index < 2; ++Index) {
    const EFI_GRAPHICS_PIXEL_FORMAT Format = Formats[Index];
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& Info = Infos[Index];
    Info = {.HorizontalResolution = 800, .VerticalResolution = 600, .PixelFormat = Format};
    // Both formats get the same nonzero masks, so the zero RedMask expected in the second round
    // can only come from the dumper leaving them out. This must follow the assignment above, which
    // resets the whole structure.
    Info.PixelInformation = {0xFF0000, 0xFF00, 0xFF, 0};
    Modes[Index] = {.MaxMode = 2, .Info = &Info, .SizeOfInfo = sizeof(Info)};
    Outputs[Index].Mode = &Modes[Index];
    EFI_HANDLE Handle = Install(&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &Outputs[Index]);
    const std::string Text = Dump(Handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, true);
    // 800 is 0x320, padded to eight digits.
    EXPECT_THAT(Text, HasSubstr("Res Hor...........: %H0x00000320%N"));
    EXPECT_THAT(Text, HasSubstr(Format == PixelBitMask ? "RedMask.........: %H0x00FF0000%N"
                                                       : "RedMask.........: %H0x00000000%N"));
    EXPECT_THAT(Text, HasSubstr(Format == PixelBitMask ? "PixelBitMask" : "PixelBlueGreenRedReserved8BitPerColor"));
  }
}

// Two QWORD descriptors (bus 0-0xFF, memory 0x80000000-0xFEBFFFFF) and the end tag.
UINT8 BridgeResources[2 * 46 + 2];

// The two values differ and both exceed 32 bits, so swapped or shortened fields would show up in
// the text.
EFI_STATUS EFIAPI BridgeAttributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*, UINT64* Supports, UINT64* Attributes) {
  *Supports = 0x1234567890ULL;
  *Attributes = 0x300000001ULL;
  return EFI_SUCCESS;
}

// Builds the resource list anew in a static array, which outlives the call and is not pool memory.
// Bytes the lambda leaves out, such as the high length byte At[2], stay zero because the array is
// static.
EFI_STATUS EFIAPI BridgeConfiguration(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*, void** Resources) {
  auto Descriptor = [](UINT8* At, UINT8 Type, UINT64 Minimum, UINT64 Maximum) {
    At[0] = 0x8A;
    // The length leaves out the 3-byte header: 43 + 3 gives the 46 bytes from one descriptor to
    // the next.
    At[1] = 43;
    At[3] = Type;
    At[5] = 0x3;
    At[6] = 0x20;  // granularity
    // Stores both limits with the low byte first: 0xFEBFFFFF becomes FF FF BF FE and four zero
    // bytes.
    for (int Byte = 0; Byte < 8; ++Byte) {
      At[14 + Byte] = UINT8(Minimum >> (8 * Byte));
      At[22 + Byte] = UINT8(Maximum >> (8 * Byte));
    }
  };
  Descriptor(BridgeResources, 2, 0, 0xFF);
  Descriptor(BridgeResources + 46, 0, 0x80000000, 0xFEBFFFFF);
  // The end tag follows the second descriptor, at 2 * 46 = 92; a reader walking the list stops
  // there.
  BridgeResources[92] = 0x79;
  *Resources = BridgeResources;
  return EFI_SUCCESS;
}

TEST_F(ProtocolDumps, RootBridgeDumpCarriesMarkersWholeAndValuesSixtyFourBitsWide) {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL Bridge{};
  Bridge.ParentHandle = reinterpret_cast<EFI_HANDLE>(UINTN(0xABCDEF012345ULL));
  Bridge.SegmentNumber = 1;
  Bridge.GetAttributes = BridgeAttributes;
  Bridge.Configuration = BridgeConfiguration;
  EFI_HANDLE Handle = Install(&EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, nullptr, &Bridge);
  EXPECT_EQ(Dump(Handle, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, false), "PciRootBridgeIo");
  const std::string Text = Dump(Handle, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, true);
  EXPECT_THAT(Text, HasSubstr("ParentHandle..: %HABCDEF012345%N\r\n"));
  EXPECT_THAT(Text, HasSubstr("Segment #.....: %H1%N\r\n"));
  EXPECT_THAT(Text, HasSubstr("Attributes....: %H300000001%N\r\n"));
  EXPECT_THAT(Text, HasSubstr("Supports......: %H1234567890%N\r\n"));
  // The columns are the flags from byte 5, both limits in sixteen digits, and the granularity in
  // hexadecimal, where 0x20 is 32 bits.
  EXPECT_THAT(Text, HasSubstr("      BUS : %H03    0000000000000000  00000000000000FF  20%N\r\n"));
  EXPECT_THAT(Text, HasSubstr("      MEM : %H03    0000000080000000  00000000FEBFFFFF  20%N\r\n"));
}

// The list is pool memory because this protocol leaves freeing it to the caller. The known type
// comes first and the unknown one second.
EFI_STATUS EFIAPI TwoTypes(EFI_ADAPTER_INFORMATION_PROTOCOL*, EFI_GUID** Types, UINTN* Count) {
  *Types = static_cast<EFI_GUID*>(PoolAlloc(2 * sizeof(EFI_GUID)));
  (*Types)[0] = EFI_ADAPTER_INFO_MEDIA_STATE_GUID;
  (*Types)[1] = ODD_TYPE;
  *Count = 2;
  return EFI_SUCCESS;
}

int InformationReads;

EFI_STATUS EFIAPI MediaState(EFI_ADAPTER_INFORMATION_PROTOCOL*, EFI_GUID* Type, void** Block, UINTN* Size) {
  // Counted before the type is checked, so a refused read counts too.
  ++InformationReads;
  if (*Type != EFI_ADAPTER_INFO_MEDIA_STATE_GUID) return EFI_UNSUPPORTED;
  *Block = PoolAllocCopy(sizeof(EFI_STATUS), &(const EFI_STATUS&)EFI_NO_MEDIA);
  *Size = sizeof(EFI_STATUS);
  return EFI_SUCCESS;
}

TEST_F(ProtocolDumps, AnAdapterTypeThatNoRowKnowsIsNamedUnknownAndNotRead) {
  // The middle member is the setter; it stays null, as a dump has no reason to write.
  EFI_ADAPTER_INFORMATION_PROTOCOL Adapter{MediaState, nullptr, TwoTypes};
  EFI_HANDLE Handle = Install(&EFI_ADAPTER_INFORMATION_PROTOCOL_GUID, nullptr, &Adapter);
  // The counter is global and would otherwise carry over from an earlier run of the test.
  InformationReads = 0;
  const std::string Text = Dump(Handle, EFI_ADAPTER_INFORMATION_PROTOCOL_GUID, true);
  EXPECT_THAT(Text, HasSubstr(" - %BgEfiAdapterInfoMediaStateGuid%N\r\n"));
  // EFI_NO_MEDIA is error 12 with the top bit set; the dump shows just the 0xC and the name.
  EXPECT_THAT(Text, HasSubstr("MediaState: %H0x0000000C - No Media%N"));
  EXPECT_THAT(Text, HasSubstr(" - %BUnknownInfoType%N\r\n"));
  // One read for the media state. Asking for ODD_TYPE as well would make it 2, even though
  // MediaState refuses that type.
  EXPECT_EQ(InformationReads, 1);
}
}  // namespace
