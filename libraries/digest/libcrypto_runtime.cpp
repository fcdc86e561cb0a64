// What the libcrypto members that the firmware links (the SHA digests and the DER reader) expect of a C
// library: pool-backed allocators, the cleanse and string routines, and error and stack calls that keep nothing.
#include <stddef.h>

#include "foundation/memory/pool.h"

namespace {
// Every block handed out carries its size in front, so that realloc copies no more than the old block held.
struct BLOCK_HEADER {
  size_t Size;
  size_t Pad;
};
static_assert(sizeof(BLOCK_HEADER) == 16);

void* BlockAllocate(size_t Size) {
  if (Size > ~size_t(0) - sizeof(BLOCK_HEADER)) return nullptr;
  auto* Header = static_cast<BLOCK_HEADER*>(PoolAlloc(sizeof(BLOCK_HEADER) + Size));
  if (!Header) return nullptr;
  Header->Size = Size;
  return Header + 1;
}

void BlockFree(void* Block) {
  if (Block) PoolFree(static_cast<BLOCK_HEADER*>(Block) - 1);
}

void* BlockResize(void* Block, size_t Size) {
  if (!Block) return BlockAllocate(Size);
  void* Grown = BlockAllocate(Size);
  if (!Grown) return nullptr;
  const size_t Old = (static_cast<BLOCK_HEADER*>(Block) - 1)->Size;
  __builtin_memcpy(Grown, Block, Old < Size ? Old : Size);
  BlockFree(Block);
  return Grown;
}
}  // namespace

extern "C" {
// All zero: libcrypto picks its plain x86-64 code paths.
unsigned int OPENSSL_ia32cap_P[4] = {};

void* malloc(size_t Size) { return BlockAllocate(Size); }
void* realloc(void* Block, size_t Size) { return BlockResize(Block, Size); }
void free(void* Block) { BlockFree(Block); }

void* CRYPTO_malloc(size_t Size, const char*, int) { return BlockAllocate(Size); }
void* CRYPTO_zalloc(size_t Size, const char*, int) {
  void* Block = BlockAllocate(Size);
  if (Block) __builtin_memset(Block, 0, Size);
  return Block;
}
void* CRYPTO_realloc(void* Block, size_t Size, const char*, int) { return BlockResize(Block, Size); }
void CRYPTO_free(void* Block, const char*, int) { BlockFree(Block); }

void OPENSSL_cleanse(void* Data, size_t Size) {
  auto* Bytes = static_cast<volatile unsigned char*>(Data);
  while (Size--) *Bytes++ = 0;
}

size_t strlen(const char* Text) {
  size_t Length = 0;
  while (Text[Length]) Length++;
  return Length;
}

char* strncpy(char* To, const char* From, size_t Count) {
  size_t Index = 0;
  for (; Index < Count && From[Index]; Index++) To[Index] = From[Index];
  for (; Index < Count; Index++) To[Index] = 0;
  return To;
}

void ERR_new() {}
void ERR_set_debug(const char*, int, const char*) {}
void ERR_set_error(int, int, const char*, ...) {}
int OPENSSL_sk_num(const void*) { return -1; }
void* OPENSSL_sk_value(const void*, int) { return nullptr; }

// The guard that libcrypto's SHA-1 checks is read, not written, so a mismatch means a corrupted stack.
[[noreturn]] void __stack_chk_fail() { __builtin_trap(); }
}
