// A machine for EarlyCore in the process: temporary RAM, permanent memory, an IDT with the services slot below
// it, and fake PEIMs that the tests write as functions. A halt or the hand-off to the DXE IPL ends a run.
// The tests link fake-machine as the seam; the machine and the fixture route its halts here.
#pragma once

#include <csetjmp>
#include <functional>
#include <vector>

#include "pei/foundation/private.h"
#include "support/fv_builder.h"

namespace pei_test {

enum class Outcome { DxeIpl, Halted };

struct StatusCode {
  UINT32 Type;
  UINT32 Value;
};

using PeimBody = std::function<void(EFI_PEI_FILE_HANDLE File, const EFI_PEI_SERVICES** PeiServices)>;

// Memory that may hold code: images loaded in place run from it.
struct Arena {
  explicit Arena(UINTN Bytes);
  ~Arena();
  Arena(const Arena&) = delete;
  UINT8* Data;
  UINTN Size;
};

constexpr UINTN MAX_FAKE_PEIMS = 16;

class PeiMachine {
 public:
  PeiMachine();
  ~PeiMachine();

  // A PEIM file: type 6, a raw section naming its body, and the dependency expression when given.
  fv::File Peim(const EFI_GUID& Name, PeimBody Body, const fv::Bytes* Depex = nullptr);
  static fv::File AprioriFile(const std::vector<EFI_GUID>& Names);

  // Copies the volume into the boot-volume arena and runs EarlyCore from SEC's entry.
  Outcome Run(const fv::Bytes& BootVolume, bool TemporaryRamSupport = false);

  // Called by a PEIM: the permanent memory buffer as PEI memory.
  void InstallMemory(const EFI_PEI_SERVICES** PeiServices, UINT64 Length = 0);
  // Installs a DXE IPL PPI that ends the run.
  void InstallDxeIpl(const EFI_PEI_SERVICES** PeiServices);

  std::vector<int> Calls;  // body index of every PEIM call, in order
  std::vector<StatusCode> Codes;
  EFI_HOB_HANDOFF_INFO_TABLE* HandOffHobs = nullptr;
  bool MigrationCalled = false;
  EFI_PHYSICAL_ADDRESS MigrationTarget = 0;

  Arena Boot{0x40000};
  Arena Temporary{0x20000};
  Arena Permanent{0x200000};
  alignas(16) UINT8 Idt[8 + 256] = {};
  EFI_SEC_PEI_HAND_OFF HandOff = {};
  std::vector<PeimBody> Bodies;
  std::jmp_buf Exit;
};

extern PeiMachine* Current;

// A core set up as the first run sets it up, without dispatching, for tests of single services.
struct CoreFixture {
  CoreFixture();
  ~CoreFixture();
  const EFI_PEI_SERVICES** Services() { return PeiServicesOf(&Private); }
  PEI_FOUNDATION_PRIVATE Private;
  Arena Temporary{0x20000};
  alignas(16) UINT8 Idt[8 + 256] = {};
  EFI_SEC_PEI_HAND_OFF HandOff = {};
  PEI_FOUNDATION_SETTINGS SavedSettings;
};

// Ends the run or the guarded call that is going on, as a halt does (longjmp with 3); false when none is.
bool HaltRun();
// A halt from now on longjmps to Exit with 3; NULL stops catching.
void CatchHalts(std::jmp_buf* Exit);

inline EFI_GUID TestGuid(UINT32 Number) { return {Number, 0x7e57, 0x4e11, {0x80, 1, 2, 3, 4, 5, 6, 7}}; }

}  // namespace pei_test
