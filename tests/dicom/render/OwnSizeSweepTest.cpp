// Frames drawn at their own size are their samples, line for line, for every size: the sizes that
// fitting in single precision cut short by a line or a column, in 8-bit and 16-bit grey and RGB,
// stored raw, as RLE and as lossless JPEG, grabbed by the presentation at its own size, with no
// transform, with a transform whose destination is that size, and through the effect path.
#include "FittingReference.h"
#include "KelvoCoreGraphics.h"
#include "KelvoDicomVideoPresentation.h"
#include "KelvoGraphicsDisplay.h"
#include "KelvoImage.h"
#include "OwnSizeFixtures.h"
#include "PixelDrawerFixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

namespace {

using ownsize::Kind;

// How a grabbed image differs from the frame's samples: empty when it shows every one of them.
std::string differenceFromSamples(Kelvo_Image* image, Kind kind, const ownsize::Size& size) {
    if (!image) return "no image";
    if (int32_t(image->width()) != size.width || int32_t(image->height()) != size.height)
        return "size " + std::to_string(image->width()) + " x " + std::to_string(image->height());
    const uint32_t format = image->pixelFormat();
    const int channels = format == Kelvo_Image::kARGB ? 4 : format == Kelvo_Image::kRGB ? 3 : 1;
    const auto* bytes = static_cast<const uint8_t*>(image->buffer());
    if (!bytes) return "no pixels";
    int wrong = 0;
    std::ostringstream first;
    for (int32_t y = 0; y < size.height; ++y)
        for (int32_t x = 0; x < size.width; ++x) {
            const uint8_t* p = bytes + size_t(y) * image->rowBytes() + size_t(x) * size_t(channels);
            for (int c = 0; c < 3; ++c) {
                const uint8_t got = channels == 1 ? p[0] : p[channels - 3 + c];
                const uint8_t want = ownsize::shown(kind, x, y, c);
                if (got != want && wrong++ == 0)
                    first << " first at (" << x << ", " << y << ") channel " << c << ": " << int(got)
                          << ", stored " << int(want);
            }
        }
    return wrong == 0 ? std::string() : std::to_string(wrong) + " values differ;" + first.str();
}

TEST(OwnSizeSweep, FramesGrabbedAtTheirOwnSizeAreTheirSamples) {
    const ownsize::Files& files = ownsize::Files::get();
    if (!files.problem().empty()) GTEST_SKIP() << files.problem();
    for (const ownsize::Size& size : ownsize::sizes()) {
        // Each size is one that single-precision fitting got wrong.
        EXPECT_TRUE(fittingtest::singlePrecisionLosesALine(size.width, size.height))
            << size.width << " x " << size.height;
        for (Kind kind : {Kind::Grey8, Kind::Grey16, Kind::RGB})
            for (const char* encoding : ownsize::kEncodings) {
                const std::string name = ownsize::fileName(kind, size, encoding);
                SCOPED_TRACE(name);
                auto p = drawertest::presentationOf(files.file(name));
                ASSERT_TRUE(p && p->qtObjIsValid());
                ASSERT_EQ(p->Error(), 0);
                // The frame's own pixel type, then 32-bit ARGB, which grey and RGB frames are
                // drawn into through the platform.
                for (uint32_t type : {kind == Kind::RGB ? Kelvo_Image::kRGB : 40u, Kelvo_Image::kARGB}) {
                    Kelvo_OSType pixelType(type);
                    std::unique_ptr<Kelvo_Image> grabbed(p->grabRawImage(nullptr, pixelType));
                    EXPECT_EQ(differenceFromSamples(grabbed.get(), kind, size), "") << "type " << type;
                }
                // A destination of the frame's own size, as the companion's grabFrame asks for.
                Rect own{0, 0, size.height, size.width};
                Kelvo_OSType argb(Kelvo_Image::kARGB);
                Kelvo_DisplayTransform sized(nullptr, &own);
                std::unique_ptr<Kelvo_Image> drawn(p->grabRawImage(&sized, argb));
                EXPECT_EQ(differenceFromSamples(drawn.get(), kind, size), "") << "sized";
                Kelvo_DisplayTransform effect(nullptr, &own);
                std::unique_ptr<Kelvo_Image> shown(p->grabRawImageAndEffect(&effect, argb));
                EXPECT_EQ(differenceFromSamples(shown.get(), kind, size), "") << "with the effect";
            }
    }
}

} // namespace
