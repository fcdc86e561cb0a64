// The four routines a freestanding compiler may call on its own for copies, fills and compares.
#include <stddef.h>

extern "C" {
__attribute__((no_builtin)) void* memcpy(void* Destination, const void* Source, size_t Count) {
  auto* To = static_cast<unsigned char*>(Destination);
  const auto* From = static_cast<const unsigned char*>(Source);
  while (Count--) *To++ = *From++;
  return Destination;
}

__attribute__((no_builtin)) void* memmove(void* Destination, const void* Source, size_t Count) {
  auto* To = static_cast<unsigned char*>(Destination);
  const auto* From = static_cast<const unsigned char*>(Source);
  if (To < From) {
    while (Count--) *To++ = *From++;
  } else {
    while (Count--) To[Count] = From[Count];
  }
  return Destination;
}

__attribute__((no_builtin)) void* memset(void* Destination, int Value, size_t Count) {
  auto* To = static_cast<unsigned char*>(Destination);
  while (Count--) *To++ = static_cast<unsigned char>(Value);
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
