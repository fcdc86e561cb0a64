// SMBIOS from the host and from any table in memory: the host's anchor and structures go through the core's
// store into the published table, or a table is published as it stands; smbiosview then shows every structure
// of it, at every level, without reading outside it.
#include <cstring>
#include <vector>

#include "firmware-core/boards/process/devices/fw_cfg_device.h"
#include "firmware-core/tables/smbios_store.h"
#include "firmware-core/tables/tables.h"
#include "foundation/memory/pool.h"
#include "fuzz/persistent_fixture.h"
#include "tests/shell/commands/debug/debug1_fixture.h"
#include "uefi/tables/configuration_tables.h"
#include "uefi/tables/smbios.h"

namespace {
PROCESS_FW_CFG FwCfg;

struct Smbios : PersistentFixture<Debug1Test> {
  void Ready() override { ASSERT_TRUE(ProcessPortsRegister({0x510, 2, &FwCfg, ProcessFwCfgRead, ProcessFwCfgWrite})); }
  void View(const std::vector<std::u16string>& Words) {
    SetArguments(Words);
    Writes.clear();
    CmdSmbiosview(Image, St());
  }
  void Unpublish() {
    Bs()->InstallConfigurationTable(const_cast<EFI_GUID*>(&SMBIOS_TABLE_GUID), nullptr);
    Bs()->InstallConfigurationTable(const_cast<EFI_GUID*>(&SMBIOS3_TABLE_GUID), nullptr);
  }
};

// The entry point of the kind chosen, for a table of Size bytes at Table.
std::vector<UINT8> EntryPoint(bool Version3, UINT8 Minor, const UINT8* Table, UINT32 Size, UINT16 Count) {
  if (Version3) {
    SMBIOS_TABLE_3_0_ENTRY_POINT Entry{};
    std::memcpy(Entry.AnchorString, "_SM3_", 5);
    Entry.EntryPointLength = sizeof(Entry);
    Entry.MajorVersion = 3;
    Entry.MinorVersion = Minor;
    Entry.TableMaximumSize = Size;
    Entry.TableAddress = UINTN(Table);
    std::vector<UINT8> Bytes(sizeof(Entry));
    std::memcpy(Bytes.data(), &Entry, sizeof(Entry));
    return Bytes;
  }
  SMBIOS_TABLE_ENTRY_POINT Entry{};
  std::memcpy(Entry.AnchorString, "_SM_", 4);
  std::memcpy(Entry.IntermediateAnchorString, "_DMI_", 5);
  Entry.EntryPointLength = sizeof(Entry);
  Entry.MajorVersion = 2;
  Entry.MinorVersion = Minor;
  Entry.TableLength = UINT16(Size);
  Entry.TableAddress = UINT32(UINTN(Table));
  Entry.NumberOfSmbiosStructures = Count;
  std::vector<UINT8> Bytes(sizeof(Entry));
  std::memcpy(Bytes.data(), &Entry, sizeof(Entry));
  return Bytes;
}
}  // namespace

// The first byte chooses: bit 0 the host's way or a table as it stands, bit 1 version 3, bits 2-7 the minor
// version; a 2.x table announces as many structures as the second byte says, whose remainder by three also picks
// the view: every structure in full, the statistics, or those of type 1.
extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  auto& Machine = PersistentFixture<Debug1Test>::Get<Smbios>();
  if (Size < 2 || Size > 0xFFFF) return 0;
  const bool FromHost = Data[0] & 1, Version3 = Data[0] & 2;
  const UINT8 Minor = Data[0] >> 2;
  const UINT16 Count = Data[1];
  UINT8* Table = static_cast<UINT8*>(PoolAllocCopy(Size - 2, Data + 2));
  if (!Table && Size > 2) return 0;
  UINT8* Anchor = nullptr;
  if (FromHost) {
    const std::vector<UINT8> Entry = EntryPoint(Version3, Minor, nullptr, UINT32(Size - 2), Count);
    ProcessFwCfgInit(&FwCfg);
    ProcessFwCfgAddFile(&FwCfg, "etc/smbios/smbios-anchor", Entry.data(), UINT32(Entry.size()));
    ProcessFwCfgAddFile(&FwCfg, "etc/smbios/smbios-tables", Table, UINT32(Size - 2));
    SmbiosTablesInstall(Machine.St());
  } else {
    const std::vector<UINT8> Entry = EntryPoint(Version3, Minor, Table, UINT32(Size - 2), Count);
    Anchor = static_cast<UINT8*>(PoolAllocCopy(Entry.size(), Entry.data()));
    Machine.Bs()->InstallConfigurationTable(const_cast<EFI_GUID*>(Version3 ? &SMBIOS3_TABLE_GUID : &SMBIOS_TABLE_GUID),
                                            Anchor);
  }
  // One view an input: each prints much.
  const UINT8 Pick = Count % 3;
  Machine.View(Pick == 0   ? std::vector<std::u16string>{u"smbiosview", u"-a"}
               : Pick == 1 ? std::vector<std::u16string>{u"smbiosview", u"-s"}
                           : std::vector<std::u16string>{u"smbiosview", u"-t", u"1"});
  Machine.Unpublish();
  if (FromHost) SmbiosStoreClear();
  PoolFree(Anchor);
  PoolFree(Table);
  return 0;
}
