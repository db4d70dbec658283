// A tag the dictionary types as a sequence, holding bytes that are no items: under a header that
// names no VR, or stored as UN with a defined length. The value is kept as the UN bytes it was
// stored as; what is written of it (an explicit UN header) reads back as the same bytes and writes
// again to the same file, in either byte order, and dcmdump reads it so too.
#include "KelvoDicomDataSetViews.h"
#include "KelvoDicomDataTree.h"
#include "PlatformErrors.h"
#include "TestFiles.h"
#include "TreeLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

std::string u16(uint16_t v, bool big) {
    return big ? std::string{char(v >> 8), char(v & 0xFF)} : std::string{char(v & 0xFF), char(v >> 8)};
}
std::string u32(uint32_t v, bool big) {
    return big ? u16(uint16_t(v >> 16), true) + u16(uint16_t(v), true)
               : u16(uint16_t(v), false) + u16(uint16_t(v >> 16), false);
}

std::vector<std::string> valueLines(KelvoDicomDataTree& tree) {
    treelines::Options o;
    o.values = true;
    o.lengths = false; // sequences are written with undefined lengths
    o.groupLengths = false;
    return treelines::lines(tree, o);
}

bool holds(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace

// CT_small through dcmconv, its Study Description (0008,1030) LO "e+1 " turned into Procedure
// Code Sequence (0008,1032): the same four bytes, under a header whose VR bytes are two spaces
// (the short form), or under UN with the long form.
TEST(ReaderSequenceTagBytes, KeptAsUNBytesWrittenAndReadBackAlike) {
    if (!testsupport::haveCommand("dcmconv")) GTEST_SKIP() << "dcmconv is not installed";
    testsupport::ScratchDir dir{"sequence-tag-bytes"};
    for (bool big : {true, false}) {
        const std::string converted = dir.file(big ? "be.dcm" : "le.dcm");
        int status = -1;
        testsupport::run(std::string("dcmconv ") + (big ? "+tb" : "+te") + " '" +
                             testsupport::corpusFile("CT_small.dcm") + "' '" + converted + "' 2>&1",
                         &status);
        ASSERT_EQ(status, 0);
        const std::string source = testsupport::readFile(converted);
        const std::string description = u16(0x0008, big) + u16(0x1030, big) + "LO" + u16(4, big) + "e+1 ";
        const size_t at = source.find(description);
        ASSERT_NE(at, std::string::npos);
        const struct {
            const char* form;
            std::string header;
        } forms[] = {
            {"no VR named", u16(0x0008, big) + u16(0x1032, big) + "  " + u16(4, big)},
            {"UN", u16(0x0008, big) + u16(0x1032, big) + "UN\0\0"s + u32(4, big)},
        };
        for (const auto& form : forms) {
            SCOPED_TRACE(std::string(big ? "big endian, " : "little endian, ") + form.form);
            std::string bytes = source;
            bytes.replace(at, 8, form.header);
            const std::string patched = dir.file("patched.dcm"), first = dir.file("first.dcm"),
                              second = dir.file("second.dcm");
            testsupport::writeFile(patched, bytes);
            std::remove(first.c_str());
            std::remove(second.c_str());

            auto tree = treelines::openTree(patched);
            ASSERT_TRUE(tree);
            ASSERT_EQ(tree->readError(), 0);
            const std::vector<std::string> read = valueLines(*tree);
            EXPECT_TRUE(holds(read, "(0008,1032) UN [652b3120]"));

            tree->toDicomFile(first.c_str(), 0);
            ASSERT_EQ(tree->Error(), 0);
            auto back = treelines::openTree(first);
            ASSERT_TRUE(back);
            ASSERT_EQ(back->readError(), 0);
            EXPECT_EQ(treelines::firstDifference(valueLines(*back), read), "");
            back->toDicomFile(second.c_str(), 0);
            ASSERT_EQ(back->Error(), 0);
            EXPECT_TRUE(testsupport::readFile(first) == testsupport::readFile(second));

            if (testsupport::haveCommand("dcmdump")) {
                const std::string dump = testsupport::run("dcmdump +P 0008,1032 '" + first + "' 2>&1");
                EXPECT_NE(dump.find("(0008,1032) UN 65\\2b\\31\\20"), std::string::npos) << dump;
            }

            // Implicit VR cannot hold them: every reader takes the tag for a sequence there. The
            // write is refused and leaves no file.
            const std::string implicit = dir.file("implicit.dcm");
            std::unique_ptr<KelvoDicomDataHeader> header(back->Header());
            ASSERT_TRUE(header);
            header->XFerSyntax("1.2.840.10008.1.2");
            back->Header(header.get());
            back->toDicomFile(implicit.c_str(), 0);
            EXPECT_EQ(back->Error(), paramErr);
            EXPECT_FALSE(std::filesystem::exists(implicit));
        }
    }
}

// The same tag stored as UN holding items is still read as the sequence it is.
TEST(ReaderSequenceTagBytes, UNHoldingItemsIsStillASequence) {
    const std::string inner = u16(0x0008, false) + u16(0x0100, false) + u32(6, false) + "T-1234";
    const std::string items =
        u16(0xFFFE, false) + u16(0xE000, false) + u32(uint32_t(inner.size()), false) + inner;
    auto el = [](uint16_t g, uint16_t e, const std::string& vr, const std::string& value) {
        return u16(g, false) + u16(e, false) + vr + u16(uint16_t(value.size()), false) + value;
    };
    const std::string meta = el(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1"s + '\0');
    const std::string file =
        std::string(128, '\0') + "DICM" + el(0x0002, 0x0000, "UL", u32(uint32_t(meta.size()), false)) + meta +
        u16(0x0008, false) + u16(0x1032, false) + "UN\0\0"s + u32(uint32_t(items.size()), false) + items;
    testsupport::ScratchDir dir{"sequence-tag-items"};
    testsupport::writeFile(dir.file("in.dcm"), file);
    auto tree = treelines::openTree(dir.file("in.dcm"));
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->readError(), 0);
    const std::vector<std::string> lines = valueLines(*tree);
    EXPECT_TRUE(holds(lines, "(0008,1032) SQ")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(holds(lines, "(0008,1032)[1](0008,0100) SH [542d3132333400]"))
        << ::testing::PrintToString(lines);
}
