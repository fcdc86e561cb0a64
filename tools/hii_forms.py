#!/usr/bin/env python3
"""Turns a readable form-set file into a standard HII form package and a header of its ids.

One statement a line; a line indented deeper than the one before belongs to its scope. Strings are named by the
STR_ names of the strings file given with --strings (or a number), questions, forms, stores and labels by names
of their own. Numbers may be decimal or 0x hexadecimal.

    # A comment.
    formset Setup guid 3c8e2a5e-0f4b-4c2d-9a1e-7d6f5b4c3a21 title STR_SETUP_TITLE help STR_SETUP_HELP
      class-guid 93039971-8545-4b04-b45e-32eb8326040e      (the platform-setup class when none is given)
      class 1                                             GUIDed class opcode
      page-class 2                                        GUIDed page-class opcode
      banner STR_BANNER line 0 align center               GUIDed banner opcode (also inside a form)
      defaultstore Standard id 0 prompt STR_STANDARD
      varstore Settings guid 3c8e... size 8 [id 1]        a buffer store; its name is the store's name
        field UINT8 Enabled                               fields give question offsets by name and a
        field UINT16 Count                                packed struct in the header
        field UINT8 Name[4]
      efivarstore Config guid 3c8e... size 20 attributes 7 [id 2]
      namevaluestore Names guid 3c8e... [id 3]

      form Main [id 1] title STR_MAIN
        subtitle STR_HEADING [help STR_X] [horizontal]    children of a subtitle are in its scope
        text STR_A [help STR_B] [text2 STR_C]
        goto Second prompt STR_GO help STR_GO_HELP [question Jump] [flags callback]
        goto 0x1002 formset 3c8e... prompt STR_GO help STR_GO_HELP   another form set's form
        action Apply prompt STR_APPLY help STR_APPLY_HELP [config STR_X] flags callback
        label Options 0x1000                              GUIDed label opcode
        checkbox Enabled prompt STR_E help STR_EH store Settings.Enabled [default 1] [manufacturing 0]
        numeric Count prompt STR_C help STR_CH store Settings.Count min 0 max 100 step 1 [display hex]
          inconsistentif STR_BAD Count == 13                checks in a numeric's scope: inconsistentif,
          warningif STR_WARN Count > 90                     nosubmitif and warningif, each with its text
        oneof Mode prompt STR_M help STR_MH store Settings offset 3 size 1 [default 2]
          option STR_ONE value 1 [default] [manufacturing]
        orderedlist Order prompt STR_O help STR_OH store Settings.Name containers 4 type u8
          option STR_ONE value 1
        string Title prompt STR_T help STR_TH store Config offset 0 min 0 max 8 [multiline]
        password Secret prompt STR_P help STR_PH store Config offset 0 min 6 max 8
        date Day prompt STR_D help STR_DH [store Config offset 16]   without a store: the real-time clock
        time Clock prompt STR_T help STR_TH
        suppressif Mode == 2 and not Enabled == 1          expressions: == != < <= > >= (to a number or a
          text STR_A                                      question), in [1, 2], and, or, not, ( ), true, false;
                                                          a question of a later form is named by its id
        grayoutif true
        disableif Order != 0

Question flags: callback, readonly, reset, reconnect, options-only, rest. Ids that are not given count from 1 in
each kind. Out come the form package as a blob (a u32 total length, then the package) and a header with
FORM_ID_, QUESTION_ID_, VARSTORE_ID_ and LABEL_ constants, the form set's GUID and the stores' structs.
"""

import argparse
import importlib.util
import pathlib
import re
import shlex
import struct
import sys
import uuid

HERE = pathlib.Path(__file__).resolve().parent
_spec = importlib.util.spec_from_file_location("hii_strings", HERE / "hii_strings.py")
hii_strings = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(hii_strings)

PACKAGE_FORMS = 0x02
IFR_EXTENSION_GUID = uuid.UUID("0f0b1735-87a0-4193-b266-538c38af48ce")
PLATFORM_SETUP_GUID = uuid.UUID("93039971-8545-4b04-b45e-32eb8326040e")

