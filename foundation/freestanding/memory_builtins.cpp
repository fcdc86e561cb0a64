// The four routines a freestanding compiler may call on its own for copies, fills and compares.
//
// Copies and fills go eight bytes at a time through the string instructions: without hardware virtualisation
// the processor is emulated, and there one repeated string instruction costs a few host instructions a step,
// where a loop that the compiler vectorises costs dozens.
#include <stddef.h>

namespace {
void CopyForward(void* To, const void* From, size_t Count) {
  size_t Quads = Count / 8, Rest = Count % 8;
  asm volatile("rep movsq" : "+D"(To), "+S"(From), "+c"(Quads) : : "memory");
  asm volatile("rep movsb" : "+D"(To), "+S"(From), "+c"(Rest) : : "memory");
}
}  // namespace

extern "C" {
__attribute__((no_builtin)) void* memcpy(void* Destination, const void* Source, size_t Count) {
  CopyForward(Destination, Source, Count);
  return Destination;
}

__attribute__((no_builtin)) void* memmove(void* Destination, const void* Source, size_t Count) {
  auto* To = static_cast<unsigned char*>(Destination);
  const auto* From = static_cast<const unsigned char*>(Source);
  // Forwards is safe whenever the destination starts below the source, whatever the step.
  if (To < From) {
    CopyForward(To, From, Count);
  } else {
    while (Count--) To[Count] = From[Count];
  }
  return Destination;
}

__attribute__((no_builtin)) void* memset(void* Destination, int Value, size_t Count) {
  void* To = Destination;
  const unsigned long long Pattern = 0x0101010101010101ULL * static_cast<unsigned char>(Value);
  size_t Quads = Count / 8, Rest = Count % 8;
  asm volatile("rep stosq" : "+D"(To), "+c"(Quads) : "a"(Pattern) : "memory");
  asm volatile("rep stosb" : "+D"(To), "+c"(Rest) : "a"(Pattern) : "memory");
  return Destination;
}

__attribute__((no_builtin)) int memcmp(const void* Left, const void* Right, size_t Count) {
  const auto* A = static_cast<const unsigned char*>(Left);
  const auto* B = static_cast<const unsigned char*>(Right);
  for (; Count; --Count, ++A, ++B) {
    if (*A != *B) return *A < *B ? -1 : 1;
  }
  return 0;
}
}
