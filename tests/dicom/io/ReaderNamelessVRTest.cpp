// Explicit-VR elements whose two VR bytes name no VR (spaces, zeros, lower case, "??") are read as
// DCMTK and GDCM read them: the short form's 16-bit length, the value whole, and here the
// dictionary's VR (UN for a tag it does not know). Such files open, dump, anonymise and write
// back, and peers read what is written as they read the original.
#include "KelvoDicomDataTree.h"
#include "PythonPeer.h"
#include "TestFiles.h"
#include "TreeLines.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

std::string le16(uint16_t v) {
    return std::string{char(v & 0xFF), char(v >> 8)};
}
std::string be16(uint16_t v) {
    return std::string{char(v >> 8), char(v & 0xFF)};
}

// The VR bytes of the first element (group, element) of `vr` found in the data set replaced by
// `bytes`; false when there is none.
bool patchVR(std::string& file, uint16_t group, uint16_t element, const char* vr, const std::string& bytes,
             bool bigEndian) {
    const std::string header = (bigEndian ? be16(group) + be16(element) : le16(group) + le16(element)) + vr;
    const size_t at = file.find(header, 132 + 12);
    if (at == std::string::npos) return false;
    file.replace(at + 4, 2, bytes);
    return true;
}

struct Patch {
    uint16_t group, element;
    const char* vr;   // the VR the file gives
    std::string with; // the bytes put in its place
};

// CT_small in explicit VR, then its elements' VRs blanked: standard text and binary elements, a
// name, a private element our dictionary does not know, an element inside a sequence item.
const std::vector<Patch> kPatches = {
    {0x0008, 0x0060, "CS", "  "},       {0x0010, 0x0040, "CS", "\0\0"s}, {0x0028, 0x0010, "US", "??"},
    {0x0018, 0x0050, "DS", "ds"},       {0x0010, 0x0010, "PN", "  "},    {0x0009, 0x1002, "SH", "  "},
    {0x0010, 0x0022, "CS", "\x01\xFF"},
};

struct Fixture {
    testsupport::ScratchDir dir{"nameless-vr"};
    std::string original, patched;
    bool made = false;
    explicit Fixture(bool bigEndian) {
        original = dir.file("original.dcm");
        patched = dir.file("patched.dcm");
        int status = -1;
        testsupport::run(std::string("dcmconv ") + (bigEndian ? "+tb" : "+te") + " '" +
                             testsupport::corpusFile("CT_small.dcm") + "' '" + original + "' 2>&1",
                         &status);
        if (status != 0) return;
        std::string bytes = testsupport::readFile(original);
        for (const Patch& p : kPatches)
            if (!patchVR(bytes, p.group, p.element, p.vr, p.with, bigEndian)) return;
        testsupport::writeFile(patched, bytes);
        made = true;
    }
};

bool isPatched(const std::string& line) {
    for (const Patch& p : kPatches) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "(%04x,%04x)", p.group, p.element);
        if (line.find(tag) != std::string::npos) return true;
    }
    return false;
}

} // namespace

// Every element of the patched file, values included, is what the original holds; only the
// private element, which no dictionary of ours types, becomes UN bytes. Little and big endian.
TEST(ReaderNamelessVR, ReadAsTheDictionaryTypesTheTag) {
    if (!testsupport::haveCommand("dcmconv")) GTEST_SKIP() << "dcmconv is not installed";
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big endian" : "little endian");
        Fixture f(bigEndian);
        ASSERT_TRUE(f.made);
        auto original = treelines::openTree(f.original), patched = treelines::openTree(f.patched);
        ASSERT_TRUE(original && patched);
        ASSERT_EQ(original->readError(), 0);
        ASSERT_EQ(patched->readError(), 0);
        treelines::Options withValues;
        withValues.values = true;
        std::vector<std::string> expected = treelines::lines(*original, withValues);
        for (std::string& line : expected)
            if (line == "(0009,1002) SH 4 [4354303100]") line = "(0009,1002) UN 4 [43543031]";
        EXPECT_EQ(treelines::firstDifference(treelines::lines(*patched, withValues), expected), "");
    }
}

