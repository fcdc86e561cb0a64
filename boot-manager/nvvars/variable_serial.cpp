// Variable serialisation: records appended to a growing buffer, walked back out of a serialised buffer with
// every field checked against the bytes that remain, and set into the variable store.
#include "boot-manager/nvvars/variable_serial.h"

#include "foundation/byte_reader.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"

namespace {

constexpr UINT32 AUTHENTICATED_WRITE_BITS = 0x10 | 0x20;

struct SERVAR_RECORD_VIEW {
  const UINT8* Name;
  UINT32 NameSize;
  EFI_GUID Vendor;
  UINT32 Attributes;
  UINT32 DataSize;
  const UINT8* Data;
  UINTN RecordSize;
};

// The name must be whole UCS-2 characters ending in NUL, or the record is not one.
EFI_STATUS SerVarParseRecord(const UINT8* Start, UINTN Remaining, SERVAR_RECORD_VIEW* View) {
  ByteReader Record(Start, Remaining);
  View->NameSize = Record.Take<UINT32>();
  if (Record.Overran()) return EFI_INVALID_PARAMETER;
  View->Name = Record.TakeBytes(View->NameSize).data();
  View->Vendor = Record.Take<EFI_GUID>();
  View->Attributes = Record.Take<UINT32>();
  View->DataSize = Record.Take<UINT32>();
  if (Record.Overran()) return EFI_INVALID_PARAMETER;
  View->Data = Record.TakeBytes(View->DataSize).data();
  if (Record.Overran()) return EFI_INVALID_PARAMETER;
  if (View->NameSize < sizeof(CHAR16) || View->NameSize % sizeof(CHAR16) != 0) return EFI_INVALID_PARAMETER;
  if (MemReadUnaligned16(View->Name + View->NameSize - sizeof(CHAR16)) != 0) return EFI_INVALID_PARAMETER;
  View->RecordSize = Remaining - Record.Remaining();
  return EFI_SUCCESS;
}

// A callback's failure ends the walk with that failure.
EFI_STATUS SerVarForEachInBuffer(SERVAR_CALLBACK Callback, void* Context, const UINT8* Buffer, UINTN Size) {
  for (UINTN Position = 0; Position < Size;) {
    SERVAR_RECORD_VIEW View;
    TRY(SerVarParseRecord(Buffer + Position, Size - Position, &View));
    PoolPtr<CHAR16> Name(static_cast<CHAR16*>(PoolAllocCopy(View.NameSize, View.Name)));
    if (!Name) return EFI_OUT_OF_RESOURCES;
    Position += View.RecordSize;
    TRY(Callback(Context, Name.Get(), &View.Vendor, View.Attributes, View.DataSize, View.Data));
  }
  return EFI_SUCCESS;
}

EFI_STATUS SerVarGrow(SERVAR_INSTANCE* Instance, UINT64 More) {
  if (Instance->Used + More <= Instance->Capacity) return EFI_SUCCESS;
  const UINT64 Capacity = (Instance->Used + More) * 2;
  auto* Grown = static_cast<UINT8*>(PoolAlloc(Capacity));
  if (Grown == nullptr) return EFI_OUT_OF_RESOURCES;
  if (Instance->Used) MemCopy(Grown, Instance->Buffer, Instance->Used);
  PoolFree(Instance->Buffer);
  Instance->Buffer = Grown;
  Instance->Capacity = Capacity;
  return EFI_SUCCESS;
}

void SerVarAppendBytes(SERVAR_INSTANCE* Instance, const void* Bytes, UINTN Size) {
  if (Size) MemCopy(Instance->Buffer + Instance->Used, Bytes, Size);
  Instance->Used += Size;
}

EFI_STATUS SerVarNoopCallback(void*, const CHAR16*, const EFI_GUID*, UINT32, UINT32, const void*) {
  return EFI_SUCCESS;
}

EFI_STATUS SerVarAddCallback(void* Context, const CHAR16* Name, const EFI_GUID* Vendor, UINT32 Attributes,
                             UINT32 DataSize, const void* Data) {
  return SerVarAddRecord(static_cast<SERVAR_INSTANCE*>(Context), Name, Vendor, Attributes, DataSize, Data);
}

struct SET_ALL_CONTEXT {
  EFI_STATUS FirstFailure;
};

// Always succeeds, so that the walk reaches every record; the first refusal is kept in the context.
EFI_STATUS SerVarSetVariableCallback(void* Context, const CHAR16* Name, const EFI_GUID* Vendor, UINT32 Attributes,
                                     UINT32 DataSize, const void* Data) {
  EFI_STATUS Status = LibRuntimeServices->SetVariable(Name, Vendor, Attributes, DataSize, Data);
  if (Status == EFI_SECURITY_VIOLATION && (Attributes & AUTHENTICATED_WRITE_BITS)) Status = EFI_SUCCESS;
  auto* SetAll = static_cast<SET_ALL_CONTEXT*>(Context);
  if (EFI_ERROR(Status) && !EFI_ERROR(SetAll->FirstFailure)) SetAll->FirstFailure = Status;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS SerVarNew(SERVAR_INSTANCE** Instance) {
  *Instance = static_cast<SERVAR_INSTANCE*>(PoolAllocZeroed(sizeof(SERVAR_INSTANCE)));
  if (*Instance == nullptr) return EFI_OUT_OF_RESOURCES;
  (*Instance)->Signature = SERVAR_SIGNATURE;
  return EFI_SUCCESS;
}

EFI_STATUS SerVarFree(SERVAR_INSTANCE* Instance) {
  if (Instance == nullptr || Instance->Signature != SERVAR_SIGNATURE) return EFI_INVALID_PARAMETER;
  Instance->Signature = 0;
  PoolFree(Instance->Buffer);
  PoolFree(Instance);
  return EFI_SUCCESS;
}

EFI_STATUS SerVarAddRecord(SERVAR_INSTANCE* Instance, const CHAR16* Name, const EFI_GUID* Vendor, UINT32 Attributes,
                           UINTN DataSize, const void* Data) {
  const UINT32 NameSize = UINT32((StrLength(Name) + 1) * sizeof(CHAR16));
  const UINT32 DataSize32 = UINT32(DataSize);
  TRY(SerVarGrow(Instance, UINT64(NameSize) + DataSize32 + SERVAR_RECORD_OVERHEAD));
  SerVarAppendBytes(Instance, &NameSize, sizeof(NameSize));
  SerVarAppendBytes(Instance, Name, NameSize);
  SerVarAppendBytes(Instance, Vendor, sizeof(EFI_GUID));
  SerVarAppendBytes(Instance, &Attributes, sizeof(Attributes));
  SerVarAppendBytes(Instance, &DataSize32, sizeof(DataSize32));
  SerVarAppendBytes(Instance, Data, DataSize32);
  return EFI_SUCCESS;
}

EFI_STATUS SerVarFromBuffer(SERVAR_INSTANCE** Instance, const void* Buffer, UINTN Size) {
  *Instance = nullptr;
  SERVAR_INSTANCE* Made = nullptr;
  TRY(SerVarNew(&Made));
  const auto* Bytes = static_cast<const UINT8*>(Buffer);
  EFI_STATUS Status = SerVarForEachInBuffer(SerVarNoopCallback, nullptr, Bytes, Size);
  if (!EFI_ERROR(Status)) Status = SerVarForEachInBuffer(SerVarAddCallback, Made, Bytes, Size);
  if (EFI_ERROR(Status)) {
    SerVarFree(Made);
    return Status;
  }
  *Instance = Made;
  return EFI_SUCCESS;
}

EFI_STATUS SerVarFromAllVariables(SERVAR_CALLBACK Filter, void* Context) {
  UINTN NameCapacity = sizeof(CHAR16);
  PoolPtr<CHAR16> Name(static_cast<CHAR16*>(PoolAllocZeroed(NameCapacity)));
  if (!Name) return EFI_OUT_OF_RESOURCES;
  UINTN DataCapacity = 0;
  PoolPtr<UINT8> Data;
  EFI_GUID Vendor = {};
  for (;;) {
    UINTN NameSize = NameCapacity;
    EFI_STATUS Status = LibRuntimeServices->GetNextVariableName(&NameSize, Name.Get(), &Vendor);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      auto* Larger = static_cast<CHAR16*>(PoolAllocZeroed(NameSize));
      if (Larger == nullptr) return EFI_OUT_OF_RESOURCES;
      MemCopy(Larger, Name.Get(), NameCapacity);
      Name.Reset(Larger);
      NameCapacity = NameSize;
      Status = LibRuntimeServices->GetNextVariableName(&NameSize, Name.Get(), &Vendor);
    }
    if (Status == EFI_NOT_FOUND) return EFI_SUCCESS;
    TRY(Status);

    UINT32 Attributes = 0;
    UINTN DataSize = DataCapacity;
    Status = LibRuntimeServices->GetVariable(Name.Get(), &Vendor, &Attributes, &DataSize, Data.Get());
    if (Status == EFI_BUFFER_TOO_SMALL) {
      Data.Reset(static_cast<UINT8*>(PoolAlloc(DataSize)));
      if (!Data) return EFI_OUT_OF_RESOURCES;
      DataCapacity = DataSize;
      Status = LibRuntimeServices->GetVariable(Name.Get(), &Vendor, &Attributes, &DataSize, Data.Get());
    }
    TRY(Status);
    TRY(Filter(Context, Name.Get(), &Vendor, Attributes, UINT32(DataSize), Data.Get()));
  }
}

EFI_STATUS SerVarForEach(SERVAR_INSTANCE* Instance, SERVAR_CALLBACK Callback, void* Context) {
  if (Instance->Buffer == nullptr || Instance->Used == 0) return EFI_SUCCESS;
  return SerVarForEachInBuffer(Callback, Context, Instance->Buffer, Instance->Used);
}

EFI_STATUS SerVarSetAll(SERVAR_INSTANCE* Instance) {
  SET_ALL_CONTEXT Context = {EFI_SUCCESS};
  TRY(SerVarForEach(Instance, SerVarSetVariableCallback, &Context));
  return Context.FirstFailure;
}

EFI_STATUS SerVarToBuffer(SERVAR_INSTANCE* Instance, void* Buffer, UINTN* Size) {
  if (Size == nullptr) return EFI_INVALID_PARAMETER;
  if (*Size < Instance->Used) {
    *Size = Instance->Used;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (Instance->Used) MemCopy(Buffer, Instance->Buffer, Instance->Used);
  *Size = Instance->Used;
  return EFI_SUCCESS;
}
