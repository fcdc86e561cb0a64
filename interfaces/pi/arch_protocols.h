// The architectural protocols that the DXE core waits for before it finishes its service tables.
#pragma once

#include "pi/status_code.h"
#include "uefi/debug_support.h"
#include "uefi/list_entry.h"
#include "uefi/system_table.h"

// Boot device selection: the core calls Entry once dispatch is done; it does not return.
struct EFI_BDS_ARCH_PROTOCOL;
inline constexpr EFI_GUID EFI_BDS_ARCH_PROTOCOL_GUID = {
    0x665e3ff6, 0x46cc, 0x11d4, {0x9a, 0x38, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
struct EFI_BDS_ARCH_PROTOCOL {
  void(EFIAPI* Entry)(EFI_BDS_ARCH_PROTOCOL* This);
};

// CPU: caches, interrupts, exception handlers and memory attributes.
struct EFI_CPU_ARCH_PROTOCOL;
inline constexpr EFI_GUID EFI_CPU_ARCH_PROTOCOL_GUID = {
    0x26baccb1, 0x6f42, 0x11d4, {0xbc, 0xe7, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81}};

enum EFI_CPU_FLUSH_TYPE : UINT32 {
  EfiCpuFlushTypeWriteBackInvalidate,
  EfiCpuFlushTypeWriteBack,
  EfiCpuFlushTypeInvalidate,
  EfiCpuMaxFlushType
};

enum EFI_CPU_INIT_TYPE : UINT32 { EfiCpuInit, EfiCpuMaxInitType };

using EFI_CPU_INTERRUPT_HANDLER = void(EFIAPI*)(EFI_EXCEPTION_TYPE InterruptType, EFI_SYSTEM_CONTEXT SystemContext);

struct EFI_CPU_ARCH_PROTOCOL {
  EFI_STATUS(EFIAPI* FlushDataCache)(EFI_CPU_ARCH_PROTOCOL* This, EFI_PHYSICAL_ADDRESS Start, UINT64 Length,
                                     EFI_CPU_FLUSH_TYPE FlushType);
  EFI_STATUS(EFIAPI* EnableInterrupt)(EFI_CPU_ARCH_PROTOCOL* This);
  EFI_STATUS(EFIAPI* DisableInterrupt)(EFI_CPU_ARCH_PROTOCOL* This);
  EFI_STATUS(EFIAPI* GetInterruptState)(EFI_CPU_ARCH_PROTOCOL* This, BOOLEAN* State);
  EFI_STATUS(EFIAPI* Init)(EFI_CPU_ARCH_PROTOCOL* This, EFI_CPU_INIT_TYPE InitType);
  EFI_STATUS(EFIAPI* RegisterInterruptHandler)(EFI_CPU_ARCH_PROTOCOL* This, EFI_EXCEPTION_TYPE InterruptType,
                                               EFI_CPU_INTERRUPT_HANDLER InterruptHandler);
  EFI_STATUS(EFIAPI* GetTimerValue)(EFI_CPU_ARCH_PROTOCOL* This, UINT32 TimerIndex, UINT64* TimerValue,
                                    UINT64* TimerPeriod);
  EFI_STATUS(EFIAPI* SetMemoryAttributes)(EFI_CPU_ARCH_PROTOCOL* This, EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                          UINT64 Attributes);
  UINT32 NumberOfTimers;
  UINT32 DmaBufferAlignment;
};
static_assert(sizeof(EFI_CPU_ARCH_PROTOCOL) == 72);

// Metronome: waits a number of ticks of TickPeriod (in 100 ns units).
struct EFI_METRONOME_ARCH_PROTOCOL;
inline constexpr EFI_GUID EFI_METRONOME_ARCH_PROTOCOL_GUID = {
    0x26baccb2, 0x6f42, 0x11d4, {0xbc, 0xe7, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81}};
struct EFI_METRONOME_ARCH_PROTOCOL {
  EFI_STATUS(EFIAPI* WaitForTick)(EFI_METRONOME_ARCH_PROTOCOL* This, UINT32 TickNumber);
  UINT32 TickPeriod;
};

// Timer: the periodic interrupt that drives the core's timer events. Times are in 100 ns units.
struct EFI_TIMER_ARCH_PROTOCOL;
inline constexpr EFI_GUID EFI_TIMER_ARCH_PROTOCOL_GUID = {
    0x26baccb3, 0x6f42, 0x11d4, {0xbc, 0xe7, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81}};
using EFI_TIMER_NOTIFY = void(EFIAPI*)(UINT64 Time);
struct EFI_TIMER_ARCH_PROTOCOL {
  EFI_STATUS(EFIAPI* RegisterHandler)(EFI_TIMER_ARCH_PROTOCOL* This, EFI_TIMER_NOTIFY NotifyFunction);
  EFI_STATUS(EFIAPI* SetTimerPeriod)(EFI_TIMER_ARCH_PROTOCOL* This, UINT64 TimerPeriod);
  EFI_STATUS(EFIAPI* GetTimerPeriod)(EFI_TIMER_ARCH_PROTOCOL* This, UINT64* TimerPeriod);
  EFI_STATUS(EFIAPI* GenerateSoftInterrupt)(EFI_TIMER_ARCH_PROTOCOL* This);
};

// Markers: their producers fill in runtime services before installing them with a NULL interface.
inline constexpr EFI_GUID EFI_RESET_ARCH_PROTOCOL_GUID = {
    0x27cfac88, 0x46cc, 0x11d4, {0x9a, 0x38, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr EFI_GUID EFI_REAL_TIME_CLOCK_ARCH_PROTOCOL_GUID = {
    0x27cfac87, 0x46cc, 0x11d4, {0x9a, 0x38, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr EFI_GUID EFI_VARIABLE_ARCH_PROTOCOL_GUID = {
    0x1e5668e2, 0x8481, 0x11d4, {0xbc, 0xf1, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81}};
inline constexpr EFI_GUID EFI_VARIABLE_WRITE_ARCH_PROTOCOL_GUID = {
    0x6441f818, 0x6362, 0x4e44, {0xb5, 0x70, 0x7d, 0xba, 0x31, 0xdd, 0x24, 0x53}};
inline constexpr EFI_GUID EFI_CAPSULE_ARCH_PROTOCOL_GUID = {
    0x5053697e, 0x2cbc, 0x4819, {0x90, 0xd9, 0x05, 0x80, 0xde, 0xee, 0x57, 0x54}};
inline constexpr EFI_GUID EFI_MONOTONIC_COUNTER_ARCH_PROTOCOL_GUID = {
    0x1da97072, 0xbddc, 0x4b30, {0x99, 0xf1, 0x72, 0xa0, 0xb5, 0x6f, 0xff, 0x2a}};

// Runtime: what the core tells the runtime driver about runtime images and events.
inline constexpr EFI_GUID EFI_RUNTIME_ARCH_PROTOCOL_GUID = {
    0xb7dfb4e1, 0x052f, 0x449f, {0x87, 0xbe, 0x98, 0x18, 0xfc, 0x91, 0xb7, 0x33}};

struct EFI_RUNTIME_IMAGE_ENTRY {
  void* ImageBase;
  UINT64 ImageSize;
  void* RelocationData;
  EFI_HANDLE Handle;
  EFI_LIST_ENTRY Link;
};
static_assert(sizeof(EFI_RUNTIME_IMAGE_ENTRY) == 48);

struct EFI_RUNTIME_EVENT_ENTRY {
  UINT32 Type;
  EFI_TPL NotifyTpl;
  EFI_EVENT_NOTIFY NotifyFunction;
  void* NotifyContext;
  EFI_EVENT* Event;
  EFI_LIST_ENTRY Link;
};
static_assert(sizeof(EFI_RUNTIME_EVENT_ENTRY) == 56);

struct EFI_RUNTIME_ARCH_PROTOCOL {
  EFI_LIST_ENTRY ImageHead;
  EFI_LIST_ENTRY EventHead;
  UINTN MemoryDescriptorSize;
  UINT32 MemoryDesciptorVersion;
  UINTN MemoryMapSize;
  EFI_MEMORY_DESCRIPTOR* MemoryMapPhysical;
  EFI_MEMORY_DESCRIPTOR* MemoryMapVirtual;
  BOOLEAN VirtualMode;
  BOOLEAN AtRuntime;
};
static_assert(offsetof(EFI_RUNTIME_ARCH_PROTOCOL, MemoryMapSize) == 48);
static_assert(sizeof(EFI_RUNTIME_ARCH_PROTOCOL) == 80);

// Watchdog: the timer behind SetWatchdogTimer. Periods are in 100 ns units; zero disables it.
struct EFI_WATCHDOG_TIMER_ARCH_PROTOCOL;
inline constexpr EFI_GUID EFI_WATCHDOG_TIMER_ARCH_PROTOCOL_GUID = {
    0x665e3ff5, 0x46cc, 0x11d4, {0x9a, 0x38, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
using EFI_WATCHDOG_TIMER_NOTIFY = void(EFIAPI*)(UINT64 Time);
struct EFI_WATCHDOG_TIMER_ARCH_PROTOCOL {
  EFI_STATUS(EFIAPI* RegisterHandler)(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* This, EFI_WATCHDOG_TIMER_NOTIFY NotifyFunction);
  EFI_STATUS(EFIAPI* SetTimerPeriod)(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* This, UINT64 TimerPeriod);
  EFI_STATUS(EFIAPI* GetTimerPeriod)(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* This, UINT64* TimerPeriod);
};

// Security: the core asks it about every image before it starts the image.
struct EFI_SECURITY_ARCH_PROTOCOL;
inline constexpr EFI_GUID EFI_SECURITY_ARCH_PROTOCOL_GUID = {
    0xa46423e3, 0x4617, 0x49f1, {0xb9, 0xff, 0xd1, 0xbf, 0xa9, 0x11, 0x58, 0x39}};
struct EFI_SECURITY_ARCH_PROTOCOL {
  EFI_STATUS(EFIAPI* FileAuthenticationState)(const EFI_SECURITY_ARCH_PROTOCOL* This, UINT32 AuthenticationStatus,
                                              const EFI_DEVICE_PATH_PROTOCOL* File);
};

struct EFI_SECURITY2_ARCH_PROTOCOL;
inline constexpr EFI_GUID EFI_SECURITY2_ARCH_PROTOCOL_GUID = {
    0x94ab2f58, 0x1438, 0x4ef1, {0x91, 0x52, 0x18, 0x94, 0x1a, 0x3a, 0x0e, 0x68}};
struct EFI_SECURITY2_ARCH_PROTOCOL {
  EFI_STATUS(EFIAPI* FileAuthentication)(const EFI_SECURITY2_ARCH_PROTOCOL* This, const EFI_DEVICE_PATH_PROTOCOL* File,
                                         void* FileBuffer, UINTN FileSize, BOOLEAN BootPolicy);
};

// Status codes after the early phase.
inline constexpr EFI_GUID EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID = {
    0xd2b2b828, 0x0826, 0x48a7, {0xb3, 0xdf, 0x98, 0x3c, 0x00, 0x60, 0x24, 0xf0}};
using EFI_REPORT_STATUS_CODE = EFI_STATUS(EFIAPI*)(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                   UINT32 Instance, const EFI_GUID* CallerId,
                                                   const EFI_STATUS_CODE_DATA* Data);
struct EFI_STATUS_CODE_PROTOCOL {
  EFI_REPORT_STATUS_CODE ReportStatusCode;
};
using EFI_STATUS_CODE_RUNTIME_PROTOCOL = EFI_STATUS_CODE_PROTOCOL;

// The registry of status-code listeners; each is called at the TPL it registered with.
inline constexpr EFI_GUID EFI_RSC_HANDLER_PROTOCOL_GUID = {
    0x86212936, 0x0e76, 0x41c8, {0xa0, 0x3a, 0x2a, 0xf2, 0xfc, 0x1c, 0x39, 0xe2}};
using EFI_RSC_HANDLER_CALLBACK = EFI_STATUS(EFIAPI*)(EFI_STATUS_CODE_TYPE CodeType, EFI_STATUS_CODE_VALUE Value,
                                                     UINT32 Instance, EFI_GUID* CallerId, EFI_STATUS_CODE_DATA* Data);
struct EFI_RSC_HANDLER_PROTOCOL {
  EFI_STATUS(EFIAPI* Register)(EFI_RSC_HANDLER_CALLBACK Callback, EFI_TPL Tpl);
  EFI_STATUS(EFIAPI* Unregister)(EFI_RSC_HANDLER_CALLBACK Callback);
};
