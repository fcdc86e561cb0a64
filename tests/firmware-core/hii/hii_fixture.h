// A small stand-in for the boot services that the HII protocols call, package builders, and a fixture that
// installs the protocols on it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "firmware-core/hii/hii_services.h"
#include "uefi/hii/hii_config_access.h"

using Bytes = std::vector<UINT8>;

// Handles carry protocols; LocateDevicePath picks the longest device-path prefix among handles with the protocol.
struct FAKE_HANDLE {
  std::map<std::string, void*> Protocols;  // by GUID bytes
};

class FakeBootServices {
 public:
  FakeBootServices();
  ~FakeBootServices();
  EFI_SYSTEM_TABLE* SystemTable() { return &System_; }
  EFI_HANDLE NewHandle();
  void Install(EFI_HANDLE Handle, const EFI_GUID& Guid, void* Interface);
  void* Find(EFI_HANDLE Handle, const EFI_GUID& Guid);
  // The handle that carries Interface for Guid, or NULL.
  EFI_HANDLE HandleOf(const EFI_GUID& Guid);
  UINTN SignalledGroups(const EFI_GUID& Group);
  UINTN LiveBlocks() const { return LiveBlocks_; }

 private:
  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE, UINTN Size, void** Buffer);
  static EFI_STATUS EFIAPI FreePool(void* Buffer);
  static EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID* Protocol, EFI_INTERFACE_TYPE,
                                                    void* Interface);
  static EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol, void* Interface);
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, void** Interface);
  static EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID* Protocol, EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                                            EFI_HANDLE* Device);
  static EFI_STATUS EFIAPI CreateEventEx(UINT32 Type, EFI_TPL, EFI_EVENT_NOTIFY, const void*, const EFI_GUID* Group,
                                         EFI_EVENT* Event);
  static EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event);
  static EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event);

  static FakeBootServices* Current_;
  EFI_BOOT_SERVICES Boot_{};
  EFI_SYSTEM_TABLE System_{};
  std::vector<FAKE_HANDLE*> Handles_;
  std::map<std::string, UINTN> Signalled_;
  UINTN LiveBlocks_ = 0;
};

// Builds package lists the way a driver's build would emit them.
struct PackageListBuilder {
  EFI_GUID Guid = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  std::vector<Bytes> Packages;

  PackageListBuilder& Strings(const std::string& Language, const std::vector<std::u16string>& Texts,
                              EFI_STRING_ID LanguageName = 1);
  PackageListBuilder& Raw(UINT8 Type, const Bytes& Body);
  PackageListBuilder& Package(const Bytes& Whole);
  Bytes Build() const;
};

// A string package with its header and the given string blocks (the end block is not added).
Bytes StringPackage(const std::string& Language, const Bytes& Blocks, EFI_STRING_ID LanguageName = 1);
Bytes Ucs2Block(const std::u16string& Text);
void Append16(Bytes& Out, UINT16 Value);
void Append32(Bytes& Out, UINT32 Value);
void AppendText(Bytes& Out, const std::u16string& Text);
Bytes DevicePathBytes(std::initializer_list<UINT8> Node);

class HiiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  EFI_HII_HANDLE Add(const Bytes& List, EFI_HANDLE Driver = nullptr);
  std::u16string Get(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const char* Language = "en-US");
  EFI_STATUS GetStatus(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const char* Language);
  std::string Languages(EFI_HII_HANDLE Handle);
  Bytes Export(EFI_HII_HANDLE Handle);

  FakeBootServices Fake;
  EFI_HII_DATABASE_PROTOCOL* Db = nullptr;
  EFI_HII_STRING_PROTOCOL* Str = nullptr;
  EFI_HII_CONFIG_ROUTING_PROTOCOL* Routing = nullptr;
  EFI_HII_FONT_PROTOCOL* Font = nullptr;
};
