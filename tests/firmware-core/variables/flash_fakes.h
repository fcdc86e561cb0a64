// Media for the variable store's tests: memory that behaves like flash (a write only clears bits, and
// power can be cut after a given number of writes and erases), and a CFI flash part answering the Intel commands.
#pragma once

#include <vector>

#include "firmware-core/variables/cfi_flash.h"
#include "firmware-core/variables/storage.h"

class MemoryFlash {
 public:
  explicit MemoryFlash(UINT64 Size, UINT32 BlockSize = 0x1000) : Bytes(Size, 0xFF) {
    Storage_ = {.Size = Size,
                .EraseBlockSize = BlockSize,
                .Read = Read,
                .Write = Write,
                .Erase = Erase,
                .WriteInOrder = nullptr,
                .Context = this,
                .Virtualize = nullptr};
  }
  VARIABLE_STORAGE* Storage() { return &Storage_; }
  // The next write or erase after Count more of them lands only half way, and the medium is dead from then on.
  void CutPowerAfter(int Count) { WritesLeft_ = Count; }
  void PowerOn() {
    WritesLeft_ = -1;
    Dead_ = false;
  }
  bool Dead() const { return Dead_; }

  std::vector<UINT8> Bytes;
  int SetBitWrites = 0;  // writes that would need a bit to go from 0 to 1, which flash cannot do
  int Writes = 0;
  int Erases = 0;
  int Steps() const { return Writes + Erases; }

 private:
  static MemoryFlash* Of(VARIABLE_STORAGE* This) { return static_cast<MemoryFlash*>(This->Context); }
  static EFI_STATUS Read(VARIABLE_STORAGE* This, UINT64 Offset, UINTN Length, void* Buffer) {
    if (!VariableStorageRangeFits(This, Offset, Length) || Of(This)->Dead_) return EFI_DEVICE_ERROR;
    __builtin_memcpy(Buffer, Of(This)->Bytes.data() + Offset, Length);
    return EFI_SUCCESS;
  }
  static EFI_STATUS Write(VARIABLE_STORAGE* This, UINT64 Offset, UINTN Length, const void* Buffer) {
    MemoryFlash* Flash = Of(This);
    if (!VariableStorageRangeFits(This, Offset, Length) || Flash->Dead_) return EFI_DEVICE_ERROR;
    UINTN Landing = Length;
    if (Flash->WritesLeft_ == 0) {
      Landing = Length / 2;
      Flash->Dead_ = true;
    } else if (Flash->WritesLeft_ > 0) {
      Flash->WritesLeft_--;
    }
    const auto* Bytes = static_cast<const UINT8*>(Buffer);
    for (UINTN Index = 0; Index < Landing; Index++) {
      UINT8& Cell = Flash->Bytes[Offset + Index];
      if ((Cell & Bytes[Index]) != Bytes[Index]) Flash->SetBitWrites++;
      Cell &= Bytes[Index];
    }
    Flash->Writes++;
    return Flash->Dead_ ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  }
  static EFI_STATUS Erase(VARIABLE_STORAGE* This, UINT64 Offset, UINTN Length) {
    MemoryFlash* Flash = Of(This);
    if (!VariableStorageRangeFits(This, Offset, Length) || Flash->Dead_) return EFI_DEVICE_ERROR;
    if (Offset % This->EraseBlockSize || Length % This->EraseBlockSize) return EFI_INVALID_PARAMETER;
    Flash->Erases++;
    if (Flash->WritesLeft_ == 0) {
      Flash->Dead_ = true;
      Length /= 2;
    } else if (Flash->WritesLeft_ > 0) {
      Flash->WritesLeft_--;
    }
    __builtin_memset(Flash->Bytes.data() + Offset, 0xFF, Length);
    return Flash->Dead_ ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  }

  VARIABLE_STORAGE Storage_;
  int WritesLeft_ = -1;
  bool Dead_ = false;
};

// A byte-wide CFI part: read array, query, read status, clear status, block erase, byte program and, when
// BufferShift is not 0, write to buffer with buffers of 2^BufferShift bytes.
class FakeCfiPart {
 public:
  FakeCfiPart(UINT32 Size, UINT32 BlockSize, UINT8 BufferShift = 8)
      : Bytes(Size, 0xFF), BlockSize_(BlockSize), BufferSize_(BufferShift ? 1u << BufferShift : 0) {
    Query_.assign(0x40, 0);
    Query_[0x10] = 'Q';
    Query_[0x11] = 'R';
    Query_[0x12] = 'Y';
    Query_[0x27] = UINT8(__builtin_ctz(Size));
    Query_[0x2A] = BufferShift;
    Query_[0x2C] = 1;
    const UINT32 Blocks = Size / BlockSize - 1;
    Query_[0x2D] = UINT8(Blocks);
    Query_[0x2E] = UINT8(Blocks >> 8);
    Query_[0x2F] = UINT8(BlockSize >> 8);
    Query_[0x30] = UINT8(BlockSize >> 16);
  }
  CFI_BUS Bus() { return {Read8, Write8, this}; }

