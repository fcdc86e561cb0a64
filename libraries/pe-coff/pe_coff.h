// The PE/COFF loader: checks, sizes, copies and relocates PE32, PE32+ and TE images. It reads the image file
// only through the caller's read routine and allocates nothing; the caller supplies the memory.
//
//   PECOFF_BUFFER_SOURCE Source = {.Data = File, .Size = FileSize};
//   PECOFF_IMAGE_CONTEXT Image = {.ReadImage = PeCoffReadBuffer, .ReadHandle = &Source};
//   TRY(PeCoffGetImageInfo(&Image));            // ImageSize, SectionAlignment, ImageType ...
//   Image.ImageAddress = <ImageSize bytes, aligned to SectionAlignment>;
//   TRY(PeCoffLoadImage(&Image));
//   TRY(PeCoffRelocateImage(&Image));          // then call Image.EntryPoint
#pragma once

#include "uefi/base.h"

// Copies *Size bytes at FileOffset of the image file into Buffer; a read that ends early stores the bytes it
// moved in *Size.
using PECOFF_READ_IMAGE = EFI_STATUS(EFIAPI*)(void* Handle, UINTN FileOffset, UINTN* Size, void* Buffer);

// Why the last call failed.
enum PECOFF_IMAGE_ERROR : UINT32 {
  PECOFF_ERROR_NONE = 0,
  PECOFF_ERROR_READ = 1,
  PECOFF_ERROR_SIGNATURE = 3,
  PECOFF_ERROR_SUBSYSTEM = 4,
  PECOFF_ERROR_ADDRESS = 5,
  PECOFF_ERROR_TOO_SMALL = 6,
  PECOFF_ERROR_ALIGNMENT = 7,
  PECOFF_ERROR_SECTION = 8,
  PECOFF_ERROR_RELOCATION = 9,
  PECOFF_ERROR_MALFORMED = 11,
};

// Zeroed by the caller, then filled by the loader; the caller sets the read routine and handle, and before
// loading the image address (and a larger image size if it allocated more).
struct PECOFF_IMAGE_CONTEXT {
  UINT64 ImageAddress;  // where the image is, or is to be, loaded
  UINT64 ImageSize;
  UINT64 DestinationAddress;  // 0: relocate for ImageAddress
  UINT64 EntryPoint;
  PECOFF_READ_IMAGE ReadImage;
  void* ReadHandle;
  void* FixupLog;  // optional: receives every patched value
  UINT32 SectionAlignment;
  UINT32 PeHeaderOffset;    // 0 without a DOS header
  UINT32 CodeViewEntryRva;  // of the CodeView debug-directory entry, 0 when none
  void* CodeViewRecord;
  CHAR8* PdbName;
  UINT64 HeadersSize;
  UINT32 CodeMemoryType;
  UINT32 DataMemoryType;
  UINT32 ImageError;    // a PECOFF_IMAGE_ERROR
  UINT64 FixupLogSize;  // bytes a fix-up log needs
  UINT16 Machine;
  UINT16 ImageType;  // the PE subsystem
  BOOLEAN RelocationsStripped;
  BOOLEAN IsTe;
  UINT64 HiiResourceAddress;  // the data of the "HII" resource, 0 when none
  UINT64 CallerContext;       // the caller's own value; the loader keeps it
};

// A read routine over an image file held in memory: the handle is a PECOFF_BUFFER_SOURCE, and reads stop at its
// end.
struct PECOFF_BUFFER_SOURCE {
  const void* Data;
  UINTN Size;
};
EFI_STATUS EFIAPI PeCoffReadBuffer(void* Handle, UINTN FileOffset, UINTN* Size, void* Buffer);

EFI_STATUS PeCoffGetImageInfo(PECOFF_IMAGE_CONTEXT* Image);
EFI_STATUS PeCoffLoadImage(PECOFF_IMAGE_CONTEXT* Image);
EFI_STATUS PeCoffRelocateImage(PECOFF_IMAGE_CONTEXT* Image);

// For images already in memory, whose headers the loader checked when it loaded them.
UINT16 PeCoffGetMachine(const void* Image);
const CHAR8* PeCoffGetPdbPointer(const void* Image);

// Instruction and data caches are coherent on x86: nothing to flush.
UINT64 PeCoffFlushICache(UINT64 Address, UINT64 Size);
