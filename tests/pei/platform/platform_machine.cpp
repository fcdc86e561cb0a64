// The platform modules' test machine.
#include "platform_machine.h"

#include <cstring>

namespace platform_test {
// Token writes made through the fake PPI land in one shared map, the fixture points the core's
// permanent memory at an arena, and a halt returns control to the guard that ran the step. The map
// and the halt hook outlive a fixture, so the constructor empties the one and the destructor
// unhooks the other.
std::map<UINTN, UINT64> Tokens;

namespace {
template <typename T>
EFI_STATUS EFIAPI Set(UINTN Token, T Value) {
  Tokens[Token] = Value;
  return EFI_SUCCESS;
}
BOOLEAN EFIAPI GetBool(UINTN Token) { return Tokens.count(Token) ? BOOLEAN(Tokens[Token]) : FALSE; }

PCD_TOKEN_PPI MakeTokens() {
  PCD_TOKEN_PPI Ppi{};
  Ppi.Set8 = Set<UINT8>;
  Ppi.Set16 = Set<UINT16>;
  Ppi.Set32 = Set<UINT32>;
  Ppi.Set64 = Set<UINT64>;
  Ppi.SetBool = Set<BOOLEAN>;
  Ppi.GetBool = GetBool;
  return Ppi;
}

EFI_PEI_PPI_DESCRIPTOR TokensDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                           const_cast<EFI_GUID*>(&PCD_TOKEN_PPI_GUID),
                                           const_cast<PCD_TOKEN_PPI*>(&FAKE_TOKENS)};
}  // namespace

const PCD_TOKEN_PPI FAKE_TOKENS = MakeTokens();

PlatformMachine::PlatformMachine() {
  Tokens.clear();
  Private.SwitchStackSignal = TRUE;
  Private.PermanentBase = reinterpret_cast<UINT64>(Permanent.Data);
  Private.PermanentLength = Permanent.Size;
  Private.PermanentFreeTop = Private.PermanentBase + Permanent.Size;
  Machine.OnHalt = [] { pei_test::HaltRun(); };
}

PlatformMachine::~PlatformMachine() {
  pei_test::CatchHalts(nullptr);
  Machine.OnHalt = nullptr;
}

void PlatformMachine::InstallTokens() { ASSERT_EQ(PeiSvcInstallPpi(&TokensDescriptor), EFI_SUCCESS); }

// setjmp first gives 0 and Step runs; a halt comes back here with a nonzero value, skipping the
// destructors of Step's frames. Exit is valid only during this call, so it is withdrawn before
// returning.
bool PlatformMachine::Halts(const std::function<void()>& Step) {
  pei_test::CatchHalts(&Exit);
  const bool Halted = setjmp(Exit) != 0;
  if (!Halted) Step();
  pei_test::CatchHalts(nullptr);
  return Halted;
}

void PlatformMachine::ExhaustMemory() { Private.PermanentFreeTop = Private.PermanentBase; }
}  // namespace platform_test
