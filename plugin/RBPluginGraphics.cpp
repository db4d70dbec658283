// Conversions between host pictures, movies, players, windows and controls and the platform's
// graphics values; platform objects made over a picture's pixels belong to this plug-in.
#include "RBPluginGraphics.h"

#include "KelvoCoreGraphics.h"
#include "KelvoGraphicsDisplay.h"
#include "KelvoVideo.h"
#include "PlatformGeometry.h"
#include "PlatformPictures.h"
#include "PlatformPixelFormats.h"
#include "PlatformRegions.h"

#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace {

// Every rejected argument in this file, from a null object to a bad rectangle or a picture without
// pixels, is reported with the platform's parameter error.
constexpr OSErr kBadArgument = paramErr;
constexpr OSErr kNoMemory = memFullErr;

// The bitmap layout of a host surface: bytes A, R, G, B, the alpha byte not read (host pictures
// are opaque).
constexpr CGBitmapInfo kSurfaceBitmapInfo = kCGImageAlphaNoneSkipFirst | kCGBitmapByteOrder32Big;

// Fills the description and accepts only a 32-bit ARGB surface with pixels, a positive size and
// rows wide enough for four bytes a pixel (a width of 100 needs rowBytes of at least 400). On any
// failure the description is left zeroed or partly filled and false comes back.
bool describe(REALobject picture, REALPictureDescription& description) {
    description = REALPictureDescription{};
    if (!picture || !REALGetPictureDescription(picture, &description)) return false;
    const REALGraphicsSurface& s = description.surface;
    return s.pixels && s.width > 0 && s.height > 0 && s.pixelFormat == kREALSurfaceFormatARGB32 &&
           s.rowBytes >= s.width * 4;
}

// A bitmap context of this plug-in over a surface's pixels (the caller releases it).
CGContextRef contextOverSurface(const REALGraphicsSurface& s) {
    // The colour space is released right after creation because the context keeps what it needs;
    // the result is null when the platform refuses the layout.
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGContextRef context = CGBitmapContextCreate(s.pixels, size_t(s.width), size_t(s.height), 8,
                                                 size_t(s.rowBytes), space, kSurfaceBitmapInfo);
    CGColorSpaceRelease(space);
    return context;
}

// An offscreen world of this plug-in over a surface's pixels (the caller disposes it; the
// pixels stay the host's).
GWorldPtr worldOverSurface(const REALGraphicsSurface& s) {
    // QuickDraw rectangles hold 16-bit coordinates, so a surface wider or taller than 32767 gets
    // no world.
    if (s.width > std::numeric_limits<int16_t>::max() || s.height > std::numeric_limits<int16_t>::max())
        return nullptr;
    Rect bounds;
    SetRect(&bounds, 0, 0, int16_t(s.width), int16_t(s.height));
    GWorldPtr world = nullptr;
    // The world draws straight into the host's rows with their own rowBytes, so no pixels are
    // copied in either direction.
    if (QTNewGWorldFromPtr(&world, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0, s.pixels, s.rowBytes) != noErr)
        return nullptr;
    return world;
}

CGRect wholeSurface(const REALGraphicsSurface& s) {
    // Drawing an image into this rectangle scales it to the surface's full size whatever the
    // image's own size.
    return CGRectMake(0, 0, CGFloat(s.width), CGFloat(s.height));
}

// Draws the image over the whole surface: through a QuickDraw world for a QuickDraw picture,
// straight into a bitmap context for a context picture.
bool drawImageInto(const REALPictureDescription& description, CGImageRef image) {
    const REALGraphicsSurface& s = description.surface;
    // The QuickDraw path must end its graphics context before the world is disposed; both happen
    // on every path once the world exists.
    if (description.type == kREALPictureDescriptionQuickDraw) {
        GWorldPtr world = worldOverSurface(s);
        if (!world) return false;
        CGContextRef context = nullptr;
        bool ok = QDBeginCGContext(world, &context) == noErr && context;
        if (ok) {
            CGContextDrawImage(context, wholeSurface(s), image);
            QDEndCGContext(world, &context);
        }
        DisposeGWorld(world);
        return ok;
    }
    // Any other picture type is refused without touching its pixels.
    if (description.type != kREALPictureDescriptionCGContext) return false;
    CGContextRef context = contextOverSurface(s);
    if (!context) return false;
    CGContextDrawImage(context, wholeSurface(s), image);
    CGContextRelease(context);
    return true;
}

