// A file written from what was read reads back as the very elements written, and writes again to
// the very same bytes: write(read(x)) is a fixed point, in the data set, in items and in the meta
// group, little and big endian. The elements tried are those whose header and dictionary disagree:
// number VRs over bytes that are no whole count of their numbers (read under the tag's own VR where
// that VR takes the bytes whole, else kept as UN), values stored as UN, headers naming no VR or
// one nobody knows, and odd lengths that a delimiter or the end of the file closes. The first
// write keeps every byte under the VR planned, and dcmdump and pydicom read it so, without a word.
#include "KelvoDicomDataTree.h"
#include "PeerFixtureFolder.h"
#include "PythonPeer.h"
#include "TestFiles.h"
#include "TreeLines.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One file a case: `plan` lists name, where the element is (ds, item, end, meta), its tag, the VR
// its header names, the VR it is written under and the value bytes it is written with.
const char* const kMake = R"PY(
import struct, sys

out = sys.argv[1]
SHORT = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD", "IS", "LO", "LT", "PN", "SH", "SL", "SS",
         "ST", "TM", "UI", "UL", "US"}
LE, BE, IMPLICIT = "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2", "1.2.840.10008.1.2"


def pack_tag(tag, big):
    return struct.pack(">HH" if big else "<HH", tag >> 16, tag & 0xFFFF)


def element(tag, vr, value, big=False, length=None):
    """An explicit element; vr may be any two bytes, a long form when not a short VR."""
    n = len(value) if length is None else length
    head = pack_tag(tag, big) + vr.encode("latin-1")
    if vr in SHORT or not (vr.isupper() and vr.isalpha()):
        return head + struct.pack(">H" if big else "<H", n) + value
    return head + b"\0\0" + struct.pack(">I" if big else "<I", n) + value


def implicit_item(body):
    return struct.pack("<HHI", 0xFFFE, 0xE000, len(body)) + body


def text(s):
    b = s.encode()
    return b + (b" " if len(b) % 2 else b"")


def sized(s, n, pad=b" "):
    b = s.encode()
    assert len(b) <= n
    return b + pad * (n - len(b))


def uid(s):
    b = s.encode()
    return b + (b"\0" if len(b) % 2 else b"")


def binary(n, seed):
    return bytes((seed * 37 + i * 11 + 5) & 0xFF for i in range(n))


def meta(syntax, extra):
    els = {0x00020001: element(0x00020001, "OB", b"\0\1"),
           0x00020002: element(0x00020002, "UI", uid("1.2.840.10008.5.1.4.1.1.7")),
           0x00020003: element(0x00020003, "UI", uid("1.2.826.0.1.3680043.2.1143.7")),
           0x00020010: element(0x00020010, "UI", uid(syntax)),
           0x00020012: element(0x00020012, "UI", uid("1.2.826.0.1.3680043.2.1143.1"))}
    els.update(extra)
    body = b"".join(els[t] for t in sorted(els))
    return b"\0" * 128 + b"DICM" + element(0x00020000, "UL", struct.pack("<I", len(body))) + body


def data_set(extra, big):
    els = {0x00080016: element(0x00080016, "UI", uid("1.2.840.10008.5.1.4.1.1.7"), big),
           0x00080018: element(0x00080018, "UI", uid("1.2.826.0.1.3680043.2.1143.7"), big),
           0x00080060: element(0x00080060, "CS", text("OT"), big),
           0x00100010: element(0x00100010, "PN", text("DOE^JOHN"), big),
           0x00100020: element(0x00100020, "LO", text("ID1"), big),
           0x0020000D: element(0x0020000D, "UI", uid("1.2.826.0.1.3680043.2.1143.8"), big)}
    els.update(extra)
    return b"".join(els[t] for t in sorted(els))


plan = []


