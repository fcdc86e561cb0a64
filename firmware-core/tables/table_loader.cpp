// The host's table loader: the command list in "etc/table-loader" allocates its blobs, adds their addresses to
// pointers inside one another, fixes checksums, and writes addresses back to the host. Every name, offset, size
// and width is checked against the blob it names before anything is touched.
#include "firmware-core/tables/tables.h"
#include "foundation/byte_reader.h"
#include "foundation/defer.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/base-additions/ascii_strings.h"
#include "libraries/base-additions/bytes.h"
#include "libraries/fw-cfg/fw_cfg.h"

namespace {
constexpr CHAR8 TABLE_LOADER_FILE[] = "etc/table-loader";
constexpr UINTN FILE_NAME_SIZE = 56;
constexpr UINTN COMMAND_SIZE = 128;
constexpr UINT64 BELOW_4G = 0xFFFFFFFF;
constexpr UINT32 PAGE_SIZE = 4096;

enum : UINT32 {
  COMMAND_ALLOCATE = 1,
  COMMAND_ADD_POINTER = 2,
  COMMAND_ADD_CHECKSUM = 3,
  COMMAND_WRITE_POINTER = 4,
};

#pragma pack(push, 1)
struct LOADER_ALLOCATE {
  CHAR8 File[FILE_NAME_SIZE];
  UINT32 Align;
  UINT8 Zone;  // high memory or the F segment: both are memory below 4 GiB here
};
struct LOADER_ADD_POINTER {
  CHAR8 DestinationFile[FILE_NAME_SIZE];
  CHAR8 SourceFile[FILE_NAME_SIZE];
  UINT32 Offset;
  UINT8 Size;
};
struct LOADER_ADD_CHECKSUM {
  CHAR8 File[FILE_NAME_SIZE];
  UINT32 ResultOffset;
  UINT32 Start;
  UINT32 Length;
};
struct LOADER_WRITE_POINTER {
  CHAR8 DestinationFile[FILE_NAME_SIZE];
  CHAR8 SourceFile[FILE_NAME_SIZE];
  UINT32 DestinationOffset;
  UINT32 SourceOffset;
  UINT8 Size;
};
#pragma pack(pop)
static_assert(sizeof(LOADER_ALLOCATE) == 61);
static_assert(sizeof(LOADER_ADD_POINTER) == 117);
static_assert(sizeof(LOADER_ADD_CHECKSUM) == 68);
static_assert(sizeof(LOADER_WRITE_POINTER) == 121);

// A name field holds its terminating NUL within its 56 bytes.
bool NameIsWhole(const CHAR8* Name) {
  for (UINTN Index = 0; Index < FILE_NAME_SIZE; Index++)
    if (Name[Index] == 0) return Index != 0;
  return false;
}

TABLE_BLOB* BlobNamed(TABLE_LOADER_RESULT* Result, const CHAR8* Name) {
  for (UINTN Index = 0; Index < Result->BlobCount; Index++)
    if (AsciiStrCompare(Result->Blobs[Index].Name, Name) == 0) return &Result->Blobs[Index];
  return nullptr;
}

bool WidthIsValid(UINT8 Size) { return Size == 1 || Size == 2 || Size == 4 || Size == 8; }

// Offset + Size within a blob of BlobSize bytes, computed without wrapping.
bool Within(UINT64 Offset, UINT64 Size, UINT64 BlobSize) { return Offset <= BlobSize && Size <= BlobSize - Offset; }

UINT64 ReadLittle(const UINT8* At, UINT8 Size) {
  UINT64 Value = 0;
  for (UINT8 Byte = 0; Byte < Size; Byte++) Value |= UINT64(At[Byte]) << (8 * Byte);
  return Value;
}

void WriteLittle(UINT8* At, UINT8 Size, UINT64 Value) {
  for (UINT8 Byte = 0; Byte < Size; Byte++) At[Byte] = UINT8(Value >> (8 * Byte));
}

UINT64 WidthMaximum(UINT8 Size) { return Size == 8 ? ~UINT64(0) : (UINT64(1) << (8 * Size)) - 1; }

EFI_STATUS Allocate(TABLE_LOADER_RESULT* Result, const LOADER_ALLOCATE& Command) {
  if (!NameIsWhole(Command.File) || BlobNamed(Result, Command.File)) return EFI_PROTOCOL_ERROR;
  // Pages are aligned to 4 KiB; a larger or non-power-of-two alignment is not one the host may ask for.
  if (Command.Align == 0 || (Command.Align & (Command.Align - 1)) != 0 || Command.Align > PAGE_SIZE)
    return EFI_PROTOCOL_ERROR;
  if (Result->BlobCount == TABLE_LOADER_MAX_BLOBS) return EFI_OUT_OF_RESOURCES;
  UINT32 Item;
  UINTN Size;
  if (EFI_ERROR(FwCfgLookupFile(Command.File, &Item, &Size)) || Size == 0) return EFI_PROTOCOL_ERROR;
  const UINTN Pages = (Size + PAGE_SIZE - 1) / PAGE_SIZE;
  // The FACS lies among the host's tables and must stay where the host's pointers put it: the blobs are NVS.
  EFI_PHYSICAL_ADDRESS Address = BELOW_4G;
  TRY(LibBootServices->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, Pages, &Address));
  TABLE_BLOB& Blob = Result->Blobs[Result->BlobCount++];
  AsciiStrCopySafe(Blob.Name, sizeof(Blob.Name), Command.File);
  Blob.Bytes = reinterpret_cast<UINT8*>(Address);
  Blob.Size = UINT32(Size);
  Blob.Pages = Pages;
  MemZero(Blob.Bytes, Pages * PAGE_SIZE);
  FwCfgReadItem(UINT16(Item), Blob.Bytes, UINT32(Size));
  return EFI_SUCCESS;
}