// Empty and inverted rectangles both fail, so (10,10)-(10,40) is rejected like a null pointer.
bool validRect(const Rect* r) {
    return r && r->right > r->left && r->bottom > r->top;
}

// The rectangle of a picture of the size, at the origin.
Rect pictureFrame(int32_t width, int32_t height) {
    // Sizes out of the 16-bit range give the all-zero rectangle, which validRect then rejects;
    // callers rely on that instead of a separate error.
    Rect r{};
    if (width > 0 && height > 0 && width <= std::numeric_limits<int16_t>::max() &&
        height <= std::numeric_limits<int16_t>::max())
        SetRect(&r, 0, 0, int16_t(width), int16_t(height));
    return r;
}

// Reads an integer handle property and turns it into a typed pointer; a null object, a failed read
// or a zero handle all give null.
template <class T> T handlePointer(REALobject object, const char* property) {
    RBInteger handle = 0;
    if (!object || !REALGetPropValue(object, property, &handle) || !handle) return nullptr;
    return static_cast<T>(REALHandlePointer(handle));
}

// A new instance of a host class looked up once.
REALobject newCachedInstance(REALclassRef& cached, const char* className) {
    // A failed lookup leaves the cache null, so the lookup is tried again on the next call.
    if (!cached) cached = REALGetClassRef(className);
    return cached ? REALnewInstance(cached) : nullptr;
}

// Sets the handle a new host object holds to the pointer; the object is released on failure.
REALobject holdPointer(REALobject object, const char* property, void* pointer) {
    RBInteger handle = 0;
    if (!object) return nullptr;
    // The handle read from the new object is where the pointer is stored, so the host object then
    // carries the platform value.
    if (!REALGetPropValue(object, property, &handle) || !REALSetHandlePointer(handle, pointer)) {
        REALUnlockObject(object);
        return nullptr;
    }
    return object;
}

// Zero-initialised, so every route starts null and the built-in conversions below run until a
// build installs its own.
RBPictureRoutes& routes() {
    static RBPictureRoutes installed{};
    return installed;
}

} // namespace

void RBInstallPictureRoutes(const RBPictureRoutes& r) {
    // The whole set is replaced; a member left null in the new set brings back the built-in path
    // for that conversion.
    routes() = r;
}

// ---- Host SDK calls made in this plug-in's platform copy ----

CGImage* REALCopyPictureCGImage(REALobject picture) {
    // The image is a snapshot of the picture's pixels taken through a bitmap context; it comes
    // from a Create call, so the caller releases it.
    REALPictureDescription description;
    if (!describe(picture, description)) return nullptr;
    CGContextRef context = contextOverSurface(description.surface);
    if (!context) return nullptr;
    CGImageRef image = CGBitmapContextCreateImage(context);
    CGContextRelease(context);
    return image;
}

// The third argument is unused. The picture is copied into the current port, scaled from its own
// bounds into the rectangle.
RBBoolean REALDrawPicturePrimitive(REALobject picture, const Rect* rect, RBBoolean) {
    REALPictureDescription description;
    if (!validRect(rect) || !describe(picture, description)) return 0;
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    // Without a current port there is nothing to draw into, and the call fails before any world is
    // made.
    GetGWorld(&port, &device);
    if (!port) return 0;
    GWorldPtr source = worldOverSurface(description.surface);
    if (!source) return 0;
    Rect sourceBounds;
    GetPortBounds(source, &sourceBounds);
    OSErr err = CopyBits(GetPortBitMapForCopyBits(source), GetPortBitMapForCopyBits(port), &sourceBounds, rect,
                         srcCopy, nullptr);
    DisposeGWorld(source);
    // The world over the picture was made while drawing; the caller's port stays current.
    SetGWorld(port, device);
    return err == noErr ? 1 : 0;
}

