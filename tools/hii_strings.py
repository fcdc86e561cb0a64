#!/usr/bin/env python3
"""Turns a text file of named strings into HII string packages.

The file, one entry per string:

    # A comment. Blank lines separate nothing and mean nothing.
    language en-US "English"          the languages, in package order; the first one is
    language fr-FR "Français"         required of every string. The quoted name is string 1.
    language fr "Standard Français" like fr-FR    a language whose texts are those of another,
                                      where it gives none of its own

    STR_UNKNOWN_FLAG                  a name opens an entry ...
      en-US "%s: unknown flag\\r\\n"     ... and each indented line gives one language's text
      fr-FR "%s : option inconnue\\r\\n"

    STR_HELP_PAGE
      en-US \"\"\"                        a text of several lines (a manual page) runs up to a line
    .TH help 0 "Shows help"           that holds only the three quotes; each of its lines is
    .SH NAME                          kept as it stands and ends with CR LF
      \"\"\"

Quoted texts know the escapes \\\\ \\" \\n \\r \\t and \\uXXXX. Ids follow the order of the entries, from 2.

Out come a header with `constexpr EFI_STRING_ID STR_NAME = n;` for every entry and a source holding the
packages as a blob (a u32 total length, then one string package per language) and, with --list-guid, as a
whole package list ending in the end package.
"""

import argparse
import pathlib
import re
import struct
import sys
import uuid

NAME = re.compile(r"^STR_[A-Z0-9_]+$")
LANGUAGE_TAG = re.compile(r"^(?:[A-Za-z]{2,8}(?:-[A-Za-z0-9]{1,8})*|x-UEFI(?:-[A-Za-z0-9]{1,8})*)$")
LANGUAGE_LINE = re.compile(r'^language\s+(\S+)\s+"(.*)"(?:\s+like\s+(\S+))?\s*$')
TEXT_LINE = re.compile(r'^\s+(\S+)\s+(".*"|""")\s*$')
BLOCK_QUOTE = '"""'
LANGUAGE_NAME = "STR_LANGUAGE_NAME"

SIBT_END = 0x00
SIBT_STRING_SCSU = 0x10
SIBT_STRING_UCS2 = 0x14
SIBT_SKIP2 = 0x21
SIBT_SKIP1 = 0x22
PACKAGE_STRINGS = 0x04
PACKAGE_END = 0xDF
ESCAPES = {"\\": "\\", '"': '"', "n": "\n", "r": "\r", "t": "\t"}


class StringsError(Exception):
    """A fault in the strings file, with where it is."""

    def __init__(self, path, line, message):
        super().__init__(f"{path}:{line}: error: {message}")


def unquote(text, path, line):
    """The value of a quoted text with its escapes resolved."""
    if len(text) < 2 or not text.endswith('"'):
        raise StringsError(path, line, "a text must end with a double quote")
    body, out, index = text[1:-1], [], 0
    while index < len(body):
        char = body[index]
        if char == '"':
            raise StringsError(path, line, 'a double quote inside a text must be written \\"')
        if char != "\\":
            out.append(char)
            index += 1
            continue
        escape = body[index + 1 : index + 2]
        if escape in ESCAPES:
            out.append(ESCAPES[escape])
            index += 2
        elif escape == "u" and re.fullmatch(r"[0-9A-Fa-f]{4}", body[index + 2 : index + 6]):
            out.append(chr(int(body[index + 2 : index + 6], 16)))
            index += 6
        else:
            raise StringsError(path, line, f"unknown escape \\{escape}")
    return "".join(out)