OP = {
    "form": 0x01, "subtitle": 0x02, "text": 0x03, "oneof": 0x05, "checkbox": 0x06, "numeric": 0x07,
    "password": 0x08, "option": 0x09, "suppressif": 0x0A, "action": 0x0C, "formset": 0x0E, "ref": 0x0F,
    "eq_id_val": 0x12, "eq_id_id": 0x13, "eq_id_val_list": 0x14, "and": 0x15, "or": 0x16, "not": 0x17,
    "grayoutif": 0x19, "date": 0x1A, "time": 0x1B, "string": 0x1C, "disableif": 0x1E, "orderedlist": 0x23,
    "varstore": 0x24, "namevaluestore": 0x25, "efivarstore": 0x26, "end": 0x29, "equal": 0x2F,
    "not_equal": 0x30, "greater_than": 0x31, "greater_equal": 0x32, "less_than": 0x33, "less_equal": 0x34,
    "question_ref1": 0x40, "uint64": 0x45, "true": 0x46, "false": 0x47, "default": 0x5B,
    "defaultstore": 0x5C, "guid": 0x5F, "nosubmitif": 0x10, "inconsistentif": 0x11, "warningif": 0x63,
}
CHECKS = ("inconsistentif", "nosubmitif", "warningif")
QUESTION_FLAGS = {"readonly": 0x01, "callback": 0x04, "reset": 0x10, "rest": 0x20, "reconnect": 0x40,
                  "options-only": 0x80}
SIZE_FLAGS = {1: 0, 2: 1, 4: 2, 8: 3}
VALUE_TYPES = {1: 0, 2: 1, 4: 2, 8: 3}
TYPE_NAMES = {"u8": 1, "u16": 2, "u32": 4, "u64": 8}
FIELD_TYPES = {"UINT8": 1, "UINT16": 2, "UINT32": 4, "UINT64": 8, "BOOLEAN": 1, "CHAR16": 2, "CHAR8": 1,
               "EFI_HII_DATE": 4, "EFI_HII_TIME": 3}
DISPLAY = {"signed": 0x00, "dec": 0x10, "hex": 0x20}
ALIGN = {"left": 0, "center": 1, "right": 2}
COMPARE = {"==": "equal", "!=": "not_equal", "<": "less_than", "<=": "less_equal", ">": "greater_than",
           ">=": "greater_equal"}
NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
TYPE_BOOLEAN, TYPE_TIME, TYPE_DATE = 4, 5, 6


class FormsError(Exception):
    def __init__(self, path, line, message):
        super().__init__(f"{path}:{line}: error: {message}")


def opcode(code, body, scope=False):
    length = 2 + len(body)
    if length > 0x7F:
        raise ValueError(f"opcode 0x{code:02x} would be {length} bytes long; the length field has seven bits")
    return bytes([code, length | (0x80 if scope else 0)]) + bytes(body)


def upper_snake(name):
    return re.sub(r"(?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z])", "_", name).upper()


class Line:
    def __init__(self, number, indent, words):
        self.number, self.indent, self.words, self.children = number, indent, words, []


def read_lines(text, path):
    """The file's statements as a tree of Lines under a root."""
    root = Line(0, -1, [])
    stack = [root]
    for number, raw in enumerate(text.splitlines(), 1):
        if not raw.strip() or raw.lstrip().startswith("#"):
            continue
        if "\t" in raw[: len(raw) - len(raw.lstrip())]:
            raise FormsError(path, number, "indent with spaces, not tabs")
        indent = len(raw) - len(raw.lstrip())
        try:
            words = shlex.split(raw, comments=True)
        except ValueError as error:
            raise FormsError(path, number, str(error))
        while stack[-1].indent >= indent:
            stack.pop()
        line = Line(number, indent, words)
        stack[-1].children.append(line)
        stack.append(line)
    return root


