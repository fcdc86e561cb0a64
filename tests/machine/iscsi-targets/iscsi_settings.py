#!/usr/bin/env python3
"""Puts what the iSCSI form would store into a variable store for QEMU's flash unit 1: the initiator name, and a
NIC's session and CHAP records, in the layouts of network/iscsi (ISCSI_PORT_CONFIG, ISCSI_CHAP_SETTINGS). The
initiator's own address defaults to the lease of QEMU's user networking.

    iscsi_settings.py STORE [--initiator-name IQN] [--nic MAC-TEXT --target IQN --target-address A ...]
"""
import argparse
import ipaddress
import pathlib
import struct
import sys
import uuid

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "tools"))
import variable_store  # noqa: E402

# The session records and the initiator name live under the initiator name protocol's GUID, the CHAP records
# under the form's own.
SESSION_GUID = uuid.UUID("59324945-ec44-4c0d-b1cd-9db139df070c")
CHAP_GUID = uuid.UUID("786ec0ac-65ae-4d1b-b137-0d110a483797")
INITIATOR_NAME = "I_NAME"
ATTRIBUTES = 3  # non-volatile, boot services
NAME_SIZE = 224
CHAP_NAME_SIZE = 127
CHAP_SECRET_SIZE = 17
CHAP_TYPES = {"none": 0, "one-way": 1, "mutual": 2}

# Enabled, initiator from DHCP, its address, mask and gateway, target from DHCP, target name, target address,
# port (little-endian as stored), the boot LUN in SCSI order, the ISID.
SESSION = struct.Struct(f"<BB4s4s4sB{NAME_SIZE}s4sH8s6s")
CHAP = struct.Struct(f"<B{CHAP_NAME_SIZE}s{CHAP_SECRET_SIZE}s{CHAP_NAME_SIZE}s{CHAP_SECRET_SIZE}s")
assert SESSION.size == 259 and CHAP.size == 289


def text(value, size, what):
    """Value and its NUL in a field of Size bytes; what does not fit is refused, never cut."""
    data = value.encode("ascii")
    if len(data) >= size:
        raise SystemExit(f"iscsi_settings: the {what} takes at most {size - 1} characters")
    return data


def address(dotted):
    return ipaddress.IPv4Address(dotted).packed


def lun_bytes(number):
    """A LUN below 256 in SCSI order: the first 16-bit group, big-endian, holds it."""
    return struct.pack(">HHHH", number, 0, 0, 0)


def session_record(arguments):
    unset = address("0.0.0.0")
    own = (unset, unset, unset) if arguments.initiator_dhcp else (
        address(arguments.address), address(arguments.mask), address(arguments.gateway))
    target = unset if arguments.target_dhcp else address(arguments.target_address)
    return SESSION.pack(1, arguments.initiator_dhcp, *own, arguments.target_dhcp,
                        text(arguments.target, NAME_SIZE, "target name"), target, arguments.target_port,
                        lun_bytes(arguments.lun), bytes.fromhex(arguments.isid))


def chap_record(arguments):
    return CHAP.pack(CHAP_TYPES[arguments.chap], text(arguments.chap_name, CHAP_NAME_SIZE, "CHAP name"),
                     text(arguments.chap_secret, CHAP_SECRET_SIZE, "CHAP secret"),
                     text(arguments.reverse_name, CHAP_NAME_SIZE, "reverse CHAP name"),
                     text(arguments.reverse_secret, CHAP_SECRET_SIZE, "reverse CHAP secret"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("store", help="an existing variable store, written in place")
    parser.add_argument("--initiator-name", help="the initiator's iqn. name")
    parser.add_argument("--nic", help="the NIC's MAC text, as the form names its variables: 52-54-00-12-34-56")
    parser.add_argument("--initiator-dhcp", action="store_true", help="the initiator's address from DHCP")
    parser.add_argument("--address", default="10.0.2.15")
    parser.add_argument("--mask", default="255.255.255.0")
    parser.add_argument("--gateway", default="10.0.2.2")
    parser.add_argument("--target-dhcp", action="store_true", help="the target from the lease's root path")
    parser.add_argument("--target", default="", help="the target's iqn. name")
    parser.add_argument("--target-address", default="0.0.0.0")
    parser.add_argument("--target-port", type=int, default=3260)
    parser.add_argument("--lun", type=int, default=0, choices=range(256), metavar="0-255")
    parser.add_argument("--isid", default="125400123456", help="six bytes in hexadecimal")
    parser.add_argument("--chap", choices=CHAP_TYPES, default="none")
    parser.add_argument("--chap-name", default="")
    parser.add_argument("--chap-secret", default="")
    parser.add_argument("--reverse-name", default="")
    parser.add_argument("--reverse-secret", default="")
    arguments = parser.parse_args()
    if len(bytes.fromhex(arguments.isid)) != 6:
        parser.error("the ISID is six bytes")

    path = pathlib.Path(arguments.store)
    store = path.read_bytes()
    if arguments.initiator_name is not None:
        name = text(arguments.initiator_name, NAME_SIZE, "initiator name") + b"\0"
        store = variable_store.put_variable(store, INITIATOR_NAME, SESSION_GUID, ATTRIBUTES, name)
    if arguments.nic:
        store = variable_store.put_variable(store, arguments.nic, SESSION_GUID, ATTRIBUTES, session_record(arguments))
        store = variable_store.put_variable(store, arguments.nic, CHAP_GUID, ATTRIBUTES, chap_record(arguments))
    path.write_bytes(store)


if __name__ == "__main__":
    main()
