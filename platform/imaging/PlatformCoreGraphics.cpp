// The Core Graphics stand-in: colour spaces, data providers, images and bitmap contexts.
#include "PlatformCoreGraphics.h"

#include "PlatformGWorlds.h"
#include "PlatformPixelFormats.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// Each kind of object gets its own fixed ID; the *GetTypeID functions return these same values and
// checked() compares against them, so two kinds sharing a value would let one pass for the other.
enum : CFTypeID {
    kColorSpaceTypeID = 201,
    kDataProviderTypeID = 202,
    kImageTypeID = 203,
    kContextTypeID = 204,
};

// A shared string constant, never counted nor deleted.
struct ConstantString {
    // The constants are globals, so no release may ever delete them; marking them immortal is what
    // lets CGColorSpaceCopyName retain one and hand it out.
    explicit ConstantString(const char* text) : string(text) { string.immortal = true; }
    CFLiteString string;
};

ConstantString gGenericRGB("kCGColorSpaceGenericRGB");
ConstantString gGenericGray("kCGColorSpaceGenericGray");
ConstantString gGenericCMYK("kCGColorSpaceGenericCMYK");

} // namespace

// A named colour space stores one of these pointers as its name and never a copy, so its name and
// the constant are the same object.
const CFStringRef kCGColorSpaceGenericRGB = &gGenericRGB.string;
const CFStringRef kCGColorSpaceGenericGray = &gGenericGray.string;
const CFStringRef kCGColorSpaceGenericCMYK = &gGenericCMYK.string;

// Holds only a model and an optional name; componentsOf derives the channel count from the model.
struct CGLiteColorSpace final : CFLiteObject {
    CFTypeID typeID() const override { return kColorSpaceTypeID; }
    CGColorSpaceModel model = kCGColorSpaceModelRGB;
    CFStringRef name = nullptr; // a constant, or null for device spaces
};

struct CGLiteDataProvider final : CFLiteObject {
    // The provider never copies or frees the bytes itself: when it is destroyed, the caller's
    // callback, if any, gets back the info, data and size given at creation.
    ~CGLiteDataProvider() override {
        if (release) release(info, data, size);
    }
    CFTypeID typeID() const override { return kDataProviderTypeID; }
    void* info = nullptr;
    const void* data = nullptr;
    size_t size = 0;
    CGDataProviderReleaseDataCallback release = nullptr;
};

// What an image and a bitmap context both hold: the size and the layout of their pixels.
struct CGBitmapShape {
    // Shared base, so shapeOf can return an image's or a context's fields as one reference and
    // pixelsOf can copy them; the owner holds a retain on space, dropped in its destructor.
    size_t width = 0, height = 0, bitsPerComponent = 0, bitsPerPixel = 0, bytesPerRow = 0;
    CGColorSpaceRef space = nullptr;
    CGBitmapInfo bitmapInfo = 0;
};

struct CGImage final : CFLiteObject, CGBitmapShape {
    ~CGImage() override {
        // Drops the space and provider retains taken in CGImageCreate.
        CGColorSpaceRelease(space);
        CGDataProviderRelease(provider);
    }
    CFTypeID typeID() const override { return kImageTypeID; }
    CGDataProviderRef provider = nullptr;
    // Tells a missing decode array apart from one that is all zero.
    bool hasDecode = false;
    // Eight slots are enough because decodeValuesOf caps its count at 8, so the copy in
    // CGImageCreate stays in bounds.
    CGFloat decode[8] = {};
    bool interpolate = false;
};

struct CGContext final : CFLiteObject, CGBitmapShape {
    ~CGContext() override {
        // Runs the caller's callback first, then frees the buffer only if it was calloc'd in
        // CGBitmapContextCreateWithData, then drops the space retain.
        if (release) release(releaseInfo, data);
        if (ownsData) std::free(data);
        CGColorSpaceRelease(space);
    }
    CFTypeID typeID() const override { return kContextTypeID; }
    void* data = nullptr;
    bool ownsData = false;
    CGBitmapContextReleaseDataCallback release = nullptr;
    void* releaseInfo = nullptr;
    // Floats in the range 0 to 1 as set by CGContextSetRGBFillColor; unit8 turns them into bytes
    // only when a fill happens. The default is opaque black.
    CGFloat fill[4] = {0, 0, 0, 1}; // R, G, B, A
};

