// A form browser that holds one buffer varstore, as a browser showing its form would: while it lives it stands
// in for the core's browser, and a driver's callbacks read and write the caller's Data through it. Beside it,
// the look-up of a text among the packages of a form set.
//
//   VarstoreBrowser Browser(&Data, sizeof(Data));   // after the core and its HII database are up
#pragma once

#include <string>

#include "uefi/hii/form_browser2.h"

class VarstoreBrowser {
 public:
  VarstoreBrowser(void* Data, UINTN Size);
  ~VarstoreBrowser();
  VarstoreBrowser(const VarstoreBrowser&) = delete;
  VarstoreBrowser& operator=(const VarstoreBrowser&) = delete;

  bool Installed() const { return Real_ != nullptr; }

 private:
  static EFI_STATUS EFIAPI Callback(const EFI_FORM_BROWSER2_PROTOCOL* This, UINTN* ResultsDataSize,
                                    EFI_STRING ResultsData, BOOLEAN RetrieveData, const EFI_GUID* VariableGuid,
                                    const CHAR16* VariableName);
  static VarstoreBrowser* Current_;
  UINT8* Data_;
  UINTN Size_;
  EFI_HANDLE Handle_ = nullptr;
  EFI_FORM_BROWSER2_PROTOCOL* Real_ = nullptr;
  EFI_FORM_BROWSER2_PROTOCOL Fake_{};
};

// Whether the first package list of the form set holds Text (a form's prompts are strings of it).
bool FormSetHolds(const EFI_GUID& FormSet, const std::u16string& Text);
