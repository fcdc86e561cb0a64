// A DXE core for the boot manager's code, which runs in the test as the image's own libraries would: the
// library globals point at the core's tables, and variables, device paths and HII are there.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/core_test.h"
#include "uefi/device-path/device_path.h"

using Bytes = std::vector<UINT8>;

class BootTest : public CoreTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Skips the count of what the test left behind (a test that leaves the boot loop by a jump).
  void SkipCensus() { CheckCensus_ = false; }
  // Counts from here: for a fixture whose own set-up opens or closes events of the core.
  void RebaseCensus();

  // Variables under EFI_GLOBAL_VARIABLE unless a GUID is given.
  void SetVar(const std::u16string& Name, const Bytes& Value, UINT32 Attributes = 7);
  void DeleteVar(const std::u16string& Name);
  bool HasVar(const std::u16string& Name);
  Bytes GetVar(const std::u16string& Name, const EFI_GUID* Guid = nullptr);
  std::vector<UINT16> GetOrder(const std::u16string& Name = u"BootOrder");
  void SetOrder(const std::vector<UINT16>& Order, const std::u16string& Name = u"BootOrder");
  // The description of Boot#### (empty when the option is missing or short).
  std::u16string Description(UINT16 Number);

  // A handle carrying Path (and whatever else the caller installs on it).
  EFI_HANDLE NewHandleWithPath(const Bytes& Path);
  // A handle with Path and the block I/O of a present medium of 512-byte blocks that reads nothing.
  EFI_HANDLE AddDisk(const Bytes& Path, bool Removable = false);

 private:
  CORE_CENSUS Start_{};
  bool CheckCensus_ = true;
  bool InstalledHii_ = false;
  std::vector<Bytes*> Paths_;
  std::vector<std::shared_ptr<void>> Disks_;  // the fakes behind AddDisk
};

// Device-path building: nodes, joined and closed by the end node.
Bytes Node(UINT8 Type, UINT8 SubType, const Bytes& Body);
Bytes PathOf(std::initializer_list<Bytes> Nodes);
Bytes PciRootNode();
Bytes PciNode(UINT8 Device, UINT8 Function = 0);
Bytes SataNode(UINT16 Port);
Bytes FileNode(const std::u16string& Name);
Bytes EndNode();
// An EFI_LOAD_OPTION: attributes, the description, the path list and optional data.
Bytes LoadOption(UINT32 Attributes, const std::u16string& Description, const Bytes& Paths, const Bytes& Optional = {});
