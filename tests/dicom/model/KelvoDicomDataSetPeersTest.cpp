// Data sets built in memory, written behind a preamble, "DICM" and a meta header in each
// encoding, read back by DCMTK's dcmdump and by pydicom.
#include "KelvoDicomDataSet.h"
#include "KelvoDicomSequence.h"
#include "KelvoDicomUtils.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::run;
using testsupport::ScratchDir;

// Pairs the transfer syntax UID written into the meta header with the write flags that encode the
// data set groups; each reader checks that the two agree.
struct Encoding {
    const char* uid;
    uint32_t flags;
};

// Builds a data set of one group and stores each (element, text) pair as a string value. The set
// comes back owned, so the caller can flush it or nest it in an item.
std::unique_ptr<KelvoDicomDataSet> strings(uint16_t group,
                                           std::initializer_list<std::pair<uint16_t, const char*>> values) {
    auto set = std::make_unique<KelvoDicomDataSet>(group);
    for (auto& [element, text] : values)
        set->setStringValueProperty(element, text);
    return set;
}

// Writes a complete file: preamble, magic, meta group (always explicit little endian, with its
// group length), then the data set groups in the encoding.
void writeFile(const std::string& path, const Encoding& enc, bool groupLengths) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    char preamble[128] = {};
    std::fwrite(preamble, 1, 128, f);
    std::fwrite("DICM", 1, 4, f);
    // The meta group is flushed with metaFlags, which holds only kDicomWriteGroupLength, so
    // enc.flags never reach it; enc reaches it only as the transfer syntax in element 0x0010.
    KelvoDicomDataSet meta(0x0002);
    KelvoDicomDataNode version("OB");
    Handle v = nullptr;
    // The two bytes 0x00 0x01 become the OB value of (0002,0001).
    PtrToHand("\x00\x01", &v, 2);
    version.Append(v);
    DisposeHandle(v);
    meta.setProperty(0x0001, "OB", version);
    meta.setStringValueProperty(0x0002, "1.2.840.10008.5.1.4.1.1.7");
    meta.setStringValueProperty(0x0003, "1.2.826.0.1.3680043.2.1125.1.1");
    meta.setStringValueProperty(0x0010, enc.uid);
    meta.setStringValueProperty(0x0012, "1.2.826.0.1.3680043.2.1125.1");
    meta.setStringValueProperty(0x0013, "SYLMARK_TEST");
    uint32_t metaFlags = kDicomWriteGroupLength;
    meta.flushToBinary(f, &metaFlags);

    // The backslash splits ImageType into two values, which pydicom reports as ['ORIGINAL',
    // 'PRIMARY'].
    auto g8 = strings(0x0008, {{0x0016, "1.2.840.10008.5.1.4.1.1.7"},
                               {0x0018, "1.2.826.0.1.3680043.2.1125.1.1"},
                               {0x0020, "20240131"},
                               {0x0060, "OT"},
                               {0x0008, "ORIGINAL\\PRIMARY"}});
    KelvoDicomDataItemGroup refs(0x1140);
    // Each pass appends one item that holds its own group 0008 set. Index 0 adds at the end: the
    // expected pydicom output lists the two referenced UIDs in this order.
    for (const char* uid : {"1.2.3.4", "1.2.3.45"}) {
        auto inner = strings(0x0008, {{0x1150, "1.2.840.10008.5.1.4.1.1.7"}, {0x1155, uid}});
        KelvoDicomDataItem item;
        item.setObjValue(0x0008, inner.get());
        refs.setObjValue(0, &item);
    }
    g8->setSequenceProperty(0x1140, refs);
    auto g10 = strings(0x0010, {{0x0010, "Doe^Jane^^Dr"}, {0x0020, "ID-42"}});
    auto g20 = strings(0x0020, {{0x000D, "1.2.3"}, {0x000E, "1.2.3.4"}, {0x0013, "7"}});
    // Rows 2 and columns 2 at 16 bits allocated call for 2 x 2 x 2 = 8 bytes of pixel data, which
    // is exactly the four words written below.
    KelvoDicomDataSet g28(0x0028);
    g28.setUSValueProperty(0x0002, 1);
    g28.setStringValueProperty(0x0004, "MONOCHROME2");
    g28.setUSValueProperty(0x0010, 2);
    g28.setUSValueProperty(0x0011, 2);
    g28.setUSValueProperty(0x0100, 16);
    g28.setUSValueProperty(0x0101, 16);
    g28.setUSValueProperty(0x0102, 15);
    g28.setUSValueProperty(0x0103, 0);
    // Two decimal strings that pydicom must echo exactly as written, exponent form included.
    g28.setStringValueProperty(0x1050, "1e-5\\123456789.123");
    KelvoDicomDataSet g7fe0(0x7FE0);
    KelvoDicomDataNode pixels("OW");
    // 0x1234 comes back from pydicom as 4660, so a value whose two bytes differ proves the byte
    // order in each encoding.
    uint16_t words[4] = {1, 2, 3, 0x1234};
    Handle h = nullptr;
    PtrToHand(words, &h, sizeof words);
    pixels.Append(h);
    DisposeHandle(h);
    g7fe0.setProperty(0x0010, "OW", pixels);

    // Every group gets the same flags variable, so all groups share one encoding, and either every
    // group gets a group length or none does.
    uint32_t flags = enc.flags | (groupLengths ? kDicomWriteGroupLength : 0);
    // Groups are flushed in ascending group number, 0008 through 7FE0, the order DICOM readers
    // expect in a file.
    for (KelvoDicomDataSet* set : {g8.get(), g10.get(), g20.get(), &g28, &g7fe0})
        set->flushToBinary(f, &flags);
    std::fclose(f);
}

