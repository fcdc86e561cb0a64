// Dependency expressions: a byte stream of opcodes evaluated on a 64-entry stack. Operands are looked up only
// when an operator or END needs them. The expression is read within its section: running off its end, also
// inside a PUSH operand, makes it false.
#include "foundation/byte_reader.h"
#include "pei/foundation/private.h"

namespace {
struct PEI_DEPEX_STACK_ENTRY {
  BOOLEAN Result;
  const UINT8* Operand;  // the GUID behind PUSH, unaligned; NULL once the entry holds a computed result
};

bool PeiDepexIsPpiInstalled(const EFI_PEI_SERVICES** PeiServices, const PEI_DEPEX_STACK_ENTRY& Entry) {
  if (Entry.Operand == nullptr) return Entry.Result != 0;
  EFI_GUID Guid;
  __builtin_memcpy(&Guid, Entry.Operand, sizeof(Guid));
  return !EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &Guid, 0, nullptr, nullptr));
}

PEI_DEPEX_STACK_ENTRY Computed(bool Value) { return {static_cast<BOOLEAN>(Value), nullptr}; }
}  // namespace

bool PeiDepexEvaluate(const EFI_PEI_SERVICES** PeiServices, const void* Expression, UINTN Size) {
  PEI_DEPEX_STACK_ENTRY Stack[PEI_DEPEX_STACK_ENTRIES];
  UINTN Count = 0;
  ByteReader Reader(Expression, Size);
  for (;;) {
    const UINT8 Opcode = Reader.Take<UINT8>();
    if (Reader.Overran()) return false;
    switch (Opcode) {
      case EFI_DEP_PUSH: {
        if (Count == PEI_DEPEX_STACK_ENTRIES) return false;
        const auto* Guid = Reader.TakeBytes(sizeof(EFI_GUID)).data();
        if (Reader.Overran()) return false;
        Stack[Count++] = {FALSE, Guid};
        break;
      }
      case EFI_DEP_AND:
      case EFI_DEP_OR: {
        if (Count < 2) return false;
        const bool Popped = PeiDepexIsPpiInstalled(PeiServices, Stack[--Count]);
        if (Opcode == EFI_DEP_AND && !Popped) Stack[Count - 1] = Computed(false);
        if (Opcode == EFI_DEP_OR && Popped) Stack[Count - 1] = Computed(true);
        break;
      }
      case EFI_DEP_NOT:
        if (Count == 0) return false;
        Stack[Count - 1] = Computed(!PeiDepexIsPpiInstalled(PeiServices, Stack[Count - 1]));
        break;
      case EFI_DEP_TRUE:
      case EFI_DEP_FALSE:
        if (Count == PEI_DEPEX_STACK_ENTRIES) return false;
        Stack[Count++] = Computed(Opcode == EFI_DEP_TRUE);
        break;
      case EFI_DEP_END:
        if (Count != 1) return false;
        return PeiDepexIsPpiInstalled(PeiServices, Stack[0]);
      default: return false;  // BEFORE, AFTER and unknown opcodes
    }
  }
}

bool PeiDepexSatisfied(PEI_FOUNDATION_PRIVATE* Private, EFI_PEI_FILE_HANDLE FileHandle, UINTN PeimIndex) {
  if (PeimIndex < Private->AprioriCount) return true;
  const EFI_PEI_SERVICES** PeiServices = PeiServicesOf(Private);
  void* Expression;
  if (EFI_ERROR((*PeiServices)->FfsFindSectionData(PeiServices, EFI_SECTION_PEI_DEPEX, FileHandle, &Expression))) {
    return true;
  }
  return PeiDepexEvaluate(PeiServices, Expression, PeiSectionDataSize(Expression, EFI_SECTION_PEI_DEPEX));
}