class Compiler:
    def __init__(self, path, strings):
        self.path, self.strings = path, strings
        self.forms, self.questions, self.stores, self.labels, self.defaults = {}, {}, {}, {}, {}
        self.next_id = {"form": 1, "question": 1, "store": 1}
        self.guid = None
        self.name = None
        self.pending = []  # (line, form name) of gotos to resolve

    def fail(self, line, message):
        raise FormsError(self.path, line.number, message)

    # ---- words -------------------------------------------------------------------------------------------------

    def options(self, line, start, keys, flags=()):
        """Key-value pairs and bare flag words from words[start:]."""
        found, words, index = {}, line.words, start
        while index < len(words):
            word = words[index]
            if word in flags:
                found[word] = True
                index += 1
            elif word in keys:
                if index + 1 >= len(words):
                    self.fail(line, f"'{word}' needs a value")
                found[word] = words[index + 1]
                index += 2
            else:
                self.fail(line, f"unexpected '{word}' in '{words[0]}'")
        return found

    def number(self, line, text, limit=0xFFFF):
        try:
            value = int(text, 0)
        except (TypeError, ValueError):
            self.fail(line, f"'{text}' is not a number")
        if not 0 <= value <= limit:
            self.fail(line, f"{text} does not fit in {limit.bit_length()} bits")
        return value

    def signed(self, line, text, size):
        try:
            value = int(text, 0)
        except (TypeError, ValueError):
            self.fail(line, f"'{text}' is not a number")
        bits = size * 8
        if not -(1 << (bits - 1)) <= value < (1 << bits):
            self.fail(line, f"{text} does not fit in {size} bytes")
        return value & ((1 << bits) - 1)

    def string(self, line, text):
        if text is None:
            return 0
        if text in self.strings:
            return self.strings[text]
        if re.fullmatch(r"0x[0-9A-Fa-f]+|[0-9]+", text):
            return self.number(line, text)
        self.fail(line, f"unknown string {text}")

    def guid_of(self, line, text):
        try:
            return uuid.UUID(text)
        except (TypeError, ValueError):
            self.fail(line, f"'{text}' is not a GUID")

    def new_name(self, line, table, kind, text):
        if not text or not NAME.match(text):
            self.fail(line, f"'{text}' is not a name for a {kind}")
        if text in table:
            self.fail(line, f"{kind} {text} is declared twice")
        return text

    def take_id(self, line, kind, given):
        if given is not None:
            value = self.number(line, given)
            self.next_id[kind] = max(self.next_id[kind], value + 1)
            return value
        value = self.next_id[kind]
        self.next_id[kind] += 1
        return value

    def flags(self, line, text):
        value = 0
        for word in (text or "").split(",") if text else []:
            if word not in QUESTION_FLAGS:
                self.fail(line, f"unknown question flag '{word}'")
            value |= QUESTION_FLAGS[word]
        return value

    # ---- the form set ------------------------------------------------------------------------------------------

    def compile(self, root):
        sets = [line for line in root.children]
        if len(sets) != 1 or sets[0].words[0] != "formset":
            self.fail(sets[0] if sets else root, "the file holds one formset and everything inside it")
        formset = sets[0]
        if len(formset.words) < 2:
            self.fail(formset, "formset needs a name")
        self.name = self.new_name(formset, {}, "form set", formset.words[1])
        args = self.options(formset, 2, ("guid", "title", "help"))
        if "guid" not in args:
            self.fail(formset, "formset needs a guid")
        self.guid = self.guid_of(formset, args["guid"])
        classes = [self.guid_of(line, line.words[1]) for line in formset.children
                   if line.words[0] == "class-guid" and len(line.words) == 2]
        if len(classes) > 3:
            self.fail(formset, "a form set has at most three class GUIDs")
        classes = classes or [PLATFORM_SETUP_GUID]
        # Forms are numbered before their bodies so that a goto may name a later form.
        for line in formset.children:
            if line.words[0] == "form":
                args_form = self.options(line, 2, ("id", "title"))
                name = self.new_name(line, self.forms, "form", line.words[1] if len(line.words) > 1 else None)
                self.forms[name] = self.take_id(line, "form", args_form.get("id"))
        body = bytearray()
        for line in formset.children:
            body += self.formset_child(line)
        header = self.guid.bytes_le + struct.pack("<HHB", self.string(formset, args.get("title")),
                                                  self.string(formset, args.get("help")), len(classes))
        header += b"".join(guid.bytes_le for guid in classes)
        ops = opcode(OP["formset"], header, scope=True) + bytes(body) + opcode(OP["end"], b"")
        length = 4 + len(ops)
        if length > 0xFFFFFF:
            raise ValueError("the form package is larger than a package can be")
        return struct.pack("<I", length | PACKAGE_FORMS << 24) + ops

    def formset_child(self, line):
        keyword = line.words[0]
        if keyword == "class-guid":
            return b""
        if keyword in ("class", "page-class"):
            if len(line.words) != 2:
                self.fail(line, f"{keyword} takes one number")
            kind = 3 if keyword == "class" else 4
            return self.guided(kind, struct.pack("<H", self.number(line, line.words[1])))
        if keyword == "banner":
            return self.banner(line)
        if keyword == "defaultstore":
            name = self.new_name(line, self.defaults, "default store", line.words[1] if len(line.words) > 1 else "")
            args = self.options(line, 2, ("id", "prompt"))
            value = self.number(line, args.get("id", "0"))
            self.defaults[name] = value
            return opcode(OP["defaultstore"], struct.pack("<HH", self.string(line, args.get("prompt")), value))
        if keyword in ("varstore", "efivarstore", "namevaluestore"):
            return self.store(line, keyword)
        if keyword == "form":
            return self.form(line)
        self.fail(line, f"'{keyword}' does not belong directly in a formset")

    def guided(self, kind, payload):
        return opcode(OP["guid"], IFR_EXTENSION_GUID.bytes_le + bytes([kind]) + payload)

    def banner(self, line):
        args = self.options(line, 2, ("line", "align"))
        if len(line.words) < 2:
            self.fail(line, "banner needs a string")
        align = args.get("align", "left")
        if align not in ALIGN:
            self.fail(line, f"unknown alignment '{align}'")
        return self.guided(1, struct.pack("<HHB", self.string(line, line.words[1]),
                                          self.number(line, args.get("line", "0")), ALIGN[align]))

    def store(self, line, keyword):
        name = self.new_name(line, self.stores, "store", line.words[1] if len(line.words) > 1 else "")
        args = self.options(line, 2, ("guid", "id", "size", "attributes"))
        if "guid" not in args:
            self.fail(line, f"{keyword} needs a guid")
        guid = self.guid_of(line, args["guid"])
        store_id = self.take_id(line, "store", args.get("id"))
        fields, offset = {}, 0
        for child in line.children:
            words = child.words
            match = re.fullmatch(r"([A-Za-z_][A-Za-z0-9_]*)(?:\[(\w+)\])?", words[-1]) if len(words) == 3 else None
            if words[0] != "field" or not match or words[1] not in FIELD_TYPES:
                self.fail(child, "a store holds only 'field TYPE Name' or 'field TYPE Name[count]'")
            count = self.number(child, match.group(2)) if match.group(2) else 1
            if match.group(1) in fields:
                self.fail(child, f"field {match.group(1)} is declared twice")
            fields[match.group(1)] = (offset, words[1], count)
            offset += FIELD_TYPES[words[1]] * count
        size = self.number(line, args["size"]) if "size" in args else offset
        if offset > size:
            self.fail(line, f"the fields take {offset} bytes, more than the store's size {size}")
        self.stores[name] = {"id": store_id, "kind": keyword, "fields": fields, "size": size, "guid": guid}
        ascii_name = name.encode("ascii") + b"\0"
        if keyword == "varstore":
            if "size" not in args and not fields:
                self.fail(line, "varstore needs a size or fields")
            return opcode(OP["varstore"], struct.pack("<H", store_id) + guid.bytes_le + struct.pack("<H", size) +
                          ascii_name)
        if keyword == "efivarstore":
            attributes = self.number(line, args.get("attributes", "7"), 0xFFFFFFFF)
            return opcode(OP["efivarstore"], struct.pack("<H", store_id) + guid.bytes_le +
                          struct.pack("<IH", attributes, size) + ascii_name)
        return opcode(OP["namevaluestore"], struct.pack("<H", store_id) + guid.bytes_le)

    # ---- forms and statements ----------------------------------------------------------------------------------

    def form(self, line):
        args = self.options(line, 2, ("id", "title"))
        body = b"".join(self.statement(child) for child in line.children)
        return (opcode(OP["form"], struct.pack("<HH", self.forms[line.words[1]], self.string(line, args.get("title"))),
                       scope=True) + body + opcode(OP["end"], b""))

    def statement(self, line):
        keyword = line.words[0]
        handler = {
            "subtitle": self.subtitle, "text": self.text, "goto": self.goto, "action": self.action,
            "label": self.label, "checkbox": self.question, "numeric": self.question, "oneof": self.question,
            "orderedlist": self.question, "string": self.question, "password": self.question,
            "date": self.question, "time": self.question, "suppressif": self.condition,
            "grayoutif": self.condition, "disableif": self.condition, "banner": self.banner,
        }.get(keyword)
        if not handler:
            self.fail(line, f"'{keyword}' is no statement of a form")
        return handler(line)

    def nested_only(self, line, allowed=()):
        for child in line.children:
            if child.words[0] not in allowed:
                self.fail(child, f"'{child.words[0]}' cannot stand inside '{line.words[0]}'")

    def subtitle(self, line):
        if len(line.words) < 2:
            self.fail(line, "subtitle needs a string")
        args = self.options(line, 2, ("help",), ("horizontal",))
        body = struct.pack("<HHB", self.string(line, line.words[1]), self.string(line, args.get("help")),
                           1 if args.get("horizontal") else 0)
        if not line.children:
            return opcode(OP["subtitle"], body)
        nested = b"".join(self.statement(child) for child in line.children)
        return opcode(OP["subtitle"], body, scope=True) + nested + opcode(OP["end"], b"")

    def text(self, line):
        self.nested_only(line)
        if len(line.words) < 2:
            self.fail(line, "text needs a string")
        args = self.options(line, 2, ("help", "text2"))
        return opcode(OP["text"], struct.pack("<HHH", self.string(line, line.words[1]),
                                              self.string(line, args.get("help")),
                                              self.string(line, args.get("text2"))))

    def question_header(self, line, args, name, store=None, offset=0):
        question_id = self.questions[name]
        store_id = self.stores[store]["id"] if store else 0
        return struct.pack("<HHHHHB", self.string(line, args.get("prompt")), self.string(line, args.get("help")),
                           question_id, store_id, offset, self.flags(line, args.get("flags")))

    def declare_question(self, line, args, name=None):
        name = name or (line.words[1] if len(line.words) > 1 else "")
        self.new_name(line, self.questions, "question", name)
        self.questions[name] = self.take_id(line, "question", args.get("id"))
        return name

    def goto(self, line):
        self.nested_only(line)
        if len(line.words) < 2:
            self.fail(line, "goto needs a form")
        args = self.options(line, 2, ("prompt", "help", "question", "flags", "formset", "id"))
        target = line.words[1]
        if args.get("formset"):
            form_id = self.number(line, target)
        elif target in self.forms:
            form_id = self.forms[target]
        else:
            form_id = self.number(line, target) if re.fullmatch(r"0x[0-9A-Fa-f]+|[0-9]+", target) else \
                self.fail(line, f"unknown form {target}")
        name = args.get("question")
        if name:
            self.declare_question(line, args, name)
        question_id = self.questions[name] if name else 0
        header = struct.pack("<HHHHHB", self.string(line, args.get("prompt")), self.string(line, args.get("help")),
                             question_id, 0, 0, self.flags(line, args.get("flags")))
        body = header + struct.pack("<H", form_id)
        if args.get("formset"):
            body += struct.pack("<H", 0) + self.guid_of(line, args["formset"]).bytes_le
        return opcode(OP["ref"], body)

    def action(self, line):
        self.nested_only(line)
        args = self.options(line, 2, ("prompt", "help", "config", "flags", "id"))
        name = self.declare_question(line, args)
        return opcode(OP["action"], self.question_header(line, args, name) +
                      struct.pack("<H", self.string(line, args.get("config"))))

    def label(self, line):
        self.nested_only(line)
        if len(line.words) != 3:
            self.fail(line, "label takes a name and a number")
        name = self.new_name(line, self.labels, "label", line.words[1])
        self.labels[name] = self.number(line, line.words[2])
        return self.guided(0, struct.pack("<H", self.labels[name]))

    def storage(self, line, args, size=None):
        """(store name, offset or name id, field size or None) of a question."""
        text = args.get("store")
        if not text:
            return None, 0, None
        store, _, field = text.partition(".")
        if store not in self.stores:
            self.fail(line, f"unknown store {store}")
        info = self.stores[store]
        if info["kind"] == "namevaluestore":
            if field or "offset" in args:
                self.fail(line, "a name/value store is addressed by 'name STR_...'")
            return store, self.string(line, args.get("name")), None
        if field:
            if field not in info["fields"]:
                self.fail(line, f"store {store} has no field {field}")
            offset, kind, count = info["fields"][field]
            width = FIELD_TYPES[kind] * count
        else:
            if "offset" not in args:
                self.fail(line, f"a question in {store} needs .Field or 'offset'")
            offset, width = self.number(line, args["offset"]), None
        if size is not None and offset + size > info["size"]:
            self.fail(line, f"the question's {size} bytes at {offset} lie past the end of {store}")
        return store, offset, width

    def defaults_of(self, line, args, value_type, size):
        out = b""
        for key, default_id in (("default", 0), ("manufacturing", 1)):
            if key in args:
                value = self.signed(line, args[key], size)
                out += opcode(OP["default"], struct.pack("<HB", default_id, value_type) + value.to_bytes(size, "little"))
        return out

    def question(self, line):
        keyword = line.words[0]
        keys = ("prompt", "help", "store", "offset", "name", "flags", "id", "default", "manufacturing", "size", "min",
                "max", "step", "display", "containers", "type", "storage")
        args = self.options(line, 2, keys, ("multiline",))
        name = self.declare_question(line, args)
        if keyword == "checkbox":
            store, offset, _ = self.storage(line, args, 1)
            self.nested_only(line)
            body = self.question_header(line, args, name, store, offset) + b"\0"
            return self.scoped(OP["checkbox"], body, b"", self.defaults_of(line, args, TYPE_BOOLEAN, 1), False)
        if keyword in ("numeric", "oneof"):
            width = None
            if "store" in args:
                width = self.storage(line, args)[2]
            size = self.number(line, args.get("size", str(width or 1)))
            if size not in SIZE_FLAGS:
                self.fail(line, "size is 1, 2, 4 or 8")
            if width is not None and width != size:
                self.fail(line, f"the field holds {width} bytes, the question {size}")
            store, offset, _ = self.storage(line, args, size)
            flags = SIZE_FLAGS[size]
            display = args.get("display", "dec")
            if display not in DISPLAY:
                self.fail(line, f"unknown display '{display}'")
            flags |= DISPLAY[display]
            header = self.question_header(line, args, name, store, offset) + bytes([flags])
            if keyword == "numeric":
                checks = self.checks(line)
                maximum = args.get("max", str((1 << (8 * size)) - 1))
                values = [self.signed(line, args.get(key, default), size)
                          for key, default in (("min", "0"), ("max", maximum), ("step", "0"))]
                body = header + b"".join(value.to_bytes(size, "little") for value in values)
                return self.scoped(OP["numeric"], body, checks, self.defaults_of(line, args, VALUE_TYPES[size], size),
                                   False)
            options = self.options_of(line, VALUE_TYPES[size], size)
            body = header + bytes(3 * size)
            return self.scoped(OP["oneof"], body, options, self.defaults_of(line, args, VALUE_TYPES[size], size), True)
        if keyword == "orderedlist":
            element = TYPE_NAMES.get(args.get("type", "u8"))
            if not element:
                self.fail(line, "type is u8, u16, u32 or u64")
            containers = self.number(line, args.get("containers", "0"), 0xFF)
            if containers == 0:
                self.fail(line, "orderedlist needs containers")
            store, offset, width = self.storage(line, args, element * containers)
            if width is not None and width != element * containers:
                self.fail(line, f"the field holds {width} bytes, the list {element * containers}")
            body = self.question_header(line, args, name, store, offset) + bytes([containers, 0])
            options = self.options_of(line, VALUE_TYPES[element], element)
            return self.scoped(OP["orderedlist"], body, options, b"", True)
        if keyword in ("string", "password"):
            self.nested_only(line)
            limit = 0xFF if keyword == "string" else 0xFFFF
            low, high = self.number(line, args.get("min", "0"), limit), self.number(line, args.get("max", "0"), limit)
            if low > high:
                self.fail(line, "min is above max")
            store, offset, width = self.storage(line, args, 2 * high)
            if keyword == "string":
                body = self.question_header(line, args, name, store, offset) + bytes([low, high,
                                                                                      1 if args.get("multiline") else 0])
                return opcode(OP["string"], body)
            return opcode(OP["password"], self.question_header(line, args, name, store, offset) +
                          struct.pack("<HH", low, high))
        # date and time
        self.nested_only(line)
        size = 4 if keyword == "date" else 3
        store, offset, _ = self.storage(line, args, size)
        storage = args.get("storage", "normal" if store else "time")
        storages = {"normal": 0x00, "time": 0x10, "wakeup": 0x20}
        if storage not in storages:
            self.fail(line, f"unknown storage '{storage}'")
        body = self.question_header(line, args, name, store, offset) + bytes([storages[storage]])
        return opcode(OP[keyword], body)

    def checks(self, line):
        """The value checks in a question's scope: 'inconsistentif STR_... EXPR', 'nosubmitif', 'warningif'."""
        out = b""
        for child in line.children:
            keyword = child.words[0]
            if keyword not in CHECKS or len(child.words) < 3:
                self.fail(child, f"'{keyword}' cannot stand inside '{line.words[0]}'; expected a check and its text")
            self.nested_only(child)
            body = struct.pack("<H", self.string(child, child.words[1]))
            words = child.words[2:]
            if keyword == "warningif":
                body += bytes([0])
            out += opcode(OP[keyword], body, scope=True) + Expression(self, child, words).compile() + opcode(OP["end"], b"")
        return out

    def options_of(self, line, value_type, size):
        out = b""
        for child in line.children:
            if child.words[0] == "suppressif":
                out += self.condition(child, lambda grandchild: self.option(grandchild, value_type, size))
            elif child.words[0] == "option":
                out += self.option(child, value_type, size)
            else:
                self.fail(child, f"'{child.words[0]}' cannot stand among options")
        if not out:
            self.fail(line, f"{line.words[0]} needs options")
        return out

    def option(self, line, value_type, size):
        if line.words[0] != "option" or len(line.words) < 2:
            self.fail(line, "expected 'option STR_... value N'")
        args = self.options(line, 2, ("value",), ("default", "manufacturing"))
        flags = (0x10 if args.get("default") else 0) | (0x20 if args.get("manufacturing") else 0)
        value = self.signed(line, args.get("value", "0"), size)
        return opcode(OP["option"], struct.pack("<HBB", self.string(line, line.words[1]), flags, value_type) +
                      value.to_bytes(size, "little"))

    def scoped(self, code, body, nested, defaults, always):
        if not nested and not defaults and not always:
            return opcode(code, body)
        return opcode(code, body, scope=True) + nested + defaults + opcode(OP["end"], b"")

    def condition(self, line, child_compiler=None):
        keyword = line.words[0]
        expression = Expression(self, line, line.words[1:]).compile()
        if not line.children:
            self.fail(line, f"{keyword} needs statements in its scope")
        compile_child = child_compiler or self.statement
        body = b"".join(compile_child(child) for child in line.children)
        return opcode(OP[keyword], b"", scope=True) + expression + body + opcode(OP["end"], b"")

    def resolve_question(self, line, name):
        if re.fullmatch(r"0x[0-9A-Fa-f]+|[0-9]+", name):
            return self.number(line, name, 0xFFFF)  # a question of a later form, by its id
        if name not in self.questions:
            self.fail(line, f"unknown question {name} (a question is named before it is tested)")
        return self.questions[name]


