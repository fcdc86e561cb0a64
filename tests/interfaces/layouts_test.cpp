// The standard layouts read the way the standards lay out their bytes, and the GUIDs carry their published values.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pi/arch_protocols.h"
#include "pi/dxe_services.h"
#include "pi/firmware_volume.h"
#include "pi/firmware_volume2.h"
#include "pi/firmware_volume_block.h"
#include "pi/hob.h"
#include "pi/pcd.h"
#include "pi/pei_services.h"
#include "pi/ppis.h"
#include "pi/te_image.h"
#include "shell/shell_dynamic_command.h"
#include "shell/shell_parameters.h"
#include "shell/shell_protocol.h"
#include "shell/shell_status.h"
#include "uefi/buses/pci.h"
#include "uefi/buses/pci_io.h"
#include "uefi/global_variable.h"
#include "uefi/hii/form_browser2.h"
#include "uefi/hii/hii_config_access.h"
#include "uefi/hii/hii_config_routing.h"
#include "uefi/hii/hii_database.h"
#include "uefi/hii/hii_ifr.h"
#include "uefi/hii/hii_package.h"
#include "uefi/hii/hii_string.h"
#include "uefi/images/image_authentication.h"
#include "uefi/images/pe_image.h"
#include "uefi/network/dhcp4.h"
#include "uefi/network/ip4_config2.h"
#include "uefi/network/ipsec.h"
#include "uefi/network/iscsi_initiator_name.h"
#include "uefi/network/tcp4.h"
#include "uefi/storage/block_io.h"
#include "uefi/storage/ext_scsi_pass_thru.h"
#include "uefi/storage/partition.h"
#include "uefi/storage/simple_file_system.h"
#include "uefi/tables/acpi_table.h"
#include "uefi/tables/configuration_tables.h"
#include "uefi/tables/smbios.h"
#include "uefi/unicode_collation.h"