// Copies the world's pixels into a fresh, tightly packed buffer at the origin: bounds
// (10,20)-(110,70) give width 100, height 50 and a 20000-byte buffer whose rows are 400 bytes.
REALobject REALBuildPictureFromGWorld(OpaqueGrafPort* world, RBBoolean dispose) {
    REALobject picture = nullptr;
    Rect bounds{};
    if (world && platform::isGWorld(world) && validRect(GetPortBounds(world, &bounds))) {
        const int32_t width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
        std::vector<uint8_t> pixels;
        pixels.resize(size_t(width) * 4 * size_t(height));
        REALPictureDescription description{};
        description.type = kREALPictureDescriptionQuickDraw;
        description.surface = REALGraphicsSurface{width, height, width * 4, 32, kREALSurfaceFormatARGB32,
                                                  pixels.data()};
        // A second world over the new buffer lets CopyBits move the pixels from the source bounds
        // to the origin-based target.
        if (GWorldPtr copy = worldOverSurface(description.surface)) {
            Rect target = pictureFrame(width, height);
            if (CopyBits(GetPortBitMapForCopyBits(world), GetPortBitMapForCopyBits(copy), &bounds, &target,
                         srcCopy, nullptr) == noErr)
                picture = REALBuildPictureFromPictureDescription(&description);
            DisposeGWorld(copy);
        }
    }
    // With dispose set, the world is disposed whether or not a picture was built.
    if (dispose && world) DisposeGWorld(world);
    return picture;
}

// ---- Pictures and graphics ----

REALobject RBPictureCreate(int32_t width, int32_t height, int32_t depth) {
    // An installed route takes over creation entirely, skipping the constructor lookup and the
    // check for pixels below.
    if (routes().create) return routes().create(width, height, depth);
    static REALclassRef pictureClass = nullptr;
    REALobject picture = newCachedInstance(pictureClass, "Picture");
    if (!picture) return nullptr;
    bool built = false;
    // Depth 32 uses the two-argument constructor; every other depth, zero and odd values included,
    // goes to the three-argument one unchecked.
    if (depth == 32) {
        using Constructor = void (*)(REALobject, RBInteger, RBInteger);
        auto constructor =
            reinterpret_cast<Constructor>(REALLoadObjectMethod(picture, "Constructor(w as Integer,h as integer)"));
        if (constructor) {
            constructor(picture, width, height);
            built = true;
        }
    } else {
        using Constructor = void (*)(REALobject, RBInteger, RBInteger, RBInteger);
        auto constructor = reinterpret_cast<Constructor>(
            REALLoadObjectMethod(picture, "Constructor(w as Integer,h as integer,depth as integer)"));
        if (constructor) {
            constructor(picture, width, height, depth);
            built = true;
        }
    }
    // A picture the host refused to give pixels is no picture.
    REALPictureDescription description;
    // Without a constructor or a readable ARGB surface, the new object is released and null comes
    // back.
    if (!built || !describe(picture, description)) {
        REALUnlockObject(picture);
        return nullptr;
    }
    return picture;
}

RBInteger RBPictureGraphicsHandle(REALobject picture) {
    REALobject graphics = nullptr;
    // Each failure, including a picture without a graphics object, yields 0 rather than an error.
    if (!picture || !REALGetPropValue(picture, "graphics", &graphics) || !graphics) return 0;
    using Handle = RBInteger (*)(REALobject, RBInteger);
    auto handle = reinterpret_cast<Handle>(REALLoadObjectMethod(graphics, "Handle(Type as Integer) as Integer"));
    // The graphics object is unlocked after the call, so the value returned is only the handle,
    // not a held reference.
    RBInteger value = handle ? handle(graphics, kREALGraphicsHandleContext) : 0;
    REALUnlockObject(graphics);
    return value;
}

CGContextRef RBPictureToCGContext(REALobject picture) {
    RBInteger handle = RBPictureGraphicsHandle(picture);
    // The handle is taken to point at a surface description, and only an ARGB surface with pixels
    // gets a context, which the caller releases.
    auto* surface = handle ? static_cast<REALGraphicsSurface*>(REALHandlePointer(handle)) : nullptr;
    if (!surface || surface->pixelFormat != kREALSurfaceFormatARGB32 || !surface->pixels) return nullptr;
    return contextOverSurface(*surface);
}

CGImageRef RBPictureToCGImage(REALobject picture) {
    // Without a route, the image is a copy of the pixels made through REALCopyPictureCGImage.
    if (routes().toCGImage) return routes().toCGImage(picture);
    return REALCopyPictureCGImage(picture);
}

