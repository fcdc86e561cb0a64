"""The seeds of the fuzzers: small inputs made by the real tools (mkfs.fat and mtools, openssl, the build's own
strings and forms compilers) or written here field by field as the firmware's peers would send them."""

import os
import pathlib
import struct
import subprocess
import uuid
import zlib

import hii_forms
import hii_strings
import variable_store

ROOT = pathlib.Path(__file__).resolve().parent.parent


def fat_seeds(folder):
    """A FAT12 volume with a directory, a long name and a file of clusters."""
    image = folder / "fat12.img"
    data = folder.parent / "data.bin"
    data.write_bytes(bytes(range(256)) * 12)
    mtools = {**os.environ, "MTOOLS_SKIP_CHECK": "1"}
    subprocess.run(["mkfs.fat", "-C", "-F", "12", str(image), "60"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["mmd", "-i", str(image), "::dir"], check=True, env=mtools)
    subprocess.run(["mcopy", "-i", str(image), str(data), "::dir/a long file name.bin"], check=True, env=mtools)
    data.unlink()


def certificate(folder):
    """A small self-signed certificate in DER, made by openssl."""
    key, der = folder / "key.pem", folder / "certificate.der"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", str(key), "-subj", "/CN=Fuzz", "-days", "1", "-outform", "DER",
                    "-out", str(der)], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    key.unlink()
    return der.read_bytes()


def signature_list(type_guid, entries, entry_size):
    header = type_guid + struct.pack("<III", 28 + len(entries) * entry_size, 0, entry_size)
    return header + b"".join(entries)


def key_database_seeds(folder):
    """A database of an X.509 list and a SHA-256 list, as a key variable holds them."""
    owner = uuid.UUID("8be4df61-93ca-11d2-aa0d-00e098032b8c").bytes_le
    cert = certificate(folder)
    (folder / "certificate.der").unlink()
    x509 = uuid.UUID("a5c059a1-94e4-4aa7-87b5-ab155c2bf072").bytes_le
    sha256 = uuid.UUID("c1c41626-504c-4092-aca9-41f936934328").bytes_le
    lists = signature_list(x509, [owner + cert], 16 + len(cert))
    lists += signature_list(sha256, [owner + bytes(range(32)), owner + bytes(32)], 48)
    (folder / "db.bin").write_bytes(lists)