namespace {

// Gives the usual lowercase registry form, so a constant can be compared with the text a
// specification prints. The first three fields are printed as integers and the last eight bytes
// one by one, which is why a GUID's memory bytes do not run in the order of its text.
std::string GuidText(const EFI_GUID& Guid) {
  // 32 hex digits, four dashes and the terminating zero make 37.
  char Text[37];
  std::snprintf(Text, sizeof(Text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

// Copies the front of the buffer into a T instead of casting the pointer, so the vector's
// alignment does not matter. The buffer has to hold at least sizeof(T) bytes; extra bytes are
// ignored. A record shorter than its struct is therefore resized by the caller first.
template <typename T>
T ReadAs(const std::vector<UINT8>& Bytes) {
  T Value;
  EXPECT_GE(Bytes.size(), sizeof(T));
  std::memcpy(&Value, Bytes.data(), sizeof(T));
  return Value;
}

// The three writers store a value in the byte order of the machine running the test, which has to
// be little-endian for the literal offsets and bytes below to agree. memcpy allows odd offsets.
// They do not grow the vector, so At plus the width must already lie inside it.
void Put16(std::vector<UINT8>& Bytes, size_t At, UINT16 Value) { std::memcpy(&Bytes[At], &Value, 2); }
void Put32(std::vector<UINT8>& Bytes, size_t At, UINT32 Value) { std::memcpy(&Bytes[At], &Value, 4); }
void Put64(std::vector<UINT8>& Bytes, size_t At, UINT64 Value) { std::memcpy(&Bytes[At], &Value, 8); }

}  // namespace

// A wrong digit in a GUID compiles without complaint and shows up at run time as a protocol or
// table that cannot be found, so the constants are compared with text written out separately.
TEST(StandardGuids, CarryThePublishedValues) {
  const struct {
    const EFI_GUID& Guid;
    const char* Text;
  } Cases[] = {
      {EFI_HOB_LIST_GUID, "7739f24c-93d7-11d4-9a3a-0090273fc14d"},
      {EFI_DXE_SERVICES_TABLE_GUID, "05ad34ba-6f02-4214-952e-4da0398e2bb9"},
      {EFI_FIRMWARE_FILE_SYSTEM2_GUID, "8c8ce578-8a3d-4f1c-9935-896185c32dd3"},
      {EFI_FIRMWARE_FILE_SYSTEM3_GUID, "5473c07a-3dcb-4dca-bd6f-1e9689e7349a"},
      {EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, "220e73b6-6bdb-4413-8405-b974b108619a"},
      {EFI_PCD_PROTOCOL_GUID, "13a3f0f6-264a-3ef0-f2e0-dec512342f34"},
      {EFI_PEI_PCD_PPI_GUID, "01f34d25-4de2-23ad-3ff3-36353ff323f1"},
      {EFI_GET_PCD_INFO_PROTOCOL_GUID, "fd0f4478-0efd-461d-ba2d-e58c45fd5f5e"},
      {EFI_GET_PCD_INFO_PPI_GUID, "a60c6b59-e459-425d-9c69-0bcc9cb27d81"},
      {EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, "d2b2b828-0826-48a7-b3df-983c006024f0"},
      {EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID, "f894643d-c449-42d1-8ea8-85bdd8c65bde"},
      {EFI_HOB_MEMORY_ALLOC_STACK_GUID, "4ed4bf27-4092-42e9-807d-527b1d00c9bd"},
      {EFI_HII_DATABASE_PROTOCOL_GUID, "ef9fc172-a1b2-4693-b327-6d32fc416042"},
      {EFI_HII_STRING_PROTOCOL_GUID, "0fd96974-23aa-4cdc-b9cb-98d17750322a"},
      {EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, "587e72d7-cc50-4f79-8209-ca291fc1a10f"},
      {EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, "330d4706-f2a0-4e4f-a369-b66fa8d54385"},
      {EFI_FORM_BROWSER2_PROTOCOL_GUID, "b9d4c360-bcfb-4f9b-9298-53c136982258"},
      {EFI_HII_PLATFORM_SETUP_FORMSET_GUID, "93039971-8545-4b04-b45e-32eb8326040e"},
      {EFI_GLOBAL_VARIABLE, "8be4df61-93ca-11d2-aa0d-00e098032b8c"},
      {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, "964e5b22-6459-11d2-8e39-00a0c969723b"},
      {EFI_FILE_INFO_ID, "09576e92-6d3f-11d2-8e39-00a0c969723b"},
      {EFI_BLOCK_IO_PROTOCOL_GUID, "964e5b21-6459-11d2-8e39-00a0c969723b"},
      {EFI_UNICODE_COLLATION_PROTOCOL_GUID, "1d85cd7f-f43d-11d2-9a0c-0090273fc14d"},
      {EFI_PART_TYPE_EFI_SYSTEM_PART_GUID, "c12a7328-f81f-11d2-ba4b-00a0c93ec93b"},
      {EFI_IMAGE_SECURITY_DATABASE_GUID, "d719b2cb-3d3a-4596-a3bc-dad00e67656f"},
      {EFI_CERT_TYPE_PKCS7_GUID, "4aafd29d-68df-49ee-8aa9-347d375665a7"},
      {EFI_CERT_TYPE_RSA2048_SHA256_GUID, "a7717414-c616-4977-9420-844712a735bf"},
      {EFI_CERT_SHA256_GUID, "c1c41626-504c-4092-aca9-41f936934328"},
      {EFI_CERT_SHA1_GUID, "826ca512-cf10-4ac9-b187-be01496631bd"},
      {EFI_CERT_X509_GUID, "a5c059a1-94e4-4aa7-87b5-ab155c2bf072"},
      {EFI_CERT_X509_SHA256_GUID, "3bd2a492-96c0-4079-b420-fcf98ef103ed"},
      {EFI_CERT_X509_SHA384_GUID, "7076876e-80c2-4ee6-aad2-28b349a6865b"},
      {EFI_CERT_X509_SHA512_GUID, "446dbf63-2502-4cda-bcfa-2465d2b0fe9d"},
      {EFI_ACPI_20_TABLE_GUID, "8868e871-e4f1-11d3-bc22-0080c73c8881"},
      {ACPI_10_TABLE_GUID, "eb9d2d30-2d88-11d3-9a16-0090273fc14d"},
      {SMBIOS_TABLE_GUID, "eb9d2d31-2d88-11d3-9a16-0090273fc14d"},
      {SMBIOS3_TABLE_GUID, "f2fd1544-9794-4a2c-992e-e5bbcf20e394"},
      {EFI_PCI_IO_PROTOCOL_GUID, "4cf5b200-68b8-4ca5-9eec-b23e3f50029a"},
      {EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID, "8f644fa9-e850-4db1-9ce2-0b44698e8da4"},
      {EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID, "59324945-ec44-4c0d-b1cd-9db139df070c"},
      {EFI_IP4_PROTOCOL_GUID, "41d94cd2-35b6-455a-8258-d4e51334aadd"},
      {EFI_TCP4_PROTOCOL_GUID, "65530bc7-a359-410f-b010-5aadc7ec2b62"},
      {EFI_DHCP4_PROTOCOL_GUID, "8a219718-4ef5-4761-91c8-c0f04bda9e56"},
      {SHELL_ENV_VARIABLE_GUID, "158def5a-f656-419c-b027-7a3192c079d2"},
      {EFI_SHELL_PROTOCOL_GUID, "6302d008-7f9b-4f30-87ac-60c9fef5da4e"},
      {EFI_SHELL_PARAMETERS_PROTOCOL_GUID, "752f3136-4e16-4fdc-a22a-e5f46812f4ca"},
  };
  // The left side is a std::string, so the contents are compared and not the pointers. A mismatch
  // prints both texts, which identifies the failing row.
  for (const auto& [Guid, Text] : Cases) EXPECT_EQ(GuidText(Guid), Text);
}

// Builds a list of three HOBs back to back and walks it as a consumer would, by adding HobLength
// to the raw pointer. This checks the field offsets and that the records chain: 0, then 56, then
// 56 + 48 = 104.
TEST(HobLayout, HandoffAndResourceHobsReadAsTheirBytes) {
  // The vector starts zeroed, so reserved and unset fields read as zero. The sizes are those of
  // the handoff HOB, the resource descriptor and the bare 8-byte header that ends the list.
  std::vector<UINT8> Bytes(56 + 48 + 8);
  Put16(Bytes, 0, EFI_HOB_TYPE_HANDOFF);
  // HobLength covers the generic header too, so it is the exact distance to the next HOB. A wrong
  // value here would send the walk below into the middle of a record.
  Put16(Bytes, 2, 56);
  Put32(Bytes, 8, EFI_HOB_HANDOFF_TABLE_VERSION);
  Put32(Bytes, 12, BOOT_ON_S3_RESUME);
  // The end-of-list address follows the 8-byte header, the version, the boot mode and four 64-bit
  // memory bounds: 8 + 4 + 4 + 32 = 48.
  Put64(Bytes, 48, 0x1234000);
  Put16(Bytes, 56, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR);
  Put16(Bytes, 58, 48);
  // Inside the resource HOB the type comes after the 8-byte header and a 16-byte owner GUID, hence
  // 24. The owner stays zero.
  Put32(Bytes, 56 + 24, EFI_RESOURCE_SYSTEM_MEMORY);
  Put32(Bytes, 56 + 28, EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_TESTED);
  Put64(Bytes, 56 + 32, 0x100000);
  Put64(Bytes, 56 + 40, 0x7f00000);
  Put16(Bytes, 104, EFI_HOB_TYPE_END_OF_HOB_LIST);
  Put16(Bytes, 106, 8);

  EFI_PEI_HOB_POINTERS Hob;
  // The union's members are pointers to different HOB types sharing one address, so setting Raw
  // retargets the typed views as well.
  Hob.Raw = Bytes.data();
  EXPECT_EQ(Hob.HandoffInformationTable->BootMode, BOOT_ON_S3_RESUME);
  EXPECT_EQ(Hob.HandoffInformationTable->EfiEndOfHobList, 0x1234000u);
  // HobLength is read through the old position before Raw moves, here from offset 0 to 56.
  Hob.Raw += Hob.Header->HobLength;
  // Fatal on a mismatch, because the reads below interpret these bytes as a resource descriptor
  // and would mean nothing for another type.
  ASSERT_EQ(Hob.Header->HobType, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR);
  // Present is bit 0 and tested is bit 2, so the two together give 0x5.
  EXPECT_EQ(Hob.ResourceDescriptor->ResourceAttribute, 0x5u);
  EXPECT_EQ(Hob.ResourceDescriptor->PhysicalStart, 0x100000u);
  EXPECT_EQ(Hob.ResourceDescriptor->ResourceLength, 0x7f00000u);
  Hob.Raw += Hob.Header->HobLength;
  EXPECT_EQ(Hob.Header->HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
}

// Covers three nested formats from separate buffers: the volume header, a large-file header and a
// GUID-defined section. Checksums are left at zero, since the structs are just overlaid here and
// nothing validates them.
TEST(FirmwareVolumeLayout, VolumeFileAndSectionHeadersReadAsTheirBytes) {
  // 0x48 is 72 bytes: 56 of fixed header and two 8-byte block map entries. The second entry stays
  // zero and ends the map.
  std::vector<UINT8> Volume(0x48);
  // The length follows a 16-byte zero vector and a 16-byte file system GUID. It agrees with the
  // block map below: 0x84 blocks of 0x1000 bytes are 0x84000.
  Put64(Volume, 32, 0x84000);
  // The signature is built from its characters, while the check below uses the header's constant,
  // so a wrong constant would be noticed.
  Put32(Volume, 40, SIGNATURE_32('_', 'F', 'V', 'H'));
  // HeaderLength counts the block map with its terminator. The 16-bit checksum at 50 lies between
  // this field and the extended header offset at 52.
  Put16(Volume, 48, 0x48);
  Put16(Volume, 52, 0x60);
  // The revision is the last byte of the fixed header; byte 54 before it is reserved, and the
  // block map starts right after at 56.
  Volume[55] = 2;
  Put32(Volume, 56, 0x84);
  Put32(Volume, 60, 0x1000);
  const auto Header = ReadAs<EFI_FIRMWARE_VOLUME_HEADER>(Volume);
  EXPECT_EQ(Header.FvLength, 0x84000u);
  EXPECT_EQ(Header.Signature, EFI_FVH_SIGNATURE);
  EXPECT_EQ(Header.HeaderLength, 0x48);
  EXPECT_EQ(Header.ExtHeaderOffset, 0x60);
  EXPECT_EQ(Header.Revision, EFI_FVH_REVISION);
  EXPECT_EQ(Header.BlockMap[0].NumBlocks, 0x84u);
  EXPECT_EQ(Header.BlockMap[0].Length, 0x1000u);

  // A large file's header is the ordinary 24 bytes plus a 64-bit size.
  std::vector<UINT8> File(32);
  // The type sits behind the 16-byte file name GUID and the 2-byte integrity check.
  File[18] = EFI_FV_FILETYPE_DRIVER;
  File[19] = FFS_ATTRIB_LARGE_FILE;
  File[23] = EFI_FILE_DATA_VALID;
  // 0x1234567 does not fit in the 24-bit size of the ordinary header, whose maximum is 0xffffff.
  // That is the case the large-file attribute and this extra field exist for.
  Put64(File, 24, 0x1234567);
  const auto Large = ReadAs<EFI_FFS_FILE_HEADER2>(File);
  EXPECT_EQ(Large.Type, EFI_FV_FILETYPE_DRIVER);
  EXPECT_EQ(Large.Attributes, FFS_ATTRIB_LARGE_FILE);
  EXPECT_EQ(Large.State, EFI_FILE_DATA_VALID);
  EXPECT_EQ(Large.ExtendedSize, 0x1234567u);

  // The common section header packs a 24-bit little-endian size and a type into four bytes. 1c 00
  // 00 means 28 bytes: the 24-byte header and four bytes of data that are not needed here.
  std::vector<UINT8> Section = {0x1c, 0x00, 0x00, EFI_SECTION_GUID_DEFINED};
  // Grows the four bytes to the complete header: 4 common, a 16-byte GUID, and two 16-bit fields
  // at 20 and 22.
  Section.resize(24);
  // DataOffset counts from the start of the section, so 24 means that the data follows the header
  // at once.
  Put16(Section, 20, 24);
  Put16(Section, 22, EFI_GUIDED_SECTION_PROCESSING_REQUIRED);
  const auto Guided = ReadAs<EFI_GUID_DEFINED_SECTION>(Section);
  EXPECT_EQ(Guided.CommonHeader.Type, EFI_SECTION_GUID_DEFINED);
  EXPECT_EQ(Guided.CommonHeader.Size[0], 0x1c);
  EXPECT_EQ(Guided.DataOffset, 24);
  EXPECT_EQ(Guided.Attributes, EFI_GUIDED_SECTION_PROCESSING_REQUIRED);
}

// The NT header offsets count from the PE signature. Signature and file header take 4 + 20 = 0x18
// bytes, so the entry point at 0x10 in the optional header lands at 0x28. The PE32+ directories
// start at 0x88; entry 5, at 8 bytes per entry, is at 0xb0, and sixteen entries end at 0x108,
// where the section headers begin.
TEST(ImageLayout, HeaderFieldsSitWhereLoadersReadThem) {
  // PE32 and PE32+ differ in the width of ImageBase: 0x34 with four bytes, 0x30 with eight. Both
  // forms end that field at 0x38, which is why Subsystem is at 0x5c in each.
  const struct {
    const char* Field;
    size_t Offset, Expected;
  } Cases[] = {
      {"DOS e_lfanew", offsetof(EFI_IMAGE_DOS_HEADER, e_lfanew), 0x3c},
      {"PE32+ AddressOfEntryPoint", offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader.AddressOfEntryPoint), 0x28},
      {"PE32+ ImageBase", offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader.ImageBase), 0x30},
      {"PE32+ SectionAlignment", offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader.SectionAlignment), 0x38},
      {"PE32+ SizeOfImage", offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader.SizeOfImage), 0x50},
      {"PE32+ SizeOfHeaders", offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader.SizeOfHeaders), 0x54},
      {"PE32+ Subsystem", offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader.Subsystem), 0x5c},
      {"PE32+ NumberOfRvaAndSizes", offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader.NumberOfRvaAndSizes), 0x84},
      {"PE32+ base relocation directory",
       offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader.DataDirectory) + 8 * EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC, 0xb0},
      {"PE32 Subsystem", offsetof(EFI_IMAGE_NT_HEADERS32, OptionalHeader.Subsystem), 0x5c},
      {"PE32 ImageBase", offsetof(EFI_IMAGE_NT_HEADERS32, OptionalHeader.ImageBase), 0x34},
      {"section headers", sizeof(EFI_IMAGE_NT_HEADERS64), 0x108},
      {"TE StrippedSize", offsetof(EFI_TE_IMAGE_HEADER, StrippedSize), 6},
      {"TE relocation directory", offsetof(EFI_TE_IMAGE_HEADER, DataDirectory), 24},
  };
  // The row's name is streamed into the failure message, because two bare offsets would not tell
  // which field moved.
  for (const auto& [Field, Offset, Expected] : Cases) EXPECT_EQ(Offset, Expected) << Field;
}

