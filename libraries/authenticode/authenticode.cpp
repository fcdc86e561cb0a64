// The Authenticode ranges of a PE/COFF image.
#include "libraries/authenticode/authenticode.h"

#include "foundation/byte_reader.h"
#include "foundation/status.h"

namespace {
// The bytes "PE" and two NULs, read as a little-endian number.
constexpr UINT32 PE_SIGNATURE = 0x00004550;
constexpr UINT16 MAGIC_PE32 = 0x10B;
constexpr UINT16 MAGIC_PE32_PLUS = 0x20B;
// A zero-based index, so an image must declare at least five directories to have this entry.
constexpr UINT32 SECURITY_DIRECTORY = 4;
constexpr UINT32 SECTION_HEADER_SIZE = 40;

// Offsets from the PE signature.
constexpr UINT32 CHECKSUM_AT = 0x58;
// 24 bytes of signature and file header, 96 of optional header before the directories, and four
// 8-byte entries: 24 + 96 + 32 = 0x98. The wide header has 112 bytes before them, which gives
// 0xA8.
constexpr UINT32 SECURITY_ENTRY_NARROW = 0x98;
constexpr UINT32 SECURITY_ENTRY_WIDE = 0xA8;
constexpr UINT32 DIRECTORY_COUNT_NARROW = 0x74;
constexpr UINT32 DIRECTORY_COUNT_WIDE = 0x84;

enum class WORD_SIZE { NONE, NARROW, WIDE };

// NONE matches neither accepted case in AuthenticodeLayoutOf, so an unlisted machine is refused
// whatever its magic.
WORD_SIZE WordSizeOf(UINT16 Machine) {
  switch (Machine) {
    case 0x014C:  // IA-32
    case 0x0EBC:  // EFI byte code
    case 0x01C2:  // ARM Thumb
      return WORD_SIZE::NARROW;
    case 0x0200:  // Itanium
    case 0x8664:  // x64
    case 0xAA64:  // AArch64
      return WORD_SIZE::WIDE;
    default: return WORD_SIZE::NONE;
  }
}

// Subtracting after the first test avoids the overflow that Offset + Size could have. With a file
// of 0x400 bytes, offset 0x300 and size 0x200 fail because only 0x100 bytes remain; an empty range
// at the very end passes.
bool InFile(UINT64 Offset, UINT64 Size, UINTN FileSize) { return Offset <= FileSize && Size <= FileSize - Offset; }

struct SECTION_RANGE {
  UINT32 Pointer;
  UINT32 Size;
};
}  // namespace

