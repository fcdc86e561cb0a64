// Enrolment of PK, KEK, db, dbx and dbt from the chosen file: the one-entry signature lists, the time-based
// header that every key-database write carries, the append rule, and the file and owner-GUID readers.
#include "foundation/defer.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "key_config.h"
#include "libraries/base-additions/hex_parse.h"
#include "libraries/digest/digest.h"
#include "libraries/signature-list/signature_list.h"
#include "uefi/global_variable.h"

namespace {
constexpr UINT32 AUTHENTICATED_WRITE = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                       EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
constexpr UINTN LIST_HEADER = sizeof(EFI_SIGNATURE_LIST);
constexpr UINTN OWNER = sizeof(EFI_GUID);
// A key file: the key length in bits, 20 unread bytes, then the 2048-bit modulus.
constexpr UINTN KEY_FILE_MODULUS_AT = 24;
constexpr UINTN RSA2048_BYTES = 256;
constexpr UINTN KEY_FILE_MIN_SIZE = KEY_FILE_MODULUS_AT + RSA2048_BYTES;

// The last four characters of a name longer than four, or NULL.
const CHAR16* SuffixOf(const CHAR16* Name) {
  const UINTN Length = Name ? StrLength(Name) : 0;
  return Length > 4 ? Name + Length - 4 : nullptr;
}

// A signature list of one entry: owner, then Data.
EFI_SIGNATURE_LIST* OneEntryList(const EFI_GUID& Type, const EFI_GUID& Owner, const void* Data, UINTN DataSize,
                                 UINTN* ListSize) {
  const UINTN Size = LIST_HEADER + OWNER + DataSize;
  auto* List = static_cast<EFI_SIGNATURE_LIST*>(PoolAllocZeroed(Size));
  if (!List) return nullptr;
  List->SignatureType = Type;
  List->SignatureListSize = UINT32(Size);
  List->SignatureHeaderSize = 0;
  List->SignatureSize = UINT32(OWNER + DataSize);
  auto* Entry = reinterpret_cast<UINT8*>(List) + LIST_HEADER;
  MemCopy(Entry, &Owner, OWNER);
  MemCopy(Entry + OWNER, Data, DataSize);
  *ListSize = Size;
  return List;
}

// A DER certificate is one SEQUENCE spanning the file, holding a TBSCertificate: a file cut short or padded
// is refused before it reaches a database.
bool LooksLikeCertificate(const UINT8* Data, UINTN Size) {
  if (Size == 0 || Size >= 0x80000000) return false;
  const unsigned char* At = Data;
  long Length = 0;
  int Tag = 0, Class = 0;
  const int Result = ASN1_get_object(&At, &Length, &Tag, &Class, long(Size));
  if ((Result & 0x80) || Tag != 16 || UINTN(At - Data) + UINTN(Length) != Size) return false;
  const UINT8* Tbs = nullptr;
  UINTN TbsLength = 0;
  return HashFindTbsCertificate(Data, Size, &Tbs, &TbsLength);
}

}  // namespace

EFI_STATUS SbCfgWriteLists(const CHAR16* Name, const EFI_GUID* Vendor, void* Lists, UINTN Size, BOOLEAN Append) {
  void* Payload = Lists;
  UINTN PayloadSize = Size;
  if (const EFI_STATUS Status = SbCfgAddTimeBasedHeader(&PayloadSize, &Payload); EFI_ERROR(Status)) {
    PoolFree(Lists);
    return Status;
  }
  Defer Free([&] { PoolFree(Payload); });
  UINT32 Attributes = AUTHENTICATED_WRITE;
  if (Append) TRY(SbCfgAppendAttributes(Name, Vendor, &Attributes));
  return LibRuntimeServices->SetVariable(Name, Vendor, Attributes, PayloadSize, Payload);
}

