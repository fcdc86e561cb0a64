// Hashes enrolled into db and dbx: the Authenticode hash of an executable image, and the hash of a
// certificate's TBSCertificate with its revocation time. The digests are libcrypto's.
#include "foundation/defer.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "key_config.h"
#include "libraries/authenticode/authenticode.h"
#include "libraries/digest/digest.h"
#include "libraries/signature-list/signature_list.h"

namespace {
struct HASH_ALGORITHM_INFO {
  const CHAR16* Name;
  UINTN DigestSize;
  const UINT8* Oid;
  UINTN OidSize;
  UINTN (*GetContextSize)();
  BOOLEAN (*Init)(void* Context);
  BOOLEAN (*Update)(void* Context, const void* Data, UINTN Size);
  BOOLEAN (*Final)(void* Context, UINT8* Digest);
};

// The library's calls for each algorithm, in the table's shape.
UINTN HashSha1GetContextSize() { return DigestStateSize(DIGEST_SHA1); }
BOOLEAN HashSha1Init(void* Context) { return DigestRawInit(DIGEST_SHA1, Context); }
BOOLEAN HashSha1Update(void* Context, const void* Data, UINTN Size) {
  return DigestRawUpdate(DIGEST_SHA1, Context, Data, Size);
}
BOOLEAN HashSha1Final(void* Context, UINT8* Digest) { return DigestRawFinal(DIGEST_SHA1, Context, Digest); }
UINTN HashSha256GetContextSize() { return DigestStateSize(DIGEST_SHA256); }
BOOLEAN HashSha256Init(void* Context) { return DigestRawInit(DIGEST_SHA256, Context); }
BOOLEAN HashSha256Update(void* Context, const void* Data, UINTN Size) {
  return DigestRawUpdate(DIGEST_SHA256, Context, Data, Size);
}
BOOLEAN HashSha256Final(void* Context, UINT8* Digest) { return DigestRawFinal(DIGEST_SHA256, Context, Digest); }
UINTN HashSha384GetContextSize() { return DigestStateSize(DIGEST_SHA384); }
BOOLEAN HashSha384Init(void* Context) { return DigestRawInit(DIGEST_SHA384, Context); }
BOOLEAN HashSha384Update(void* Context, const void* Data, UINTN Size) {
  return DigestRawUpdate(DIGEST_SHA384, Context, Data, Size);
}
BOOLEAN HashSha384Final(void* Context, UINT8* Digest) { return DigestRawFinal(DIGEST_SHA384, Context, Digest); }
UINTN HashSha512GetContextSize() { return DigestStateSize(DIGEST_SHA512); }
BOOLEAN HashSha512Init(void* Context) { return DigestRawInit(DIGEST_SHA512, Context); }
BOOLEAN HashSha512Update(void* Context, const void* Data, UINTN Size) {
  return DigestRawUpdate(DIGEST_SHA512, Context, Data, Size);
}
BOOLEAN HashSha512Final(void* Context, UINT8* Digest) { return DigestRawFinal(DIGEST_SHA512, Context, Digest); }

constexpr UINT8 OID_SHA1[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
constexpr UINT8 OID_SHA224[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04};
constexpr UINT8 OID_SHA256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
constexpr UINT8 OID_SHA384[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
constexpr UINT8 OID_SHA512[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};

#define HASH_ROW(NAME, SIZE, OID, WRAPPERS) \
  {NAME,                                    \
   SIZE,                                    \
   OID,                                     \
   sizeof(OID),                             \
   Hash##WRAPPERS##GetContextSize,          \
   Hash##WRAPPERS##Init,                    \
   Hash##WRAPPERS##Update,                  \
   Hash##WRAPPERS##Final}
// The row index is the hash index throughout: 0 SHA-1, 1 SHA-224 (never hashed), 2 SHA-256, 3 SHA-384, 4 SHA-512.
const HASH_ALGORITHM_INFO HashAlgorithmTable[] = {
    HASH_ROW(u"SHA1", 20, OID_SHA1, Sha1),
    {u"SHA224", 28, OID_SHA224, sizeof(OID_SHA224), nullptr, nullptr, nullptr, nullptr},
    HASH_ROW(u"SHA256", 32, OID_SHA256, Sha256),
    HASH_ROW(u"SHA384", 48, OID_SHA384, Sha384),
    HASH_ROW(u"SHA512", 64, OID_SHA512, Sha512),
};
#undef HASH_ROW
constexpr UINT32 HASH_ROWS = sizeof(HashAlgorithmTable) / sizeof(HashAlgorithmTable[0]);

// The list type of a TBSCertificate hash, by hash index 2 to 4.
const EFI_GUID* TbsHashType(UINT32 HashIndex) {
  switch (HashIndex) {
    case 2: return &EFI_CERT_X509_SHA256_GUID;
    case 3: return &EFI_CERT_X509_SHA384_GUID;
    case 4: return &EFI_CERT_X509_SHA512_GUID;
    default: return nullptr;
  }
}

// The image of one image-hash enrolment, from the file read to the clean-up.
struct IMAGE_STATE {
  const UINT8* Image;
  UINTN Size;
  AUTHENTICODE_LAYOUT Layout;
  UINT8 Digest[64];
  UINTN DigestSize;
  const EFI_GUID* ListType;
};
IMAGE_STATE ImageState;

bool HashRange(void* Context, const UINT8* Data, UINTN Size) {
  auto* Pair = static_cast<const void* const*>(Context);
  const auto* Row = static_cast<const HASH_ALGORITHM_INFO*>(Pair[0]);
  return Row->Update(const_cast<void*>(Pair[1]), Data, Size);
}

void* PoolAllocFor(UINTN Size) { return PoolAlloc(Size); }
void PoolFreeFor(void* Block) { PoolFree(Block); }
}  // namespace

UINTN SbCfgHashDigestSize(UINT32 HashIndex) {
  return HashIndex < HASH_ROWS ? HashAlgorithmTable[HashIndex].DigestSize : 0;
}

BOOLEAN HashFindTbsCertificate(const UINT8* Certificate, UINTN CertificateSize, const UINT8** TbsStart,
                               UINTN* TbsLength) {
  if (!Certificate || !TbsStart || !TbsLength || CertificateSize >= 0x80000000) return FALSE;
  const unsigned char* At = Certificate;
  long Length = 0;
  int Tag = 0, Class = 0;
  // The DER reader's error bit, and a content that passes its limit, both mean a malformed header.
  int Result = ASN1_get_object(&At, &Length, &Tag, &Class, long(CertificateSize));
  if ((Result & 0x80) || Tag != 16) return FALSE;
  const UINTN OuterHeader = UINTN(At - Certificate);
  if (UINTN(Length) > CertificateSize - OuterHeader) return FALSE;
  const unsigned char* Inner = At;
  Result = ASN1_get_object(&At, &Length, &Tag, &Class, Length);
  if ((Result & 0x80) || Tag != 16) return FALSE;
  const UINTN InnerHeader = UINTN(At - Inner);
  if (InnerHeader + UINTN(Length) > CertificateSize - OuterHeader) return FALSE;
  *TbsStart = Inner;
  *TbsLength = InnerHeader + UINTN(Length);
  return TRUE;
}

BOOLEAN SbCfgHashTbsCertificate(const UINT8* Certificate, UINTN CertificateSize, UINT32 HashIndex, UINT8* Digest) {
  if (HashIndex >= HASH_ROWS || !HashAlgorithmTable[HashIndex].Init) return FALSE;
  const auto& Row = HashAlgorithmTable[HashIndex];
  const UINT8* Tbs = nullptr;
  UINTN TbsLength = 0;
  if (!HashFindTbsCertificate(Certificate, CertificateSize, &Tbs, &TbsLength)) return FALSE;
  void* Context = PoolAllocZeroed(Row.GetContextSize());
  if (!Context) return FALSE;
  Defer Free([&] { PoolFree(Context); });
  if (!Row.Init(Context) || !Row.Update(Context, Tbs, TbsLength)) return FALSE;
  MemZero(Digest, Row.DigestSize);
  return Row.Final(Context, Digest);
}

BOOLEAN SbCfgFindSignatureListOfType(const UINT8* Data, UINTN DataSize, const EFI_GUID* Type, UINTN* Offset) {
  *Offset = 0;
  if (!Data || DataSize == 0) return FALSE;
  SignatureListWalker Walker(Data, DataSize);
  SIGNATURE_LIST_VIEW List;
  while (Walker.Next(&List)) {
    if (List.Type == *Type) {
      *Offset = List.Offset;
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN SbCfgIsTbsHashInDbx(const UINT8* Certificate, UINTN CertificateSize) {
  void* Lists = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(SbCfgReadDatabase(u"dbx", &EFI_IMAGE_SECURITY_DATABASE_GUID, &Lists, &Size, nullptr)) || !Lists) {
    return FALSE;
  }
  Defer Free([&] { PoolFree(Lists); });
  SignatureListWalker Walker(Lists, Size);
  SIGNATURE_LIST_VIEW List;
  while (Walker.Next(&List)) {
    for (UINT32 Index = 2; Index <= 4; Index++) {
      if (!(List.Type == *TbsHashType(Index))) continue;
      const UINTN DigestSize = HashAlgorithmTable[Index].DigestSize;
      // Only entries whose size fits the type are compared.
      if (List.EntrySize != sizeof(EFI_GUID) + DigestSize + sizeof(EFI_TIME)) break;
      UINT8 Digest[64];
      if (!SbCfgHashTbsCertificate(Certificate, CertificateSize, Index, Digest)) return FALSE;
      for (UINTN Entry = 0; Entry < List.EntryCount; Entry++) {
        if (MemCompare(List.Data(Entry).data(), Digest, DigestSize) == 0) return TRUE;
      }
    }
  }
  return FALSE;
}

EFI_STATUS SbCfgEnrollX509HashToDbx(SB_CFG_PRIVATE* Private, UINT32 HashIndex, const EFI_HII_DATE* RevocationDate,
                                    const EFI_HII_TIME* RevocationTime, BOOLEAN AlwaysRevocation) {
  if (!Private->ChosenFile || !Private->ChosenFile->FileName || !Private->ChosenFile->FHandle || !Private->OwnerGuid) {
    return EFI_INVALID_PARAMETER;
  }
  TRY(SbCfgSetCustomMode(1));
  Defer Release([&] { SbCfgReleaseChoice(Private); });
  const CHAR16* Name = Private->ChosenFile->FileName;
  const UINTN Length = StrLength(Name);
  if (Length <= 4 || !SbCfgIsX509FileName(Name + Length - 4)) return EFI_INVALID_PARAMETER;
  // Only the three hash types have a list type; anything else is refused, so that the popup shows.
  const EFI_GUID* Type = TbsHashType(HashIndex);
  if (!Type) return EFI_INVALID_PARAMETER;

  void* Certificate = nullptr;
  UINTN CertificateSize = 0;
  TRY(SbCfgReadFileContent(Private->ChosenFile->FHandle, &Certificate, &CertificateSize, 0));
  Defer FreeCertificate([&] { PoolFree(Certificate); });
  UINT8 Digest[64];
  if (!SbCfgHashTbsCertificate(static_cast<UINT8*>(Certificate), CertificateSize, HashIndex, Digest)) {
    return EFI_INVALID_PARAMETER;
  }

  // Only a dbx that does not exist is empty; any other failure writes nothing.
  void* Old = nullptr;
  UINTN OldSize = 0;
  const EFI_STATUS Read = SbCfgReadDatabase(u"dbx", &EFI_IMAGE_SECURITY_DATABASE_GUID, &Old, &OldSize, nullptr);
  if (EFI_ERROR(Read) && Read != EFI_NOT_FOUND) return Read;
  Defer FreeOld([&] { PoolFree(Old); });
  if (!SignatureListsValid(Old, OldSize)) return EFI_VOLUME_CORRUPTED;

  const UINTN DigestSize = HashAlgorithmTable[HashIndex].DigestSize;
  const UINTN EntrySize = sizeof(EFI_GUID) + DigestSize + sizeof(EFI_TIME);
  UINT8 Entry[16 + 64 + 16] = {};
  MemCopy(Entry, Private->OwnerGuid, sizeof(EFI_GUID));
  MemCopy(Entry + sizeof(EFI_GUID), Digest, DigestSize);
  if (!AlwaysRevocation) {
    EFI_TIME Revoked = {};
    Revoked.Year = RevocationDate->Year;
    Revoked.Month = RevocationDate->Month;
    Revoked.Day = RevocationDate->Day;
    Revoked.Hour = RevocationTime->Hour;
    Revoked.Minute = RevocationTime->Minute;
    Revoked.Second = RevocationTime->Second;
    MemCopy(Entry + sizeof(EFI_GUID) + DigestSize, &Revoked, sizeof(Revoked));
  }

  // Into the first list of the type whose entries have this size, or a new list at the end.
  const auto* OldBytes = static_cast<const UINT8*>(Old);
  UINTN MergeAt = 0;
  bool Merge = false;
  SignatureListWalker Walker(Old, OldSize);
  SIGNATURE_LIST_VIEW List;
  while (!Merge && Walker.Next(&List)) {
    if (List.Type == *Type && List.EntrySize == EntrySize) {
      Merge = true;
      MergeAt = List.Offset;
    }
  }
  const UINTN NewSize = OldSize + EntrySize + (Merge ? 0 : sizeof(EFI_SIGNATURE_LIST));
  auto* New = static_cast<UINT8*>(PoolAllocZeroed(NewSize));
  if (!New) return EFI_OUT_OF_RESOURCES;
  if (Merge) {
    UINT32 ListSize;
    MemCopy(&ListSize, OldBytes + MergeAt + 16, sizeof(ListSize));
    const UINTN ListEnd = MergeAt + ListSize;
    MemCopy(New, OldBytes, ListEnd);
    MemCopy(New + ListEnd, Entry, EntrySize);
    MemCopy(New + ListEnd + EntrySize, OldBytes + ListEnd, OldSize - ListEnd);
    ListSize += UINT32(EntrySize);
    MemCopy(New + MergeAt + 16, &ListSize, sizeof(ListSize));
  } else {
    if (OldSize) MemCopy(New, OldBytes, OldSize);
    const EFI_SIGNATURE_LIST Header = {*Type, UINT32(sizeof(EFI_SIGNATURE_LIST) + EntrySize), 0, UINT32(EntrySize)};
    MemCopy(New + OldSize, &Header, sizeof(Header));
    MemCopy(New + OldSize + sizeof(Header), Entry, EntrySize);
  }
  // The merged dbx replaces the old one: no append.
  return SbCfgWriteLists(u"dbx", &EFI_IMAGE_SECURITY_DATABASE_GUID, New, NewSize, FALSE);
}

EFI_STATUS SbCfgLoadPeImage() { return AuthenticodeLayoutOf({ImageState.Image, ImageState.Size}, &ImageState.Layout); }

BOOLEAN SbCfgDigestPeImage(UINT8 HashIndex) {
  if (HashIndex != 0 && HashIndex != 2) return FALSE;
  MemZero(ImageState.Digest, sizeof(ImageState.Digest));
  ImageState.DigestSize = HashIndex == 0 ? 20 : 32;
  ImageState.ListType = HashIndex == 0 ? &EFI_CERT_SHA1_GUID : &EFI_CERT_SHA256_GUID;
  const HASH_ALGORITHM_INFO& Row = HashAlgorithmTable[HashIndex];
  void* Context = PoolAllocZeroed(Row.GetContextSize());
  if (!Context) return FALSE;
  Defer Free([&] { PoolFree(Context); });
  if (!Row.Init(Context)) return FALSE;
  const void* Pair[2] = {&Row, Context};
  const AUTHENTICODE_SINK Sink = {
      .Context = const_cast<const void**>(Pair), .Update = HashRange, .Allocate = PoolAllocFor, .Free = PoolFreeFor};
  if (EFI_ERROR(AuthenticodeHash({ImageState.Image, ImageState.Size}, ImageState.Layout, Sink))) return FALSE;
  return Row.Final(Context, ImageState.Digest);
}

EFI_STATUS SbCfgHashSignedImage() {
  const AUTHENTICODE_LAYOUT& Layout = ImageState.Layout;
  const UINTN Data = UINTN(Layout.CertificateOffset) + sizeof(WIN_CERTIFICATE);
  for (UINT32 Index = 0; Index < HASH_ROWS; Index++) {
    const auto& Row = HashAlgorithmTable[Index];
    // The identifier sits at offset 32 of the signed data, after a two-byte long-form length.
    if (Layout.CertificateSize < sizeof(WIN_CERTIFICATE) + 32 + Row.OidSize) return EFI_UNSUPPORTED;
    const UINT8* Signed = ImageState.Image + Data;
    if ((Signed[1] & 0x82) == 0x82 && MemCompare(Signed + 32, Row.Oid, Row.OidSize) == 0) {
      return SbCfgDigestPeImage(UINT8(Index)) ? EFI_SUCCESS : EFI_UNSUPPORTED;
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS SbCfgEnrollImageHash(SB_CFG_PRIVATE* Private, const CHAR16* VariableName) {
  if (StrCompare(VariableName, u"dbt") == 0) return EFI_UNSUPPORTED;
  Defer Release([&] {
    SbCfgReleaseChoice(Private);
    if (ImageState.Image) PoolFree(const_cast<UINT8*>(ImageState.Image));
    ImageState = {};
  });
  if (!Private->ChosenFile || !Private->ChosenFile->FHandle || !Private->OwnerGuid) return EFI_INVALID_PARAMETER;
  void* File = nullptr;
  UINTN Size = 0;
  TRY(SbCfgReadFileContent(Private->ChosenFile->FHandle, &File, &Size, 0));
  ImageState.Image = static_cast<UINT8*>(File);
  ImageState.Size = Size;
  TRY(SbCfgLoadPeImage());

  const AUTHENTICODE_LAYOUT& Layout = ImageState.Layout;
  if (Layout.CertificateSize == 0) {
    if (!SbCfgDigestPeImage(2)) return EFI_SECURITY_VIOLATION;
  } else {
    if (Layout.CertificateSize < sizeof(WIN_CERTIFICATE_UEFI_GUID) - 1) return EFI_ABORTED;
    WIN_CERTIFICATE_UEFI_GUID Certificate;
    MemCopy(&Certificate, ImageState.Image + Layout.CertificateOffset, sizeof(Certificate) - 1);
    if (Certificate.Hdr.wCertificateType == WIN_CERT_TYPE_EFI_GUID) {
      if (!(Certificate.CertType == EFI_CERT_TYPE_RSA2048_SHA256_GUID) || !SbCfgDigestPeImage(2)) return EFI_ABORTED;
    } else if (Certificate.Hdr.wCertificateType == WIN_CERT_TYPE_PKCS_SIGNED_DATA) {
      TRY(SbCfgHashSignedImage());
    } else {
      return EFI_ABORTED;
    }
  }

  const UINTN ListSize = sizeof(EFI_SIGNATURE_LIST) + sizeof(EFI_GUID) + ImageState.DigestSize;
  auto* List = static_cast<UINT8*>(PoolAllocZeroed(ListSize));
  if (!List) return EFI_OUT_OF_RESOURCES;
  const EFI_SIGNATURE_LIST Header = {*ImageState.ListType, UINT32(ListSize), 0,
                                     UINT32(sizeof(EFI_GUID) + ImageState.DigestSize)};
  MemCopy(List, &Header, sizeof(Header));
  MemCopy(List + sizeof(Header), Private->OwnerGuid, sizeof(EFI_GUID));
  MemCopy(List + sizeof(Header) + sizeof(EFI_GUID), ImageState.Digest, ImageState.DigestSize);
  return SbCfgWriteLists(VariableName, &EFI_IMAGE_SECURITY_DATABASE_GUID, List, ListSize, TRUE);
}
