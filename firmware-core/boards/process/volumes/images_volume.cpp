// Gathering the images folder into a firmware volume for tolv-process.
#include "firmware-core/boards/process/volumes/images_volume.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "firmware-core/boards/process/volumes/volume_builder.h"
#include "tolv/boot_manager.h"

namespace {
// Turns a folder of shared objects into one firmware volume. File names are filtered and stripped
// to image names, the files are read into a static table, sorted into dispatch order, described as
// a PE32 and a name section each, and passed to the volume builder. The builder copies the
// contents, so the file buffers are freed before returning. The static tables mean that two calls
// must not overlap.
constexpr UINTN MAX_IMAGES = 64;
constexpr UINTN MAX_NAME = 64;

struct KNOWN_IMAGE {
  const char* Name;
  EFI_GUID File;
};
// Images whose file name others rely on.
constexpr KNOWN_IMAGE KNOWN_IMAGES[] = {
    {"TokenStoreLate", {0x80cf7257, 0x87ab, 0x47f9, {0xa3, 0xfe, 0xd5, 0x0b, 0x76, 0xd8, 0x95, 0x41}}},
    // The boot manager starts the shell by its file name.
    {"Shell", SHELL_FILE_GUID},
};

// Images of the early phase: built into the folder, never dispatched.
constexpr const char* NOT_DISPATCHED[] = {"EarlyCore",      "TokenStoreEarly", "ProgressRelay",
                                          "HostBoardEarly", "WakeResume",      "HandoffLoader"};

// Images of tests: their names begin with "Sample" or end with "Probe".
bool IsTestImage(const char* Name) {
  // The length test keeps the suffix comparison from starting before the beginning of a short
  // name.
  const UINTN Length = strlen(Name);
  return strncmp(Name, "Sample", 6) == 0 || (Length >= 5 && strcmp(Name + Length - 5, "Probe") == 0);
}
constexpr const char* APPLICATIONS[] = {"Shell"};
// Dispatched first, in this order, when present; the rest follow by name, and these last.
constexpr const char* FIRST[] = {"TokenStoreLate"};
constexpr const char* LAST[] = {"BootSelect"};

template <UINTN N>
bool Listed(const char* Name, const char* const (&List)[N]) {
  for (const char* Entry : List)
    if (strcmp(Entry, Name) == 0) return true;
  return false;
}

// Position of Name in the list, or -1 when it is not there.
template <UINTN N>
int Rank(const char* Name, const char* const (&First)[N]) {
  for (UINTN Index = 0; Index < N; ++Index)
    if (strcmp(First[Index], Name) == 0) return int(Index);
  return -1;
}

// Sections point at Bytes and at the Ui array inside the same element, so they are valid only
// while the element stays where it is.
struct IMAGE {
  char Name[MAX_NAME];
  UINT8* Bytes;
  UINTN Size;
  CHAR16 Ui[MAX_NAME];
  PROCESS_SECTION Sections[2];
};

// Sort key: the position in FIRST, then 100 for ordinary images and 1000 for those in LAST. FIRST
// therefore has to stay at 100 entries or fewer to sort ahead of the rest.
int Order(const IMAGE& Image) {
  const int First = Rank(Image.Name, FIRST);
  if (First >= 0) return First;
  return Listed(Image.Name, LAST) ? 1000 : 100;
}

// Returns a malloc'd copy the caller frees. An empty file, a failed ftell (-1) and a short read
// all give null with a size of 0.
UINT8* ReadWhole(const char* Path, UINTN* Size) {
  FILE* File = fopen(Path, "rb");
  if (!File) return nullptr;
  fseek(File, 0, SEEK_END);
  const long Length = ftell(File);
  fseek(File, 0, SEEK_SET);
  auto* Bytes = static_cast<UINT8*>(Length > 0 ? malloc(size_t(Length)) : nullptr);
  if (Bytes && fread(Bytes, 1, size_t(Length), File) != size_t(Length)) {
    free(Bytes);
    Bytes = nullptr;
  }
  fclose(File);
  *Size = Bytes ? UINTN(Length) : 0;
  return Bytes;
}
}  // namespace

