// Boot services for the libraries' tests, without a core: pool memory that counts its live blocks and can be
// made to fail, task priority levels that remember how often they were raised, and a protocol registry for
// LocateProtocol. Members a test needs beyond these it sets in Table itself.
//
//   FakeBootServices Services;            // installs itself in LibBootServices and LibSystemTable
//   Services.Protocols[SOME_GUID] = &Instance;
//   ... EXPECT_EQ(Services.LiveBlocks(), 0u);
#pragma once

#include <map>
#include <set>
#include <vector>

#include "uefi/system_table.h"

struct FakeBootServices {
  FakeBootServices();
  ~FakeBootServices();
  FakeBootServices(const FakeBootServices&) = delete;
  FakeBootServices& operator=(const FakeBootServices&) = delete;

  static FakeBootServices& Current();
  UINTN LiveBlocks() const { return Blocks.size(); }

  struct GuidLess {
    bool operator()(const EFI_GUID& A, const EFI_GUID& B) const;
  };

  EFI_BOOT_SERVICES Table{};
  EFI_RUNTIME_SERVICES Runtime{};
  EFI_SYSTEM_TABLE System{};
  std::set<void*> Blocks;
  std::vector<EFI_MEMORY_TYPE> PoolTypes;  // the type of every allocation, in order
  INTN AllocationsBeforeFailure = -1;      // -1: never fail
  EFI_TPL Tpl = TPL_APPLICATION;
  UINTN Raises = 0;
  std::map<EFI_GUID, void*, GuidLess> Protocols;
};
