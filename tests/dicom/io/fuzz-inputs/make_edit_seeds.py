#!/usr/bin/python3
# Small seeds of the edit harness: a file in each uncompressed syntax with a sequence nested in a
# sequence, pixel data and a private block, each followed by edits (eight bytes each, their count
# in the last byte; see EditFuzz.cpp) that set values of every binary VR in one and several parts
# at odd and whole lengths, remove items by index at the top and nested, and put a meta element
# into the data set.
#   make_edit_seeds.py FOLDER
import importlib.util
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("rewrite_seeds", os.path.join(here, "make_rewrite_seeds.py"))
saved, sys.argv = sys.argv, [sys.argv[0], "/dev/null/none"]
rewrite = importlib.util.module_from_spec(spec)
try:
    spec.loader.exec_module(rewrite)
except (FileNotFoundError, NotADirectoryError):
    pass  # its own seeds are not written here
sys.argv = saved
element, sequence, part10 = rewrite.element, rewrite.sequence, rewrite.part10

# Indexes of the harness's tables.
VRS = ["OB", "OW", "OF", "OD", "OL", "OV", "UN", "US", "SS", "UL", "SL", "FL", "FD", "AT", "SV", "UV"]
GROUPS = {0x0008: 0, 0x0010: 1, 0x0018: 2, 0x0020: 3, 0x0028: 4, 0x0009: 5, 0x7FE0: 6, 0x0002: 7}


def edit(kind, group, element_number, vr=0, length=0, parts=0, fill=0, pixel=False):
    return bytes([kind, GROUPS[group] | (0x80 if pixel else 0), element_number & 0xFF, element_number >> 8,
                  vr, length, parts, fill])


def body(syntax):
    implicit, big = syntax == rewrite.IMPLICIT, syntax == rewrite.EXPLICIT_BE
    code = element(0x00080100, b"SH", b"C1", implicit, big)
    inner = sequence(0x00081140, [code, code, code], implicit, big)
    return sequence(0x00081115, [code + inner, code, code], implicit, big) + \
        element(0x00090010, b"LO", b"MAKER ", implicit, big) + \
        element(0x00100010, b"PN", b"Doe^J ", implicit, big) + \
        element(0x7FE00010, b"OW", b"\1\2\3\4", implicit, big)


def seeds():
    for tag, syntax in (("le", rewrite.EXPLICIT_LE), ("be", rewrite.EXPLICIT_BE), ("im", rewrite.IMPLICIT)):
        # Every binary VR at 1, 3, 5 and a whole count, in one part and in three.
        for v, vr in enumerate(VRS):
            edits = [edit(0, 0x0009, 0x1000 + 16 * v + n, v, length, parts)
                     for n, (length, parts) in enumerate(((1, 0), (3, 2), (5, 0), (8, 2), (16, 0)))]
            yield f"{tag}_{vr.lower()}_top", syntax, edits
            yield f"{tag}_{vr.lower()}_in_items", syntax, [edit(4, 0x0008, 0x9000 + v, v, 3, 2),
                                                          edit(5, 0x0008, 0x9100 + v, v, 5, 0)]
        yield f"{tag}_pixels", syntax, [edit(0, 0x7FE0, 0, 1, 3, 0, pixel=True)]
        yield f"{tag}_pixels_in_parts", syntax, [edit(0, 0x7FE0, 0, 0, 9, 2, pixel=True)]
        # Items removed: the first, the middle, the last and one past the end, at the top and nested.
        yield f"{tag}_items_removed", syntax, [edit(3, 0x0008, i) for i in (3, 2, 1, 1, 0)] + \
            [edit(4 | 0x40 | 0x80, 0x0008, i) for i in (2, 1, 4)]
        yield f"{tag}_meta_in_data_set", syntax, [edit(0, 0x0002, 0x0100, 0, 5, 0),
                                                 edit(0, 0x0002, 0x0016, 16, 9, 0)]
        yield f"{tag}_anonymised", syntax, [edit(0, 0x0008, 0x9000, 1, 3, 2), bytes([0xFF] * 8),
                                           edit(0, 0x0010, 0x9001, 13, 5, 2), edit(3, 0x0008, 2)]


for name, syntax, edits in seeds():
    with open(sys.argv[1] + "/" + name + ".dcm", "wb") as f:
        f.write(part10(syntax, body(syntax)) + b"".join(edits) + bytes([len(edits)]))
