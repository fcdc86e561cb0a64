// What the tests of the QEMU board's drivers share: taking a driver's binding away again at the end of a test,
// found by its name, so that the core's leak census sees only what Start and Stop left.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "uefi/driver-model/driver_model.h"
#include "uefi/system_table.h"

inline void DriverRemove(EFI_BOOT_SERVICES* Bs, const std::u16string& DriverName) {
  EFI_HANDLE Found[32];
  UINTN Size = sizeof(Found);
  ASSERT_EQ(
      Bs->LocateHandle(ByProtocol, const_cast<EFI_GUID*>(&EFI_COMPONENT_NAME2_PROTOCOL_GUID), nullptr, &Size, Found),
      EFI_SUCCESS);
  for (UINTN Index = 0; Index < Size / sizeof(EFI_HANDLE); ++Index) {
    void* Names = nullptr;
    void* Binding = nullptr;
    Bs->HandleProtocol(Found[Index], const_cast<EFI_GUID*>(&EFI_COMPONENT_NAME2_PROTOCOL_GUID), &Names);
    Bs->HandleProtocol(Found[Index], const_cast<EFI_GUID*>(&EFI_DRIVER_BINDING_PROTOCOL_GUID), &Binding);
    auto* Component = static_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(Names);
    CHAR16* Name = nullptr;
    if (Component->GetDriverName(Component, "en", &Name) != EFI_SUCCESS || std::u16string(Name) != DriverName) continue;
    EXPECT_EQ(Bs->UninstallMultipleProtocolInterfaces(Found[Index], &EFI_DRIVER_BINDING_PROTOCOL_GUID, Binding,
                                                      &EFI_COMPONENT_NAME2_PROTOCOL_GUID, Names, nullptr),
              EFI_SUCCESS);
    return;
  }
  ADD_FAILURE() << "no driver of that name";
}
