// Authenticode and authenticated variables: certificates, signature lists, the certificate types and the
// image security databases.
#pragma once

#include "uefi/base.h"

using EFI_SHA1_HASH = UINT8[20];
using EFI_SHA224_HASH = UINT8[28];
using EFI_SHA256_HASH = UINT8[32];
using EFI_SHA384_HASH = UINT8[48];
using EFI_SHA512_HASH = UINT8[64];

#pragma pack(push, 1)

// The certificate table of a signed image is a run of these, each 8-byte aligned.
constexpr UINT16 WIN_CERT_REVISION = 0x0200;
constexpr UINT16 WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002;
constexpr UINT16 WIN_CERT_TYPE_EFI_PKCS115 = 0x0EF0;
constexpr UINT16 WIN_CERT_TYPE_EFI_GUID = 0x0EF1;

// dwLength counts the whole certificate, this header included.
struct WIN_CERTIFICATE {
  UINT32 dwLength;
  UINT16 wRevision;
  UINT16 wCertificateType;
  // bCertificate follows.
};
static_assert(sizeof(WIN_CERTIFICATE) == 8);

struct WIN_CERTIFICATE_UEFI_GUID {
  WIN_CERTIFICATE Hdr;
  EFI_GUID CertType;
  UINT8 CertData[1];
};
static_assert(offsetof(WIN_CERTIFICATE_UEFI_GUID, CertData) == 24);

struct WIN_CERTIFICATE_EFI_PKCS1_15 {
  WIN_CERTIFICATE Hdr;
  EFI_GUID HashAlgorithm;
  // The signature follows.
};
static_assert(sizeof(WIN_CERTIFICATE_EFI_PKCS1_15) == 24);

struct WIN_CERTIFICATE_EFI_PKCS {
  WIN_CERTIFICATE Hdr;
  // The PKCS#7 SignedData follows.
};

inline constexpr EFI_GUID EFI_CERT_TYPE_RSA2048_SHA256_GUID = {
    0xa7717414, 0xc616, 0x4977, {0x94, 0x20, 0x84, 0x47, 0x12, 0xa7, 0x35, 0xbf}};
inline constexpr EFI_GUID EFI_CERT_TYPE_PKCS7_GUID = {
    0x4aafd29d, 0x68df, 0x49ee, {0x8a, 0xa9, 0x34, 0x7d, 0x37, 0x56, 0x65, 0xa7}};

struct EFI_CERT_BLOCK_RSA_2048_SHA256 {
  EFI_GUID HashType;
  UINT8 PublicKey[256];
  UINT8 Signature[256];
};
static_assert(sizeof(EFI_CERT_BLOCK_RSA_2048_SHA256) == 528);

// Signature lists, as the key databases hold them: this header, SignatureHeaderSize bytes of header, then
// entries of SignatureSize bytes each, every one an owner GUID followed by the signature data.
struct EFI_SIGNATURE_DATA {
  EFI_GUID SignatureOwner;
  UINT8 SignatureData[1];
};
static_assert(offsetof(EFI_SIGNATURE_DATA, SignatureData) == 16);

struct EFI_SIGNATURE_LIST {
  EFI_GUID SignatureType;
  UINT32 SignatureListSize;
  UINT32 SignatureHeaderSize;
  UINT32 SignatureSize;
};
static_assert(sizeof(EFI_SIGNATURE_LIST) == 28);

struct EFI_CERT_X509_SHA256 {
  EFI_SHA256_HASH ToBeSignedHash;
  EFI_TIME TimeOfRevocation;
};
static_assert(sizeof(EFI_CERT_X509_SHA256) == 48);

struct EFI_CERT_X509_SHA384 {
  EFI_SHA384_HASH ToBeSignedHash;
  EFI_TIME TimeOfRevocation;
};
static_assert(sizeof(EFI_CERT_X509_SHA384) == 64);

struct EFI_CERT_X509_SHA512 {
  EFI_SHA512_HASH ToBeSignedHash;
  EFI_TIME TimeOfRevocation;
};
static_assert(sizeof(EFI_CERT_X509_SHA512) == 80);

// Authenticated variables: the descriptor that precedes the data of a time-based authenticated write.
struct EFI_VARIABLE_AUTHENTICATION {
  UINT64 MonotonicCount;
  WIN_CERTIFICATE_UEFI_GUID AuthInfo;
};

