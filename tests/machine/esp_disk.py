#!/usr/bin/env python3
"""Writes a disk image for the boot tests: a GPT with one EFI system partition, a FAT file system made and filled
by the FAT tools, or, with --blank, a disk of zeros.

    esp_disk.py OUTPUT [--size MIB] [--blank] [PATH_ON_DISK=FILE ...]
"""
import argparse
import os
import struct
import subprocess
import tempfile
import uuid
import zlib

SECTOR = 512
FIRST_LBA = 2048
ENTRIES = 128
ENTRY_SIZE = 128
ESP_TYPE = uuid.UUID("c12a7328-f81f-11d2-ba4b-00a0c93ec93b")


def fat_image(path, sectors, files):
    subprocess.run(["mkfs.fat", "-F", "32" if sectors * SECTOR >= 260 << 20 else "16", "-n", "ESP", "-C", path,
                    str(sectors * SECTOR // 1024)], check=True, stdout=subprocess.DEVNULL)
    made = set()
    for target, source in files:
        parts = target.strip("/").split("/")
        for depth in range(1, len(parts)):
            folder = "/".join(parts[:depth])
            if folder not in made:
                subprocess.run(["mmd", "-i", path, "::/" + folder], check=True)
                made.add(folder)
        subprocess.run(["mcopy", "-i", path, source, "::/" + "/".join(parts)], check=True)


def gpt_header(current, backup, entries_lba, last_usable, disk_guid, entries_crc):
    def pack(crc):
        return struct.pack("<8sIIIIQQQQ16sQIII", b"EFI PART", 0x00010000, 92, crc, 0, current, backup, FIRST_LBA,
                           last_usable, disk_guid.bytes_le, entries_lba, ENTRIES, ENTRY_SIZE, entries_crc)
    return pack(zlib.crc32(pack(0))).ljust(SECTOR, b"\0")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("--size", type=int, default=64, help="MiB")
    parser.add_argument("--blank", action="store_true")
    parser.add_argument("files", nargs="*")
    arguments = parser.parse_intermixed_args()
    total = arguments.size * (1 << 20) // SECTOR
    if arguments.blank:
        with open(arguments.output, "wb") as disk:
            disk.truncate(total * SECTOR)
        return
    table_sectors = ENTRIES * ENTRY_SIZE // SECTOR
    last_usable = total - 1 - table_sectors - 1
    partition_end = last_usable
    files = [item.split("=", 1) for item in arguments.files]
    with tempfile.TemporaryDirectory() as folder:
        fat = os.path.join(folder, "esp.img")
        fat_image(fat, partition_end - FIRST_LBA + 1, files)
        with open(fat, "rb") as source:
            content = source.read()
    entry = struct.pack("<16s16sQQQ72s", ESP_TYPE.bytes_le, uuid.uuid4().bytes_le, FIRST_LBA, partition_end, 0,
                        "EFI system partition".encode("utf-16-le"))
    entries = entry.ljust(ENTRIES * ENTRY_SIZE, b"\0")
    disk_guid = uuid.uuid4()
    crc = zlib.crc32(entries)
    mbr = bytearray(SECTOR)
    mbr[446:462] = struct.pack("<BBBBBBBBII", 0, 0, 2, 0, 0xEE, 0xFF, 0xFF, 0xFF, 1, min(total - 1, 0xFFFFFFFF))
    mbr[510:512] = b"\x55\xaa"
    with open(arguments.output, "wb") as disk:
        disk.truncate(total * SECTOR)
        disk.write(bytes(mbr))
        disk.write(gpt_header(1, total - 1, 2, last_usable, disk_guid, crc))
        disk.write(entries)
        disk.seek(FIRST_LBA * SECTOR)
        disk.write(content)
        disk.seek((total - 1 - table_sectors) * SECTOR)
        disk.write(entries)
        disk.write(gpt_header(total - 1, 1, total - 1 - table_sectors, last_usable, disk_guid, crc))


if __name__ == "__main__":
    main()
