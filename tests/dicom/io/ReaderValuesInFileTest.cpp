// Values that are read where they lie: waveform data inside the items of their sequence, files
// whose elements lie past 4 GB, and binary values too big to be held, which stay in the file and
// are streamed by the dumps, copied by the writer and fetched on demand. Each is compared with
// what pydicom and DCMTK's dcmdump read of the same file.
#include "HexText.h"
#include "KelvoDicomDataTree.h"
#include "PythonPeer.h"
#include "TestFiles.h"
#include "TreeLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testsupport::corpusFile;

// Every element value that the text dump (or the XML dump) shows, by "gggg,eeee" in file order:
// the text between "Data count=N\t" (or "<Value>") and the element's end, separators removed.
std::vector<std::pair<std::string, std::string>> dumpedValues(const std::string& dump, bool xml) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string open = xml ? "<Element id=\"" : "[Element id=";
    const std::string end = xml ? "</Value>" : "\n[Element End]";
    const std::string set = xml ? "<Dataset id=\"" : "[Dataset id=";
    for (size_t at = dump.find(open); at != std::string::npos; at = dump.find(open, at + 1)) {
        const size_t group = dump.rfind(set, at);
        const std::string id = (group == std::string::npos ? "" : dump.substr(group + set.size(), 4) + ",") +
                               dump.substr(at + open.size(), 4);
        const size_t stop = dump.find(xml ? "</Element>" : "[Element End]", at);
        size_t from = xml ? dump.find("<Value>", at) : dump.find("Data count=", at);
        if (from == std::string::npos || from > stop) continue;
        from = xml ? from + 7 : dump.find('\t', from) + 1;
        std::string value = dump.substr(from, dump.find(end, from) - from);
        value.erase(
            std::remove_if(value.begin(), value.end(), [](char ch) { return ch == '\t' || ch == '\n'; }),
            value.end());
        out.emplace_back(id, std::move(value));
    }
    return out;
}

std::string dumpOf(KelvoDicomDataTree& tree, const std::string& path, bool xml) {
    xml ? tree.toXmlFile(path.c_str()) : tree.toTextFile(path.c_str());
    EXPECT_EQ(tree.Error(), 0);
    return testsupport::readFile(path);
}

// The value of the element at `path` (groups, elements and 1-based items from the top), read
// as the host reads it: through a node of the tree.
std::string nodeBytes(KelvoDicomDataTree& tree, const std::vector<uint16_t>& tags,
                      int32_t* status = nullptr) {
    QTAtomContainer c = tree.Dictionary();
    QTAtom at = 0;
    for (size_t i = 0; i < tags.size(); i += 3) {
        QTAtom group = QTFindChildByID(c, at, kDicomGroupAtom, DicmUtils_AtomIDForNumber(tags[i]), nullptr);
        const bool last = i + 2 >= tags.size();
        at = QTFindChildByID(c, group, last ? kDicomElementAtom : kDicomSequenceAtom,
                             DicmUtils_AtomIDForNumber(tags[i + 1]), nullptr);
        if (!last) at = QTFindChildByIndex(c, at, kDicomItemAtom, tags[i + 2], nullptr);
        if (!at) return "(no element)";
    }
    qtAtomNodeHeader h{};
    int32_t s = 0;
    DicmUtils_NodeInfo(h, c, at, s);
    const char vr[3] = {h.vr[0], h.vr[1], 0};
    KelvoDicomDataNode node;
    KelvoDicomDataNode::read(c, at, vr, node);
    if (status) *status = node.Error();
    Handle value = node.valueCount() > 0 ? node.Value(0) : nullptr;
    if (!value) return "(no value)";
    std::string out(*value, size_t(GetHandleSize(value)));
    DisposeHandle(value);
    return out;
}

std::string hexOfBytes(const std::string& bytes) {
    return testsupport::hexOf(bytes);
}

// Little-endian 16-bit words as the dumps show OW: "%02X" of each word.
std::string hexOfWords(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char b[8];
        std::snprintf(b, sizeof b, "%02X",
                      unsigned(uint8_t(bytes[i])) | unsigned(uint8_t(bytes[i + 1])) << 8);
        out += b;
    }
    return out;
}

} // namespace