def bmp(width, height, bits):
    colours = {1: 2, 4: 16, 8: 256}.get(bits, 0)
    row = ((width * bits + 31) // 32) * 4
    pixels = bytes((x * 7 + y * 3) & 0xFF for y in range(height) for x in range(row))
    offset = 54 + colours * 4
    table = b"".join(bytes((i, 255 - i, i // 2, 0)) for i in range(colours))
    return (b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) +
            struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(pixels), 0, 0, colours, 0) + table + pixels)


def bmp_seeds(folder):
    for bits in (1, 4, 8, 24):
        (folder / f"logo{bits}.bmp").write_bytes(bmp(5, 3, bits))


def hii_package_seeds(folder):
    """String packages as the build makes them from strings files of the tree."""
    for path in [ROOT / "tests" / "firmware-core" / "hii" / "sample.strings",
                 ROOT / "network" / "ipv4" / "config" / "config2_form.strings"]:
        languages, entries = hii_strings.parse(path.read_text(encoding="utf-8"), path)
        (folder / (path.stem + ".bin")).write_bytes(hii_strings.packages(languages, entries))


def ifr_seeds(folder):
    """Form packages as the build makes them from forms files of the tree."""
    browser = ROOT / "tests" / "firmware-core" / "browser"
    for forms, strings in [(browser / "every_question.forms", browser / "every_question.strings"),
                           (ROOT / "network" / "ipv4" / "config" / "config2_form.forms",
                            ROOT / "network" / "ipv4" / "config" / "config2_form.strings")]:
        _, package = hii_forms.compile_file(forms, [strings])
        (folder / (forms.stem + ".bin")).write_bytes(package)


def smbios_structure(kind, handle, fields, strings):
    texts = b"".join(text + b"\0" for text in strings) or b"\0"
    return bytes((kind, 4 + len(fields))) + struct.pack("<H", handle) + fields + texts + b"\0"


def smbios_seeds(folder):
    """A small table (firmware, system, memory device, end) for each way in: the first byte chooses the host's
    way or a table as it stands, and the version; the second is the 2.x structure count."""
    table = (smbios_structure(0, 0, bytes((1, 2, 0, 0xE8, 3, 0)) + bytes(8) + bytes((0x03, 0x0C, 2, 8, 0xFF, 0xFF)),
                              [b"Vendor", b"1.0", b"01/01/2026"]) +
             smbios_structure(1, 1, bytes((1, 2, 3, 4)) + bytes(16) + bytes((6, 5, 6)), [b"Maker", b"Board", b"1"]) +
             smbios_structure(17, 2, bytes(0x24), [b"DIMM 0"]) + smbios_structure(127, 0xFEFF, b"", []))
    for choice in (0, 1, 2, 3):
        (folder / f"table{choice}.bin").write_bytes(bytes((choice | 8 << 2, 3 + choice % 3)) + table)


def boot_order_seeds(folder):
    """Host boot orders as the host writes them, one path a line."""
    (folder / "bootorder.txt").write_bytes(b"/pci@i0cf8/scsi@4/disk@0,0\n/pci@i0cf8/ide@1,1/drive@1/disk@0\n"
                                           b"/pci@i0cf8/pci-bridge@2/ethernet@0\n/rom@genroms/linuxboot_dma.bin\nHALT")


OUR_IP, PEER_IP = bytes((192, 168, 7, 10)), bytes((192, 168, 7, 1))


def checksum(data):
    data += b"\0" * (len(data) % 2)
    total = sum(struct.unpack(f">{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return struct.pack(">H", ~total & 0xFFFF)


def ipv4(payload, protocol=17, source=PEER_IP, destination=OUR_IP, ident=0x1234, fragment=0, options=b""):
    head = (bytes((0x45 + len(options) // 4, 0)) + struct.pack(">HHHBB", 20 + len(options) + len(payload), ident,
                                                                 fragment, 64, protocol) + b"\0\0" +
            source + destination + options)
    return head[:10] + checksum(head) + head[12:] + payload


def udp(payload, source=67, destination=68):
    return struct.pack(">HHHH", source, destination, 8 + len(payload), 0) + payload


def icmp(kind, code, rest):
    message = bytes((kind, code, 0, 0)) + rest
    return message[:2] + checksum(message) + message[4:]


def frames(*datagrams):
    """Frames as the IPv4 fuzzer reads them: a two-byte length, the link destination, the datagram."""
    return b"".join(struct.pack("<HB", len(datagram), pick) + datagram for pick, datagram in datagrams)


def ipv4_seeds(folder):
    """Datagrams of each kind the receive path handles, with their checksums."""
    group, all_systems = bytes((224, 1, 2, 3)), bytes((224, 0, 0, 1))
    seeds = {
        "udp": frames((0, ipv4(udp(b"hello", 1000, 2000)))),
        "echo": frames((0, ipv4(icmp(8, 0, struct.pack(">HH", 1, 1) + b"ping"), protocol=1))),
        "unreachable": frames((0, ipv4(icmp(3, 3, bytes(4) + ipv4(udp(b"x"), source=OUR_IP, destination=PEER_IP)[:28]),
                                       protocol=1))),
        "redirect": frames((0, ipv4(icmp(5, 1, bytes((192, 168, 7, 2)) + ipv4(udp(b"x"), source=OUR_IP,
                                                                              destination=bytes((10, 0, 0, 1)))[:28]),
                                    protocol=1))),
        "igmp": frames((2, ipv4(icmp(0x11, 100, group), protocol=2, destination=group)),
                       (1, ipv4(icmp(0x11, 0, bytes(4)), protocol=2, destination=all_systems))),
        "fragments": frames((0, ipv4(bytes(range(16)), ident=7, fragment=0x2000)),
                            (0, ipv4(bytes(range(8)), ident=7, fragment=2))),
        "options": frames((0, ipv4(udp(b"opt"), options=bytes((7, 7, 4)) + bytes(4) + bytes((1,)))),
                          (1, ipv4(udp(b"ts"), destination=bytes((255, 255, 255, 255)),
                                   options=bytes((68, 12, 5, 0)) + bytes(8)))),
    }
    for name, data in seeds.items():
        (folder / f"{name}.bin").write_bytes(data)


def replies(*messages):
    """Replies as the DHCP and TFTP fuzzers read them: a two-byte length, then the message."""
    return b"".join(struct.pack("<H", len(message)) + message for message in messages)


def bootp_reply(kind, address):
    head = bytearray(236)
    head[0:3] = bytes((2, 1, 6))
    head[16:20] = address
    options = (bytes((53, 1, kind, 54, 4)) + PEER_IP + bytes((1, 4, 255, 255, 255, 0, 3, 4)) + PEER_IP +
               bytes((6, 8)) + PEER_IP + bytes((9, 9, 9, 9)) + bytes((51, 4, 0, 0, 0x0E, 0x10)) +
               bytes((12, 4)) + b"host" + bytes((255,)))
    return bytes(head) + bytes((99, 130, 83, 99)) + options


def dhcp_seeds(folder):
    """An offer and an acknowledgement, and a refusal."""
    address = bytes((192, 168, 7, 20))
    (folder / "lease.bin").write_bytes(replies(bootp_reply(2, address), bootp_reply(5, address)))
    (folder / "refused.bin").write_bytes(replies(bootp_reply(2, address), bootp_reply(6, bytes(4))))


def tftp_seeds(folder):
    """A read with options that the server acknowledges, a plain read, a size query and a write; the first
    byte picks the operation."""
    oack = b"\0\6blksize\0" + b"1024\0tsize\0" + b"20\0"
    data = b"\0\3\0\1" + bytes(range(20))
    (folder / "options.bin").write_bytes(b"\0" + replies(oack, data))
    (folder / "read.bin").write_bytes(b"\1" + replies(b"\0\3\0\1" + bytes(99), b"\0\5\0\1gone\0"))
    (folder / "size.bin").write_bytes(b"\3" + replies(b"\0\6tsize\0" + b"123456\0"))
    (folder / "write.bin").write_bytes(b"\4" + replies(b"\0\4\0\0", b"\0\4\0\1"))


def udp_seeds(folder):
    """A datagram for the child on its port, a broadcast, and a port-unreachable error quoting one we sent; the
    byte after each length picks ICMP (1) and the broadcast address (2)."""
    quoted = ipv4(udp(b"q", 2000, 69), source=OUR_IP, destination=PEER_IP)[:28]
    (folder / "datagrams.bin").write_bytes(frames((0, udp(b"to the port", 1000, 2000)),
                                                  (2, udp(b"to all", 1000, 3000)),
                                                  (1, icmp(3, 3, bytes(4) + quoted))))


def arp_seeds(folder):
    """A who-has for the child's address and the peer's answer to the child's own request."""
    peer_mac, our_mac = bytes((0x52, 0x54, 0, 0xAA, 0xBB, 0xCC)), bytes((0x52, 0x54, 0, 0x12, 0x34, 0x56))
    station, peer = bytes((10, 0, 2, 15)), bytes((10, 0, 2, 2))
    def arp(operation, sender_mac, sender, target_mac, target):
        return bytes((0, 1, 8, 0, 6, 4, 0, operation)) + sender_mac + sender + target_mac + target
    (folder / "exchange.bin").write_bytes(frames((1, arp(1, peer_mac, peer, bytes(6), station)),
                                                 (0, arp(2, peer_mac, peer, our_mac, station))))


FFS2 = uuid.UUID("8c8ce578-8a3d-4f1c-9935-896185c32dd3").bytes_le


def section(kind, body):
    return struct.pack("<I", 4 + len(body))[:3] + bytes((kind,)) + body


def ffs_file(number, kind, sections):
    body = b""
    for one in sections:
        body += one + b"\0" * (-len(one) % 4)
    name = uuid.UUID(int=0xF0F0 << 112 | number).bytes_le
    head = name + bytes((0, 0xAA, kind, 0)) + struct.pack("<I", 24 + len(body))[:3] + bytes((0xF8,))
    checksum = (-sum(head[:16] + head[18:23])) & 0xFF  # over the header without its state and file checksum
    return head[:16] + bytes((checksum,)) + head[17:] + body


def firmware_volume(files):
    body = b""
    for one in files:
        body += one + b"\0" * (-len(one) % 8)
    length = 0x48 + len(body)
    head = (bytes(16) + FFS2 + struct.pack("<Q", length) + b"_FVH" + struct.pack("<IHHHBB", 0x4FEFF, 0x48, 0, 0, 0, 2) +
            struct.pack("<IIII", 1, length, 0, 0))
    total = sum(struct.unpack("<36H", head)) & 0xFFFF
    return head[:0x32] + struct.pack("<H", -total & 0xFFFF) + head[0x34:] + body


def volume_seeds(folder):
    """A volume of the file and section kinds that the walkers know, with a volume inside a file."""
    raw = section(0x19, b"raw bytes")
    guided = section(0x02, uuid.UUID(int=7).bytes_le + struct.pack("<HH", 24, 0) + raw)
    stored = section(0x01, struct.pack("<I", len(raw)) + bytes((0,)) + raw)
    inner = firmware_volume([ffs_file(9, 0x02, [raw])])
    files = [ffs_file(1, 0x02, [raw]),
             ffs_file(2, 0x07, [section(0x10, b"MZ" + bytes(62)), section(0x13, bytes((6, 8))),
                                section(0x15, "driver".encode("utf-16-le") + bytes(2))]),
             ffs_file(3, 0x06, [section(0x10, b"MZ" + bytes(62)), section(0x1B, bytes((6, 8)))]),
             ffs_file(4, 0x02, [guided, stored]),
             ffs_file(5, 0x0B, [section(0x17, bytes(4) + inner)])]
    (folder / "volume.fv").write_bytes(firmware_volume(files))


GLOBAL_VARIABLE = uuid.UUID("8be4df61-93ca-11d2-aa0d-00e098032b8c").bytes_le


def dmpstore_record(name, guid, attributes, data):
    encoded = (name + "\0").encode("utf-16-le")
    record = struct.pack("<II", len(encoded), len(data)) + encoded + guid + struct.pack("<I", attributes) + data
    return record + struct.pack("<I", zlib.crc32(record))


def dmpstore_seeds(folder):
    """Save files as dmpstore writes them: a small variable, and a boot option beside a boot order."""
    option = struct.pack("<IH", 1, 4) + "Disk\0".encode("utf-16-le") + bytes((0x7F, 0xFF, 4, 0))
    (folder / "one.bin").write_bytes(dmpstore_record("A", GLOBAL_VARIABLE, 7, b"\1\0"))
    (folder / "boot.bin").write_bytes(dmpstore_record("Boot0001", GLOBAL_VARIABLE, 7, option) +
                                      dmpstore_record("BootOrder", GLOBAL_VARIABLE, 7, b"\1\0"))


def shell_seeds(folder):
    """Typed lines (an even first byte, then two bytes a character) and scripts (an odd first byte)."""
    lines = ['ll -b %path% | more > out.txt', 'echo "a %a% b" ^| c >> v >v var', 'dir -? 2>nul', 'fs0:',
             'echo %1 %nope% 50%%']
    for index, line in enumerate(lines):
        (folder / f"line{index}.bin").write_bytes(b"\0" + line.encode("utf-16-le"))
    scripts = [":top\nif %a% == bee then\n  goto top\nelse\n  echo no\nendif\n",
               "for %a in x y z\n  echo %a\n  shift\nendfor\nfor %b run (1 5 2)\nendfor\nexit /b 3\n",
               "if exist fs0:\\x and not \"a\" == \"b\" then\n  stall 10\nendif\ngoto nowhere\n"]
    for index, script in enumerate(scripts):
        (folder / f"script{index}.nsh").write_bytes(b"\1" + script.encode())


def iscsi_pdu(opcode, flags, data=b"", fields=()):
    """A basic header segment (fields as (offset, 32-bit value)) and its data segment, padded."""
    header = bytearray(48)
    header[0], header[1] = opcode, flags
    header[5:8] = struct.pack(">I", len(data))[1:]
    for offset, value in fields:
        header[offset:offset + 4] = struct.pack(">I", value)
    return bytes(header) + data + b"\0" * (-len(data) % 4)


def iscsi_seeds(folder):
    """PDUs for a READ's task (the first byte 0: tag and status number written in) and a login response (1)."""
    data_in = iscsi_pdu(0x25, 0x00, bytes(range(64)), [(32, 1), (40, 0)])
    last = iscsi_pdu(0x25, 0x81, bytes(64), [(32, 1), (36, 1), (40, 64)])
    response = iscsi_pdu(0x21, 0x80, struct.pack(">H", 2) + b"\x70\0\x05", [(32, 1)])
    nop = iscsi_pdu(0x20, 0x80, b"ping", [(20, 0xFFFFFFFF)])
    (folder / "read.bin").write_bytes(b"\0" + replies(data_in, last))
    (folder / "status.bin").write_bytes(b"\0" + replies(nop, response))
    keys = b"HeaderDigest=None\0DataDigest=None\0MaxRecvDataSegmentLength=65536\0MaxBurstLength=262144\0"
    (folder / "login.bin").write_bytes(b"\1" + replies(iscsi_pdu(0x23, 0x87, keys, [(8, 0x80123456), (12, 0x00010001)])))


def tcp_segment(flags, seq=0, ack=0, window=0xFFFF, options=b"", data=b""):
    """A segment as the TCP fuzzer reads it: offsets from what the connection expects, then its parts."""
    return (struct.pack("<BhhHB", flags, seq, ack, window, len(options)) + options + bytes((len(data),)) + data)


def tcp_seeds(folder):
    """Data in order and out of order, a duplicate acknowledgement, options, and the ends of a connection."""
    options = bytes((2, 4, 5, 0xB4, 3, 3, 7, 4, 2, 8, 10)) + bytes(8) + bytes((1, 0))
    (folder / "data.bin").write_bytes(tcp_segment(0x18, data=b"hello") + tcp_segment(0x18, 10, data=b"later") +
                                      tcp_segment(0x18, 5, data=b"world") + tcp_segment(0x10))
    (folder / "options.bin").write_bytes(tcp_segment(0x10, options=options, data=b"x"))
    (folder / "close.bin").write_bytes(tcp_segment(0x11) + tcp_segment(0x04, 1))


SECTOR = 512


def mbr_entry(kind, start, size, boot=0):
    """A partition record: boot flag, an unused CHS pair, the type and the span in sectors."""
    return bytes((boot, 0, 2, 0, kind, 0xFE, 0xFF, 0xFF)) + struct.pack("<II", start, size)


def boot_record(entries, signature=b"\0\0\0\0"):
    """A master or extended boot record: the four entries and the 0x55AA mark."""
    entries = (entries + [bytes(16)] * 4)[:4]
    return bytes(440) + signature + bytes(2) + b"".join(entries) + b"\x55\xaa"


def gpt_header(lba, alternate, first, last, entries_at, count, entries):
    head = (b"EFI PART" + struct.pack("<III", 0x10000, 92, 0) + bytes(4) +
            struct.pack("<QQQQ", lba, alternate, first, last) + uuid.UUID(int=0x5EED).bytes_le +
            struct.pack("<QIII", entries_at, count, 128, zlib.crc32(entries)))
    return head[:16] + struct.pack("<I", zlib.crc32(head)) + head[20:]


def gpt_disk(blocks, partitions):
    """A disk with a protective MBR, a GPT of four entries behind its header and the backup at the end."""
    entries = b""
    for number, (kind, first, last, attributes, name) in enumerate(partitions):
        entries += (uuid.UUID(kind).bytes_le + uuid.UUID(int=number + 1).bytes_le +
                    struct.pack("<QQQ", first, last, attributes) + name.encode("utf-16-le").ljust(72, b"\0"))
    entries = entries.ljust(4 * 128, b"\0")
    first, last = 3, blocks - 3
    disk = bytearray(blocks * SECTOR)
    disk[0:SECTOR] = boot_record([mbr_entry(0xEE, 1, blocks - 1)])
    disk[SECTOR:2 * SECTOR] = gpt_header(1, blocks - 1, first, last, 2, 4, entries).ljust(SECTOR, b"\0")
    disk[2 * SECTOR:3 * SECTOR] = entries
    disk[(blocks - 2) * SECTOR:(blocks - 1) * SECTOR] = entries
    disk[(blocks - 1) * SECTOR:] = gpt_header(blocks - 1, 1, first, last, blocks - 2, 4, entries).ljust(SECTOR, b"\0")
    return disk


def partition_seeds(folder):
    """Disks as partitioning tools leave them: a GPT of a system, a data and a hidden partition (and the same
    disk with its primary header spoilt, so that the backup serves), an MBR with a chain of extended records,
    and a CD whose boot catalogue has a default entry and a section for UEFI."""
    system, data = "c12a7328-f81f-11d2-ba4b-00a0c93ec93b", "0fc63daf-8483-4772-8e79-3d69d8477de4"
    gpt = gpt_disk(64, [(system, 3, 20, 0, "EFI system"), (data, 21, 40, 0, "root"),
                        (data, 41, 61, 2, "no block I/O")])
    (folder / "gpt.img").write_bytes(gpt)
    gpt[SECTOR + 24] ^= 1  # MyLBA of the primary: its CRC fails
    (folder / "gpt-backup.img").write_bytes(gpt)

    # Primaries: a FAT partition and an extended one; in it three logical partitions, each record pointing at
    # the next (logical spans count from their record, links from the extended partition's start).
    mbr = bytearray(64 * SECTOR)
    mbr[0:SECTOR] = boot_record([mbr_entry(0x0C, 2, 8, boot=0x80), mbr_entry(0x05, 10, 54), mbr_entry(0xEF, 0, 0)],
                                signature=b"\x12\x34\x56\x78")
    chain = [(10, 1, 8, 12), (22, 1, 10, 30), (40, 2, 20, None)]
    for at, start, size, following in chain:
        link = [mbr_entry(0x05, following, 8)] if following is not None else []
        mbr[at * SECTOR:(at + 1) * SECTOR] = boot_record([mbr_entry(0x83, start, size)] + link)
    (folder / "mbr.img").write_bytes(mbr)

    (folder / "cd.iso").write_bytes(el_torito_cd())


CD_SECTOR = 2048


def el_torito_cd():
    """A CD of 24 sectors: the boot record at sector 17 pointing at the catalogue in 19, a no-emulation image
    of four 512-byte sectors at 20 and a UEFI section with one entry for the image at 21."""
    cd = bytearray(24 * CD_SECTOR)
    record = bytes((0,)) + b"CD001" + bytes((1,)) + b"EL TORITO SPECIFICATION".ljust(32, b"\0")
    cd[17 * CD_SECTOR:17 * CD_SECTOR + 0x4B] = record.ljust(0x47, b"\0") + struct.pack("<I", 19)
    cd[18 * CD_SECTOR:18 * CD_SECTOR + 7] = bytes((255,)) + b"CD001" + bytes((1,))
    validation = bytearray(bytes((1, 0)) + bytes(2) + b"Tolv".ljust(24, b"\0") + bytes(2) + b"\x55\xaa")
    validation[28:30] = struct.pack("<H", -sum(struct.unpack("<16H", validation)) & 0xFFFF)
    default = bytes((0x88, 0)) + bytes(4) + struct.pack("<HI", 4, 20) + bytes(20)
    section = bytes((0x91, 0xEF)) + struct.pack("<H", 1) + bytes(28)
    uefi = bytes((0x88, 0)) + bytes(4) + struct.pack("<HI", 12, 21) + bytes(20)
    cd[19 * CD_SECTOR:19 * CD_SECTOR + 128] = bytes(validation) + default + section + uefi
    cd[20 * CD_SECTOR:20 * CD_SECTOR + 4] = b"\xeb\xfe\x90\x90"
    return cd


def variable_flash_seeds(folder):
    """Variable stores in banks of the fuzzer's size, written by the build's store tool: a few variables, one
    deleted, one whose update stopped with both copies on the flash, and a record cut off before it was added;
    and the same store in bank 0 beside its compacted copy, a newer bank 1, as a reclaim leaves them before it
    retires the old bank."""
    bank_size = 4 * variable_store.BLOCK_SIZE
    vendor = uuid.UUID("8be4df61-93ca-11d2-aa0d-00e098032b8c")
    option = struct.pack("<IH", 1, 4) + "Disk\0".encode("utf-16-le") + bytes((0x7F, 0xFF, 4, 0))
    store = variable_store.empty_store(bank_size)
    for name, data in [("Lang", b"eng\0"), ("Boot0001", option), ("Gone", b"\1"), ("BootOrder", b"\1\0"),
                       ("Timeout", b"\5\0"), ("Timeout", b"\3\0"), ("Cut", b"\7" * 20)]:
        store = variable_store.put_variable(store, name, vendor, 7, data, bank_size)
    store = bytearray(store)
    states = {"Gone": [variable_store.STATE_ADDED & ~variable_store.STATE_DELETED_BIT],
              "Timeout": [0x1F, variable_store.STATE_ADDED], "Cut": [0x7F]}
    for at, header in variable_store.records(store, 0, bank_size):
        body = at + variable_store.RECORD_HEADER.size
        name = bytes(store[body:body + header[4]]).decode("utf-16-le").rstrip("\0")
        if states.get(name):
            store[at + 2] = states[name].pop(0)
    (folder / "store.bin").write_bytes(bytes(store).rstrip(b"\xff"))

    compacted = (variable_store.fv_header(bank_size) + variable_store.store_header(bank_size, generation=2))
    both = bytes(store[:bank_size]) + compacted.ljust(bank_size, b"\xff")
    for name, data in [("Lang", b"eng\0"), ("Boot0001", option), ("BootOrder", b"\1\0"), ("Timeout", b"\3\0")]:
        both = variable_store.put_variable(both, name, vendor, 7, data, bank_size)
    (folder / "reclaiming.bin").write_bytes(both.rstrip(b"\xff"))


# The seed folder of each fuzzer that has one, by the fuzzer's name.
SEED_MAKERS = {
    "arp-fuzz": arp_seeds,
    "bmp-fuzz": bmp_seeds,
    "boot-order-fuzz": boot_order_seeds,
    "certificate-fuzz": certificate,
    "command-line-fuzz": shell_seeds,
    "dhcp-fuzz": dhcp_seeds,
    "dmpstore-fuzz": dmpstore_seeds,
    "early-volume-fuzz": volume_seeds,
    "fat-fuzz": fat_seeds,
    "firmware-volume-fuzz": volume_seeds,
    "hii-package-fuzz": hii_package_seeds,
    "ifr-fuzz": ifr_seeds,
    "inet-four-dhcp-fuzz": dhcp_seeds,
    "ipv4-fuzz": ipv4_seeds,
    "iscsi-pdu-fuzz": iscsi_seeds,
    "partition-fuzz": partition_seeds,
    "signature-list-fuzz": key_database_seeds,
    "smbios-fuzz": smbios_seeds,
    "tcp-fuzz": tcp_seeds,
    "tftp-fuzz": tftp_seeds,
    "udp-fuzz": udp_seeds,
    "variable-flash-fuzz": variable_flash_seeds,
}
