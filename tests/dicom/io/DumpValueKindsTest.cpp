// Every value kind the text and XML dumps print, written byte for byte as an independent Python
// formatter writes them from the values a fixture script put in the file: OB, OW, OF, OD, OL, OV,
// UN, FL, FD, SL, SS, UL, US and AT, in explicit little and big endian and implicit little endian
// files, lengths that end in a part of a word or float, values inside items, and binary values
// just under and just over the size from which they stay in their file and are streamed.
#include "KelvoDicomDataSet.h"
#include "KelvoDicomDataTree.h"
#include "PythonPeer.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

// Writes little.dcm, big.dcm and implicit.dcm into the output folder, with, for each private
// element of group 0009, its expected text dump body (EEEE.txt) and XML dump body (EEEE.xml) in
// the folder <file>.expected. Floats print as C's printf("%f") prints them: Python's "%f" but for
// NaN, whose sign C shows.
const char* const kScript = R"(import sys, struct, math, os
import numpy as np
out, big = sys.argv[1], int(sys.argv[2])  # big: the size from which values stay in their file
rng = np.random.default_rng(20261212)

def floats32(n):
    special = np.array([0.0, -0.0, 1.0, -1.0, 1/128, 3/128, -5/128, 0.02734375, 2.0**-20, 5e-7, 4.9999997e-7,
                        1.17549435e-38, -1.4e-45, 3.4028235e38, -3.4028235e38, 16777216.0, 1e10, 123456.789,
                        np.inf, -np.inf], np.float32)[:n]
    v = rng.integers(0, 2**32, n, dtype=np.uint64).astype(np.uint32).view(np.float32)
    v[:len(special)] = special
    if n > 24:
        v[20:23] = np.array([0x7FC00000, 0xFFC00000, 0x7F800001], np.uint32).view(np.float32)
    return v

def floats64(n):
    special = np.array([0.0, -0.0, 1/128, -3/128, 2.5e-7, 1e300, -1.7976931348623157e308, 5e-324, np.inf,
                        -np.nan, 0.1, 1e15 + 0.3, -123456789.0000005], np.float64)[:n]
    v = rng.integers(0, 2**63, n, dtype=np.uint64).view(np.float64)
    v[:len(special)] = special
    return v

