// The PE/COFF image format that UEFI images use: the DOS stub header, the PE32 and PE32+ headers, data
// directories, section headers, base relocations, the debug directory with its CodeView records, and the
// resource directory.
#pragma once

#include "uefi/base.h"

// DOS stub header: only the signature and the offset of the PE header matter.
struct EFI_IMAGE_DOS_HEADER {
  UINT16 e_magic;
  UINT16 e_cblp;
  UINT16 e_cp;
  UINT16 e_crlc;
  UINT16 e_cparhdr;
  UINT16 e_minalloc;
  UINT16 e_maxalloc;
  UINT16 e_ss;
  UINT16 e_sp;
  UINT16 e_csum;
  UINT16 e_ip;
  UINT16 e_cs;
  UINT16 e_lfarlc;
  UINT16 e_ovno;
  UINT16 e_res[4];
  UINT16 e_oemid;
  UINT16 e_oeminfo;
  UINT16 e_res2[10];
  UINT32 e_lfanew;
};
static_assert(sizeof(EFI_IMAGE_DOS_HEADER) == 64);
static_assert(offsetof(EFI_IMAGE_DOS_HEADER, e_lfanew) == 0x3C);

constexpr UINT16 EFI_IMAGE_DOS_SIGNATURE = 0x5A4D;     // "MZ"
constexpr UINT32 EFI_IMAGE_NT_SIGNATURE = 0x00004550;  // "PE\0\0"

// Machine types.
constexpr UINT16 EFI_IMAGE_MACHINE_IA32 = 0x014C;
constexpr UINT16 EFI_IMAGE_MACHINE_IA64 = 0x0200;
constexpr UINT16 EFI_IMAGE_MACHINE_EBC = 0x0EBC;
constexpr UINT16 EFI_IMAGE_MACHINE_X64 = 0x8664;
constexpr UINT16 EFI_IMAGE_MACHINE_ARMTHUMB_MIXED = 0x01C2;
constexpr UINT16 EFI_IMAGE_MACHINE_AARCH64 = 0xAA64;
constexpr UINT16 EFI_IMAGE_MACHINE_RISCV64 = 0x5064;

struct EFI_IMAGE_FILE_HEADER {
  UINT16 Machine;
  UINT16 NumberOfSections;
  UINT32 TimeDateStamp;
  UINT32 PointerToSymbolTable;
  UINT32 NumberOfSymbols;
  UINT16 SizeOfOptionalHeader;
  UINT16 Characteristics;
};
static_assert(sizeof(EFI_IMAGE_FILE_HEADER) == 20);

// File header characteristics.
constexpr UINT16 EFI_IMAGE_FILE_RELOCS_STRIPPED = 0x0001;
constexpr UINT16 EFI_IMAGE_FILE_EXECUTABLE_IMAGE = 0x0002;
constexpr UINT16 EFI_IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x0020;
constexpr UINT16 EFI_IMAGE_FILE_32BIT_MACHINE = 0x0100;
constexpr UINT16 EFI_IMAGE_FILE_DEBUG_STRIPPED = 0x0200;
constexpr UINT16 EFI_IMAGE_FILE_SYSTEM = 0x1000;
constexpr UINT16 EFI_IMAGE_FILE_DLL = 0x2000;

struct EFI_IMAGE_DATA_DIRECTORY {
  UINT32 VirtualAddress;
  UINT32 Size;
};
static_assert(sizeof(EFI_IMAGE_DATA_DIRECTORY) == 8);

constexpr UINT32 EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES = 16;

// Data directory indices.
constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_EXPORT = 0;
constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_IMPORT = 1;
constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE = 2;
constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_EXCEPTION = 3;
constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_SECURITY = 4;
constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC = 5;
constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_DEBUG = 6;
constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_COPYRIGHT = 7;
constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_GLOBALPTR = 8;
constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_TLS = 9;
constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG = 10;

constexpr UINT16 EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC = 0x10B;
constexpr UINT16 EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC = 0x20B;

struct EFI_IMAGE_OPTIONAL_HEADER32 {
  UINT16 Magic;
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT32 BaseOfData;
  UINT32 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 MajorOperatingSystemVersion;
  UINT16 MinorOperatingSystemVersion;
  UINT16 MajorImageVersion;
  UINT16 MinorImageVersion;
  UINT16 MajorSubsystemVersion;
  UINT16 MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT32 SizeOfStackReserve;
  UINT32 SizeOfStackCommit;
  UINT32 SizeOfHeapReserve;
  UINT32 SizeOfHeapCommit;
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
};
static_assert(sizeof(EFI_IMAGE_OPTIONAL_HEADER32) == 224);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, ImageBase) == 28);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes) == 92);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, DataDirectory) == 0x60);