  std::vector<UINT8> Bytes;
  bool WriteProtected = false;  // programs and erases fail with the status error bits
  bool DropWrites = false;      // programs report success and change nothing
  int Commands = 0;
  int BufferWrites = 0;
  int ReadArrayCommands = 0;  // each costs an emulated part a remapping of the flash

 private:
  enum class MODE { Array, Query, Status, Program, EraseSetup, BufferCount, BufferData, BufferConfirm };
  static FakeCfiPart* Of(CFI_BUS* Bus) { return static_cast<FakeCfiPart*>(Bus->Context); }
  static UINT8 Read8(CFI_BUS* Bus, UINT64 Offset) {
    FakeCfiPart* Part = Of(Bus);
    switch (Part->Mode_) {
      case MODE::Array: return Part->Bytes.at(Offset);
      case MODE::Query: return Offset < Part->Query_.size() ? Part->Query_[Offset] : 0;
      default: return Part->Status_;
    }
  }
  static void Write8(CFI_BUS* Bus, UINT64 Offset, UINT8 Value) {
    FakeCfiPart* Part = Of(Bus);
    Part->Commands++;
    if (Part->Mode_ == MODE::BufferCount) {
      Part->Remaining_ = UINT32(Value) + 1;
      Part->Window_ = Offset / Part->BufferSize_ * Part->BufferSize_;
      Part->Mode_ = Part->Remaining_ <= Part->BufferSize_ ? MODE::BufferData : MODE::Status;
      if (Part->Mode_ == MODE::Status) Part->Status_ = 0x80 | 0x30;
      return;
    }
    if (Part->Mode_ == MODE::BufferData) {
      if (Offset < Part->Window_ || Offset >= Part->Window_ + Part->BufferSize_) {
        Part->Status_ = 0x80 | 0x10;  // outside the buffer's window
      } else if (Part->WriteProtected) {
        Part->Status_ = 0x80 | 0x10 | 0x02;
      } else if (!Part->DropWrites) {
        Part->Bytes.at(Offset) &= Value;
      }
      if (--Part->Remaining_ == 0) Part->Mode_ = MODE::BufferConfirm;
      return;
    }
    if (Part->Mode_ == MODE::BufferConfirm) {
      Part->Mode_ = MODE::Status;
      Part->BufferWrites++;
      if (Value != 0xD0) Part->Status_ = 0x80 | 0x30;
      return;
    }
    if (Part->Mode_ == MODE::Program) {
      if (Part->WriteProtected) {
        Part->Status_ = 0x80 | 0x10 | 0x02;
      } else if (!Part->DropWrites) {
        Part->Bytes.at(Offset) &= Value;
      }
      Part->Mode_ = MODE::Status;
      return;
    }
    if (Part->Mode_ == MODE::EraseSetup) {
      Part->Mode_ = MODE::Status;
      if (Value != 0xD0) {
        Part->Status_ = 0x80 | 0x30;
      } else if (Part->WriteProtected) {
        Part->Status_ = 0x80 | 0x20 | 0x02;
      } else {
        const UINT64 Block = Offset / Part->BlockSize_ * Part->BlockSize_;
        std::fill(Part->Bytes.begin() + Block, Part->Bytes.begin() + Block + Part->BlockSize_, 0xFF);
      }
      return;
    }
    switch (Value) {
      case 0xFF:
        Part->Mode_ = MODE::Array;
        Part->ReadArrayCommands++;
        break;
      case 0x98: Part->Mode_ = MODE::Query; break;
      case 0x70: Part->Mode_ = MODE::Status; break;
      case 0x50: Part->Status_ = 0x80; break;
      case 0x40:
      case 0x10: Part->Mode_ = MODE::Program; break;
      case 0x20: Part->Mode_ = MODE::EraseSetup; break;
      case 0xE8:
        if (Part->BufferSize_) Part->Mode_ = MODE::BufferCount;
        break;
      default: break;
    }
  }

  std::vector<UINT8> Query_;
  UINT32 BlockSize_;
  UINT32 BufferSize_;
  UINT32 Remaining_ = 0;
  UINT64 Window_ = 0;
  MODE Mode_ = MODE::Array;
  UINT8 Status_ = 0x80;
};
