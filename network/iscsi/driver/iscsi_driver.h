// SanInitiator's driver: its binding, the per-controller context with its pass-thru child, the connection's
// device path, the channel that the pass-thru protocol offers, and the component names.
#pragma once

#include "network/iscsi/session/iscsi_session.h"
#include "uefi/driver-model/driver_model.h"

extern EFI_DRIVER_BINDING_PROTOCOL IscsiDriverBinding;
extern EFI_COMPONENT_NAME_PROTOCOL IscsiComponentName;
extern EFI_COMPONENT_NAME2_PROTOCOL IscsiComponentName2;

EFI_STATUS EFIAPI IscsiBindingSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                        EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI IscsiBindingStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                    EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI IscsiBindingStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                                   EFI_HANDLE* ChildHandleBuffer);

// NULL or a path with an iSCSI node before its end.
EFI_STATUS IscsiCheckRemainingPath(const EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
// Success when DriverHandle holds ProtocolGuid BY_DRIVER on the controller behind Handle.
EFI_STATUS IscsiHandleOpenedByDriver(EFI_HANDLE Handle, EFI_HANDLE DriverHandle, const EFI_GUID* ProtocolGuid);

// The context with its exit-boot-services event and its pass-thru handle; NULL when any of them fails.
ISCSI_NIC_CONTEXT* IscsiNicContextCreate(EFI_HANDLE Image, EFI_HANDLE Controller);
// Uninstalls the device path and the pass-thru protocol from the pass-thru handle; on a failure the context keeps
// both, and whoever stops it must keep the context too.
EFI_STATUS IscsiNicContextRemoveChannel(ISCSI_NIC_CONTEXT* Context);
// Removes the channel when it is still there, closes the event and frees the context.
void IscsiNicContextFree(ISCSI_NIC_CONTEXT* Context);
// The path of the session's TCP connection, with its IPv4 node filled from the settings; NULL unless logged in.
EFI_DEVICE_PATH_PROTOCOL* IscsiConnectionDevicePath(ISCSI_NIC_CONTEXT* Context);

// The pass-thru members, copied into every context.
extern const EFI_EXT_SCSI_PASS_THRU_PROTOCOL ISCSI_PASS_THRU_TEMPLATE;

// Builds the controller name of the context that owns PassThru.
EFI_STATUS IscsiNameBuildControllerName(EFI_EXT_SCSI_PASS_THRU_PROTOCOL* PassThru);
// Frees the controller name table (at unload).
void IscsiNameFreeControllerNames();
