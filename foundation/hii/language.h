// Choosing the best language of a supported list: RFC 4646 ("en-US;fr-FR") or ISO 639-2 ("engfra") form.
#pragma once

#include "uefi/base.h"

// Candidates are ASCII strings ended by a NULL. Matching is a case-sensitive prefix match ('en' picks 'en-US'); in
// RFC 4646 form a candidate that matches nothing is shortened at its last '-' and tried again. Returns a zeroed
// pool copy of the matching supported entry, or NULL. Iso639 is a BOOLEAN, widened so that the argument list
// may start behind it.
CHAR8* EFIAPI LangPickBest(const CHAR8* SupportedLanguages, UINTN Iso639, ...);
CHAR8* LangPickBestV(const CHAR8* SupportedLanguages, BOOLEAN Iso639, VA_LIST Candidates);
