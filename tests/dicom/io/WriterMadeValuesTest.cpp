// Values a program makes through the API, of every binary VR, at 1, 3 and 5 bytes and at a whole
// count of its numbers, held in one part and in three, at the top level, inside an item and as
// pixel data, written into CT_small in the three uncompressed syntaxes. A write that answers 0
// holds every byte of every value (and at most one padding byte, a zero) under its own VR, or as
// UN where the bytes are no whole count of its numbers (an odd OW too), as this reader, dcmdump and
// pydicom read the file; in an implicit syntax such a value is refused with -50 and leaves no
// file, and so is text held in several parts in any syntax.
#include "KelvoDicomDataSetViews.h"
#include "KelvoDicomDataTree.h"
#include "PlatformErrors.h"
#include "PythonPeer.h"
#include "TestFiles.h"
#include "TreeLines.h"
#include "WriterSyntaxes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using writertest::kExplicitBE;
using writertest::kExplicitLE;
using writertest::kImplicitLE;

const char* const kVRs[] = {"OB", "OW", "OF", "OD", "OL", "OV", "UN", "US",
                            "SS", "UL", "SL", "FL", "FD", "AT", "SV", "UV"};

// The size of the numbers of a VR (1 for bytes), and the unit a big-endian file swaps.
size_t widthOf(const std::string& vr) {
    if (vr == "OB" || vr == "UN") return 1;
    if (vr == "OW" || vr == "US" || vr == "SS") return 2;
    if (vr == "OF" || vr == "OL" || vr == "UL" || vr == "SL" || vr == "FL" || vr == "AT") return 4;
    return 8;
}

// Every value made: where it is, its VR, the bytes the node holds (little endian), and how it
// must be written in explicit syntaxes.
struct Made {
    std::string path; // "" at the top, else the item's sequence and index
    uint16_t group = 0, element = 0;
    std::string vr, bytes;
    bool whole() const { return bytes.size() % widthOf(vr) == 0; }
    // Pixel data's own VR is OW: odd bytes that would go out as UN go out as OW when their
    // padding byte makes whole words, since that is how a UN of the tag reads back.
    std::string writtenVR() const {
        if (group == 0x7FE0 && bytes.size() % 2 == 1 && (!whole() || vr == "UN")) return "OW";
        return whole() ? vr : "UN";
    }
};

// A node of `vr` with `length` bytes in `parts` parts (the middle ones may be empty).
std::unique_ptr<KelvoDicomDataNode> makeNode(const std::string& vr, size_t length, size_t parts, int seed) {
    auto node = std::make_unique<KelvoDicomDataNode>(vr.c_str());
    size_t left = length;
    for (size_t p = 0; p < parts; ++p) {
        const size_t n = p + 1 == parts ? left : left / 3;
        left -= n;
        Handle h = NewHandle(Size(n));
        for (size_t i = 0; i < n; ++i)
            (*h)[i] = char(seed * 37 + int(i) * 11 + int(p) * 101 + 1);
        node->Append(h);
        DisposeHandle(h);
    }
    return node;
}

// The bytes a node holds, part after part.
std::string heldBytes(KelvoDicomDataNode& node) {
    std::string out;
    for (int32_t i = 0; i < node.valueCount(); ++i) {
        Handle h = node.Value(i);
        if (h) out.append(*h, size_t(GetHandleSize(h)));
        DisposeHandle(h);
    }
    return out;
}

// Puts `node` under (group,element) of `set`, replacing whatever is there, and notes what it holds.
void put(KelvoDicomDataSet& set, const std::string& path, uint16_t element, KelvoDicomDataNode& node,
         std::vector<Made>& made) {
    set.RemoveKey(element);
    set.setProperty(element, node.VR(), node);
    ASSERT_TRUE(set.HasKey(element)) << node.VR();
    made.push_back({path, set.groupID(), element, node.VR(), heldBytes(node)});
}

const size_t kParts[] = {1, 3};

// Lengths 1, 3, 5 and a whole count (two numbers; 8 bytes of OB and UN).
std::vector<size_t> lengthsOf(const std::string& vr) {
    return {1, 3, 5, widthOf(vr) == 1 ? 8 : 2 * widthOf(vr)};
}

// Private values of every VR, length and number of parts into group 0x0009 of `set` (only those
// of whole counts when `wholeOnly`).
void putPrivateValues(KelvoDicomDataSet& set, const std::string& path, std::vector<Made>& made,
                      bool wholeOnly) {
    set.setStringValueProperty(0x0010, "SYLMARK MADE");
    uint16_t element = 0x1000;
    for (const char* vr : kVRs)
        for (size_t length : lengthsOf(vr))
            for (size_t parts : kParts) {
                auto node = makeNode(vr, length, parts, element);
                if (!wholeOnly || heldBytes(*node).size() % widthOf(vr) == 0)
                    put(set, path, element, *node, made);
                ++element;
            }
}

