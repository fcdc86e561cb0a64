// The machine seam for the core services' tests: ports go to handlers a test installs, every port write is
// logged, and everything else reads as absent.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "uefi/system_table.h"

struct FAKE_PORT_WRITE {
  UINT16 Port;
  UINT32 Value;
  UINT8 Width;
};

struct FakeSeam {
  // Width is 1, 2 or 4 bytes.
  using READ = std::function<UINT32(UINT16 Port, UINT8 Width)>;
  using WRITE = std::function<void(UINT16 Port, UINT32 Value, UINT8 Width)>;
  static void Handle(UINT16 First, UINT16 Last, READ Read, WRITE Write);
  static void Reset();
  static std::vector<FAKE_PORT_WRITE>& Writes();
};

// The board's last word on a reset: the fake records the type and returns, as the process board does for tests.
std::vector<EFI_RESET_TYPE>& FakeBoardResets();