struct EFI_IMAGE_OPTIONAL_HEADER64 {
  UINT16 Magic;
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 MajorOperatingSystemVersion;
  UINT16 MinorOperatingSystemVersion;
  UINT16 MajorImageVersion;
  UINT16 MinorImageVersion;
  UINT16 MajorSubsystemVersion;
  UINT16 MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT64 SizeOfStackReserve;
  UINT64 SizeOfStackCommit;
  UINT64 SizeOfHeapReserve;
  UINT64 SizeOfHeapCommit;
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
};
static_assert(sizeof(EFI_IMAGE_OPTIONAL_HEADER64) == 240);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, ImageBase) == 24);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes) == 108);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory) == 0x70);

#pragma pack(push, 4)
struct EFI_IMAGE_NT_HEADERS32 {
  UINT32 Signature;
  EFI_IMAGE_FILE_HEADER FileHeader;
  EFI_IMAGE_OPTIONAL_HEADER32 OptionalHeader;
};
struct EFI_IMAGE_NT_HEADERS64 {
  UINT32 Signature;
  EFI_IMAGE_FILE_HEADER FileHeader;
  EFI_IMAGE_OPTIONAL_HEADER64 OptionalHeader;
};
#pragma pack(pop)
static_assert(sizeof(EFI_IMAGE_NT_HEADERS32) == 248);
static_assert(sizeof(EFI_IMAGE_NT_HEADERS64) == 264);
static_assert(offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader) == 24);

// Subsystems of UEFI images.
constexpr UINT16 EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION = 10;
constexpr UINT16 EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11;
constexpr UINT16 EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER = 12;
constexpr UINT16 EFI_IMAGE_SUBSYSTEM_SAL_RUNTIME_DRIVER = 13;

constexpr UINT32 EFI_IMAGE_SIZEOF_SHORT_NAME = 8;

struct EFI_IMAGE_SECTION_HEADER {
  UINT8 Name[EFI_IMAGE_SIZEOF_SHORT_NAME];
  UINT32 VirtualSize;  // PhysicalAddress in object files
  UINT32 VirtualAddress;
  UINT32 SizeOfRawData;
  UINT32 PointerToRawData;
  UINT32 PointerToRelocations;
  UINT32 PointerToLinenumbers;
  UINT16 NumberOfRelocations;
  UINT16 NumberOfLinenumbers;
  UINT32 Characteristics;
};
static_assert(sizeof(EFI_IMAGE_SECTION_HEADER) == 40);
static_assert(offsetof(EFI_IMAGE_SECTION_HEADER, PointerToRawData) == 20);

// Section characteristics.
constexpr UINT32 EFI_IMAGE_SCN_CNT_CODE = 0x00000020;
constexpr UINT32 EFI_IMAGE_SCN_CNT_INITIALIZED_DATA = 0x00000040;
constexpr UINT32 EFI_IMAGE_SCN_CNT_UNINITIALIZED_DATA = 0x00000080;
constexpr UINT32 EFI_IMAGE_SCN_MEM_DISCARDABLE = 0x02000000;
constexpr UINT32 EFI_IMAGE_SCN_MEM_NOT_CACHED = 0x04000000;
constexpr UINT32 EFI_IMAGE_SCN_MEM_NOT_PAGED = 0x08000000;
constexpr UINT32 EFI_IMAGE_SCN_MEM_SHARED = 0x10000000;
constexpr UINT32 EFI_IMAGE_SCN_MEM_EXECUTE = 0x20000000;
constexpr UINT32 EFI_IMAGE_SCN_MEM_READ = 0x40000000;
constexpr UINT32 EFI_IMAGE_SCN_MEM_WRITE = 0x80000000;

// One block of base relocations: the page it patches, then 16-bit entries of type (high 4 bits) and offset.
struct EFI_IMAGE_BASE_RELOCATION {
  UINT32 VirtualAddress;
  UINT32 SizeOfBlock;
};
static_assert(sizeof(EFI_IMAGE_BASE_RELOCATION) == 8);

