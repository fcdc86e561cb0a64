#!/usr/bin/env python3
"""Measures the firmware against its baselines and prints one table.

Every row boots QEMU (q35, 512 MiB, -nodefaults, and the devices that the row needs) several times, ours and
its baseline in turn, and shows the median of each. Time zero is the start of QEMU's process; the end is an
event read from the serial line or from the bench's debug port. The iSCSI row's LUN is served by tgtd on a
loopback port for the length of the row. The shell row types at the real Shell's prompt in the process build
(bench/shell). Then come each image's size, the ROM's, the memory that Linux does not get under this firmware,
and QEMU's CPU use while the firmware idles.

    bench_table.py [--runs N] [--rows 1,2,...] [--no-extras]
"""

import argparse
import contextlib
import importlib.util
import os
import pathlib
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
ISCSI_TARGETS = ROOT / "tests" / "machine" / "iscsi-targets"
sys.path.insert(0, str(ISCSI_TARGETS))
import tgt_target  # noqa: E402  (tgtd's launcher, shared with the QEMU tests)
FIRMWARE = ROOT / "build" / "firmware"
PROCESS = ROOT / "build" / "process"
QEMU = "qemu-system-x86_64"

# The loader bench/boot/first_byte.cpp and the boot sector below write this byte to this port.
BENCH_PORT = 0x5E9
FIRST_BYTE = b"T"
# mov dx, BENCH_PORT; mov al, FIRST_BYTE; out dx, al; cli; hlt; jmp back to the hlt.
BOOT_SECTOR_CODE = bytes([0xBA, BENCH_PORT & 0xFF, BENCH_PORT >> 8, 0xB0, FIRST_BYTE[0], 0xEE, 0xFA, 0xF4, 0xEB, 0xFD])
INIT_REACHED = b"init: reached"
LINUX_ARGUMENTS = "console=ttyS0 panic=-1"
EVENT_LIMIT = 300  # seconds; a row that takes longer prints as not reached
# The iSCSI row: the NIC whose settings the store holds, the guest address that user networking forwards to
# tgtd's portal, and the names on either side.
NIC_MAC = "52:54:00:12:34:56"
PORTAL_ADDRESS = "10.0.2.100"
PORTAL_PORT = 3260
INITIATOR_NAME = "iqn.2026-12.org.tolv:bench"
TARGET_NAME = "iqn.2026-12.org.tolv:bench-disk"
TARGET_LUN = tgt_target.DISK_LUN
IDLE_SECONDS = 4


def say(text):
    print(f"bench: {text}", file=sys.stderr, flush=True)


