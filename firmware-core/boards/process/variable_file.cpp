// The variable store's medium in the process: a host file, read and written with pread and pwrite.
#include "firmware-core/boards/process/variable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tolv/variable_store.h"

namespace {
// Backs the variable store with a host file that behaves like flash: reads and writes at an
// offset, and an erase that fills with 0xFF. Opening brings the file to the exact store size and
// fills in the table of functions, through which the store then reaches it until the file is
// closed. Each operation first checks its range and then finds the descriptor from the storage
// pointer it was given.
constexpr UINTN ERASE_CHUNK = 0x1000;

// Steps back from the Storage member to the structure around it, so a VARIABLE_STORAGE copied out
// of its PROCESS_VARIABLE_FILE must not be passed here.
int DescriptorOf(VARIABLE_STORAGE* This) { return BASE_CR(This, PROCESS_VARIABLE_FILE, Storage)->Descriptor; }

EFI_STATUS Read(VARIABLE_STORAGE* This, UINT64 Offset, UINTN Length, void* Buffer) {
  if (!VariableStorageRangeFits(This, Offset, Length)) return EFI_INVALID_PARAMETER;
  // A short read counts as a device error as well.
  return pread(DescriptorOf(This), Buffer, Length, off_t(Offset)) == ssize_t(Length) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS Write(VARIABLE_STORAGE* This, UINT64 Offset, UINTN Length, const void* Buffer) {
  if (!VariableStorageRangeFits(This, Offset, Length)) return EFI_INVALID_PARAMETER;
  if (Length == 0) return EFI_SUCCESS;
  return pwrite(DescriptorOf(This), Buffer, Length, off_t(Offset)) == ssize_t(Length) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Takes any range that fits, not just whole erase blocks. A length of 0x1800 is written as 0x1000
// and then 0x800 bytes; if a chunk fails, those before it stay erased.
EFI_STATUS Erase(VARIABLE_STORAGE* This, UINT64 Offset, UINTN Length) {
  if (!VariableStorageRangeFits(This, Offset, Length)) return EFI_INVALID_PARAMETER;
  UINT8 Ones[ERASE_CHUNK];
  __builtin_memset(Ones, 0xFF, sizeof(Ones));
  for (UINTN Done = 0; Done < Length; Done += ERASE_CHUNK) {
    const UINTN Chunk = Length - Done < ERASE_CHUNK ? Length - Done : ERASE_CHUNK;
    if (pwrite(DescriptorOf(This), Ones, Chunk, off_t(Offset + Done)) != ssize_t(Chunk)) return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}
}  // namespace

EFI_STATUS ProcessVariableFileOpen(PROCESS_VARIABLE_FILE* File, const char* Path) {
  File->Descriptor = open(Path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // Any failure to open, whatever its cause, is reported as not found.
  if (File->Descriptor < 0) return EFI_NOT_FOUND;
  // Has to be filled in before the Erase below, which checks its range against it and finds the
  // descriptor through it.
  File->Storage = {.Size = VARIABLE_STORE_SIZE,
                   .EraseBlockSize = VARIABLE_STORE_BLOCK_SIZE,
                   .Read = Read,
                   .Write = Write,
                   .Erase = Erase,
                   .WriteInOrder = nullptr,
                   .Context = nullptr,
                   .Virtualize = nullptr};
  struct stat Status;
  if (fstat(File->Descriptor, &Status) != 0) {
    ProcessVariableFileClose(File);
    return EFI_DEVICE_ERROR;
  }
  // A newly created file has size 0 and comes this way; an existing one of another size loses its
  // contents.
  if (UINT64(Status.st_size) != VARIABLE_STORE_SIZE) {
    if (ftruncate(File->Descriptor, VARIABLE_STORE_SIZE) != 0 ||
        EFI_ERROR(Erase(&File->Storage, 0, VARIABLE_STORE_SIZE))) {
      ProcessVariableFileClose(File);
      return EFI_DEVICE_ERROR;
    }
  }
  return EFI_SUCCESS;
}

// Marks the descriptor as closed, so a second call does nothing.
void ProcessVariableFileClose(PROCESS_VARIABLE_FILE* File) {
  if (File->Descriptor >= 0) close(File->Descriptor);
  File->Descriptor = -1;
}