def case(name, where, tag, label, value, expect, big=False, length=None):
    """One element of the given label and bytes; `expect` is the VR it is written under."""
    syntax = BE if big else LE
    raw = element(tag, label, value, big and where != "meta", length)
    if where == "meta":
        data = meta(syntax, {tag: raw}) + data_set({}, big)
    elif where == "item":
        # The last element of an item of undefined length, closed by its delimiter.
        d = struct.pack(">HHI" if big else "<HHI", 0xFFFE, 0xE00D, 0)
        sq = (pack_tag(0x00081115, big) + b"SQ\0\0" + struct.pack(">I" if big else "<I", 0xFFFFFFFF) +
              pack_tag(0xFFFEE000, big) + struct.pack(">I" if big else "<I", 0xFFFFFFFF) +
              element(0x00081150, "UI", uid("1.2.840.10008.5.1.4.1.1.7"), big) + raw + d +
              struct.pack(">HHI" if big else "<HHI", 0xFFFE, 0xE0DD, 0))
        data = meta(syntax, {}) + data_set({0x00081115: sq}, big)
    elif where == "end":
        # The file's last element.
        data = meta(syntax, {}) + data_set({}, big) + raw
    else:
        extra = {tag: raw}
        if tag >> 16 == 0x0009:
            extra[0x00090010] = element(0x00090010, "LO", text("SYLMARK TEST"), big)
        data = meta(syntax, {}) + data_set(extra, big)
    open(out + "/" + name + ".dcm", "wb").write(data)
    # The meta group is little endian whatever the data set is.
    written_bytes = written(label, value, expect, big and where != "meta", tag)
    plan.append((name, where, tag, label.replace(" ", "_"), expect, written_bytes))


WIDTH = {"US": 2, "SS": 2, "OW": 2, "UL": 4, "SL": 4, "FL": 4, "AT": 4, "OL": 4, "OF": 4, "FD": 8, "OD": 8,
         "OV": 8, "SV": 8, "UV": 8}


def written(label, value, expect, big, tag):
    """The value bytes the first write gives the element ("-" for a sequence)."""
    if expect == "SQ":
        return "-"
    def turn(data, vr):
        unit = 2 if vr == "AT" else WIDTH[vr]
        whole = len(data) - len(data) % WIDTH[vr]
        return b"".join(data[i:i + unit][::-1] for i in range(0, whole, unit)) + data[whole:]

    odd = len(value) % 2 == 1
    # Numbers of a big-endian file kept as UN bytes are held little endian, each whole one turned
    # (odd ones are always kept so).
    if big and label in WIDTH and (expect == "UN" or odd):
        value = turn(value, label)
    if odd:
        value += b" " if expect in ("LO", "CS", "SH") else b"\0"
    # UN bytes (padded) written as numbers go out big endian.
    if big and expect in WIDTH and (label == "UN" or odd):
        value = turn(value, expect)
    return value.hex() or "-"


ITEMS = implicit_item(struct.pack("<HHI", 0x0008, 0x1150, 26) + uid("1.2.840.10008.5.1.4.1.1.7"))
# The same item, explicit little endian, and both of undefined length closed by their delimiters.
EXPLICIT_ITEMS = implicit_item(element(0x00081150, "UI", uid("1.2.840.10008.5.1.4.1.1.7")))
UNDEFINED_ITEMS = (struct.pack("<HHI", 0xFFFE, 0xE000, 0xFFFFFFFF) + ITEMS[8:] +
                   struct.pack("<HHIHHI", 0xFFFE, 0xE00D, 0, 0xFFFE, 0xE0DD, 0))