def raw(order, kind, n):
    """n bytes of a binary value of a kind, in a byte order; a part of a word or float ends some."""
    if kind in ("OB", "UN"):
        return rng.integers(0, 256, n, dtype=np.uint8).tobytes()
    width, make = {"OW": (2, lambda k: rng.integers(0, 65536, k, dtype=np.uint16)),
                   "OF": (4, floats32), "OD": (8, floats64),
                   "OL": (4, lambda k: rng.integers(0, 2**32, k, dtype=np.uint64).astype(np.uint32)),
                   "OV": (8, lambda k: rng.integers(0, 2**63, k, dtype=np.uint64))}[kind]
    values = make(n // width)
    return values.astype(values.dtype.newbyteorder(order)).tobytes() + b"\x11" * (n % width)

NUMBERS = {"FL": ("f4", lambda: floats32(24)), "FD": ("f8", lambda: floats64(16)),
           "SL": ("i4", lambda: [0, -1, 1, 2**31 - 1, -2**31, 123456]),
           "SS": ("i2", lambda: [0, -1, 1, 32767, -32768, 1234]),
           "UL": ("u4", lambda: [0, 1, 2**32 - 1, 2**31, 4096]),
           "US": ("u2", lambda: [0, 1, 65535, 32768, 255, 256]),
           "AT": ("u2", lambda: [0x0010, 0x0010, 0x7FE0, 0x0010, 0xFFFF, 0x0000])}
WIDTH = {"OB": 1, "UN": 1, "OW": 2, "OF": 4, "OD": 8, "OL": 4, "OV": 8}

def f6(v):
    v = float(v)
    if v != v:
        return "-nan" if math.copysign(1.0, v) < 0 else "nan"
    return "%f" % v

def expected(vr, value, order):
    """The text and XML dump bodies of an element (from the line after its header)."""
    if vr in NUMBERS:
        code = NUMBERS[vr][0]
        v = np.frombuffer(value, order + code)
        if vr == "AT":
            shown = ["0x%04X,0x%04X" % (int(v[i]), int(v[i + 1])) for i in range(0, len(v), 2)]
            text = "".join("(%s)\t" % s for s in shown)
        else:
            shown = [f6(x) if vr in ("FL", "FD") else str(int(x)) for x in v]
            text = "".join(s + "\t" for s in shown)
        return ("Data count=%d\t" % len(shown) + text,
                '<Data count="%d">\n' % len(shown) + "".join("<Value>%s</Value>\n" % s for s in shown) + "</Data>\n")
    if not value:
        return "(no value available)\t", "<Data/>\n"
    width = WIDTH[vr]
    whole = len(value) // width * width
    if width == 1 or vr in ("OD", "OL", "OV"):
        # Every byte, the whole words of the longer kinds in the host's (little endian) order.
        host = value if width == 1 else \
            np.frombuffer(value[:whole], order + "u%d" % width).astype("<u%d" % width).tobytes() + value[whole:]
        text = "Data count=1\t" + host.hex("\t").upper() + "\t"
        hexed, step = host.hex().upper(), 32
        lines = [hexed[i:i + step] for i in range(0, len(hexed), step)]
        full = len(host) % 16 == 0
    else:
        if vr == "OF":
            shown = [f6(x) for x in np.frombuffer(value[:whole], order + "f4")]
        else:
            shown = ["%02X" % x for x in np.frombuffer(value[:whole], order + "u2").tolist()]
        text = "Data count=1\t" + "\t".join(shown) + "\t"
        lines = ["".join(shown[i:i + 32]) for i in range(0, len(shown), 32)]
        full = len(shown) % 32 == 0
    xml = '<Data count="1">\n<Value>' + "\n".join(lines) + ("\n" if full else "") + "</Value>\n</Data>\n"
    return text, xml

LONG = {"OB", "OW", "OF", "OD", "OL", "OV", "UN", "SQ"}

def element(order, implicit, group, elem, vr, value, undefined=False):
    length = 0xFFFFFFFF if undefined else len(value)
    head = struct.pack(order + "HH", group, elem)
    if implicit:
        return head + struct.pack(order + "I", length) + value
    if vr in LONG:
        return head + vr.encode() + b"\0\0" + struct.pack(order + "I", length) + value
    return head + vr.encode() + struct.pack(order + "H", length) + value

def meta(syntax):
    def text(e, s):
        b = s.encode()
        return element("<", False, 0x0002, e, "UI", b + b"\0" * (len(b) % 2))
    body = (element("<", False, 0x0002, 0x0001, "OB", b"\0\1") + text(0x0002, "1.2.840.10008.5.1.4.1.1.7") +
            text(0x0003, "1.2.826.0.1.3680043.2.1143.4242.1") + text(0x0010, syntax) +
            text(0x0012, "1.2.826.0.1.3680043.2.1143.4242"))
    return b"\0" * 128 + b"DICM" + element("<", False, 0x0002, 0, "UL", struct.pack("<I", len(body))) + body

SMALL = [("OB", 6), ("OB", 64), ("UN", 10), ("OW", 6), ("OW", 66), ("OF", 84), ("OF", 10), ("OD", 104),
         ("OD", 20), ("OL", 12), ("OV", 16), ("OB", 0)]
BIG = [("OB", big - 2), ("OW", big - 2), ("OB", big + 2), ("OW", big + 6), ("OF", big + 6), ("OD", big + 12),
       ("OL", big + 4)]

for name, syntax, order, implicit in (("little.dcm", "1.2.840.10008.1.2.1", "<", False),
                                      ("big.dcm", "1.2.840.10008.1.2.2", ">", False),
                                      ("implicit.dcm", "1.2.840.10008.1.2", "<", True)):
    folder = out + "/" + name + ".expected"
    os.makedirs(folder)
    def e(number, vr, value, undefined=False):
        if vr != "SQ":
            # Without a VR in the file, a private element is read as UN: its bytes as they lie.
            text, xml = expected("UN" if implicit else vr, value, order)
            open(folder + "/%04X.txt" % number, "w").write(text)
            open(folder + "/%04X.xml" % number, "w").write(xml)
        return element(order, implicit, 0x0009, number, vr, value, undefined)
    def item(body):
        return struct.pack(order + "HHI", 0xFFFE, 0xE000, 0xFFFFFFFF) + body + \
            struct.pack(order + "HHI", 0xFFFE, 0xE00D, 0)
    body = element(order, implicit, 0x0008, 0x0016, "UI", b"1.2.840.10008.5.1.4.1.1.7\0")
    body += element(order, implicit, 0x0008, 0x0018, "UI", b"1.2.826.0.1.3680043.2.1143.4242.1\0")
    body += element(order, implicit, 0x0009, 0x0010, "LO", b"SYLMARK DUMP")
    number = 0x1000
    for kind, n in SMALL:
        body += e(number, kind, raw(order, kind, n)); number += 1
    for vr in NUMBERS:
        code, make = NUMBERS[vr]
        body += e(number, vr, np.array(make(), order + code).tobytes()); number += 1
    # Without VRs every private value is bytes: one under and one over the size are enough.
    for kind, n in (BIG[:1] + BIG[4:5] if implicit else BIG):
        body += e(number, kind, raw(order, kind, n)); number += 1
    first = e(0x1101, "OB", raw(order, "OB", 10)) + e(0x1102, "OF", raw(order, "OF", 16)) + \
        e(0x1103, "FD", np.array(floats64(16), order + "f8").tobytes()) + \
        e(0x1104, "AT", np.array(NUMBERS["AT"][1](), order + "u2").tobytes())
    second = e(0x1105, "OW", raw(order, "OW", 10)) + e(0x1106, "OB", raw(order, "OB", big + 4)) + \
        e(0x1107, "SS", np.array(NUMBERS["SS"][1](), order + "i2").tobytes())
    body += e(0x1100, "SQ", item(first) + item(second) + struct.pack(order + "HHI", 0xFFFE, 0xE0DD, 0), True)
    body += element(order, implicit, 0x0010, 0x0010, "PN", b"Dump^Kinds")
    open(out + "/" + name, "wb").write(meta(syntax) + body)
)";

