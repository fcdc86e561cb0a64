// The sort's entry and its comparators: by device-path text, and strings without and with regard to case.
#include "foundation/collections/sort.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "uefi/unicode_collation.h"

EFI_UNICODE_COLLATION_PROTOCOL2* LibCollation;

namespace {
EFI_UNICODE_COLLATION_PROTOCOL2* Collation() {
  if (!LibCollation) {
    void* Interface = nullptr;
    if (!EFI_ERROR(LibBootServices->LocateProtocol(&EFI_UNICODE_COLLATION_PROTOCOL2_GUID, nullptr, &Interface))) {
      LibCollation = static_cast<EFI_UNICODE_COLLATION_PROTOCOL2*>(Interface);
    }
  }
  return LibCollation;
}

// Without the collation protocol, case is folded for the Latin letters only.
INTN CompareNoCase(const CHAR16* First, const CHAR16* Second) {
  // The protocol takes its strings as plain pointers; it does not write them.
  if (auto* Protocol = Collation()) {
    return Protocol->StriColl(Protocol, const_cast<CHAR16*>(First), const_cast<CHAR16*>(Second));
  }
  while (*First && StrCharUpcase(*First) == StrCharUpcase(*Second)) ++First, ++Second;
  return INTN(StrCharUpcase(*First)) - INTN(StrCharUpcase(*Second));
}

const CHAR16* StringAt(const void* Element) { return *static_cast<const CHAR16* const*>(Element); }
}  // namespace

void SortQuick(void* Buffer, UINTN Count, UINTN ElementSize, SORT_COMPARE Compare) {
  PoolPtr<UINT8> Swap(static_cast<UINT8*>(PoolAllocZeroed(ElementSize)));
  if (!Swap) return;
  SortQuickWorker(Buffer, Count, ElementSize, Compare, Swap.Get());
}

INTN SortCompareDevPathText(const void* First, const void* Second) {
  const auto* PathA = *static_cast<const EFI_DEVICE_PATH_PROTOCOL* const*>(First);
  const auto* PathB = *static_cast<const EFI_DEVICE_PATH_PROTOCOL* const*>(Second);
  if (!PathA) return PathB ? -1 : 0;
  if (!PathB) return 1;
  PoolPtr<CHAR16> TextA(DevPathToText(PathA, FALSE, FALSE));
  PoolPtr<CHAR16> TextB(DevPathToText(PathB, FALSE, FALSE));
  if (!TextA) return -1;
  if (!TextB) return 1;
  return CompareNoCase(TextA.Get(), TextB.Get());
}

INTN SortCompareStrNoCase(const void* First, const void* Second) {
  return CompareNoCase(StringAt(First), StringAt(Second));
}

INTN SortCompareStr(const void* First, const void* Second) { return StrCompare(StringAt(First), StringAt(Second)); }
