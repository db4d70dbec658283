// A value stored as UN under a UID tag whose last byte is a space stays the bytes it is: typed as
// a UID, that byte would be written back as the UID's NUL padding.
#include "KelvoDicomData.h"
#include "KelvoDicomDataSet.h"
#include "KelvoDicomDataSetViews.h"
#include "KelvoDicomDataTree.h"
#include "PlatformMemory.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// The bytes of (0008,3012) in a little-endian explicit file, its header with them.
std::string elementBytes(const std::string& path) {
    const std::string b = testsupport::readFile(path);
    const size_t at = b.find(std::string("\x08\x00\x12\x30", 4));
    return at == std::string::npos ? std::string() : b.substr(at, 22);
}

} // namespace

TEST(ReaderUNUidEndingInSpace, ItsBytesAreKeptThroughEveryRewrite) {
    testsupport::ScratchDir dir("un-uid-space");
    std::unique_ptr<KelvoDicomDataTree> tree(
        KelvoDicomDataTree::openFile(testsupport::corpusFile("CT_small.dcm").c_str()));
    ASSERT_TRUE(tree && tree->readError() == 0);
    std::unique_ptr<Kelvo_QTObj> group(tree->getObjValue(0x0008));
    ASSERT_TRUE(group && group->isA("KelvoDicomDataSet"));
    auto& set = static_cast<KelvoDicomDataSet&>(*group);
    // Ten bytes of OL under a UID tag, as a program may make them: written as UN.
    KelvoDicomDataNode node("OL");
    const char value[] = "1.2.3.4.5 ";
    Handle h = NewHandle(10);
    ASSERT_TRUE(h);
    std::memcpy(*h, value, 10);
    node.Append(h);
    DisposeHandle(h);
    set.setProperty(0x3012, "OL", node);
    tree->setObjValue(0x0008, &set);
    std::unique_ptr<KelvoDicomDataHeader> header(tree->Header());
    ASSERT_TRUE(header);
    header->XFerSyntax(const_cast<char*>("1.2.840.10008.1.2.1"));
    tree->Header(header.get());

    const std::string expected = std::string("\x08\x00\x12\x30UN\0\0\x0a\0\0\0", 12) + "1.2.3.4.5 ";
    std::string path = dir.file("written0.dcm");
    tree->toDicomFile(path.c_str(), 0);
    ASSERT_EQ(tree->Error(), 0);
    EXPECT_EQ(elementBytes(path), expected);
    // Read back and written again, twice: the space the file held is a byte it held.
    for (int round = 1; round <= 2; ++round) {
        std::unique_ptr<KelvoDicomDataTree> back(KelvoDicomDataTree::openFile(path.c_str()));
        ASSERT_TRUE(back && back->readError() == 0);
        path = dir.file("written" + std::to_string(round) + ".dcm");
        back->toDicomFile(path.c_str(), 0);
        ASSERT_EQ(back->Error(), 0);
        EXPECT_EQ(elementBytes(path), expected) << "round " << round;
    }
}
