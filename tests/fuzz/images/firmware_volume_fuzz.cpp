// Firmware volumes as the DXE core takes them through its volume service (as for a volume found inside a file):
// each accepted volume gets a volume protocol whose files, and their sections, read back within the volume
// and leave no pool behind. The core holds a bounded number of volumes, so a fresh one replaces it when full.
#include <cstdlib>
#include <memory>
#include <vector>

#include "firmware-core/dxe/dxe_core.h"
#include "fuzz/persistent_fixture.h"
#include "pi/dxe_services.h"
#include "pi/firmware_volume2.h"
#include "support/core_test.h"
#include "volume_fixups.h"

namespace {
constexpr size_t VOLUMES_BEFORE_RESTART = 48;

struct Core : CoreTest {
  void TestBody() override {}
  void Start() {
    SetUp();
    if (HasFailure()) abort();
    ForgetLeaks();  // the volumes stay with the core; each input's reads are counted on their own
    for (UINTN Index = 0; Index < St()->NumberOfTableEntries; ++Index)
      if (St()->ConfigurationTable[Index].VendorGuid == EFI_DXE_SERVICES_TABLE_GUID)
        Dxe = static_cast<DXE_SERVICES*>(St()->ConfigurationTable[Index].VendorTable);
    if (!Dxe) abort();
  }
  void Restart() {
    TearDown();
    Kept.clear();
    Start();
  }
  void Take(std::unique_ptr<std::vector<UINT8>> Bytes) {
    EFI_HANDLE Handle = nullptr;
    if (Dxe->ProcessFirmwareVolume(Bytes->data(), Bytes->size(), &Handle) != EFI_SUCCESS) return;
    Kept.push_back(std::move(Bytes));
    EFI_FIRMWARE_VOLUME2_PROTOCOL* Volume = nullptr;
    if (Bs()->HandleProtocol(Handle, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, reinterpret_cast<void**>(&Volume)) !=
        EFI_SUCCESS)
      abort();
    const CORE_CENSUS Before = CoreCensus();
    Walk(Volume);
    const CORE_CENSUS After = CoreCensus();
    if (After.PoolBlocks != Before.PoolBlocks || After.Pages != Before.Pages) abort();  // a leak
    if (Kept.size() >= VOLUMES_BEFORE_RESTART) Restart();
  }
  void Walk(EFI_FIRMWARE_VOLUME2_PROTOCOL* Volume) {
    std::vector<UINT8> Key(Volume->KeySize, 0);
    for (int Files = 0; Files < 64; ++Files) {
      EFI_FV_FILETYPE Type = EFI_FV_FILETYPE_ALL;
      EFI_GUID Name;
      EFI_FV_FILE_ATTRIBUTES Attributes;
      UINTN Size = 0;
      if (Volume->GetNextFile(Volume, Key.data(), &Type, &Name, &Attributes, &Size) != EFI_SUCCESS) return;
      void* Buffer = nullptr;
      UINT32 Authentication = 0;
      if (Volume->ReadFile(Volume, &Name, &Buffer, &Size, &Type, &Attributes, &Authentication) == EFI_SUCCESS)
        Bs()->FreePool(Buffer);
      for (const EFI_SECTION_TYPE Section : {EFI_SECTION_PE32, EFI_SECTION_RAW, EFI_SECTION_DXE_DEPEX,
                                             EFI_SECTION_USER_INTERFACE, EFI_SECTION_FIRMWARE_VOLUME_IMAGE}) {
        for (UINTN Instance = 0; Instance < 2; ++Instance) {
          Buffer = nullptr;
          if (Volume->ReadSection(Volume, &Name, Section, Instance, &Buffer, &Size, &Authentication) != EFI_SUCCESS)
            break;
          Bs()->FreePool(Buffer);
        }
      }
    }
  }
  DXE_SERVICES* Dxe = nullptr;
  std::vector<std::unique_ptr<std::vector<UINT8>>> Kept;  // the accepted volumes, which the core points into
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  static Core* Machine = [] {
    auto* Made = new Core;
    Made->Start();
    ProcessConsoleSetFiles(open("/dev/null", O_RDONLY | O_CLOEXEC), open("/dev/null", O_WRONLY | O_CLOEXEC));
    return Made;
  }();
  auto Bytes = std::make_unique<std::vector<UINT8>>(Data, Data + Size);
  VolumeFixUp(*Bytes);
  Machine->Take(std::move(Bytes));
  return 0;
}
