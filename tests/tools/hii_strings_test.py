"""The strings tool: what it refuses, with where, and the packages it writes."""

import pathlib
import struct
import subprocess
import sys
import tempfile
import unittest

TOOL = pathlib.Path(__file__).resolve().parents[2] / "tools" / "hii_strings.py"

HEADER = 'language en-US "English"\nlanguage fr-FR "Français"\n'


def run(text):
    """Runs the tool on text; returns (exit code, stderr, header, source)."""
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        (folder / "case.strings").write_text(text, encoding="utf-8")
        done = subprocess.run(
            [sys.executable, TOOL, folder / "case.strings", "--header", folder / "case_strings.h",
             "--source", folder / "case_strings.cpp"],
            capture_output=True, text=True)
        header = (folder / "case_strings.h").read_text() if done.returncode == 0 else ""
        source = (folder / "case_strings.cpp").read_text() if done.returncode == 0 else ""
        return done.returncode, done.stderr, header, source


def blob_of(source):
    digits = source.split("{", 1)[1].split("}", 1)[0]
    return bytes(int(value, 16) for value in digits.replace(",", " ").split())


def scsu_text(data):
    """The text of an SCSU string that stays in single-byte mode in window 0 and quotes with SQ0 and SQU."""
    text, at = "", 0
    while at < len(data):
        if data[at] == 0x01:
            text, at = text + chr(data[at + 1]), at + 2
        elif data[at] == 0x0E:
            text, at = text + chr(data[at + 1] << 8 | data[at + 2]), at + 3
        else:
            assert data[at] in (0x09, 0x0A, 0x0D) or data[at] >= 0x20, f"unexpected SCSU byte {data[at]:#x}"
            text, at = text + chr(data[at]), at + 1
    return text


def raw_blocks(source):
    """The string blocks of the first package of a blob, as bytes."""
    blob = blob_of(source)
    (info,) = struct.unpack_from("<I", blob, 4 + 8)
    return blob[4 + info :]


def string_packages(blob):
    """(language, language-name id, [(block type, payload)]) for each package of a blob."""
    (total,) = struct.unpack_from("<I", blob)
    assert total == len(blob)
    offset, out = 4, []
    while offset < len(blob):
        (word,) = struct.unpack_from("<I", blob, offset)
        length, kind = word & 0xFFFFFF, word >> 24
        assert kind == 4
        header_size, info, = struct.unpack_from("<II", blob, offset + 4)
        (name_id,) = struct.unpack_from("<H", blob, offset + 44)
        language = blob[offset + 46 : offset + header_size - 1].decode()
        blocks, cursor = [], offset + info
        while blob[cursor] != 0:
            kind = blob[cursor]
            if kind == 0x14:
                end = cursor + 1
                while blob[end : end + 2] != b"\0\0":
                    end += 2
                blocks.append(("text", blob[cursor + 1 : end].decode("utf-16-le")))
                cursor = end + 2
            elif kind == 0x10:
                end = blob.index(b"\0", cursor + 1)
                blocks.append(("text", scsu_text(blob[cursor + 1 : end])))
                cursor = end + 1
            elif kind == 0x22:
                blocks.append(("skip", blob[cursor + 1]))
                cursor += 2
            else:
                raise AssertionError(f"unexpected block {kind:#x}")
        out.append((language, name_id, blocks))
        offset += length
    return out


