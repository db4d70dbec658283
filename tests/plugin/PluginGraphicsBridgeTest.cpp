// The binding's picture, movie, window and control conversions, linked into this program and
// entered as a plug-in of a host that also loaded the companion. The host's pictures and windows
// are its own pixel memory; what the plug-in draws reaches them through its own platform objects,
// and what the host saves as PNG is read back by PIL.
//
// Built twice: for the shared conversions with a host whose pictures are bitmap contexts, and with
// the Carbon build's picture routes (SYLMARK_CARBON_PICTURES) and a host whose pictures are
// QuickDraw drawings; the results are the same.
#include "HostObjects.h"
#include "HostRuntime.h"
#include "KelvoVideo.h"
#include "PlatformMovieControllers.h"
#include "PlatformMovies.h"
#include "PlatformPictures.h"
#include "PlatformPixelFormats.h"
#include "PluginLinkedHost.h"
#include "PythonPeer.h"
#include "RBPluginGraphics.h"
#include "TestFiles.h"

#ifndef SYLMARK_CARBON_PICTURES
#include "PluginScript.h"
#endif
#ifdef SYLMARK_CARBON_PICTURES
#include "RBCarbonGraphics.h"
// The same cases under their own names.
#define GraphicsBridge CarbonGraphicsBridge
#endif

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

using namespace sylhost;

namespace {

using plugintest::linked::host;

// The plug-in's functions run as they would inside a call from the host; every test leaves as
// many host objects and strings alive as it found.
class GraphicsBridge : public ::testing::Test {
  protected:
#ifdef SYLMARK_CARBON_PICTURES
    // The Carbon build's host describes its pictures as QuickDraw drawings.
    void SetUp() override {
        // Every test starts from QuickDraw descriptions, even though
        // TheCarbonBuildReadsBothKindsOfPictureDescription switches the description type while it
        // runs.
        setPictureDescriptionType(kREALPictureDescriptionQuickDraw);
    }
#endif
    // As a fixture member it is built before the test body and destroyed after it, so its check
    // covers the whole test, including the Values that die at the end of the body.
    plugintest::linked::Balance balance{true};
};

// The defaulted equality lets EXPECT_EQ compare whole Pixels vectors, and the stream operator
// below lets gtest print the colours of a mismatch.
struct RGB {
    uint8_t r, g, b;
    bool operator==(const RGB&) const = default;
};

// Channels are printed as ints, because a uint8_t would otherwise be written as a character.
std::ostream& operator<<(std::ostream& os, const RGB& c) {
    return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}

using Pixels = std::vector<RGB>;

// A 32-bit world of the size filled by `colour(x, y)` (alpha 255).
template <class F> GWorldPtr patternWorld(int16_t width, int16_t height, F colour) {
    // A QuickDraw Rect is {top, left, bottom, right}, so a 7 x 5 world has bounds {0, 0, 5, 7}.
    Rect bounds{0, 0, height, width};
    GWorldPtr world = nullptr;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_EQ(QTNewGWorld(&world, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0), noErr);
    PixMapHandle pm = GetGWorldPixMap(world);
    // The pixels are locked so that the base address stays valid while they are written, and the
    // world is returned still locked.
    LockPixels(pm);
    auto* base = reinterpret_cast<uint8_t*>(GetPixBaseAddr(pm));
    // Rows can be padded beyond 4 * width, so each row is reached through rowBytes and not through
    // the width.
    const int32_t rowBytes = GetPixRowBytes(pm);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            RGB c = colour(x, y);
            uint8_t* p = base + y * rowBytes + 4 * x;
            // In k32ARGBPixelFormat each pixel's bytes are alpha, red, green, blue, in that order.
            p[0] = 255, p[1] = c.r, p[2] = c.g, p[3] = c.b;
        }
    return world;
}

// Reads any world as 32-bit ARGB in the row-major order that expected() and the PIL peer use, and
// drops the alpha byte; the size comes from the port bounds.
Pixels worldPixels(GWorldPtr world) {
    Rect bounds;
    GetPortBounds(world, &bounds);
    PixMapHandle pm = GetGWorldPixMap(world);
    const auto* base = reinterpret_cast<const uint8_t*>(GetPixBaseAddr(pm));
    const int32_t rowBytes = GetPixRowBytes(pm);
    Pixels out;
    for (int y = 0; y < bounds.bottom - bounds.top; ++y)
        for (int x = 0; x < bounds.right - bounds.left; ++x) {
            const uint8_t* p = base + y * rowBytes + 4 * x;
            out.push_back(RGB{p[1], p[2], p[3]});
        }
    return out;
}