namespace {
// Reads the chosen file whole; the caller frees *Data.
EFI_STATUS ReadChosen(SB_CFG_PRIVATE* Private, void** Data, UINTN* Size) {
  if (!Private->ChosenFile || !Private->ChosenFile->FHandle) return EFI_INVALID_PARAMETER;
  return SbCfgReadFileContent(Private->ChosenFile->FHandle, Data, Size, 0);
}

const CHAR16* ChosenName(SB_CFG_PRIVATE* Private) {
  return Private->ChosenFile ? Private->ChosenFile->FileName : nullptr;
}

// Enrols the chosen certificate into Name as an X.509 entry owned by the typed GUID.
EFI_STATUS EnrollX509(SB_CFG_PRIVATE* Private, const CHAR16* Name, const EFI_GUID* Vendor) {
  Defer Release([&] { SbCfgReleaseChoice(Private); });
  void* Certificate = nullptr;
  UINTN Size = 0;
  TRY(ReadChosen(Private, &Certificate, &Size));
  Defer FreeCertificate([&] { PoolFree(Certificate); });
  if (!LooksLikeCertificate(static_cast<UINT8*>(Certificate), Size)) return EFI_INVALID_PARAMETER;
  UINTN ListSize = 0;
  EFI_SIGNATURE_LIST* List = OneEntryList(EFI_CERT_X509_GUID, *Private->OwnerGuid, Certificate, Size, &ListSize);
  if (!List) return EFI_OUT_OF_RESOURCES;
  return SbCfgWriteLists(Name, Vendor, List, ListSize, TRUE);
}
}  // namespace

BOOLEAN SbCfgIsX509FileName(const CHAR16* Suffix) {
  for (const CHAR16* Known : {u".cer", u".der", u".crt"}) {
    if (StrCompare(Suffix, Known) == 0) return TRUE;
  }
  return FALSE;
}

EFI_STATUS SbCfgAddTimeBasedHeader(UINTN* DataSize, void** Data) {
  if (!DataSize || !Data) return EFI_INVALID_PARAMETER;
  const UINTN Header = sizeof(EFI_VARIABLE_AUTHENTICATION_2) - 1;  // no certificate data
  static_assert(sizeof(EFI_VARIABLE_AUTHENTICATION_2) - 1 == 40);
  auto* New = static_cast<UINT8*>(PoolAllocZeroed(*DataSize + Header));
  if (!New) return EFI_OUT_OF_RESOURCES;
  if (*Data && *DataSize) MemCopy(New + Header, *Data, *DataSize);
  EFI_TIME Now = {};
  if (const EFI_STATUS Status = LibRuntimeServices->GetTime(&Now, nullptr); EFI_ERROR(Status)) {
    PoolFree(New);
    return Status;
  }
  EFI_VARIABLE_AUTHENTICATION_2 Auth = {};
  Auth.TimeStamp.Year = Now.Year;
  Auth.TimeStamp.Month = Now.Month;
  Auth.TimeStamp.Day = Now.Day;
  Auth.TimeStamp.Hour = Now.Hour;
  Auth.TimeStamp.Minute = Now.Minute;
  Auth.TimeStamp.Second = Now.Second;
  Auth.AuthInfo.Hdr = {UINT32(Header - sizeof(EFI_TIME)), WIN_CERT_REVISION, WIN_CERT_TYPE_EFI_GUID};
  Auth.AuthInfo.CertType = EFI_CERT_TYPE_PKCS7_GUID;
  MemCopy(New, &Auth, Header);
  if (*Data) PoolFree(*Data);
  *Data = New;
  *DataSize += Header;
  return EFI_SUCCESS;
}

EFI_STATUS SbCfgAppendAttributes(const CHAR16* Name, const EFI_GUID* Vendor, UINT32* Attributes) {
  UINTN Size = 0;
  const EFI_STATUS Probe = LibRuntimeServices->GetVariable(Name, Vendor, nullptr, &Size, nullptr);
  if (Probe == EFI_BUFFER_TOO_SMALL) {
    *Attributes |= EFI_VARIABLE_APPEND_WRITE;
    return EFI_SUCCESS;
  }
  return Probe == EFI_NOT_FOUND ? EFI_SUCCESS : (EFI_ERROR(Probe) ? Probe : EFI_VOLUME_CORRUPTED);
}

