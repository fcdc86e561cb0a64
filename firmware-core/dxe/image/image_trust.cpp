// The loader's secure-boot check. Signatures are not verified: an image is let in by its hash alone.
#include "firmware-core/dxe/core_private.h"
#include "firmware-core/dxe/image/image_private.h"
#include "firmware-core/variables/variable_services.h"
#include "foundation/defer.h"
#include "libraries/authenticode/authenticode.h"
#include "libraries/signature-list/signature_list.h"
#include "uefi/global_variable.h"
#include "uefi/images/image_authentication.h"

namespace {
bool SecureBootOn() {
  UINT8 Value = 0;
  UINTN Size = sizeof(Value);
  return !EFI_ERROR(VariableGet(u"SecureBoot", &EFI_GLOBAL_VARIABLE, nullptr, &Size, &Value)) && Value == 1;
}

enum class LISTED { NO, YES, UNREADABLE };

// Whether the key database holds the SHA-256 hash; one that cannot be read whole counts as unreadable.
LISTED HashListed(const CHAR16* Name, std::span<const UINT8> Digest) {
  UINTN Size = 0;
  EFI_STATUS Status = VariableGet(Name, &EFI_IMAGE_SECURITY_DATABASE_GUID, nullptr, &Size, nullptr);
  if (Status == EFI_NOT_FOUND) return LISTED::NO;
  if (Status != EFI_BUFFER_TOO_SMALL) return LISTED::UNREADABLE;
  void* Lists = CoreAlloc(Size);
  if (!Lists) return LISTED::UNREADABLE;
  Defer Free([&] { CoreFree(Lists); });
  if (EFI_ERROR(VariableGet(Name, &EFI_IMAGE_SECURITY_DATABASE_GUID, nullptr, &Size, Lists))) {
    return LISTED::UNREADABLE;
  }
  if (!SignatureListsValid(Lists, Size)) return LISTED::UNREADABLE;
  return SignatureListsContain(Lists, Size, EFI_CERT_SHA256_GUID, Digest) ? LISTED::YES : LISTED::NO;
}
}  // namespace

EFI_STATUS ImageTrustCheck(const void* Buffer, UINTN Size) {
  if (!SecureBootOn()) return EFI_SUCCESS;
  UINT8 Digest[32];
  const std::span<const UINT8> Image{static_cast<const UINT8*>(Buffer), Size};
  if (EFI_ERROR(AuthenticodeDigest(Image, DIGEST_SHA256, CoreAlloc, CoreFree, Digest))) return EFI_ACCESS_DENIED;
  // A forbidden database that cannot be read forbids everything.
  if (HashListed(EFI_IMAGE_SECURITY_DATABASE1, Digest) != LISTED::NO) return EFI_ACCESS_DENIED;
  if (HashListed(EFI_IMAGE_SECURITY_DATABASE, Digest) != LISTED::YES) return EFI_ACCESS_DENIED;
  return EFI_SUCCESS;
}
