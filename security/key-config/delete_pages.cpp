// The "Delete KEK" and "Delete Signature" pages: one checkbox per entry of the database, prompted by the entry's
// owner, and the deletion of the entry a row stands for. Page and deletion number the entries one way: over
// the lists of the seven types shown, list by list, entry by entry.
#include "foundation/defer.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "key_config.h"
#include "libraries/hii-forms/ifr_builder.h"
#include "libraries/signature-list/signature_list.h"
#include "tolv/secure_boot.h"
#include "uefi/global_variable.h"

namespace {
struct SHOWN_TYPE {
  const EFI_GUID* Type;
  EFI_STRING_ID Help;
};
constexpr SHOWN_TYPE SHOWN_TYPES[] = {
    {&EFI_CERT_RSA2048_GUID, 64},     {&EFI_CERT_X509_GUID, 65},        {&EFI_CERT_SHA1_GUID, 66},
    {&EFI_CERT_SHA256_GUID, 67},      {&EFI_CERT_X509_SHA256_GUID, 68}, {&EFI_CERT_X509_SHA384_GUID, 69},
    {&EFI_CERT_X509_SHA512_GUID, 70},
};

const SHOWN_TYPE* ShownType(const EFI_GUID& Type) {
  for (const auto& Shown : SHOWN_TYPES) {
    if (*Shown.Type == Type) return &Shown;
  }
  return nullptr;
}

// Lower-case hexadecimal of the print engine's upper-case output.
void LowerHex(CHAR16* Text) {
  for (; *Text; Text++) {
    if (*Text >= u'A' && *Text <= u'F') *Text = CHAR16(*Text - u'A' + u'a');
  }
}
}  // namespace

void SbCfgGuidToStr(const EFI_GUID* Guid, CHAR16* Buffer, UINTN BufferSize) {
  FormatSPrint(Buffer, BufferSize, u"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", Guid->Data1, Guid->Data2,
               Guid->Data3, Guid->Data4[0], Guid->Data4[1], Guid->Data4[2], Guid->Data4[3], Guid->Data4[4],
               Guid->Data4[5], Guid->Data4[6], Guid->Data4[7]);
  LowerHex(Buffer);
}

EFI_STATUS SbCfgBuildDeletePage(SB_CFG_PRIVATE* Private, const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                UINT16 LabelNumber, UINT16 FormId, UINT16 QuestionIdBase) {
  IFR_OPCODE_BUFFER* Start = IfrOpBufferCreate();
  IFR_OPCODE_BUFFER* End = IfrOpBufferCreate();
  Defer FreeBuffers([&] {
    IfrOpBufferFree(Start);
    IfrOpBufferFree(End);
  });
  if (!Start || !End || !IfrOpAddLabel(Start, LabelNumber) || !IfrOpAddLabel(End, IFR_OP_END_LABEL)) {
    return EFI_SUCCESS;
  }
  void* Lists = nullptr;
  UINTN Size = 0;
  SbCfgReadDatabase(VariableName, VendorGuid, &Lists, &Size, nullptr);
  Defer FreeLists([&] { PoolFree(Lists); });
  SignatureListWalker Walker(Lists, Size);
  SIGNATURE_LIST_VIEW List;
  UINTN Row = 0;
  CHAR16 Owner[50];
  while (Row < SB_CFG_DELETE_ROWS_MAX && Walker.Next(&List)) {
    const SHOWN_TYPE* Shown = ShownType(List.Type);
    if (!Shown) continue;
    for (UINTN Entry = 0; Entry < List.EntryCount && Row < SB_CFG_DELETE_ROWS_MAX; Entry++, Row++) {
      const EFI_GUID Guid = List.Owner(Entry);
      SbCfgGuidToStr(&Guid, Owner, sizeof(Owner));
      const EFI_STRING_ID Prompt = HiiStringSetAllLangs(Private->HiiHandle, 0, Owner, nullptr);
      IfrOpAddCheckBox(Start, EFI_QUESTION_ID(QuestionIdBase + Row), 0, 0, Prompt, Shown->Help, EFI_IFR_FLAG_CALLBACK,
                       0, nullptr);
    }
  }
  IfrOpUpdateForm(Private->HiiHandle, &SB_CFG_FORMSET_GUID, FormId, Start, End);
  return EFI_SUCCESS;
}

