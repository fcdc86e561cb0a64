// SetVariable with error reporting: a failed write becomes error code 0x03058002 carrying the variable's name,
// data and the status, for the boot flow's own writes and for the boot-option library's.
#include "boot-manager/bds/bds.h"
#include "boot-manager/options/boot_options.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "libraries/dxe-services/status_code.h"
#include "tolv/boot_manager.h"

// The caller id of every status code this image reports.
extern const EFI_GUID IMAGE_CALLER_ID_GUID = BDS_CALLER_ID_GUID;

namespace {

constexpr EFI_STATUS_CODE_VALUE SET_VARIABLE_ERROR_CODE = 0x03058002;

EFI_STATUS SetVariableOrReport(const CHAR16* Name, const EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                               const void* Data, BOOLEAN CopyOnlyGivenData) {
  const EFI_STATUS Status = LibRuntimeServices->SetVariable(Name, VendorGuid, Attributes, DataSize, Data);
  if (!EFI_ERROR(Status)) return EFI_SUCCESS;

  const UINTN NameSize = StrByteSize(Name);
  const BOOLEAN CopyData = !CopyOnlyGivenData || (Data != nullptr && DataSize != 0);
  const UINTN CopiedSize = CopyData ? DataSize : 0;
  if (NameSize > ~UINTN(0) - sizeof(SET_VARIABLE_STATUS_DATA) - CopiedSize) return Status;
  const UINTN RecordSize = sizeof(SET_VARIABLE_STATUS_DATA) + NameSize + CopiedSize;
  PoolPtr<UINT8> Record(static_cast<UINT8*>(PoolAllocZeroed(RecordSize)));
  if (!Record) return Status;
  auto* Fixed = reinterpret_cast<SET_VARIABLE_STATUS_DATA*>(Record.Get());
  Fixed->Guid = *VendorGuid;
  Fixed->NameSize = NameSize;
  Fixed->DataSize = DataSize;
  Fixed->SetStatus = Status;
  Fixed->Attributes = Attributes;
  MemCopy(Record.Get() + sizeof(SET_VARIABLE_STATUS_DATA), Name, NameSize);
  if (CopiedSize && Data) MemCopy(Record.Get() + sizeof(SET_VARIABLE_STATUS_DATA) + NameSize, Data, CopiedSize);
  if (StatusCodeErrorEnabled()) {
    StatusCodeReportWithData(EFI_ERROR_CODE, SET_VARIABLE_ERROR_CODE, 0, &BDS_CALLER_ID_GUID, &SET_VARIABLE_STATUS_GUID,
                             Record.Get(), RecordSize);
  }
  return Status;
}

}  // namespace

EFI_STATUS BdsSetVariableOrReport(const CHAR16* Name, const EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                                  const void* Data) {
  return SetVariableOrReport(Name, VendorGuid, Attributes, DataSize, Data, FALSE);
}

EFI_STATUS BootOptSetVariableOrReport(const CHAR16* Name, const EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                                      const void* Data) {
  return SetVariableOrReport(Name, VendorGuid, Attributes, DataSize, Data, TRUE);
}