namespace {

// Asked through CFGetTypeID: called on a final class, typeID would be bound to that class's own
// at compile time, and an object of another kind passed as one would pass.
template <class T> T* checked(T* object, CFTypeID id) {
    // Gives null both for a null pointer and for an object of another kind, so callers test one
    // pointer.
    return object && CFGetTypeID(object) == id ? object : nullptr;
}

// The shape of an image or a context; all zero for anything else.
const CGBitmapShape kNoShape;
// Returning the all-zero kNoShape makes every shape getter answer 0 or null for a wrong or null
// argument instead of failing.
const CGBitmapShape& shapeOf(CGImageRef image) {
    image = checked(image, kImageTypeID);
    return image ? *image : kNoShape;
}
const CGBitmapShape& shapeOf(CGContextRef context) {
    context = checked(context, kContextTypeID);
    return context ? *context : kNoShape;
}

CGColorSpaceRef newSpace(CGColorSpaceModel model, CFStringRef name) {
    // Allocation failure gives null rather than throwing.
    auto* space = new (std::nothrow) CGLiteColorSpace;
    if (!space) return nullptr;
    space->model = model;
    space->name = name;
    return space;
}

size_t componentsOf(CGColorSpaceRef space) {
    // A null space or an unknown model gives 0, which pixelBitsFor then treats as a bad
    // combination.
    switch (space ? space->model : kCGColorSpaceModelUnknown) {
    case kCGColorSpaceModelMonochrome:
        return 1;
    case kCGColorSpaceModelRGB:
        return 3;
    case kCGColorSpaceModelCMYK:
        return 4;
    default:
        return 0;
    }
}

bool goodComponentBits(size_t bits) {
    return bits == 1 || bits == 2 || bits == 4 || bits == 5 || bits == 8 || bits == 16 || bits == 32;
}

// Bits a pixel needs for the space, the alpha and the component size; 0 for a bad combination.
size_t pixelBitsFor(CGColorSpaceRef space, CGBitmapInfo info, size_t bitsPerComponent) {
    const size_t components = componentsOf(space);
    const CGImageAlphaInfo alpha = info & kCGBitmapAlphaInfoMask;
    // Alpha values above kCGImageAlphaOnly, the highest alpha kind, are refused.
    if (components == 0 || alpha > kCGImageAlphaOnly || !goodComponentBits(bitsPerComponent)) return 0;
    // Five-bit components exist only as 16-bit RGB, whatever the alpha: 15 bits of colour in a
    // 16-bit pixel.
    if (bitsPerComponent == 5) return components == 3 ? 16 : 0;
    const size_t extra = alpha == kCGImageAlphaNone ? 0 : 1;
    if (alpha == kCGImageAlphaOnly) return bitsPerComponent;
    // For example 8-bit RGB with kCGImageAlphaPremultipliedLast needs 8 * (3 + 1) = 32 bits,
    // without alpha 8 * 3 = 24, and alpha-only 8-bit needs just 8.
    return bitsPerComponent * (components + extra);
}

// How many values a decode array holds: a pair for each colour and one for a real alpha.
size_t decodeValuesOf(CGColorSpaceRef space, CGBitmapInfo info) {
    const CGImageAlphaInfo alpha = info & kCGBitmapAlphaInfoMask;
    // For example RGB with kCGImageAlphaPremultipliedFirst gives 6 + 2 = 8 values; the skip kinds
    // count as no alpha, so kCGImageAlphaNoneSkipLast RGB gives 6.
    size_t values = 2 * componentsOf(space);
    if (alpha != kCGImageAlphaNone && alpha != kCGImageAlphaNoneSkipFirst &&
        alpha != kCGImageAlphaNoneSkipLast)
        values += 2;
    // CMYK with alpha would be 10; capping at 8 keeps the copy into CGImage::decode in bounds.
    return std::min<size_t>(values, 8);
}

bool fitsSize(size_t width, size_t height) {
    // Zero sizes are refused, which also keeps height - 1 in CGImageCreate from wrapping; the
    // 0x7FFFFFFF cap lets the later int32_t casts of width and height hold.
    return width > 0 && height > 0 && width <= 0x7FFFFFFF && height <= 0x7FFFFFFF;
}

} // namespace

// These return the same constants checked() compares against.
CFTypeID CGColorSpaceGetTypeID() {
    return kColorSpaceTypeID;
}
CFTypeID CGDataProviderGetTypeID() {
    return kDataProviderTypeID;
}
CFTypeID CGImageGetTypeID() {
    return kImageTypeID;
}
CFTypeID CGContextGetTypeID() {
    return kContextTypeID;
}

// ---------------------------------------------------------------------------------------------
// Colour spaces

CGColorSpaceRef CGColorSpaceCreateWithName(CFStringRef name) {
    // A null or unrecognised name gives null. Named spaces keep the constant as their name so
    // CGColorSpaceCopyName can return it; the device spaces below keep null.
    if (!name) return nullptr;
    if (CFEqual(name, kCGColorSpaceGenericRGB))
        return newSpace(kCGColorSpaceModelRGB, kCGColorSpaceGenericRGB);
    if (CFEqual(name, kCGColorSpaceGenericGray))
        return newSpace(kCGColorSpaceModelMonochrome, kCGColorSpaceGenericGray);
    if (CFEqual(name, kCGColorSpaceGenericCMYK))
        return newSpace(kCGColorSpaceModelCMYK, kCGColorSpaceGenericCMYK);
    return nullptr;
}