class Expression:
    """Infix conditions compiled to IFR's postfix opcodes."""

    def __init__(self, compiler, line, words):
        self.compiler, self.line = compiler, line
        self.tokens = []
        for word in words:
            self.tokens += [token for token in re.split(r"(\(|\)|\[|\]|,|==|!=|<=|>=|<|>)", word) if token]
        self.at = 0

    def fail(self, message):
        self.compiler.fail(self.line, message)

    def peek(self):
        return self.tokens[self.at] if self.at < len(self.tokens) else None

    def take(self, expected=None):
        token = self.peek()
        if token is None or (expected and token != expected):
            self.fail(f"expected {expected or 'more'} in the condition")
        self.at += 1
        return token

    def compile(self):
        if not self.tokens:
            self.fail("a condition needs an expression")
        out = self.disjunction()
        if self.peek() is not None:
            self.fail(f"unexpected '{self.peek()}' in the condition")
        return out

    def disjunction(self):
        out = self.conjunction()
        while self.peek() == "or":
            self.take()
            out += self.conjunction() + opcode(OP["or"], b"")
        return out

    def conjunction(self):
        out = self.negation()
        while self.peek() == "and":
            self.take()
            out += self.negation() + opcode(OP["and"], b"")
        return out

    def negation(self):
        token = self.peek()
        if token == "not":
            self.take()
            return self.negation() + opcode(OP["not"], b"")
        if token == "(":
            self.take()
            out = self.disjunction()
            self.take(")")
            return out
        if token in ("true", "false"):
            self.take()
            return opcode(OP[token], b"")
        return self.comparison()

    def comparison(self):
        name = self.take()
        question = self.compiler.resolve_question(self.line, name)
        operator = self.take()
        if operator == "in":
            self.take("[")
            values = []
            while True:
                values.append(self.compiler.number(self.line, self.take()))
                if self.take() == "]":
                    break
            return opcode(OP["eq_id_val_list"], struct.pack("<HH", question, len(values)) +
                          b"".join(struct.pack("<H", value) for value in values))
        if operator not in COMPARE:
            self.fail(f"unknown comparison '{operator}'")
        other = self.take()
        if other in self.compiler.questions:
            if operator in ("==", "!="):
                out = opcode(OP["eq_id_id"], struct.pack("<HH", question, self.compiler.questions[other]))
                return out + (opcode(OP["not"], b"") if operator == "!=" else b"")
            return (opcode(OP["question_ref1"], struct.pack("<H", question)) +
                    opcode(OP["question_ref1"], struct.pack("<H", self.compiler.questions[other])) +
                    opcode(OP[COMPARE[operator]], b""))
        value = self.compiler.number(self.line, other, 0xFFFFFFFFFFFFFFFF)
        if operator in ("==", "!=") and value <= 0xFFFF:
            out = opcode(OP["eq_id_val"], struct.pack("<HH", question, value))
            return out + (opcode(OP["not"], b"") if operator == "!=" else b"")
        return (opcode(OP["question_ref1"], struct.pack("<H", question)) + opcode(OP["uint64"], struct.pack("<Q", value)) +
                opcode(OP[COMPARE[operator]], b""))


