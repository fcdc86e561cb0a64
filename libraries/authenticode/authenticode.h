// The Authenticode hash of a PE/COFF image: the byte ranges it covers (all but the checksum, the certificate
// table's directory entry and the table itself, sections in file order), each checked against the file.
//
//   AUTHENTICODE_LAYOUT Layout;
//   TRY(AuthenticodeLayoutOf(Image, &Layout));      // EFI_UNSUPPORTED for anything that is not a sound image
//   TRY(AuthenticodeHash(Image, Layout, Sink));     // Sink.Update sees each range in order
#pragma once

#include <span>

#include "libraries/digest/digest.h"
#include "uefi/base.h"

struct AUTHENTICODE_LAYOUT {
  UINT32 PeOffset;
  bool Wide;                   // the PE32+ optional header
  UINT32 SecurityEntryOffset;  // file offset of the certificate table's directory entry
  UINT32 SizeOfHeaders;
  UINT32 SectionTableOffset;
  UINT16 NumberOfSections;
  UINT32 CertificateOffset;  // the certificate table; Size 0 for an unsigned image
  UINT32 CertificateSize;
};

struct AUTHENTICODE_SINK {
  void* Context;
  bool (*Update)(void* Context, const UINT8* Data, UINTN Size);
  // Scratch for the section order, released before AuthenticodeHash returns.
  void* (*Allocate)(UINTN Size);
  void (*Free)(void* Block);
};

// Reads and checks the headers: the signature, a machine whose word size the optional header's magic agrees
// with, a declared certificate-table entry, and headers, sections and certificate table inside the file.
EFI_STATUS AuthenticodeLayoutOf(std::span<const UINT8> Image, AUTHENTICODE_LAYOUT* Layout);

// EFI_OUT_OF_RESOURCES without scratch, EFI_ABORTED when the sink refuses a range.
EFI_STATUS AuthenticodeHash(std::span<const UINT8> Image, const AUTHENTICODE_LAYOUT& Layout,
                            const AUTHENTICODE_SINK& Sink);

// The whole hash with one of the digests into Digest (DigestSize(Kind) bytes), scratch from Allocate and Free.
EFI_STATUS AuthenticodeDigest(std::span<const UINT8> Image, DIGEST_KIND Kind, void* (*Allocate)(UINTN),
                              void (*Free)(void*), UINT8* Digest);
