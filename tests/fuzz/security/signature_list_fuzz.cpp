// Key databases from variables and files: the walk stops at the first bad list without reading past the data,
// and whatever it yields lies inside the data.
#include <cstdlib>

#include "libraries/signature-list/signature_list.h"
#include "uefi/images/image_authentication.h"

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  SignatureListWalker Walker(Data, Size);
  SIGNATURE_LIST_VIEW List;
  volatile UINT8 Sum = 0;
  while (Walker.Next(&List)) {
    if (List.Offset + List.ListSize > Size || List.Entries < Data ||
        List.Entries + List.EntryCount * List.EntrySize > Data + Size)
      abort();
    for (UINTN Index = 0; Index < List.EntryCount; ++Index) {
      for (const UINT8 Byte : List.Data(Index)) Sum = Sum + Byte;
    }
  }
  if (SignatureListsValid(Data, Size) == Walker.Malformed()) abort();
  const UINT8 Digest[32] = {};
  SignatureListsContain(Data, Size, EFI_CERT_SHA256_GUID, Digest);
  SignatureListsContain(Data, Size, EFI_CERT_X509_GUID, {Data, Size > 40 ? 40 : Size});
  return 0;
}
