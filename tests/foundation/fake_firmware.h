// A small stand-in for the firmware under the foundation library: pool memory that can be made to run out,
// a protocol registry, handles with protocols and a variable store. Install() points the library's globals at it.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "uefi/system_table.h"

struct FakeFirmware {
  FakeFirmware();
  ~FakeFirmware();

  // Interfaces found by LocateProtocol, and protocols on handles for HandleProtocol and OpenProtocol.
  void AddProtocol(const EFI_GUID& Guid, void* Interface) { Protocols[Key(Guid)] = Interface; }
  void AddHandleProtocol(EFI_HANDLE Handle, const EFI_GUID& Guid, void* Interface) {
    HandleProtocols[{Handle, Key(Guid)}] = Interface;
  }
  void SetVariable(const std::u16string& Name, const EFI_GUID& Guid, std::vector<UINT8> Data) {
    Variables[{Name, Key(Guid)}] = std::move(Data);
  }

  // Allocations after the next Count succeed no more (-1: never fail).
  long AllocationsLeft = -1;
  long LiveAllocations = 0;
  long LocateCalls = 0;
  std::vector<std::u16string> VariableReads;

  EFI_SYSTEM_TABLE SystemTable{};
  EFI_BOOT_SERVICES BootServices{};
  EFI_RUNTIME_SERVICES RuntimeServices{};

  using GUID_KEY = std::string;
  static GUID_KEY Key(const EFI_GUID& Guid) { return std::string(reinterpret_cast<const char*>(&Guid), 16); }
  std::map<GUID_KEY, void*> Protocols;
  std::map<std::pair<EFI_HANDLE, GUID_KEY>, void*> HandleProtocols;
  std::map<std::pair<std::u16string, GUID_KEY>, std::vector<UINT8>> Variables;
  std::deque<int> InstalledHandles;  // what new handles point at

  static FakeFirmware* Current;
};