def lines_of(command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout.split()


class Fixtures:
    """The disks, kernels and variable stores of the rows, made once in a scratch folder."""

    def __init__(self, folder):
        self.folder = pathlib.Path(folder)
        self.kernel, self.initrd = lines_of([ROOT / "tools" / "debian-kernel", PROCESS / "debian"])[:2]
        self.systemd_boot = lines_of([ROOT / "tools" / "debian-loaders", PROCESS / "debian-loaders"])[0]
        self.rom = FIRMWARE / "tolv.rom"
        self.empty_variables = FIRMWARE / "variables.rom"
        self.first_byte_disk = self._first_byte_disk()
        self.systemd_boot_disk = self._systemd_boot_disk()
        self.blank_disks = [self._blank(f"blank{index}.img", 1) for index in range(16)]
        self.memory_initrd = self._memory_initrd()

    def _esp_disk(self, name, size, files):
        path = self.folder / name
        subprocess.run([sys.executable, ROOT / "tests" / "machine" / "fixtures" / "esp_disk.py", path, "--size", str(size)] +
                       [f"{target}={source}" for target, source in files], check=True)
        return path

    def _first_byte_disk(self):
        """A GPT disk whose ESP holds the first-byte loader and whose protective MBR carries the boot sector's
        code: one disk for ours and for the default BIOS."""
        path = self._esp_disk("first-byte.img", 64, [("EFI/BOOT/BOOTX64.EFI", FIRMWARE / "bench-images" /
                                                      "FirstByte.efi")])
        with open(path, "r+b") as disk:
            disk.write(BOOT_SECTOR_CODE)
        return path

    def _systemd_boot_disk(self):
        loader = self.folder / "loader.conf"
        loader.write_text("default linux.conf\ntimeout 0\n")
        entry = self.folder / "linux.conf"
        entry.write_text(f"title Linux\nlinux /vmlinuz\ninitrd /initrd.gz\noptions {LINUX_ARGUMENTS}\n")
        return self._esp_disk("systemd-boot.img", 96, [("EFI/BOOT/BOOTX64.EFI", self.systemd_boot),
                                                        ("loader/loader.conf", loader),
                                                        ("loader/entries/linux.conf", entry),
                                                        ("vmlinuz", self.kernel), ("initrd.gz", self.initrd)])

    def _blank(self, name, mib):
        path = self.folder / name
        with open(path, "wb") as disk:
            disk.truncate(mib << 20)
        return path

    def _memory_initrd(self):
        """An initrd whose init prints the RAM that Linux has and powers off."""
        root = self.folder / "memory-initrd"
        (root / "bin").mkdir(parents=True)
        (root / "proc").mkdir()
        shutil.copy(PROCESS / "debian" / "unpacked" / "bin" / "busybox", root / "bin")
        init = root / "init"
        init.write_text("#!/bin/busybox sh\n/bin/busybox mount -t proc proc /proc\n"
                        "echo \"memory: $(/bin/busybox grep MemTotal /proc/meminfo)\"\n/bin/busybox poweroff -f\n")
        init.chmod(0o755)
        output = self.folder / "memory-initrd.gz"
        subprocess.run([ROOT / "tools" / "initrd", root, output], check=True)
        return output

    def variables(self):
        """A fresh copy of the empty variable store, as on a machine's first boot."""
        handle, path = tempfile.mkstemp(dir=self.folder, suffix=".vars")
        os.close(handle)
        shutil.copyfile(self.empty_variables, path)
        return path


def machine(*devices):
    return ["-M", "q35", "-m", "512", "-nodefaults", "-display", "none", *devices]


def ours(fixtures, variables):
    return ["-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={fixtures.rom}",
            "-drive", f"if=pflash,format=raw,unit=1,file={variables}"]


def virtio_disk(path, index, boot_index=None):
    device = f"virtio-blk-pci,drive=d{index}" + (f",bootindex={boot_index}" if boot_index is not None else "")
    return ["-drive", f"if=none,id=d{index},format=raw,file={path}", "-device", device]


def first_byte_port():
    return ["-chardev", "stdio,id=bench", "-device", f"isa-debugcon,iobase={BENCH_PORT:#x},chardev=bench",
            "-serial", "null"]


def serial_line():
    return ["-serial", "stdio"]


def host_kernel(fixtures, initrd=None):
    return ["-kernel", fixtures.kernel, "-initrd", initrd or fixtures.initrd, "-append", LINUX_ARGUMENTS]


def more_devices(fixtures):
    devices = []
    for index, disk in enumerate(fixtures.blank_disks, start=1):
        devices += virtio_disk(disk, index)
    for index in range(4):
        devices += ["-netdev", f"user,id=n{index},restrict=on", "-device",
                    f"virtio-net-pci,netdev=n{index},romfile="]
    return devices


class Qemu:
    """One QEMU process whose standard output is the row's event line."""

    def __init__(self, arguments, stdin=subprocess.DEVNULL):
        self.started = time.monotonic()
        self.process = subprocess.Popen([QEMU, *arguments], stdin=stdin, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        self.output = b""

    def wait_for(self, event, limit=EVENT_LIMIT):
        """Seconds from QEMU's start to Event, or None when QEMU ends or Limit passes first."""
        while event not in self.output:
            left = self.started + limit - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                return None
            self.output += chunk
            if event in self.output:
                return time.monotonic() - self.started
        return time.monotonic() - self.started

    def send(self, text):
        self.process.stdin.write(text)
        self.process.stdin.flush()

    def cpu_seconds(self):
        fields = pathlib.Path(f"/proc/{self.process.pid}/stat").read_text().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait()
        self.process.stdout.close()
        if self.process.stdin:
            self.process.stdin.close()


def time_to(arguments, event):
    qemu = Qemu(arguments)
    try:
        return qemu.wait_for(event)
    finally:
        qemu.stop()


class WarmStore:
    """The variable store as one earlier boot of the same machine left it. A machine's first boot writes its boot
    options and settings into an empty store; the boots that a user waits for are the later ones."""

    def __init__(self, fixtures, build, event, fresh=None):
        self.fixtures, self.build, self.event, self.path = fixtures, build, event, None
        self.fresh = fresh or fixtures.variables

    def copy(self):
        if self.path is None:
            self.path = self.fresh()
            time_to(self.build(self.path), self.event)
        handle, path = tempfile.mkstemp(dir=self.fixtures.folder, suffix=".vars")
        os.close(handle)
        shutil.copyfile(self.path, path)
        return path


def timed_ours(fixtures, build, event, fresh=None):
    """A run of ours: Build(variable store) gives QEMU's arguments, Event ends the run; Fresh() makes the store
    of the machine's first boot (by default an empty one)."""
    store = WarmStore(fixtures, build, event, fresh)
    return lambda: time_to(build(store.copy()), event)


class Row:
    """One row of the table. Around, when given, is a context manager that the row's runs need (a target that
    serves them); when it cannot be had, the row is not measured and says why."""

    def __init__(self, number, what, baseline, limit, ours_run, baseline_run, absent=None, around=None):
        self.number, self.what, self.baseline, self.limit = number, what, baseline, limit
        self.ours_run, self.baseline_run, self.absent, self.around = ours_run, baseline_run, absent, around
        self.ours, self.base = [], []

    def measure(self, runs):
        if self.absent:
            return
        try:
            with self.around or contextlib.nullcontext():
                for run in range(runs):
                    self.ours.append(self.ours_run())
                    self.base.append(self.baseline_run())
                    say(f"row {self.number}, run {run + 1}: ours {seconds(self.ours[-1]).strip()}, "
                        f"baseline {seconds(self.base[-1]).strip()}")
        except FixtureError as error:
            self.absent = str(error)


class FixtureError(Exception):
    """What a row needs could not be set up."""


class IscsiPortal:
    """A LUN made of a copy of the systemd-boot disk, served by tgtd for the length of the row, and the machine's
    way to it: a NIC on user networking that reaches nothing but the portal, forwarded to tgtd's port through
    tests/machine/iscsi-targets/portal_relay.py, and a store that already holds the NIC's iSCSI settings."""

    def __init__(self, fixtures):
        self.fixtures, self.tgtd = fixtures, None

    def __enter__(self):
        lun = self.fixtures.folder / "lun.img"
        shutil.copyfile(self.fixtures.systemd_boot_disk, lun)
        try:
            self.tgtd = tgt_target.Tgtd().__enter__()
            self.tgtd.add_target(1, TARGET_NAME, lun)
        except tgt_target.TgtdError as error:
            self.__exit__(None, None, None)
            raise FixtureError(str(error)) from error
        return self

    def __exit__(self, *exception):
        if self.tgtd:
            self.tgtd.__exit__(*exception)
            self.tgtd = None

    def nic(self):
        relay = f"{sys.executable} {ISCSI_TARGETS / 'portal_relay.py'} {self.tgtd.port}"
        return ["-netdev", f"user,id=n0,restrict=on,guestfwd=tcp:{PORTAL_ADDRESS}:{PORTAL_PORT}-cmd:{relay}",
                "-device", f"virtio-net-pci,netdev=n0,mac={NIC_MAC},romfile="]

    def variables(self):
        """A fresh store with the initiator's name and the NIC's settings, as the iSCSI form saves them."""
        path = self.fixtures.variables()
        subprocess.run([sys.executable, ISCSI_TARGETS / "iscsi_settings.py", path,
                        "--initiator-name", INITIATOR_NAME, "--nic", NIC_MAC.replace(":", "-"),
                        "--target", TARGET_NAME, "--target-address", PORTAL_ADDRESS,
                        "--target-port", str(PORTAL_PORT), "--lun", str(TARGET_LUN)], check=True)
        return path


def systemd_boot_virtio(fixtures):
    """Ours booting Linux through systemd-boot from the bench's disk as a virtio disk."""
    return lambda store: machine(*serial_line(), *ours(fixtures, store), *virtio_disk(fixtures.systemd_boot_disk, 0))


def iscsi_row(fixtures):
    """Linux's init through systemd-boot on a tgtd LUN, which the firmware logs in to by itself, against ours
    from the same disk as a virtio disk."""
    missing = [tool for tool in ("tgtd", "tgtadm") if not shutil.which(tool)]
    if missing:
        return Row(4, "to Linux's init from a tgtd LUN", "ours from a virtio disk", 1.75, None, None,
                   absent=f"{' and '.join(missing)} not installed")
    portal = IscsiPortal(fixtures)
    from_lun = lambda store: machine(*serial_line(), *ours(fixtures, store), *portal.nic())
    return Row(4, "to Linux's init from a tgtd LUN", "ours from a virtio disk", 1.75,
               timed_ours(fixtures, from_lun, INIT_REACHED, fresh=portal.variables),
               timed_ours(fixtures, systemd_boot_virtio(fixtures), INIT_REACHED), around=portal)


def rows(fixtures):
    first_byte = lambda *more: machine(*first_byte_port(), *virtio_disk(fixtures.first_byte_disk, 0, 0), *more)
    row_1 = lambda store: first_byte(*ours(fixtures, store))
    return [
        Row(1, "start to BOOTX64.EFI's first instruction, virtio", "default BIOS to a boot sector", 2.5,
            timed_ours(fixtures, row_1, FIRST_BYTE),
            lambda: time_to(first_byte(), FIRST_BYTE)),
        Row(2, "to Linux's init through systemd-boot, virtio", "default BIOS with -kernel", 1.25,
            timed_ours(fixtures, systemd_boot_virtio(fixtures), INIT_REACHED),
            lambda: time_to(machine(*serial_line(), *host_kernel(fixtures)), INIT_REACHED)),
        Row(3, "to Linux's init by -kernel", "default BIOS, fw_cfg DMA off", 1.15,
            timed_ours(fixtures, lambda store: machine(*serial_line(), *ours(fixtures, store), *host_kernel(fixtures)),
                       INIT_REACHED),
            lambda: time_to(machine(*serial_line(), *host_kernel(fixtures), "-global", "fw_cfg_io.dma_enabled=off"),
                            INIT_REACHED)),
        iscsi_row(fixtures),
        Row(5, "row 1 with 16 more disks and 4 NICs", "row 1", 2.0,
            timed_ours(fixtures, lambda store: first_byte(*ours(fixtures, store), *more_devices(fixtures)), FIRST_BYTE),
            timed_ours(fixtures, row_1, FIRST_BYTE)),
    ]


def shell_rows(runs):
    """The shell's rows, from the bench program of the process build: each its median for the work and for ten
    times the work."""
    program = PROCESS / "bench" / "shell-bench"
    if not program.exists():
        return [("shell", None, None, None, f"not measured: {program} is not built")]
    with tempfile.NamedTemporaryFile("r", suffix=".rows") as table:
        environment = dict(os.environ, TOLV_BENCH_RUNS=str(runs), TOLV_BENCH_ROWS=table.name)
        result = subprocess.run([program, "--gtest_brief=1"], env=environment, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        found = [line.rstrip("\n").split("\t") for line in table if line.strip()]
    if result.returncode != 0:
        sys.stderr.write(result.stdout[-4000:])
        return [("shell", None, None, None, "not measured: shell-bench failed (above)")]
    return [(name, float(small), float(large), f"{large_work} vs {small_work}", None)
            for name, small, large, small_work, large_work in found]


def seconds(value):
    return "     -   " if value is None else f"{value:7.3f} s"


def print_table(boot_rows, shell, runs):
    print(f"\nMedians of {runs} run(s) each, ours and its baseline in turn; QEMU {QEMU_VERSION}, q35, 512 MiB, "
          "-nodefaults, no KVM.\nOurs boots from pflash with the variable store as one earlier boot of the same "
          "machine left it;\nthe shell's row types at the real Shell in the process build.\n")
    print(f"{'#':>2} {'what':<50} {'ours':>9} {'baseline':>9} {'ratio':>6} {'at most':>7}  baseline")
    for row in boot_rows:
        if row.absent:
            print(f"{row.number:>2} {row.what:<50} not measured: {row.absent}")
            continue
        ours = None if None in row.ours else statistics.median(row.ours)
        base = None if None in row.base else statistics.median(row.base)
        ratio = f"{ours / base:5.2f}x" if ours and base else "  -   "
        verdict = "" if not (ours and base) else ("" if ours / base <= row.limit else "  over")
        print(f"{row.number:>2} {row.what:<50} {seconds(ours)} {seconds(base)} {ratio} {row.limit:6.2f}x  "
              f"{row.baseline}{verdict}")
        if ours is None or base is None:
            print(f"{'':>3}an event did not come within {EVENT_LIMIT} s in some run")
    for name, small, large, work, absent in shell:
        what = f"shell: {name}, ten times the work ({work})" if work else f"shell: {name}"
        if absent:
            print(f" 6 {what:<50} {absent}")
            continue
        ratio = large / small
        print(f" 6 {what:<50} {seconds(large)} {seconds(small)} {ratio:5.1f}x {15:6.2f}x  the smaller run"
              f"{'' if ratio <= 15 else '  over'}")


def rom_map():
    """What the flash layout tool's map says: each file's bytes in its volume, and the bytes each volume uses."""
    files, volumes = {}, {}
    for line in (FIRMWARE / "tolv.rom.map").read_text().splitlines():
        words = line.split()
        if line.startswith("  ") and len(words) == 3:
            files[words[0]] = int(words[1])
        elif ": flash " in line:
            volumes[words[0].rstrip(":")] = int(words[3], 16)
    return files, volumes


def print_sizes():
    files, volumes = rom_map()
    print("\nImage sizes: the file (with its symbol table) and what it takes in the ROM's volume:")
    for image in sorted((FIRMWARE / "images").glob("*.efi")):
        stored = files.get(image.stem)
        print(f"  {image.name:<28} {image.stat().st_size:>9} bytes" +
              (f" {stored:>9} bytes in the ROM" if stored is not None else ""))
    rom = FIRMWARE / "tolv.rom"
    used = ", ".join(f"{name} {size}" for name, size in volumes.items())
    print(f"  {'tolv.rom':<28} {rom.stat().st_size:>9} bytes (aim: 2 MiB = {2 << 20}); its volumes use {used} bytes")


def memory_total(arguments):
    qemu = Qemu(arguments)
    try:
        if qemu.wait_for(b"memory: MemTotal:", 120) is None or qemu.wait_for(b" kB", 10) is None:
            return None
        line = qemu.output[qemu.output.index(b"memory: MemTotal:"):].split(b"kB")[0]
        return int(line.split()[2])
    finally:
        qemu.stop()


def print_memory(fixtures):
    kernel = host_kernel(fixtures, str(fixtures.memory_initrd))
    under_ours = memory_total(machine(*serial_line(), *ours(fixtures, fixtures.variables()), *kernel))
    under_bios = memory_total(machine(*serial_line(), *kernel))
    print("\nRAM withheld from the operating system: Linux's MemTotal (the RAM it manages once it has freed the\n"
          "firmware's boot-time memory) under the default BIOS, less the same under ours, booted by -kernel with\n"
          "512 MiB. It counts the firmware's runtime code and data, ACPI tables and NVS, and reserved areas;\n"
          "both sides lose the same to the kernel's own image.")
    if under_ours is None or under_bios is None:
        print("  not measured: Linux did not print its MemTotal")
        return
    withheld = under_bios - under_ours
    print(f"  MemTotal: {under_bios} KiB under the default BIOS, {under_ours} KiB under ours: "
          f"{withheld} KiB withheld ({withheld / 1024:.2f} MiB; aim: under 4 MiB)")


def idle_cpu(arguments, reach):
    qemu = Qemu(arguments, stdin=subprocess.PIPE)
    try:
        if not reach(qemu):
            return None
        time.sleep(1)
        before, at = qemu.cpu_seconds(), time.monotonic()
        time.sleep(IDLE_SECONDS)
        return (qemu.cpu_seconds() - before) / (time.monotonic() - at)
    finally:
        qemu.stop()


def at_prompt(qemu):
    if qemu.wait_for(b"startup.nsh", 180) is None:
        return False
    qemu.send(b" ")
    return qemu.wait_for(b"Shell> ", 60) is not None


def in_form(qemu):
    return qemu.wait_for(b"Boot Maintenance Manager", 180) is not None


def front_page_variables(fixtures):
    spec = importlib.util.spec_from_loader("run_qemu", loader=None)
    run_qemu = importlib.util.module_from_spec(spec)
    run_qemu.__file__ = str(ROOT / "tools" / "run-qemu")
    exec(compile((ROOT / "tools" / "run-qemu").read_text(), str(ROOT / "tools" / "run-qemu"), "exec"),
         run_qemu.__dict__)
    variables = pathlib.Path(fixtures.variables())
    run_qemu.ask_for_front_page(variables)
    return variables


def print_idle(fixtures):
    print(f"\nQEMU's CPU use while the firmware idles (CPU seconds of the QEMU process over {IDLE_SECONDS} s of "
          "wall time, after 1 s to settle; aim: under 0.1 of a core):")
    prompt = idle_cpu(machine(*serial_line(), *ours(fixtures, fixtures.variables())), at_prompt)
    form = idle_cpu(machine(*serial_line(), *ours(fixtures, front_page_variables(fixtures))), in_form)
    for what, share in (("at the shell prompt", prompt), ("in a form (the front page)", form)):
        print(f"  {what:<28} " + ("not reached" if share is None else f"{share:.3f} of a core"))


def qemu_version():
    words = subprocess.run([QEMU, "--version"], capture_output=True, text=True).stdout.split()
    return words[words.index("version") + 1] if "version" in words else "of unknown version"


QEMU_VERSION = ""


def main():
    global QEMU_VERSION
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=5, help="runs of each row (default 5)")
    parser.add_argument("--rows", default="1,2,3,4,5,6", help="rows to measure, by number")
    parser.add_argument("--no-extras", action="store_true", help="only the rows: no sizes, memory or idle CPU")
    arguments = parser.parse_args()
    wanted = {int(number) for number in arguments.rows.split(",")}
    QEMU_VERSION = qemu_version()
    with tempfile.TemporaryDirectory(prefix="tolv-bench-") as folder:
        fixtures = Fixtures(folder)
        boot_rows = [row for row in rows(fixtures) if row.number in wanted]
        for row in boot_rows:
            say(f"row {row.number}: {row.what}")
            row.measure(arguments.runs)
        shell = []
        if 6 in wanted:
            say("row 6: the shell's commands")
            shell = shell_rows(arguments.runs)
        print_table(boot_rows, shell, arguments.runs)
        if not arguments.no_extras:
            print_sizes()
            print_memory(fixtures)
            print_idle(fixtures)


if __name__ == "__main__":
    main()
