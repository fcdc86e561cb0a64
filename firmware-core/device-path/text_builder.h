// A growing UCS-2 text in pool memory, for the device-path printers.
#pragma once

#include "foundation/memory/pool.h"
#include "uefi/base.h"

class TEXT_BUILDER {
 public:
  TEXT_BUILDER() = default;
  TEXT_BUILDER(const TEXT_BUILDER&) = delete;
  TEXT_BUILDER& operator=(const TEXT_BUILDER&) = delete;
  ~TEXT_BUILDER() {
    if (Buffer_) PoolFree(Buffer_);
  }

  void Char(CHAR16 Char) {
    if (!Reserve(1)) return;
    Buffer_[Length_++] = Char;
    Buffer_[Length_] = 0;
  }
  void Ascii(const char* Text) {
    for (; *Text; Text++) Char(CHAR16(UINT8(*Text)));
  }
  void Digits(UINT64 Value, UINT32 Base, UINTN MinimumDigits = 1) {
    CHAR16 Reversed[24];
    UINTN Count = 0;
    do {
      const UINT32 Digit = UINT32(Value % Base);
      Reversed[Count++] = CHAR16(Digit < 10 ? u'0' + Digit : u'A' + Digit - 10);
      Value /= Base;
    } while (Value != 0 || Count < MinimumDigits);
    while (Count) Char(Reversed[--Count]);
  }
  void Hex(UINT64 Value) {
    Ascii("0x");
    Digits(Value, 16);
  }
  void Decimal(UINT64 Value) { Digits(Value, 10); }
  void Guid(const EFI_GUID& Guid) {
    Digits(Guid.Data1, 16, 8);
    Char(u'-');
    Digits(Guid.Data2, 16, 4);
    Char(u'-');
    Digits(Guid.Data3, 16, 4);
    Char(u'-');
    for (UINTN Index = 0; Index < 8; Index++) {
      if (Index == 2) Char(u'-');
      Digits(Guid.Data4[Index], 16, 2);
    }
  }
  UINTN Length() const { return Length_; }
  void Truncate(UINTN Length) {
    if (Length < Length_ && Buffer_) Buffer_[Length_ = Length] = 0;
  }
  bool Failed() const { return Failed_; }
  // The text, or NULL when memory ran out on the way; the caller frees it.
  CHAR16* Release() {
    if (!Reserve(0) || Failed_) return nullptr;
    CHAR16* Text = Buffer_;
    Buffer_ = nullptr;
    Length_ = Capacity_ = 0;
    return Text;
  }

 private:
  bool Reserve(UINTN More) {
    if (Failed_) return false;
    if (Buffer_ && Length_ + More + 1 <= Capacity_) return true;
    const UINTN Capacity = (Length_ + More + 1) * 2 + 32;
    auto* Grown = static_cast<CHAR16*>(PoolRealloc(Capacity_ * sizeof(CHAR16), Capacity * sizeof(CHAR16), Buffer_));
    if (!Grown) {
      Failed_ = true;
      return false;
    }
    if (!Buffer_) Grown[0] = 0;
    Buffer_ = Grown;
    Capacity_ = Capacity;
    return true;
  }

  CHAR16* Buffer_ = nullptr;
  UINTN Length_ = 0;
  UINTN Capacity_ = 0;
  bool Failed_ = false;
};