CGColorSpaceRef CGColorSpaceCreateDeviceRGB() {
    return newSpace(kCGColorSpaceModelRGB, nullptr);
}
CGColorSpaceRef CGColorSpaceCreateDeviceGray() {
    return newSpace(kCGColorSpaceModelMonochrome, nullptr);
}
CGColorSpaceRef CGColorSpaceCreateDeviceCMYK() {
    return newSpace(kCGColorSpaceModelCMYK, nullptr);
}

// Retain and release accept null; retain returns its argument so it can be used inline, as
// CGImageCreate does.
CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space) {
    if (space) CFRetain(space);
    return space;
}
void CGColorSpaceRelease(CGColorSpaceRef space) {
    if (space) CFRelease(space);
}
size_t CGColorSpaceGetNumberOfComponents(CGColorSpaceRef space) {
    return componentsOf(checked(space, kColorSpaceTypeID));
}
CGColorSpaceModel CGColorSpaceGetModel(CGColorSpaceRef space) {
    space = checked(space, kColorSpaceTypeID);
    return space ? space->model : kCGColorSpaceModelUnknown;
}
// Caller receives a retained reference and must release it; a device space or a wrong object gives
// null.
CFStringRef CGColorSpaceCopyName(CGColorSpaceRef space) {
    space = checked(space, kColorSpaceTypeID);
    if (!space || !space->name) return nullptr;
    CFRetain(space->name);
    return space->name;
}

// ---------------------------------------------------------------------------------------------
// Data providers

CGDataProviderRef CGDataProviderCreateWithData(void* info, const void* data, size_t size,
                                               CGDataProviderReleaseDataCallback releaseData) {
    // Null data is accepted only with a size of zero. The bytes are referenced, not copied, so
    // they must outlive the provider until the release callback runs.
    if (!data && size > 0) return nullptr;
    auto* provider = new (std::nothrow) CGLiteDataProvider;
    if (!provider) return nullptr;
    provider->info = info;
    provider->data = data;
    provider->size = size;
    provider->release = releaseData;
    return provider;
}

CGDataProviderRef CGDataProviderRetain(CGDataProviderRef provider) {
    if (provider) CFRetain(provider);
    return provider;
}
void CGDataProviderRelease(CGDataProviderRef provider) {
    if (provider) CFRelease(provider);
}
CFDataRef CGDataProviderCopyData(CGDataProviderRef provider) {
    provider = checked(provider, kDataProviderTypeID);
    // Sizes above INT32_MAX are refused before the CFIndex cast; the bytes are copied into a new
    // CFData the caller owns.
    if (!provider || provider->size > size_t(INT32_MAX)) return nullptr;
    return CFDataCreate(kCFAllocatorDefault, static_cast<const UInt8*>(provider->data),
                        CFIndex(provider->size));
}

// ---------------------------------------------------------------------------------------------
// Images

CGImageRef CGImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                         size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo bitmapInfo,
                         CGDataProviderRef provider, const CGFloat* decode, bool shouldInterpolate,
                         CGColorRenderingIntent) {
    // Both objects are type-checked before use; the rendering intent parameter is unnamed and
    // ignored.
    space = checked(space, kColorSpaceTypeID);
    provider = checked(provider, kDataProviderTypeID);
    if (!space || !provider || !fitsSize(width, height)) return nullptr;
    const size_t needed = pixelBitsFor(space, bitmapInfo, bitsPerComponent);
    // bitsPerPixel may exceed what the format needs, leaving padding: 8-bit RGB without alpha
    // needs 24 but 32 is accepted. Five-bit pixels must be exactly 16.
    if (needed == 0 || bitsPerPixel < needed || (bitsPerComponent == 5 && bitsPerPixel != 16)) return nullptr;
    // Computed in 64 bits so a large width times bitsPerPixel cannot wrap a 32-bit size_t. Width
    // 10 at 1 bit per pixel gives 10 bits, rounded up to 2 bytes.
    const uint64_t rowBits = uint64_t(width) * bitsPerPixel;
    const uint64_t rowNeeded = (rowBits + 7) / 8;
    if (bytesPerRow < rowNeeded) return nullptr;
    // The last row needs only its own bytes, not a full stride: height 4, bytesPerRow 16 and
    // rowNeeded 12 require 16 * 3 + 12 = 60 bytes.
    if (uint64_t(provider->size) < uint64_t(bytesPerRow) * (height - 1) + rowNeeded) return nullptr;
    auto* image = new (std::nothrow) CGImage;
    if (!image) return nullptr;
    // Fills every shape field at once through the base; the space is retained here and released by
    // ~CGImage.
    static_cast<CGBitmapShape&>(*image) = {
        width, height, bitsPerComponent, bitsPerPixel, bytesPerRow, CGColorSpaceRetain(space), bitmapInfo};
    image->provider = CGDataProviderRetain(provider);
    if (decode) {
        image->hasDecode = true;
        // Copies only as many values as the space and alpha call for, so the caller's array must
        // hold at least that many.
        std::memcpy(image->decode, decode, sizeof(CGFloat) * decodeValuesOf(space, bitmapInfo));
    }
    image->interpolate = shouldInterpolate;
    return image;
}