// The pixels of an image, read back through the platform's own reader of images.
Pixels imagePixels(CGImageRef image) {
    // Each pixel is picture.components samples long, and its first three are taken as red, green
    // and blue; with four components, 32 samples give 8 pixels.
    platform::codec::Picture picture;
    EXPECT_EQ(platform::cgImageToPicture(image, picture), noErr);
    Pixels out;
    const int n = picture.components;
    // The condition stops at a trailing partial pixel instead of reading past the end of the
    // samples.
    for (size_t i = 0; i + size_t(n) <= picture.samples.size(); i += size_t(n))
        out.push_back(RGB{picture.samples[i], picture.samples[i + 1], picture.samples[i + 2]});
    return out;
}

// An empty result on failure makes the pixel comparison fail without touching a null image; the
// image is released once read.
Pixels picturePixels(REALobject picture) {
    CGImageRef image = RBPictureToCGImage(picture);
    EXPECT_TRUE(image);
    if (!image) return {};
    Pixels out = imagePixels(image);
    CGImageRelease(image);
    return out;
}

// The expected pixels of `colour` over a size.
template <class F> Pixels expected(int width, int height, F colour) {
    // Row-major, with y outer and x inner, matching worldPixels and the order in which the peer
    // prints.
    Pixels out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.push_back(colour(x, y));
    return out;
}

// Distinct in every channel across the sizes used; gradient(2, 1) gives (70, 175, 25), and at 7 x
// 5 the channels stay in 10..190, 100..200 and 0..86, so none wraps.
RGB gradient(int x, int y) {
    return RGB{uint8_t(10 + 30 * x), uint8_t(200 - 25 * y), uint8_t(7 * x + 11 * y)};
}

// A 2 x 2 picture of four colours, for the scaling cases.
const RGB kQuadrants[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {250, 250, 0}};
// The bottom half adds 2 to the index and the right half adds 1; for a 4 x 4 size, quadrant(3, 0,
// 4, 4) has y * 2 = 0 < 4 and x * 2 = 6 >= 4, so it is index 1, green.
RGB quadrant(int x, int y, int width, int height) {
    return kQuadrants[(y * 2 >= height ? 2 : 0) + (x * 2 >= width ? 1 : 0)];
}

// The true argument asks for the world to be disposed (see
// AWorldThatCannotBeReadGivesNilAndIsStillDisposedWhenAsked), so it is not disposed here.
REALobject quadrantPicture() {
    GWorldPtr world = patternWorld(2, 2, [](int x, int y) { return quadrant(x, y, 2, 2); });
    return RBPictureFromGWorld(world, true);
}

// The PIL peer: the PNG's size and its RGB pixels as hexadecimal triples.
const char* kReadPngPeer = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert('RGB')
w, h = im.size
print(w, h)
print(' '.join('%02x%02x%02x' % im.getpixel((x, y)) for y in range(h) for x in range(w)))
)";

// Writes the same text the peer prints: "width height", then space-separated lowercase hex
// triples, each line ending in a newline; RGB{255, 0, 16} becomes "ff0010", and hex holds six
// digits and the terminator.
std::string describePixels(int width, int height, const Pixels& pixels) {
    std::ostringstream out;
    out << width << " " << height << "\n";
    char hex[8];
    for (size_t i = 0; i < pixels.size(); ++i) {
        std::snprintf(hex, sizeof hex, "%02x%02x%02x", pixels[i].r, pixels[i].g, pixels[i].b);
        out << (i ? " " : "") << hex;
    }
    out << "\n";
    return out.str();
}

// Saves a host picture or window through its "Save" method and reads the PNG back with PIL.
std::string savedByTheHost(const testsupport::ScratchDir& dir, const Value& object) {
    // Both the call and its Boolean answer are checked, so an exception and a refused save are
    // told apart.
    const std::string path = dir.file("saved.png");
    CallOutcome saved = host().callMethod(object, "Save", {host().newFolderItem(path)});
    EXPECT_TRUE(saved.ok) << saved.error;
    EXPECT_TRUE(saved.result.asBoolean());
    const std::string peer = testsupport::writePeerScript(dir, kReadPngPeer);
    // stderr is merged into the output, so a failure in Python shows up in the mismatch message.
    return testsupport::run("/usr/bin/python3 " + peer + " " + path + " 2>&1");
}