// dcmdump reads the same elements with the same lengths (it shows the nameless VRs as "??",
// which its lines give as UN); what we write of the patched file dcmdump reads as what we write
// of the original, the private element as the UN bytes it could not type either.
TEST(ReaderNamelessVR, DcmdumpReadsItAlikeAndWhatIsWrittenAsTheOriginal) {
    if (!testsupport::haveCommand("dcmconv") || !testsupport::haveCommand("dcmdump"))
        GTEST_SKIP() << "dcmconv or dcmdump is not installed";
    Fixture f(false);
    ASSERT_TRUE(f.made);
    auto patched = treelines::openTree(f.patched);
    ASSERT_TRUE(patched && patched->readError() == 0);
    std::vector<std::string> ours = treelines::lines(*patched), theirs = treelines::dcmdumpLines(f.patched);
    ASSERT_EQ(ours.size(), theirs.size());
    size_t nameless = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        if (ours[i] == theirs[i]) continue;
        EXPECT_TRUE(isPatched(theirs[i])) << ours[i] << " vs " << theirs[i];
        ++nameless;
        // Same tag and length; dcmdump's VR is its "??".
        const size_t vr = theirs[i].find(") ") + 2;
        EXPECT_EQ(theirs[i].substr(vr, 2), "UN") << theirs[i];
        EXPECT_EQ(ours[i].substr(0, vr), theirs[i].substr(0, vr));
        EXPECT_EQ(ours[i].substr(vr + 2), theirs[i].substr(vr + 2));
    }
    EXPECT_EQ(nameless, kPatches.size() - 1); // the private element is UN for both

    const std::string written = f.dir.file("written.dcm"),
                      writtenOriginal = f.dir.file("original-written.dcm");
    patched->toDicomFile(written.c_str(), 0);
    ASSERT_EQ(patched->Error(), 0);
    auto original = treelines::openTree(f.original);
    ASSERT_TRUE(original && original->readError() == 0);
    original->toDicomFile(writtenOriginal.c_str(), 0);
    ASSERT_EQ(original->Error(), 0);
    std::vector<std::string> expected = treelines::dcmdumpLines(writtenOriginal);
    for (std::string& line : expected)
        if (line == "(0009,1002) SH 4") line = "(0009,1002) UN 4";
    EXPECT_EQ(treelines::firstDifference(treelines::dcmdumpLines(written), expected), "");
    const std::string dump = testsupport::run("dcmdump +P 0009,1002 +P 0008,0060 '" + written + "' 2>&1");
    EXPECT_NE(dump.find("(0009,1002) UN 43\\54\\30\\31"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(0008,0060) CS [CT]"), std::string::npos) << dump;
}

// Files that answered 301 before are dumped and anonymised like any other.
TEST(ReaderNamelessVR, DumpsAndAnonymisationTakeIt) {
    if (!testsupport::haveCommand("dcmconv")) GTEST_SKIP() << "dcmconv is not installed";
    Fixture f(false);
    ASSERT_TRUE(f.made);
    auto patched = treelines::openTree(f.patched);
    ASSERT_TRUE(patched && patched->readError() == 0);
    patched->toTextFile(f.dir.file("dump.txt").c_str());
    EXPECT_EQ(patched->Error(), 0);
    const std::string text = testsupport::readFile(f.dir.file("dump.txt"));
    EXPECT_NE(text.find("[Element id=0060 vr=CS length=2]\nData count=1\t[CT]"), std::string::npos);
    patched->toXmlFile(f.dir.file("dump.xml").c_str());
    EXPECT_EQ(patched->Error(), 0);
    if (testsupport::haveCommand("xmllint")) {
        int status = -1;
        EXPECT_EQ(testsupport::run("xmllint --noout '" + f.dir.file("dump.xml") + "' 2>&1", &status), "");
        EXPECT_EQ(status, 0);
    }
    std::unique_ptr<KelvoDicomDataTree> anonymised(patched->anonymize());
    ASSERT_NE(anonymised, nullptr);
    EXPECT_EQ(patched->Error(), 0);
    std::unique_ptr<Kelvo_QTObj> patient(anonymised->getObjValue(0x0010));
    ASSERT_NE(patient, nullptr);
    EXPECT_STREQ(static_cast<KelvoDicomDataSet*>(patient.get())->getStringValueProperty(0x0010),
                 "XXXXXXXXXXXXXXXXX^XXX");
}

// Hand-made headers: a short form under a capital VR nobody knows when its reserved word is not
// zero (the long form of a later VR always has it zero), "na" (GDCM reads it so too), a number
// whose length is no whole number of values kept as UN bytes, and sequence tags read as a UN
// under them is (the form they are written back in): items when the bytes are items, else bytes.
TEST(ReaderNamelessVR, ShortFormsByTheirBytes) {
    auto el = [](uint16_t g, uint16_t e, const std::string& vr, const std::string& value) {
        return le16(g) + le16(e) + vr + le16(uint16_t(value.size())) + value;
    };
    std::string meta = el(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1"s + '\0');
    std::string file =
        std::string(128, '\0') + "DICM" + el(0x0002, 0x0000, "UL", le16(uint16_t(meta.size())) + "\0\0"s) +
        meta + el(0x0008, 0x0060, "ZZ", "CT") + el(0x0008, 0x1111, "  ", "") +
        el(0x0008, 0x1115, "  ", "\x01\x02\x03\x04"s) + el(0x0008, 0x1140, "  ", "\xFE\xFF\0\xE0\0\0\0\0"s) +
        el(0x0010, 0x0010, "\0\0"s, "DOE^J ") + el(0x0028, 0x0010, "  ", "\x00\x02"s) +
        el(0x0028, 0x0103, "na", "\x01\x00"s) + el(0x0028, 0x9001, "  ", "\x01\x02"s) +
        el(0x0029, 0x1010, "  ", "AB") + le16(0x0029) + le16(0x1011) + "XZ\0\0"s + "\x02\0\0\0"s + "CD";
    testsupport::ScratchDir dir("nameless-vr-made");
    testsupport::writeFile(dir.file("in.dcm"), file);
    auto tree = treelines::openTree(dir.file("in.dcm"));
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->readError(), 0);
    treelines::Options o;
    o.values = true;
    EXPECT_EQ(treelines::lines(*tree, o), (std::vector<std::string>{
                                              "(0008,0060) CS 2 [435400]",
                                              "(0008,1111) SQ 0",
                                              "(0008,1115) UN 4 [01020304]",
                                              "(0008,1140) SQ 8",
                                              "(0008,1140)[1] na 0",
                                              "(0010,0010) PN 6 [444f455e4a00]",
                                              "(0028,0010) US 2 [0002]",
                                              "(0028,0103) US 2 [0100]",
                                              "(0028,9001) UN 2 [0102]",
                                              "(0029,1010) UN 2 [4142]",
                                              "(0029,1011) UN 2 [4344]",
                                          }));
}

// A number VR whose bytes are no whole count of it (a UL or an FD of 2 bytes, an SL of 2) on a tag
// whose own VR takes them whole is read under the tag's VR: the patched file reads, values
// included, as the original does, and what is written of it reads as what is written of the original.
TEST(ReaderNamelessVR, NumbersOfNoWholeCountAreReadUnderTheTagsOwnVR) {
    if (!testsupport::haveCommand("dcmconv")) GTEST_SKIP() << "dcmconv is not installed";
    testsupport::ScratchDir dir("part-numbers");
    const std::string original = dir.file("original.dcm"), patched = dir.file("patched.dcm");
    int status = -1;
    testsupport::run("dcmconv +te '" + testsupport::corpusFile("CT_small.dcm") + "' '" + original + "' 2>&1",
                     &status);
    ASSERT_EQ(status, 0);
    std::string bytes = testsupport::readFile(original);
    ASSERT_TRUE(patchVR(bytes, 0x0028, 0x0010, "US", "UL", false));
    ASSERT_TRUE(patchVR(bytes, 0x0028, 0x0011, "US", "FD", false));
    ASSERT_TRUE(patchVR(bytes, 0x0028, 0x0100, "US", "SL", false));
    testsupport::writeFile(patched, bytes);
    treelines::Options withValues;
    withValues.values = true;
    auto expected = treelines::openTree(original), read = treelines::openTree(patched);
    ASSERT_TRUE(expected && read);
    ASSERT_EQ(read->readError(), 0);
    const std::vector<std::string> lines = treelines::lines(*expected, withValues);
    EXPECT_EQ(treelines::firstDifference(treelines::lines(*read, withValues), lines), "");
    const std::string written = dir.file("written.dcm");
    read->toDicomFile(written.c_str(), 0);
    ASSERT_EQ(read->Error(), 0);
    const std::string writtenOriginal = dir.file("original-written.dcm");
    expected->toDicomFile(writtenOriginal.c_str(), 0);
    ASSERT_EQ(expected->Error(), 0);
    auto again = treelines::openTree(written), originalAgain = treelines::openTree(writtenOriginal);
    ASSERT_TRUE(again && again->readError() == 0 && originalAgain);
    EXPECT_EQ(treelines::firstDifference(treelines::lines(*again, withValues),
                                         treelines::lines(*originalAgain, withValues)),
              "");
}

// The data set's first element alone naming no VR (an empty one, whose header would read as an
// implicit element of a few bytes) is an explicit element of its own: the element after it names
// one, so the data set is not taken for implicit VR.
TEST(ReaderNamelessVR, AFirstElementAloneNamingNoVRLeavesTheDataSetExplicit) {
    if (!testsupport::haveCommand("dcmconv")) GTEST_SKIP() << "dcmconv is not installed";
    testsupport::ScratchDir dir("first-nameless");
    const std::string original = dir.file("original.dcm"), patched = dir.file("patched.dcm");
    int status = -1;
    testsupport::run("dcmconv +te '" + testsupport::corpusFile("CT_small.dcm") + "' '" + original + "' 2>&1",
                     &status);
    ASSERT_EQ(status, 0);
    std::string bytes = testsupport::readFile(original);
    // (0008,0005) emptied and its VR bytes zeroed.
    const std::string header = le16(0x0008) + le16(0x0005) + "CS";
    const size_t at = bytes.find(header, 132 + 12);
    ASSERT_NE(at, std::string::npos);
    const size_t length = uint8_t(bytes[at + 6]) | uint8_t(bytes[at + 7]) << 8;
    bytes.replace(at, 8 + length, le16(0x0008) + le16(0x0005) + std::string(4, '\0'));
    testsupport::writeFile(patched, bytes);
    treelines::Options withValues;
    withValues.values = true;
    auto expected = treelines::openTree(original), read = treelines::openTree(patched);
    ASSERT_TRUE(expected && read);
    ASSERT_EQ(read->readError(), 0);
    auto others = [&](KelvoDicomDataTree& tree) {
        std::vector<std::string> kept;
        for (const std::string& line : treelines::lines(tree, withValues))
            if (line.find("(0008,0005)") == std::string::npos && line.find("(0002,") == std::string::npos)
                kept.push_back(line);
        return kept;
    };
    EXPECT_EQ(treelines::firstDifference(others(*read), others(*expected)), "");
}