std::unique_ptr<KelvoDicomDataTree> openCT() {
    return std::unique_ptr<KelvoDicomDataTree>(
        KelvoDicomDataTree::openFile(testsupport::corpusFile("CT_small.dcm").c_str()));
}

// CT_small with the private values at the top and in the one item of a private sequence.
std::unique_ptr<KelvoDicomDataTree> withPrivateValues(std::vector<Made>& made, bool wholeOnly) {
    auto tree = openCT();
    if (!tree) return nullptr;
    KelvoDicomDataSet top(0x0009);
    putPrivateValues(top, "", made, wholeOnly);
    KelvoDicomDataSet inner(0x0009);
    putPrivateValues(inner, "(0009,10f0)[1]", made, wholeOnly);
    KelvoDicomDataItem item;
    item.setObjValue(0x0009, &inner);
    KelvoDicomDataItemGroup sequence(0x10F0);
    sequence.setObjValue(0, &item);
    top.setSequenceProperty(0x10F0, sequence);
    tree->setObjValue(0x0009, &top);
    return tree;
}

int32_t writeIn(KelvoDicomDataTree& tree, const char* syntax, const std::string& path) {
    std::unique_ptr<KelvoDicomDataHeader> header(tree.Header());
    header->XFerSyntax(syntax);
    tree.Header(header.get());
    tree.toDicomFile(path.c_str(), 0);
    return tree.Error();
}

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The bytes of a value as a file of the syntax holds them: numbers of a big-endian file swapped
// number by number (a tag's group and element apart); UN bytes are little endian in every syntax.
std::string inFile(const Made& m, const char* syntax) {
    std::string b = m.bytes;
    const std::string vr = m.writtenVR();
    const size_t unit = vr == "AT" ? 2 : widthOf(vr);
    // Odd bytes written as words are padded first: the padding byte is the high byte of the last.
    if (std::strcmp(syntax, kExplicitBE) == 0 && vr != "UN" && unit > 1 && b.size() % unit != 0) b += '\0';
    if (std::strcmp(syntax, kExplicitBE) == 0 && vr != "UN" && unit > 1)
        for (size_t i = 0; i + unit <= b.size(); i += unit)
            std::reverse(b.begin() + long(i), b.begin() + long(i + unit));
    return b;
}

// Whether `got` is `want` and at most one padding byte of zero.
bool wholeValue(const std::string& got, const std::string& want) {
    return got == want ||
           (got.size() == want.size() + 1 && got.compare(0, want.size(), want) == 0 && got.back() == '\0');
}

// pydicom's reading of every element of each file: "file path+tag VR hex" a line, the raw bytes
// as the file holds them (VR "--" where an implicit file names none).
const char* const kPydicom = R"PY(
import sys
import pydicom

def walk(name, ds, path):
    for tag in ds.keys():
        raw = ds.get_item(tag)
        vr = raw.VR or '--'
        if vr == 'SQ' or tag == 0x000910f0:
            for i, item in enumerate(ds[tag].value):
                walk(name, item, path + '(%04x,%04x)[%d]' % (tag >> 16, tag & 0xFFFF, i + 1))
            continue
        value = raw.value if isinstance(raw.value, bytes) else b''
        print(name, path + '(%04x,%04x)' % (tag >> 16, tag & 0xFFFF), vr, value.hex() or '-')

for name in sys.argv[1:]:
    walk(name, pydicom.dcmread(name), '')
)PY";

struct PeerLine {
    std::string vr, hex;
};

// pydicom's reading of each of `files`, by file and element.
std::map<std::string, std::map<std::string, PeerLine>> pydicomRead(const std::string& script,
                                                                   const std::vector<std::string>& files) {
    std::string arguments;
    for (const std::string& f : files)
        arguments += " '" + f + "'";
    int status = -1;
    std::istringstream in(testsupport::peerOutput(script, arguments, &status));
    EXPECT_EQ(status, 0) << "pydicom cannot read every file";
    std::map<std::string, std::map<std::string, PeerLine>> out;
    for (std::string file, key, vr, bytes; in >> file >> key >> vr >> bytes;)
        out[file][key] = {vr, bytes == "-" ? "" : bytes};
    return out;
}

std::string keyOf(const Made& m) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "(%04x,%04x)", m.group, m.element);
    return m.path + tag;
}

