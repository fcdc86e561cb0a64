// The host's fw_cfg device on the fake machine's selector and data ports, for the tests of its readers.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "libraries/fw-cfg/fw_cfg.h"
#include "support/fake_machine.h"

// The host's device: items by number, a read position that selecting rewinds, and a directory built from files.
struct FakeFwCfg {
  using Bytes = std::vector<UINT8>;
  std::map<UINT16, Bytes> Items;
  UINT16 Selected = 0;
  UINTN Position = 0;
  std::vector<std::pair<std::string, Bytes>> Files;

  // Attaches to Machine, a fresh one unless given.
  explicit FakeFwCfg(UINT32 InterfaceId = 1, FakeMachine& Machine = FakeMachine::Reset()) {
    Items[0] = {'Q', 'E', 'M', 'U'};
    Items[1] = {UINT8(InterfaceId), 0, 0, 0};
    Machine.Ports[FW_CFG_SELECTOR_PORT] = {.Write = [this](UINT8, UINT32 Value) {
      Selected = UINT16(Value);
      Position = 0;
    }};
    Machine.Ports[FW_CFG_DATA_PORT] = {.Read = [this](UINT8) -> UINT32 {
      const Bytes& Item = Items[Selected];
      return Position < Item.size() ? Item[Position++] : 0;
    }};
  }

  void AddFile(const std::string& Name, Bytes Contents, UINTN NameBytes = 0) {
    Files.push_back({Name, std::move(Contents)});
    Bytes Directory = {0, 0, 0, UINT8(Files.size())};
    UINT16 Select = 0x20;
    for (const auto& [FileName, Data] : Files) {
      const UINT32 Size = UINT32(Data.size());
      const UINT8 Entry[8] = {
          UINT8(Size >> 24), UINT8(Size >> 16), UINT8(Size >> 8), UINT8(Size), UINT8(Select >> 8), UINT8(Select), 0, 0};
      Directory.insert(Directory.end(), Entry, Entry + 8);
      Bytes NameField(56, 0);
      std::memcpy(NameField.data(), FileName.data(), std::min<UINTN>(FileName.size(), 56));
      Directory.insert(Directory.end(), NameField.begin(), NameField.end());
      Items[Select++] = Data;
    }
    Items[FW_CFG_ITEM_FILE_DIR] = Directory;
  }
};