// Callers reach a service through its position in the table, so a member inserted, dropped or
// swapped would make later calls land in the wrong function. Sampling slots along each table
// catches such a shift, since it moves the members behind it.
TEST(ServiceTables, MembersSitInTheStandardSlots) {
  const struct {
    const char* Member;
    // Slot is the zero-based index of a function pointer behind the common table header.
    size_t Offset, Slot;
  } Cases[] = {
      {"PEI InstallPpi", offsetof(EFI_PEI_SERVICES, InstallPpi), 0},
      {"PEI GetBootMode", offsetof(EFI_PEI_SERVICES, GetBootMode), 4},
      {"PEI CreateHob", offsetof(EFI_PEI_SERVICES, CreateHob), 7},
      {"PEI InstallPeiMemory", offsetof(EFI_PEI_SERVICES, InstallPeiMemory), 11},
      {"PEI ReportStatusCode", offsetof(EFI_PEI_SERVICES, ReportStatusCode), 16},
      {"PEI PciCfg", offsetof(EFI_PEI_SERVICES, PciCfg), 19},
      {"PEI FindSectionData3", offsetof(EFI_PEI_SERVICES, FindSectionData3), 24},
      {"PEI FreePages", offsetof(EFI_PEI_SERVICES, FreePages), 27},
      {"DXE AddMemorySpace", offsetof(DXE_SERVICES, AddMemorySpace), 0},
      {"DXE AddIoSpace", offsetof(DXE_SERVICES, AddIoSpace), 7},
      {"DXE Dispatch", offsetof(DXE_SERVICES, Dispatch), 13},
      {"DXE SetMemorySpaceCapabilities", offsetof(DXE_SERVICES, SetMemorySpaceCapabilities), 17},
  };
  // A slot is 8 bytes, so this holds for 64-bit builds. With the 24-byte table header, slot 4 is
  // expected at 24 + 32 = 56.
  for (const auto& [Member, Offset, Slot] : Cases) EXPECT_EQ(Offset, sizeof(EFI_TABLE_HEADER) + 8 * Slot) << Member;
}

