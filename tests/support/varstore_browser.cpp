#include "support/varstore_browser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "firmware-core/dxe/dxe_core.h"
#include "libraries/hii-forms/config_string.h"
#include "uefi/hii/hii_config_routing.h"
#include "uefi/hii/hii_database.h"

VarstoreBrowser* VarstoreBrowser::Current_ = nullptr;

namespace {
EFI_BOOT_SERVICES* Bs() { return DxeCoreSystemTable()->BootServices; }
}  // namespace

VarstoreBrowser::VarstoreBrowser(void* Data, UINTN Size) : Data_(static_cast<UINT8*>(Data)), Size_(Size) {
  EFI_HANDLE* Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(Bs()->LocateHandleBuffer(ByProtocol, &EFI_FORM_BROWSER2_PROTOCOL_GUID, nullptr, &Count, &Handles)))
    return;
  Handle_ = Handles[0];
  Bs()->FreePool(Handles);
  EFI_FORM_BROWSER2_PROTOCOL* Real = nullptr;
  Bs()->HandleProtocol(Handle_, &EFI_FORM_BROWSER2_PROTOCOL_GUID, reinterpret_cast<void**>(&Real));
  Fake_ = *Real;
  Fake_.BrowserCallback = Callback;
  if (EFI_ERROR(Bs()->ReinstallProtocolInterface(Handle_, &EFI_FORM_BROWSER2_PROTOCOL_GUID, Real, &Fake_))) return;
  Real_ = Real;
  Current_ = this;
}

VarstoreBrowser::~VarstoreBrowser() {
  if (Real_) Bs()->ReinstallProtocolInterface(Handle_, &EFI_FORM_BROWSER2_PROTOCOL_GUID, &Fake_, Real_);
  Current_ = nullptr;
}

// The varstore was chosen by the caller already: the results carry no header of their own.
EFI_STATUS EFIAPI VarstoreBrowser::Callback(const EFI_FORM_BROWSER2_PROTOCOL*, UINTN* Size, EFI_STRING Results,
                                            BOOLEAN Retrieve, const EFI_GUID*, const CHAR16*) {
  VarstoreBrowser* Self = Current_;
  if (!Self) return EFI_NOT_FOUND;
  EFI_HII_CONFIG_ROUTING_PROTOCOL* Routing = nullptr;
  Bs()->LocateProtocol(&EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&Routing));
  if (!Routing) return EFI_NOT_READY;
  const std::u16string Header(HII_CFG_ZERO_HEADER);
  CHAR16* Progress = nullptr;
  if (!Retrieve) {
    const std::u16string Response = Header + u"&" + Results;
    UINTN BlockSize = Self->Size_;
    return Routing->ConfigToBlock(Routing, Response.c_str(), Self->Data_, &BlockSize, &Progress);
  }
  char Width[17];
  snprintf(Width, sizeof(Width), "%016llx", static_cast<unsigned long long>(Self->Size_));
  const std::u16string Request = Header + u"&OFFSET=0&WIDTH=" + std::u16string(Width, Width + 16);
  CHAR16* Config = nullptr;
  if (EFI_ERROR(Routing->BlockToConfig(Routing, Request.c_str(), Self->Data_, Self->Size_, &Config, &Progress)))
    return EFI_DEVICE_ERROR;
  const std::u16string Body(Config + Header.size() + 1);
  Bs()->FreePool(Config);
  const UINTN Needed = (Body.size() + 1) * sizeof(CHAR16);
  if (*Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Results, Body.c_str(), Needed);
  return EFI_SUCCESS;
}

bool FormSetHolds(const EFI_GUID& FormSet, const std::u16string& Text) {
  EFI_HII_DATABASE_PROTOCOL* Database = nullptr;
  Bs()->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&Database));
  EFI_HII_HANDLE* Lists = Database ? HiiListHandles(&FormSet) : nullptr;
  if (!Lists) return false;
  UINTN Size = 0;
  Database->ExportPackageLists(Database, Lists[0], &Size, nullptr);
  std::vector<UINT8> Bytes(Size);
  Database->ExportPackageLists(Database, Lists[0], &Size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(Bytes.data()));
  Bs()->FreePool(Lists);
  const auto* Wanted = reinterpret_cast<const UINT8*>(Text.data());
  return std::search(Bytes.begin(), Bytes.end(), Wanted, Wanted + Text.size() * 2) != Bytes.end();
}