struct EFI_VARIABLE_AUTHENTICATION_2 {
  EFI_TIME TimeStamp;
  WIN_CERTIFICATE_UEFI_GUID AuthInfo;
};
static_assert(offsetof(EFI_VARIABLE_AUTHENTICATION_2, AuthInfo) == 16);
static_assert(offsetof(EFI_VARIABLE_AUTHENTICATION_2, AuthInfo.CertData) == 40);

#pragma pack(pop)

// Signature types.
inline constexpr EFI_GUID EFI_CERT_SHA256_GUID = {
    0xc1c41626, 0x504c, 0x4092, {0xac, 0xa9, 0x41, 0xf9, 0x36, 0x93, 0x43, 0x28}};
inline constexpr EFI_GUID EFI_CERT_RSA2048_GUID = {
    0x3c5766e8, 0x269c, 0x4e34, {0xaa, 0x14, 0xed, 0x77, 0x6e, 0x85, 0xb3, 0xb6}};
inline constexpr EFI_GUID EFI_CERT_RSA2048_SHA256_GUID = {
    0xe2b36190, 0x879b, 0x4a3d, {0xad, 0x8d, 0xf2, 0xe7, 0xbb, 0xa3, 0x27, 0x84}};
inline constexpr EFI_GUID EFI_CERT_SHA1_GUID = {
    0x826ca512, 0xcf10, 0x4ac9, {0xb1, 0x87, 0xbe, 0x01, 0x49, 0x66, 0x31, 0xbd}};
inline constexpr EFI_GUID EFI_CERT_RSA2048_SHA1_GUID = {
    0x67f8444f, 0x8743, 0x48f1, {0xa3, 0x28, 0x1e, 0xaa, 0xb8, 0x73, 0x60, 0x80}};
inline constexpr EFI_GUID EFI_CERT_X509_GUID = {
    0xa5c059a1, 0x94e4, 0x4aa7, {0x87, 0xb5, 0xab, 0x15, 0x5c, 0x2b, 0xf0, 0x72}};
inline constexpr EFI_GUID EFI_CERT_SHA224_GUID = {
    0x0b6e5233, 0xa65c, 0x44c9, {0x94, 0x07, 0xd9, 0xab, 0x83, 0xbf, 0xc8, 0xbd}};
inline constexpr EFI_GUID EFI_CERT_SHA384_GUID = {
    0xff3e5307, 0x9fd0, 0x48c9, {0x85, 0xf1, 0x8a, 0xd5, 0x6c, 0x70, 0x1e, 0x01}};
inline constexpr EFI_GUID EFI_CERT_SHA512_GUID = {
    0x093e0fae, 0xa6c4, 0x4f50, {0x9f, 0x1b, 0xd4, 0x1e, 0x2b, 0x89, 0xc1, 0x9a}};
inline constexpr EFI_GUID EFI_CERT_X509_SHA256_GUID = {
    0x3bd2a492, 0x96c0, 0x4079, {0xb4, 0x20, 0xfc, 0xf9, 0x8e, 0xf1, 0x03, 0xed}};
inline constexpr EFI_GUID EFI_CERT_X509_SHA384_GUID = {
    0x7076876e, 0x80c2, 0x4ee6, {0xaa, 0xd2, 0x28, 0xb3, 0x49, 0xa6, 0x86, 0x5b}};
inline constexpr EFI_GUID EFI_CERT_X509_SHA512_GUID = {
    0x446dbf63, 0x2502, 0x4cda, {0xbc, 0xfa, 0x24, 0x65, 0xd2, 0xb0, 0xfe, 0x9d}};
inline constexpr EFI_GUID EFI_CERT_EXTERNAL_MANAGEMENT_GUID = {
    0x452e8ced, 0xdfff, 0x4b8c, {0xae, 0x01, 0x51, 0x18, 0x86, 0x2e, 0x68, 0x2c}};

// The image security databases: allowed, forbidden, timestamping and recovery signatures.
inline constexpr EFI_GUID EFI_IMAGE_SECURITY_DATABASE_GUID = {
    0xd719b2cb, 0x3d3a, 0x4596, {0xa3, 0xbc, 0xda, 0xd0, 0x0e, 0x67, 0x65, 0x6f}};
inline constexpr const CHAR16* EFI_IMAGE_SECURITY_DATABASE = u"db";
inline constexpr const CHAR16* EFI_IMAGE_SECURITY_DATABASE1 = u"dbx";
inline constexpr const CHAR16* EFI_IMAGE_SECURITY_DATABASE2 = u"dbt";
inline constexpr const CHAR16* EFI_IMAGE_SECURITY_DATABASE3 = u"dbr";