// Our reading of the file: the value bytes (little endian, as held) and VR of every made value.
void checkOurs(const std::string& file, const std::vector<Made>& made, const char* syntax) {
    std::unique_ptr<KelvoDicomDataTree> back(KelvoDicomDataTree::openFile(file.c_str()));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->readError(), 0);
    const bool implicit = std::strcmp(syntax, kImplicitLE) == 0;
    std::map<std::string, std::pair<std::string, std::string>> read; // key -> VR, hex
    treelines::Options o;
    o.values = true;
    for (const std::string& line : treelines::lines(*back, o)) {
        // "tag VR length [value] [value]...": the values' bytes joined.
        const size_t space = line.find(' ');
        std::string bytes;
        for (size_t at = line.find(" ["); at != std::string::npos; at = line.find(" [", at + 2))
            bytes += line.substr(at + 2, line.find(']', at) - at - 2);
        read[line.substr(0, space)] = {line.substr(space + 1, 2), bytes};
    }
    for (const Made& m : made) {
        SCOPED_TRACE(keyOf(m) + " " + m.vr + " of " + std::to_string(m.bytes.size()) + " bytes");
        auto it = read.find(keyOf(m));
        ASSERT_NE(it, read.end());
        // Pixel data written as UN are typed by the dictionary again.
        const std::string vr = m.group == 0x7FE0 && m.writtenVR() == "UN" ? "OW" : m.writtenVR();
        EXPECT_EQ(it->second.first, implicit ? (m.group == 0x7FE0 ? "OW" : "UN") : vr);
        std::string got;
        for (size_t i = 0; i + 1 < it->second.second.size(); i += 2)
            got += char(std::stoi(it->second.second.substr(i, 2), nullptr, 16));
        std::string want = m.bytes;
        if (m.group == 0x7FE0) {
            // Pixel data stay in the file they were read from: their bytes as the file holds them.
            QTAtomContainer c = back->Dictionary();
            const QTAtom group = QTFindChildByID(c, 0, kDicomGroupAtom, 0x7FE0, nullptr);
            const QTAtom atom = group ? QTFindChildByID(c, group, kDicomElementAtom, 0x0010, nullptr) : 0;
            qtAtomNodeHeader h{};
            int32_t status = 0;
            ASSERT_TRUE(atom && DicmUtils_NodeInfo(h, c, atom, status));
            got = testsupport::readFile(file).substr(size_t(h.valuePosition), h.length);
            want = inFile(m, syntax);
        }
        EXPECT_TRUE(wholeValue(got, want)) << hex(got) << " for " << hex(want);
    }
}

// dcmdump reads the file as this reader does, element for element.
void checkDcmdump(const std::string& file) {
    std::unique_ptr<KelvoDicomDataTree> back(KelvoDicomDataTree::openFile(file.c_str()));
    ASSERT_TRUE(back);
    EXPECT_EQ(treelines::firstDifference(treelines::lines(*back), treelines::dcmdumpLines(file)), "");
}

// pydicom reads every byte of every made value, under the VR written (explicit syntaxes).
void checkPydicom(const std::map<std::string, PeerLine>& theirs, const std::vector<Made>& made,
                  const char* syntax) {
    const bool implicit = std::strcmp(syntax, kImplicitLE) == 0;
    for (const Made& m : made) {
        SCOPED_TRACE(keyOf(m) + " " + m.vr + " of " + std::to_string(m.bytes.size()) + " bytes");
        auto it = theirs.find(keyOf(m));
        ASSERT_NE(it, theirs.end());
        if (!implicit) {
            EXPECT_EQ(it->second.vr, m.writtenVR());
        }
        const std::string want = hex(inFile(m, syntax));
        EXPECT_TRUE(it->second.hex == want || it->second.hex == want + "00")
            << it->second.hex << " for " << want;
    }
}

class WriterMadeValues : public ::testing::Test {
  protected:
    testsupport::ScratchDir scratch{"writer-made-values"};
    bool peers =
        testsupport::haveCommand("dcmdump") && std::filesystem::exists(testsupport::pydicomTestFiles());
    std::string script = testsupport::writePeerScript(scratch, kPydicom);
};

// A refused write leaves no file, and what was at the destination as it was.
void expectRefused(KelvoDicomDataTree& tree, const char* syntax, const std::string& path) {
    testsupport::writeFile(path, "before");
    EXPECT_EQ(writeIn(tree, syntax, path), paramErr);
    EXPECT_EQ(testsupport::readFile(path), "before");
    std::filesystem::remove(path);
}

} // namespace

