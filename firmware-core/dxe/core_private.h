// What the parts of the DXE core share among themselves: its tables, its own allocations and the internal forms
// of the services that one part calls in another.
#pragma once

#include "firmware-core/dxe/dxe_core.h"
#include "pi/hob.h"
#include "uefi/system_table.h"

extern EFI_SYSTEM_TABLE gCoreSystemTable;
extern EFI_BOOT_SERVICES gCoreBootServices;
extern EFI_RUNTIME_SERVICES gCoreRuntimeServices;

// Recomputes a table header's CRC after the core changed the table.
void CoreTableCrcUpdate(EFI_TABLE_HEADER* Header);

// ---- Memory (memory/) ------------------------------------------------------------------------------------

EFI_STATUS CoreMemoryInit(const void* HobList);
EFI_STATUS EFIAPI CoreAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                    EFI_PHYSICAL_ADDRESS* Memory);
EFI_STATUS EFIAPI CoreFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
EFI_STATUS EFIAPI CoreGetMemoryMap(UINTN* MemoryMapSize, EFI_MEMORY_DESCRIPTOR* MemoryMap, UINTN* MapKey,
                                   UINTN* DescriptorSize, UINT32* DescriptorVersion);
EFI_STATUS EFIAPI CoreAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, void** Buffer);
EFI_STATUS EFIAPI CoreFreePool(void* Buffer);
UINTN CoreMemoryMapKey();
// Calls Visit for each range that the operating system must keep mapped for the runtime services; stops and
// answers false as soon as Visit does.
using CORE_RANGE_VISIT = bool (*)(UINT64 Start, UINT64 End, void* Context);
bool CoreMemoryMapEachRuntimeRange(CORE_RANGE_VISIT Visit, void* Context);
// Device memory that a runtime service reaches (the variable flash): listed in the memory map for the
// operating system to map.
void CoreMemoryMapAddRuntimeMmio(UINT64 Base, UINT64 Length);
// Address space that a driver reserves in the GCD (such as PCI Express configuration space) shows in the memory map
// as reserved, so that an operating system leaves it alone and trusts it.
void CoreMemoryMapAddReserved(UINT64 Base, UINT64 Length);

// The core's own records: zeroed boot-services data, not counted in the census of callers' blocks.
void* CoreAlloc(UINTN Size);
// The same, not zeroed: for a buffer that the caller fills whole before it reads any of it, such as an image
// file of many megabytes.
void* CoreAllocToFill(UINTN Size);
void CoreFree(void* Buffer);
// A block handed to a caller who frees it with FreePool (handle buffers, information entries).
void* CoreAllocForCaller(UINTN Size);

// GCD, as far as DXE services offer it (memory/gcd.cpp).
EFI_STATUS CoreGcdInit(const void* HobList);
EFI_STATUS CoreDxeServicesInstall();

// ---- Task priority, events and timers (events/) ----------------------------------------------------------

void CoreEventsInit();
EFI_TPL EFIAPI CoreRaiseTpl(EFI_TPL NewTpl);
void EFIAPI CoreRestoreTpl(EFI_TPL OldTpl);
EFI_TPL CoreCurrentTpl();
EFI_STATUS EFIAPI CoreCreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                    const void* NotifyContext, const EFI_GUID* EventGroup, EFI_EVENT* Event);
EFI_STATUS EFIAPI CoreCreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, void* NotifyContext,
                                  EFI_EVENT* Event);
EFI_STATUS EFIAPI CoreSignalEvent(EFI_EVENT Event);
EFI_STATUS EFIAPI CoreCloseEvent(EFI_EVENT Event);
EFI_STATUS EFIAPI CoreCheckEvent(EFI_EVENT Event);
EFI_STATUS EFIAPI CoreWaitForEvent(UINTN NumberOfEvents, EFI_EVENT* Event, UINTN* Index);
EFI_STATUS EFIAPI CoreSetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
EFI_STATUS EFIAPI CoreStall(UINTN Microseconds);
// Signals every event of a group (the exit-boot-services and memory-map-change groups).
void CoreSignalGroup(const EFI_GUID& Group);
bool CoreEventIsValid(EFI_EVENT Event);
// Events created by callers and not yet closed.
UINTN CoreCallerEventCount();
void CoreTimerStart();
void CoreTimerStop();
// Time since the core started, in 100 ns units.
UINT64 CoreSystemTime();
// Boot services have ended: the task priority levels no longer touch the interrupt flag.
void CoreTplEnterRuntime();

// ---- Handles and protocols (handles/) --------------------------------------------------------------------

void CoreHandlesInit();
bool CoreHandleIsValid(EFI_HANDLE Handle);
EFI_STATUS EFIAPI CoreInstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                               EFI_INTERFACE_TYPE InterfaceType, void* Interface);
EFI_STATUS EFIAPI CoreUninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol, void* Interface);
EFI_STATUS EFIAPI CoreOpenProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, void** Interface,
                                   EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes);
EFI_STATUS EFIAPI CoreOpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                              EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** EntryBuffer, UINTN* EntryCount);
EFI_STATUS EFIAPI CoreReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol, void* OldInterface,
                                                 void* NewInterface);
