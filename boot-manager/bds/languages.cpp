// The boot manager's strings, and the language variables set up at every start: the supported lists, and the
// current languages repaired to a default when they are missing or not listed.
#include "bds_strings.h"
#include "boot-manager/bds/bds.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/services/variables.h"
#include "foundation/strings/strings.h"
#include "tolv/boot_manager.h"
#include "uefi/global_variable.h"

namespace {

constexpr UINT32 BS_RT = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | BS_RT;
constexpr CHAR8 LANG_CODES[] = "engfraengfra";
constexpr CHAR8 PLATFORM_LANG_CODES[] = "en;fr;en-US;fr-FR";
constexpr UINTN ISO639_CODE_LENGTH = 3;

EFI_HII_HANDLE BdsStrings = nullptr;

}  // namespace

void BdsRegisterStrings() {
  BdsStrings = HiiPackageListAdd(&BDS_STRING_PACKAGE_LIST_GUID, LibImageHandle, BdsStringPackages, nullptr);
}

CHAR16* BdsGetString(EFI_STRING_ID StringId) {
  return BdsStrings ? HiiStringGetBestLang(BdsStrings, StringId, nullptr) : nullptr;
}

void BdsInitLanguages(BOOLEAN WriteLists) {
  BdsRegisterFontPackage();
  if (WriteLists) {
    LibRuntimeServices->SetVariable(u"LangCodes", &EFI_GLOBAL_VARIABLE, BS_RT, sizeof(LANG_CODES), LANG_CODES);
    LibRuntimeServices->SetVariable(u"PlatformLangCodes", &EFI_GLOBAL_VARIABLE, BS_RT, sizeof(PLATFORM_LANG_CODES),
                                    PLATFORM_LANG_CODES);
  }
  BdsLangInitVariable(u"Lang", LANG_CODES, "eng", TRUE);
  BdsLangInitVariable(u"PlatformLang", PLATFORM_LANG_CODES, "en-US", FALSE);
}

void BdsLangInitVariable(const CHAR16* Name, const CHAR8* Supported, const CHAR8* Default, BOOLEAN Iso639) {
  void* Value = nullptr;
  UINTN Size = 0;
  VarReadGlobalAlloc(Name, &Value, &Size);
  PoolPtr<CHAR8> Language(static_cast<CHAR8*>(Value));
  if (!Language || !BdsLangIsSupported(Supported, Language.Get(), Size, Iso639)) {
    BdsSetVariableOrReport(Name, &EFI_GLOBAL_VARIABLE, NV_BS_RT, AsciiStrLength(Default) + 1, Default);
  }
}

// LanguageSize bounds the value, which need not hold a NUL.
BOOLEAN BdsLangIsSupported(const CHAR8* Supported, const CHAR8* Language, UINTN LanguageSize, BOOLEAN Iso639) {
  UINTN Length = 0;
  while (Length < LanguageSize && Language[Length] != 0) Length++;
  const UINTN ListLength = AsciiStrLength(Supported);
  if (Iso639) {
    if (Length < ISO639_CODE_LENGTH) return FALSE;
    for (UINTN Offset = 0; Offset < ListLength; Offset += ISO639_CODE_LENGTH) {
      if (AsciiStrCompareN(Supported + Offset, Language, ISO639_CODE_LENGTH) == 0) return TRUE;
    }
    return FALSE;
  }
  for (UINTN Start = 0; Start < ListLength;) {
    UINTN End = Start;
    while (End < ListLength && Supported[End] != ';') End++;
    if (End - Start == Length && Length != 0 && AsciiStrCompareN(Supported + Start, Language, Length) == 0) {
      return TRUE;
    }
    Start = End + 1;
  }
  return FALSE;
}

void BdsLangNextCode(const CHAR8** Cursor, CHAR8* Code) {
  const CHAR8* Walk = *Cursor;
  while (*Walk != 0 && *Walk != ';') *Code++ = *Walk++;
  *Code = 0;
  *Cursor = *Walk == ';' ? Walk + 1 : Walk;
}