// The package is one fixed header, a language tag of variable length and then a run of string
// blocks, so the sizes below depend on the tag's length.
TEST(HiiLayout, PackageAndStringBlockHeadersReadAsTheirBytes) {
  // A string package header for "en-US": 24-bit length and type 4, header size, string offset, window, name, tag.
  std::vector<UINT8> Bytes(46 + 6 + 7);
  // The length is the low 24 bits of a word shared with the type in byte 3. 59 fits in the first
  // byte, so bytes 1 and 2 can stay zero.
  Bytes[0] = 59;
  Bytes[3] = EFI_HII_PACKAGE_STRINGS;
  // 46 fixed bytes and the six of the tag with its zero give 52. The next field repeats the number
  // because the first string block follows the header directly.
  Put32(Bytes, 4, 52);
  Put32(Bytes, 8, 52);
  // The language name id comes after the 4-byte package header, two 32-bit offsets and a window of
  // sixteen 16-bit characters: 4 + 8 + 32 = 44.
  Put16(Bytes, 44, 1);
  // Six bytes, so the terminating zero is copied as well; the string comparison below relies on
  // it.
  std::memcpy(&Bytes[46], "en-US", 6);
  // The block type takes one byte, which puts the UCS-2 text at 53. 'A' fills 53 and 54, its zero
  // terminator 55 and 56, and the end block follows at 57.
  Bytes[52] = EFI_HII_SIBT_STRING_UCS2;
  Put16(Bytes, 53, u'A');
  Bytes[57] = EFI_HII_SIBT_END;
  // Overlaid in place and not copied with ReadAs, because the tag runs on past the struct's fixed
  // part and the blocks are found relative to the package's start.
  const auto* Package = reinterpret_cast<const EFI_HII_STRING_PACKAGE_HDR*>(Bytes.data());
  EXPECT_EQ(Package->Header.Length, 59u);
  EXPECT_EQ(Package->Header.Type, EFI_HII_PACKAGE_STRINGS);
  EXPECT_EQ(Package->HdrSize, 52u);
  EXPECT_EQ(Package->LanguageName, 1);
  EXPECT_STREQ(Package->Language, "en-US");
  // The text of a block sits at odd addresses: it is copied out, never read in place.
  const UINT8* Block = &Bytes[Package->StringInfoOffset];
  CHAR16 First;
  // The text begins one byte into the block, at 53, so a direct CHAR16 read would be misaligned.
  std::memcpy(&First, Block + offsetof(EFI_HII_SIBT_STRING_UCS2_BLOCK, StringText), sizeof(First));
  EXPECT_EQ(reinterpret_cast<const EFI_HII_STRING_BLOCK*>(Block)->BlockType, EFI_HII_SIBT_STRING_UCS2);
  EXPECT_EQ(First, u'A');
}