EFI_STATUS AuthenticodeLayoutOf(std::span<const UINT8> Image, AUTHENTICODE_LAYOUT* Layout) {
  ByteReader File(Image);
  UINT32 PeOffset = 0;
  // With a DOS header, the PE header's offset is at 0x3C; without one, PeOffset stays 0 and the
  // image must start with the PE signature.
  if (File.Take<UINT16>() == 0x5A4D) {
    File.Seek(0x3C);
    PeOffset = File.Take<UINT32>();
  }
  File.Seek(PeOffset);
  const auto Signature = File.Take<UINT32>();
  const auto Machine = File.Take<UINT16>();
  const auto NumberOfSections = File.Take<UINT16>();
  File.Skip(12);
  const auto SizeOfOptionalHeader = File.Take<UINT16>();
  File.Skip(2);
  const auto Magic = File.Take<UINT16>();
  // Overran is asked once for the whole run of reads, before any of the values is used.
  if (File.Overran() || Signature != PE_SIGNATURE) return EFI_UNSUPPORTED;

  const WORD_SIZE Size = WordSizeOf(Machine);
  bool Wide;
  if (Size == WORD_SIZE::NARROW && Magic == MAGIC_PE32) {
    Wide = false;
  } else if (Size == WORD_SIZE::WIDE && (Magic == MAGIC_PE32_PLUS || (Machine == 0x0200 && Magic == MAGIC_PE32))) {
    // Itanium images may carry the PE32 magic and still get the wide offsets: here the machine
    // decides, not the magic.
    Wide = true;
  } else {
    return EFI_UNSUPPORTED;
  }
  const UINT32 EntryAt = Wide ? SECURITY_ENTRY_WIDE : SECURITY_ENTRY_NARROW;
  const UINT64 OptionalStart = UINT64(PeOffset) + 24;
  // The certificate table's entry must be declared, and lie inside the optional header.
  File.Seek(PeOffset + UINT64(Wide ? DIRECTORY_COUNT_WIDE : DIRECTORY_COUNT_NARROW));
  const auto DirectoryCount = File.Take<UINT32>();
  File.Seek(PeOffset + UINT64(0x54));
  const auto SizeOfHeaders = File.Take<UINT32>();
  File.Seek(PeOffset + UINT64(EntryAt));
  const auto CertificateOffset = File.Take<UINT32>();
  const auto CertificateSize = File.Take<UINT32>();
  if (File.Overran() || DirectoryCount <= SECURITY_DIRECTORY ||
      UINT64(SizeOfOptionalHeader) < UINT64(EntryAt) + 8 - 24) {
    return EFI_UNSUPPORTED;
  }
  const UINT64 HeadersEnd = UINT64(PeOffset) + EntryAt + 8;
  // AuthenticodeHash hashes from the end of the directory entry to SizeOfHeaders, so a smaller
  // SizeOfHeaders would turn that range backwards.
  if (SizeOfHeaders < HeadersEnd || SizeOfHeaders > Image.size()) return EFI_UNSUPPORTED;
  const UINT64 SectionTable = OptionalStart + SizeOfOptionalHeader;
  if (!InFile(SectionTable, UINT64(NumberOfSections) * SECTION_HEADER_SIZE, Image.size())) return EFI_UNSUPPORTED;
  for (UINT32 Index = 0; Index < NumberOfSections; Index++) {
    ByteReader Header(Image.data() + SectionTable + Index * SECTION_HEADER_SIZE, SECTION_HEADER_SIZE);
    Header.Skip(16);
    const auto RawSize = Header.Take<UINT32>();
    const auto RawPointer = Header.Take<UINT32>();
    // A section without raw data may have any pointer, as the hash skips it too.
    if (RawSize != 0 && !InFile(RawPointer, RawSize, Image.size())) return EFI_UNSUPPORTED;
  }
  if (CertificateSize != 0 && !InFile(CertificateOffset, CertificateSize, Image.size())) return EFI_UNSUPPORTED;

  // Layout is written only after every check has passed, so a failure leaves the caller's
  // structure as it was.
  Layout->PeOffset = PeOffset;
  Layout->Wide = Wide;
  Layout->SecurityEntryOffset = PeOffset + EntryAt;
  Layout->SizeOfHeaders = SizeOfHeaders;
  Layout->SectionTableOffset = UINT32(SectionTable);
  Layout->NumberOfSections = NumberOfSections;
  Layout->CertificateOffset = CertificateOffset;
  Layout->CertificateSize = CertificateSize;
  return EFI_SUCCESS;
}

