// SHA-1 and the SHA-2 digests, computed by OpenSSL's libcrypto: its own record types are opaque here, so the
// firmware needs none of its headers.
#pragma once

#include "uefi/base.h"

enum DIGEST_KIND : UINT8 { DIGEST_SHA1, DIGEST_SHA256, DIGEST_SHA384, DIGEST_SHA512 };

constexpr UINTN DIGEST_MAX_SIZE = 64;
// Large enough for each of libcrypto's context records (SHA-512's is the largest, 216 bytes).
constexpr UINTN DIGEST_STATE_SIZE = 224;

struct DIGEST_CONTEXT {
  alignas(16) UINT8 State[DIGEST_STATE_SIZE];
  DIGEST_KIND Kind;
};

UINTN DigestSize(DIGEST_KIND Kind);
// The size of libcrypto's own context record for Kind.
UINTN DigestStateSize(DIGEST_KIND Kind);
bool DigestInit(DIGEST_CONTEXT* Context, DIGEST_KIND Kind);
bool DigestUpdate(DIGEST_CONTEXT* Context, const void* Data, UINTN Size);
// Writes DigestSize(Kind) bytes.
bool DigestFinal(DIGEST_CONTEXT* Context, UINT8* Digest);

// The digest calls over a raw libcrypto record, for callers that keep their own context memory.
bool DigestRawInit(DIGEST_KIND Kind, void* State);
bool DigestRawUpdate(DIGEST_KIND Kind, void* State, const void* Data, UINTN Size);
bool DigestRawFinal(DIGEST_KIND Kind, void* State, UINT8* Digest);

// libcrypto's DER header reader: returns 0x80 or more on a malformed header, else the constructed bit (0x20)
// and whether the length was indefinite (1).
extern "C" int ASN1_get_object(const unsigned char** Data, long* Length, int* Tag, int* Class, long Limit);
