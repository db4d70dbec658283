// Every file the reader, the writers and the pixel chunks open is closed again, on the paths that
// succeed and on those that fail part way: the process's count of open descriptors comes back.
#include "KelvoDicomDataTree.h"
#include "KelvoDicomDataHandlers.h"
#include "KelvoDicomDataSetViews.h"
#include "KelvoDicomStream.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

size_t openDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

TEST(StreamDescriptors, EveryPathClosesWhatItOpened) {
    const std::string source = std::string(testsupport::pydicomTestFiles()) + "/CT_small.dcm";
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "stream-descriptors";
    std::filesystem::create_directories(dir);
    const std::string truncated = (dir / "truncated.dcm").string();
    testsupport::writeFile(truncated, testsupport::readFile(source).substr(0, 700));
    const std::string written = (dir / "written.dcm").string();
    const std::string dump = (dir / "dump.txt").string();

    const size_t before = openDescriptors();
    for (int round = 0; round < 3; ++round) {
        KelvoDicomDocument tree(source.c_str());
        ASSERT_EQ(tree.Error(), 0);
        std::unique_ptr<KelvoDicomPixelData> pixels(tree.mediaDataSamplesInfo());
        ASSERT_TRUE(pixels && pixels->qtObjIsValid());
        std::vector<uint8_t> frame;
        EXPECT_TRUE(pixels->readChunk(0, frame));
        EXPECT_FALSE(frame.empty());

        KelvoDicomInputFileBinary header(source.c_str());
        std::unique_ptr<KelvoDicomDataHeader> read(header.readHeader());
        EXPECT_TRUE(read);

        KelvoDicomDataTree broken(truncated.c_str());
        EXPECT_NE(broken.Error(), 0);
        KelvoDicomDataTree missing((dir / "missing.dcm").string().c_str());
        EXPECT_NE(missing.Error(), 0);

        KelvoDicomOutputFileBinary binary(written.c_str());
        binary.write(tree);
        EXPECT_EQ(binary.Error(), 0);
        KelvoDicomOutputFileText text(dump.c_str());
        text.write(tree);
        EXPECT_EQ(text.Error(), 0);
        // A write refused before a byte is written opens nothing that stays open either.
        KelvoDicomOutputFileText refused(dump.c_str());
        refused.write(broken);
        EXPECT_NE(refused.Error(), 0);
    }
    EXPECT_EQ(openDescriptors(), before);
    std::filesystem::remove_all(dir);
}

} // namespace
