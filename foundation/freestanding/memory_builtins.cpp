// The four routines a freestanding compiler may call on its own for copies, fills and compares.
//
// Copies and fills move blocks of eight quadwords a step: without hardware virtualisation the processor is
// emulated, and there each step of a repeated string instruction is a separate round through the emulator,
// while a loop that the compiler vectorises costs dozens of emulated instructions for every sixteen bytes.
#include <stddef.h>

namespace {
constexpr size_t BLOCK = 64;

void CopyForward(void* To, const void* From, size_t Count) {
  size_t Blocks = Count / BLOCK, Rest = Count % BLOCK;
  if (Blocks) {
    asm volatile(
        "1:\n"
        "movq 0(%1), %%rax\n movq 8(%1), %%rdx\n movq 16(%1), %%r8\n movq 24(%1), %%r9\n"
        "movq %%rax, 0(%0)\n movq %%rdx, 8(%0)\n movq %%r8, 16(%0)\n movq %%r9, 24(%0)\n"
        "movq 32(%1), %%rax\n movq 40(%1), %%rdx\n movq 48(%1), %%r8\n movq 56(%1), %%r9\n"
        "movq %%rax, 32(%0)\n movq %%rdx, 40(%0)\n movq %%r8, 48(%0)\n movq %%r9, 56(%0)\n"
        "addq $64, %0\n addq $64, %1\n decq %2\n jnz 1b\n"
        : "+r"(To), "+r"(From), "+r"(Blocks)
        :
        : "rax", "rdx", "r8", "r9", "memory", "cc");
  }
  asm volatile("rep movsb" : "+D"(To), "+S"(From), "+c"(Rest) : : "memory");
}

void Fill(void* To, unsigned char Value, size_t Count) {
  const unsigned long long Pattern = 0x0101010101010101ULL * Value;
  size_t Blocks = Count / BLOCK, Rest = Count % BLOCK;
  if (Blocks) {
    asm volatile(
        "1:\n"
        "movq %2, 0(%0)\n movq %2, 8(%0)\n movq %2, 16(%0)\n movq %2, 24(%0)\n"
        "movq %2, 32(%0)\n movq %2, 40(%0)\n movq %2, 48(%0)\n movq %2, 56(%0)\n"
        "addq $64, %0\n decq %1\n jnz 1b\n"
        : "+r"(To), "+r"(Blocks)
        : "r"(Pattern)
        : "memory", "cc");
  }
  asm volatile("rep stosb" : "+D"(To), "+c"(Rest) : "a"(Pattern) : "memory");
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
  Fill(Destination, static_cast<unsigned char>(Value), Count);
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
