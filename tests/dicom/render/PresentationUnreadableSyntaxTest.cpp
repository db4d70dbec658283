// Files whose pixel data are in a syntax this system does not decode (JPEG-LS, lossless and
// near-lossless) open and keep their elements, but their presentation is refused with 350 rather
// than showing compressed bytes as pixels.
#include "KelvoDicomDataSetViews.h"
#include "KelvoDicomDataTree.h"
#include "KelvoDicomVideoPresentation.h"
#include "PixelDrawerFixtures.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using drawertest::openDocument;

TEST(PresentationUnreadableSyntax, JPEGLSFramesAnswer350) {
    testsupport::ScratchDir dir("presentation-jpeg-ls");
    std::vector<std::string> files = {testsupport::corpusFile("MR_small_jpeg_ls_lossless.dcm")};
    // A near-lossless colour file of DCMTK's (its encoder takes unsigned samples only), so that both
    // JPEG-LS syntaxes are tried.
    if (testsupport::haveCommand("dcmcjpls")) {
        const std::string nearLossless = dir.file("near.dcm");
        int status = 0;
        testsupport::run("dcmcjpls +en +md 3 '" + testsupport::corpusFile("SC_rgb_small_odd.dcm") + "' '" +
                             nearLossless + "' 2>&1",
                         &status);
        ASSERT_EQ(status, 0);
        files.push_back(nearLossless);
    }
    for (const std::string& file : files) {
        auto doc = openDocument(file);
        ASSERT_TRUE(doc) << file;
        EXPECT_EQ(doc->Error(), 0) << file;
        std::unique_ptr<KelvoDicomPixelData> pixelData(doc->mediaDataSamplesInfo());
        std::unique_ptr<Kelvo_QTObj> view(doc->getObjValue(0x0028));
        ASSERT_TRUE(pixelData && view && view->isA("KelvoDicomDataImagePixel")) << file;
        auto* imagePixel = static_cast<KelvoDicomDataImagePixel*>(view.get());
        imagePixel->pixelEncoding() = pixelData->chunksEncodingInfo();
        KelvoDicomVideoPresentation refused(imagePixel, pixelData.get());
        EXPECT_FALSE(refused.qtObjIsValid()) << file;
        EXPECT_EQ(refused.Error(), kDicomSyntaxNotReadable) << file;
    }
}

} // namespace
