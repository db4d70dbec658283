// The Carbon build's picture routes: host pictures made, read and built from offscreen worlds
// through the host's Carbon calls.
#include "RBCarbonGraphics.h"

#include "PlatformGeometry.h"
#include "PlatformPixelFormats.h"

#include <limits>

namespace {

// Pixels are read as 32-bit big-endian words whose first byte is unused alpha, the byte order of
// the ARGB32 surfaces readableSurface accepts.
constexpr CGBitmapInfo kSurfaceBitmapInfo = kCGImageAlphaNoneSkipFirst | kCGBitmapByteOrder32Big;

// A surface is read only when it is ARGB32, non-empty, each side fits an int16 (the QuickDraw Rect
// below takes 16-bit edges) and each row holds 4 bytes per pixel; a width of 100 needs rowBytes of
// at least 400.
bool readableSurface(const REALGraphicsSurface& s) {
    return s.pixels && s.width > 0 && s.height > 0 && s.width <= std::numeric_limits<int16_t>::max() &&
           s.height <= std::numeric_limits<int16_t>::max() && s.pixelFormat == kREALSurfaceFormatARGB32 &&
           s.rowBytes >= s.width * 4;
}

CGImageRef imageOfContext(CGContextRef context) {
    return context ? CGBitmapContextCreateImage(context) : nullptr;
}

// The image of a world's pixels through the bitmap context the platform opens over them.
CGImageRef imageOfWorld(GWorldPtr world) {
    CGContextRef context = nullptr;
    // QDBeginCGContext must succeed and give a context before QDEndCGContext is called.
    if (!world || QDBeginCGContext(world, &context) != noErr || !context) return nullptr;
    CGImageRef image = CGBitmapContextCreateImage(context);
    // The image is taken before the world's context is closed.
    QDEndCGContext(world, &context);
    return image;
}

// Runs when this file's statics are set up, so the three routes are registered before any caller
// asks for them.
const bool kInstalled = [] {
    RBInstallPictureRoutes(
        RBPictureRoutes{&tarnwick::RBPictureCreate, &tarnwick::RBPictureToCGImage, &tarnwick::RBPictureFromGWorld});
    return true;
}();

} // namespace

namespace tarnwick {

REALobject RBPictureCreate(int32_t width, int32_t height, int32_t depth) {
    // Cached after the first lookup that finds the class; a failed lookup is tried again on the
    // next call.
    static REALclassRef pictureClass = nullptr;
    if (!pictureClass) pictureClass = REALGetClassRef("Picture");
    REALobject picture = pictureClass ? REALnewInstance(pictureClass) : nullptr;
    if (!picture) return nullptr;
    using Constructor = void (*)(REALobject, RBInteger, RBInteger, RBInteger);
    auto constructor = reinterpret_cast<Constructor>(
        REALLoadObjectMethod(picture, "Constructor(w as Integer,h as integer,depth as integer)"));
    REALPictureDescription description{};
    if (constructor) constructor(picture, width, height, depth);
    // A missing constructor or a picture whose pixels cannot be read gives nil, and the new
    // instance is unlocked.
    if (!constructor || !REALGetPictureDescription(picture, &description) || !readableSurface(description.surface)) {
        REALUnlockObject(picture);
        return nullptr;
    }
    return picture;
}

CGImageRef RBPictureToCGImage(REALobject picture) {
    REALPictureDescription description{};
    if (!picture || !REALGetPictureDescription(picture, &description) || !readableSurface(description.surface))
        return nullptr;
    const REALGraphicsSurface& s = description.surface;
    // QuickDraw pictures get a world laid over their own pixels, which is disposed once the image
    // is made.
    if (description.type == kREALPictureDescriptionQuickDraw) {
        Rect bounds;
        SetRect(&bounds, 0, 0, int16_t(s.width), int16_t(s.height));
        GWorldPtr world = nullptr;
        if (QTNewGWorldFromPtr(&world, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0, s.pixels, s.rowBytes) != noErr)
            return nullptr;
        CGImageRef image = imageOfWorld(world);
        DisposeGWorld(world);
        return image;
    }
    // Any other picture type gives nil.
    if (description.type != kREALPictureDescriptionCGContext) return nullptr;
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGContextRef context = CGBitmapContextCreate(s.pixels, size_t(s.width), size_t(s.height), 8, size_t(s.rowBytes),
                                                 space, kSurfaceBitmapInfo);
    CGColorSpaceRelease(space);
    CGImageRef image = imageOfContext(context);
    if (context) CGContextRelease(context);
    return image;
}

REALobject RBPictureFromGWorld(GWorldPtr gworld, bool dispose) {
    if (!gworld) return nullptr;
    // The host's own call is asked to keep the world: the image route may still need it.
    REALobject picture = REALBuildPictureFromGWorld(gworld, 0);
    if (!picture) {
        // When the host cannot build the picture, the world's image is turned into one; the image
        // is released either way.
        if (CGImageRef image = imageOfWorld(gworld)) {
            picture = CGImageToRBPicture(image);
            CGImageRelease(image);
        }
    }
    // The world is disposed only after both routes are done with it.
    if (dispose) DisposeGWorld(gworld);
    return picture;
}

bool pictureRoutesInstalled() {
    // Reading kInstalled ties this call to the registration above.
    return kInstalled;
}

} // namespace tarnwick