CGImageRef CGImageRetain(CGImageRef image) {
    if (image) CFRetain(image);
    return image;
}
void CGImageRelease(CGImageRef image) {
    if (image) CFRelease(image);
}
size_t CGImageGetWidth(CGImageRef image) {
    // These getters go through shapeOf, so a null or non-image argument yields 0 or null.
    return shapeOf(image).width;
}
size_t CGImageGetHeight(CGImageRef image) {
    return shapeOf(image).height;
}
size_t CGImageGetBitsPerComponent(CGImageRef image) {
    return shapeOf(image).bitsPerComponent;
}
size_t CGImageGetBitsPerPixel(CGImageRef image) {
    return shapeOf(image).bitsPerPixel;
}
size_t CGImageGetBytesPerRow(CGImageRef image) {
    return shapeOf(image).bytesPerRow;
}
// Returned without a retain; it stays valid only while the image lives.
CGColorSpaceRef CGImageGetColorSpace(CGImageRef image) {
    return shapeOf(image).space;
}
CGBitmapInfo CGImageGetBitmapInfo(CGImageRef image) {
    return shapeOf(image).bitmapInfo;
}
CGImageAlphaInfo CGImageGetAlphaInfo(CGImageRef image) {
    // The alpha kind is the masked low part of the bitmap info.
    return CGImageGetBitmapInfo(image) & kCGBitmapAlphaInfoMask;
}
CGDataProviderRef CGImageGetDataProvider(CGImageRef image) {
    image = checked(image, kImageTypeID);
    // Returned without a retain, like the colour space.
    return image ? image->provider : nullptr;
}
const CGFloat* CGImageGetDecode(CGImageRef image) {
    image = checked(image, kImageTypeID);
    // Points into the image's own array, valid while the image lives; null when none was given.
    return image && image->hasDecode ? image->decode : nullptr;
}
bool CGImageGetShouldInterpolate(CGImageRef image) {
    image = checked(image, kImageTypeID);
    return image && image->interpolate;
}

// ---------------------------------------------------------------------------------------------
// Bitmap contexts

CGContextRef CGBitmapContextCreateWithData(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                           size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo bitmapInfo,
                                           CGBitmapContextReleaseDataCallback releaseCallback,
                                           void* releaseInfo) {
    // Unlike CGImageCreate, the pixel size is derived here from the space, alpha and component
    // size rather than passed in.
    space = checked(space, kColorSpaceTypeID);
    if (!space || !fitsSize(width, height)) return nullptr;
    const size_t bitsPerPixel = pixelBitsFor(space, bitmapInfo, bitsPerComponent);
    if (bitsPerPixel == 0) return nullptr;
    const uint64_t rowNeeded = (uint64_t(width) * bitsPerPixel + 7) / 8;
    // With no buffer and no stride given, the row is rounded up to a multiple of 16 bytes: width
    // 10 at 32 bits needs 40 bytes and gets 48. A caller-supplied buffer with stride 0 fails the
    // next check.
    if (!data && bytesPerRow == 0) bytesPerRow = size_t((rowNeeded + 15) & ~uint64_t(15));
    // Capping the whole buffer at INT32_MAX keeps bytesPerRow * height small enough for calloc
    // here and for the copy in CGBitmapContextCreateImage.
    if (bytesPerRow < rowNeeded || uint64_t(bytesPerRow) * height > uint64_t(INT32_MAX)) return nullptr;
    // The unique_ptr deletes the context on the early return below; at that point space is still
    // null and release unset, so the destructor releases nothing.
    std::unique_ptr<CGContext> context(new (std::nothrow) CGContext);
    if (!context) return nullptr;
    if (!data) {
        // Zero-filled, so a new context starts with every byte 0.
        data = std::calloc(bytesPerRow * height, 1);
        if (!data) return nullptr;
        // Only a buffer allocated here is freed by the destructor; a caller's buffer is left to
        // its release callback.
        context->ownsData = true;
    }
    context->data = data;
    static_cast<CGBitmapShape&>(*context) = {
        width, height, bitsPerComponent, bitsPerPixel, bytesPerRow, CGColorSpaceRetain(space), bitmapInfo};
    context->release = releaseCallback;
    context->releaseInfo = releaseInfo;
    return context.release();
}

// Same as the call with data, without a release callback.
CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo bitmapInfo) {
    return CGBitmapContextCreateWithData(data, width, height, bitsPerComponent, bytesPerRow, space,
                                         bitmapInfo, nullptr, nullptr);
}