EFI_STATUS AddPointer(TABLE_LOADER_RESULT* Result, const LOADER_ADD_POINTER& Command) {
  if (!NameIsWhole(Command.DestinationFile) || !NameIsWhole(Command.SourceFile) || !WidthIsValid(Command.Size))
    return EFI_PROTOCOL_ERROR;
  TABLE_BLOB* Destination = BlobNamed(Result, Command.DestinationFile);
  const TABLE_BLOB* Source = BlobNamed(Result, Command.SourceFile);
  if (!Destination || !Source || !Within(Command.Offset, Command.Size, Destination->Size)) return EFI_PROTOCOL_ERROR;
  UINT8* Field = Destination->Bytes + Command.Offset;
  const UINT64 Offset = ReadLittle(Field, Command.Size);
  // The pointer must land inside its source blob, and the address must fit the field.
  if (Offset >= Source->Size) return EFI_PROTOCOL_ERROR;
  const UINT64 Address = reinterpret_cast<UINTN>(Source->Bytes) + Offset;
  if (Address > WidthMaximum(Command.Size)) return EFI_PROTOCOL_ERROR;
  WriteLittle(Field, Command.Size, Address);
  return EFI_SUCCESS;
}

EFI_STATUS AddChecksum(TABLE_LOADER_RESULT* Result, const LOADER_ADD_CHECKSUM& Command) {
  if (!NameIsWhole(Command.File)) return EFI_PROTOCOL_ERROR;
  TABLE_BLOB* Blob = BlobNamed(Result, Command.File);
  if (!Blob || Command.ResultOffset >= Blob->Size || !Within(Command.Start, Command.Length, Blob->Size))
    return EFI_PROTOCOL_ERROR;
  // The byte at the result offset is lowered by the sum of the range: a range that holds it then sums to zero.
  Blob->Bytes[Command.ResultOffset] =
      UINT8(Blob->Bytes[Command.ResultOffset] - MemSum8(Blob->Bytes + Command.Start, Command.Length));
  return EFI_SUCCESS;
}

EFI_STATUS WritePointer(TABLE_LOADER_RESULT* Result, const LOADER_WRITE_POINTER& Command) {
  if (!NameIsWhole(Command.DestinationFile) || !NameIsWhole(Command.SourceFile) || !WidthIsValid(Command.Size))
    return EFI_PROTOCOL_ERROR;
  // The destination is a file of the host, written in place; the source is a blob in memory.
  const TABLE_BLOB* Source = BlobNamed(Result, Command.SourceFile);
  UINT32 Item;
  UINTN HostSize;
  if (!Source || Command.SourceOffset >= Source->Size ||
      EFI_ERROR(FwCfgLookupFile(Command.DestinationFile, &Item, &HostSize)) ||
      !Within(Command.DestinationOffset, Command.Size, HostSize))
    return EFI_PROTOCOL_ERROR;
  const UINT64 Address = reinterpret_cast<UINTN>(Source->Bytes) + Command.SourceOffset;
  if (Address > WidthMaximum(Command.Size)) return EFI_PROTOCOL_ERROR;
  UINT8 Value[8];
  WriteLittle(Value, Command.Size, Address);
  return FwCfgDmaWrite(UINT16(Item), Command.DestinationOffset, Value, Command.Size);
}

EFI_STATUS RunCommand(TABLE_LOADER_RESULT* Result, ByteReader Command) {
  const UINT32 Kind = Command.Take<UINT32>();
  switch (Kind) {
    case COMMAND_ALLOCATE: return Allocate(Result, *Command.TakeRecord<LOADER_ALLOCATE>());
    case COMMAND_ADD_POINTER: return AddPointer(Result, *Command.TakeRecord<LOADER_ADD_POINTER>());
    case COMMAND_ADD_CHECKSUM: return AddChecksum(Result, *Command.TakeRecord<LOADER_ADD_CHECKSUM>());
    case COMMAND_WRITE_POINTER: return WritePointer(Result, *Command.TakeRecord<LOADER_WRITE_POINTER>());
    default:
      // Unknown commands, and the empty ones that pad the list, are for other firmware.
      return EFI_SUCCESS;
  }
}
}  // namespace

EFI_STATUS TableLoaderRun(TABLE_LOADER_RESULT* Result) {
  *Result = {};
  UINT32 Item;
  UINTN Size;
  TRY(FwCfgLookupFile(TABLE_LOADER_FILE, &Item, &Size) == EFI_SUCCESS ? EFI_SUCCESS : EFI_NOT_FOUND);
  if (Size % COMMAND_SIZE != 0) return EFI_PROTOCOL_ERROR;
  UINT8* Script = static_cast<UINT8*>(PoolAlloc(Size ? Size : 1));
  if (!Script) return EFI_OUT_OF_RESOURCES;
  Defer FreeScript([&] { PoolFree(Script); });
  FwCfgReadItem(UINT16(Item), Script, UINT32(Size));

  Defer FreeBlobs([&] { TableLoaderFree(Result); });
  ByteReader Commands(Script, Size);
  while (!Commands.AtEnd()) TRY(RunCommand(Result, Commands.Sub(COMMAND_SIZE)));
  FreeBlobs.Dismiss();
  return EFI_SUCCESS;
}

void TableLoaderFree(TABLE_LOADER_RESULT* Result) {
  for (UINTN Index = 0; Index < Result->BlobCount; Index++) {
    const TABLE_BLOB& Blob = Result->Blobs[Index];
    LibBootServices->FreePages(reinterpret_cast<UINTN>(Blob.Bytes), Blob.Pages);
  }
  *Result = {};
}
