// Status codes of a DXE image through the status-code runtime protocol. Each image keeps its own build-time
// property bytes and caller id; the library's defaults are the status-code mask 0x07 (progress, error and debug
// codes on) and the performance mask 0 (measurement off).
#pragma once

#include "foundation/debug/status_code_filter.h"
#include "pi/arch_protocols.h"
#include "pi/status_code.h"

extern const EFI_GUID IMAGE_CALLER_ID_GUID;  // the image's own; defined by each image

// Locates the protocol once boot services can; NULL until then or without one.
EFI_STATUS_CODE_RUNTIME_PROTOCOL* StatusCodeFindProtocol();
// EFI_UNSUPPORTED when the code's class is masked off or there is no protocol; else the protocol's status.
EFI_STATUS StatusCodeReportWorker(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                  const EFI_GUID* CallerId, const EFI_STATUS_CODE_DATA* Data);
// Instance 0, the image's caller id, no data.
EFI_STATUS StatusCodeReport(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value);
// With DataSize bytes of Data behind a status-code data header of DataType (the specific-data GUID when NULL).
// Above TPL_NOTIFY a stack buffer serves, which holds 492 bytes of data; EFI_INVALID_PARAMETER for more data than
// the header's 16-bit size can state.
EFI_STATUS StatusCodeReportWithData(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                    const EFI_GUID* CallerId, const EFI_GUID* DataType, const void* Data,
                                    UINTN DataSize);
