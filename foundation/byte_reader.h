// A bounded view over outside bytes. Every read is checked; a read past the end yields zeros and marks the
// reader overrun, so a parser takes all its fields and tests Overran() once.
#pragma once

#include <span>

#include "uefi/base.h"

class ByteReader {
 public:
  ByteReader(const void* Data, UINTN Size) : Data_(static_cast<const UINT8*>(Data)), Size_(Size) {}
  explicit ByteReader(std::span<const UINT8> Bytes) : ByteReader(Bytes.data(), Bytes.size()) {}

  template <typename T>
  T Take() {
    T Value{};
    if (Reserve(sizeof(T))) __builtin_memcpy(&Value, Data_ + Offset_ - sizeof(T), sizeof(T));
    return Value;
  }

  // A view of the next Count bytes, or an empty span when they are not all there.
  std::span<const UINT8> TakeBytes(UINTN Count) {
    if (!Reserve(Count)) return {};
    return {Data_ + Offset_ - Count, Count};
  }

  // Points at the next Count bytes without copying, or NULL when they are not all there.
  template <typename T>
  const T* TakeRecord(UINTN Count = 1) {
    if (Count != 0 && sizeof(T) > ~UINTN(0) / Count) {
      Overran_ = true;
      return nullptr;
    }
    auto Bytes = TakeBytes(sizeof(T) * Count);
    return Bytes.empty() && Count != 0 ? nullptr : reinterpret_cast<const T*>(Bytes.data());
  }

  void Skip(UINTN Count) { Reserve(Count); }

  // Moves to an absolute offset; one beyond the end overruns.
  void Seek(UINTN Offset) {
    if (Offset > Size_) {
      Overran_ = true;
      Offset_ = Size_;
    } else {
      Offset_ = Offset;
    }
  }

  // A reader over the next Count bytes, which this reader then skips.
  ByteReader Sub(UINTN Count) {
    auto Bytes = TakeBytes(Count);
    ByteReader Inner(Bytes.data(), Bytes.size());
    if (Overran_) Inner.Overran_ = true;
    return Inner;
  }

  UINTN Offset() const { return Offset_; }
  UINTN Remaining() const { return Size_ - Offset_; }
  bool AtEnd() const { return Offset_ == Size_; }
  bool Overran() const { return Overran_; }
  const UINT8* Here() const { return Data_ + Offset_; }

 private:
  bool Reserve(UINTN Count) {
    if (Overran_ || Count > Size_ - Offset_) {
      Overran_ = true;
      return false;
    }
    Offset_ += Count;
    return true;
  }

  const UINT8* Data_;
  UINTN Size_;
  UINTN Offset_ = 0;
  bool Overran_ = false;
};