assert len(ITEMS) % 4 != 0 and len(ITEMS) % 8 != 0
for big in (False, True):
    s = "_be" if big else ""
    # Number labels over bytes that are no whole count of them, where the tag's own VR takes them.
    case("ul_on_cs" + s, "ds", 0x00080005, "UL", sized("ISO_IR 100\\ISO 2022 IR 6\\ISO 2022 IR 87", 42), "CS", big)
    case("fd_on_cs" + s, "ds", 0x00080008, "FD", sized("ORIGINAL\\PRIMARY\\AXIAL", 28), "CS", big)
    case("sl_on_lo" + s, "ds", 0x00100020, "SL", sized("PATIENT01", 10), "LO", big)
    case("of_on_ob" + s, "ds", 0x00420011, "OF", binary(10, 1), "OB", big)
    case("od_on_ob" + s, "ds", 0x00420011, "OD", binary(12, 2), "OB", big)
    case("ol_on_ob" + s, "ds", 0x00420011, "OL", binary(6, 3), "OB", big)
    case("ov_on_ob" + s, "ds", 0x00420011, "OV", binary(4, 4), "OB", big)
    case("sv_on_ob" + s, "ds", 0x00420011, "SV", binary(12, 5), "OB", big)
    case("uv_on_ob" + s, "ds", 0x00420011, "UV", binary(20, 6), "OB", big)
    case("ul_on_us" + s, "ds", 0x00280010, "UL", binary(6, 7), "US", big)
    case("fd_on_us" + s, "ds", 0x00280010, "FD", binary(12, 8), "US", big)
    case("fl_on_us_or_ss" + s, "ds", 0x00280106, "FL", binary(6, 9), "US", big)
    case("of_on_ow" + s, "ds", 0x00281201, "OF", binary(10, 10), "OW", big)
    case("at_on_ss" + s, "ds", 0x00189219, "AT", binary(6, 11), "SS", big)
    case("fd_on_fl" + s, "ds", 0x0018605A, "FD", binary(12, 12), "FL", big)
    case("fd_on_at" + s, "ds", 0x00720060, "FD", binary(12, 13), "AT", big)
    case("fd_on_ui" + s, "ds", 0x00081150, "FD", sized("1.2.840.10008.5.1.4", 20, b"\0"), "UI", big)
    case("ul_on_sq_items" + s, "ds", 0x00081115, "UL", ITEMS, "SQ", big)
    case("ul_on_sq_bytes" + s, "ds", 0x00081115, "UL", binary(6, 14), "UN", big)
    # No VR takes them: they stay the bytes they are, as UN.
    case("ul_on_private" + s, "ds", 0x00091010, "UL", binary(6, 15), "UN", big)
    case("fl_on_fl" + s, "ds", 0x0018605A, "FL", binary(6, 16), "UN", big)
    case("of_on_of" + s, "ds", 0x00181638, "OF", binary(10, 17), "UN", big)
    case("fd_on_ul" + s, "ds", 0x0018106E, "FD", binary(12, 18), "UL", big)
    case("ul_on_fd" + s, "ds", 0x00189089, "UL", binary(6, 35), "UN", big)
    # The meta group is little endian whatever the data set is.
    case("of_on_meta_ob" + s, "meta", 0x00020001, "OF", b"\0\1", "OB", big)
    case("fd_on_meta_ui" + s, "meta", 0x00020012, "FD", sized("1.2.826.0.1.36800.2", 20, b"\0"), "UI", big)
    case("ul_on_meta_sh" + s, "meta", 0x00020013, "UL", sized("SYL_10", 6), "SH", big)
    case("ol_on_meta_ob" + s, "meta", 0x00020102, "OL", binary(6, 19), "OB", big)
    case("ul_on_unknown_meta" + s, "meta", 0x00020099, "UL", binary(6, 46), "UN", big)
    case("of_on_unknown_meta" + s, "meta", 0x00020098, "OF", binary(10, 47), "UN", big)
    # Odd lengths where a delimiter or the end of the file closes them.
    # Kept as UN bytes, they are written under the tag's own VR where their padding byte makes
    # whole numbers of it (as a UN of that tag reads back), else as UN.
    case("odd_us_in_item" + s, "item", 0x00280010, "US", binary(3, 20), "US", big)
    case("odd_ul_on_us_in_item" + s, "item", 0x00280010, "UL", binary(5, 21), "US", big)
    case("odd_sl_in_item" + s, "item", 0x00189219, "SS", binary(5, 36), "SS", big)
    case("odd_at_in_item" + s, "item", 0x00720060, "AT", binary(7, 37), "AT", big)
    case("odd_ow_in_item" + s, "item", 0x00281201, "OW", binary(3, 38), "OW", big)
    case("odd_ul_in_item" + s, "item", 0x0018106E, "UL", binary(5, 39), "UN", big)
    case("odd_of_in_item" + s, "item", 0x00181638, "OF", binary(9, 40), "UN", big)
    case("odd_us_at_end" + s, "end", 0x00540081, "US", binary(3, 22), "US", big)
    case("odd_lo_at_end" + s, "end", 0x00400254, "LO", b"ABCDE", "LO", big)
    case("odd_ob_at_end" + s, "end", 0x00420011, "OB", binary(5, 23), "OB", big)
    # Pixel data stay in their file and are copied from there.
    case("odd_ow_pixels_at_end" + s, "end", 0x7FE00010, "OW", binary(3, 44), "OW", big)
    case("odd_un_pixels_at_end" + s, "end", 0x7FE00010, "UN", binary(5, 45), "OW", big)
    # Values stored as UN, and headers that name no VR.
    case("un_on_sq_items" + s, "ds", 0x00081115, "UN", ITEMS, "SQ", big)
    case("un_on_sq_bytes" + s, "ds", 0x00081115, "UN", binary(6, 24), "UN", big)
    # Items kept in the file's own explicit encoding under UN are items in a little-endian file.
    case("un_on_sq_explicit_items" + s, "ds", 0x00081115, "UN", EXPLICIT_ITEMS, "UN" if big else "SQ", big)
    # Undefined lengths: implicit little-endian items whatever the tag.
    case("undefined_un_on_sq" + s, "ds", 0x00081115, "UN", UNDEFINED_ITEMS, "SQ", big, 0xFFFFFFFF)
    case("undefined_un_on_private" + s, "ds", 0x00091010, "UN", UNDEFINED_ITEMS, "SQ", big, 0xFFFFFFFF)
    case("undefined_un_on_cs" + s, "ds", 0x00080008, "UN", UNDEFINED_ITEMS, "SQ", big, 0xFFFFFFFF)
    case("odd_lo_in_item" + s, "item", 0x00100020, "LO", b"ABC", "LO", big)
    case("un_on_us_or_ss" + s, "ds", 0x00280106, "UN", binary(2, 25), "US", big)
    case("un_on_lut_data" + s, "ds", 0x00283006, "UN", binary(6, 26), "OW", big)
    case("un_on_private" + s, "ds", 0x00091010, "UN", binary(6, 27), "UN", big)
    case("un_on_ui_binary" + s, "ds", 0x00083012, "UN", binary(10, 48), "UI", big)
    case("un_on_ul_no_whole" + s, "ds", 0x0018106E, "UN", binary(6, 28), "UN", big)
    case("odd_un_on_us_at_end" + s, "end", 0x00540081, "UN", binary(3, 29), "US", big)
    case("odd_un_on_private_at_end" + s, "end", 0x00091010, "UN", binary(3, 41), "UN", big)
    case("nameless_on_cs" + s, "ds", 0x00080005, "  ", text("ISO_IR 100"), "CS", big)
    case("nameless_on_ul_no_whole" + s, "ds", 0x0018106E, "  ", binary(6, 30), "UN", big)
    case("nameless_on_sq" + s, "ds", 0x00081115, "  ", binary(6, 31), "UN", big)
    case("unknown_vr_on_cs" + s, "ds", 0x00080005, "ZZ", text("ISO_IR 100"), "CS", big)
    case("unknown_vr_on_private" + s, "ds", 0x00091010, "ZZ", binary(6, 32), "UN", big)
    case("lower_case_vr_on_us" + s, "ds", 0x00280010, "us", binary(4, 42), "US", big)
    case("us_on_ul" + s, "ds", 0x0018106E, "US", binary(4, 33), "US", big)
    case("ul_of_two_on_us" + s, "ds", 0x00280010, "UL", binary(2, 43), "US", big)
    case("ul_on_us_whole" + s, "ds", 0x00280010, "UL", binary(4, 34), "UL", big)

