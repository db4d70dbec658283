// Windowed grey frames drawn into a smaller rectangle have only the samples that the drawing keeps
// windowed, and show exactly what the frame windowed whole and then fitted shows: grabbed through
// the effect and shown in a display, over odd sizes, signed and unsigned, with and without a
// window, rescaled, big-endian, native and RLE, smaller, larger, of other proportions and at their
// own size. The count of windowed samples pins the work; no timing is involved.
#include "KelvoDicomVideoPresentation.h"
#include "KelvoGraphicsDisplay.h"
#include "KelvoImageBase.h"
#include "KelvoVideo.h"
#include "PeerFixtureFolder.h"
#include "PixelDrawerFixtures.h"
#include "PydicomDataset.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Multi-frame grey files of odd sizes (pydicom), and the first as RLE (dcmcrle).
const char* const kScript = SYLMARK_PYDICOM_PINNED SYLMARK_PYDICOM_DATASET R"PY(
import sys
import numpy as np
out = sys.argv[1]
def save(name, rows, cols, frames, stored, signed, photometric, extra, values):
    ds = new_dataset(rows, cols, 1, photometric, 16, stored, signed=signed)
    ds.NumberOfFrames = frames
    for k, v in extra.items():
        setattr(ds, k, v)
    ds.PixelData = values.astype('<i2' if signed else '<u2').tobytes()
    ds.save_as('%s/%s' % (out, name), write_like_original=False)
rng = np.random.RandomState(7)
save('u12.dcm', 23, 37, 3, 12, False, 'MONOCHROME2', {'WindowCenter': 1800, 'WindowWidth': 1300},
     rng.randint(0, 4096, (3, 23, 37)))
save('u16-mono1.dcm', 41, 53, 2, 16, False, 'MONOCHROME1',
     {'RescaleSlope': '0.5', 'RescaleIntercept': '7'}, rng.randint(0, 65536, (2, 41, 53)))
save('s14.dcm', 97, 131, 2, 14, True, 'MONOCHROME2', {'RescaleSlope': '3', 'RescaleIntercept': '-1000'},
     rng.randint(-8192, 8192, (2, 97, 131)))
)PY";

class Files {
  public:
    static Files& get() {
        static Files f;
        return f;
    }
    std::string file(const std::string& name) const { return folder_.file(name); }
    const std::string& problem() const { return folder_.problem(); }

  private:
    Files() : folder_("fitted-frames-window") {
        folder_.require({"dcmcrle"});
        folder_.runScript(kScript, "the grey files could not be made");
        folder_.runEach({"dcmcrle @/u12.dcm @/u12-rle.dcm"});
    }
    PeerFixtureFolder folder_;
};

struct Source {
    const char* name;
    std::string path;
};

std::vector<Source> sources() {
    const Files& f = Files::get();
    return {{"unsigned 12 bits, window in the file", f.file("u12.dcm")},
            {"the same as RLE", f.file("u12-rle.dcm")},
            {"unsigned 16 bits, MONOCHROME1, fractional rescale", f.file("u16-mono1.dcm")},
            {"signed 14 bits, rescaled", f.file("s14.dcm")},
            {"CT_small, signed, intercept -1024", testsupport::corpusFile("CT_small.dcm")},
            {"MR_small_bigendian, signed, big endian", testsupport::corpusFile("MR_small_bigendian.dcm")}};
}

// Destinations relative to a frame of width x height: smaller (several proportions, down to one
// pixel), larger and the frame's own size.
struct Fit {
    const char* name;
    int32_t width, height;
    bool smaller;
};

std::vector<Fit> fitsFor(int32_t width, int32_t height) {
    return {{"two thirds by a half", width * 2 / 3 + 1, height / 2 + 1, true},
            {"tall", std::max(1, width / 3), height * 2, true},
            {"wide", width * 3, std::max(1, height / 4), true},
            {"one pixel", 1, 1, true},
            {"7 x 3", 7, 3, true},
            {"larger", width * 2 + 3, height * 3 / 2 + 1, false},
            {"own size", width, height, false}};
}