EFI_STATUS SbCfgReadDatabase(const CHAR16* Name, const EFI_GUID* Vendor, void** Data, UINTN* Size, UINT32* Attributes) {
  *Data = nullptr;
  *Size = 0;
  UINTN Probe = 0;
  EFI_STATUS Status = LibRuntimeServices->GetVariable(Name, Vendor, Attributes, &Probe, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_SUCCESS;
  void* Buffer = PoolAllocZeroed(Probe);
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  Status = LibRuntimeServices->GetVariable(Name, Vendor, Attributes, &Probe, Buffer);
  if (EFI_ERROR(Status)) {
    PoolFree(Buffer);
    return Status;
  }
  *Data = Buffer;
  *Size = Probe;
  return EFI_SUCCESS;
}

EFI_STATUS SbCfgDeleteAuthVariable(const CHAR16* Name, const EFI_GUID* VendorGuid) {
  UINTN Size = 0;
  const EFI_STATUS Probe = LibRuntimeServices->GetVariable(Name, VendorGuid, nullptr, &Size, nullptr);
  if (Probe == EFI_NOT_FOUND) return EFI_SUCCESS;
  if (Probe != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Probe) ? Probe : EFI_SUCCESS;
  void* Header = nullptr;
  UINTN HeaderSize = 0;
  TRY(SbCfgAddTimeBasedHeader(&HeaderSize, &Header));
  Defer Free([&] { PoolFree(Header); });
  return LibRuntimeServices->SetVariable(Name, VendorGuid, AUTHENTICATED_WRITE, HeaderSize, Header);
}

EFI_STATUS SbCfgCreatePkSignatureList(EFI_FILE_PROTOCOL* File, EFI_SIGNATURE_LIST** List, UINTN* ListSize) {
  *List = nullptr;
  void* Certificate = nullptr;
  UINTN Size = 0;
  TRY(SbCfgReadFileContent(File, &Certificate, &Size, 0));
  Defer Free([&] { PoolFree(Certificate); });
  if (!LooksLikeCertificate(static_cast<UINT8*>(Certificate), Size)) return EFI_INVALID_PARAMETER;
  *List = OneEntryList(EFI_CERT_X509_GUID, EFI_GLOBAL_VARIABLE, Certificate, Size, ListSize);
  return *List ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS SbCfgEnrollPk(SB_CFG_PRIVATE* Private) {
  const CHAR16* Name = ChosenName(Private);
  if (!Name) return EFI_INVALID_PARAMETER;
  TRY(SbCfgSetCustomMode(1));
  Defer Close([&] {
    SbCfgCloseFile(Private->ChosenFile->FHandle);
    Private->ChosenFile->FHandle = nullptr;
  });
  const CHAR16* Suffix = SuffixOf(Name);
  if (!Suffix || !SbCfgIsX509FileName(Suffix) || !Private->ChosenFile->FHandle) return EFI_INVALID_PARAMETER;
  EFI_SIGNATURE_LIST* List = nullptr;
  UINTN ListSize = 0;
  TRY(SbCfgCreatePkSignatureList(Private->ChosenFile->FHandle, &List, &ListSize));
  return SbCfgWriteLists(u"PK", &EFI_GLOBAL_VARIABLE, List, ListSize, FALSE);
}

EFI_STATUS SbCfgDeletePk() {
  TRY(SbCfgSetCustomMode(1));
  return SbCfgDeleteAuthVariable(u"PK", &EFI_GLOBAL_VARIABLE);
}

EFI_STATUS SbCfgEnrollKek(SB_CFG_PRIVATE* Private) {
  const CHAR16* Name = ChosenName(Private);
  if (!Name || !Private->OwnerGuid) return EFI_INVALID_PARAMETER;
  TRY(SbCfgSetCustomMode(1));
  const CHAR16* Suffix = SuffixOf(Name);
  if (!Suffix) return EFI_INVALID_PARAMETER;
  if (SbCfgIsX509FileName(Suffix)) return SbCfgEnrollKekX509(Private);
  if (StrCompare(Suffix, u".pbk") == 0) return SbCfgEnrollKekRsa2048(Private);
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS SbCfgEnrollKekRsa2048(SB_CFG_PRIVATE* Private) {
  Defer Release([&] { SbCfgReleaseChoice(Private); });
  void* File = nullptr;
  UINTN Size = 0;
  TRY(ReadChosen(Private, &File, &Size));
  Defer FreeFile([&] { PoolFree(File); });
  if (Size < KEY_FILE_MIN_SIZE) return EFI_INVALID_PARAMETER;
  UINT32 Bits;
  MemCopy(&Bits, File, sizeof(Bits));
  if (Bits < 2048 || Bits > 2055) return EFI_UNSUPPORTED;
  const UINTN KeySize = Bits / 8;
  UINT64 Words[RSA2048_BYTES / 8];
  MemCopy(Words, static_cast<UINT8*>(File) + KEY_FILE_MODULUS_AT, sizeof(Words));
  UINT8 Modulus[RSA2048_BYTES];
  SbCfgIntToOctets(reinterpret_cast<const UINTN*>(Words), KeySize / 8, Modulus, KeySize);
  UINTN ListSize = 0;
  EFI_SIGNATURE_LIST* List =
      OneEntryList(EFI_CERT_RSA2048_GUID, *Private->OwnerGuid, Modulus, RSA2048_BYTES, &ListSize);
  if (!List) return EFI_OUT_OF_RESOURCES;
  return SbCfgWriteLists(u"KEK", &EFI_GLOBAL_VARIABLE, List, ListSize, TRUE);
}

EFI_STATUS SbCfgEnrollKekX509(SB_CFG_PRIVATE* Private) { return EnrollX509(Private, u"KEK", &EFI_GLOBAL_VARIABLE); }

EFI_STATUS SbCfgEnrollX509ToDatabase(SB_CFG_PRIVATE* Private, const CHAR16* VariableName) {
  return EnrollX509(Private, VariableName, &EFI_IMAGE_SECURITY_DATABASE_GUID);
}

EFI_STATUS SbCfgEnrollToDatabase(SB_CFG_PRIVATE* Private, const CHAR16* VariableName) {
  const CHAR16* Name = ChosenName(Private);
  if (!Name || !Private->ChosenFile->FHandle || !Private->OwnerGuid) return EFI_INVALID_PARAMETER;
  TRY(SbCfgSetCustomMode(1));
  const CHAR16* Suffix = SuffixOf(Name);
  if (!Suffix) return EFI_INVALID_PARAMETER;
  if (SbCfgIsX509FileName(Suffix)) return SbCfgEnrollX509ToDatabase(Private, VariableName);
  return SbCfgEnrollImageHash(Private, VariableName);
}

BOOLEAN SbCfgIsX509InDatabase(const CHAR16* VariableName, const UINT8* Certificate, UINTN CertificateSize) {
  void* Lists = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(SbCfgReadDatabase(VariableName, &EFI_IMAGE_SECURITY_DATABASE_GUID, &Lists, &Size, nullptr)) || !Lists) {
    return FALSE;
  }
  Defer Free([&] { PoolFree(Lists); });
  return SignatureListsContain(Lists, Size, EFI_CERT_X509_GUID, {Certificate, CertificateSize});
}

BOOLEAN SbCfgIsX509Revoked(SB_CFG_PRIVATE* Private) {
  void* Certificate = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(ReadChosen(Private, &Certificate, &Size))) return FALSE;
  Defer Free([&] { PoolFree(Certificate); });
  const auto* Bytes = static_cast<const UINT8*>(Certificate);
  return SbCfgIsX509InDatabase(u"dbx", Bytes, Size) || SbCfgIsTbsHashInDbx(Bytes, Size);
}

EFI_STATUS SbCfgReadFileContent(EFI_FILE_PROTOCOL* File, void** Buffer, UINTN* Size, UINTN ExtraSize) {
  if (!File || !Size || !Buffer) return EFI_INVALID_PARAMETER;
  *Buffer = nullptr;
  UINT64 FileSize = 0;
  TRY(File->SetPosition(File, ~UINT64(0)));
  TRY(File->GetPosition(File, &FileSize));
  TRY(File->SetPosition(File, 0));
  if (FileSize > ~UINTN(0) - ExtraSize - 1) return EFI_OUT_OF_RESOURCES;
  void* Data = PoolAllocZeroed(UINTN(FileSize) + ExtraSize + (FileSize + ExtraSize == 0 ? 1 : 0));
  if (!Data) return EFI_OUT_OF_RESOURCES;
  UINTN Read = UINTN(FileSize);
  const EFI_STATUS Status = File->Read(File, &Read, Data);
  if (EFI_ERROR(Status) || Read != FileSize) {
    PoolFree(Data);
    return EFI_BAD_BUFFER_SIZE;
  }
  *Size = UINTN(FileSize);
  *Buffer = Data;
  return EFI_SUCCESS;
}

void SbCfgCloseFile(EFI_FILE_PROTOCOL* File) {
  if (File) File->Close(File);
}

EFI_STATUS SbCfgIntToOctets(const UINTN* Integer, UINTN WordCount, UINT8* OctetString, UINTN OctetCount) {
  const auto* In = reinterpret_cast<const UINT8*>(Integer);
  const UINTN InCount = WordCount * sizeof(UINTN);
  UINTN Index = 0;
  for (; Index < InCount && Index < OctetCount; Index++) OctetString[OctetCount - 1 - Index] = In[Index];
  for (UINTN Rest = Index; Rest < InCount; Rest++) {
    if (In[Rest] != 0) return EFI_BUFFER_TOO_SMALL;
  }
  for (UINTN Front = Index; Front < OctetCount; Front++) OctetString[OctetCount - 1 - Front] = 0;
  return EFI_SUCCESS;
}

EFI_STATUS SbCfgStrToGuid(const CHAR16* String, UINTN Length, EFI_GUID* Guid) {
  auto* Text = static_cast<CHAR16*>(PoolAllocZeroed((Length + 1) * sizeof(CHAR16)));
  if (!Text) return EFI_OUT_OF_RESOURCES;
  Defer Free([&] { PoolFree(Text); });
  for (UINTN Index = 0; Index < Length && String[Index]; Index++) Text[Index] = String[Index];
  const UINTN End = StrLength(Text);
  // The fields go into a temporary: refused text leaves the owner as it was.
  EFI_GUID Parsed = {};
  UINTN At = 0;
  auto Field = [&](UINT64* Value) {
    UINTN Dash = At;
    while (Dash < End && Text[Dash] != u'-') Dash++;
    if (Dash >= End) return false;
    Text[Dash] = 0;
    *Value = StrParseHex(Text + At);
    At = Dash + 1;
    return true;
  };
  auto Pair = [&](UINT8* Byte) {
    if (At + 2 > End) return false;
    CHAR16 Digits[3] = {Text[At], Text[At + 1], 0};
    *Byte = UINT8(StrParseHex(Digits));
    At += 2;
    return true;
  };
  UINT64 Value = 0;
  if (!Field(&Value)) return EFI_NOT_FOUND;
  Parsed.Data1 = UINT32(Value);
  if (!Field(&Value)) return EFI_NOT_FOUND;
  Parsed.Data2 = UINT16(Value);
  if (!Field(&Value)) return EFI_NOT_FOUND;
  Parsed.Data3 = UINT16(Value);
  if (!Pair(&Parsed.Data4[0]) || !Pair(&Parsed.Data4[1])) return EFI_NOT_FOUND;
  if (At >= End || Text[At] != u'-') return EFI_NOT_FOUND;
  At++;
  for (UINTN Index = 2; Index < 8; Index++) {
    if (!Pair(&Parsed.Data4[Index])) return EFI_NOT_FOUND;
  }
  *Guid = Parsed;
  return EFI_SUCCESS;
}