CGContextRef CGContextRetain(CGContextRef context) {
    if (context) CFRetain(context);
    return context;
}
void CGContextRelease(CGContextRef context) {
    if (context) CFRelease(context);
}
void* CGBitmapContextGetData(CGContextRef context) {
    // The buffer is returned writable and without copying; it belongs to the context or to the
    // caller who supplied it.
    context = checked(context, kContextTypeID);
    return context ? context->data : nullptr;
}
size_t CGBitmapContextGetWidth(CGContextRef context) {
    return shapeOf(context).width;
}
size_t CGBitmapContextGetHeight(CGContextRef context) {
    return shapeOf(context).height;
}
size_t CGBitmapContextGetBitsPerComponent(CGContextRef context) {
    return shapeOf(context).bitsPerComponent;
}
size_t CGBitmapContextGetBitsPerPixel(CGContextRef context) {
    return shapeOf(context).bitsPerPixel;
}
size_t CGBitmapContextGetBytesPerRow(CGContextRef context) {
    return shapeOf(context).bytesPerRow;
}
CGColorSpaceRef CGBitmapContextGetColorSpace(CGContextRef context) {
    return shapeOf(context).space;
}
CGBitmapInfo CGBitmapContextGetBitmapInfo(CGContextRef context) {
    return shapeOf(context).bitmapInfo;
}
CGImageAlphaInfo CGBitmapContextGetAlphaInfo(CGContextRef context) {
    return CGBitmapContextGetBitmapInfo(context) & kCGBitmapAlphaInfoMask;
}

// ---------------------------------------------------------------------------------------------
// Contexts over offscreen worlds

OSStatus QDBeginCGContext(CGrafPtr port, CGContextRef* context) {
    // Rejecting a null out-pointer first, then clearing it, means every later failure leaves the
    // caller holding null.
    if (!context) return paramErr;
    *context = nullptr;
    // Only an offscreen world qualifies, and only one context per port at a time.
    if (!platform::isGWorld(port) || port->cgContext) return paramErr;
    const PixMap& map = **port->portPixMap;
    const platform::PixelFormatInfo* info = platform::pixelFormatInfo(map.pixelFormat);
    // Only pixel formats flagged as compatible can be wrapped; others give cDepthErr.
    if (!info || !info->cgBitmapContextCompatible) return cDepthErr;
    // The space is always generic RGB; the context takes its own retain, so this one is dropped
    // right after creation.
    CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB);
    if (!space) return memFullErr;
    // Subtracting in int32_t keeps short bounds from overflowing; a negative extent becomes a huge
    // size_t that fitsSize refuses.
    const size_t width = size_t(int32_t(map.bounds.right) - map.bounds.left);
    const size_t height = size_t(int32_t(map.bounds.bottom) - map.bounds.top);
    // The context draws straight into the pixmap's memory, with no copy and no release callback,
    // so the world's pixels must outlive the context.
    CGContextRef made = CGBitmapContextCreate(map.baseAddr, width, height, size_t(info->componentBits),
                                              size_t(QTGetPixMapPtrRowBytes(const_cast<PixMap*>(&map))),
                                              space, info->cgBitmapInfo);
    CGColorSpaceRelease(space);
    // Any creation failure is reported as paramErr.
    if (!made) return paramErr;
    // Stored on the port so QDEndCGContext can check that the same context is handed back.
    port->cgContext = made;
    *context = made;
    return noErr;
}

OSStatus QDEndCGContext(CGrafPtr port, CGContextRef* context) {
    // The context passed back must be the one this port holds; ending drops the port's reference
    // and clears both pointers.
    if (!context || !platform::isGWorld(port) || !port->cgContext || *context != port->cgContext)
        return paramErr;
    CGContextRelease(port->cgContext);
    port->cgContext = nullptr;
    *context = nullptr;
    return noErr;
}

// ---------------------------------------------------------------------------------------------
// Pixels of images and contexts as pictures