// IFR opcodes are packed byte streams with fields at odd offsets. Three are checked: one with
// fixed fields, one with a value union, and one whose trailing fields change width with its flags.
TEST(HiiLayout, IfrOpcodesReadAsTheirBytes) {
  // A checkbox: opcode, length 14 with the scope bit, prompt, help, question id, store id, offset, flags, flags.
  const std::vector<UINT8> Checkbox = {
      EFI_IFR_CHECKBOX_OP,     0x8e, 0x10, 0x00, 0x11, 0x00, 0x34, 0x12, 0x01, 0x00, 0x08, 0x00, EFI_IFR_FLAG_CALLBACK,
      EFI_IFR_CHECKBOX_DEFAULT};
  // The second byte holds a 7-bit length and the scope bit on top: 0x8e is 0x80 + 14, and 14 is
  // also the number of bytes listed.
  const auto Box = ReadAs<EFI_IFR_CHECKBOX>(Checkbox);
  EXPECT_EQ(Box.Header.Length, 14);
  EXPECT_EQ(Box.Header.Scope, 1);
  EXPECT_EQ(Box.Question.Header.Prompt, 0x10);
  EXPECT_EQ(Box.Question.Header.Help, 0x11);
  // The bytes 34 12 read as 0x1234, which shows that the id is little-endian and starts at offset
  // 6.
  EXPECT_EQ(Box.Question.QuestionId, 0x1234);
  EXPECT_EQ(Box.Question.VarStoreId, 1);
  EXPECT_EQ(Box.Question.VarStoreInfo.VarOffset, 8);
  EXPECT_EQ(Box.Question.Flags, EFI_IFR_FLAG_CALLBACK);
  EXPECT_EQ(Box.Flags, EFI_IFR_CHECKBOX_DEFAULT);

  // A one-of option with a 16-bit value: option string, flags, type, then the value itself.
  const std::vector<UINT8> Option = {EFI_IFR_ONE_OF_OPTION_OP, 8,    0x20, 0x00, EFI_IFR_OPTION_DEFAULT,
                                     EFI_IFR_TYPE_NUM_SIZE_16, 0xcd, 0xab};
  // The opcode on the wire is 8 bytes, as long as its 16-bit value needs, but the struct's union
  // has room for larger kinds of value. Zero padding lets ReadAs copy a complete struct.
  std::vector<UINT8> Padded = Option;
  Padded.resize(sizeof(EFI_IFR_ONE_OF_OPTION));
  const auto One = ReadAs<EFI_IFR_ONE_OF_OPTION>(Padded);
  EXPECT_EQ(One.Option, 0x20);
  EXPECT_EQ(One.Type, EFI_IFR_TYPE_NUM_SIZE_16);
  // Type tells which union member is valid. Here it is the 16-bit one, and cd ab reads as 0xabcd.
  EXPECT_EQ(One.Value.u16, 0xabcd);

  // A numeric's limits follow its flags byte directly, at the width its size flags give.
  std::vector<UINT8> Numeric(sizeof(EFI_IFR_NUMERIC));
  // The numeric's own flags follow a 2-byte opcode header, 4 bytes of prompt and help, question
  // id, store id and offset at 2 bytes each, and the question flags: 13 bytes. Opcode and length
  // stay zero, as ReadAs does not look at them.
  Numeric[13] = EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_HEX;
  // With 2-byte limits, minimum, maximum and step sit at 14, 16 and 18. One-byte limits would sit
  // at 14, 15 and 16, so a reader has to consult the size flags before picking a union member.
  Put16(Numeric, 14, 5);
  Put16(Numeric, 16, 500);
  Put16(Numeric, 18, 5);
  const auto Number = ReadAs<EFI_IFR_NUMERIC>(Numeric);
  EXPECT_EQ(Number.data.u16.MinValue, 5);
  EXPECT_EQ(Number.data.u16.MaxValue, 500);
  EXPECT_EQ(Number.data.u16.Step, 5);
}

// Three records are built separately: sector 0 with its protective entry, the GPT header, and one
// partition entry. The CRC fields are zero or arbitrary, since the layout is what is being
// checked.
TEST(StorageLayout, PartitionTablesReadAsTheirBytes) {
  // A protective MBR entry and a GPT header and entry as a partitioning tool writes them.
  std::vector<UINT8> Mbr(512);
  // The four 16-byte MBR entries start at 446, and the type byte is the fifth byte of an entry.
  Mbr[446 + 4] = PMBR_GPT_PARTITION;
  Put32(Mbr, 446 + 8, 1);
  // The largest 32-bit sector count, used when the disk's real size does not fit in the field.
  Put32(Mbr, 446 + 12, 0xffffffff);
  // 446 + 4 * 16 = 510, so the signature fills the last two bytes of the sector.
  Put16(Mbr, 510, MBR_SIGNATURE);
  const auto Record = ReadAs<MASTER_BOOT_RECORD>(Mbr);
  EXPECT_EQ(Record.Signature, MBR_SIGNATURE);
  EXPECT_EQ(Record.Partition[0].OSIndicator, PMBR_GPT_PARTITION);
  // The MBR struct keeps its sector numbers as byte arrays, because 446 + 8 is not a multiple of
  // four. The value 1 therefore appears in element 0.
  EXPECT_EQ(Record.Partition[0].StartingLBA[0], 1);

  // 92 is the size of the defined GPT header fields and also the value stored in HeaderSize, which
  // bounds the header's own checksum. The rest of the sector is left out.
  std::vector<UINT8> Header(92);
  Put64(Header, 0, EFI_PTAB_HEADER_ID);
  Put32(Header, 12, 92);
  Put64(Header, 24, 1);
  // The backup header lives in the disk's last sector. 0x3fffff fits a disk of 0x400000 sectors,
  // which is 2 GiB at 512 bytes each.
  Put64(Header, 32, 0x3fffff);
  // The entry array starts at sector 2, behind the MBR and the primary header. Offsets 40 to 71,
  // left zero, hold the usable range and the disk GUID.
  Put64(Header, 72, 2);
  Put32(Header, 80, 128);
  // Tools step through the array by this stored size, so the struct must match it. The test's own
  // entry buffer is 128 bytes.
  Put32(Header, 84, sizeof(EFI_PARTITION_ENTRY));
  Put32(Header, 88, 0xdeadbeef);
  const auto Gpt = ReadAs<EFI_PARTITION_TABLE_HEADER>(Header);
  EXPECT_EQ(Gpt.Header.Signature, EFI_PTAB_HEADER_ID);
  EXPECT_EQ(Gpt.Header.HeaderSize, 92u);
  EXPECT_EQ(Gpt.MyLBA, 1u);
  EXPECT_EQ(Gpt.AlternateLBA, 0x3fffffu);
  EXPECT_EQ(Gpt.PartitionEntryLBA, 2u);
  EXPECT_EQ(Gpt.NumberOfPartitionEntries, 128u);
  EXPECT_EQ(Gpt.PartitionEntryArrayCRC32, 0xdeadbeefu);

  // Two GUIDs, first and last sector, attributes and 36 UTF-16 characters: 32 + 16 + 8 + 72 = 128.
  std::vector<UINT8> Entry(128);
  std::memcpy(&Entry[0], &EFI_PART_TYPE_EFI_SYSTEM_PART_GUID, 16);
  Put64(Entry, 32, 2048);
  // The last sector is inclusive: 206847 - 2048 + 1 = 204800 sectors, or 100 MiB at 512 bytes
  // each.
  Put64(Entry, 40, 206847);
  Put16(Entry, 56, u'E');
  const auto Part = ReadAs<EFI_PARTITION_ENTRY>(Entry);
  EXPECT_EQ(Part.PartitionTypeGUID, EFI_PART_TYPE_EFI_SYSTEM_PART_GUID);
  EXPECT_EQ(Part.StartingLBA, 2048u);
  EXPECT_EQ(Part.EndingLBA, 206847u);
  // EXPECT_EQ takes its arguments by reference. Copying the character first lets it bind to an
  // ordinary local and not to an array element inside the record.
  const CHAR16 FirstLetter = Part.PartitionName[0];
  EXPECT_EQ(FirstLetter, u'E');
}

