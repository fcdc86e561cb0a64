// The services pointer kept in the 8 bytes below the IDT base, and the processor routines around it.
#include "libraries/pei-services/pei_library.h"

void CpuReadIdtr(IA32_DESCRIPTOR* Idtr) { CpuReadIdtrAsm(Idtr); }

void CpuWriteIdtr(const IA32_DESCRIPTOR* Idtr) { CpuWriteIdtrAsm(Idtr); }

void CpuSwitchStack(SWITCH_STACK_ENTRY_POINT EntryPoint, void* Context1, void* Context2, void* NewStack) {
  CpuSwitchStackAsm(EntryPoint, Context1, Context2, NewStack);
}

const EFI_PEI_SERVICES** PeiSvcTableGet() {
  IA32_DESCRIPTOR Idtr;
  CpuReadIdtr(&Idtr);
  const EFI_PEI_SERVICES** PeiServices;
  __builtin_memcpy(&PeiServices, reinterpret_cast<const void*>(Idtr.Base - sizeof(void*)), sizeof(PeiServices));
  return PeiServices;
}

void PeiSvcTableSet(const EFI_PEI_SERVICES** PeiServices) {
  IA32_DESCRIPTOR Idtr;
  CpuReadIdtr(&Idtr);
  __builtin_memcpy(reinterpret_cast<void*>(Idtr.Base - sizeof(void*)), &PeiServices, sizeof(PeiServices));
}

EFI_STATUS PeiSvcTableMigrate() {
  IA32_DESCRIPTOR Idtr;
  CpuReadIdtr(&Idtr);
  const EFI_PEI_SERVICES** PeiServices = PeiSvcTableGet();
  const UINTN Size = UINTN(Idtr.Limit) + 1 + sizeof(void*);
  EFI_PHYSICAL_ADDRESS Pages;
  const EFI_STATUS Status =
      (*PeiServices)->AllocatePages(PeiServices, EfiBootServicesCode, EFI_SIZE_TO_PAGES(Size), &Pages);
  if (EFI_ERROR(Status)) return Status;
  __builtin_memcpy(reinterpret_cast<void*>(Pages), reinterpret_cast<const void*>(Idtr.Base - sizeof(void*)), Size);
  Idtr.Base = Pages + sizeof(void*);
  CpuWriteIdtr(&Idtr);
  return EFI_SUCCESS;
}