TEST_F(WriterMadeValues, EveryBinaryVRInOneAndSeveralPartsAtTheTopAndInAnItem) {
    if (!peers) GTEST_SKIP() << "dcmdump or pydicom's corpus is missing";
    std::vector<Made> made;
    auto tree = withPrivateValues(made, false);
    ASSERT_TRUE(tree);
    ASSERT_EQ(made.size(), 2 * 16 * 4 * 2u);
    for (const char* syntax : {kExplicitLE, kExplicitBE}) {
        SCOPED_TRACE(syntax);
        const std::string out = scratch.file(std::string("made-") + syntax + ".dcm");
        ASSERT_EQ(writeIn(*tree, syntax, out), 0);
        checkOurs(out, made, syntax);
        checkDcmdump(out);
        checkPydicom(pydicomRead(script, {out})[out], made, syntax);
    }
    // Implicit: every value of no whole count is refused on its own; the others are written.
    std::vector<Made> whole;
    auto wholeOnly = withPrivateValues(whole, true);
    ASSERT_TRUE(wholeOnly);
    const std::string out = scratch.file("made-implicit.dcm");
    ASSERT_EQ(writeIn(*wholeOnly, kImplicitLE, out), 0);
    checkOurs(out, whole, kImplicitLE);
    checkDcmdump(out);
    checkPydicom(pydicomRead(script, {out})[out], whole, kImplicitLE);
    for (const Made& m : made) {
        if (m.whole()) continue;
        SCOPED_TRACE(keyOf(m) + " " + m.vr + " of " + std::to_string(m.bytes.size()) + " bytes");
        auto one = openCT();
        ASSERT_TRUE(one);
        KelvoDicomDataSet set(0x0009);
        auto node = makeNode(m.vr, m.bytes.size(), 1, 0);
        set.setProperty(m.element, m.vr.c_str(), *node);
        one->setObjValue(0x0009, &set);
        expectRefused(*one, kImplicitLE, scratch.file("refused.dcm"));
    }
}

TEST_F(WriterMadeValues, EveryBinaryVRAsPixelData) {
    if (!peers) GTEST_SKIP() << "dcmdump or pydicom's corpus is missing";
    struct Written {
        std::string file, syntax;
        Made made;
    };
    std::vector<Written> written;
    int seed = 0;
    for (const char* vr : kVRs)
        for (size_t length : lengthsOf(vr))
            for (size_t parts : kParts)
                for (const char* syntax : {kExplicitLE, kExplicitBE, kImplicitLE}) {
                    const std::string name = std::string(vr) + "-" + std::to_string(length) + "-" +
                                             std::to_string(parts) + "-" + syntax + ".dcm";
                    SCOPED_TRACE(name);
                    auto tree = openCT();
                    ASSERT_TRUE(tree);
                    std::unique_ptr<Kelvo_QTObj> got(tree->getObjValue(0x7FE0));
                    ASSERT_TRUE(got && got->isA("KelvoDicomDataSet"));
                    auto& pixels = static_cast<KelvoDicomDataSet&>(*got);
                    std::vector<Made> made;
                    auto node = makeNode(vr, length, parts, ++seed);
                    put(pixels, "", 0x0010, *node, made);
                    tree->setObjValue(0x7FE0, &pixels);
                    const Made& m = made.front();
                    // Implicit, under the dictionary's OW: bytes make whole words with their
                    // padding, numbers of another size would read otherwise.
                    const std::string v = vr;
                    const bool implicitHolds = ((v == "OB" || v == "UN") && m.bytes.size() % 2 == 0) ||
                                               ((v == "OW" || v == "US" || v == "SS") && m.whole());
                    const std::string out = scratch.file(name);
                    if (std::strcmp(syntax, kImplicitLE) == 0 && !implicitHolds) {
                        expectRefused(*tree, syntax, out);
                        continue;
                    }
                    ASSERT_EQ(writeIn(*tree, syntax, out), 0);
                    checkOurs(out, made, syntax);
                    checkDcmdump(out);
                    written.push_back({out, syntax, m});
                }
    std::vector<std::string> files;
    for (const Written& w : written)
        files.push_back(w.file);
    const auto theirs = pydicomRead(script, files);
    for (const Written& w : written) {
        SCOPED_TRACE(w.file);
        ASSERT_EQ(theirs.count(w.file), 1u);
        checkPydicom(theirs.at(w.file), {w.made}, w.syntax.c_str());
    }
}

TEST_F(WriterMadeValues, TextInSeveralPartsIsRefusedInEverySyntax) {
    auto tree = openCT();
    ASSERT_TRUE(tree);
    std::unique_ptr<Kelvo_QTObj> got(tree->getObjValue(0x0010));
    ASSERT_TRUE(got && got->isA("KelvoDicomDataSet"));
    auto& patient = static_cast<KelvoDicomDataSet&>(*got);
    KelvoDicomDataNode name("PN");
    for (const char* part : {"Doe^", "Jane"}) {
        Handle h = NewHandle(Size(std::strlen(part) + 1));
        std::memcpy(*h, part, std::strlen(part) + 1);
        name.Append(h);
        DisposeHandle(h);
    }
    patient.setProperty(0x0010, "PN", name);
    tree->setObjValue(0x0010, &patient);
    for (const char* syntax : {kExplicitLE, kExplicitBE, kImplicitLE}) {
        SCOPED_TRACE(syntax);
        expectRefused(*tree, syntax, scratch.file("text.dcm"));
    }
}