def parse(text, path):
    """Returns (languages, entries): languages as [(tag, name)], entries as [(name, {tag: text})]. A language
    declared like another takes that one's text wherever it gives none of its own."""
    languages, entries, names, likes = [], [], {}, {}
    entry = None
    lines = text.splitlines()
    number = 0
    while number < len(lines):
        raw = lines[number]
        number += 1
        stripped = raw.strip()
        if not stripped or stripped.startswith("#"):
            continue
        match = LANGUAGE_LINE.match(raw)
        if match:
            tag, name = match.group(1), unquote('"' + match.group(2) + '"', path, number)
            if any(ord(char) > 0xFFFF for char in name):
                raise StringsError(path, number, "a character beyond U+FFFF does not fit in UCS-2")
            if entries:
                raise StringsError(path, number, "languages are declared before the first string")
            if not LANGUAGE_TAG.match(tag):
                raise StringsError(path, number, f"'{tag}' is not an RFC 4646 language tag")
            if any(known.lower() == tag.lower() for known, _ in languages):
                raise StringsError(path, number, f"language {tag} is declared twice")
            like = match.group(3)
            if like is not None:
                known = [known for known, _ in languages if known.lower() == like.lower()]
                if not known:
                    raise StringsError(path, number, f"{tag} is like {like}, which is not declared before it")
                likes[tag] = known[0]
            languages.append((tag, name))
            continue
        if not raw[0].isspace():
            if not NAME.match(stripped):
                raise StringsError(path, number, f"'{stripped}' is not a string name (STR_ and capitals)")
            if stripped == LANGUAGE_NAME:
                raise StringsError(path, number, f"{LANGUAGE_NAME} is the languages' names, given by 'language'")
            if stripped in names:
                raise StringsError(path, number, f"{stripped} is defined twice (first at line {names[stripped]})")
            if not languages:
                raise StringsError(path, number, "no language is declared before the first string")
            names[stripped] = number
            entry = (stripped, {}, number)
            entries.append(entry)
            continue
        match = TEXT_LINE.match(raw)
        if not match:
            raise StringsError(path, number, "expected a language and a quoted text")
        if entry is None:
            raise StringsError(path, number, "a text must follow a string name")
        tag, quoted = match.groups()
        known = [known for known, _ in languages if known.lower() == tag.lower()]
        if not known:
            raise StringsError(path, number, f"unknown language {tag} (declare it with 'language')")
        if known[0] in entry[1]:
            raise StringsError(path, number, f"{entry[0]} has two {known[0]} texts")
        if quoted == BLOCK_QUOTE:
            start, block = number, []
            while number < len(lines) and lines[number].strip() != BLOCK_QUOTE:
                block.append(lines[number])
                number += 1
            if number == len(lines):
                raise StringsError(path, start, 'the text has no closing """')
            number += 1
            value = "".join(line + "\r\n" for line in block)
        else:
            value = unquote(quoted, path, number)
        if any(ord(char) > 0xFFFF for char in value):
            raise StringsError(path, number, "a character beyond U+FFFF does not fit in UCS-2")
        entry[1][known[0]] = value

    if not languages:
        raise StringsError(path, max(number, 1), "no language is declared")
    first = languages[0][0]
    for name, texts, line in entries:
        if first not in texts:
            raise StringsError(path, line, f"{name} has no {first} text, which every string needs")
    for name, texts, _ in entries:
        for tag, like in likes.items():
            if tag not in texts and like in texts:
                texts[tag] = texts[like]
    return languages, [(name, texts) for name, texts, _ in entries]


def ucs2(text):
    """UTF-16LE with a NUL, as UCS-2 string blocks hold it."""
    return text.encode("utf-16-le") + b"\0\0"


# SCSU in its initial state passes these characters as single bytes: tab, line feed, carriage return, and
# U+0020 to U+00FF (the active window starts at U+0080).
SCSU_SINGLE = {0x09, 0x0A, 0x0D} | set(range(0x20, 0x100))
SCSU_QUOTE_STATIC_0 = 0x01  # SQ0: one character of U+0000 to U+007F
SCSU_QUOTE_UNICODE = 0x0E  # SQU: one UTF-16 unit, high byte first


def scsu(text):
    """The text in the Standard Compression Scheme for Unicode with a NUL, never leaving single-byte mode: a
    character outside the initial windows is quoted."""
    out = bytearray()
    for character in text:
        point = ord(character)
        if point in SCSU_SINGLE:
            out.append(point)
        elif point < 0x80:
            out.extend((SCSU_QUOTE_STATIC_0, point))
        else:
            out.extend((SCSU_QUOTE_UNICODE, point >> 8, point & 0xFF))
    return bytes(out) + b"\0"


def string_block(text):
    """The shorter of a text's SCSU and UCS-2 string blocks."""
    compact = scsu(text)
    wide = ucs2(text)
    return bytes([SIBT_STRING_SCSU]) + compact if len(compact) < len(wide) else bytes([SIBT_STRING_UCS2]) + wide