// Each conversion's result is held by a Value through adoptObject, and the Value lets it go at the
// end of its scope; a nil result gives a nil Value, which the null cases check with isNil.
Value adopt(REALobject object) {
    return Value::adoptObject(object);
}

} // namespace

// The world's pixels are read before the conversion, because it is asked to dispose of the world.
TEST_F(GraphicsBridge, PictureFromAWorldHoldsTheWorldsPixelsAndSavesThemAsPNG) {
    testsupport::ScratchDir dir("graphics-bridge");
    GWorldPtr world = patternWorld(7, 5, gradient);
    const Pixels original = worldPixels(world);
    Value picture = adopt(RBPictureFromGWorld(world, true));
    ASSERT_FALSE(picture.isNil());
    EXPECT_EQ(picture.className(), "Picture");
    // Starting from -1 shows that the dimensions were written and not left as they were.
    int32_t width = -1, height = -1;
    RBUtils_GetPictDimensions(picture.object(), width, height);
    EXPECT_EQ(width, 7);
    EXPECT_EQ(height, 5);
    EXPECT_EQ(picturePixels(picture.object()), original);
    EXPECT_EQ(savedByTheHost(dir, picture), describePixels(7, 5, original));
}

// Depths 32, 8 and 24 are made; a zero width, a negative height or a depth of 7 gives nil.
TEST_F(GraphicsBridge, PicturesAreMadeByTheHostsConstructors) {
    struct Case {
        int32_t width, height, depth;
        bool made;
    };
    const Case cases[] = {{10, 4, 32, true}, {10, 4, 8, true}, {3, 3, 24, true},
                          {0, 4, 32, false}, {4, -1, 8, false}, {4, 4, 7, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.depth);
        Value picture = adopt(RBPictureCreate(c.width, c.height, c.depth));
        // ASSERT stops the whole test at the first case whose outcome differs, and SCOPED_TRACE
        // names that case.
        ASSERT_EQ(!picture.isNil(), c.made);
        if (!c.made) continue;
        EXPECT_EQ(host().getProperty(picture, "Depth").asInteger(), c.depth);
        int32_t width = 0, height = 0;
        RBUtils_GetPictDimensions(picture.object(), width, height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        // A new picture is opaque white.
        EXPECT_EQ(picturePixels(picture.object()), Pixels(size_t(c.width * c.height), RGB{255, 255, 255}));
    }
}

TEST_F(GraphicsBridge, TheGraphicsHandleIsTheHostsNumberForThePicturesPixels) {
    // Declared outside the inner scope, so that the handle can still be tested once its picture is
    // released.
    RBInteger handle = 0;
    {
        Value picture = adopt(RBPictureCreate(6, 3, 32));
        ASSERT_FALSE(picture.isNil());
        handle = RBPictureGraphicsHandle(picture.object());
        ASSERT_NE(handle, 0);
        // The handle is turned back into the host's surface, whose size must be the picture's.
        auto* surface = static_cast<REALGraphicsSurface*>(REALHandlePointer(handle));
        ASSERT_TRUE(surface);
        EXPECT_EQ(surface->width, 6);
        EXPECT_EQ(surface->height, 3);
        // Drawing through the context of this plug-in reaches the host's picture.
        CGContextRef context = RBPictureToCGContext(picture.object());
        ASSERT_TRUE(context);
        // The context draws into the surface's own memory, so what it fills needs no copying back.
        EXPECT_EQ(CGBitmapContextGetData(context), surface->pixels);
        CGContextSetRGBFillColor(context, 1.0, 0.0, 0.0, 1.0);
        // The fill covers the full height of columns 0 to 2, so the result does not depend on
        // which way the context's y axis runs.
        CGContextFillRect(context, CGRectMake(0, 0, 3, 3));
        // The context is released before the picture is read back.
        CGContextRelease(context);
        EXPECT_EQ(picturePixels(picture.object()),
                  expected(6, 3, [](int x, int) { return x < 3 ? RGB{255, 0, 0} : RGB{255, 255, 255}; }));
        // Only type 5 answers.
        Value graphics = host().getProperty(picture, "Graphics");
        // Handle with type 4 runs without error and answers 0.
        CallOutcome other = host().callMethod(graphics, "Handle", {Value::integer(4)});
        ASSERT_TRUE(other.ok) << other.error;
        EXPECT_EQ(other.result.asInteger(), 0);
    }
    // The number of a picture that is gone stands for nothing.
    EXPECT_FALSE(REALHandlePointer(handle));
    // 0 and 5 are not handles; 5 is the graphics type number, not a handle value.
    EXPECT_FALSE(REALHandlePointer(0));
    EXPECT_FALSE(REALHandlePointer(5));
}

TEST_F(GraphicsBridge, ImagesAndContextsBecomePictures) {
    // A context of its own pixels, half filled.
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    // Bytes per row of 0 lets the context choose its own, and the alpha comes first and
    // premultiplied, as in the 32-bit worlds.
    CGContextRef context = CGBitmapContextCreate(nullptr, 4, 2, 8, 0, space, kCGImageAlphaPremultipliedFirst);
    CGColorSpaceRelease(space);
    ASSERT_TRUE(context);
    CGContextSetRGBFillColor(context, 0.0, 0.0, 1.0, 1.0);
    // Blue over the whole context, then green over columns 2 and 3 at full height, so the split is
    // vertical whichever way y runs.
    CGContextFillRect(context, CGRectMake(0, 0, 4, 2));
    CGContextSetRGBFillColor(context, 0.0, 1.0, 0.0, 1.0);
    CGContextFillRect(context, CGRectMake(2, 0, 2, 2));
    const Pixels drawn = expected(4, 2, [](int x, int) { return x < 2 ? RGB{0, 0, 255} : RGB{0, 255, 0}; });

    Value fromContext = adopt(CGContextToRBPicture(context));
    ASSERT_FALSE(fromContext.isNil());
    EXPECT_EQ(picturePixels(fromContext.object()), drawn);

    // The image is made from the same context, so both conversions must give the same pixels.
    CGImageRef image = CGBitmapContextCreateImage(context);
    Value fromImage = adopt(CGImageToRBPicture(image));
    ASSERT_FALSE(fromImage.isNil());
    EXPECT_EQ(host().getProperty(fromImage, "Depth").asInteger(), 32);
    EXPECT_EQ(picturePixels(fromImage.object()), drawn);
    CGImageRelease(image);
    CGContextRelease(context);

    // Every conversion gives nil, null or 0 for a null input.
    EXPECT_TRUE(adopt(CGContextToRBPicture(nullptr)).isNil());
    EXPECT_TRUE(adopt(CGImageToRBPicture(nullptr)).isNil());
    EXPECT_FALSE(RBPictureToCGImage(nullptr));
    EXPECT_FALSE(RBPictureToCGContext(nullptr));
    EXPECT_EQ(RBPictureGraphicsHandle(nullptr), 0);
    // Starting from 9 shows that a null picture sets both dimensions to 0 rather than leaving
    // them.
    int32_t width = 9, height = 9;
    RBUtils_GetPictDimensions(nullptr, width, height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
}

TEST_F(GraphicsBridge, AWorldThatCannotBeReadGivesNilAndIsStillDisposedWhenAsked) {
    // A null world with disposal asked gives nil.
    EXPECT_TRUE(adopt(RBPictureFromGWorld(nullptr, true)).isNil());
    // An indexed world has no bitmap context; the host's own call of the Carbon build reads it.
    Rect bounds{0, 0, 2, 2};
    GWorldPtr indexed = nullptr;
    // An 8-bit world is indexed; only the Carbon build's picture route turns it into a picture.
    ASSERT_EQ(NewGWorld(&indexed, 8, &bounds, nullptr, nullptr, 0), noErr);
#ifdef SYLMARK_CARBON_PICTURES
    EXPECT_FALSE(adopt(RBPictureFromGWorld(indexed, true)).isNil());
#else
    EXPECT_TRUE(adopt(RBPictureFromGWorld(indexed, true)).isNil());
#endif
    // In either build the world is gone afterwards, whether or not a picture was made, because
    // disposal was asked.
    EXPECT_FALSE(platform::isGWorld(indexed));
    // Kept when not asked.
    GWorldPtr world = patternWorld(2, 2, gradient);
    // With false the world stays the caller's and is disposed by the test itself.
    Value picture = adopt(RBPictureFromGWorld(world, false));
    EXPECT_FALSE(picture.isNil());
    EXPECT_TRUE(platform::isGWorld(world));
    DisposeGWorld(world);
}

TEST_F(GraphicsBridge, PicturesDrawScaledIntoWorldsAndBuffers) {
    Value picture = adopt(quadrantPicture());
    ASSERT_FALSE(picture.isNil());
    // The expected pixels of the 2 x 2 quadrants stretched to a square of the given side.
    auto scaled = [](int size) {
        return expected(size, size, [size](int x, int y) { return quadrant(x, y, size, size); });
    };

    // Onto the whole of a given world, which stays the caller's and not current.
    GWorldPtr world = patternWorld(4, 4, gradient);
    // The current world is saved here and compared after the draw, to show the draw restores it.
    CGrafPtr before = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&before, &device);
    EXPECT_EQ(RBQTUtils_DrawPictInGWorld1(picture.object(), world), noErr);
    EXPECT_EQ(worldPixels(world), scaled(4));
    CGrafPtr after = nullptr;
    GetGWorld(&after, &device);
    EXPECT_EQ(after, before);

    // Into a rectangle of it only.
    Rect corner{0, 0, 2, 2};
    // A fresh gradient world, so that the first draw does not carry over into the next
    // expectation.
    DisposeGWorld(world);
    world = patternWorld(4, 4, gradient);
    // {0, 0, 2, 2} is the top-left 2 x 2 block, so only that block changes and the rest keeps the
    // gradient.
    EXPECT_EQ(RBUtils_DrawRBPicture(picture.object(), world, &corner, nullptr), noErr);
    EXPECT_EQ(worldPixels(world), expected(4, 4, [](int x, int y) {
                  return x < 2 && y < 2 ? quadrant(x, y, 2, 2) : gradient(x, y);
              }));
    DisposeGWorld(world);

    // A new world of the picture's size, or of a rectangle.
    GWorldPtr made = nullptr;
    // With no rectangle the new world takes the picture's own 2 x 2 size.
    EXPECT_EQ(RBQTUtils_DrawPictInGWorld(picture.object(), &made, nullptr), noErr);
    ASSERT_TRUE(made);
    EXPECT_EQ(worldPixels(made), scaled(2));
    // The world comes back with its pixels locked, which is what lets worldPixels read its base
    // address directly.
    EXPECT_TRUE(GetPixelsState(GetGWorldPixMap(made)) & pixelsLocked);
    DisposeGWorld(made);
    Rect six{0, 0, 6, 6};
    // A 6 x 6 rectangle scales each quadrant to 3 x 3.
    EXPECT_EQ(RBQTUtils_DrawPictInGWorld(picture.object(), &made, &six), noErr);
    ASSERT_TRUE(made);
    EXPECT_EQ(worldPixels(made), scaled(6));
    DisposeGWorld(made);

    // A toolkit buffer of the picture's size, or of a given one.
    Kelvo_QDGWorldBuffer* buffer = nullptr;
    // The buffer pointer is passed by reference and set by the call; the test owns it and deletes
    // it.
    EXPECT_EQ(RBQTUtils_RBPicToQDContext(picture.object(), buffer, nullptr), noErr);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->bitsPerPixel(), 32);
    EXPECT_EQ(worldPixels(buffer->buffer()), scaled(2));
    delete buffer;
    Rect eight{0, 0, 8, 8};
    EXPECT_EQ(RBQTUtils_RBPicToQDContext(picture.object(), buffer, &eight), noErr);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(worldPixels(buffer->buffer()), scaled(8));
    delete buffer;
}