// These records are stored as the contents of UEFI variables, so their bytes outlive the code that
// wrote them, and a changed layout would misread what is already in the firmware.
TEST(VariableLayout, LoadOptionKeyOptionAndSignatureListReadAsTheirBytes) {
  // Six bytes are the fixed part of a load option: 32-bit attributes and the 16-bit length of the
  // device path list. In a real variable the description text and the paths follow.
  std::vector<UINT8> Option = {0x01, 0x00, 0x00, 0x00, 0x2c, 0x00};
  const auto Load = ReadAs<EFI_LOAD_OPTION>(Option);
  EXPECT_EQ(Load.Attributes, LOAD_OPTION_ACTIVE);
  EXPECT_EQ(Load.FilePathListLength, 0x2c);

  // Ctrl with one key: revision 0, control bit 9, key count 1 in bits 30-31.
  std::vector<UINT8> Key(10);
  // The word is 0x40000200. Reading Shift, which is bit 8, as zero beside Control at bit 9 shows
  // that the bit-fields are not off by one.
  Put32(Key, 0, (1u << 9) | (1u << 30));
  Put32(Key, 4, 0x12345678);
  // The number selects the Boot#### variable that the key starts, here Boot0003.
  Put16(Key, 8, 3);
  const auto Hot = ReadAs<EFI_KEY_OPTION>(Key);
  EXPECT_EQ(Hot.KeyData.Options.ControlPressed, 1u);
  EXPECT_EQ(Hot.KeyData.Options.ShiftPressed, 0u);
  EXPECT_EQ(Hot.KeyData.Options.InputKeyCount, 1u);
  EXPECT_EQ(Hot.BootOptionCrc, 0x12345678u);
  EXPECT_EQ(Hot.BootOption, 3);

  // A signature list starts with a 16-byte type GUID and three 32-bit sizes, 28 bytes together.
  std::vector<UINT8> List(28);
  std::memcpy(&List[0], &EFI_CERT_SHA256_GUID, 16);
  // The list size counts its own header: 28 + 48 = 76 for one entry. An entry is a 16-byte owner
  // GUID and a 32-byte SHA-256 digest. The header size at 20 stays zero, so entries would start
  // right at 28.
  Put32(List, 16, 28 + 48);
  Put32(List, 24, 48);
  const auto Signatures = ReadAs<EFI_SIGNATURE_LIST>(List);
  EXPECT_EQ(Signatures.SignatureType, EFI_CERT_SHA256_GUID);
  EXPECT_EQ(Signatures.SignatureListSize, 76u);
  EXPECT_EQ(Signatures.SignatureHeaderSize, 0u);
  EXPECT_EQ(Signatures.SignatureSize, 48u);
}

// Two kinds of offset appear here. Data records depend on widths and padding: IoAlign is a 32-bit
// field at 16, and LastBlock is 64-bit, so it moves from 20 to 24. Protocol members depend on
// pointer slots: Flush follows an 8-byte revision and nine functions, 8 + 72 = 80.
TEST(StorageLayout, FileAndMediaRecordsPlaceTheirFieldsAsTheStandardDoes) {
  const struct {
    const char* Field;
    size_t Offset, Expected;
  } Cases[] = {
      {"FileInfo FileSize", offsetof(EFI_FILE_INFO, FileSize), 8},
      {"FileInfo ModificationTime", offsetof(EFI_FILE_INFO, ModificationTime), 56},
      {"FileInfo FileName", offsetof(EFI_FILE_INFO, FileName), 80},
      {"FileSystemInfo FreeSpace", offsetof(EFI_FILE_SYSTEM_INFO, FreeSpace), 24},
      {"FileSystemInfo VolumeLabel", offsetof(EFI_FILE_SYSTEM_INFO, VolumeLabel), 36},
      {"File Flush", offsetof(EFI_FILE_PROTOCOL, Flush), 80},
      {"File FlushEx", offsetof(EFI_FILE_PROTOCOL, FlushEx), 112},
      {"Media IoAlign", offsetof(EFI_BLOCK_IO_MEDIA, IoAlign), 16},
      {"Media LastBlock", offsetof(EFI_BLOCK_IO_MEDIA, LastBlock), 24},
      {"Media OptimalTransferLengthGranularity", offsetof(EFI_BLOCK_IO_MEDIA, OptimalTransferLengthGranularity), 44},
      {"BlockIo ReadBlocks", offsetof(EFI_BLOCK_IO_PROTOCOL, ReadBlocks), 24},
      {"Collation SupportedLanguages", offsetof(EFI_UNICODE_COLLATION_PROTOCOL, SupportedLanguages), 48},
  };
  // Offsets are in bytes and, for records with pointers or function slots, hold for 64-bit builds.
  for (const auto& [Field, Offset, Expected] : Cases) EXPECT_EQ(Offset, Expected) << Field;
}

// One 64-byte configuration header is read first as a bridge and then as an ordinary device, to
// check both the common start and the part that depends on the header type.
TEST(DeviceLayout, PciHeadersReadAsConfigurationSpace) {
  // A bridge: vendor and device, class 06 04 00, header type 1 with the multi-function bit, buses 0/1/5.
  std::vector<UINT8> Space(64);
  Put16(Space, 0x00, 0x8086);
  Put16(Space, 0x02, 0x29c1);
  // The class code is three bytes, lowest first: programming interface, subclass, base class. This
  // is why the base class is read back from ClassCode[2].
  Space[0x09] = 0x00;
  Space[0x0A] = PCI_CLASS_BRIDGE_P2P;
  Space[0x0B] = PCI_CLASS_BRIDGE;
  // The low seven bits give the header layout and bit 7 marks a multi-function device, so this
  // byte is 0x81.
  Space[0x0E] = HEADER_TYPE_MULTI_FUNCTION | HEADER_TYPE_PCI_TO_PCI_BRIDGE;
  // Primary, secondary and subordinate bus numbers are consecutive bytes. Buses 1 to 5 lie behind
  // this bridge, and configuration cycles for them are forwarded through it.
  Space[0x18] = 0;
  Space[0x19] = 1;
  Space[0x1A] = 5;
  Space[0x34] = 0x40;
  Put16(Space, 0x3E, EFI_PCI_BRIDGE_CONTROL_VGA);
  const auto Bridge = ReadAs<PCI_TYPE01>(Space);
  EXPECT_EQ(Bridge.Hdr.VendorId, 0x8086);
  EXPECT_EQ(Bridge.Hdr.ClassCode[2], PCI_CLASS_BRIDGE);
  EXPECT_EQ(Bridge.Hdr.ClassCode[1], PCI_CLASS_BRIDGE_P2P);
  // The multi-function bit has to be masked off before the layout is compared: 0x81 would not
  // equal the bridge type, while 0x81 & 0x7F = 1 does.
  EXPECT_EQ(Bridge.Hdr.HeaderType & HEADER_LAYOUT_CODE, HEADER_TYPE_PCI_TO_PCI_BRIDGE);
  EXPECT_EQ(Bridge.Bridge.SecondaryBus, 1);
  EXPECT_EQ(Bridge.Bridge.SubordinateBus, 5);
  EXPECT_EQ(Bridge.Bridge.CapabilityPtr, 0x40);
  EXPECT_EQ(Bridge.Bridge.BridgeControl, EFI_PCI_BRIDGE_CONTROL_VGA);
  // The capability pointer is at 0x34 in both header layouts, so the bridge's bytes serve to check
  // the device struct as well.
  const auto Device = ReadAs<PCI_TYPE00>(Space);
  EXPECT_EQ(Device.Device.CapabilityPtr, 0x40);
}

