// The HII database protocol: package lists, their notifications, and keyboard layouts.
#pragma once

#include "uefi/hii/hii_package.h"

struct EFI_HII_DATABASE_PROTOCOL;
inline constexpr EFI_GUID EFI_HII_DATABASE_PROTOCOL_GUID = {
    0xef9fc172, 0xa1b2, 0x4693, {0xb3, 0x27, 0x6d, 0x32, 0xfc, 0x41, 0x60, 0x42}};

// On an image handle: the package list from the image's resource section (an EFI_HII_PACKAGE_LIST_HEADER*).
inline constexpr EFI_GUID EFI_HII_PACKAGE_LIST_PROTOCOL_GUID = {
    0x6a1ee763, 0xd47a, 0x43b4, {0xaa, 0xbe, 0xef, 0x1d, 0xe2, 0xab, 0x56, 0xfc}};
using EFI_HII_PACKAGE_LIST_PROTOCOL = EFI_HII_PACKAGE_LIST_HEADER*;

// Signalled when SetKeyboardLayout changes the current layout.
inline constexpr EFI_GUID EFI_HII_SET_KEYBOARD_LAYOUT_EVENT_GUID = {
    0x14982a4f, 0xb0ed, 0x45b8, {0xa8, 0x11, 0x5a, 0x7a, 0x9b, 0xc2, 0x32, 0xdf}};

using EFI_HII_DATABASE_NOTIFY_TYPE = UINTN;
constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_NEW_PACK = 0x00000001;
constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_REMOVE_PACK = 0x00000002;
constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_EXPORT_PACK = 0x00000004;
constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_ADD_PACK = 0x00000008;

using EFI_HII_DATABASE_NOTIFY = EFI_STATUS(EFIAPI*)(UINT8 PackageType, const EFI_GUID* PackageGuid,
                                                    const EFI_HII_PACKAGE_HEADER* Package, EFI_HII_HANDLE Handle,
                                                    EFI_HII_DATABASE_NOTIFY_TYPE NotifyType);

// Buffer lengths are in bytes.
struct EFI_HII_DATABASE_PROTOCOL {
  EFI_STATUS(EFIAPI* NewPackageList)(const EFI_HII_DATABASE_PROTOCOL* This,
                                     const EFI_HII_PACKAGE_LIST_HEADER* PackageList, EFI_HANDLE DriverHandle,
                                     EFI_HII_HANDLE* Handle);
  EFI_STATUS(EFIAPI* RemovePackageList)(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle);
  EFI_STATUS(EFIAPI* UpdatePackageList)(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle,
                                        const EFI_HII_PACKAGE_LIST_HEADER* PackageList);
  EFI_STATUS(EFIAPI* ListPackageLists)(const EFI_HII_DATABASE_PROTOCOL* This, UINT8 PackageType,
                                       const EFI_GUID* PackageGuid, UINTN* HandleBufferLength, EFI_HII_HANDLE* Handle);
  EFI_STATUS(EFIAPI* ExportPackageLists)(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle,
                                         UINTN* BufferSize, EFI_HII_PACKAGE_LIST_HEADER* Buffer);
  EFI_STATUS(EFIAPI* RegisterPackageNotify)(const EFI_HII_DATABASE_PROTOCOL* This, UINT8 PackageType,
                                            const EFI_GUID* PackageGuid, EFI_HII_DATABASE_NOTIFY PackageNotifyFn,
                                            EFI_HII_DATABASE_NOTIFY_TYPE NotifyType, EFI_HANDLE* NotifyHandle);
  EFI_STATUS(EFIAPI* UnregisterPackageNotify)(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HANDLE NotificationHandle);
  EFI_STATUS(EFIAPI* FindKeyboardLayouts)(const EFI_HII_DATABASE_PROTOCOL* This, UINT16* KeyGuidBufferLength,
                                          EFI_GUID* KeyGuidBuffer);
  EFI_STATUS(EFIAPI* GetKeyboardLayout)(const EFI_HII_DATABASE_PROTOCOL* This, const EFI_GUID* KeyGuid,
                                        UINT16* KeyboardLayoutLength, EFI_HII_KEYBOARD_LAYOUT* KeyboardLayout);
  EFI_STATUS(EFIAPI* SetKeyboardLayout)(const EFI_HII_DATABASE_PROTOCOL* This, const EFI_GUID* KeyGuid);
  EFI_STATUS(EFIAPI* GetPackageListHandle)(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE PackageListHandle,
                                           EFI_HANDLE* DriverHandle);
};
static_assert(sizeof(EFI_HII_DATABASE_PROTOCOL) == 88);
static_assert(offsetof(EFI_HII_DATABASE_PROTOCOL, ExportPackageLists) == 32);