EFI_STATUS EFIAPI CoreCloseProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, EFI_HANDLE AgentHandle,
                                    EFI_HANDLE ControllerHandle);
EFI_STATUS EFIAPI CoreLocateProtocol(const EFI_GUID* Protocol, void* Registration, void** Interface);
EFI_STATUS EFIAPI CoreLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol, void* SearchKey,
                                         UINTN* NoHandles, EFI_HANDLE** Buffer);
EFI_STATUS EFIAPI CoreLocateDevicePath(const EFI_GUID* Protocol, EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                                       EFI_HANDLE* Device);
EFI_STATUS EFIAPI CoreConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE* DriverImageHandle,
                                        EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath, BOOLEAN Recursive);
EFI_STATUS EFIAPI CoreDisconnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                           EFI_HANDLE ChildHandle);
// Closes every open by Agent (an image that goes away), on every handle.
void CoreCloseOpensByAgent(EFI_HANDLE Agent);
void CoreHandleServicesInstall(EFI_BOOT_SERVICES* Services);
// Closing an event unregisters its protocol notifications.
void CoreProtocolNotifyEventClosed(EFI_EVENT Event);
EFI_STATUS EFIAPI CoreLocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol, void* SearchKey,
                                   UINTN* BufferSize, EFI_HANDLE* Buffer);
// The interface of Protocol on Handle without recording an open, or NULL.
void* CoreFindInterface(EFI_HANDLE Handle, const EFI_GUID& Protocol);

// ---- Device paths (support/device_path.cpp) --------------------------------------------------------------

// Bytes of a device path up to and including its end node, or 0 when it is malformed within Limit bytes.
UINTN CoreDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN Limit = 0x10000);
const EFI_DEVICE_PATH_PROTOCOL* CoreDevicePathNext(const EFI_DEVICE_PATH_PROTOCOL* Node);
bool CoreDevicePathIsEnd(const EFI_DEVICE_PATH_PROTOCOL* Node);
UINTN CoreDevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL* Node);
// A copy of the path (pool, the core's own), or NULL.
EFI_DEVICE_PATH_PROTOCOL* CoreDevicePathCopy(const EFI_DEVICE_PATH_PROTOCOL* Path);
// First followed by Second's nodes (either may be NULL); the core's own pool.
EFI_DEVICE_PATH_PROTOCOL* CoreDevicePathAppend(const EFI_DEVICE_PATH_PROTOCOL* First,
                                               const EFI_DEVICE_PATH_PROTOCOL* Second);

// ---- Images (image/) -------------------------------------------------------------------------------------

void CoreImagesInit();
EFI_STATUS CoreImageServicesInstall(EFI_BOOT_SERVICES* Services);
// The core's own image handle, on which the core's protocols live.
EFI_HANDLE CoreImageHandle();
EFI_STATUS EFIAPI CoreLoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                void* SourceBuffer, UINTN SourceSize, EFI_HANDLE* ImageHandle);
EFI_STATUS EFIAPI CoreStartImage(EFI_HANDLE ImageHandle, UINTN* ExitDataSize, CHAR16** ExitData);
EFI_STATUS EFIAPI CoreUnloadImage(EFI_HANDLE ImageHandle);
// Applies each loaded runtime driver's relocations again for the address that Convert gives its base.
using CORE_ADDRESS_CONVERT = bool (*)(UINT64 Physical, UINT64* Virtual);
void CoreImagesRelocateRuntime(CORE_ADDRESS_CONVERT Convert);

// ---- Dispatch (dispatch/) --------------------------------------------------------------------------------

EFI_STATUS CoreFirmwareVolumesInstall(const void* HobList);
EFI_STATUS CoreDispatcherInit();
EFI_STATUS EFIAPI CoreDispatcher();
EFI_STATUS EFIAPI CoreSchedule(EFI_HANDLE FirmwareVolumeHandle, const EFI_GUID* FileName);
EFI_STATUS EFIAPI CoreTrust(EFI_HANDLE FirmwareVolumeHandle, const EFI_GUID* FileName);
EFI_STATUS EFIAPI CoreProcessFirmwareVolume(const void* FirmwareVolumeHeader, UINTN Size,
                                            EFI_HANDLE* FirmwareVolumeHandle);

// ---- Tables and the remaining boot services (tables/) ----------------------------------------------------

void CoreTablesInit();
EFI_STATUS EFIAPI CoreInstallConfigurationTable(const EFI_GUID* Guid, void* Table);
void CoreWatchdogInit();
bool CoreBootServicesEnded();
// SetVirtualAddressMap and ConvertPointer (tables/virtual_map.cpp). The module HOB that holds the core names its
// image, which becomes runtime code; runs once the memory map exists.
void CoreVirtualMapInstall(EFI_RUNTIME_SERVICES* Runtime, const void* HobList);
void CoreMiscServicesInstall(EFI_BOOT_SERVICES* Services);
// Variables, time, reset, collation, device-path and HII services (main/core_services.cpp).
EFI_STATUS CoreServicesInstall(EFI_SYSTEM_TABLE* SystemTable);