// Several of these records are packed: a 16-bit speed at 0x15 or an extended address at 0x0F would
// be moved up by natural alignment. Other software parses the tables from raw memory, so padding
// slipped in by the compiler would corrupt each field behind it.
TEST(DeviceLayout, TableRecordsPlaceTheirFieldsAsTheStandardsDo) {
  const struct {
    const char* Field;
    size_t Offset, Expected;
  } Cases[] = {
      // iSCSI boot firmware table, as the initiator fills it.
      {"iBFT initiator name length", offsetof(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_INITIATOR_STRUCTURE, IScsiNameLength),
       70},
      {"iBFT NIC origin", offsetof(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_NIC_STRUCTURE, Origin), 23},
      {"iBFT NIC DHCP server", offsetof(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_NIC_STRUCTURE, DhcpServer), 72},
      {"iBFT NIC MAC", offsetof(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_NIC_STRUCTURE, Mac), 90},
      {"iBFT NIC PCI location", offsetof(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_NIC_STRUCTURE, PciLocation), 96},
      {"iBFT target port", offsetof(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_TARGET_STRUCTURE, Port), 22},
      {"iBFT target LUN", offsetof(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_TARGET_STRUCTURE, BootLun), 24},
      {"iBFT target NIC", offsetof(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_TARGET_STRUCTURE, NicIndex), 33},
      {"iBFT reverse CHAP secret offset",
       offsetof(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_TARGET_STRUCTURE, ReverseCHAPSecretOffset), 52},
      // ACPI and SMBIOS entry points, as operating systems read them.
      {"RSDP revision", offsetof(EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER, Revision), 15},
      {"RSDP RSDT", offsetof(EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER, RsdtAddress), 16},
      {"RSDP length", offsetof(EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER, Length), 20},
      {"SDT OEM revision", offsetof(EFI_ACPI_DESCRIPTION_HEADER, OemRevision), 24},
      {"SMBIOS 2.1 structure table", offsetof(SMBIOS_TABLE_ENTRY_POINT, TableLength), 0x16},
      {"SMBIOS 2.1 BCD revision", offsetof(SMBIOS_TABLE_ENTRY_POINT, SmbiosBcdRevision), 0x1E},
      {"SMBIOS 3.0 maximum size", offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, TableMaximumSize), 0x0C},
      {"SMBIOS type 1 UUID", offsetof(SMBIOS_TABLE_TYPE1, Uuid), 0x08},
      {"SMBIOS type 4 current speed", offsetof(SMBIOS_TABLE_TYPE4, CurrentSpeed), 0x16},
      {"SMBIOS type 17 speed", offsetof(SMBIOS_TABLE_TYPE17, Speed), 0x15},
      {"SMBIOS type 19 extended start", offsetof(SMBIOS_TABLE_TYPE19, ExtendedStartingAddress), 0x0F},
      // PCI I/O, whose slots drivers and the shell call.
      {"PciIo Pci.Read", offsetof(EFI_PCI_IO_PROTOCOL, Pci.Read), 48},
      {"PciIo Map", offsetof(EFI_PCI_IO_PROTOCOL, Map), 72},
      {"PciIo Attributes", offsetof(EFI_PCI_IO_PROTOCOL, Attributes), 120},
      {"PciIo RomImage", offsetof(EFI_PCI_IO_PROTOCOL, RomImage), 152},
  };
  // For the PCI I/O rows, an access pair counts as two slots: two poll functions and the Mem and
  // Io pairs come to six pointers, so Pci.Read is at 48.
  for (const auto& [Field, Offset, Expected] : Cases) EXPECT_EQ(Offset, Expected) << Field;
}