EFI_STATUS AuthenticodeHash(std::span<const UINT8> Image, const AUTHENTICODE_LAYOUT& Layout,
                            const AUTHENTICODE_SINK& Sink) {
  const UINT8* Data = Image.data();
  // Hashes the half-open range [From, To). False means either a range that is reversed or past the
  // image, or a refusal by the sink; callers report both as EFI_ABORTED.
  auto Hash = [&](UINT64 From, UINT64 To) {
    return From <= To && To <= Image.size() && Sink.Update(Sink.Context, Data + From, UINTN(To - From));
  };
  const UINT64 CheckSum = UINT64(Layout.PeOffset) + CHECKSUM_AT;
  // Three pieces leave out the 4-byte checksum and the 8-byte directory entry. For a wide image
  // with PeOffset 0x80 they are [0, 0xD8), [0xDC, 0x128) and [0x130, SizeOfHeaders).
  if (!Hash(0, CheckSum) || !Hash(CheckSum + 4, Layout.SecurityEntryOffset) ||
      !Hash(UINT64(Layout.SecurityEntryOffset) + 8, Layout.SizeOfHeaders)) {
    return EFI_ABORTED;
  }
  UINT64 Hashed = Layout.SizeOfHeaders;

  // Sections in the order of their file offsets; equal offsets keep the table's order.
  auto* Order = static_cast<SECTION_RANGE*>(
      Sink.Allocate(Layout.NumberOfSections ? Layout.NumberOfSections * sizeof(SECTION_RANGE) : 1));
  // At least one byte is requested even without sections, so a null isn't mistaken for the answer
  // to a zero-sized request.
  if (!Order) return EFI_OUT_OF_RESOURCES;
  UINTN Count = 0;
  for (UINT32 Index = 0; Index < Layout.NumberOfSections; Index++) {
    ByteReader Header(Data + Layout.SectionTableOffset + Index * SECTION_HEADER_SIZE, SECTION_HEADER_SIZE);
    Header.Skip(16);
    SECTION_RANGE Range;
    Range.Size = Header.Take<UINT32>();
    Range.Pointer = Header.Take<UINT32>();
    UINTN At = Count++;
    // An insertion sort step: larger pointers move up one slot. The strict comparison is what
    // keeps equal offsets in table order; >= would reverse them and change the digest.
    while (At > 0 && Order[At - 1].Pointer > Range.Pointer) {
      Order[At] = Order[At - 1];
      At--;
    }
    Order[At] = Range;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  // An error ends the loop instead of returning, so that Order is still freed below.
  for (UINTN Index = 0; Index < Count && !EFI_ERROR(Status); Index++) {
    const auto& Range = Order[Index];
    if (Range.Size == 0) continue;
    if (!Hash(Range.Pointer, UINT64(Range.Pointer) + Range.Size)) Status = EFI_ABORTED;
    Hashed += Range.Size;
  }
  Sink.Free(Order);
  if (EFI_ERROR(Status)) return Status;

  // What follows the sections, without the certificate table.
  if (Image.size() > Hashed) {
    // Keeps the subtraction below from wrapping. With 0x1000 bytes in the image, 0xC00 hashed and
    // a table of 0x200, the trailing data is 0x200 bytes.
    if (Layout.CertificateSize > Image.size() - Hashed) return EFI_UNSUPPORTED;
    const UINT64 Trailing = Image.size() - Hashed - Layout.CertificateSize;
    if (!Hash(Hashed, Hashed + Trailing)) return EFI_ABORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS AuthenticodeDigest(std::span<const UINT8> Image, DIGEST_KIND Kind, void* (*Allocate)(UINTN),
                              void (*Free)(void*), UINT8* Digest) {
  AUTHENTICODE_LAYOUT Layout;
  TRY(AuthenticodeLayoutOf(Image, &Layout));
  DIGEST_CONTEXT Context;
  if (!DigestInit(&Context, Kind)) return EFI_ABORTED;
  // The lambda captures nothing, so it converts to the plain function pointer; the digest state
  // reaches it through Context.
  const AUTHENTICODE_SINK Sink = {
      .Context = &Context,
      .Update = [](void* State, const UINT8* Bytes,
                   UINTN Size) { return DigestUpdate(static_cast<DIGEST_CONTEXT*>(State), Bytes, Size); },
      .Allocate = Allocate,
      .Free = Free,
  };
  TRY(AuthenticodeHash(Image, Layout, Sink));
  // Digest is first touched here, so an earlier failure leaves the caller's buffer unchanged.
  return DigestFinal(&Context, Digest) ? EFI_SUCCESS : EFI_ABORTED;
}
