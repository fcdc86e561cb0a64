// The memory test before booting, its progress bar, and the printing of status lines.
#include "bds_strings.h"
#include "boot-manager/bds/bds.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "libraries/base-additions/boot_additions.h"
#include "libraries/base-additions/value_text.h"
#include "libraries/dxe-services/pcd_client.h"
#include "tolv/boot_manager.h"
#include "uefi/console/graphics_output.h"
#include "uefi/console/simple_text.h"

namespace {

constexpr UINT32 WHITE = 0xFFFFFFFF;
constexpr UINT32 BLACK = 0;
constexpr UINTN FINAL_LINE_CHARS = 64;  // 128 bytes
constexpr UINTN LINE_CHARS = 80;
// Printing stays on the text console during the test.
constexpr BOOLEAN QUIET = FALSE;

EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixel(UINT32 Value) {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Result;
  __builtin_memcpy(&Result, &Value, sizeof(Result));
  return Result;
}

void PrintLine(const CHAR16* Text) {
  if (Text) BdsPrintAt(10, 10, nullptr, nullptr, Text, nullptr);
}

void PrintString(EFI_STRING_ID Id) {
  PoolPtr<CHAR16> Text(BdsGetString(Id));
  PrintLine(Text.Get());
}

void ShowBar(EFI_STRING_ID Title, UINTN Progress, UINTN Previous) {
  PoolPtr<CHAR16> Text(BdsGetString(Title));
  if (Text) BdsShowProgressBar(WHITE, BLACK, Text.Get(), WHITE, Progress, Previous);
}

// A total below 16 bytes counts as fully tested.
UINTN Percent(UINT64 Tested, UINT64 Total) {
  if (Total / 16 == 0) return 100;
  return UINTN((Tested * 100 / 16) / (Total / 16));
}

}  // namespace

EFI_STATUS BdsShowProgressBar(UINT32 TitleForeground, UINT32 TitleBackground, const CHAR16* Title,
                              UINT32 ProgressColour, UINTN Progress, UINTN Previous) {
  if (Progress > 100) return EFI_INVALID_PARAMETER;
  void* Interface = nullptr;
  if (LibSystemTable->ConsoleOutHandle == nullptr ||
      EFI_ERROR(LibBootServices->HandleProtocol(LibSystemTable->ConsoleOutHandle, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                                                &Interface))) {
    return EFI_UNSUPPORTED;
  }
  auto* Gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(Interface);
  const UINTN Width = Gop->Mode->Info->HorizontalResolution;
  const UINTN Height = Gop->Mode->Info->VerticalResolution;
  const UINTN BlockWidth = Width / 100, BlockHeight = Height / 50, Row = Height * 48 / 50;
  if (Progress == 0) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL Black = Pixel(BLACK);
    Gop->Blt(Gop, &Black, EfiBltVideoFill, 0, 0, 0, Row - 20, Width, Height - (Row - 20), 0);
  }
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Colour = Pixel(ProgressColour);
  for (UINTN Index = Previous; Index < Progress; Index++) {
    if (BlockWidth > 1) {
      Gop->Blt(Gop, &Colour, EfiBltVideoFill, 0, 0, Index * BlockWidth, Row, BlockWidth - 1, BlockHeight, 0);
    }
  }
  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL Foreground = Pixel(TitleForeground), Background = Pixel(TitleBackground);
  const UINTN TitleWidth = 8 * StrLength(Title);
  BdsPrintAt(TitleWidth < Width ? (Width - TitleWidth) / 2 : 0, Row - 20, &Foreground, &Background, Title, nullptr);
  return EFI_SUCCESS;
}

EFI_STATUS BdsRunMemoryTest(UINTN Level) {
  PoolPtr<CHAR16> FinalLine(static_cast<CHAR16*>(PoolAllocZeroed(FINAL_LINE_CHARS * sizeof(CHAR16))));
  if (!FinalLine) return EFI_SUCCESS;
  void* Interface = nullptr;
  if (EFI_ERROR(LibBootServices->LocateProtocol(&MEMORY_TEST_PROTOCOL_GUID, nullptr, &Interface))) return EFI_SUCCESS;
  auto* Test = static_cast<MEMORY_TEST_PROTOCOL*>(Interface);
  BOOLEAN SoftEcc = FALSE;
  if (Test->Initialize(Test, UINT32(Level), &SoftEcc) == EFI_NO_MEDIA) return EFI_SUCCESS;
  if (!QUIET) PrintString(STR_MEMORY_ESC_TO_SKIP);

  UINT64 Tested = 0, Total = 0;
  UINTN Shown = 0;
  BOOLEAN Abort = FALSE;
  for (;;) {
    BOOLEAN Error = FALSE;
    const EFI_STATUS Status = Test->PerformMemoryTest(Test, &Tested, &Total, &Error, Abort);
    if (Error && Status == EFI_DEVICE_ERROR) {
      PrintString(STR_MEMORY_ERROR);
    } else if (EFI_ERROR(Status)) {
      break;  // EFI_NOT_FOUND: every range is done; any other failure ends the test too
    }
    if (!QUIET) {
      const UINTN Now = Percent(Tested, Total);
      if (Now != Shown) {
        PoolPtr<CHAR16> Suffix(BdsGetString(STR_MEMORY_TESTED_PERCENT));
        CHAR16 Line[LINE_CHARS + 1];
        FormatSPrint(Line, sizeof(Line), u"%d%s", Now, Suffix ? Suffix.Get() : u"");
        PrintLine(Line);
        ShowBar(STR_MEMORY_TEST_TITLE, Now > 100 ? 100 : Now, Shown > 100 ? 100 : Shown);
        Shown = Now;
      }
    }
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* In = LibSystemTable->ConIn;
    EFI_INPUT_KEY Key = {};
    if (In && !EFI_ERROR(In->ReadKeyStroke(In, &Key)) && Key.ScanCode == SCAN_ESC) {
      if (SoftEcc) {
        Abort = TRUE;
        continue;
      }
      if (!QUIET) {
        ShowBar(STR_MEMORY_TEST_TITLE, 100, Shown > 100 ? 100 : Shown);
        PrintLine(u"100");
      }
      break;
    }
  }
  Test->Finished(Test);

  if (!QUIET) {
    CHAR16 Number[40];
    FormatValueToStr(Number, VALUE_TEXT_COMMA_GROUPS, INT64(Total), 0);
    const CHAR16* Digits = Number[0] == u',' ? Number + 1 : Number;
    PoolPtr<CHAR16> Suffix(BdsGetString(STR_MEMORY_TESTED_TOTAL));
    FormatSPrint(FinalLine.Get(), FINAL_LINE_CHARS * sizeof(CHAR16), u"%s%s", Digits, Suffix ? Suffix.Get() : u"");
    PrintLine(FinalLine.Get());
    BdsShowProgressBar(WHITE, BLACK, FinalLine.Get(), WHITE, 100, Shown > 100 ? 100 : Shown);
  }
  if (PcdClientGetBool(MEMTEST_FLAG_PCD_TOKEN)) PcdClientSetBool(MEMTEST_FLAG_PCD_TOKEN, FALSE);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BdsPrintLines(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Output, ...) {
  VA_LIST Arguments;
  VA_START(Arguments, Output);
  EFI_STATUS Status = EFI_SUCCESS;
  for (CHAR16* Text = VA_ARG(Arguments, CHAR16*); Text && !EFI_ERROR(Status); Text = VA_ARG(Arguments, CHAR16*)) {
    Status = Output->OutputString(Output, Text);
  }
  VA_END(Arguments);
  return Status;
}