// The bodies of the elements of a dump by element number ("1000"): from the line after each
// element's header to its end.
std::map<std::string, std::string> elementBodies(const std::string& dump, bool xml) {
    // Keyed by the four characters after the opening marker, so an id that appears twice keeps the
    // body of its last appearance.
    std::map<std::string, std::string> bodies;
    // The text and XML dumps mark an element's start and end differently. Each end marker begins
    // with the newline before the closing line, so a body stops without its own last line break.
    const std::string open = xml ? "<Element id=\"" : "[Element id=";
    const std::string end = xml ? "\n</Element>\n" : "\n[Element End]\n";
    // Each search restarts one byte past the last header, so the headers of elements inside items
    // are found too and get bodies of their own. A sequence's own body is cut at the first inner
    // end marker, but the script writes no expected file for a sequence.
    for (size_t at = dump.find(open); at != std::string::npos; at = dump.find(open, at + 1)) {
        // When a header has no newline after it, find gives npos, and npos + 1 wraps to 0, which
        // the next line catches.
        const size_t from = dump.find('\n', at) + 1, to = dump.find(end, from);
        // A header with no line after it, or with no end marker, stops the scan. Every later
        // element is then left out of the map, and its expected file fails the lookup in the test.
        if (from == 0 || to == std::string::npos) break;
        // For example, "[Element id=1000…" gives the key "1000". That is the form the expected
        // files' names take from the script's "%04X".
        bodies[dump.substr(at + open.size(), 4)] = dump.substr(from, to - from);
    }
    return bodies;
}