with open(out + "/plan", "w") as f:
    for p in plan:
        f.write("%s %s %08x %s %s %s\n" % p)
)PY";

// Prints what pydicom and dcmdump read otherwise than planned in each written NAME=PATH.
const char* const kCheck = R"PY(
import re, subprocess, sys
import pydicom, pydicom.config
from pydicom.dataelem import RawDataElement

# A UN that no VR takes whole is bytes: pydicom would try its dictionary VR and fail.
pydicom.config.replace_un_with_known_vr = False

plan = {line.split()[0]: line.split() for line in open(sys.argv[1])}
UID = "1.2.840.10008.5.1.4.1.1.7"
for arg in sys.argv[2:]:
    name, path = arg.split("=", 1)
    _, where, tag, label, expect, written = plan[name]
    tag = int(tag, 16)
    problems = []
    try:
        ds = pydicom.dcmread(path)
        holder = ds.file_meta if where == "meta" else ds
        if where == "item":
            holder = ds[0x00081115].value[0]
        raw = holder.get_item(tag)
        if expect == "SQ":
            seq = holder[tag]
            if seq.VR != "SQ" or len(seq.value) != 1 or seq.value[0][0x00081150].value != UID:
                problems.append("sequence %s" % seq)
        elif raw is None or raw.VR != expect:
            problems.append("pydicom %s" % (None if raw is None else raw.VR))
        elif isinstance(raw, RawDataElement):
            if bytes(raw.value).hex() != written.replace("-", ""):
                problems.append("pydicom %s %s" % (raw.VR, bytes(raw.value).hex()))
        elif (raw.value if isinstance(raw.value, str) else "\\".join(raw.value)) != bytes.fromhex(
                written).decode().rstrip(" "):
            # Read as it was read (the character set, needed to read the rest).
            problems.append("pydicom %s %r" % (raw.VR, raw.value))
        for element in ds.iterall():
            element.value
    except Exception as e:
        problems.append("pydicom: %r" % e)
    dump = subprocess.run(["dcmdump", "-q", "+L", path], capture_output=True)
    text = (dump.stdout + dump.stderr).decode("latin-1")
    if dump.returncode != 0 or re.search(r"^[WE]: ", text, re.M):
        problems.append("dcmdump said: " + text)
    found = re.search(r"^ *\(%04x,%04x\) (\S\S) .*# *(\S+)," % (tag >> 16, tag & 0xFFFF), text, re.M)
    size = "-" if expect == "SQ" else str(len(written.replace("-", "")) // 2)
    if not found or found.group(1) != expect or (expect != "SQ" and found.group(2) != size):
        problems.append("dcmdump " + (found.group(0) if found else "nothing"))
    for p in problems:
        print(name, p)
)PY";