constexpr UINT16 EFI_IMAGE_REL_BASED_ABSOLUTE = 0;
constexpr UINT16 EFI_IMAGE_REL_BASED_HIGH = 1;
constexpr UINT16 EFI_IMAGE_REL_BASED_LOW = 2;
constexpr UINT16 EFI_IMAGE_REL_BASED_HIGHLOW = 3;
constexpr UINT16 EFI_IMAGE_REL_BASED_HIGHADJ = 4;
constexpr UINT16 EFI_IMAGE_REL_BASED_MIPS_JMPADDR = 5;
constexpr UINT16 EFI_IMAGE_REL_BASED_ARM_MOV32A = 5;
constexpr UINT16 EFI_IMAGE_REL_BASED_RISCV_HI20 = 5;
constexpr UINT16 EFI_IMAGE_REL_BASED_ARM_MOV32T = 7;
constexpr UINT16 EFI_IMAGE_REL_BASED_RISCV_LOW12I = 7;
constexpr UINT16 EFI_IMAGE_REL_BASED_RISCV_LOW12S = 8;
constexpr UINT16 EFI_IMAGE_REL_BASED_IA64_IMM64 = 9;
constexpr UINT16 EFI_IMAGE_REL_BASED_DIR64 = 10;

struct EFI_IMAGE_DEBUG_DIRECTORY_ENTRY {
  UINT32 Characteristics;
  UINT32 TimeDateStamp;
  UINT16 MajorVersion;
  UINT16 MinorVersion;
  UINT32 Type;
  UINT32 SizeOfData;
  UINT32 RVA;
  UINT32 FileOffset;
};
static_assert(sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY) == 28);
static_assert(offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, RVA) == 20);

constexpr UINT32 EFI_IMAGE_DEBUG_TYPE_CODEVIEW = 2;

// CodeView record signatures; the PDB file name follows each record's fixed part.
constexpr UINT32 CODEVIEW_SIGNATURE_NB10 = 0x3031424E;  // "NB10"
constexpr UINT32 CODEVIEW_SIGNATURE_RSDS = 0x53445352;  // "RSDS"
constexpr UINT32 CODEVIEW_SIGNATURE_MTOC = 0x434F544D;  // "MTOC"

struct EFI_IMAGE_DEBUG_CODEVIEW_NB10_ENTRY {
  UINT32 Signature;
  UINT32 Unknown;
  UINT32 Unknown2;
  UINT32 Unknown3;
};
static_assert(sizeof(EFI_IMAGE_DEBUG_CODEVIEW_NB10_ENTRY) == 16);

struct EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY {
  UINT32 Signature;
  UINT32 Unknown;
  UINT32 Unknown2;
  UINT32 Unknown3;
  UINT32 Unknown4;
  UINT32 Unknown5;
};
static_assert(sizeof(EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY) == 24);

struct EFI_IMAGE_DEBUG_CODEVIEW_MTOC_ENTRY {
  UINT32 Signature;
  EFI_GUID MachOUuid;
};
static_assert(sizeof(EFI_IMAGE_DEBUG_CODEVIEW_MTOC_ENTRY) == 20);

// Resource directory: a table of entries, each naming a sub-directory or a data entry by its offset from the
// start of the resource section.
struct EFI_IMAGE_RESOURCE_DIRECTORY {
  UINT32 Characteristics;
  UINT32 TimeDateStamp;
  UINT16 MajorVersion;
  UINT16 MinorVersion;
  UINT16 NumberOfNamedEntries;
  UINT16 NumberOfIdEntries;
};
static_assert(sizeof(EFI_IMAGE_RESOURCE_DIRECTORY) == 16);

struct EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY {
  UINT32 Name;          // bit 31: the low 31 bits are the offset of an EFI_IMAGE_RESOURCE_DIRECTORY_STRING
  UINT32 OffsetToData;  // bit 31: the low 31 bits are the offset of a sub-directory
};
static_assert(sizeof(EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY) == 8);

constexpr UINT32 EFI_IMAGE_RESOURCE_NAME_IS_STRING = 0x80000000;
constexpr UINT32 EFI_IMAGE_RESOURCE_DATA_IS_DIRECTORY = 0x80000000;

struct EFI_IMAGE_RESOURCE_DIRECTORY_STRING {
  UINT16 Length;
  CHAR16 String[1];
};

struct EFI_IMAGE_RESOURCE_DATA_ENTRY {
  UINT32 OffsetToData;  // an RVA
  UINT32 Size;
  UINT32 CodePage;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_IMAGE_RESOURCE_DATA_ENTRY) == 16);
