// Disks made of files: block I/O by pread and pwrite on the image, a device path like a PCI disk controller's,
// and folders turned into FAT images by mformat and mcopy, run without a shell so that no name is interpreted.
#include "firmware-core/boards/process/disks/disk_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "uefi/device-path/device_path.h"

// Serves block I/O from a fixed table of open files. ProcessDiskAdd fills the next slot: it opens
// the file, or first has mtools turn a folder into an image, then sets up the media, the protocol
// functions and the device path. ProcessDisksInstall publishes the slots filled so far, so disks
// must be added before it runs. After that a call arrives with a protocol pointer that leads back
// to its slot, and reads and writes pass through Check before they touch the file. Slots 0 to
// DiskCount - 1 are in use until ProcessDisksReset closes them.
extern char** environ;

namespace {
#pragma pack(push, 1)
// The nodes must follow each other without padding, since a reader of the path steps by the length
// in each node's header.
struct DISK_PATH {
  ACPI_HID_DEVICE_PATH Root;
  PCI_DEVICE_PATH Pci;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

struct PROCESS_DISK {
  EFI_BLOCK_IO_PROTOCOL BlockIo;  // first, so that the protocol leads to its disk
  EFI_BLOCK_IO_MEDIA Media;
  DISK_PATH Path;
  EFI_HANDLE Handle;
  // The slot owns this descriptor from ProcessDiskAdd until ProcessDisksReset.
  int File;
};

// The installed protocols point into this table, so a slot must stay where it is.
PROCESS_DISK Disks[PROCESS_MAX_DISKS];
UINTN DiskCount;

PROCESS_DISK* DiskOf(EFI_BLOCK_IO_PROTOCOL* This) { return reinterpret_cast<PROCESS_DISK*>(This); }

// Tests Lba against LastBlock first, so that the subtraction cannot wrap. With LastBlock 99 and
// Lba 98, two blocks are left: 1024 bytes pass, 1536 are refused. A Size of 0 passes when the
// other arguments are valid.
EFI_STATUS Check(PROCESS_DISK* Disk, UINT32 MediaId, EFI_LBA Lba, UINTN Size, void* Buffer) {
  if (MediaId != Disk->Media.MediaId) return EFI_MEDIA_CHANGED;
  if (!Buffer) return EFI_INVALID_PARAMETER;
  if (Size % Disk->Media.BlockSize) return EFI_BAD_BUFFER_SIZE;
  if (Lba > Disk->Media.LastBlock || Size / Disk->Media.BlockSize > Disk->Media.LastBlock + 1 - Lba)
    return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DiskReset(EFI_BLOCK_IO_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI DiskRead(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, void* Buffer) {
  PROCESS_DISK* Disk = DiskOf(This);
  const EFI_STATUS Status = Check(Disk, MediaId, Lba, Size, Buffer);
  if (EFI_ERROR(Status)) return Status;
  for (UINTN Done = 0; Done < Size;) {
    // pread may return fewer bytes than asked, so the loop goes on from Done. The offset is given
    // on each call, so no file position is shared between requests.
    const ssize_t Now =
        pread(Disk->File, static_cast<UINT8*>(Buffer) + Done, Size - Done, off_t(Lba * Disk->Media.BlockSize + Done));
    if (Now < 0 && errno == EINTR) continue;
    // 0 means the file ended before the media size recorded for it; without this case the loop
    // would not end.
    if (Now <= 0) return EFI_DEVICE_ERROR;
    Done += UINTN(Now);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DiskWrite(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, void* Buffer) {
  PROCESS_DISK* Disk = DiskOf(This);
  // This comes before Check, so a read-only disk answers write-protected even when other arguments
  // are bad.
  if (Disk->Media.ReadOnly) return EFI_WRITE_PROTECTED;
  const EFI_STATUS Status = Check(Disk, MediaId, Lba, Size, Buffer);
  if (EFI_ERROR(Status)) return Status;
  for (UINTN Done = 0; Done < Size;) {
    const ssize_t Now = pwrite(Disk->File, static_cast<const UINT8*>(Buffer) + Done, Size - Done,
                               off_t(Lba * Disk->Media.BlockSize + Done));
    if (Now < 0 && errno == EINTR) continue;
    if (Now <= 0) return EFI_DEVICE_ERROR;
    Done += UINTN(Now);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DiskFlush(EFI_BLOCK_IO_PROTOCOL* This) {
  PROCESS_DISK* Disk = DiskOf(This);
  if (Disk->Media.ReadOnly) return EFI_SUCCESS;
  // Writes may still sit in the host's cache; this waits until the data has reached the storage.
  return fdatasync(Disk->File) == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Runs a tool with these arguments, no shell between; true when it exits 0.
bool RunTool(char* const* Arguments) {
  pid_t Child;
  // mtools would refuse a geometry that no floppy has.
  setenv("MTOOLS_SKIP_CHECK", "1", 1);
  if (posix_spawnp(&Child, Arguments[0], nullptr, nullptr, Arguments, environ) != 0) return false;
  int Status;
  // A signal may interrupt the wait, which must then be repeated to collect the child and its
  // status.
  while (waitpid(Child, &Status, 0) < 0)
    if (errno != EINTR) return false;
  // A tool killed by a signal has no exit code and counts as failed.
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

// The bytes below Folder, to size its image.
UINT64 FolderBytes(const char* Folder, int Depth = 0) {
  // Bounds the recursion, and with it the stack: each level holds a 4096-byte path and an open
  // directory.
  if (Depth > 64) return 0;
  DIR* Directory = opendir(Folder);
  if (!Directory) return 0;
  UINT64 Total = 0;
  while (dirent* Entry = readdir(Directory)) {
    if (strcmp(Entry->d_name, ".") == 0 || strcmp(Entry->d_name, "..") == 0) continue;
    char Path[4096];
    if (snprintf(Path, sizeof(Path), "%s/%s", Folder, Entry->d_name) >= int(sizeof(Path))) continue;
    struct stat Info;
    // lstat does not follow symbolic links, so a link counts by its own size and a link back to a
    // parent cannot cause a loop.
    if (lstat(Path, &Info) != 0) continue;
    // Each file and directory costs at least a cluster and a few entries.
    Total += UINT64(Info.st_size) + 8192;
    if (S_ISDIR(Info.st_mode)) Total += FolderBytes(Path, Depth + 1);
  }
  closedir(Directory);
  return Total;
}

// Builds Image as a FAT volume holding a copy of Folder.
bool FolderImage(const char* Folder, const char* Image) {
  // Room for the contents twice over and at least 32 MiB, so that there is space to write.
  UINT64 Sectors = FolderBytes(Folder) * 2 / 512 + 65536;
  // Rounds up to whole cylinders of 64 heads times 32 sectors, 2048 in all, the geometry given to
  // mformat below. One file of 1000000 bytes counts as 1008192, which gives 3938 + 65536 = 69474
  // sectors, rounded up to 69632.
  Sectors = (Sectors + 2047) / 2048 * 2048;
  // An image left from an earlier run would otherwise lend its contents or size to the new one.
  unlink(Image);
  char Total[32];
  snprintf(Total, sizeof(Total), "%llu", static_cast<unsigned long long>(Sectors));
  char* Format[] = {const_cast<char*>("mformat"), const_cast<char*>("-i"),
                    const_cast<char*>(Image),     const_cast<char*>("-C"),
                    const_cast<char*>("-T"),      Total,
                    const_cast<char*>("-h"),      const_cast<char*>("64"),
                    const_cast<char*>("-s"),      const_cast<char*>("32"),
                    const_cast<char*>("-v"),      const_cast<char*>("TOLV"),
                    const_cast<char*>("::"),      nullptr};
  if (!RunTool(Format)) return false;
  DIR* Directory = opendir(Folder);
  if (!Directory) return false;
  bool Copied = true;
  while (dirent* Entry = readdir(Directory)) {
    if (strcmp(Entry->d_name, ".") == 0 || strcmp(Entry->d_name, "..") == 0) continue;
    char Path[4096];
    if (snprintf(Path, sizeof(Path), "%s/%s", Folder, Entry->d_name) >= int(sizeof(Path))) continue;
    // Each top-level entry gets its own mcopy, and -s takes in what lies below it. The -- ends the
    // options, so a path that starts with a dash is still read as a path.
    char* Copy[] = {const_cast<char*>("mcopy"),
                    const_cast<char*>("-s"),
                    const_cast<char*>("-p"),
                    const_cast<char*>("-i"),
                    const_cast<char*>(Image),
                    const_cast<char*>("--"),
                    Path,
                    const_cast<char*>("::"),
                    nullptr};
    // After the first failure no further tool is run, and the whole image counts as failed.
    Copied = Copied && RunTool(Copy);
  }
  closedir(Directory);
  return Copied;
}
}  // namespace

EFI_STATUS ProcessDiskAdd(const char* Path, const char* ScratchFolder) {
  if (DiskCount == PROCESS_MAX_DISKS) {
    fprintf(stderr, "tolv-process: at most %zu disks\n", static_cast<size_t>(PROCESS_MAX_DISKS));
    return EFI_OUT_OF_RESOURCES;
  }
  struct stat Info;
  if (stat(Path, &Info) != 0) {
    fprintf(stderr, "tolv-process: no disk %s: %s\n", Path, strerror(errno));
    return EFI_NOT_FOUND;
  }
  char Image[4096];
  const char* File = Path;
  if (S_ISDIR(Info.st_mode)) {
    // The slot number in the name keeps the images of several folders apart.
    if (snprintf(Image, sizeof(Image), "%s/folder-disk-%zu.img", ScratchFolder ? ScratchFolder : ".",
                 static_cast<size_t>(DiskCount)) >= int(sizeof(Image)) ||
        !FolderImage(Path, Image)) {
      fprintf(stderr, "tolv-process: cannot make a FAT image of %s (mtools is needed)\n", Path);
      return EFI_DEVICE_ERROR;
    }
    File = Image;
  }
  bool ReadOnly = false;
  // Close-on-exec keeps this descriptor out of the mtools processes started for later disks.
  int Descriptor = open(File, O_RDWR | O_CLOEXEC);
  // Only a refusal of write access leads to a second try; a failure of another kind is final.
  if (Descriptor < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    Descriptor = open(File, O_RDONLY | O_CLOEXEC);
    ReadOnly = true;
  }
  // fstat replaces what stat found, since File may now be the image and not the folder. At least
  // one whole block is required, or LastBlock would wrap below.
  if (Descriptor < 0 || fstat(Descriptor, &Info) != 0 || Info.st_size < PROCESS_DISK_BLOCK_SIZE) {
    fprintf(stderr, "tolv-process: cannot use %s as a disk\n", File);
    if (Descriptor >= 0) close(Descriptor);
    return EFI_DEVICE_ERROR;
  }
  PROCESS_DISK& Disk = Disks[DiskCount];
  Disk = {};
  Disk.File = Descriptor;
  Disk.Media.MediaId = 1;
  Disk.Media.MediaPresent = TRUE;
  Disk.Media.ReadOnly = ReadOnly;
  Disk.Media.BlockSize = PROCESS_DISK_BLOCK_SIZE;
  Disk.Media.IoAlign = 0;
  // A partial block at the end is left out: 1300 bytes make two blocks, so LastBlock is 1.
  Disk.Media.LastBlock = UINT64(Info.st_size) / PROCESS_DISK_BLOCK_SIZE - 1;
  Disk.Media.LogicalBlocksPerPhysicalBlock = 1;
  Disk.BlockIo = {EFI_BLOCK_IO_PROTOCOL_REVISION2, &Disk.Media, DiskReset, DiskRead, DiskWrite, DiskFlush};
  Disk.Path.Root = {{ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}}, 0x0A0341D0, 0};  // PNP0A03
  Disk.Path.Pci = {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {sizeof(PCI_DEVICE_PATH), 0}},
                   0,
                   UINT8(PROCESS_DISK_FIRST_PCI_DEVICE + DiskCount)};
  Disk.Path.End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}};
  // The slot counts only once it is complete, so a failed call leaves it free for the next.
  ++DiskCount;
  return EFI_SUCCESS;
}

EFI_STATUS ProcessDisksInstall(EFI_SYSTEM_TABLE* SystemTable) {
  for (UINTN Index = 0; Index < DiskCount; ++Index) {
    PROCESS_DISK& Disk = Disks[Index];
    Disk.Handle = nullptr;
    // The null handle asks for a new one per disk. The first failure ends the loop, and disks
    // installed before it stay installed.
    const EFI_STATUS Status = SystemTable->BootServices->InstallMultipleProtocolInterfaces(
        &Disk.Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Disk.Path, &EFI_BLOCK_IO_PROTOCOL_GUID, &Disk.BlockIo, nullptr);
    if (EFI_ERROR(Status)) return Status;
  }
  return EFI_SUCCESS;
}

void ProcessDisksReset() {
  for (UINTN Index = 0; Index < DiskCount; ++Index) close(Disks[Index].File);
  DiskCount = 0;
}

// Works as soon as a disk is added, before any install.
EFI_BLOCK_IO_PROTOCOL* ProcessDiskBlockIo(UINTN Index) { return Index < DiskCount ? &Disks[Index].BlockIo : nullptr; }