def string_ids(paths):
    """STR_ names and their ids, as the strings tool numbers them."""
    ids = {}
    for path in paths:
        languages, entries = hii_strings.parse(path.read_text(encoding="utf-8"), path)
        ids[hii_strings.LANGUAGE_NAME] = 1
        for index, (name, _) in enumerate(entries):
            ids[name] = index + 2
    return ids


def symbol_of(path):
    return "".join(part[:1].upper() + part[1:] for part in re.split(r"[^A-Za-z0-9]+", path.stem) if part) + "Forms"


def c_guid(guid):
    fields = guid.fields
    tail = ", ".join(f"0x{byte:02x}" for byte in guid.bytes[8:])
    return f"{{0x{fields[0]:08x}, 0x{fields[1]:04x}, 0x{fields[2]:04x}, {{{tail}}}}}"


def write_outputs(source_path, compiler, package, header_path, source_out, symbol):
    blob = struct.pack("<I", len(package) + 4) + package
    origin = source_path.name
    header = [
        f"// Generated from {origin}: the ids of its form set and its form package.",
        "#pragma once",
        "",
        '#include "uefi/hii/hii_ifr.h"',
        "",
        f"inline constexpr EFI_GUID FORMSET_GUID_{upper_snake(compiler.name)} = {c_guid(compiler.guid)};",
    ]
    header += [f"constexpr EFI_FORM_ID FORM_ID_{upper_snake(name)} = 0x{value:04x};" for name, value in compiler.forms.items()]
    header += [f"constexpr EFI_QUESTION_ID QUESTION_ID_{upper_snake(name)} = 0x{value:04x};"
               for name, value in compiler.questions.items()]
    header += [f"constexpr UINT16 LABEL_{upper_snake(name)} = 0x{value:04x};" for name, value in compiler.labels.items()]
    for name, store in compiler.stores.items():
        header.append(f"constexpr EFI_VARSTORE_ID VARSTORE_ID_{upper_snake(name)} = 0x{store['id']:04x};")
        header.append(f"inline constexpr EFI_GUID VARSTORE_GUID_{upper_snake(name)} = {c_guid(store['guid'])};")
        if store["fields"]:
            struct_name = f"{upper_snake(name)}_STORE"
            header += ["", "#pragma pack(push, 1)", f"struct {struct_name} {{"]
            for field, (_, kind, count) in store["fields"].items():
                header.append(f"  {kind} {field}{f'[{count}]' if count > 1 else ''};")
            header += ["};", "#pragma pack(pop)"]
            header += [f"static_assert(offsetof({struct_name}, {field}) == {offset});"
                       for field, (offset, _, _) in store["fields"].items()]
            used = sum(FIELD_TYPES[kind] * count for _, kind, count in store["fields"].values())
            if used == store["size"]:
                header.append(f"static_assert(sizeof({struct_name}) == {store['size']});")
            header.append("")
    header += ["", "// A u32 total length, then the form package.", f"extern const UINT8 {symbol}[{len(blob)}];"]
    source = [
        f"// Generated from {origin}.",
        f'#include "{header_path.name}"',
        "",
        f"alignas(4) extern const UINT8 {symbol}[{len(blob)}] = {{",
        hii_strings.c_bytes(blob),
        "};",
    ]
    header_path.write_text("\n".join(header) + "\n", encoding="utf-8")
    source_out.write_text("\n".join(source) + "\n", encoding="utf-8")


def compile_file(path, strings_paths):
    compiler = Compiler(path, string_ids(strings_paths))
    package = compiler.compile(read_lines(path.read_text(encoding="utf-8"), path))
    return compiler, package


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("forms", type=pathlib.Path, help="the .forms file")
    parser.add_argument("--strings", type=pathlib.Path, action="append", default=[], help="the strings it names")
    parser.add_argument("--header", type=pathlib.Path, required=True, help="the header to write")
    parser.add_argument("--source", type=pathlib.Path, required=True, help="the C++ source to write")
    parser.add_argument("--symbol", help="the name of the package blob (default: from the file name)")
    args = parser.parse_args(argv)
    try:
        compiler, package = compile_file(args.forms, args.strings)
        write_outputs(args.forms, compiler, package, args.header, args.source, args.symbol or symbol_of(args.forms))
    except (FormsError, hii_strings.StringsError, ValueError, UnicodeDecodeError, OSError) as error:
        print(error if isinstance(error, FormsError) else f"{args.forms}: error: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
