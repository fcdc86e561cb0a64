"""The launcher: what it gives QEMU for each option, the FAT image it makes of a folder (judged by mtools), and
the mistakes it explains before QEMU starts."""

import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOL = pathlib.Path(__file__).resolve().parents[2] / "tools" / "run-qemu"


def run(*arguments):
    """Runs the launcher with --print; returns (exit code, the QEMU command as a list, stderr)."""
    done = subprocess.run([sys.executable, TOOL, "--print", *arguments], capture_output=True, text=True)
    return done.returncode, done.stdout.split(), done.stderr


class Launcher(unittest.TestCase):
    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp())
        self.rom = self.folder / "tolv.rom"
        self.rom.write_bytes(b"\xff" * 4096)
        self.vars = self.folder / "vars.rom"

    def tearDown(self):
        shutil.rmtree(self.folder)

    def launch(self, *arguments):
        return run("--rom", str(self.rom), "--vars", str(self.vars), *arguments)

    def test_each_option_reaches_qemu(self):
        kernel = self.folder / "vmlinuz"
        kernel.write_bytes(b"k")
        iso = self.folder / "cd.iso"
        iso.write_bytes(b"c")
        code, command, _ = self.launch("--machine", "pc", "--kernel", str(kernel), "--initrd", str(kernel),
                                       "--append", "console=ttyS0", "--cdrom", str(iso), "--setup", "--window",
                                       "--", "-smp", "4")
        self.assertEqual(code, 0)
        text = " ".join(command)
        self.assertIn("-M pc", text)
        self.assertIn(f"unit=0,readonly=on,file={self.rom}", text)
        self.assertIn(f"unit=1,file={self.vars}", text)
        self.assertIn(f"-kernel {kernel} -initrd {kernel} -append console=ttyS0", text)
        self.assertIn(f"media=cdrom,format=raw,readonly=on,file={iso}", text)
        self.assertIn("-boot menu=on", text)
        self.assertNotIn("-display none", text)
        self.assertEqual(command[-2:], ["-smp", "4"])
        self.assertTrue(self.vars.exists(), "a missing variable store is made from the empty one")

    def test_setup_asks_the_firmware_for_its_front_page_in_the_variable_store(self):
        tools = pathlib.Path(__file__).resolve().parents[2] / "tools"
        subprocess.run([sys.executable, tools / "variable_store.py", self.vars], check=True)
        name = "OsIndications".encode("utf-16-le") + b"\0\0"
        global_variable = bytes.fromhex("61dfe48bca93d211aa0d00e098032b8c")
        for run_number in range(2):
            code, _, errors = self.launch("--setup")
            self.assertEqual(code, 0, errors)
        store = self.vars.read_bytes()
        records = []
        at = store.find(name)
        while at >= 0:
            header = store[at - 56: at]
            records.append((header[2], header[4:8], header[40:56], store[at + len(name): at + len(name) + 8]))
            at = store.find(name, at + 1)
        self.assertEqual(len(records), 2, "one record for each run")
        self.assertEqual(records[0][0], 0x2F, "the first copy is marked deleted")
        self.assertEqual(records[1][0], 0x3F)
        self.assertEqual(records[1][1:], (bytes([7, 0, 0, 0]), global_variable, bytes([1, 0, 0, 0, 0, 0, 0, 0])))
        listed = subprocess.run([sys.executable, tools / "variable_store.py", "--list", self.vars],
                                capture_output=True, text=True, check=True).stdout.splitlines()
        self.assertEqual(listed, ["8be4df61-93ca-11d2-aa0d-00e098032b8c OsIndications 0x7 0100000000000000"],
                         "the store lists the live copy only")

    def test_a_folder_becomes_a_fat_disk_with_its_files(self):
        source = self.folder / "tree"
        (source / "EFI" / "BOOT").mkdir(parents=True)
        (source / "EFI" / "BOOT" / "BOOTX64.EFI").write_bytes(b"MZ" + b"\0" * 100)
        (source / "startup.nsh").write_text("echo hello\n")
        code, command, _ = self.launch("--disk", str(source))
        self.assertEqual(code, 0)
        drive = next(item for item in command if item.startswith("if=none,id=disk0"))
        image = drive.split("file=", 1)[1]
        listing = subprocess.run(["mdir", "-/", "-b", "-i", image, "::"], capture_output=True, text=True, check=True)
        self.assertIn("::/EFI/BOOT/BOOTX64.EFI", listing.stdout)
        self.assertIn("::/startup.nsh", listing.stdout)
        copied = subprocess.run(["mtype", "-i", image, "::/startup.nsh"], capture_output=True, text=True, check=True)
        self.assertEqual(copied.stdout, "echo hello\n")
        subprocess.run(["fsck.fat", "-n", image], capture_output=True, check=True)

    def test_mistakes_are_explained_before_qemu_starts(self):
        missing = str(self.folder / "nowhere")
        cases = [
            (["--kernel", missing], "--kernel " + missing + ": no such file"),
            (["--disk", missing], "--disk " + missing + ": no such file"),
            (["--cdrom", missing], "--cdrom " + missing + ": no such file"),
            (["--initrd", str(self.rom)], "--initrd needs --kernel"),
            (["--append", "quiet"], "--append needs --kernel"),
        ]
        for arguments, text in cases:
            with self.subTest(arguments=arguments):
                code, command, errors = self.launch(*arguments)
                self.assertNotEqual(code, 0)
                self.assertEqual(command, [])
                self.assertIn(text, errors)
        code, _, errors = run("--rom", missing)
        self.assertNotEqual(code, 0)
        self.assertIn("./tolv build makes it", errors)
        code, _, errors = self.launch("--machine", "isapc")
        self.assertEqual(code, 2)
        self.assertIn("invalid choice", errors)


if __name__ == "__main__":
    unittest.main()
