// Status-code reporting of DXE images.
#include "libraries/dxe-services/status_code.h"

#include "foundation/memory/memory.h"
#include "foundation/services/services.h"
#include "libraries/dxe-services/tables_events.h"

namespace {
EFI_STATUS_CODE_RUNTIME_PROTOCOL* Cached = nullptr;

constexpr UINTN STACK_RECORD_SIZE = 512;
constexpr UINTN HEADER_SIZE = sizeof(EFI_STATUS_CODE_DATA);
constexpr UINTN MAX_DATA_SIZE = 0xFFFF;
}  // namespace

EFI_STATUS_CODE_RUNTIME_PROTOCOL* StatusCodeFindProtocol() {
  if (Cached == nullptr && LibBootServices != nullptr && LibBootServices->LocateProtocol != nullptr) {
    void* Interface = nullptr;
    if (!EFI_ERROR(LibBootServices->LocateProtocol(&EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, nullptr, &Interface))) {
      Cached = static_cast<EFI_STATUS_CODE_RUNTIME_PROTOCOL*>(Interface);
    }
  }
  return Cached;
}

EFI_STATUS StatusCodeReportWorker(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                  const EFI_GUID* CallerId, const EFI_STATUS_CODE_DATA* Data) {
  if (!StatusCodeTypeEnabled(Type)) return EFI_UNSUPPORTED;
  EFI_STATUS_CODE_RUNTIME_PROTOCOL* Protocol = StatusCodeFindProtocol();
  if (Protocol == nullptr) return EFI_UNSUPPORTED;
  return Protocol->ReportStatusCode(Type, Value, Instance, CallerId, Data);
}

EFI_STATUS StatusCodeReport(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) {
  return StatusCodeReportWorker(Type, Value, 0, &IMAGE_CALLER_ID_GUID, nullptr);
}

EFI_STATUS StatusCodeReportWithData(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                    const EFI_GUID* CallerId, const EFI_GUID* DataType, const void* Data,
                                    UINTN DataSize) {
  if (LibBootServices == nullptr || LibBootServices->AllocatePool == nullptr || LibBootServices->FreePool == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // The header states the size in 16 bits: a larger record would be read short.
  if (DataSize > MAX_DATA_SIZE) return EFI_INVALID_PARAMETER;

  // Pool only where the allocator may run; above that the record lives on the stack.
  void* Pool = nullptr;
  if (CurrentTpl() <= TPL_NOTIFY) {
    if (EFI_ERROR(LibBootServices->AllocatePool(EfiBootServicesData, HEADER_SIZE + DataSize, &Pool))) Pool = nullptr;
  }
  alignas(8) UINT8 Stack[STACK_RECORD_SIZE];
  if (Pool == nullptr && DataSize > STACK_RECORD_SIZE - HEADER_SIZE) return EFI_OUT_OF_RESOURCES;
  auto* Record = static_cast<EFI_STATUS_CODE_DATA*>(Pool != nullptr ? Pool : Stack);

  Record->HeaderSize = HEADER_SIZE;
  Record->Size = UINT16(DataSize);
  Record->Type = DataType != nullptr ? *DataType : EFI_STATUS_CODE_SPECIFIC_DATA_GUID;
  if (Data != nullptr) MemCopy(Record + 1, Data, DataSize);
  const EFI_STATUS Status =
      StatusCodeReportWorker(Type, Value, Instance, CallerId != nullptr ? CallerId : &IMAGE_CALLER_ID_GUID, Record);
  if (Pool != nullptr) LibBootServices->FreePool(Pool);
  return Status;
}
