// The MD5 digest that CHAP responses are made of, from its four rounds of sixteen steps.
#include "foundation/memory/memory.h"
#include "network/iscsi/session/iscsi_session.h"

namespace {

using MD5_AUX = UINT32 (*)(UINT32 X, UINT32 Y, UINT32 Z);

UINT32 Md5AuxF(UINT32 X, UINT32 Y, UINT32 Z) { return (X & Y) | (~X & Z); }
UINT32 Md5AuxG(UINT32 X, UINT32 Y, UINT32 Z) { return (X & Z) | (Y & ~Z); }
UINT32 Md5AuxH(UINT32 X, UINT32 Y, UINT32 Z) { return X ^ Y ^ Z; }
UINT32 Md5AuxI(UINT32 X, UINT32 Y, UINT32 Z) { return Y ^ (X | ~Z); }

struct MD5_ROUND {
  MD5_AUX Aux;
  UINT8 FirstWord;
  UINT8 WordStep;
  UINT8 Shifts[4];
};

constexpr MD5_ROUND MD5_ROUNDS[] = {
    {Md5AuxF, 0, 1, {7, 12, 17, 22}},
    {Md5AuxG, 1, 5, {5, 9, 14, 20}},
    {Md5AuxH, 5, 3, {4, 11, 16, 23}},
    {Md5AuxI, 0, 7, {6, 10, 15, 21}},
};

// The integer parts of 2^32 * |sin(i)| for i = 1 .. 64.
constexpr UINT32 MD5_SINES[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

UINT32 RotateLeft(UINT32 Value, UINT32 Count) { return Value << Count | Value >> (32 - Count); }

void Md5Transform(MD5_STATE* State) {
  UINT32 Words[16];
  for (UINTN Index = 0; Index < 16; ++Index) Words[Index] = MemReadUnaligned32(State->Block + 4 * Index);
  UINT32 A = State->A, B = State->B, C = State->C, D = State->D;
  for (UINTN Round = 0; Round < 4; ++Round) {
    const MD5_ROUND& R = MD5_ROUNDS[Round];
    for (UINTN Step = 0; Step < 16; ++Step) {
      const UINT32 Word = Words[(R.FirstWord + R.WordStep * Step) % 16];
      const UINT32 Sum = A + R.Aux(B, C, D) + Word + MD5_SINES[16 * Round + Step];
      const UINT32 Next = B + RotateLeft(Sum, R.Shifts[Step % 4]);
      A = D;
      D = C;
      C = B;
      B = Next;
    }
  }
  State->A += A;
  State->B += B;
  State->C += C;
  State->D += D;
}

void Md5AbsorbBytes(MD5_STATE* State, const UINT8* Data, UINTN Length) {
  while (Length != 0) {
    UINTN Take = 64 - UINTN(State->BlockLength);
    if (Take > Length) Take = Length;
    MemCopy(State->Block + State->BlockLength, Data, Take);
    State->BlockLength += Take;
    Data += Take;
    Length -= Take;
    if (State->BlockLength == 64) {
      Md5Transform(State);
      State->BlockLength = 0;
    }
  }
}

}  // namespace

EFI_STATUS ChapMd5Start(MD5_STATE* State) {
  MemZero(State, sizeof(*State));
  State->A = 0x67452301;
  State->B = 0xefcdab89;
  State->C = 0x98badcfe;
  State->D = 0x10325476;
  return EFI_SUCCESS;
}

EFI_STATUS ChapMd5Add(MD5_STATE* State, const void* Data, UINTN Length) {
  if (EFI_ERROR(State->Status)) return State->Status;
  Md5AbsorbBytes(State, static_cast<const UINT8*>(Data), Length);
  State->TotalLength += Length;
  return EFI_SUCCESS;
}

EFI_STATUS ChapMd5Finish(MD5_STATE* State, UINT8* Digest) {
  if (EFI_ERROR(State->Status)) return State->Status;
  const UINT64 Bits = State->TotalLength * 8;
  static constexpr UINT8 PADDING[64] = {0x80};
  const UINTN Used = UINTN(State->BlockLength);
  Md5AbsorbBytes(State, PADDING, Used < 56 ? 56 - Used : 120 - Used);
  UINT8 Length[8];
  MemWriteUnaligned64(Length, Bits);
  Md5AbsorbBytes(State, Length, sizeof(Length));
  MemWriteUnaligned32(Digest, State->A);
  MemWriteUnaligned32(Digest + 4, State->B);
  MemWriteUnaligned32(Digest + 8, State->C);
  MemWriteUnaligned32(Digest + 12, State->D);
  // Nothing of the message stays behind; the state only says that it is spent.
  MemZero(State, sizeof(*State));
  State->Status = EFI_ALREADY_STARTED;
  return EFI_SUCCESS;
}