TEST_F(GraphicsBridge, PicturesRecordIntoQuickDrawPicturesAndBack) {
    Value picture = adopt(quadrantPicture());
    ASSERT_FALSE(picture.isNil());
    PicHandle pict = nullptr;
    Rect four{0, 0, 4, 4};
    // The host picture is recorded into a QuickDraw picture framed by the 4 x 4 rectangle.
    ASSERT_EQ(RBQTUtils_DrawPicHandle(picture.object(), &pict, &four), noErr);
    ASSERT_TRUE(pict);
    Rect frame{};
    EXPECT_EQ(QDGetPictureBounds(pict, &frame), noErr);
    EXPECT_EQ(frame.right, 4);
    EXPECT_EQ(frame.bottom, 4);

    // Replayed by the platform into a world, and turned back into a host picture.
    GWorldPtr world = patternWorld(4, 4, gradient);
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    // DrawPicture draws into the current world, so the current one is saved, swapped for the
    // target and then restored.
    GetGWorld(&port, &device);
    SetGWorld(world, nullptr);
    DrawPicture(pict, &four);
    SetGWorld(port, device);
    const Pixels scaled = expected(4, 4, [](int x, int y) { return quadrant(x, y, 4, 4); });
    EXPECT_EQ(worldPixels(world), scaled);
    DisposeGWorld(world);

    // With no rectangle the host picture takes the QuickDraw picture's own 4 x 4 frame.
    Value back = adopt(RBQTUtils_RBPicFromQTPicture(pict, nullptr));
    ASSERT_FALSE(back.isNil());
    EXPECT_EQ(picturePixels(back.object()), scaled);
    Rect two{0, 0, 2, 2};
    // With a 2 x 2 rectangle the 4 x 4 recording is scaled back down to the original quadrants.
    Value smaller = adopt(RBQTUtils_RBPicFromQTPicture(pict, &two));
    ASSERT_FALSE(smaller.isNil());
    EXPECT_EQ(picturePixels(smaller.object()), expected(2, 2, [](int x, int y) { return quadrant(x, y, 2, 2); }));
    // The QuickDraw picture is killed only after both conversions have read it.
    KillPicture(pict);
    EXPECT_TRUE(adopt(RBQTUtils_RBPicFromQTPicture(nullptr, nullptr)).isNil());
}

