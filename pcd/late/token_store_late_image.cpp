// TokenStoreLate's image constants.
#include "tolv/pcd.h"

extern const EFI_GUID IMAGE_CALLER_ID_GUID;
const EFI_GUID IMAGE_CALLER_ID_GUID = TOKEN_STORE_LATE_CALLER_ID_GUID;