std::vector<uint8_t> grab(KelvoDicomVideoPresentation& p, const Fit& fit) {
    Rect destination{0, 0, int16_t(fit.height), int16_t(fit.width)};
    Kelvo_DisplayTransform transform(nullptr, &destination);
    Kelvo_OSType argb{Kelvo_Image::kARGB};
    std::unique_ptr<Kelvo_Image> image(p.grabRawImageAndEffect(&transform, argb));
    if (!image || !image->qtObjIsValid() || !image->buffer()) return {};
    const auto* bytes = static_cast<const uint8_t*>(image->buffer());
    return std::vector<uint8_t>(bytes, bytes + size_t(image->rowBytes()) * image->height());
}

std::vector<uint8_t> displayed(KelvoDicomVideoPresentation& p) {
    const Kelvo_QDGWorldBuffer* world = p.displayBuffer();
    if (!world || !world->baseAddress()) return {};
    const auto* bytes = reinterpret_cast<const uint8_t*>(world->baseAddress());
    return std::vector<uint8_t>(bytes, bytes + size_t(world->rowBytes()) * world->height());
}

TEST(FittedFramesWindow, GrabsWindowOnlyTheKeptSamplesAndMatchTheWholeFrameFitted) {
    if (!Files::get().problem().empty()) GTEST_SKIP() << Files::get().problem();
    for (const Source& s : sources()) {
        SCOPED_TRACE(s.name);
        auto p = drawertest::presentationOf(s.path);
        ASSERT_TRUE(p && p->qtObjIsValid());
        ASSERT_EQ(p->Error(), 0);
        const Kelvo_QDGWorldBuffer* frame = p->dataSourceBuffer();
        const int32_t width = frame->width(), height = frame->height();
        const uint64_t pixels = uint64_t(width) * uint64_t(height);
        const int32_t frames = std::max(1, p->SamplesCount());
        const int32_t duration = p->Time(0) / frames;
        for (const bool windowSet : {false, true}) {
            SCOPED_TRACE(windowSet ? "window set" : "window of the file");
            if (windowSet) {
                const Kelvo_NumericalRange range(-75.5, 913.0);
                p->windowLevels(&range);
                ASSERT_EQ(p->Error(), 0);
            }
            for (const Fit& fit : fitsFor(width, height)) {
                SCOPED_TRACE(fit.name);
                for (int32_t k = 0; k < frames; ++k) {
                    SCOPED_TRACE("frame " + std::to_string(k));
                    p->PlayTime(k * duration);
                    // The frame read anew, as when it is shown: it waits to be windowed.
                    p->refreshBuffer();
                    p->Update();
                    ASSERT_EQ(p->Error(), 0);
                    const uint64_t before = p->windowedSamples();
                    const std::vector<uint8_t> fitted = grab(*p, fit);
                    ASSERT_EQ(p->Error(), 0);
                    const uint64_t windowed = p->windowedSamples() - before;
                    if (fit.smaller)
                        EXPECT_LE(windowed, uint64_t(fit.width) * uint64_t(fit.height));
                    else
                        EXPECT_EQ(windowed, pixels);
                    // One pixel holds no fitted frame of other proportions: nothing is drawn.
                    if (fit.width * fit.height > 1) {
                        EXPECT_GT(windowed, 0u);
                    }
                    // The reference: the frame windowed whole (as the working buffer is read),
                    // then fitted by the same grab.
                    ASSERT_NE(p->workingBuffer(), nullptr);
                    const uint64_t whole = p->windowedSamples();
                    EXPECT_EQ(whole - before - windowed, fit.smaller ? pixels : 0u);
                    const std::vector<uint8_t> reference = grab(*p, fit);
                    EXPECT_EQ(p->windowedSamples(), whole);
                    ASSERT_FALSE(reference.empty());
                    EXPECT_TRUE(fitted == reference);
                }
            }
        }
    }
}