TEST_F(GraphicsBridge, DrawingFailuresAnswerTheirCodes) {
    Value picture = adopt(quadrantPicture());
    ASSERT_FALSE(picture.isNil());
    GWorldPtr world = patternWorld(2, 2, gradient);
    // {top 0, left 0, bottom 0, right 5} is empty because it has no height.
    Rect empty{0, 0, 0, 5};
    Rect fine{0, 0, 2, 2};
    EXPECT_EQ(RBQTUtils_DrawPictInGWorld1(nullptr, world), paramErr);
    EXPECT_EQ(RBQTUtils_DrawPictInGWorld1(picture.object(), nullptr), paramErr);
    // The handle starts as a non-null value the call does not own, so a null afterwards shows that
    // the failing call cleared it.
    PicHandle pict = reinterpret_cast<PicHandle>(&fine);
    EXPECT_EQ(RBUtils_DrawRBPicture(picture.object(), world, &empty, &pict), paramErr);
    EXPECT_FALSE(pict);
    EXPECT_EQ(RBUtils_DrawRBPicture(nullptr, world, &fine, nullptr), paramErr);
    // None of the failed draws changed the world.
    EXPECT_EQ(worldPixels(world), expected(2, 2, gradient));
    DisposeGWorld(world);

    // The same non-null sentinel for the world pointer, so that the failure is seen to reset it to
    // null.
    GWorldPtr made = reinterpret_cast<GWorldPtr>(&fine);
    EXPECT_EQ(RBUtils_NewGWorldForRBPicture(picture.object(), &made, &empty, nullptr), paramErr);
    EXPECT_FALSE(made);
    EXPECT_EQ(RBUtils_NewGWorldForRBPicture(nullptr, &made, nullptr, nullptr), paramErr);
    EXPECT_EQ(RBQTUtils_DrawPictInGWorld(nullptr, &made, nullptr), paramErr);
    EXPECT_FALSE(made);
    EXPECT_EQ(RBQTUtils_DrawPicHandle(nullptr, &pict, nullptr), paramErr);
    EXPECT_FALSE(pict);
    EXPECT_EQ(RBQTUtils_DrawPicHandle(picture.object(), nullptr, nullptr), paramErr);
    // The buffer is set to the sentinel too, so each failure is seen to clear it.
    Kelvo_QDGWorldBuffer* buffer = reinterpret_cast<Kelvo_QDGWorldBuffer*>(&fine);
    EXPECT_EQ(RBQTUtils_RBPicToQDContext(nullptr, buffer, nullptr), paramErr);
    EXPECT_FALSE(buffer);
    EXPECT_EQ(RBQTUtils_RBPicToQDContext(picture.object(), buffer, &empty), paramErr);
    EXPECT_FALSE(buffer);
}

