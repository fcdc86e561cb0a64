// Status-code reporting of a PEI image: filtered by the image's property mask, sent through the services
// table, and handed to the image's own fallback hook while no status-code PPI exists.
#include "libraries/pei-services/pei_library.h"

namespace {
constexpr UINTN EXTENDED_DATA_BUFFER_SIZE = 512;
}  // namespace

// The fallback hooks of this build record nothing.
EFI_STATUS StatusCodeOemHookInit() { return EFI_SUCCESS; }
EFI_STATUS StatusCodeOemHookReport(UINT32, UINT32, UINT32, const EFI_GUID*, const EFI_STATUS_CODE_DATA*) {
  return EFI_SUCCESS;
}

EFI_STATUS PeiStatusCodeReportWorker(UINT32 Type, UINT32 Value, UINT32 Instance, const EFI_GUID* CallerId,
                                     const EFI_STATUS_CODE_DATA* Data) {
  if (!StatusCodeTypeEnabled(Type)) return EFI_UNSUPPORTED;
  const EFI_PEI_SERVICES** PeiServices = PeiSvcTableGet();
  const EFI_STATUS Status = (*PeiServices)->ReportStatusCode(PeiServices, Type, Value, Instance, CallerId, Data);
  if (Status != EFI_NOT_AVAILABLE_YET) return Status;
  if (EFI_ERROR(StatusCodeOemHookInit())) return Status;
  return StatusCodeOemHookReport(Type, Value, Instance, CallerId, Data);
}

EFI_STATUS PeiStatusCodeReportEx(UINT32 Type, UINT32 Value, UINT32 Instance, const EFI_GUID* CallerId,
                                 const EFI_GUID* ExtendedDataGuid, const void* ExtendedData, UINTN ExtendedDataSize) {
  if (ExtendedDataSize > EXTENDED_DATA_BUFFER_SIZE - sizeof(EFI_STATUS_CODE_DATA)) return EFI_OUT_OF_RESOURCES;
  alignas(8) UINT8 Buffer[EXTENDED_DATA_BUFFER_SIZE];
  auto* Header = reinterpret_cast<EFI_STATUS_CODE_DATA*>(Buffer);
  Header->HeaderSize = sizeof(EFI_STATUS_CODE_DATA);
  Header->Size = static_cast<UINT16>(ExtendedDataSize);
  Header->Type = ExtendedDataGuid != nullptr ? *ExtendedDataGuid : EFI_STATUS_CODE_SPECIFIC_DATA_GUID;
  if (ExtendedData != nullptr) __builtin_memcpy(Buffer + sizeof(EFI_STATUS_CODE_DATA), ExtendedData, ExtendedDataSize);
  return PeiStatusCodeReportWorker(Type, Value, Instance, CallerId != nullptr ? CallerId : &IMAGE_CALLER_ID_GUID,
                                   Header);
}

EFI_STATUS PeiStatusCodeReportWithData(UINT32 Type, UINT32 Value, const void* Data, UINTN DataSize) {
  return PeiStatusCodeReportEx(Type, Value, 0, nullptr, nullptr, Data, DataSize);
}

EFI_STATUS StatusCodeReport(UINT32 Type, UINT32 Value) {
  return PeiStatusCodeReportWorker(Type, Value, 0, &IMAGE_CALLER_ID_GUID, nullptr);
}