REALobject CGContextToRBPicture(CGContextRef context) {
    if (!context) return nullptr;
    // Only bitmap contexts report a size; any other context reads as zero and is refused here.
    const size_t width = CGBitmapContextGetWidth(context), height = CGBitmapContextGetHeight(context);
    if (!width || !height || width > size_t(std::numeric_limits<int16_t>::max()) ||
        height > size_t(std::numeric_limits<int16_t>::max()))
        return nullptr;
    // The context's pixels as the host reads them: 32-bit ARGB rows, drawn from its image.
    CGImageRef image = CGBitmapContextCreateImage(context);
    if (!image) return nullptr;
    REALPictureDescription description{};
    description.type = kREALPictureDescriptionCGContext;
    // Every byte starts at 0xFF, so any area the drawn image leaves uncovered or transparent reads
    // as opaque white.
    std::vector<uint8_t> pixels(width * 4 * height, 0xFF);
    description.surface = REALGraphicsSurface{int32_t(width), int32_t(height), int32_t(width * 4), 32,
                                              kREALSurfaceFormatARGB32, pixels.data()};
    REALobject picture = nullptr;
    // Marking the description as a context picture sends drawImageInto down its bitmap-context
    // path.
    if (drawImageInto(description, image)) picture = REALBuildPictureFromPictureDescription(&description);
    CGImageRelease(image);
    return picture;
}

// Unlike CGContextToRBPicture, this path is bounded only by 32-bit sizes, and the picture's own
// check on its surface decides the rest.
REALobject CGImageToRBPicture(CGImageRef image) {
    if (!image) return nullptr;
    const size_t width = CGImageGetWidth(image), height = CGImageGetHeight(image);
    if (width > size_t(std::numeric_limits<int32_t>::max()) || height > size_t(std::numeric_limits<int32_t>::max()))
        return nullptr;
    // The image's bits per pixel choose the constructor, so a 32-bit image gets the two-argument
    // one and any other depth is passed on.
    REALobject picture = RBPictureCreate(int32_t(width), int32_t(height), int32_t(CGImageGetBitsPerPixel(image)));
    REALPictureDescription description;
    // A picture that was created but could not be filled is released rather than returned blank.
    if (!picture || !describe(picture, description) || !drawImageInto(description, image)) {
        if (picture) REALUnlockObject(picture);
        return nullptr;
    }
    return picture;
}

REALobject RBPictureFromGWorld(GWorldPtr gworld, bool dispose) {
    if (routes().fromGWorld) return routes().fromGWorld(gworld, dispose);
    REALobject picture = nullptr;
    CGContextRef context = nullptr;
    // The world's pixels are read through its graphics context, which is ended before the image is
    // turned into a picture.
    if (gworld && QDBeginCGContext(gworld, &context) == noErr && context) {
        CGImageRef image = CGBitmapContextCreateImage(context);
        QDEndCGContext(gworld, &context);
        if (image) {
            picture = CGImageToRBPicture(image);
            CGImageRelease(image);
        }
    }
    // The world is disposed with dispose set even when no picture came out of it.
    if (dispose && gworld) DisposeGWorld(gworld);
    return picture;
}

void RBUtils_GetPictDimensions(REALobject picture, int32_t& width, int32_t& height) {
    // Both outputs are zero when the picture is missing or has no usable surface, which callers
    // test as failure.
    width = height = 0;
    REALPictureDescription description;
    if (!describe(picture, description)) return;
    width = description.surface.width;
    height = description.surface.height;
}

OSErr RBUtils_DrawRBPicture(REALobject picture, GWorldPtr gworld, const Rect* rect, PicHandle* pict) {
    if (pict) *pict = nullptr;
    // The pointer for the recording is cleared first, so it is null on every failure return.
    if (!picture || !gworld || !platform::isGWorld(gworld) || !validRect(rect)) return kBadArgument;
    CGrafPtr savedPort = nullptr;
    GDHandle savedDevice = nullptr;
    GetGWorld(&savedPort, &savedDevice);
    // The target world becomes current so the picture is drawn, and optionally recorded, into it;
    // the caller's port and device are put back at the end.
    SetGWorld(gworld, nullptr);
    PicHandle recording = nullptr;
    OSErr err = noErr;
    if (pict) {
        recording = OpenPicture(rect);
        // When the platform reports no error for a failed recording, a memory error is returned
        // instead.
        if (!recording) err = QDError() ? QDError() : kNoMemory;
    }
    if (err == noErr && !REALDrawPicturePrimitive(picture, rect, 0)) err = kBadArgument;
    if (recording) {
        // The recording must be closed before it is kept or killed; it reaches the caller only
        // when the drawing succeeded.
        ClosePicture();
        if (err == noErr)
            *pict = recording;
        else
            KillPicture(recording);
    }
    SetGWorld(savedPort, savedDevice);
    return err;
}