TEST_F(GraphicsBridge, MoviesAndPlayersCarryTheirPlatformObjects) {
    // An empty movie is enough to carry a platform object through the conversions.
    Movie movie = NewMovie(0);
    ASSERT_TRUE(movie);
    {
        Value hostMovie = adopt(FenraMovieToRBMovie(movie));
        ASSERT_FALSE(hostMovie.isNil());
        EXPECT_EQ(hostMovie.className(), "Movie");
        // The round trip gives back the same platform movie.
        EXPECT_EQ(FenraRBMovieToMovie(hostMovie.object()), movie);
        // A host movie given no platform movie has none.
        Value empty = host().newInstance("Movie");
        EXPECT_FALSE(FenraRBMovieToMovie(empty.object()));

        Rect bounds{0, 0, 20, 20};
        MovieController controller = NewMovieController(movie, &bounds, 0);
        ASSERT_TRUE(controller);
        // The controller goes the same way, becoming a MoviePlayer and back.
        Value player = adopt(FenraMovieControllerToRBMoviePlayer(controller));
        ASSERT_FALSE(player.isNil());
        EXPECT_EQ(player.className(), "MoviePlayer");
        EXPECT_EQ(FenraRBMoviePlayerToMovieController(player.object()), controller);
        DisposeMovieController(controller);
    }
    // The movie is disposed only after the inner scope has released the host movie that carries
    // it.
    DisposeMovie(movie);
    EXPECT_TRUE(adopt(FenraMovieToRBMovie(nullptr)).isNil());
    EXPECT_TRUE(adopt(FenraMovieControllerToRBMoviePlayer(nullptr)).isNil());
    EXPECT_FALSE(FenraRBMovieToMovie(nullptr));
    EXPECT_FALSE(FenraRBMoviePlayerToMovieController(nullptr));
    // A movie's property asked of another class gives nothing.
    Value date = host().newInstance("Date");
    EXPECT_FALSE(FenraRBMovieToMovie(date.object()));
}

