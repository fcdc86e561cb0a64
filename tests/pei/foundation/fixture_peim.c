/* A PEIM linked the way the firmware build links every image: its entry installs a PPI whose descriptor holds
   absolute addresses, which are right only once the image is relocated. */
#pragma GCC visibility push(hidden)

typedef unsigned long long UINT64;
typedef struct {
  UINT64 Flags;
  const void* Guid;
  const void* Ppi;
} DESCRIPTOR;
typedef long(__attribute__((ms_abi)) * INSTALL_PPI)(void* PeiServices, const DESCRIPTOR* List);

static const unsigned char FixtureGuid[16] = {0x5e, 0x1f, 0x5e, 0x1f, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
static const char Greeting[] = "relocated";
DESCRIPTOR FixtureDescriptor = {0x80000010ull, FixtureGuid, Greeting};

__attribute__((ms_abi)) long FixturePeimEntry(void* FileHandle, void*** PeiServices) {
  INSTALL_PPI Install = (INSTALL_PPI)(*PeiServices)[3];
  return Install(PeiServices, &FixtureDescriptor);
}
