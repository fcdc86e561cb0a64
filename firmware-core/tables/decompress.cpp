// The decompress protocol over the decoder of the UEFI compressed-data format. Callers hand it arbitrary files:
// the decoder checks the stream against the source size, and this checks the buffers against the stream.
#include "firmware-core/tables/tables.h"
#include "foundation/status.h"
#include "libraries/decompress/huff_lz_unpack.h"

namespace {
EFI_STATUS EFIAPI GetInfo(EFI_DECOMPRESS_PROTOCOL*, void* Source, UINT32 SourceSize, UINT32* DestinationSize,
                          UINT32* ScratchSize) {
  if (!Source || !DestinationSize || !ScratchSize) return EFI_INVALID_PARAMETER;
  return HuffLzUnpackQuerySizes(Source, SourceSize, DestinationSize, ScratchSize);
}

EFI_STATUS EFIAPI Decompress(EFI_DECOMPRESS_PROTOCOL*, void* Source, UINT32 SourceSize, void* Destination,
                             UINT32 DestinationSize, void* Scratch, UINT32 ScratchSize) {
  if (!Source || !Scratch || (!Destination && DestinationSize != 0)) return EFI_INVALID_PARAMETER;
  UINT32 Needed;
  UINT32 ScratchNeeded;
  TRY(HuffLzUnpackQuerySizes(Source, SourceSize, &Needed, &ScratchNeeded));
  // The decoder writes exactly the decoded size: smaller buffers are refused before it starts.
  if (DestinationSize < Needed || ScratchSize < ScratchNeeded || (!Destination && Needed != 0))
    return EFI_INVALID_PARAMETER;
  return HuffLzUnpack(Source, Destination, Scratch);
}
}  // namespace

EFI_DECOMPRESS_PROTOCOL DecompressProtocol = {GetInfo, Decompress};

EFI_STATUS DecompressInstall(EFI_SYSTEM_TABLE* SystemTable) {
  EFI_HANDLE Handle = nullptr;
  return SystemTable->BootServices->InstallProtocolInterface(&Handle, &EFI_DECOMPRESS_PROTOCOL_GUID,
                                                             EFI_NATIVE_INTERFACE, &DecompressProtocol);
}
