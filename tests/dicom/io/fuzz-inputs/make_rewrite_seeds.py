#!/usr/bin/python3
# Small seeds of the rewrite harness: elements stored under VRs that contradict the dictionary and
# numbers of no whole count, in the three uncompressed syntaxes, at the top and inside items.
#   make_rewrite_seeds.py FOLDER
import struct
import sys

LONG = {b"OB", b"OW", b"OF", b"OD", b"OL", b"OV", b"SQ", b"UN", b"UT", b"UC", b"UR", b"SV", b"UV"}


def element(tag, vr, value, implicit=False, big=False, length=None):
    g, e = tag >> 16, tag & 0xFFFF
    h, l = (">H", ">I") if big else ("<H", "<I")
    n = len(value) if length is None else length
    head = struct.pack(h, g) + struct.pack(h, e)
    if implicit:
        return head + struct.pack(l, n) + value
    if vr in LONG:
        return head + vr + b"\0\0" + struct.pack(l, n) + value
    return head + vr + struct.pack(h, n) + value


def item(body, big=False):
    return element(0xFFFEE000, None, body, implicit=True, big=big, length=0xFFFFFFFF) + \
        element(0xFFFEE00D, None, b"", implicit=True, big=big)


def sequence(tag, items, implicit=False, big=False, vr=b"SQ"):
    body = b"".join(item(i, big) for i in items)
    return element(tag, vr, body, implicit, big, length=0xFFFFFFFF) + element(0xFFFEE0DD, None, b"", True, big)


def part10(syntax, body):
    uid = syntax.encode() + (b"\0" if len(syntax) % 2 else b"")
    meta = element(0x00020001, b"OB", b"\0\1") + element(0x00020002, b"UI", b"1.2.840.10008.5.1.4.1.1.7\0") + \
        element(0x00020003, b"UI", b"1.2.3.4\0") + element(0x00020010, b"UI", uid)
    return b"\0" * 128 + b"DICM" + element(0x00020000, b"UL", struct.pack("<I", len(meta))) + meta + body


EXPLICIT_LE, EXPLICIT_BE, IMPLICIT = "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2", "1.2.840.10008.1.2"


def seeds():
    name = element(0x00100010, b"PN", b"Doe^J ")
    code = element(0x00080100, b"SH", b"C1")
    # A sequence tag under text, bytes and UN bytes; a name and a number as sequences.
    yield "sequence_tag_as_cs", EXPLICIT_LE, element(0x00081100, b"CS", b"AB") + name
    yield "sequence_tag_as_ob", EXPLICIT_LE, element(0x00081100, b"OB", b"\1\2\3\4") + name
    yield "sequence_tag_as_lo_in_item", EXPLICIT_LE, sequence(
        0x00081140, [code + element(0x00081100, b"LO", b"text")]) + name
    yield "name_as_sq", EXPLICIT_LE, sequence(0x00100010, [code])
    yield "rows_as_sq_in_item", EXPLICIT_BE, sequence(0x00081140, [sequence(0x00280010, [element(0x00080100, b"SH", b"C1", big=True)], big=True)], big=True)
    yield "private_sq", EXPLICIT_LE, element(0x00090010, b"LO", b"MAKER ") + sequence(0x00091001, [code]) + \
        sequence(0x00091002, [])
    # Numbers of no whole count: implicit, explicit at the end of the file, stored as UN, nameless.
    yield "implicit_numbers", IMPLICIT, sequence(
        0x00081140, [element(0x00181637, None, b"\1\2\3\4\5\6", True)], implicit=True) + \
        element(0x0018106E, None, b"\1\2\3\4\5\6", True) + element(0x001811B7, None, bytes(range(12)), True) + \
        element(0x00209165, None, b"\x10\0\x20\0\x30\0", True)
    yield "us_odd_at_end", EXPLICIT_LE, name + element(0x00280010, b"US", b"\1\2\3")
    yield "sv_uv_as_un", EXPLICIT_LE, element(0x00720082, b"UN", bytes(range(12))) + \
        element(0x00720083, b"UN", b"\1\2\3\4") + element(0x00720081, b"OV", bytes(range(4)))
    yield "nameless_numbers", EXPLICIT_LE, sequence(0x00081140, [code + element(0x00660040, b"OL", b"\1\2\3\4\5\6")]) + \
        element(0x00181310, b"  ", b"\1\2\3\4\5\6")
    yield "fl_in_item_be", EXPLICIT_BE, sequence(0x00081140, [element(0x00180013, b"FL", b"\1\2\3\4\5\6", big=True)],
                                                 big=True)


for name, syntax, body in seeds():
    with open(sys.argv[1] + "/" + name + ".dcm", "wb") as f:
        f.write(part10(syntax, body))