class Refusals(unittest.TestCase):
    def test_each_fault_is_named_with_its_file_and_line(self):
        cases = [
            ("a duplicate name", HEADER + 'STR_A\n  en-US "a"\nSTR_A\n  en-US "b"\n', 5, "defined twice"),
            ("an unknown language", HEADER + 'STR_A\n  en-US "a"\n  de-DE "b"\n', 5, "unknown language de-DE"),
            ("a string without the first language", HEADER + 'STR_A\n  fr-FR "a"\n', 3, "no en-US text"),
            ("a text without a name", HEADER + '  en-US "a"\n', 3, "must follow a string name"),
            ("a bad name", HEADER + 'Greeting\n', 3, "not a string name"),
            ("a bad escape", HEADER + 'STR_A\n  en-US "\\q"\n', 4, "unknown escape"),
            ("an unclosed page", HEADER + 'STR_A\n  en-US """\nline\n', 4, "no closing"),
            ("two texts in one language", HEADER + 'STR_A\n  en-US "a"\n  en-US "b"\n', 5, "two en-US texts"),
            ("a character beyond UCS-2", HEADER + 'STR_A\n  en-US "\U0001F600"\n', 4, "beyond U+FFFF"),
            ("no language at all", 'STR_A\n  en-US "a"\n', 1, "no language is declared"),
            ("a language declared twice", HEADER + 'language en-us "again"\n', 3, "declared twice"),
            ("a language like one not declared", HEADER + 'language fr "F" like de-DE\n', 3, "not declared before"),
        ]
        for what, text, line, message in cases:
            with self.subTest(what):
                code, errors, _, _ = run(text)
                self.assertEqual(code, 1)
                self.assertIn(f"case.strings:{line}: error:", errors)
                self.assertIn(message, errors)


class Output(unittest.TestCase):
    def test_ids_follow_the_entries_and_each_language_gets_a_package(self):
        code, errors, header, source = run(
            HEADER + '# a comment\n\nSTR_A\n  en-US "A\\r\\n"\n  fr-FR "\\u00c0"\nSTR_B\n  en-US "B"\n'
            'STR_C\n  en-US "C"\n  fr-FR "Ç"\nSTR_PAGE\n  en-US """\n.TH x 0 "x"\n\n.SH NAME\n  """\n')
        self.assertEqual(code, 0, errors)
        for line in ("STR_LANGUAGE_NAME = 1;", "STR_A = 2;", "STR_B = 3;", "STR_C = 4;", "STR_PAGE = 5;"):
            self.assertIn(f"constexpr EFI_STRING_ID {line}", header)
        english, french = string_packages(blob_of(source))
        self.assertEqual(english, ("en-US", 1, [("text", "English"), ("text", "A\r\n"), ("text", "B"),
                                               ("text", "C"), ("text", '.TH x 0 "x"\r\n\r\n.SH NAME\r\n')]))
        self.assertEqual(french, ("fr-FR", 1, [("text", "Français"), ("text", "À"), ("skip", 1), ("text", "Ç")]))

    def test_a_language_like_another_takes_its_texts_where_it_gives_none(self):
        code, errors, _, source = run(
            HEADER + 'language fr "Standard Français" like fr-FR\n'
            'STR_A\n  en-US "A"\n  fr-FR "À"\nSTR_B\n  en-US "B"\nSTR_C\n  en-US "C"\n  fr-FR "Ç"\n  fr "c"\n')
        self.assertEqual(code, 0, errors)
        packages = string_packages(blob_of(source))
        self.assertEqual(packages[2], ("fr", 1, [("text", "Standard Français"), ("text", "À"), ("skip", 1),
                                                 ("text", "c")]))


    def test_each_text_takes_the_shorter_of_its_scsu_and_ucs2_forms(self):
        # The texts as the strings file spells them, with its escapes.
        cases = [
            ("text, tab and line ends pass as bytes", r"A\tb\r\n", b"\x10A\tb\r\n\0"),
            ("Latin-1 passes as bytes of window 0", "Français", b"\x10Fran\xe7ais\0"),
            ("another control character is quoted from the static window", r"a\u001bb", b"\x10a\x01\x1bb\0"),
            ("a character above U+00FF is quoted as UTF-16", r"1 \u2192 2", b"\x101 \x0e\x21\x92 2\0"),
            ("mostly such characters stay UCS-2", "\u03b1\u03b2\u03b3", b"\x14" + "\u03b1\u03b2\u03b3\0".encode("utf-16-le")),
        ]
        for what, text, expected in cases:
            with self.subTest(what):
                code, errors, _, source = run('language en-US "E"\nSTR_A\n  en-US "' + text + '"\n')
                self.assertEqual(code, 0, errors)
                self.assertEqual(raw_blocks(source), b"\x10E\0" + expected + b"\0")


if __name__ == "__main__":
    unittest.main()
