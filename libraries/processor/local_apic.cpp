// Local APIC access in xAPIC and x2APIC mode.
#include "libraries/processor/local_apic.h"

#include "foundation/machine/seam.h"
#include "libraries/processor/cpu.h"

namespace {
constexpr UINT64 APIC_BASE_MASK = ~UINT64(0xFFF);
constexpr UINT64 APIC_BASE_X2APIC_ENABLE = UINT64(1) << 10;
constexpr UINT32 ICR_DELIVERY_PENDING = UINT32(1) << 12;

volatile UINT32* Register(UINTN Offset) {
  return static_cast<volatile UINT32*>(SeamPhysical(LocalApicBaseAddress() + Offset, sizeof(UINT32)));
}

// Memory-mapped registers of xAPIC mode; where nothing answers, reads give all ones.
UINT32 MmioRead(UINTN Offset) {
  volatile UINT32* Address = Register(Offset);
  return Address != nullptr ? *Address : 0xFFFFFFFF;
}

void MmioWrite(UINTN Offset, UINT32 Value) {
  volatile UINT32* Address = Register(Offset);
  if (Address != nullptr) *Address = Value;
}

void WaitForDelivery() {
  while ((MmioRead(LOCAL_APIC_ICR_LOW) & ICR_DELIVERY_PENDING) != 0) SeamPause();
}
}  // namespace

BOOLEAN LocalApicBaseUsable() {
  UINT32 Signature;
  CpuCpuid(1, &Signature, nullptr, nullptr, nullptr);
  const UINT32 Family = (Signature >> 8) & 0xF;
  return Family != 4 && Family != 5;
}

UINT64 LocalApicBaseAddress() {
  if (!LocalApicBaseUsable()) return LOCAL_APIC_DEFAULT_BASE;
  return CpuReadMsr64(LOCAL_APIC_BASE_MSR) & APIC_BASE_MASK;
}

UINTN LocalApicMode() {
  if (!LocalApicBaseUsable() || (CpuReadMsr64(LOCAL_APIC_BASE_MSR) & APIC_BASE_X2APIC_ENABLE) == 0) {
    return LOCAL_APIC_MODE_XAPIC;
  }
  return LOCAL_APIC_MODE_X2APIC;
}

UINT32 LocalApicRead(UINTN Offset) {
  if (LocalApicMode() == LOCAL_APIC_MODE_XAPIC) return MmioRead(Offset);
  return UINT32(CpuReadMsrWrapper(LOCAL_APIC_X2APIC_MSR_BASE + UINT32(Offset / 16)));
}

void LocalApicSendIpi(UINT32 IcrLow, UINT32 ApicId) {
  if (LocalApicMode() == LOCAL_APIC_MODE_X2APIC) {
    CpuWriteMsr64(LOCAL_APIC_X2APIC_ICR_MSR, UINT64(ApicId) << 32 | IcrLow);
    return;
  }
  const BOOLEAN Interrupts = CpuSaveAndDisableInterrupts();
  const UINT32 SavedHigh = MmioRead(LOCAL_APIC_ICR_HIGH);
  WaitForDelivery();
  MmioWrite(LOCAL_APIC_ICR_HIGH, ApicId << 24);
  MmioWrite(LOCAL_APIC_ICR_LOW, IcrLow);
  WaitForDelivery();
  MmioWrite(LOCAL_APIC_ICR_HIGH, SavedHigh);
  CpuSetInterruptState(Interrupts);
}

UINT32 LocalApicInitialId() {
  if (LocalApicMode() == LOCAL_APIC_MODE_X2APIC) return LocalApicGetId();
  UINT32 MaxLeaf, Ebx, Edx;
  CpuCpuid(0, &MaxLeaf, nullptr, nullptr, nullptr);
  if (MaxLeaf > 0x0A) {
    CpuCpuidEx(0x0B, 0, nullptr, nullptr, nullptr, &Edx);
    return Edx;
  }
  CpuCpuid(1, nullptr, &Ebx, nullptr, nullptr);
  return Ebx >> 24;
}

UINT32 LocalApicGetId() {
  if (LocalApicMode() == LOCAL_APIC_MODE_X2APIC) return LocalApicRead(LOCAL_APIC_ID);
  const UINT32 Initial = LocalApicInitialId();
  return Initial <= 0xFF ? LocalApicRead(LOCAL_APIC_ID) >> 24 : Initial;
}

void LocalApicSendSmi(UINT32 ApicId) { LocalApicSendIpi(LOCAL_APIC_ICR_SMI, ApicId); }

void LocalApicSendSmiAllExcludingSelf() { LocalApicSendIpi(LOCAL_APIC_ICR_SMI_ALL_EXCLUDING_SELF, 0); }

BOOLEAN DebugTimerInterruptSave(BOOLEAN EnableStatus) { return FALSE; }
