// A stand-in for the boot and runtime services, for tests of code that needs a few services and no core: pool
// blocks that are counted, typed and can be made to run out (a free of a block it never gave is refused), task
// priority levels that remember how high and how often they went, events and event groups, a protocol registry,
// handles with protocols and their opens (BY_DRIVER exclusive, BY_CHILD_CONTROLLER recorded), device-path lookup,
// a variable store, CRC-32 and ConvertPointer. It points the foundation's service globals at itself for its life;
// a test that needs a member behaving otherwise sets it in BootServices or RuntimeServices.
//
//   FakeBootServices Fake;
//   Fake.AddProtocol(EFI_HII_DATABASE_PROTOCOL_GUID, &Database);
//   VariableServicesInstall(&Fake.SystemTable);
//   Fake.SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
//   EXPECT_EQ(Fake.LiveBlocks(), 0u);
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "uefi/system_table.h"

class FakeBootServices {
 public:
  FakeBootServices();
  ~FakeBootServices();
  FakeBootServices(const FakeBootServices&) = delete;
  FakeBootServices& operator=(const FakeBootServices&) = delete;

  static FakeBootServices& Current();

  struct GuidLess {
    bool operator()(const EFI_GUID& A, const EFI_GUID& B) const;
  };
  struct VariableLess {
    bool operator()(const std::pair<std::u16string, EFI_GUID>& A, const std::pair<std::u16string, EFI_GUID>& B) const;
  };

  // Pool.
  size_t LiveBlocks() const { return Blocks.size(); }
  std::set<void*> Blocks;
  std::vector<EFI_MEMORY_TYPE> PoolTypes;  // the type of every allocation, in order
  long AllocationsLeft = -1;               // allocations that still succeed; -1: never fail

  // Task priority.
  EFI_TPL Tpl = TPL_APPLICATION;
  EFI_TPL HighestTpl = TPL_APPLICATION;
  UINTN Raises = 0;

  // Runs the notify functions of every event created in Group, as signalling the group does.
  void SignalGroup(const EFI_GUID& Group);
  UINTN SignalledCount(const EFI_GUID& Group) const;

  // Interfaces that LocateProtocol finds before those installed on handles.
  void AddProtocol(const EFI_GUID& Guid, void* Interface) { Protocols[Guid] = Interface; }
  // What LocateProtocol would find, or NULL.
  void* Protocol(const EFI_GUID& Guid) const;
  std::map<EFI_GUID, void*, GuidLess> Protocols;
  UINTN LocateCalls = 0;

  // Handles: those made by InstallProtocolInterface or NewHandle, and any a test names.
  EFI_HANDLE NewHandle();
  void AddHandleProtocol(EFI_HANDLE Handle, const EFI_GUID& Guid, void* Interface);
  // The interface for Guid on Handle, or NULL.
  void* Find(EFI_HANDLE Handle, const EFI_GUID& Guid) const;
  // The handles holding Guid in the order they were made, and the first of them (or NULL).
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID& Guid) const;
  EFI_HANDLE HandleOf(const EFI_GUID& Guid) const;
  size_t ProtocolCount(EFI_HANDLE Handle) const;

  // Variables for GetVariable, and the names it was asked for.
  void SetVariable(const std::u16string& Name, const EFI_GUID& Guid, std::vector<UINT8> Data) {
    Variables[{Name, Guid}] = std::move(Data);
  }
  std::map<std::pair<std::u16string, EFI_GUID>, std::vector<UINT8>, VariableLess> Variables;
  std::vector<std::u16string> VariableReads;

  // Pointers handed to ConvertPointer, which leaves them as they are (the process keeps one address space).
  const std::vector<void*>& Converted() const { return Converted_; }

  EFI_SYSTEM_TABLE SystemTable{};
  EFI_BOOT_SERVICES BootServices{};
  EFI_RUNTIME_SERVICES RuntimeServices{};

 private:
  struct EVENT {
    UINT32 Type;
    EFI_TPL Tpl;
    EFI_EVENT_NOTIFY Notify;
    void* Context;
    EFI_GUID Group;
    bool InGroup;
  };
  struct ON_HANDLE {
    EFI_GUID Guid;
    void* Interface;
    std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Opens;
  };
  using HANDLE_RECORD = std::vector<ON_HANDLE>;

  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE, UINTN, void**);
  static EFI_STATUS EFIAPI FreePool(void*);
  static EFI_TPL EFIAPI RaiseTpl(EFI_TPL);
  static void EFIAPI RestoreTpl(EFI_TPL);
  static EFI_STATUS EFIAPI CreateEvent(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, void*, EFI_EVENT*);
  static EFI_STATUS EFIAPI CreateEventEx(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, const void*, const EFI_GUID*, EFI_EVENT*);
  static EFI_STATUS EFIAPI SignalEvent(EFI_EVENT);
  static EFI_STATUS EFIAPI CloseEvent(EFI_EVENT);
  static EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE*, const EFI_GUID*, EFI_INTERFACE_TYPE, void*);
  static EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE, const EFI_GUID*, void*);
  static EFI_STATUS EFIAPI InstallMultiple(EFI_HANDLE*, ...);
  static EFI_STATUS EFIAPI UninstallMultiple(EFI_HANDLE, ...);
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE, const EFI_GUID*, void**);
  static EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE, const EFI_GUID*, void**, EFI_HANDLE, EFI_HANDLE, UINT32);
  static EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE, const EFI_GUID*, EFI_HANDLE, EFI_HANDLE);
  static EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE, const EFI_GUID*, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY**,
                                                   UINTN*);
  static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID*, void*, void**);
  static EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID*, EFI_DEVICE_PATH_PROTOCOL**, EFI_HANDLE*);
  static EFI_STATUS EFIAPI CalculateCrc32(const void*, UINTN, UINT32*);
  static EFI_STATUS EFIAPI ConvertPointer(UINTN, void**);
  static EFI_STATUS EFIAPI GetVariable(const CHAR16*, const EFI_GUID*, UINT32*, UINTN*, void*);

  HANDLE_RECORD& RecordFor(EFI_HANDLE Handle);
  ON_HANDLE* Entry(EFI_HANDLE Handle, const EFI_GUID& Guid) const;
  void Forget(EFI_HANDLE Handle);

  std::map<EFI_HANDLE, HANDLE_RECORD> Handles_;
  std::vector<EFI_HANDLE> HandleOrder_;
  std::deque<UINT8> HandleTokens_;  // what the handles made here point at
  std::vector<EVENT*> Events_;
  std::vector<EFI_GUID> Signalled_;
  std::vector<void*> Converted_;
};
