// Opening a file as a document reads it once: the header that decides between a document and a
// directory document is the one the tree is then read with, from the same open file.
#include "KelvoDicomDataTree.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <string>

namespace {

// The path whose openings are counted (none when null), and their count.
std::atomic<const char*> gWatched{nullptr};
std::atomic<int> gOpenings{0};

FILE* countedOpen(const char* name, const char* path, const char* mode) {
    using Open = FILE* (*)(const char*, const char*);
    const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, name));
    const char* watched = gWatched.load();
    if (path && watched && std::strcmp(path, watched) == 0) ++gOpenings;
    return real ? real(path, mode) : nullptr;
}

} // namespace

// Every opening of a file through the C library in this program (fopen is fopen64 with 64-bit
// file offsets), counted and then done.
extern "C" FILE* fopen64(const char* path, const char* mode) {
    return countedOpen("fopen64", path, mode);
}

namespace {

TEST(ReaderOpensOnce, AnImageFileAndADicomdirAreEachOpenedOnceAndReadWhole) {
    struct Case {
        const char* file;
        const char* kind;
    };
    const Case cases[] = {{"CT_small.dcm", "KelvoDicomDocument"},
                          {"dicomdirtests/DICOMDIR", "KelvoDicomDirectoryDocument"},
                          {"rtplan.dcm", "KelvoDicomDocument"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = std::string(testsupport::pydicomTestFiles()) + "/" + c.file;
        gOpenings = 0;
        gWatched = path.c_str();
        std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(path.c_str()));
        gWatched = nullptr;
        ASSERT_TRUE(tree);
        EXPECT_EQ(gOpenings.load(), 1);
        EXPECT_STREQ(tree->qtObjName(), c.kind);
        EXPECT_EQ(tree->readError(), 0);
        EXPECT_TRUE(tree->qtObjIsValid());
        EXPECT_STREQ(tree->Path(), path.c_str());
    }
}

TEST(ReaderOpensOnce, AFileWithoutAReadableHeaderGivesNoTree) {
    testsupport::ScratchDir dir{"opens-once"};
    const std::string path = dir.file("not-dicom.bin");
    testsupport::writeFile(path, std::string(300, 'x'));
    gOpenings = 0;
    gWatched = path.c_str();
    std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(path.c_str()));
    gWatched = nullptr;
    EXPECT_FALSE(tree);
    EXPECT_EQ(gOpenings.load(), 1);
    EXPECT_FALSE(KelvoDicomDataTree::openFile(dir.file("missing.dcm").c_str()));
}

} // namespace