TEST(FittedFramesWindow, ADisplaySmallerThanTheFrameWindowsWhatItShows) {
    if (!Files::get().problem().empty()) GTEST_SKIP() << Files::get().problem();
    for (const Source& s : sources()) {
        SCOPED_TRACE(s.name);
        auto p = drawertest::presentationOf(s.path);
        ASSERT_TRUE(p && p->qtObjIsValid());
        const int32_t width = p->dataSourceBuffer()->width(), height = p->dataSourceBuffer()->height();
        const int32_t frames = std::max(1, p->SamplesCount());
        const int32_t duration = p->Time(0) / frames;
        Kelvo_Rect shown(width / 2 + 1, height / 3 + 1);
        p->ShowWithinGWorld(nullptr, &shown);
        ASSERT_EQ(p->Error(), 0);
        // Through a brightness of its own, which the effect draws from a world of its own.
        p->brightness(12);
        ASSERT_NE(p->displayBuffer(), nullptr);
        const uint64_t area = uint64_t(p->displayBuffer()->width()) * uint64_t(p->displayBuffer()->height());
        for (int32_t k = 0; k < frames; ++k) {
            SCOPED_TRACE("frame " + std::to_string(k));
            p->PlayTime(k * duration);
            p->refreshBuffer();
            const uint64_t before = p->windowedSamples();
            p->Update();
            ASSERT_EQ(p->Error(), 0);
            EXPECT_LE(p->windowedSamples() - before, area);
            EXPECT_GT(p->windowedSamples() - before, 0u);
            const std::vector<uint8_t> shownFitted = displayed(*p);
            // The same display drawn from the frame windowed whole.
            ASSERT_NE(p->workingBuffer(), nullptr);
            p->Update();
            ASSERT_EQ(p->Error(), 0);
            ASSERT_FALSE(shownFitted.empty());
            EXPECT_TRUE(shownFitted == displayed(*p));
        }
    }
}

// The same frame shown again through another view (a part of the frame zoomed into the display,
// mirrored or not, a display of other proportions) reads other samples than the view before, which windowed
// only its own with the window now set: those are windowed too, and every view shows what the frame windowed
// whole shows through it.
TEST(FittedFramesWindow, AnotherViewOfTheSameFrameWindowsWhatItNowReads) {
    if (!Files::get().problem().empty()) GTEST_SKIP() << Files::get().problem();
    for (const Source& s : sources()) {
        SCOPED_TRACE(s.name);
        auto p = drawertest::presentationOf(s.path);
        ASSERT_TRUE(p && p->qtObjIsValid());
        const int16_t width = int16_t(p->dataSourceBuffer()->width());
        const int16_t height = int16_t(p->dataSourceBuffer()->height());
        Kelvo_Rect first(width / 2 + 1, height / 3 + 1);
        p->ShowWithinGWorld(nullptr, &first);
        ASSERT_EQ(p->Error(), 0);
        p->refreshBuffer();
        p->Update();
        ASSERT_EQ(p->Error(), 0);
        struct View {
            const char* name;
            Rect source; // empty: the whole frame
            int16_t width, height;
            bool mirrored = false; // left to right and upside down
        };
        const View views[] = {
            {"the bottom right quarter zoomed",
             {int16_t(height / 2), int16_t(width / 2), height, width},
             0,
             0},
            {"the top left corner zoomed", {0, 0, int16_t(height / 5 + 1), int16_t(width / 7 + 1)}, 0, 0},
            {"the left half zoomed, mirrored", {0, 0, height, int16_t(width / 2 + 1)}, 0, 0, true},
            {"the whole frame in a display of other proportions",
             {0, 0, 0, 0},
             int16_t(width / 3 + 1),
             int16_t(height / 2 + 1)},
        };
        double centre = 100.0;
        for (const View& v : views) {
            SCOPED_TRACE(v.name);
            // A new window drawn through the view before: only what that view read is windowed
            // with it, and the rest of the picture still shows the window before.
            centre += 350.0;
            const Kelvo_NumericalRange window(centre, 700.0);
            p->windowLevels(&window);
            ASSERT_EQ(p->Error(), 0);
            p->Update();
            ASSERT_EQ(p->Error(), 0);
            if (v.width > 0) {
                Kelvo_Rect shown(v.width, v.height);
                p->ShowWithinGWorld(nullptr, &shown);
            } else {
                Rect destination = *const_cast<Kelvo_Rect&>(p->displayRect()).rPtr();
                Rect source = v.source;
                Kelvo_DisplayTransform t(&source, &destination);
                t.setFlipHor(v.mirrored);
                t.setFlipVer(v.mirrored);
                p->displayProperties(&t);
            }
            ASSERT_EQ(p->Error(), 0);
            p->Update();
            ASSERT_EQ(p->Error(), 0);
            const std::vector<uint8_t> shown = displayed(*p);
            // The same view drawn from the frame windowed whole.
            ASSERT_NE(p->workingBuffer(), nullptr);
            p->Update();
            ASSERT_EQ(p->Error(), 0);
            ASSERT_FALSE(shown.empty());
            EXPECT_TRUE(shown == displayed(*p));
        }
    }
}

} // namespace
