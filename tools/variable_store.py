#!/usr/bin/env python3
"""Writes an empty variable store for QEMU's flash unit 1: bank 0 formatted, bank 1 erased; puts variables
into such a store (the launcher's way to ask the firmware for its front page, and the tests' way to give it
settings); and lists the variables that a store holds.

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


RECORD_START_ID = 0x55AA
RECORD_HEADER = struct.Struct("<HBBIIIQ16s16s")
STATE_ADDED = 0x3F
STATE_DELETED_BIT = 0x10
RECORD_ALIGNMENT = 8


class StoreError(Exception):
    """The store cannot take the variable: no active bank, or no room left in it."""


def active_bank(store, bank_size=BANK_SIZE):
    """The offset of the active bank with the highest generation."""
    best = None
    for offset in range(0, len(store) - bank_size + 1, bank_size):
        header = store[offset + FV_HEADER_LENGTH: offset + FV_HEADER_LENGTH + 32]
        if store[offset + 0x28: offset + 0x2C] != FV_SIGNATURE or header[:16] != STORE_GUID.bytes_le:
            continue
        generation, state = struct.unpack_from("<I", header, 20)[0], header[25]
        if state == BANK_ACTIVE and (best is None or generation > best[1]):
            best = (offset, generation)
    if best is None:
        raise StoreError("the store has no active bank")
    return best[0]


def record_span(header):
    """The bytes that a record takes in the bank, up to the next record."""
    size = RECORD_HEADER.size + header[4] + header[5]
    return (size + RECORD_ALIGNMENT - 1) // RECORD_ALIGNMENT * RECORD_ALIGNMENT


def records(store, bank, bank_size=BANK_SIZE):
    """The offset and unpacked header of each record in the bank, in the order written, up to the first gap or
    the first record that runs past the bank."""
    at = bank + FV_HEADER_LENGTH + 32
    end = bank + bank_size
    while at + RECORD_HEADER.size <= end:
        header = RECORD_HEADER.unpack_from(store, at)
        if header[0] != RECORD_START_ID or at + RECORD_HEADER.size + header[4] + header[5] > end:
            return
        yield at, header
        at += record_span(header)


def variables(store, bank_size=BANK_SIZE):
    """The live variables of the active bank: (vendor GUID, name) -> (attributes, data)."""
    bank = active_bank(store, bank_size)
    found = {}
    for at, header in records(store, bank, bank_size):
        _, state, _, attributes, name_size, data_size, _, _, vendor = header
        if state != STATE_ADDED:
            continue
        body = at + RECORD_HEADER.size
        name = bytes(store[body: body + name_size]).decode("utf-16-le").rstrip("\0")
        found[(str(uuid.UUID(bytes_le=vendor)), name)] = (attributes,
                                                          bytes(store[body + name_size: body + name_size + data_size]))
    return found


def put_variable(store, name, guid, attributes, data, bank_size=BANK_SIZE):
    """Returns the store with the variable added behind the last record; an older copy is marked deleted and
    its creation order kept."""
    store = bytearray(store)
    bank = active_bank(store, bank_size)
    wanted_name = (name + "\0").encode("utf-16-le")
    end = bank + bank_size
    order, last_order = None, 0
    at = bank + FV_HEADER_LENGTH + 32
    for at, header in records(store, bank, bank_size):
        state, name_size, record_order, vendor = header[1], header[4], header[6], header[8]
        last_order = max(last_order, record_order)
        body = at + RECORD_HEADER.size
        if (state == STATE_ADDED and vendor == guid.bytes_le and
                bytes(store[body: body + name_size]) == wanted_name):
            store[at + 2] = state & ~STATE_DELETED_BIT
            order = record_order
        at += record_span(header)
    record = RECORD_HEADER.pack(RECORD_START_ID, STATE_ADDED, 0, attributes, len(wanted_name), len(data),
                                order if order is not None else last_order + 1, bytes(16), guid.bytes_le)
    record += wanted_name + bytes(data)
    if at + len(record) > end:
        raise StoreError("no room left in the store")
    store[at: at + len(record)] = record
    return bytes(store)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("store", help="the store to write, or with --list the store to read")
    parser.add_argument("--list", action="store_true",
                        help="print each variable of the store: vendor GUID, name, attributes and data in hexadecimal")
    parser.add_argument("--put", nargs=4, action="append", metavar=("VENDOR", "NAME", "ATTRIBUTES", "HEX"),
                        help="add a variable to an existing store (attributes in hexadecimal); may be repeated")
    arguments = parser.parse_args()
    if arguments.put:
        with open(arguments.store, "rb") as store:
            written = store.read()
        for vendor, name, attributes, data in arguments.put:
            written = put_variable(written, name, uuid.UUID(vendor), int(attributes, 16), bytes.fromhex(data))
        with open(arguments.store, "wb") as output:
            output.write(written)
        return
    if arguments.list:
        with open(arguments.store, "rb") as store:
            found = variables(store.read())
        for (vendor, name), (attributes, data) in sorted(found.items()):
            print(f"{vendor} {name} {attributes:#x} {data.hex()}")
        return
    with open(arguments.store, "wb") as output:
        output.write(empty_store())


if __name__ == "__main__":
    main()
