#!/usr/bin/env python3
"""Writes an empty variable store for QEMU's flash unit 1: bank 0 formatted, bank 1 erased.

The layout is the one of interfaces/tolv/variable_store.h; the core's tests read the file this writes.
"""
import argparse
import struct
import uuid

STORE_GUID = uuid.UUID("6a7d3c34-f958-4794-a46b-9674924ef111")
FV_SIGNATURE = b"_FVH"
FV_ATTRIBUTES = 0x00000E36
FV_HEADER_LENGTH = 0x48
FV_REVISION = 2
BLOCK_SIZE = 0x1000
BANK_SIZE = 0x40000
STORE_FORMAT = 1
BANK_ACTIVE = 0xFE


def fv_header(bank_size):
    def pack(checksum):
        return (bytes(16) + STORE_GUID.bytes_le + struct.pack("<Q", bank_size) + FV_SIGNATURE +
                struct.pack("<IHHHBB", FV_ATTRIBUTES, FV_HEADER_LENGTH, checksum, 0, 0, FV_REVISION) +
                struct.pack("<IIII", bank_size // BLOCK_SIZE, BLOCK_SIZE, 0, 0))
    words = struct.unpack("<%dH" % (FV_HEADER_LENGTH // 2), pack(0))
    header = pack((0x10000 - sum(words)) & 0xFFFF)
    assert len(header) == FV_HEADER_LENGTH
    return header


def store_header(bank_size, generation=1):
    header = STORE_GUID.bytes_le + struct.pack("<IIBBHI", bank_size - FV_HEADER_LENGTH, generation, STORE_FORMAT,
                                               BANK_ACTIVE, 0, 0)
    assert len(header) == 32
    return header


def empty_store(bank_size=BANK_SIZE):
    bank = fv_header(bank_size) + store_header(bank_size)
    bank += b"\xff" * (bank_size - len(bank))
    return bank + b"\xff" * bank_size


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("output")
    arguments = parser.parse_args()
    with open(arguments.output, "wb") as output:
        output.write(empty_store())


if __name__ == "__main__":
    main()