EFI_GUID ProcessImageFileName(const char* ImageName) {
  for (const auto& Known : KNOWN_IMAGES)
    if (strcmp(Known.Name, ImageName) == 0) return Known.File;
  // Two FNV-1a hashes of the name make the 128 bits; version and variant bits as a random GUID's.
  UINT64 Low = 0xcbf29ce484222325ULL, High = 0x84222325cbf29ce4ULL;
  for (const char* Char = ImageName; *Char; ++Char) {
    Low = (Low ^ UINT8(*Char)) * 0x100000001b3ULL;
    // The other start value and the added 1 keep this half from repeating the first.
    High = (High ^ UINT8(*Char)) * 0x100000001b3ULL + 1;
  }
  EFI_GUID Guid;
  memcpy(&Guid, &Low, 8);
  memcpy(reinterpret_cast<UINT8*>(&Guid) + 8, &High, 8);
  // Replaces the top four bits by version 4: 0xABCD becomes 0x4BCD.
  Guid.Data3 = UINT16((Guid.Data3 & 0x0FFF) | 0x4000);
  // Forces the top two bits to binary 10: 0xFF becomes 0xBF.
  Guid.Data4[0] = UINT8((Guid.Data4[0] & 0x3F) | 0x80);
  return Guid;
}

// When the folder cannot be opened, Size is left untouched.
UINT8* ProcessImagesVolume(const char* Folder, UINTN* Size) {
  DIR* Directory = opendir(Folder);
  if (!Directory) return nullptr;
  static IMAGE Images[MAX_IMAGES];
  UINTN Count = 0;
  while (dirent* Entry = readdir(Directory)) {
    const UINTN Length = strlen(Entry->d_name);
    // Seven characters is the shortest match: "lib", one character and ".so".
    if (Length < 7 || strncmp(Entry->d_name, "lib", 3) != 0 || strcmp(Entry->d_name + Length - 3, ".so") != 0) continue;
    // Images beyond the table's 64, and names that would not leave room for the terminator, are
    // passed over.
    if (Count == MAX_IMAGES || Length - 6 >= MAX_NAME) continue;
    IMAGE& Image = Images[Count];
    // Drops the three characters at either end: "libShell.so" has 11, leaving the 5 of "Shell".
    memcpy(Image.Name, Entry->d_name + 3, Length - 6);
    Image.Name[Length - 6] = 0;
    // Count has not moved yet, so the next entry reuses this slot; the same holds for a file that
    // cannot be read.
    if (Listed(Image.Name, NOT_DISPATCHED) || IsTestImage(Image.Name)) continue;
    char Path[1024];
    snprintf(Path, sizeof(Path), "%s/%s", Folder, Entry->d_name);
    Image.Bytes = ReadWhole(Path, &Image.Size);
    if (!Image.Bytes) continue;
    ++Count;
  }
  closedir(Directory);
  // readdir promises no order, so sorting is what makes the layout repeatable. Names break ties
  // between equal keys.
  qsort(Images, Count, sizeof(IMAGE), [](const void* Left, const void* Right) {
    const auto& A = *static_cast<const IMAGE*>(Left);
    const auto& B = *static_cast<const IMAGE*>(Right);
    if (Order(A) != Order(B)) return Order(A) - Order(B);
    return strcmp(A.Name, B.Name);
  });
  static PROCESS_FILE Files[MAX_IMAGES];
  for (UINTN Index = 0; Index < Count; ++Index) {
    IMAGE& Image = Images[Index];
    UINTN Char = 0;
    for (; Image.Name[Char]; ++Char) Image.Ui[Char] = CHAR16(Image.Name[Char]);
    Image.Ui[Char] = 0;
    // Filled in after the sort, because qsort moves whole elements and would leave the pointer to
    // Ui aimed at another image's name.
    Image.Sections[0] = {EFI_SECTION_PE32, Image.Bytes, Image.Size};
    // The size is in bytes and includes the terminator: "Shell" takes 12.
    Image.Sections[1] = {EFI_SECTION_USER_INTERFACE, Image.Ui, (Char + 1) * sizeof(CHAR16)};
    Files[Index] = {ProcessImageFileName(Image.Name),
                    Listed(Image.Name, APPLICATIONS) ? EFI_FV_FILETYPE_APPLICATION : EFI_FV_FILETYPE_DRIVER,
                    Image.Sections, 2};
  }
  UINT8* Volume = ProcessVolumeBuild(Files, Count, Size);
  // Done even when the build failed and Volume is null.
  for (UINTN Index = 0; Index < Count; ++Index) free(Images[Index].Bytes);
  return Volume;
}
