// One file held in memory behind the stand-in shell's file functions, for a fuzzer whose input is a file that a
// command or the script engine reads: every handle reads the same bytes.
#pragma once

#include <cstring>
#include <vector>

#include "foundation/memory/pool.h"
#include "shell/shell_protocol.h"

struct MEMORY_SHELL_FILE {
  static inline std::vector<UINT8> Bytes;
  static inline UINT64 Position = 0;

  static void Hold(const UINT8* Data, size_t Size) {
    Bytes.assign(Data, Data + Size);
    Position = 0;
  }
  // Puts the file's functions into Shell.
  static void Serve(EFI_SHELL_PROTOCOL& Shell) {
    Shell.ReadFile = Read;
    Shell.GetFilePosition = GetPosition;
    Shell.SetFilePosition = SetPosition;
    Shell.GetFileSize = GetSize;
    Shell.GetFileInfo = GetInfo;
  }

  static EFI_STATUS EFIAPI Read(SHELL_FILE_HANDLE, UINTN* Size, void* Buffer) {
    const UINT64 Left = Position < Bytes.size() ? Bytes.size() - Position : 0;
    *Size = *Size < Left ? *Size : UINTN(Left);
    if (*Size) std::memcpy(Buffer, Bytes.data() + Position, *Size);
    Position += *Size;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetPosition(SHELL_FILE_HANDLE, UINT64* At) {
    *At = Position;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetPosition(SHELL_FILE_HANDLE, UINT64 At) {
    Position = At;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetSize(SHELL_FILE_HANDLE, UINT64* Size) {
    *Size = Bytes.size();
    return EFI_SUCCESS;
  }
  static EFI_FILE_INFO* EFIAPI GetInfo(SHELL_FILE_HANDLE) {
    auto* Info = static_cast<EFI_FILE_INFO*>(PoolAllocZeroed(sizeof(EFI_FILE_INFO)));
    if (!Info) return nullptr;
    Info->Size = sizeof(EFI_FILE_INFO);
    Info->FileSize = Bytes.size();
    return Info;
  }
};
