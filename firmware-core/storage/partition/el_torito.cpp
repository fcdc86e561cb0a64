// El Torito: the boot record volume descriptor, the boot catalog's validation entry, and a CDROM() child for
// the default entry and each bootable section entry.
#include "firmware-core/storage/partition/partition.h"
#include "foundation/memory/memory.h"
#include "foundation/status.h"

namespace {
constexpr UINT64 CD_SECTOR = 2048;
constexpr UINT64 BOOT_RECORD_SECTOR = 17;
constexpr UINTN CATALOG_ENTRIES = CD_SECTOR / 32;
constexpr UINT8 BOOTABLE = 0x88;
constexpr UINT8 SECTION_HEADER = 0x90;
constexpr UINT8 LAST_SECTION_HEADER = 0x91;
// Sizes of the emulated floppies, in 512-byte sectors, by media type 1 to 3.
constexpr UINT64 FLOPPY_SECTORS[] = {0, 2400, 2880, 5760};

bool CatalogValid(const UINT8* Catalog) {
  if (Catalog[0] != 1 || Catalog[30] != 0x55 || Catalog[31] != 0xAA) return false;
  UINT16 Sum = 0;
  for (UINTN Index = 0; Index < 32; Index += 2) Sum = UINT16(Sum + MemReadUnaligned16(Catalog + Index));
  return Sum == 0;
}

EFI_STATUS Report(const EFI_BLOCK_IO_MEDIA* Media, const UINT8* Entry, UINT32 Number, PARTITION_SINK* Sink) {
  if (Entry[0] != BOOTABLE) return EFI_SUCCESS;
  const UINT8 MediaType = Entry[1] & 0x0F;
  const UINT64 Sectors = MediaType >= 1 && MediaType <= 3 ? FLOPPY_SECTORS[MediaType] : MemReadUnaligned16(Entry + 6);
  const UINT64 Rba = MemReadUnaligned32(Entry + 8);
  const UINT64 BlockSize = Media->BlockSize;
  const EFI_LBA Start = Rba * CD_SECTOR / BlockSize;
  if (Rba == 0 || Start > Media->LastBlock) return EFI_SUCCESS;
  UINT64 Blocks = (Sectors * 512 + BlockSize - 1) / BlockSize;
  // A no-emulation image whose count says nothing reaches to the disk's end; none reaches past it.
  if (Sectors <= 1 || Blocks > Media->LastBlock - Start + 1) Blocks = Media->LastBlock - Start + 1;
  PARTITION_FOUND Found;
  MemZero(&Found, sizeof(Found));
  Found.Start = Start;
  Found.End = Start + Blocks - 1;
  CDROM_DEVICE_PATH& Node = Found.Node.CdRom;
  Node.Header = {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, {sizeof(Node), 0}};
  Node.BootEntry = Number;
  Node.PartitionStart = Start;
  Node.PartitionSize = Blocks;
  Found.Info.Revision = EFI_PARTITION_INFO_PROTOCOL_REVISION;
  Found.Info.Type = PARTITION_TYPE_OTHER;
  return Sink->Add(Sink, Found);
}
}  // namespace

EFI_STATUS PartitionFindElTorito(EFI_BLOCK_IO_PROTOCOL* BlockIo, EFI_DISK_IO_PROTOCOL* DiskIo, PARTITION_SINK* Sink) {
  const EFI_BLOCK_IO_MEDIA* Media = BlockIo->Media;
  const UINT64 DiskSize = (Media->LastBlock + 1) * UINT64(Media->BlockSize);
  if (Media->BlockSize > CD_SECTOR || DiskSize < (BOOT_RECORD_SECTOR + 2) * CD_SECTOR) return EFI_NOT_FOUND;
  UINT8 Sector[CD_SECTOR];
  TRY(DiskIo->ReadDisk(DiskIo, Media->MediaId, BOOT_RECORD_SECTOR * CD_SECTOR, sizeof(Sector), Sector));
  if (Sector[0] != 0 || MemCompare(Sector + 1, "CD001", 5) != 0 || Sector[6] != 1 ||
      MemCompare(Sector + 7, "EL TORITO SPECIFICATION", 23) != 0)
    return EFI_NOT_FOUND;
  const UINT64 CatalogSector = MemReadUnaligned32(Sector + 0x47);
  if (CatalogSector == 0 || CatalogSector >= DiskSize / CD_SECTOR) return EFI_NOT_FOUND;
  TRY(DiskIo->ReadDisk(DiskIo, Media->MediaId, CatalogSector * CD_SECTOR, sizeof(Sector), Sector));
  if (!CatalogValid(Sector)) return EFI_NOT_FOUND;
  TRY(Report(Media, Sector + 32, 0, Sink));
  // Sections follow the default entry, each header giving the count of entries after it.
  UINT32 Number = 1;
  for (UINTN Index = 2; Index < CATALOG_ENTRIES;) {
    const UINT8* Header = Sector + Index * 32;
    if (Header[0] != SECTION_HEADER && Header[0] != LAST_SECTION_HEADER) break;
    const UINTN Count = MemReadUnaligned16(Header + 2);
    ++Index;
    for (UINTN Entry = 0; Entry < Count && Index < CATALOG_ENTRIES; ++Entry, ++Index)
      TRY(Report(Media, Sector + Index * 32, Number++, Sink));
    if (Header[0] == LAST_SECTION_HEADER) break;
  }
  return EFI_SUCCESS;
}
