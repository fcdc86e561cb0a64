#!/usr/bin/env python3
"""Joins one TCP connection of the guest, which QEMU's user networking hands over as standard input, to a port
on the host's loopback interface. QEMU starts it for each connection to a forwarded guest address, so the guest
reaches that port and nothing else while user networking stays restricted. When nothing listens on the port,
it ends at once and the guest sees its connection closed.

QEMU's end of the guest's socket keeps Nagle's rule: it holds a second piece of one PDU until the first is
acknowledged. Acknowledging every piece at once, rather than after the delayed ACK's 40 ms, keeps that rule
from costing 40 ms on every request that spans more than one TCP segment of the guest."""
import os
import selectors
import socket
import sys


def main():
    port = int(sys.argv[1])
    guest = socket.socket(fileno=os.dup(0))
    try:
        target = socket.create_connection(("127.0.0.1", port))
    except OSError:
        return
    target.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    guest_tcp = guest.family in (socket.AF_INET, socket.AF_INET6)
    if guest_tcp:
        guest.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    peer = {guest: target, target: guest}
    selector = selectors.DefaultSelector()
    for end in peer:
        selector.register(end, selectors.EVENT_READ)
    while True:
        for key, _ in selector.select():
            if guest_tcp and key.fileobj is guest:
                # Linux leaves quick acknowledgement after a while: ask for it before every read.
                guest.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
            data = key.fileobj.recv(1 << 16)
            if not data:
                return
            peer[key.fileobj].sendall(data)


if __name__ == "__main__":
    main()