OSErr RBQTUtils_DrawPictInGWorld1(REALobject picture, GWorldPtr gworld) {
    if (!picture || !gworld || !platform::isGWorld(gworld)) return kBadArgument;
    Rect bounds{};
    // The picture is drawn scaled to the world's whole bounds.
    if (!validRect(GetPortBounds(gworld, &bounds))) return kBadArgument;
    return RBUtils_DrawRBPicture(picture, gworld, &bounds, nullptr);
}

OSErr RBUtils_NewGWorldForRBPicture(REALobject picture, GWorldPtr* gworld, const Rect* rect, Rect* bounds) {
    if (gworld) *gworld = nullptr;
    if (!gworld) return kBadArgument;
    int32_t width = 0, height = 0;
    RBUtils_GetPictDimensions(picture, width, height);
    if (!width || !height) return kBadArgument;
    // A given rectangle is used as is; otherwise a 640x480 picture gives (0,0)-(640,480), and
    // pictures over 32767 on a side fall out through validRect.
    Rect frame = rect ? *rect : pictureFrame(width, height);
    if (!validRect(&frame)) return kBadArgument;
    GWorldPtr world = nullptr;
    OSErr err = QTNewGWorld(&world, k32ARGBPixelFormat, &frame, nullptr, nullptr, 0);
    if (err != noErr) return err;
    // The pixels stay locked in the returned world, which the caller disposes; on a lock failure
    // the world is disposed here.
    if (!LockPixels(GetGWorldPixMap(world))) {
        err = QDError() ? QDError() : kBadArgument;
        DisposeGWorld(world);
        return err;
    }
    *gworld = world;
    if (bounds) *bounds = frame;
    return noErr;
}

OSErr RBQTUtils_DrawPictInGWorld(REALobject picture, GWorldPtr* gworld, const Rect* rect) {
    Rect bounds{};
    OSErr err = RBUtils_NewGWorldForRBPicture(picture, gworld, rect, &bounds);
    if (err != noErr) return err;
    err = RBUtils_DrawRBPicture(picture, *gworld, &bounds, nullptr);
    // On a draw failure the new world is disposed and cleared, so the caller gets a world only on
    // success.
    if (err != noErr) {
        DisposeGWorld(*gworld);
        *gworld = nullptr;
    }
    return err;
}

OSErr RBQTUtils_DrawPicHandle(REALobject picture, PicHandle* pict, const Rect* rect) {
    if (pict) *pict = nullptr;
    if (!pict) return kBadArgument;
    GWorldPtr world = nullptr;
    Rect bounds{};
    OSErr err = RBUtils_NewGWorldForRBPicture(picture, &world, rect, &bounds);
    if (err != noErr) return err;
    err = RBUtils_DrawRBPicture(picture, world, &bounds, pict);
    // The world only serves the drawing and is disposed on every path after it was made; only the
    // recorded picture reaches the caller.
    DisposeGWorld(world);
    if (err == noErr && !*pict) err = kNoMemory;
    return err;
}

OSErr RBQTUtils_RBPicToQDContext(REALobject picture, Kelvo_QDGWorldBuffer*& buffer, const Rect* size) {
    buffer = nullptr;
    int32_t width = 0, height = 0;
    RBUtils_GetPictDimensions(picture, width, height);
    if (!width || !height) return kBadArgument;
    // A given size sets only the buffer's width and height, so (5,5)-(105,55) gives a 100x50
    // buffer and its origin is ignored.
    if (size) {
        if (!validRect(size)) return kBadArgument;
        width = size->right - size->left;
        height = size->bottom - size->top;
    }
    auto* made = new (std::nothrow) Kelvo_QDGWorldBuffer(width, height, k32ARGBPixelFormat);
    if (!made) return kNoMemory;
    // A buffer with no world and no recorded error is reported as out of memory.
    OSErr err = made->qtObjIsValid() && made->buffer() ? OSErr(0) : OSErr(made->Error() ? made->Error() : kNoMemory);
    // The whole picture is drawn scaled into the buffer's bounds; on failure the buffer is deleted
    // and the out parameter stays null.
    if (err == noErr) err = RBQTUtils_DrawPictInGWorld1(picture, made->buffer());
    if (err != noErr) {
        delete made;
        return err;
    }
    buffer = made;
    return noErr;
}