// One planned case as a line of the plan holds it. `tag` stays the eight hexadecimal digits the
// plan printed, group then element. `where` is one of ds, item, end or meta. `label` is the VR the
// header names, with spaces turned to underscores so a nameless label stays one field. `expect` is
// the VR the first write should give the element.
struct Case {
    std::string name, where, tag, label, expect;
};

// Fixtures reach the test only through Fixtures::get. PeerFixtures<Fixtures> is a friend so that
// it can call the private constructor, which makes the files and parses the plan once for the
// whole test.
class Fixtures : public PeerFixtures<Fixtures> {
  public:
    // This is empty when the constructor returned early. The test checks problem() and asserts a
    // non-empty list before it loops, so an empty plan cannot pass by running no case.
    const std::vector<Case>& cases() const { return cases_; }

  private:
    friend PeerFixtures<Fixtures>;
    Fixtures() : PeerFixtures("rewrite-stable-labels") {
        // The check for dcmdump comes first, so the generator script never runs when the peer it
        // writes for is absent. Either failure returns with no case loaded.
        if (!require({"dcmdump"}) || !runScript(kMake, "the files could not be made")) return;
        // Each plan line is "name where tag label expect written", for example "ul_on_cs ds
        // 00080005 UL CS" followed by the hex of the written value. A sequence or an empty value
        // prints "-" so that the sixth field is always present.
        std::istringstream lines(testsupport::readFile(file("plan")));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            Case c;
            std::string written;
            // A line counts only when all six fields are extracted; a shorter one is dropped. The
            // written hex is read only so that this count holds, because the peer script reads
            // those bytes from the plan itself.
            if (fields >> c.name >> c.where >> c.tag >> c.label >> c.expect >> written) cases_.push_back(c);
        }
    }
    std::vector<Case> cases_;
};

// The line of the planned tag in the tree: its VR and value bytes (the length aside, which a
// padding byte changes).
std::string lineOf(KelvoDicomDataTree& tree, const Case& c) {
    // Only the VR and the value matter here. With lengths left out, a value the write padded by
    // one byte differs from its first reading only in that byte, which bytesOf lets the test allow
    // for.
    treelines::Options o;
    o.values = true;
    o.lengths = false;
    // This builds the tag as the tree lines print it, for example "00280010" becomes "(0028,0010)
    // ", with a trailing space so that a longer tag cannot match on a prefix.
    const std::string tag = "(" + c.tag.substr(0, 4) + "," + c.tag.substr(4) + ") ";
    // Top-level cases must match at the start of the line, so a nested element with the same tag
    // is never taken. For an item case the match starts just after ")[1]", which is the first
    // item's path. In "(0008,1115)[1](0028,0010) US …", find lands on the ")" at 10 and +4 gives
    // the "(" at 14.
    for (const std::string& line : treelines::lines(tree, o))
        if (line.compare(c.where == "item" ? line.find(")[1](") + 4 : 0, tag.size(), tag) == 0) return line;
    // An empty result makes the VR check fail with the empty line as its message, rather than
    // stopping the test.
    return "";
}

// The value bytes of a line, in hexadecimal.
std::string bytesOf(const std::string& line) {
    // The line is read as tag, space, two-letter VR and value, so skipping the first space and
    // three more characters starts just past the VR. Every hexadecimal digit after that is kept,
    // so any spacing between the bytes drops out of the result.
    std::string hex;
    for (char ch : line.substr(line.find(' ') + 3))
        if (std::isxdigit(static_cast<unsigned char>(ch))) hex += ch;
    return hex;
}

} // namespace