namespace {

// The shape plus a read pointer, so images and contexts share one conversion path.
struct CGPixels : CGBitmapShape {
    const uint8_t* data = nullptr;
};

// Where a pixel's grey or R, G and B bytes and its alpha byte lie (alphaAt -1: no alpha).
struct CGLayout {
    // Bytes per pixel, colour channels (1 or 3), byte offsets of R, G, B and of alpha, and whether
    // the colours are multiplied by alpha.
    size_t pixelBytes = 0;
    size_t colours = 0;
    int colourAt[3] = {0, 0, 0};
    int alphaAt = -1;
    bool premultiplied = false;
};

// The layouts of 8-bit components these calls read and draw into: grey without alpha, RGB in 24
// bits, and RGB in 32 bits with alpha first or last, premultiplied, plain or skipped, in either
// byte order of the word. cDepthErr for any other.
OSErr layoutOf(const CGPixels& p, CGLayout& out) {
    const CGImageAlphaInfo alpha = p.bitmapInfo & kCGBitmapAlphaInfoMask;
    const CGBitmapInfo order = p.bitmapInfo & kCGBitmapByteOrderMask;
    // Only 8-bit integer components are read or drawn.
    if (p.bitsPerComponent != 8 || (p.bitmapInfo & kCGBitmapFloatComponents) != 0) return cDepthErr;
    if (order != kCGBitmapByteOrderDefault && order != kCGBitmapByteOrder32Big &&
        order != kCGBitmapByteOrder32Little)
        return cDepthErr;
    CGLayout l;
    l.colours = componentsOf(p.space);
    if (l.colours == 1) {
        // A grey pixel is a single byte with no alpha, so a 32-bit little-endian order cannot
        // apply.
        if (alpha != kCGImageAlphaNone || p.bitsPerPixel != 8 || order == kCGBitmapByteOrder32Little)
            return cDepthErr;
        l.pixelBytes = 1;
    } else if (l.colours == 3) {
        bool first = false;
        switch (alpha) {
        case kCGImageAlphaNone:
            // Packed 3-byte RGB, only in the default or big-endian order.
            if (p.bitsPerPixel != 24 || order == kCGBitmapByteOrder32Little) return cDepthErr;
            l.pixelBytes = 3;
            l.colourAt[1] = 1;
            l.colourAt[2] = 2;
            break;
        case kCGImageAlphaPremultipliedFirst:
        case kCGImageAlphaFirst:
        case kCGImageAlphaNoneSkipFirst:
            first = true;
            [[fallthrough]];
        case kCGImageAlphaPremultipliedLast:
        case kCGImageAlphaLast:
        case kCGImageAlphaNoneSkipLast:
            if (p.bitsPerPixel != 32) return cDepthErr;
            l.pixelBytes = 4;
            l.premultiplied =
                alpha == kCGImageAlphaPremultipliedFirst || alpha == kCGImageAlphaPremultipliedLast;
            // The skip kinds keep a 4-byte pixel but leave alphaAt at -1, so that byte is neither
            // read as alpha nor written.
            if (alpha != kCGImageAlphaNoneSkipFirst && alpha != kCGImageAlphaNoneSkipLast)
                l.alphaAt = first ? 0 : 3;
            // Alpha first puts the colours at bytes 1 to 3; alpha last at bytes 0 to 2.
            for (int c = 0; c < 3; ++c)
                l.colourAt[c] = first ? c + 1 : c;
            break;
        default:
            return cDepthErr;
        }
        // A little-endian 32-bit pixel holds its bytes the other way round.
        if (order == kCGBitmapByteOrder32Little) {
            // For example premultiplied-first little-endian starts with alpha 0 and colours 1, 2,
            // 3 and ends with alpha 3 and colours 2, 1, 0, that is B, G, R, A in memory.
            for (int& at : l.colourAt)
                at = 3 - at;
            if (l.alphaAt >= 0) l.alphaAt = 3 - l.alphaAt;
        }
    } else {
        return cDepthErr;
    }
    out = l;
    return noErr;
}

CGPixels pixelsOf(const CGBitmapShape& shape, const void* data) {
    CGPixels p;
    // The space pointer is copied without a retain, so the image or context it came from must stay
    // alive during use.
    static_cast<CGBitmapShape&>(p) = shape;
    p.data = static_cast<const uint8_t*>(data);
    return p;
}

OSErr cgPixelsToPicture(const CGPixels& p, platform::codec::Picture& out) {
    if (!p.data) return paramErr;
    CGLayout layout;
    if (OSErr err = layoutOf(p, layout)) return err;
    const size_t colours = layout.colours, pixelBytes = layout.pixelBytes;
    const int alphaAt = layout.alphaAt;
    const int* colourAt = layout.colourAt;
    const bool premultiplied = layout.premultiplied;

    platform::codec::Picture pic;
    // Grey gives 1 component, RGB with a real alpha 4, and RGB without one, including the skip
    // kinds, 3.
    pic.components = colours == 1 ? 1 : alphaAt >= 0 ? 4 : 3;
    // The size is checked before allocating, giving codecSizeErr rather than a huge resize.
    if (!platform::codec::pictureFits(int64_t(p.width), int64_t(p.height), pic.components, 8))
        return codecSizeErr;
    pic.width = int32_t(p.width);
    pic.height = int32_t(p.height);
    pic.bitsPerSample = pic.precision = 8;
    try {
        // Allocation failure maps to memFullErr instead of escaping as an exception.
        pic.samples.resize(pic.rowBytes() * p.height);
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    const size_t comps = size_t(pic.components);
    for (size_t y = 0; y < p.height; ++y) {
        // Source rows step by the bitmap's stride, destination rows by the picture's own row size.
        const uint8_t* src = p.data + y * p.bytesPerRow;
        uint8_t* dst = pic.samples.data() + y * pic.rowBytes();
        for (size_t x = 0; x < p.width; ++x, src += pixelBytes, dst += comps) {
            if (comps == 1) {
                dst[0] = src[0];
                continue;
            }
            // Without alpha a pixel counts as opaque.
            const uint32_t a = alphaAt >= 0 ? src[alphaAt] : 255u;
            for (int c = 0; c < 3; ++c) {
                uint32_t v = src[colourAt[c]];
                // Undoes premultiplication with rounding: value 100 at alpha 200 gives (25500 +
                // 100) / 200 = 128; alpha 0 gives 0, and results above 255 are clamped.
                if (premultiplied) v = a == 0 ? 0 : std::min<uint32_t>(255u, (v * 255u + a / 2) / a);
                dst[c] = uint8_t(v);
            }
            if (comps == 4) dst[3] = uint8_t(a);
        }
    }
    out = std::move(pic);
    return noErr;
}

} // namespace

namespace platform {

OSErr cgImageToPicture(CGImageRef image, codec::Picture& out) {
    // The output is reset first, so on any error the caller holds an empty picture.
    out = codec::Picture();
    if (!checked(image, kImageTypeID) || !image->provider) return paramErr;
    if (image->hasDecode) {
        // A decode array remaps the samples; only the identity is read as the samples are.
        const size_t values = decodeValuesOf(image->space, image->bitmapInfo);
        for (size_t i = 0; i < values; ++i)
            if (image->decode[i] != CGFloat(i % 2)) return cDepthErr;
    }
    // Reads the provider's bytes directly; CGImageCreate already checked they cover every row.
    return cgPixelsToPicture(pixelsOf(*image, image->provider->data), out);
}

OSErr cgBitmapContextToPicture(CGContextRef context, codec::Picture& out) {
    out = codec::Picture();
    if (!checked(context, kContextTypeID)) return paramErr;
    // A context without a buffer is refused as paramErr by cgPixelsToPicture.
    return cgPixelsToPicture(pixelsOf(*context, context->data), out);
}

} // namespace platform

// ---------------------------------------------------------------------------------------------
// Drawing into bitmap contexts

namespace {

uint8_t unit8(CGFloat v) {
    // Written as !(v > 0) so NaN maps to 0 too. Between the ends values round: 0.5 gives
    // lround(127.5) = 128.
    if (!(v > 0)) return 0;
    if (v >= 1) return 255;
    return uint8_t(std::lround(double(v) * 255.0));
}

// One colour laid over one pixel of the context ("source over"): R, G, B not premultiplied.
void blend(uint8_t* px, const CGLayout& l, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    // A fully transparent colour leaves the pixel untouched.
    if (a == 0) return;
    if (l.colours == 1) {
        const uint32_t grey = platform::greyOf(uint8_t(r), uint8_t(g), uint8_t(b));
        // Grey mixes by alpha with rounding: grey 200 at alpha 128 over 0 gives (25600 + 127) /
        // 255 = 100.
        px[0] = uint8_t((grey * a + px[0] * (255 - a) + 127) / 255);
        return;
    }
    const uint32_t src[3] = {r, g, b};
    const uint32_t dstA = l.alphaAt >= 0 ? px[l.alphaAt] : 255u;
    // Coverage adds up: alpha 128 over opaque gives 128 + (255 * 127 + 127) / 255 = 255.
    const uint32_t outA = a + (dstA * (255 - a) + 127) / 255;
    for (int c = 0; c < 3; ++c) {
        // Both sides premultiplied, then back to the layout's own form.
        uint32_t d = px[l.colourAt[c]];
        // A plain-alpha destination is multiplied by its own alpha first, so both sides mix in
        // premultiplied form.
        if (l.alphaAt >= 0 && !l.premultiplied) d = (d * dstA + 127) / 255;
        uint32_t v = (src[c] * a + 127) / 255 + (d * (255 - a) + 127) / 255;
        if (l.alphaAt >= 0 && !l.premultiplied)
            v = outA == 0 ? 0 : std::min<uint32_t>(255u, (v * 255u + outA / 2) / outA);
        px[l.colourAt[c]] = uint8_t(std::min<uint32_t>(v, 255u));
    }
    // Only a layout with a real alpha byte gets its alpha updated; a skipped byte keeps whatever
    // it held.
    if (l.alphaAt >= 0) px[l.alphaAt] = uint8_t(std::min<uint32_t>(outA, 255u));
}

// The device pixels whose centres lie in the rectangle (user space: origin at the bottom left),
// as columns [x0, x1) and rows from the bottom [y0, y1).
struct Span {
    int64_t x0, x1, y0, y1;
};

// Negative widths and heights are normalised first, so a rectangle covers the same pixels
// whichever corner it starts from.
Span spanOf(const CGContext& c, const CGRect& r) {
    const double left = std::min<double>(r.origin.x, double(r.origin.x) + r.size.width);
    const double right = std::max<double>(r.origin.x, double(r.origin.x) + r.size.width);
    const double bottom = std::min<double>(r.origin.y, double(r.origin.y) + r.size.height);
    const double top = std::max<double>(r.origin.y, double(r.origin.y) + r.size.height);
    auto first = [](double edge, size_t limit) {
        // ceil(edge - 0.5) is the first pixel whose centre is at or past the edge, clamped to the
        // bitmap: edges 0.2 and 2.7 give columns 0 to 3 exclusive, centres 0.5, 1.5 and 2.5; a
        // centre exactly on the right edge is left out.
        const double v = std::ceil(edge - 0.5);
        return int64_t(std::clamp(v, 0.0, double(limit)));
    };
    return Span{first(left, c.width), first(right, c.width), first(bottom, c.height), first(top, c.height)};
}

} // namespace

void CGContextSetRGBFillColor(CGContextRef context, CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
    // Values are stored as given; unit8 clamps them only when filling.
    context = checked(context, kContextTypeID);
    if (!context) return;
    context->fill[0] = red;
    context->fill[1] = green;
    context->fill[2] = blue;
    context->fill[3] = alpha;
}

void CGContextFillRect(CGContextRef context, CGRect rect) {
    context = checked(context, kContextTypeID);
    CGLayout l;
    // A context with no buffer or a layout layoutOf refuses is silently left undrawn.
    if (!context || !context->data || layoutOf(pixelsOf(*context, context->data), l) != noErr) return;
    const Span s = spanOf(*context, rect);
    const uint8_t r = unit8(context->fill[0]), g = unit8(context->fill[1]), b = unit8(context->fill[2]),
                  a = unit8(context->fill[3]);
    auto* base = static_cast<uint8_t*>(context->data);
    for (int64_t y = s.y0; y < s.y1; ++y) {
        // User rows count from the bottom and memory rows from the top, so with height 10 row y =
        // 0 is memory row 9.
        uint8_t* row = base + size_t(int64_t(context->height) - 1 - y) * context->bytesPerRow;
        for (int64_t x = s.x0; x < s.x1; ++x)
            blend(row + size_t(x) * l.pixelBytes, l, r, g, b, a);
    }
}

void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image) {
    context = checked(context, kContextTypeID);
    CGLayout l;
    // Draws only into layouts layoutOf accepts; anything else is silently skipped.
    if (!context || !context->data || layoutOf(pixelsOf(*context, context->data), l) != noErr) return;
    platform::codec::Picture pic;
    // The image goes through the same 8-bit, non-premultiplied conversion on every call; images it
    // refuses draw nothing.
    if (platform::cgImageToPicture(image, pic) != noErr || pic.width <= 0 || pic.height <= 0) return;
    const double w = std::fabs(double(rect.size.width)), h = std::fabs(double(rect.size.height));
    // A zero or NaN size draws nothing, and keeps the divisions below from dividing by zero.
    if (!(w > 0) || !(h > 0)) return;
    const double left = std::min<double>(rect.origin.x, double(rect.origin.x) + rect.size.width);
    const double top = std::max<double>(rect.origin.y, double(rect.origin.y) + rect.size.height);
    const Span s = spanOf(*context, rect);
    const size_t comps = size_t(pic.components);
    auto* base = static_cast<uint8_t*>(context->data);
    for (int64_t y = s.y0; y < s.y1; ++y) {
        // The image stands upright: its first row at the rectangle's top.
        const int64_t v = std::clamp<int64_t>(int64_t(std::floor((top - (double(y) + 0.5)) / h * pic.height)),
                                              0, pic.height - 1);
        // Nearest sampling: rect top 10, h 10 and a 5-row image put device row 9 (centre 9.5) at
        // (10 - 9.5) / 10 * 5 = 0.25, image row 0. The clamp catches rounding at the edges.
        const uint8_t* src = pic.samples.data() + size_t(v) * pic.rowBytes();
        uint8_t* row = base + size_t(int64_t(context->height) - 1 - y) * context->bytesPerRow;
        for (int64_t x = s.x0; x < s.x1; ++x) {
            // Same nearest mapping across, from the rectangle's left edge.
            const int64_t u = std::clamp<int64_t>(
                int64_t(std::floor((double(x) + 0.5 - left) / w * pic.width)), 0, pic.width - 1);
            const uint8_t* px = src + size_t(u) * comps;
            // A grey picture repeats its one sample as R, G and B; a grey destination turns them
            // back through greyOf in blend.
            const uint8_t r = px[0], g = comps >= 3 ? px[1] : px[0], b = comps >= 3 ? px[2] : px[0];
            // Pictures without alpha draw opaque.
            blend(row + size_t(x) * l.pixelBytes, l, r, g, b, comps == 4 ? px[3] : 255);
        }
    }
}

CGImageRef CGBitmapContextCreateImage(CGContextRef context) {
    context = checked(context, kContextTypeID);
    if (!context || !context->data) return nullptr;
    const size_t bytes = context->bytesPerRow * context->height;
    // The pixels are copied so later drawing into the context does not change the image.
    void* copy = std::malloc(bytes);
    if (!copy) return nullptr;
    std::memcpy(copy, context->data, bytes);
    CGDataProviderRef provider = CGDataProviderCreateWithData(
        nullptr, copy, bytes, [](void*, const void* data, size_t) { std::free(const_cast<void*>(data)); });
    if (!provider) {
        // With no provider, nothing else owns the copy, so it is freed here.
        std::free(copy);
        return nullptr;
    }
    CGImageRef image =
        CGImageCreate(context->width, context->height, context->bitsPerComponent, context->bitsPerPixel,
                      context->bytesPerRow, context->space, context->bitmapInfo, provider, nullptr, false,
                      kCGRenderingIntentDefault);
    // CGImageCreate takes its own retain, so dropping this one leaves the image as the sole owner;
    // if creation failed, this release destroys the provider and frees the copy through its
    // callback.
    CGDataProviderRelease(provider);
    return image;
}