TEST_F(GraphicsBridge, WindowsAreSurfacesToDrawIntoAndControlsGiveTheirBounds) {
    testsupport::ScratchDir dir("graphics-bridge");
    // A 5 x 3 window.
    CallOutcome made = host().construct("Window", {Value::integer(5), Value::integer(3)});
    ASSERT_TRUE(made.ok) << made.error;
    Value window = made.result;
    REALGraphicsSurface* surface = RBWindowToNativeWindow(window.object());
    ASSERT_TRUE(surface);
    // ARGB32 matches k32ARGBPixelFormat, so the world below can use the window's pixels as they
    // are.
    ASSERT_EQ(surface->pixelFormat, kREALSurfaceFormatARGB32);
    // Drawn by this plug-in through a world of its own over the window's pixels.
    Rect bounds{0, 0, int16_t(surface->height), int16_t(surface->width)};
    GWorldPtr over = nullptr;
    // QTNewGWorldFromPtr builds the world over the window's own buffer, so drawing into it draws
    // into the window.
    ASSERT_EQ(QTNewGWorldFromPtr(&over, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0, surface->pixels,
                                 surface->rowBytes),
              noErr);
    GWorldPtr pattern = patternWorld(5, 3, gradient);
    // srcCopy replaces the window's pixels with the gradient over the whole rectangle.
    ASSERT_EQ(CopyBits(GetPortBitMapForCopyBits(pattern), GetPortBitMapForCopyBits(over), &bounds, &bounds, srcCopy,
                       nullptr),
              noErr);
    DisposeGWorld(pattern);
    // Disposing a world made from a pointer leaves the buffer, which stays the window's.
    DisposeGWorld(over);
    EXPECT_EQ(savedByTheHost(dir, window), describePixels(5, 3, expected(5, 3, gradient)));

    std::string error;
    ASSERT_TRUE(host().setProperty(window, "Left", Value::integer(30), error)) << error;
    ASSERT_TRUE(host().setProperty(window, "Top", Value::integer(-4), error)) << error;
    // Starting from 1s shows that every edge is written.
    Rect rect{1, 1, 1, 1};
    FenraRBControlBounds(window.object(), &rect);
    // Left 30 and top -4, with the 5 x 3 size, give right 30 + 5 = 35 and bottom -4 + 3 = -1.
    EXPECT_EQ(rect.left, 30);
    EXPECT_EQ(rect.top, -4);
    EXPECT_EQ(rect.right, 35);
    EXPECT_EQ(rect.bottom, -1);
    // Edges a rectangle can hold up to its limit, and none beyond it.
    ASSERT_TRUE(host().setProperty(window, "Left", Value::integer(32762), error)) << error;
    FenraRBControlBounds(window.object(), &rect);
    EXPECT_EQ(rect.left, 32762);
    EXPECT_EQ(rect.right, 32767);
    // 32763 + 5 = 32768 does not fit, so all four edges come back 0.
    ASSERT_TRUE(host().setProperty(window, "Left", Value::integer(32763), error)) << error;
    FenraRBControlBounds(window.object(), &rect);
    EXPECT_EQ(rect.left | rect.top | rect.right | rect.bottom, 0);
    rect = Rect{1, 1, 1, 1};
    // A null control zeroes the rectangle as well.
    FenraRBControlBounds(nullptr, &rect);
    EXPECT_EQ(rect.left | rect.top | rect.right | rect.bottom, 0);
    // With a null rectangle the call has nowhere to write and must simply return.
    FenraRBControlBounds(window.object(), nullptr);
    EXPECT_FALSE(RBWindowToNativeWindow(nullptr));
}

