#!/usr/bin/env python3
"""Debian's tgtd in the foreground on a free loopback port, with a control port of its own so that targets run side
by side, driven through tgtadm. tgtd stops with the object, or, run as a program, when its standard input ends.

As a module (the bench):

    with Tgtd() as tgtd:
        tgtd.add_target(1, "iqn.2024-01.org.example:disk", "lun.img")
        ... tgtd.port ...

As a program (the QEMU tests' TgtTarget): it prints "port N" once tgtd answers, or "failed N" and N bytes of tgtd's
log, then reads one request a line and answers each with "ok N" or "failed N" and N bytes of output:

    add-target TID NAME BACKING     a target with its disk LUN over BACKING, open to every initiator
    account TID USER SECRET [--outgoing]
                                    CHAP: initiators log in as USER, or (outgoing) the target proves itself as USER
    admin OPTION...                 tgtadm with these options on this tgtd's control port
    log                             what tgtd has logged so far
"""

import contextlib
import os
import select
import shlex
import signal
import socket
import subprocess
import sys
import threading
import time

DISK_LUN = 1  # LUN 0 is tgtd's own controller
START_LIMIT = 20  # seconds


class TgtdError(Exception):
    """tgtd did not start, or tgtadm refused a request."""


def free_loopback_port():
    """A loopback port that nobody uses now, bound once and let go for tgtd to bind."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Tgtd:
    def __init__(self):
        self.process, self.reader, self.port, self.control = None, None, None, None
        self._log, self._lock = b"", threading.Lock()

    def __enter__(self):
        self.port = free_loopback_port()
        # The control port only names tgtd's management socket and must lie below 32768; the portal's number is
        # unique while tgtd holds it, and the ports that the system hands out lie in one range of fewer than 32768.
        self.control = self.port & 0x7FFF
        self.process = subprocess.Popen(["tgtd", "-f", "-C", str(self.control), "--iscsi",
                                         f"portal=127.0.0.1:{self.port}"], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            self._wait_until_ready()
            self.admin("--mode", "target", "--op", "show")
        except TgtdError:
            self.__exit__(None, None, None)
            raise
        return self

    def _wait_until_ready(self):
        # tgtd sets up its back-store notification last, after the portal and the management socket.
        limit = time.monotonic() + START_LIMIT
        while b"bs_init(" not in self._log:
            left = limit - time.monotonic()
            ready = left > 0 and select.select([self.process.stdout], [], [], left)[0]
            chunk = os.read(self.process.stdout.fileno(), 4096) if ready else b""
            if not chunk:
                raise TgtdError(f"tgtd did not start on port {self.port}: {self.log()}")
            self._log += chunk
        # Keep reading its log, so that tgtd never blocks on a full pipe; the reader ends with tgtd.
        self.reader = threading.Thread(target=self._drain, daemon=True)
        self.reader.start()

    def _drain(self):
        for chunk in iter(lambda: os.read(self.process.stdout.fileno(), 4096), b""):
            with self._lock:
                self._log += chunk

    def log(self):
        with self._lock:
            return self._log.decode(errors="replace")

    def admin(self, *options):
        """tgtadm's output; TgtdError with it when tgtadm fails."""
        result = subprocess.run(["tgtadm", "-C", str(self.control), "--lld", "iscsi", *options],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if result.returncode != 0:
            raise TgtdError(f"tgtadm {' '.join(options[:4])} failed: {(result.stdout + result.stderr).strip()}")
        return result.stdout

    def add_target(self, tid, name, backing):
        target = ["--tid", str(tid)]
        self.admin("--mode", "target", "--op", "new", *target, "--targetname", name)
        self.admin("--mode", "logicalunit", "--op", "new", *target, "--lun", str(DISK_LUN), "--backing-store",
                   str(backing))
        self.admin("--mode", "target", "--op", "bind", *target, "--initiator-address", "ALL")

    def account(self, tid, user, secret, outgoing=False):
        self.admin("--mode", "account", "--op", "new", "--user", user, "--password", secret)
        self.admin("--mode", "account", "--op", "bind", "--tid", str(tid), "--user", user,
                   *(["--outgoing"] if outgoing else []))

    def __exit__(self, *exception):
        if self.process is None:
            return
        # tgtd ignores SIGTERM; it ends when asked through its control port, or else by force.
        try:
            self.admin("--mode", "system", "--op", "delete")
            self.process.wait(10)
        except (TgtdError, subprocess.TimeoutExpired):
            with contextlib.suppress(ProcessLookupError):
                os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        if self.reader:
            self.reader.join()
        self.process.stdout.close()
        self.process = None


def answer(ok, text):
    data = text.encode()
    sys.stdout.buffer.write(f"{'ok' if ok else 'failed'} {len(data)}\n".encode() + data)
    sys.stdout.buffer.flush()


def serve(tgtd, line):
    words = shlex.split(line)
    if not words:
        return ""
    request, arguments = words[0], words[1:]
    if request == "add-target" and len(arguments) == 3:
        tgtd.add_target(*arguments)
        return ""
    if request == "account" and len(arguments) in (3, 4) and arguments[3:] in ([], ["--outgoing"]):
        tgtd.account(*arguments[:3], outgoing=len(arguments) == 4)
        return ""
    if request == "admin":
        return tgtd.admin(*arguments)
    if request == "log":
        return tgtd.log()
    raise TgtdError(f"no such request: {line.strip()}")


def main():
    try:
        tgtd = Tgtd().__enter__()
    except TgtdError as error:
        answer(False, str(error))
        return 1
    try:
        sys.stdout.write(f"port {tgtd.port}\n")
        sys.stdout.flush()
        for line in sys.stdin:
            try:
                answer(True, serve(tgtd, line))
            except (TgtdError, ValueError) as error:
                answer(False, str(error))
    finally:
        tgtd.__exit__(None, None, None)
    return 0


if __name__ == "__main__":
    sys.exit(main())
