// A DXE driver that connects every controller (no console variable exists yet, so the serial terminal and the
// graphics console both join the splitter), writes a frame with arrows and accents through the system table's
// console, and then echoes what it reads from ConIn: each key as "key: <scan> <char>", and between '#' and '$'
// only the count and sum of the keys, so that a long paste can be checked. 'q' ends the probe.
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "probe_report.h"
#include "uefi/console/simple_text.h"

namespace {
void Say(const CHAR16* Format, UINT64 A = 0, UINT64 B = 0) {
  CHAR16 Line[120];
  FormatSPrint(Line, sizeof(Line), Format, A, B);
  LibSystemTable->ConOut->OutputString(LibSystemTable->ConOut, Line);
}

EFI_INPUT_KEY NextKey() {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* In = LibSystemTable->ConIn;
  EFI_INPUT_KEY Key;
  for (;;) {
    UINTN Index;
    LibBootServices->WaitForEvent(1, &In->WaitForKey, &Index);
    if (In->ReadKeyStroke(In, &Key) == EFI_SUCCESS) return Key;
  }
}
}  // namespace

EFI_STATUS EFIAPI ConsoleProbeEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  ProbeConnectEverything();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = LibSystemTable->ConOut;
  Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  Out->ClearScreen(Out);
  Say(u"\x250c\x2500\x2500\x2500\x2500\x2500\x2510\r\n");
  Say(u"\x2502\x2190\x00e9\x00e8\x00e0\x2192\x2502 Fen\x00eatre\r\n");
  Say(u"\x2514\x2500\x2500\x2500\x2500\x2500\x2518\r\n");
  Say(u"probe: ready\r\n");
  bool Counting = false;
  UINT64 Count = 0, Sum = 0;
  for (;;) {
    const EFI_INPUT_KEY Key = NextKey();
    if (Counting) {
      if (Key.UnicodeChar == u'$') {
        Say(u"paste: count=%ld sum=%ld\r\n", Count, Sum);
        Counting = false;
      } else {
        ++Count;
        Sum += Key.UnicodeChar;
      }
      continue;
    }
    if (Key.UnicodeChar == u'#') {
      Counting = true;
      Count = Sum = 0;
      continue;
    }
    Say(u"key: %x %x\r\n", Key.ScanCode, Key.UnicodeChar);
    if (Key.UnicodeChar == u'q') break;
  }
  Say(u"probe: done\r\n");
  return EFI_SUCCESS;
}