#ifdef SYLMARK_CARBON_PICTURES
TEST_F(GraphicsBridge, TheCarbonBuildReadsBothKindsOfPictureDescription) {
    // The tarnwick picture routes must be in place for the rest of this test to mean anything.
    ASSERT_TRUE(tarnwick::pictureRoutesInstalled());
    GWorldPtr world = patternWorld(3, 2, gradient);
    Value picture = adopt(RBPictureFromGWorld(world, true));
    ASSERT_FALSE(picture.isNil());
    EXPECT_EQ(host().getProperty(picture, "Depth").asInteger(), 32);
    const Pixels drawn = expected(3, 2, gradient);
    // The same picture must read back the same under QuickDraw and CGContext descriptions.
    for (RBInteger type : {kREALPictureDescriptionQuickDraw, kREALPictureDescriptionCGContext}) {
        SCOPED_TRACE(type);
        setPictureDescriptionType(type);
        EXPECT_EQ(picturePixels(picture.object()), drawn);
    }
    // Puts back the description type that SetUp chose.
    setPictureDescriptionType(kREALPictureDescriptionQuickDraw);
    // The tarnwick entry points give nil and null for null inputs, as the shared ones do.
    EXPECT_TRUE(adopt(tarnwick::RBPictureFromGWorld(nullptr, true)).isNil());
    EXPECT_FALSE(tarnwick::RBPictureToCGImage(nullptr));
}
#endif

#ifndef SYLMARK_CARBON_PICTURES
// The host program's scripts make pictures and windows and save them; a graphics object answers
// its handle for type 5 alone.
TEST(GraphicsScripts, PicturesAndWindowsAreMadeAndSavedByScripts) {
    // A plain TEST with no fixture, so it runs without the Balance check.
    testsupport::ScratchDir dir("graphics-script");
    std::string script = R"(p = Picture.Constructor(3, 2)
print p.Width
print p.Depth
q = Picture.Constructor(2, 2, 8)
print q.Depth
g = p.Graphics
print g.Handle(4)
saved = p.Save("@OUT@/picture.png")
print saved
w = Window.Constructor(4, 1)
w.Left = 7
print w.Left
print w.Width
saved = w.Save("@OUT@/window.png")
print saved
)";
    plugintest::replaceAll(script, "@OUT@", dir.path().string());
    // In order: width 3, default depth 32, depth 8, 0 for Handle(4), the picture saved, Left 7,
    // Width 4, the window saved.
    EXPECT_EQ(plugintest::successfulOutput(plugintest::runScript(dir, script)), "3\n32\n8\n0\ntrue\n7\n4\ntrue\n");
    const std::string peer = testsupport::writePeerScript(dir, kReadPngPeer);
    // Nothing draws into either object, so every pixel of both PNGs is white.
    const std::string white = "ffffff";
    EXPECT_EQ(testsupport::run("/usr/bin/python3 " + peer + " " + dir.file("picture.png") + " 2>&1"),
              "3 2\n" + white + " " + white + " " + white + " " + white + " " + white + " " + white + "\n");
    EXPECT_EQ(testsupport::run("/usr/bin/python3 " + peer + " " + dir.file("window.png") + " 2>&1"),
              "4 1\n" + white + " " + white + " " + white + " " + white + "\n");
}
#endif