// Gives an empty string when both are equal. Otherwise it gives where they first differ, both
// sizes and an 80-byte window of each, so a failure shows the mismatch rather than two whole
// bodies.
std::string firstDifference(const std::string& ours, const std::string& theirs) {
    size_t at = 0;
    // Stops at the first unequal byte or at the end of the shorter string. A body that is a prefix
    // of the other therefore differs at the shorter one's length.
    while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at])
        ++at;
    if (at == ours.size() && at == theirs.size()) return "";
    // The window starts up to 40 bytes before the mismatch: a difference at byte 100 shows bytes
    // 60 to 139, and one at byte 15 shows from byte 0. from never exceeds either size, so substr
    // never throws; it just stops early at a string's end.
    const size_t from = at < 40 ? 0 : at - 40;
    return "at byte " + std::to_string(at) + " of " + std::to_string(ours.size()) + "/" +
           std::to_string(theirs.size()) + ": ours \"" + ours.substr(from, 80) + "\" theirs \"" +
           theirs.substr(from, 80) + "\"";
}

} // namespace

// A Python peer writes three files and the expected dump body of each private value element. Each
// file is then dumped as text and as XML, and every expected body is compared with the dump's body
// for that element.
TEST(DumpValueKinds, EveryKindIsDumpedByteForByteAsAReferenceFormatterWritesIt) {
    testsupport::ScratchDir dir("dump-value-kinds");
    const std::string files = dir.file("files");
    fs::create_directories(files);
    // The script gets the output folder and the size from which the library keeps values in their
    // file. That size sets the just-under and just-over lengths of the large values. Any answer
    // other than an empty one stops the test.
    ASSERT_EQ(testsupport::runPeerScript(testsupport::writePeerScript(dir, kScript),
                                         files + " " + std::to_string(kDicomValueKeptInFileFrom)),
              "");
    // The same checks run for explicit little endian, explicit big endian and implicit little
    // endian. The trace names the file in each failure.
    for (const char* name : {"little.dcm", "big.dcm", "implicit.dcm"}) {
        SCOPED_TRACE(name);
        const std::string file = files + "/" + name;
        std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(file.c_str()));
        ASSERT_TRUE(tree);
        // A tree read with an error is not dumped: its bodies could differ for reasons other than
        // formatting.
        ASSERT_EQ(tree->readError(), 0);
        for (bool xml : {false, true}) {
            SCOPED_TRACE(xml ? "XML dump" : "text dump");
            const std::string dump = dir.file("dump");
            // Both dumps go to one path. It is removed once parsed, so the next dump starts from
            // no file.
            xml ? tree->toXmlFile(dump.c_str()) : tree->toTextFile(dump.c_str());
            ASSERT_EQ(tree->Error(), 0);
            // The whole dump is read before the file goes, and each body is looked up by id below.
            const std::map<std::string, std::string> bodies = elementBodies(testsupport::readFile(dump), xml);
            fs::remove(dump);
            // Counts the expected files actually compared, so a folder with fewer files than the
            // script should write fails the count below.
            size_t compared = 0;
            for (const auto& entry : fs::directory_iterator(file + ".expected")) {
                // The folder holds a .txt and an .xml for each element; only those of this dump's
                // kind are compared.
                if (entry.path().extension() != (xml ? ".xml" : ".txt")) continue;
                const std::string id = entry.path().stem().string();
                SCOPED_TRACE("element " + id);
                // The expected file's stem, such as "1000", must match the dump's id character for
                // character, letter case included.
                const auto shown = bodies.find(id);
                // An element the dump leaves out, or writes under another id, stops this dump's
                // checks.
                ASSERT_NE(shown, bodies.end());
                // Compared byte for byte, so a difference in spacing, tab placement or a trailing
                // newline fails as surely as a wrong number.
                EXPECT_EQ(firstDifference(shown->second, testsupport::readFile(entry.path().string())), "");
                ++compared;
            }
            // 33 = 12 small binary values + 7 number kinds + 7 large values + 7 values inside the
            // two items. The implicit file writes only 2 large values, which gives 28. The
            // sequence 1100 and the private creator 0010 have no expected files.
            EXPECT_EQ(compared, std::string(name) == "implicit.dcm" ? 28u : 33u);
        }
    }
}