def string_package(tag, texts):
    """One string package; texts[i] is the string of id i + 1, or None for an id this language leaves out."""
    header_size = 46 + len(tag) + 1
    blocks = bytearray()
    gap = 0

    def close_gap():
        nonlocal gap
        while gap > 0:
            step = min(gap, 0xFFFF)
            blocks.extend(struct.pack("<BB", SIBT_SKIP1, step) if step < 0x100 else struct.pack("<BH", SIBT_SKIP2, step))
            gap -= step

    for text in texts:
        if text is None:
            gap += 1
            continue
        close_gap()
        blocks.extend(string_block(text))
    # Ids after a language's last string need no skip: ids are unique across the whole package list anyway.
    blocks.append(SIBT_END)
    length = header_size + len(blocks)
    if length > 0xFFFFFF:
        raise ValueError(f"the {tag} package is larger than a package can be")
    header = struct.pack("<III32sH", length | PACKAGE_STRINGS << 24, header_size, header_size, b"\0" * 32, 1)
    return header + tag.encode("ascii") + b"\0" + bytes(blocks)


def packages(languages, entries):
    """The string packages of every language, in declaration order."""
    out = bytearray()
    for tag, language_name in languages:
        out.extend(string_package(tag, [language_name] + [texts.get(tag) for _, texts in entries]))
    return bytes(out)


def symbol_of(path):
    """The C++ name of a file's packages: its stem in CamelCase, then Strings."""
    return "".join(part[:1].upper() + part[1:] for part in re.split(r"[^A-Za-z0-9]+", path.stem) if part) + "Strings"


def c_bytes(data):
    lines = []
    for start in range(0, len(data), 16):
        lines.append("    " + ", ".join(f"0x{byte:02x}" for byte in data[start : start + 16]) + ",")
    return "\n".join(lines)


def write_outputs(source_path, languages, entries, header_path, source_out, symbol, list_guid):
    blob = packages(languages, entries)
    blob = struct.pack("<I", len(blob) + 4) + blob
    ids = [(LANGUAGE_NAME, 1)] + [(name, index + 2) for index, (name, _) in enumerate(entries)]
    origin = source_path.name
    header = [
        f"// Generated from {origin}: the string ids and HII string packages of its strings.",
        "#pragma once",
        "",
        '#include "uefi/hii/hii_package.h"',
        "",
    ]
    header += [f"constexpr EFI_STRING_ID {name} = {number};" for name, number in ids]
    header += [
        "",
        f"// A u32 total length, then one string package for each of: {', '.join(tag for tag, _ in languages)}.",
        f"extern const UINT8 {symbol}[{len(blob)}];",
    ]
    source = [
        f"// Generated from {origin}.",
        f'#include "{header_path.name}"',
        "",
        f"alignas(4) extern const UINT8 {symbol}[{len(blob)}] = {{",
        c_bytes(blob),
        "};",
    ]
    if list_guid is not None:
        body = blob[4:]
        listed = list_guid.bytes_le + struct.pack("<I", 20 + len(body) + 4) + body + struct.pack("<I", 4 | PACKAGE_END << 24)
        header += ["", f"// The same packages as a whole package list {list_guid}.", f"extern const UINT8 {symbol}PackageList[{len(listed)}];"]
        source += ["", f"alignas(4) extern const UINT8 {symbol}PackageList[{len(listed)}] = {{", c_bytes(listed), "};"]
    header_path.write_text("\n".join(header) + "\n", encoding="utf-8")
    source_out.write_text("\n".join(source) + "\n", encoding="utf-8")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("strings", type=pathlib.Path, help="the .strings file")
    parser.add_argument("--header", type=pathlib.Path, required=True, help="the header to write")
    parser.add_argument("--source", type=pathlib.Path, required=True, help="the C++ source to write")
    parser.add_argument("--symbol", help="the name of the package blob (default: from the file name)")
    parser.add_argument("--list-guid", type=uuid.UUID, help="also write a whole package list with this GUID")
    args = parser.parse_args(argv)
    try:
        text = args.strings.read_text(encoding="utf-8")
        languages, entries = parse(text, args.strings)
        symbol = args.symbol or symbol_of(args.strings)
        write_outputs(args.strings, languages, entries, args.header, args.source, symbol, args.list_guid)
    except (StringsError, ValueError, UnicodeDecodeError, OSError) as error:
        print(error if isinstance(error, StringsError) else f"{args.strings}: error: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
