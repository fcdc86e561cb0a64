// An image that reaches every family of the foundation library, so that both builds prove the library links into
// a driver: a PE32+ image in the firmware build, a shared object in the process build.
#include "foundation/foundation.h"

namespace {
const EFI_GUID PROBE_LIST_GUID = {0x5f0c8a2e, 0x3b41, 0x4d7a, {0x9e, 0x11, 0x6c, 0x2d, 0x80, 0x4b, 0x17, 0xa3}};
}

extern "C" EFI_STATUS EFIAPI FoundationLinkProbeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  BootServicesTableInit(ImageHandle, SystemTable);
  RuntimeServicesTableInit(ImageHandle, SystemTable);
  DevPathSupportInit(ImageHandle, SystemTable);
  HiiProtocolsInit(ImageHandle, SystemTable);

  CHAR16 Text[64];
  StrCopySafe(Text, 64, u"fs0:\\a\\..\\b");
  StrPathClean(Text);
  FormatConsolePrint(u"%s %r %g %d\n", Text, EFI_SUCCESS, &PROBE_LIST_GUID, int(MathDiv64x32(10, 3)));
  EFI_IPv4_ADDRESS Address;
  NetAddrParseIp4(u"10.0.2.15", &Address);
  PoolPtr<CHAR8> Best(LangPickBest("en-US;fr-FR", FALSE, "fr", nullptr));
  PoolPtr<CHAR16> Name(HiiStringGetBestLang(nullptr, 1, nullptr));
  void* Value = nullptr;
  if (!EFI_ERROR(VarReadGlobalAlloc(u"PlatformLang", &Value, nullptr))) PoolFree(Value);
  const CHAR16* Words[] = {u"b", u"a"};
  SortQuick(Words, 2, sizeof(Words[0]), SortCompareStrNoCase);
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(DevPathForFile(nullptr, u"\\probe"));
  LIST_LINK Head;
  ListInit(&Head);
  UINT64 Size = 0;
  FileHandleQuerySize(nullptr, &Size);
  return DebugCodeIsOn() && ListIsEmpty(&Head) ? EFI_SUCCESS : EFI_LOAD_ERROR;
}