// Waveform Data lie in the items of the Waveform Sequence: read with their item, they are the
// bytes pydicom reads, in the tree, in both dumps and in a written copy.
TEST(ReaderValuesInFile, WaveformDataInsideItemsAreReadAsPydicomReadsThem) {
    testsupport::ScratchDir dir("waveform-items");
    const std::string file = corpusFile("waveform_ecg.dcm");
    const std::string script = testsupport::writePeerScript(dir, R"(import sys
import pydicom
ds = pydicom.dcmread(sys.argv[1])
for i, item in enumerate(ds.WaveformSequence):
    open(sys.argv[2] + "/" + str(i + 1), "wb").write(item.WaveformData)
)");
    ASSERT_EQ(testsupport::runPeerScript(script, file + " " + dir.path().string()), "");
    std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(file.c_str()));
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->readError(), 0);
    EXPECT_EQ(treelines::firstDifference(treelines::lines(*tree), treelines::dcmdumpLines(file)), "");
    std::vector<std::string> theirs;
    for (uint16_t item = 1; fs::exists(dir.file(std::to_string(item))); ++item) {
        theirs.push_back(testsupport::readFile(dir.file(std::to_string(item))));
        SCOPED_TRACE("item " + std::to_string(item));
        ASSERT_GT(theirs.back().size(), 0u);
        EXPECT_EQ(nodeBytes(*tree, {0x5400, 0x0100, item, 0x5400, 0x1010}), theirs.back());
    }
    ASSERT_EQ(theirs.size(), 2u);
    for (bool xml : {false, true}) {
        SCOPED_TRACE(xml ? "XML dump" : "text dump");
        std::vector<std::string> shown;
        for (const auto& [id, value] : dumpedValues(dumpOf(*tree, dir.file("dump"), xml), xml))
            if (id == "5400,1010") shown.push_back(value);
        ASSERT_EQ(shown.size(), theirs.size());
        for (size_t i = 0; i < shown.size(); ++i)
            EXPECT_EQ(shown[i], hexOfWords(theirs[i])) << "item " << i + 1;
    }
    // Written out and read back by pydicom: the same bytes.
    const std::string copy = dir.file("copy.dcm");
    tree->toDicomFile(copy.c_str(), 1);
    ASSERT_EQ(tree->Error(), 0);
    fs::create_directories(dir.file("again"));
    ASSERT_EQ(testsupport::runPeerScript(script, copy + " " + dir.file("again")), "");
    for (size_t i = 0; i < theirs.size(); ++i)
        EXPECT_EQ(testsupport::readFile(dir.file("again/" + std::to_string(i + 1))), theirs[i]);
}

// A private OB of 0xFFFFFFF0 bytes (a hole of a sparse file) followed by the patient's name and
// ID: every offset past 4 GB is found, as dcmdump finds it, and the value is never held.
TEST(ReaderValuesInFile, ElementsPastTheFourGigabyteOffsetAreReadAsDcmdumpReadsThem) {
    testsupport::ScratchDir dir("past-4gb");
    const std::string file = dir.file("big.dcm");
    const std::string script = testsupport::writePeerScript(dir, R"(import sys, struct
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
out, big = sys.argv[1], int(sys.argv[2], 0)
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
meta.MediaStorageSOPInstanceUID = generate_uid()
meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds = Dataset()
ds.file_meta = meta
ds.SOPClassUID = meta.MediaStorageSOPClassUID
ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
ds.add_new(0x00090010, "LO", "SYLMARK BIG")
ds.is_little_endian = True
ds.is_implicit_VR = False
ds.save_as(out, write_like_original=False)
with open(out, "r+b") as f:
    f.seek(0, 2)
    f.write(struct.pack("<HH2sHI", 0x0009, 0x1010, b"OB", 0, big))
    f.seek(big, 1)  # a hole: the value reads as zeros and takes no room
    for group, element, vr, value in ((0x0010, 0x0010, b"PN", b"Doe^Jane"), (0x0010, 0x0020, b"LO", b"ID4G")):
        f.write(struct.pack("<HH2sH", group, element, vr, len(value)) + value)
)");
    ASSERT_EQ(testsupport::runPeerScript(script, file + " 0xFFFFFFF0"), "");
    ASSERT_GT(fs::file_size(file), 0x100000000ull);
    std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(file.c_str()));
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->readError(), 0);
    const std::vector<std::string> ours = treelines::lines(*tree);
    const std::vector<std::string> theirs = treelines::dcmdumpLines(file, false);
    EXPECT_EQ(treelines::firstDifference(ours, theirs), "");
    EXPECT_EQ(nodeBytes(*tree, {0x0010, 0x0010}), std::string("Doe^Jane") + '\0'); // text ends in a NUL
    EXPECT_EQ(nodeBytes(*tree, {0x0010, 0x0020}), std::string("ID4G") + '\0');
    // A value past what a node may hold is refused when asked for, never cut short.
    int32_t status = 0;
    EXPECT_EQ(nodeBytes(*tree, {0x0009, 0x1010}, &status), "(no value)");
    EXPECT_NE(status, 0);
}