EFI_STATUS SbCfgDeleteKekEntry(SB_CFG_PRIVATE* Private, UINT16 QuestionId) {
  return SbCfgDeleteSignatureEntry(Private, u"KEK", &EFI_GLOBAL_VARIABLE, LABEL_KEK_ROWS, FORM_ID_DELETE_KEK, 0x2000,
                                   UINTN(QuestionId) - 0x2000);
}

EFI_STATUS SbCfgDeleteSignatureEntry(SB_CFG_PRIVATE* Private, const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                     UINT16 LabelNumber, UINT16 FormId, UINT16 QuestionIdBase, UINTN DeleteIndex) {
  TRY(SbCfgSetCustomMode(1));
  // Whatever happens, the page shows the database as it then stands.
  Defer Rebuild([&] { SbCfgBuildDeletePage(Private, VariableName, VendorGuid, LabelNumber, FormId, QuestionIdBase); });
  void* Lists = nullptr;
  UINTN Size = 0;
  UINT32 Attributes = 0;
  TRY(SbCfgReadDatabase(VariableName, VendorGuid, &Lists, &Size, &Attributes));
  Defer FreeLists([&] { PoolFree(Lists); });
  // A database that does not walk cleanly is left as it is.
  if (!Lists || !SignatureListsValid(Lists, Size)) return EFI_VOLUME_CORRUPTED;
  auto* Kept = static_cast<UINT8*>(PoolAllocZeroed(Size ? Size : 1));
  if (!Kept) return EFI_OUT_OF_RESOURCES;
  UINTN KeptSize = 0;
  bool Deleted = false;
  UINTN Counted = 0;
  SignatureListWalker Walker(Lists, Size);
  SIGNATURE_LIST_VIEW List;
  const auto* Bytes = static_cast<const UINT8*>(Lists);
  while (Walker.Next(&List)) {
    const UINTN Fixed = sizeof(EFI_SIGNATURE_LIST) + List.HeaderSize;
    if (!ShownType(List.Type) || Deleted || DeleteIndex >= Counted + List.EntryCount) {
      if (ShownType(List.Type)) Counted += List.EntryCount;
      MemCopy(Kept + KeptSize, Bytes + List.Offset, List.ListSize);
      KeptSize += List.ListSize;
      continue;
    }
    // This list holds the entry: copy it without that entry, or drop it when nothing is left.
    const UINTN Skip = DeleteIndex - Counted;
    Counted += List.EntryCount;
    Deleted = true;
    if (List.EntryCount == 1) continue;
    UINT8* Out = Kept + KeptSize;
    MemCopy(Out, Bytes + List.Offset, Fixed);
    const UINT32 NewListSize = List.ListSize - List.EntrySize;
    MemCopy(Out + 16, &NewListSize, sizeof(NewListSize));
    UINTN At = Fixed;
    for (UINTN Entry = 0; Entry < List.EntryCount; Entry++) {
      if (Entry == Skip) continue;
      MemCopy(Out + At, List.Entry(Entry), List.EntrySize);
      At += List.EntrySize;
    }
    KeptSize += NewListSize;
  }
  if (!Deleted) {
    PoolFree(Kept);
    return EFI_NOT_FOUND;
  }
  void* Payload = Kept;
  UINTN PayloadSize = KeptSize;
  if (Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) {
    if (const EFI_STATUS Status = SbCfgAddTimeBasedHeader(&PayloadSize, &Payload); EFI_ERROR(Status)) {
      PoolFree(Kept);
      return Status;
    }
  }
  Defer FreePayload([&] { PoolFree(Payload); });
  return LibRuntimeServices->SetVariable(VariableName, VendorGuid, Attributes & ~EFI_VARIABLE_APPEND_WRITE, PayloadSize,
                                         Payload);
}
