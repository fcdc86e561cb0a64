// Package builders, and a fixture that installs the HII protocols on the fake boot services.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "firmware-core/hii/hii_services.h"
#include "support/fake_boot_services.h"
#include "uefi/hii/hii_config_access.h"

using Bytes = std::vector<UINT8>;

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
