// Files whose meta group starts the file, without the 128-byte preamble and "DICM" before it (as
// some writers leave them): the meta group is read explicit VR little endian, then the data set
// in the syntax it names, as DCMTK and pydicom read them. Each is made from a Part 10 file by
// cutting those 132 bytes off: it reads element for element as the file it came from, and as
// dcmdump reads it. A deflated data set is refused as it is in the whole file.
#include "KelvoDicomDataSetViews.h"
#include "KelvoDicomDataTree.h"
#include "PeerFixtureFolder.h"
#include "TestFiles.h"
#include "TreeLines.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Corpus files in the three syntaxes (one with no meta group length), and dcmconv's output of
// files with sequences, in each syntax.
class Fixtures : public PeerFixtures<Fixtures> {
  public:
    std::vector<std::string> sources;

  private:
    friend PeerFixtures<Fixtures>;
    Fixtures() : PeerFixtures("reader-no-preamble") {
        for (const char* name : {"CT_small.dcm", "MR_small_implicit.dcm", "MR_small_bigendian.dcm",
                                 "no_meta_group_length.dcm", "image_dfl.dcm"})
            sources.push_back(testsupport::corpusFile(name));
        if (!require({"dcmconv", "dcmdump"})) return;
        const std::string rtplan = testsupport::corpusFile("rtplan.dcm");
        const std::string rtstruct = testsupport::corpusFile("rtstruct.dcm");
        if (!runEach({"dcmconv +ti '" + rtplan + "' @/rtplan-ti.dcm",
                      "dcmconv +tb '" + rtstruct + "' @/rtstruct-tb.dcm",
                      "dcmconv +te '" + testsupport::corpusFile("waveform_ecg.dcm") + "' @/waveform-te.dcm"}))
            return;
        for (const char* name : {"rtplan-ti.dcm", "rtstruct-tb.dcm", "waveform-te.dcm"})
            sources.push_back(file(name));
    }
};

// The meta group as the header holds it, in the text form of the dumps.
std::string metaText(KelvoDicomDataTree& tree) {
    std::unique_ptr<KelvoDicomDataHeader> header(tree.Header());
    if (!header) return "no header";
    return testsupport::capture([&](FILE* f) { header->flushToText(f, 0); });
}

} // namespace

TEST(ReaderNoPreamble, ReadsAsTheWholeFileAndAsDcmdump) {
    Fixtures& f = Fixtures::get();
    if (!f.problem().empty()) GTEST_SKIP() << f.problem();
    ASSERT_EQ(f.sources.size(), 8u);
    for (const std::string& source : f.sources) {
        SCOPED_TRACE(source);
        const std::string whole = testsupport::readFile(source);
        ASSERT_GT(whole.size(), 132u);
        ASSERT_EQ(whole.substr(128, 4), "DICM");
        const std::string cut = f.file("cut.dcm");
        testsupport::writeFile(cut, whole.substr(132));

        auto original = treelines::openTree(source), stripped = treelines::openTree(cut);
        ASSERT_TRUE(original);
        ASSERT_TRUE(stripped);
        EXPECT_EQ(metaText(*stripped), metaText(*original));
        EXPECT_EQ(stripped->readError(), original->readError());
        if (original->readError() != 0) {
            EXPECT_EQ(original->readError(), 301); // deflated
            continue;
        }
        treelines::Options withValues;
        withValues.values = true;
        EXPECT_EQ(treelines::firstDifference(treelines::lines(*stripped, withValues),
                                             treelines::lines(*original, withValues)),
                  "");
        EXPECT_EQ(treelines::firstDifference(treelines::lines(*stripped), treelines::dcmdumpLines(cut)), "");
        // Pixel data stay in the file, found where the cut file holds them.
        if (auto* chunks = original->pixelData()) {
            ASSERT_NE(stripped->pixelData(), nullptr);
            std::vector<uint8_t> a, b;
            ASSERT_TRUE(chunks->readChunk(0, a));
            ASSERT_TRUE(stripped->pixelData()->readChunk(0, b));
            EXPECT_TRUE(a == b);
            EXPECT_EQ(stripped->pixelData()->chunkOffset(0), chunks->chunkOffset(0) - 132);
        }
    }
}

// A meta group in implicit VR (as old writers left it) starts such a file too, as DCMTK reads it:
// the data set after it is read in the syntax it names.
TEST(ReaderNoPreamble, GroupTwoWithoutVRsIsAnImplicitMetaGroup) {
    testsupport::ScratchDir dir("reader-no-preamble-implicit");
    const std::string uid = std::string("1.2.840.10008.1.2") + '\0';
    std::string file = std::string("\x02\x00\x10\x00", 4) + char(uid.size()) + std::string(3, '\0') + uid +
                       std::string("\x08\x00\x60\x00\x02\x00\x00\x00", 8) + "CT";
    testsupport::writeFile(dir.file("implicit-meta.dcm"), file);
    auto tree = treelines::openTree(dir.file("implicit-meta.dcm"));
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->readError(), 0);
    EXPECT_EQ(treelines::lines(*tree), std::vector<std::string>{"(0008,0060) CS 2"});
    if (testsupport::haveCommand("dcmdump")) {
        EXPECT_EQ(treelines::dcmdumpLines(dir.file("implicit-meta.dcm")), treelines::lines(*tree));
    }
    std::unique_ptr<KelvoDicomDataHeader> header(tree->Header());
    ASSERT_TRUE(header);
    EXPECT_STREQ(header->getStringValueProperty(0x0010), "1.2.840.10008.1.2");
}