// Each parameter pairs an index into the encodings table with whether group lengths are written.
class DataSetPeers : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(DataSetPeers, DcmdumpAndPydicomReadWhatWeWrite) {
    static const Encoding encodings[] = {
        {"1.2.840.10008.1.2.1", 0},
        {"1.2.840.10008.1.2", kDicomWriteImplicitVR},
        {"1.2.840.10008.1.2.2", kDicomWriteBigEndian},
    };
    const Encoding& enc = encodings[std::get<0>(GetParam())];
    ScratchDir dir("dataset-peers");
    std::string path = dir.file("out.dcm");
    writeFile(path, enc, std::get<1>(GetParam()));

    int status = 0;
    // 2>&1 folds dcmdump's diagnostics into dump. Lines starting "W: " or "E: " are its warnings
    // and errors, and either one fails the test even when the exit status is 0.
    std::string dump = run("dcmdump -dc +E '" + path + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << dump;
    EXPECT_EQ(dump.find("W: "), std::string::npos) << dump;
    EXPECT_EQ(dump.find("E: "), std::string::npos) << dump;
    EXPECT_NE(dump.find("[Doe^Jane^^Dr]"), std::string::npos) << dump;

    std::string script = dir.file("check.py");
    testsupport::writeFile(script, SYLMARK_PYDICOM_PINNED "import sys\n"
                                   "ds = pydicom.dcmread(sys.argv[1])\n"
                                   "print(ds.file_meta.TransferSyntaxUID)\n"
                                   "print(ds.PatientName, ds.PatientID, ds.StudyDate, ds.InstanceNumber)\n"
                                   "print(list(ds.ImageType), ds.Rows, ds.Columns, ds.BitsAllocated)\n"
                                   "print([str(x) for x in ds.WindowCenter])\n"
                                   "print([i.ReferencedSOPInstanceUID for i in ds.ReferencedImageSequence])\n"
                                   "print(ds.pixel_array.flatten().tolist())\n");
    std::string out = run("/usr/bin/python3 '" + script + "' '" + path + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    // The first line echoes enc.uid, which shows that the meta header names the encoding the
    // groups were actually written in.
    EXPECT_EQ(out, std::string(enc.uid) + "\n"
                                          "Doe^Jane^^Dr ID-42 20240131 7\n"
                                          "['ORIGINAL', 'PRIMARY'] 2 2 16\n"
                                          "['1e-5', '123456789.123']\n"
                                          "['1.2.3.4', '1.2.3.45']\n"
                                          "[1, 2, 3, 4660]\n");
}

// Combine yields 3 x 2 = 6 cases: each encoding, with and without group lengths.
INSTANTIATE_TEST_SUITE_P(Encodings, DataSetPeers,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Bool()));

} // namespace
