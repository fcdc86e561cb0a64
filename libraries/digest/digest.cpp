// The digest calls into libcrypto. Its SHA-1 reads a stack guard at %fs:0x28 and parts of its assembly use
// memory below the stack pointer, so every call runs with interrupts masked.
#include "libraries/digest/digest.h"

#include "foundation/machine/seam.h"

extern "C" {
int SHA1_Init(void*);
int SHA1_Update(void*, const void*, unsigned long);
int SHA1_Final(unsigned char*, void*);
int SHA256_Init(void*);
int SHA256_Update(void*, const void*, unsigned long);
int SHA256_Final(unsigned char*, void*);
int SHA384_Init(void*);
int SHA384_Update(void*, const void*, unsigned long);
int SHA384_Final(unsigned char*, void*);
int SHA512_Init(void*);
int SHA512_Update(void*, const void*, unsigned long);
int SHA512_Final(unsigned char*, void*);
}

namespace {
struct DIGEST_CALLS {
  UINTN Size;
  UINTN StateSize;
  int (*Init)(void*);
  int (*Update)(void*, const void*, unsigned long);
  int (*Final)(unsigned char*, void*);
};

const DIGEST_CALLS& CallsOf(DIGEST_KIND Kind) {
  static const DIGEST_CALLS CALLS[] = {
      {20, 96, SHA1_Init, SHA1_Update, SHA1_Final},
      {32, 112, SHA256_Init, SHA256_Update, SHA256_Final},
      {48, 216, SHA384_Init, SHA384_Update, SHA384_Final},
      {64, 216, SHA512_Init, SHA512_Update, SHA512_Final},
  };
  return CALLS[Kind <= DIGEST_SHA512 ? Kind : DIGEST_SHA256];
}

class INTERRUPTS_MASKED {
 public:
  INTERRUPTS_MASKED() : Were_(SeamInterruptsDisable()) {}
  ~INTERRUPTS_MASKED() {
    if (Were_) SeamInterruptsEnable();
  }
  INTERRUPTS_MASKED(const INTERRUPTS_MASKED&) = delete;
  INTERRUPTS_MASKED& operator=(const INTERRUPTS_MASKED&) = delete;

 private:
  BOOLEAN Were_;
};
}  // namespace

UINTN DigestSize(DIGEST_KIND Kind) { return Kind <= DIGEST_SHA512 ? CallsOf(Kind).Size : 0; }
UINTN DigestStateSize(DIGEST_KIND Kind) { return Kind <= DIGEST_SHA512 ? CallsOf(Kind).StateSize : 0; }

bool DigestRawInit(DIGEST_KIND Kind, void* State) {
  if (!State || Kind > DIGEST_SHA512) return false;
  INTERRUPTS_MASKED Masked;
  return CallsOf(Kind).Init(State) == 1;
}

bool DigestRawUpdate(DIGEST_KIND Kind, void* State, const void* Data, UINTN Size) {
  if (!State || Kind > DIGEST_SHA512 || (!Data && Size)) return false;
  if (Size == 0) return true;
  INTERRUPTS_MASKED Masked;
  return CallsOf(Kind).Update(State, Data, Size) == 1;
}

bool DigestRawFinal(DIGEST_KIND Kind, void* State, UINT8* Digest) {
  if (!State || !Digest || Kind > DIGEST_SHA512) return false;
  INTERRUPTS_MASKED Masked;
  return CallsOf(Kind).Final(Digest, State) == 1;
}

bool DigestInit(DIGEST_CONTEXT* Context, DIGEST_KIND Kind) {
  if (!Context) return false;
  Context->Kind = Kind;
  return DigestRawInit(Kind, Context->State);
}

bool DigestUpdate(DIGEST_CONTEXT* Context, const void* Data, UINTN Size) {
  return Context && DigestRawUpdate(Context->Kind, Context->State, Data, Size);
}

bool DigestFinal(DIGEST_CONTEXT* Context, UINT8* Digest) {
  return Context && DigestRawFinal(Context->Kind, Context->State, Digest);
}
