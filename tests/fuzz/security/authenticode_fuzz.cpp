// Executables to be checked against the key databases: the Authenticode layout of any file stays inside it, and
// hashing what it accepted reads only the file.
#include <cstdlib>
#include <vector>

#include "libraries/authenticode/authenticode.h"

namespace {
struct RANGES {
  const UINT8* Begin;
  const UINT8* End;
};

bool Inside(void* Context, const UINT8* Data, UINTN Size) {
  const auto* File = static_cast<const RANGES*>(Context);
  if (Data < File->Begin || Data > File->End || Size > UINTN(File->End - Data)) abort();
  volatile UINT8 Sum = 0;
  for (UINTN Index = 0; Index < Size; Index += 64) Sum = Sum + Data[Index];
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  std::vector<UINT8> Image(Data, Data + Size);
  AUTHENTICODE_LAYOUT Layout;
  if (AuthenticodeLayoutOf(Image, &Layout) != EFI_SUCCESS) return 0;
  if (Layout.CertificateSize != 0 &&
      (Layout.CertificateOffset > Size || Layout.CertificateSize > Size - Layout.CertificateOffset))
    abort();
  RANGES File = {Image.data(), Image.data() + Image.size()};
  const AUTHENTICODE_SINK Sink = {&File, Inside, [](UINTN Bytes) { return malloc(Bytes); }, free};
  AuthenticodeHash(Image, Layout, Sink);
  UINT8 Digest[32];
  AuthenticodeDigest(Image, DIGEST_SHA256, [](UINTN Bytes) { return malloc(Bytes); }, free, Digest);
  return 0;
}
