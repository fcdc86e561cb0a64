#!/usr/bin/env python3
"""Makes the disks of the disk tests in a folder: for each name a GPT disk whose one partition holds a FAT
volume made by mkfs.fat, and with --cd a CD image whose El Torito entry is such a volume. Each image carries
two marks outside its volumes, "tolv-NAME-near" at byte 0x5000 and "tolv-NAME-far" at 0xF0000, and the
volume a file TOLV.TXT with "tolv-fat-NAME"."""
import argparse
import os
import struct
import subprocess
import uuid
import zlib

SECTOR = 512
DISK_BYTES = 8 << 20
FIRST_LBA = 2048
FAT_KIB = 7000
ENTRIES, ENTRY_SIZE = 128, 128
ESP_TYPE = uuid.UUID("c12a7328-f81f-11d2-ba4b-00a0c93ec93b")


def fat_volume(folder, name, kib):
    image = os.path.join(folder, name + ".fat")
    if os.path.exists(image):
        os.remove(image)
    subprocess.run(["mkfs.fat", "-C", image, str(kib)], check=True, stdout=subprocess.DEVNULL)
    text = os.path.join(folder, name + ".txt")
    with open(text, "w") as out:
        out.write("tolv-fat-" + name)
    subprocess.run(["mcopy", "-i", image, text, "::TOLV.TXT"], check=True)
    os.remove(text)
    with open(image, "rb") as source:
        data = source.read()
    os.remove(image)
    return data


def marks(image, name):
    near, far = ("tolv-%s-near" % name).encode(), ("tolv-%s-far" % name).encode()
    image[0x5000:0x5000 + len(near)] = near
    image[0xF0000:0xF0000 + len(far)] = far


def gpt_header(current, backup, entries_lba, last_usable, disk_guid, entries_crc):
    fields = struct.pack("<8sIIIIQQQQ16sQIII", b"EFI PART", 0x10000, 92, 0, 0, current, backup, 34,
                         last_usable, disk_guid.bytes_le, entries_lba, ENTRIES, ENTRY_SIZE, entries_crc)
    crc = zlib.crc32(fields)
    return fields[:16] + struct.pack("<I", crc) + fields[20:]


def gpt_disk(folder, name):
    volume = fat_volume(folder, name, FAT_KIB)
    blocks = DISK_BYTES // SECTOR
    last = FIRST_LBA + len(volume) // SECTOR - 1
    image = bytearray(DISK_BYTES)
    # The protective MBR: one entry of type EE over the whole disk.
    image[446:462] = struct.pack("<B3sB3sII", 0, b"\x00\x02\x00", 0xEE, b"\xff\xff\xff", 1, blocks - 1)
    image[510:512] = b"\x55\xaa"
    entry = struct.pack("<16s16sQQQ72s", ESP_TYPE.bytes_le, uuid.uuid4().bytes_le, FIRST_LBA, last, 0,
                        "tolv".encode("utf-16-le"))
    entries = entry + bytes(ENTRIES * ENTRY_SIZE - len(entry))
    crc = zlib.crc32(entries)
    disk_guid = uuid.uuid4()
    image[2 * SECTOR:34 * SECTOR] = entries
    image[(blocks - 33) * SECTOR:(blocks - 1) * SECTOR] = entries
    image[SECTOR:SECTOR + 92] = gpt_header(1, blocks - 1, 2, blocks - 34, disk_guid, crc)
    image[(blocks - 1) * SECTOR:(blocks - 1) * SECTOR + 92] = gpt_header(blocks - 1, 1, blocks - 33, blocks - 34,
                                                                         disk_guid, crc)
    image[FIRST_LBA * SECTOR:FIRST_LBA * SECTOR + len(volume)] = volume
    marks(image, name)
    return image


def cd_image(folder, name):
    cd = 2048
    volume = fat_volume(folder, name, 2048)
    rba = 512  # the volume starts at 1 MiB, past both marks
    image = bytearray(rba * cd + len(volume))
    record = bytearray(cd)
    record[0:7] = b"\x00CD001\x01"
    record[7:7 + 23] = b"EL TORITO SPECIFICATION"
    record[0x47:0x4B] = struct.pack("<I", 19)
    image[17 * cd:18 * cd] = record
    image[18 * cd:18 * cd + 7] = b"\xffCD001\x01"  # the set terminator
    validation = bytearray(32)
    validation[0], validation[1] = 1, 0xEF
    validation[30], validation[31] = 0x55, 0xAA
    total = sum(struct.unpack("<16H", bytes(validation))) & 0xFFFF
    validation[28:30] = struct.pack("<H", (-total) & 0xFFFF)
    default = struct.pack("<BBHBBHI20s", 0x88, 0, 0, 0, 0, len(volume) // SECTOR, rba, b"")
    image[19 * cd:19 * cd + 64] = bytes(validation) + default
    image[rba * cd:] = volume
    marks(image, name)
    return image


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("names", nargs="*")
    parser.add_argument("--cd", action="append", default=[])
    arguments = parser.parse_args()
    os.makedirs(arguments.folder, exist_ok=True)
    for name in arguments.names:
        with open(os.path.join(arguments.folder, name + ".img"), "wb") as out:
            out.write(gpt_disk(arguments.folder, name))
    for name in arguments.cd:
        with open(os.path.join(arguments.folder, name + ".iso"), "wb") as out:
            out.write(cd_image(arguments.folder, name))


if __name__ == "__main__":
    main()