// Checks structs laid over packet bytes. Multi-byte fields on the wire are big-endian and come out
// swapped on a little-endian machine, so the IPv4 part compares single bytes and nibbles.
TEST(NetworkLayout, WireRecordsReadAsTheirBytes) {
  // An IPv4 header: version 4 in the high nibble, length 5 words in the low one.
  const std::vector<UINT8> Ip = {0x45, 0x10, 0x00, 0x54, 0x12, 0x34, 0x40, 0x00, 64, 6,
                                 0xab, 0xcd, 10,   0,    2,    15,   10,   0,    2,  2};
  const auto Header = ReadAs<EFI_IP4_HEADER>(Ip);
  // The first byte is 0x45. The bit-fields have to be declared low nibble first for Version to
  // come out as 4 and HeaderLength as 5; swapped, the two values would trade places.
  EXPECT_EQ(Header.Version, 4);
  EXPECT_EQ(Header.HeaderLength, 5);
  EXPECT_EQ(Header.TimeToLive, 64);
  EXPECT_EQ(Header.Protocol, 6);
  EXPECT_EQ(Header.SourceAddress.Addr[3], 15);
  EXPECT_EQ(Header.DestinationAddress.Addr[3], 2);

  // A DHCP reply after the two length words: op, type, length, hops, xid ... yiaddr at 16, cookie at 236.
  std::vector<UINT8> Packet(8 + 240 + 3);
  // These two words belong to the UEFI structure and not to the wire, so they are in host byte
  // order. The first is 251, the size of everything here; the second is 243, the DHCP message
  // without the two words.
  Put32(Packet, 0, static_cast<UINT32>(Packet.size()));
  Put32(Packet, 4, 243);
  // The message itself starts at 8, so the offsets below are written as 8 plus the position in the
  // DHCP header.
  Packet[8] = BOOTP_REPLY;
  // Hardware type 1 is Ethernet, whose addresses have six bytes.
  Packet[8 + 1] = 1;
  Packet[8 + 2] = 6;
  const UINT8 Yours[] = {10, 0, 2, 15};
  std::memcpy(&Packet[8 + 16], Yours, 4);
  // The bytes 63 82 53 63 in hex. Read as a little-endian word they give 0x63538263, so the
  // constant compared below has to be in wire order already.
  const UINT8 Cookie[] = {99, 130, 83, 99};
  std::memcpy(&Packet[8 + 236], Cookie, 4);
  // An option is a code, a length and that many bytes. One byte of value makes this option three
  // bytes, which completes 240 + 3 = 243.
  Packet[8 + 240] = DHCP4_OPTION_MESSAGE_TYPE;
  Packet[8 + 241] = 1;
  Packet[8 + 242] = DHCP4_MESSAGE_ACK;
  // The copy is fitted to exactly one struct for ReadAs. The lengths stored inside were written
  // earlier and still describe the message.
  std::vector<UINT8> Whole = Packet;
  Whole.resize(sizeof(EFI_DHCP4_PACKET));
  const auto Reply = ReadAs<EFI_DHCP4_PACKET>(Whole);
  EXPECT_EQ(Reply.Length, 243u);
  EXPECT_EQ(Reply.Dhcp4.Header.OpCode, BOOTP_REPLY);
  EXPECT_EQ(Reply.Dhcp4.Header.HwAddrLen, 6);
  EXPECT_EQ(Reply.Dhcp4.Header.YourAddr.Addr[0], 10);
  EXPECT_EQ(Reply.Dhcp4.Header.YourAddr.Addr[3], 15);
  EXPECT_EQ(Reply.Dhcp4.Magik, DHCP4_MAGIC_COOKIE);
  EXPECT_EQ(Reply.Dhcp4.Option[0], DHCP4_OPTION_MESSAGE_TYPE);
}

// IPv4 addresses are byte arrays with alignment 1, so they follow flags without padding: in the
// IP4 configuration six one-byte fields and a 4-byte address put the subnet mask at 10. A 16-bit
// port does align, which is how the TCP4 remote address comes to 12 and not 11.
TEST(NetworkLayout, TokensAndConfigurationsPlaceTheirFieldsAsTheStandardDoes) {
  const struct {
    const char* Field;
    size_t Offset, Expected;
  } Cases[] = {
      {"IP4 config subnet mask", offsetof(EFI_IP4_CONFIG_DATA, SubnetMask), 10},
      {"IP4 config time to live", offsetof(EFI_IP4_CONFIG_DATA, TimeToLive), 15},
      {"IP4 receive data length", offsetof(EFI_IP4_RECEIVE_DATA, DataLength), 56},
      {"IP4 completion packet", offsetof(EFI_IP4_COMPLETION_TOKEN, Packet), 16},
      {"IP4 config2 interface route count", offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, RouteTableSize), 112},
      {"TCP4 access point remote address", offsetof(EFI_TCP4_ACCESS_POINT, RemoteAddress), 12},
      {"TCP4 option enable nagle", offsetof(EFI_TCP4_OPTION, EnableNagle), 40},
      {"TCP4 close abort", offsetof(EFI_TCP4_CLOSE_TOKEN, AbortOnClose), 16},
      {"TCP4 Poll", offsetof(EFI_TCP4_PROTOCOL, Poll), 72},
      {"DHCP4 config callback", offsetof(EFI_DHCP4_CONFIG_DATA, Dhcp4Callback), 40},
      {"DHCP4 mode reply packet", offsetof(EFI_DHCP4_MODE_DATA, ReplyPacket), 136},
      {"MNP transmit header length", offsetof(EFI_MANAGED_NETWORK_TRANSMIT_DATA, HeaderLength), 24},
      {"SNP mode media present", offsetof(EFI_SIMPLE_NETWORK_MODE, MediaPresent), 652},
      {"SNP Receive", offsetof(EFI_SIMPLE_NETWORK_PROTOCOL, Receive), 104},
      {"SCSI packet data direction", offsetof(EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET, DataDirection), 49},
      {"SCSI GetNextTarget", offsetof(EFI_EXT_SCSI_PASS_THRU_PROTOCOL, GetNextTarget), 56},
      {"IPsec DisabledEvent", offsetof(EFI_IPSEC2_PROTOCOL, DisabledEvent), 16},
  };
  // Function members again count in 8-byte slots: Poll is the tenth TCP4 member, so 9 * 8 = 72.
  for (const auto& [Field, Offset, Expected] : Cases) EXPECT_EQ(Offset, Expected) << Field;
}

// The shell protocol has no header in front, so its first function is at 0 and a member's slot is
// its offset divided by 8. The version numbers are two 32-bit words sharing one slot: MinorVersion
// is at 324, four bytes into slot 40, and GetEnvEx at 352 is slot 44.
TEST(ShellLayout, ProtocolMembersSitInTheStandardSlots) {
  const struct {
    const char* Member;
    size_t Offset, Expected;
  } Cases[] = {
      {"Execute", offsetof(EFI_SHELL_PROTOCOL, Execute), 0},
      {"GetCurDir", offsetof(EFI_SHELL_PROTOCOL, GetCurDir), 88},
      {"BatchIsActive", offsetof(EFI_SHELL_PROTOCOL, BatchIsActive), 128},
      {"GetFileInfo", offsetof(EFI_SHELL_PROTOCOL, GetFileInfo), 176},
      {"FindFiles", offsetof(EFI_SHELL_PROTOCOL, FindFiles), 272},
      {"MinorVersion", offsetof(EFI_SHELL_PROTOCOL, MinorVersion), 324},
      {"GetEnvEx", offsetof(EFI_SHELL_PROTOCOL, GetEnvEx), 352},
      {"parameters StdIn", offsetof(EFI_SHELL_PARAMETERS_PROTOCOL, StdIn), 16},
      {"file info Handle", offsetof(EFI_SHELL_FILE_INFO, Handle), 40},
      {"dynamic command GetHelp", offsetof(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL, GetHelp), 16},
  };
  for (const auto& [Member, Offset, Expected] : Cases) EXPECT_EQ(Offset, Expected) << Member;
}