// Read, written, read and written again: the two files are the same bytes, the element is held
// and written under the planned VR, the second reading holds what the first held, and the peers
// read the planned VR and bytes.
TEST(RewriteStableLabels, ReadWriteReadWriteIsAFixedPoint) {
    // The fixture is shared and already built. Any problem it recorded skips the whole test
    // instead of failing it.
    Fixtures& f = Fixtures::get();
    if (!f.problem().empty()) GTEST_SKIP() << f.problem();
    ASSERT_FALSE(f.cases().empty());
    std::string written;
    for (const Case& c : f.cases()) {
        SCOPED_TRACE(c.name);
        // The tree is read from the file as the script made it, under its original label. The
        // first write, the second reading and the second write then each start from what the step
        // before produced.
        auto tree = treelines::openTree(f.file(c.name + ".dcm"));
        ASSERT_TRUE(tree);
        ASSERT_EQ(tree->readError(), 0);
        // Both outputs sit beside the input in the fixture folder, named after the case, so the
        // peer script can find the first one by its NAME=PATH argument.
        const std::string first = f.file(c.name + ".1.dcm"), second = f.file(c.name + ".2.dcm");
        tree->toDicomFile(first.c_str(), 0);
        ASSERT_EQ(tree->Error(), 0);
        auto back = treelines::openTree(first);
        ASSERT_TRUE(back);
        ASSERT_EQ(back->readError(), 0);
        back->toDicomFile(second.c_str(), 0);
        ASSERT_EQ(back->Error(), 0);
        // The files are compared byte for byte, which proves write(read(x)) is a fixed point.
        // Labels, padding, meta group and group lengths must all settle after one round.
        EXPECT_TRUE(testsupport::readFile(first) == testsupport::readFile(second))
            << "the second write differs";
        // The single quotes keep each NAME=PATH pair one argument to the peer script, which splits
        // it at its first "=". Meta cases are added before the skip below, so the peers still
        // check them.
        written += " '" + c.name + "=" + first + "'";
        // A meta element is checked only by the byte comparison above and by the peers, not
        // through the tree lines.
        if (c.where == "meta") continue;
        // Held under the VR it is written under, read back so (a second reading holds what the
        // first one did), with every byte read (the padding byte of an odd value aside).
        auto again = treelines::openTree(second);
        ASSERT_TRUE(again);
        // `held` comes from the tree read from the original file and `heldBack` from the first
        // write read back. The planned VR is asked of the read-back one, because the original line
        // still carries the header's own label.
        const std::string held = lineOf(*tree, c), heldBack = lineOf(*back, c);
        // The two characters after the first space are the VR. For "(0008,0005) CS …" that is
        // "CS", which must equal the planned VR.
        EXPECT_EQ(heldBack.substr(heldBack.find(' ') + 1, 2), c.expect) << heldBack;
        // The second reading must print the very line of the first: the same VR and the same
        // bytes, with no further padding or retyping.
        EXPECT_EQ(lineOf(*again, c), heldBack);
        const std::string bytes = bytesOf(held), bytesBack = bytesOf(heldBack);
        // A read-back value may carry one extra byte, the padding the write adds to an odd value:
        // NUL ("00") or space ("20"). For odd_lo_at_end, "4142434445" reads back as
        // "414243444520". Any other difference means a byte was lost or changed.
        EXPECT_TRUE(bytesBack == bytes || bytesBack == bytes + "00" || bytesBack == bytes + "20")
            << held << " then " << heldBack;
    }
    // This is a scratch folder of its own for the peer script, apart from the fixture files the
    // script reads.
    testsupport::ScratchDir scratch("rewrite-stable-labels-peer");
    int status = -1;
    // The script gets the plan path and then every written file. It prints one line per problem,
    // from pydicom's VR and bytes or from dcmdump's warnings, VR and size. Empty output therefore
    // means every file read as planned.
    EXPECT_EQ(testsupport::peerOutput(testsupport::writePeerScript(scratch, kCheck),
                                      "'" + f.file("plan") + "'" + written, &status),
              "");
    // The exit status is checked on its own, so a script that dies before printing anything cannot
    // pass as empty output.
    EXPECT_EQ(status, 0);
}