// Binary values too big to hold (an OB, an OW and an OF just past the size from which values
// stay in their file) added to a CT image by pydicom, in both byte orders: the tree lists them as
// dcmdump does, a read fetches each value from the file, both dumps stream them, and a written
// copy holds them, all equal to what pydicom reads.
TEST(ReaderValuesInFile, BigBinaryValuesStayInTheFileAndReadAsPydicomReadsThem) {
    testsupport::ScratchDir dir("big-values");
    const std::string script = testsupport::writePeerScript(dir, R"(import sys
import numpy as np
import pydicom
from pydicom.uid import ExplicitVRLittleEndian, ExplicitVRBigEndian
mode, path, out = sys.argv[1], sys.argv[2], sys.argv[3]
if mode == "make":
    rng = np.random.default_rng(20261212)
    n = int(sys.argv[4])
    for name, little in (("little.dcm", True), ("big.dcm", False)):
        ds = pydicom.dcmread(path)
        order = "<" if little else ">"
        ds.add_new(0x00090010, "LO", "SYLMARK BIG")
        ds.add_new(0x00091010, "OB", rng.integers(0, 256, n, dtype=np.uint8).tobytes())
        ds.add_new(0x00091011, "OW", rng.integers(0, 65536, n // 2, dtype=np.uint16).astype(order + "u2").tobytes())
        floats = (rng.standard_normal(n // 4) * 1e4).astype(np.float32)
        floats[:4] = [-0.0, 3.4028235e38, -1.17549435e-38, 12.5]
        ds.add_new(0x00091012, "OF", floats.astype(order + "f4").tobytes())
        ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian if little else ExplicitVRBigEndian
        ds.is_little_endian, ds.is_implicit_VR = little, False
        if not little:
            ds.PixelData = np.frombuffer(ds.PixelData, "<u2").astype(">u2").tobytes()
        ds.save_as(out + "/" + name, write_like_original=False)
else:
    ds = pydicom.dcmread(path)
    order = "<" if ds.is_little_endian else ">"
    open(out + "/OB", "wb").write(ds[0x00091010].value)
    open(out + "/OW", "wb").write(np.frombuffer(ds[0x00091011].value, order + "u2").astype("<u2").tobytes())
    floats = np.frombuffer(ds[0x00091012].value, order + "f4")
    open(out + "/OF", "wb").write(floats.astype("<f4").tobytes())
    open(out + "/OF.txt", "w").write("".join("%f" % float(v) for v in floats))
)");
    const size_t size = kDicomValueKeptInFileFrom + 8;
    ASSERT_EQ(testsupport::runPeerScript(script, "make " + corpusFile("CT_small.dcm") + " " +
                                                     dir.path().string() + " " + std::to_string(size)),
              "");
    for (const char* name : {"little.dcm", "big.dcm"}) {
        SCOPED_TRACE(name);
        const std::string file = dir.file(name);
        const std::string values = dir.file(std::string(name) + ".values");
        fs::create_directories(values);
        ASSERT_EQ(testsupport::runPeerScript(script, "read " + file + " " + values), "");
        const std::string ob = testsupport::readFile(values + "/OB"),
                          ow = testsupport::readFile(values + "/OW"),
                          of = testsupport::readFile(values + "/OF");
        ASSERT_EQ(ob.size(), size);
        std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(file.c_str()));
        ASSERT_TRUE(tree);
        ASSERT_EQ(tree->readError(), 0);
        EXPECT_EQ(treelines::firstDifference(treelines::lines(*tree), treelines::dcmdumpLines(file, false)),
                  "");
        // Not held by the tree: fetched when asked for.
        EXPECT_FALSE(QTFindChildByIndex(
            tree->Dictionary(),
            QTFindChildByID(tree->Dictionary(),
                            QTFindChildByID(tree->Dictionary(), 0, kDicomGroupAtom, 0x0009, nullptr),
                            kDicomElementAtom, 0x1010, nullptr),
            kDicomNodeDataAtom, 1, nullptr));
        EXPECT_TRUE(nodeBytes(*tree, {0x0009, 0x1010}) == ob);
        EXPECT_TRUE(nodeBytes(*tree, {0x0009, 0x1011}) == ow);
        EXPECT_TRUE(nodeBytes(*tree, {0x0009, 0x1012}) == of);
        for (bool xml : {false, true}) {
            SCOPED_TRACE(xml ? "XML dump" : "text dump");
            std::map<std::string, std::string> shown;
            for (const auto& [id, value] : dumpedValues(dumpOf(*tree, dir.file("dump"), xml), xml))
                shown[id] = value;
            EXPECT_EQ(shown["0009,1010"].size(), 2 * ob.size());
            EXPECT_EQ(shown["0009,1010"].substr(0, 64), hexOfBytes(ob).substr(0, 64));
            EXPECT_TRUE(shown["0009,1010"] == hexOfBytes(ob));
            EXPECT_TRUE(shown["0009,1011"] == hexOfWords(ow));
            EXPECT_TRUE(shown["0009,1012"] == testsupport::readFile(values + "/OF.txt"));
            fs::remove(dir.file("dump"));
        }
        const std::string copy = dir.file("copy.dcm");
        tree->toDicomFile(copy.c_str(), 1);
        ASSERT_EQ(tree->Error(), 0);
        const std::string again = dir.file("again");
        fs::create_directories(again);
        ASSERT_EQ(testsupport::runPeerScript(script, "read " + copy + " " + again), "");
        EXPECT_TRUE(testsupport::readFile(again + "/OB") == ob);
        EXPECT_TRUE(testsupport::readFile(again + "/OW") == ow);
        EXPECT_TRUE(testsupport::readFile(again + "/OF") == of);
        fs::remove_all(again);
        fs::remove(copy);
    }
}
