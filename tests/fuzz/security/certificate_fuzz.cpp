// Certificates picked from a file for enrolment: finding the TBSCertificate of any DER stays inside it, and
// hashing it reads only what the finder gave.
#include <cstdlib>
#include <vector>

#include "security/key-config/key_config.h"
#include "support/fake_boot_services.h"

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  static FakeBootServices Services;
  Services.PoolTypes.clear();  // a record of every allocation, which would grow over the run
  std::vector<UINT8> Certificate(Data, Data + Size);
  const UINT8* Tbs = nullptr;
  UINTN TbsLength = 0;
  if (HashFindTbsCertificate(Certificate.data(), Certificate.size(), &Tbs, &TbsLength)) {
    if (Tbs < Certificate.data() || TbsLength > Size || Tbs + TbsLength > Certificate.data() + Size) abort();
    UINT8 Digest[64];
    for (UINT32 HashIndex = 0; HashIndex < 3; ++HashIndex) {
      SbCfgHashTbsCertificate(Certificate.data(), Certificate.size(), HashIndex, Digest);
    }
  }
  UINTN Offset;
  SbCfgFindSignatureListOfType(Certificate.data(), Certificate.size(), &EFI_CERT_X509_GUID, &Offset);
  return 0;
}
