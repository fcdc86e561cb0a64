// The probes' report on COM1 and their connection of every handle.
#include "probe_report.h"

#include "foundation/machine/seam.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"

namespace {
constexpr UINT16 COM1 = 0x3F8;
constexpr UINT8 TRANSMITTER_EMPTY = 0x20;
}  // namespace

void ProbeSend(const CHAR8* Line) {
  for (; *Line; ++Line) {
    while (!(SeamIoRead8(COM1 + 5) & TRANSMITTER_EMPTY)) SeamPause();
    SeamIoWrite8(COM1, UINT8(*Line));
  }
}

void EFIAPI ProbeSay(const CHAR8* Format, ...) {
  CHAR8 Line[256];
  VA_LIST Args;
  VA_START(Args, Format);
  FormatVSPrintAscii(Line, sizeof(Line), Format, Args);
  VA_END(Args);
  ProbeSend(Line);
}

void ProbeConnectEverything() {
  EFI_HANDLE* Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(LibBootServices->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) return;
  for (UINTN Index = 0; Index < Count; ++Index)
    LibBootServices->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
  LibBootServices->FreePool(Handles);
}
