// What the volume fuzzers do to an input before handing it over: a firmware volume's header checksum is made
// right and a length beyond the input is cut to it, so that the fuzzer reaches the files behind the header.
#pragma once

#include <cstring>
#include <vector>

#include "pi/firmware_volume.h"

inline void VolumeFixUp(std::vector<UINT8>& Bytes) {
  if (Bytes.size() < sizeof(EFI_FIRMWARE_VOLUME_HEADER)) return;
  EFI_FIRMWARE_VOLUME_HEADER Header;
  std::memcpy(&Header, Bytes.data(), sizeof(Header));
  if (Header.FvLength > Bytes.size()) Header.FvLength = Bytes.size();
  Header.Checksum = 0;
  std::memcpy(Bytes.data(), &Header, sizeof(Header));
  if (Header.HeaderLength > Bytes.size() || (Header.HeaderLength & 1)) return;
  UINT16 Sum = 0;
  for (UINTN Index = 0; Index < Header.HeaderLength; Index += 2) {
    UINT16 Word;
    std::memcpy(&Word, Bytes.data() + Index, 2);
    Sum = UINT16(Sum + Word);
  }
  Header.Checksum = UINT16(0x10000 - Sum);
  std::memcpy(Bytes.data(), &Header, sizeof(Header));
}
