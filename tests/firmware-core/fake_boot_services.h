// A small stand-in for the boot services, enough to install and call the core's own services in a test:
// pool (every block is freed when the fake goes), task priority, group events signalled by the test,
// a protocol list, handles with protocols and their opens (BY_DRIVER exclusive, BY_CHILD_CONTROLLER recorded),
// and CRC-32.
//
//   FakeBootServices Fake;                  // also points the foundation's service globals at it
//   VariableServicesInstall(Fake.SystemTable());
//   Fake.SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
#pragma once

#include <map>
#include <set>
#include <vector>

#include "uefi/system_table.h"

class FakeBootServices {
 public:
  FakeBootServices();
  ~FakeBootServices();
  FakeBootServices(const FakeBootServices&) = delete;
  FakeBootServices& operator=(const FakeBootServices&) = delete;

  EFI_SYSTEM_TABLE* SystemTable() { return &System_; }
  EFI_RUNTIME_SERVICES* Runtime() { return &Runtime_; }
  // Runs the notify functions of every event created in Group, as signalling the group does.
  void SignalGroup(const EFI_GUID& Group);
  void* Protocol(const EFI_GUID& Guid) const;
  EFI_TPL Tpl() const { return Tpl_; }
  UINTN SignalledCount(const EFI_GUID& Group) const;
  size_t LiveBlocks() const { return Blocks_.size(); }
  EFI_TPL HighestTpl() const { return HighestTpl_; }
  // Pointers handed to ConvertPointer, which leaves them as they are (the process keeps one address space).
  const std::vector<void*>& Converted() const { return Converted_; }
  // Handles made by InstallProtocolInterface, and those holding Guid.
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID& Guid) const;
  size_t ProtocolCount(EFI_HANDLE Handle) const;

 private:
  struct EVENT {
    UINT32 Type;
    EFI_TPL Tpl;
    EFI_EVENT_NOTIFY Notify;
    void* Context;
    EFI_GUID Group;
    bool InGroup;
  };
  static FakeBootServices* Current_;
  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE, UINTN, void**);
  static EFI_STATUS EFIAPI FreePool(void*);
  static EFI_TPL EFIAPI RaiseTpl(EFI_TPL);
  static void EFIAPI RestoreTpl(EFI_TPL);
  static EFI_STATUS EFIAPI CreateEvent(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, void*, EFI_EVENT*);
  static EFI_STATUS EFIAPI CreateEventEx(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, const void*, const EFI_GUID*, EFI_EVENT*);
  static EFI_STATUS EFIAPI SignalEvent(EFI_EVENT);
  static EFI_STATUS EFIAPI CloseEvent(EFI_EVENT);
  static EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE*, const EFI_GUID*, EFI_INTERFACE_TYPE, void*);
  static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID*, void*, void**);
  static EFI_STATUS EFIAPI CalculateCrc32(const void*, UINTN, UINT32*);
  static EFI_STATUS EFIAPI ConvertPointer(UINTN, void**);
  static EFI_STATUS EFIAPI InstallMultiple(EFI_HANDLE*, ...);
  static EFI_STATUS EFIAPI UninstallMultiple(EFI_HANDLE, ...);
  static EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE, const EFI_GUID*, void*);
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE, const EFI_GUID*, void**);
  static EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE, const EFI_GUID*, void**, EFI_HANDLE, EFI_HANDLE, UINT32);
  static EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE, const EFI_GUID*, EFI_HANDLE, EFI_HANDLE);
  static EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE, const EFI_GUID*, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY**,
                                                   UINTN*);
  struct ON_HANDLE {
    EFI_GUID Guid;
    void* Interface;
    std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Opens;
  };
  struct HANDLE_RECORD {
    std::vector<ON_HANDLE> Protocols;
  };
  HANDLE_RECORD* Record(EFI_HANDLE Handle) const;
  ON_HANDLE* Find(EFI_HANDLE Handle, const EFI_GUID& Guid) const;
  std::vector<HANDLE_RECORD*> Handles_;

  EFI_SYSTEM_TABLE System_{};
  EFI_BOOT_SERVICES Boot_{};
  EFI_RUNTIME_SERVICES Runtime_{};
  std::set<void*> Blocks_;
  std::vector<EVENT*> Events_;
  std::vector<std::pair<EFI_GUID, void*>> Protocols_;
  std::vector<EFI_GUID> Signalled_;
  std::vector<void*> Converted_;
  EFI_TPL Tpl_ = TPL_APPLICATION;
  EFI_TPL HighestTpl_ = TPL_APPLICATION;
};
