// Pool allocation: everything the library allocates is boot-services data, and whoever receives a buffer frees it.
#pragma once

#include <utility>

#include "uefi/system_table.h"

void* PoolAllocOfType(EFI_MEMORY_TYPE Type, UINTN Size);
void* PoolAllocZeroedOfType(EFI_MEMORY_TYPE Type, UINTN Size);
void* PoolAllocCopyOfType(EFI_MEMORY_TYPE Type, UINTN Size, const void* Source);
// Always moves the data; on failure returns NULL and leaves OldBuffer as it was.
void* PoolReallocOfType(EFI_MEMORY_TYPE Type, UINTN OldSize, UINTN NewSize, void* OldBuffer);

void* PoolAlloc(UINTN Size);
void* PoolAllocZeroed(UINTN Size);
void* PoolAllocCopy(UINTN Size, const void* Source);
void* PoolRealloc(UINTN OldSize, UINTN NewSize, void* OldBuffer);
void PoolFree(void* Buffer);

// Owns one pool block; frees it when it goes out of scope unless Release() hands it over.
template <typename T = UINT8>
class PoolPtr {
 public:
  PoolPtr() = default;
  explicit PoolPtr(T* Block) : Block_(Block) {}
  PoolPtr(PoolPtr&& Other) : Block_(Other.Release()) {}
  PoolPtr& operator=(PoolPtr&& Other) {
    Reset(Other.Release());
    return *this;
  }
  PoolPtr(const PoolPtr&) = delete;
  PoolPtr& operator=(const PoolPtr&) = delete;
  ~PoolPtr() { Reset(); }

  void Reset(T* Block = nullptr) {
    if (Block_) PoolFree(Block_);
    Block_ = Block;
  }
  T* Release() { return std::exchange(Block_, nullptr); }
  T* Get() const { return Block_; }
  T* operator->() const { return Block_; }
  T& operator*() const { return *Block_; }
  T& operator[](UINTN Index) const { return Block_[Index]; }
  explicit operator bool() const { return Block_ != nullptr; }
  // For routines that hand back a new block through an out-parameter.
  T** Out() {
    Reset();
    return &Block_;
  }

 private:
  T* Block_ = nullptr;
};

// A pool block of bytes with its size.
class PoolBuffer {
 public:
  PoolBuffer() = default;
  PoolBuffer(PoolBuffer&&) = default;
  PoolBuffer& operator=(PoolBuffer&&) = default;

  EFI_STATUS Allocate(UINTN Size) {
    Bytes_.Reset(static_cast<UINT8*>(PoolAlloc(Size)));
    Size_ = Bytes_ ? Size : 0;
    return Bytes_ ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  UINT8* Data() const { return Bytes_.Get(); }
  UINTN Size() const { return Size_; }
  UINT8* Release() {
    Size_ = 0;
    return Bytes_.Release();
  }

 private:
  PoolPtr<UINT8> Bytes_;
  UINTN Size_ = 0;
};
