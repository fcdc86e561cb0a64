"""The forms tool: the opcodes it writes, byte for byte, and what it refuses, with where."""

import pathlib
import struct
import subprocess
import sys
import tempfile
import unittest
import uuid

TOOL = pathlib.Path(__file__).resolve().parents[2] / "tools" / "hii_forms.py"

STRINGS = """language en-US "English"
STR_TITLE
  en-US "Title"
STR_HELP
  en-US "Help"
STR_A
  en-US "A"
"""
SET_GUID = "3c8e2a5e-0f4b-4c2d-9a1e-7d6f5b4c3a21"
STORE_GUID = "3c8e2a5e-0f4b-4c2d-9a1e-7d6f5b4c3a22"
PLATFORM_SETUP = uuid.UUID("93039971-8545-4b04-b45e-32eb8326040e").bytes_le
TITLE, HELP, A = 2, 3, 4


def run(forms):
    """Runs the tool; returns (exit code, stderr, header, package bytes after the blob's length)."""
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        (folder / "case.strings").write_text(STRINGS, encoding="utf-8")
        (folder / "case.forms").write_text(forms, encoding="utf-8")
        done = subprocess.run(
            [sys.executable, TOOL, folder / "case.forms", "--strings", folder / "case.strings", "--header",
             folder / "case_forms.h", "--source", folder / "case_forms.cpp"],
            capture_output=True, text=True)
        if done.returncode != 0:
            return done.returncode, done.stderr, "", b""
        source = (folder / "case_forms.cpp").read_text()
        digits = source.split("{", 1)[1].split("}", 1)[0]
        blob = bytes(int(value, 16) for value in digits.replace(",", " ").split())
        assert struct.unpack_from("<I", blob)[0] == len(blob)
        return 0, "", (folder / "case_forms.h").read_text(), blob[4:]


def in_form(lines, store=""):
    """A form set with one form (id 1) holding the given lines."""
    body = "".join(f"    {line}\n" for line in lines)
    return f"formset Case guid {SET_GUID} title STR_TITLE help STR_HELP\n{store}  form Main title STR_TITLE\n{body}"


def form_ops(package):
    """The opcodes between the form's opcode and its END, when there is no store."""
    start = 4 + 23 + 16 + 6
    return package[start:-4]