REALobject RBQTUtils_RBPicFromQTPicture(PicHandle pict, const Rect* rect) {
    Rect frame{};
    if (!pict || QDGetPictureBounds(pict, &frame) != noErr || !validRect(&frame)) return nullptr;
    Rect target = rect ? *rect : frame;
    if (!validRect(&target)) return nullptr;
    // The world is sized and placed at the rectangle the transform gives as its destination for
    // the picture's frame and the target.
    Kelvo_DisplayTransform transform{Kelvo_Rect(frame), Kelvo_Rect(target)};
    Rect destination = *transform.DstRect();
    // The world is the destination's size with its origin at the destination's corner.
    GWorldPtr world = nullptr;
    if (QTNewGWorld(&world, k32ARGBPixelFormat, &destination, nullptr, nullptr, 0) != noErr) return nullptr;
    CGrafPtr savedPort = nullptr;
    GDHandle savedDevice = nullptr;
    GetGWorld(&savedPort, &savedDevice);
    SetGWorld(world, nullptr);
    // Erased first, so any area the recorded picture leaves undrawn does not keep the new world's
    // initial contents.
    EraseRect(&destination);
    DrawPicture(pict, &destination);
    SetGWorld(savedPort, savedDevice);
    // Passing true hands the world over, and RBPictureFromGWorld disposes it whatever the result.
    return RBPictureFromGWorld(world, true);
}

// ---- Movies, windows and controls ----

MovieController FenraRBMoviePlayerToMovieController(REALobject player) {
    // The controller pointer is stored behind the player's integer property of that name; zero
    // gives null.
    return handlePointer<MovieController>(player, "QTMovieController");
}

REALobject FenraMovieControllerToRBMoviePlayer(MovieController controller) {
    if (!controller) return nullptr;
    static REALclassRef playerClass = nullptr;
    // A player whose handle cannot be set is released, and null comes back.
    return holdPointer(newCachedInstance(playerClass, "MoviePlayer"), "QTMovieController", controller);
}

Movie FenraRBMovieToMovie(REALobject movie) {
    return handlePointer<Movie>(movie, "Handle");
}

REALobject FenraMovieToRBMovie(Movie movie) {
    if (!movie) return nullptr;
    static REALclassRef movieClass = nullptr;
    REALobject object = newCachedInstance(movieClass, "Movie");
    if (!object) return nullptr;
    REALSetMovieMovie(object, movie);
    // Reading the movie back confirms the host accepted it; a mismatch releases the new object.
    if (FenraRBMovieToMovie(object) != movie) {
        REALUnlockObject(object);
        return nullptr;
    }
    return object;
}

REALGraphicsSurface* RBWindowToNativeWindow(REALobject window) {
    // Returns whatever the window's Handle property points to, typed as a surface description;
    // zero gives null.
    return handlePointer<REALGraphicsSurface*>(window, "Handle");
}

void FenraRBControlBounds(REALobject control, Rect* rect) {
    if (!rect) return;
    *rect = Rect{};
    if (!control) return;
    // A property that cannot be read keeps its zero.
    RBInteger left = 0, top = 0, width = 0, height = 0;
    REALGetPropValue(control, "left", &left);
    REALGetPropValue(control, "top", &top);
    REALGetPropValue(control, "width", &width);
    REALGetPropValue(control, "height", &height);
    // A rectangle that cannot hold the edges is refused (left zeroed) rather than wrapped elsewhere.
    const int64_t right = int64_t(left) + width, bottom = int64_t(top) + height;
    auto fits = [](int64_t v) {
        return v >= std::numeric_limits<int16_t>::min() && v <= std::numeric_limits<int16_t>::max();
    };
    if (!fits(left) || !fits(top) || !fits(right) || !fits(bottom)) return;
    SetRect(rect, int16_t(left), int16_t(top), int16_t(right), int16_t(bottom));
}