class FormsTool(unittest.TestCase):
    def test_the_form_set_and_form_frame_the_statements(self):
        code, error, header, package = run(in_form(["text STR_A help STR_HELP"]))
        self.assertEqual(code, 0, error)
        self.assertEqual(package[:4], struct.pack("<I", len(package) | 0x02 << 24))
        formset = bytes([0x0E, 0x80 | 39]) + uuid.UUID(SET_GUID).bytes_le + struct.pack("<HHB", TITLE, HELP, 1)
        self.assertEqual(package[4:4 + 39], formset + PLATFORM_SETUP)
        self.assertEqual(package[43:49], bytes([0x01, 0x86, 1, 0, TITLE, 0]))
        self.assertEqual(form_ops(package), bytes([0x03, 8, A, 0, HELP, 0, 0, 0]))
        self.assertEqual(package[-4:], bytes([0x29, 2, 0x29, 2]))
        self.assertIn("constexpr EFI_FORM_ID FORM_ID_MAIN = 0x0001;", header)

    def test_statements_and_conditions_become_their_opcodes(self):
        store = f"  varstore Store guid {STORE_GUID} id 2\n    field UINT8 On\n    field UINT16 Count\n"
        cases = [
            (["checkbox On prompt STR_A help STR_HELP store Store.On flags callback"],
             bytes([0x06, 14, A, 0, HELP, 0, 1, 0, 2, 0, 0, 0, 0x04, 0])),
            (["numeric Count prompt STR_A help STR_HELP store Store.Count min 1 max 9 step 2 display hex default 3"],
             bytes([0x07, 0x80 | 20, A, 0, HELP, 0, 1, 0, 2, 0, 1, 0, 0, 0x21, 1, 0, 9, 0, 2, 0]) +
             bytes([0x5B, 7, 0, 0, 1, 3, 0]) + bytes([0x29, 2])),
            (["checkbox On prompt STR_A help STR_HELP store Store.On", "suppressif On == 1 or not On != 0",
              "  text STR_A"],
             bytes([0x06, 14, A, 0, HELP, 0, 1, 0, 2, 0, 0, 0, 0, 0]) + bytes([0x0A, 0x82]) +
             bytes([0x12, 6, 1, 0, 1, 0]) + bytes([0x12, 6, 1, 0, 0, 0, 0x17, 2, 0x17, 2, 0x16, 2]) +
             bytes([0x03, 8, A, 0, 0, 0, 0, 0, 0x29, 2])),
            (["checkbox On prompt STR_A help STR_HELP store Store.On", "grayoutif On in [1, 3] and true",
              "  text STR_A"],
             bytes([0x06, 14, A, 0, HELP, 0, 1, 0, 2, 0, 0, 0, 0, 0]) + bytes([0x19, 0x82]) +
             bytes([0x14, 10, 1, 0, 2, 0, 1, 0, 3, 0, 0x46, 2, 0x15, 2]) + bytes([0x03, 8, A, 0, 0, 0, 0, 0, 0x29, 2])),
            (["numeric Count prompt STR_A help STR_HELP store Store.Count", "disableif Count > 70000", "  text STR_A"],
             bytes([0x07, 20, A, 0, HELP, 0, 1, 0, 2, 0, 1, 0, 0, 0x11, 0, 0, 0xFF, 0xFF, 0, 0]) + bytes([0x1E, 0x82]) +
             bytes([0x40, 4, 1, 0, 0x45, 10]) + struct.pack("<Q", 70000) + bytes([0x31, 2]) +
             bytes([0x03, 8, A, 0, 0, 0, 0, 0, 0x29, 2])),
            (["numeric Count prompt STR_A help STR_HELP store Store.Count", "  inconsistentif STR_A Count == 3"],
             bytes([0x07, 0x80 | 20, A, 0, HELP, 0, 1, 0, 2, 0, 1, 0, 0, 0x11, 0, 0, 0xFF, 0xFF, 0, 0]) +
             bytes([0x11, 0x84, A, 0, 0x12, 6, 1, 0, 3, 0, 0x29, 2, 0x29, 2])),
            (["date When prompt STR_A help STR_HELP", "time Clock prompt STR_A help STR_HELP"],
             bytes([0x1A, 14, A, 0, HELP, 0, 1, 0, 0, 0, 0, 0, 0, 0x10]) +
             bytes([0x1B, 14, A, 0, HELP, 0, 2, 0, 0, 0, 0, 0, 0, 0x10])),
            (["password Secret prompt STR_A help STR_HELP store Store offset 0 min 0 max 1"],
             bytes([0x08, 17, A, 0, HELP, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 1, 0])),
            (["goto 0x1234 formset " + STORE_GUID + " prompt STR_A help STR_HELP"],
             bytes([0x0F, 33, A, 0, HELP, 0, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12, 0, 0]) + uuid.UUID(STORE_GUID).bytes_le),
            (["subtitle STR_A", "  text STR_A"],
             bytes([0x02, 0x87, A, 0, 0, 0, 0, 0x03, 8, A, 0, 0, 0, 0, 0, 0x29, 2])),
        ]
        store_op = bytes([0x24, 2 + 2 + 16 + 2 + 6]) + struct.pack("<H", 2) + uuid.UUID(STORE_GUID).bytes_le + \
            struct.pack("<H", 3) + b"Store\0"
        for lines, expected in cases:
            with self.subTest(lines=lines):
                code, error, _, package = run(in_form(lines, store))
                self.assertEqual(code, 0, error)
                start = 4 + 39
                self.assertEqual(package[start:start + len(store_op)], store_op)
                self.assertEqual(package[start + len(store_op) + 6:-4], expected)

    def test_faults_are_refused_with_their_line(self):
        store = f"  varstore Store guid {STORE_GUID} size 2\n"
        cases = [
            (["text STR_NOPE"], ":4: error: unknown string STR_NOPE"),
            (["suppressif Missing == 1", "  text STR_A"], ":4: error: unknown question Missing"),
            (["checkbox On prompt STR_A store Store offset 0", "checkbox On prompt STR_A store Store offset 1"],
             ":5: error: question On is declared twice"),
            (["numeric N prompt STR_A store Store offset 1 size 2"], ":4: error: the question's 2 bytes at 1 lie past"),
            (["oneof M prompt STR_A store Store offset 0"], ":4: error: oneof needs options"),
            (["suppressif true"], ":4: error: suppressif needs statements"),
            (["frobnicate"], ":4: error: 'frobnicate' is no statement"),
            (["goto Nowhere prompt STR_A"], ":4: error: unknown form Nowhere"),
            (["orderedlist L prompt STR_A store Store offset 0 containers 60 type u16", "  option STR_A value 1"],
             ":4: error: the question's 120 bytes at 0 lie past"),
        ]
        for lines, message in cases:
            with self.subTest(lines=lines):
                code, error, _, _ = run(in_form(lines, store))
                self.assertEqual(code, 1)
                self.assertIn(message, error)

    def test_ids_count_from_one_unless_given_and_fields_make_a_struct(self):
        store = f"  varstore Store guid {STORE_GUID}\n    field UINT8 On\n    field UINT16 Many[3]\n"
        code, error, header, _ = run(in_form([
            "checkbox On prompt STR_A store Store.On id 0x20",
            "action Go prompt STR_A",
            "label Place 0x1000",
        ], store))
        self.assertEqual(code, 0, error)
        for line in ["constexpr EFI_QUESTION_ID QUESTION_ID_ON = 0x0020;",
                     "constexpr EFI_QUESTION_ID QUESTION_ID_GO = 0x0021;",
                     "constexpr UINT16 LABEL_PLACE = 0x1000;",
                     "constexpr EFI_VARSTORE_ID VARSTORE_ID_STORE = 0x0001;",
                     "  UINT16 Many[3];",
                     "static_assert(offsetof(STORE_STORE, Many) == 1);",
                     "static_assert(sizeof(STORE_STORE) == 7);"]:
            self.assertIn(line, header)


if __name__ == "__main__":
    unittest.main()
