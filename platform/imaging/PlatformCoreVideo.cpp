// The Core Video stand-in: pixel buffers, pixel-format descriptions and the pixel-buffer visual
// context.
#include "PlatformCoreVideo.h"

#include "PlatformPixelFormats.h"

#include <cstdlib>
#include <new>

namespace {

// Type identifiers that typeID() returns for the two object kinds here; checked() and
// QTVisualContextGetAttribute compare against them to turn away objects of any other kind.
enum : CFTypeID {
    kPixelBufferTypeID = 211,
    kVisualContextTypeID = 212,
};

// Sets the immortal flag at construction, because these strings sit in static storage and are
// handed out below as CFStringRef keys that callers may retain and release like any other string.
struct ConstantString {
    explicit ConstantString(const char* text) : string(text) { string.immortal = true; }
    CFLiteString string;
};

ConstantString gPixelFormatTypeKey("PixelFormatType");
ConstantString gWidthKey("Width");
ConstantString gHeightKey("Height");
ConstantString gBytesPerRowAlignmentKey("BytesPerRowAlignment");
ConstantString gFormatName("Name");
ConstantString gFormatConstant("PixelFormat");
ConstantString gFormatCodecType("CodecType");
ConstantString gFormatBitsPerBlock("BitsPerBlock");
ConstantString gFormatContainsAlpha("ContainsAlpha");
ConstantString gFormatCGBitmapInfo("CGBitmapInfo");
ConstantString gFormatQD("QDCompatibility");
ConstantString gFormatCGBitmapContext("CGBitmapContextCompatibility");
ConstantString gFormatCGImage("CGImageCompatibility");
ConstantString gFormatOpenGL("OpenGLCompatibility");
ConstantString gPixelBufferAttributesKey("PixelBufferAttributes");

} // namespace

// Each exported key is the address of one of the static strings above, so dictionaries and CFEqual
// treat it as an ordinary CFString key.
const CFStringRef kCVPixelBufferPixelFormatTypeKey = &gPixelFormatTypeKey.string;
const CFStringRef kCVPixelBufferWidthKey = &gWidthKey.string;
const CFStringRef kCVPixelBufferHeightKey = &gHeightKey.string;
const CFStringRef kCVPixelBufferBytesPerRowAlignmentKey = &gBytesPerRowAlignmentKey.string;
const CFStringRef kCVPixelFormatName = &gFormatName.string;
const CFStringRef kCVPixelFormatConstant = &gFormatConstant.string;
const CFStringRef kCVPixelFormatCodecType = &gFormatCodecType.string;
const CFStringRef kCVPixelFormatBitsPerBlock = &gFormatBitsPerBlock.string;
const CFStringRef kCVPixelFormatContainsAlpha = &gFormatContainsAlpha.string;
const CFStringRef kCVPixelFormatCGBitmapInfo = &gFormatCGBitmapInfo.string;
const CFStringRef kCVPixelFormatQDCompatibility = &gFormatQD.string;
const CFStringRef kCVPixelFormatCGBitmapContextCompatibility = &gFormatCGBitmapContext.string;
const CFStringRef kCVPixelFormatCGImageCompatibility = &gFormatCGImage.string;
const CFStringRef kCVPixelFormatOpenGLCompatibility = &gFormatOpenGL.string;
const CFStringRef kQTVisualContextPixelBufferAttributesKey = &gPixelBufferAttributesKey.string;

// Bytes allocated by CVPixelBufferCreate are freed here; wrapped caller bytes go back through the
// release callback with its refcon, and nothing happens to them when no callback was given.
CVLitePixelBuffer::~CVLitePixelBuffer() {
    if (ownsBytes)
        std::free(base);
    else if (release)
        release(releaseRefCon, base);
}
CFTypeID CVLitePixelBuffer::typeID() const {
    return kPixelBufferTypeID;
}

// Drops the reference that QTPixelBufferContextCreate took on the attributes dictionary; a context
// made without attributes holds none.
QTLiteVisualContext::~QTLiteVisualContext() {
    if (attributes) CFRelease(attributes);
}
CFTypeID QTLiteVisualContext::typeID() const {
    return kVisualContextTypeID;
}

namespace {

// Yields the buffer only when its typeID marks it as a pixel buffer, so that each getter below
// returns 0 or null for null or foreign objects instead of reading their fields.
CVPixelBufferRef checked(CVPixelBufferRef buffer) {
    return buffer && buffer->typeID() == kPixelBufferTypeID ? buffer : nullptr;
}

// Succeeds only for a non-null dictionary holding a CFNumber under the key that converts to a
// signed 64-bit value; the caller then sees the stored number in value.
bool numberIn(CFDictionaryRef dict, CFStringRef key, int64_t& value) {
    if (!dict) return false;
    auto number = static_cast<CFNumberRef>(CFDictionaryGetValue(dict, key));
    if (!number || CFGetTypeID(number) != CFNumberGetTypeID()) return false;
    return CFNumberGetValue(number, kCFNumberSInt64Type, &value);
}

// Checks the size and format; the smallest row length in `rowBytes`.
CVReturn checkShape(size_t width, size_t height, OSType format, int64_t& rowBytes) {
    // An unknown format is reported before any size problem; the 0x7FFFFFFF cap keeps the
    // int32_t(width) passed to minimumRowBytes exact.
    const platform::PixelFormatInfo* info = platform::pixelFormatInfo(format);
    if (!info) return kCVReturnInvalidPixelFormat;
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return kCVReturnInvalidSize;
    rowBytes = platform::minimumRowBytes(*info, int32_t(width));
    return kCVReturnSuccess;
}

// The dictionary takes its own reference through the kCFType value callbacks it was created with,
// so the local one is released at once.
bool setNumber(CFMutableDictionaryRef dict, CFStringRef key, int64_t value) {
    CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &value);
    if (!number) return false;
    CFDictionarySetValue(dict, key, number);
    CFRelease(number);
    return true;
}

// Takes ownership of a freshly created string and releases it after storing it; a null value,
// meaning the create call failed, reports false so the caller can stop.
bool setString(CFMutableDictionaryRef dict, CFStringRef key, CFStringRef value) {
    if (!value) return false;
    CFDictionarySetValue(dict, key, value);
    CFRelease(value);
    return true;
}

} // namespace

CFTypeID CVPixelBufferGetTypeID() {
    return kPixelBufferTypeID;
}

CVReturn CVPixelBufferCreate(CFAllocatorRef, size_t width, size_t height, OSType pixelFormatType,
                             CFDictionaryRef pixelBufferAttributes, CVPixelBufferRef* pixelBufferOut) {
    // The output is cleared before any check, so a caller sees null on every failure; the
    // allocator argument is not used.
    if (!pixelBufferOut) return kCVReturnInvalidArgument;
    *pixelBufferOut = nullptr;
    int64_t rowBytes = 0;
    const CVReturn shape = checkShape(width, height, pixelFormatType, rowBytes);
    if (shape != kCVReturnSuccess) return shape;
    // Rows are 16-byte aligned unless the attributes give a power of two from 1 to 4096; any other
    // given alignment fails the call.
    int64_t alignment = 16;
    if (numberIn(pixelBufferAttributes, kCVPixelBufferBytesPerRowAlignmentKey, alignment) &&
        (alignment <= 0 || alignment > 4096 || (alignment & (alignment - 1)) != 0))
        return kCVReturnInvalidArgument;
    // Rounds the minimum row length up to the alignment: 30 bytes at alignment 16 gives (30 + 15)
    // / 16 * 16 = 32.
    rowBytes = (rowBytes + alignment - 1) / alignment * alignment;
    // Caps the whole buffer at INT32_MAX bytes, which also keeps the calloc size below from
    // overflowing.
    if (rowBytes * int64_t(height) > INT32_MAX) return kCVReturnInvalidSize;
    auto* buffer = new (std::nothrow) CVLitePixelBuffer;
    if (!buffer) return kCVReturnAllocationFailed;
    // The pixels start zeroed, and ownsBytes makes the destructor free them.
    buffer->base = static_cast<uint8_t*>(std::calloc(size_t(rowBytes) * height, 1));
    if (!buffer->base) {
        delete buffer;
        return kCVReturnAllocationFailed;
    }
    buffer->ownsBytes = true;
    buffer->width = width;
    buffer->height = height;
    buffer->bytesPerRow = size_t(rowBytes);
    buffer->format = pixelFormatType;
    *pixelBufferOut = buffer;
    return kCVReturnSuccess;
}

// Wraps caller bytes without copying them; the pixel-buffer attributes are ignored and no
// alignment is applied.
CVReturn CVPixelBufferCreateWithBytes(CFAllocatorRef, size_t width, size_t height, OSType pixelFormatType,
                                      void* baseAddress, size_t bytesPerRow,
                                      CVPixelBufferReleaseBytesCallback releaseCallback, void* releaseRefCon,
                                      CFDictionaryRef, CVPixelBufferRef* pixelBufferOut) {
    if (!pixelBufferOut) return kCVReturnInvalidArgument;
    *pixelBufferOut = nullptr;
    int64_t rowBytes = 0;
    const CVReturn shape = checkShape(width, height, pixelFormatType, rowBytes);
    if (shape != kCVReturnSuccess) return shape;
    // The caller's row length must cover at least the minimum for the width and format, and must
    // fit in an int32_t.
    if (!baseAddress || int64_t(bytesPerRow) < rowBytes || bytesPerRow > size_t(INT32_MAX))
        return kCVReturnInvalidArgument;
    auto* buffer = new (std::nothrow) CVLitePixelBuffer;
    if (!buffer) return kCVReturnAllocationFailed;
    buffer->base = static_cast<uint8_t*>(baseAddress);
    buffer->width = width;
    buffer->height = height;
    buffer->bytesPerRow = bytesPerRow;
    buffer->format = pixelFormatType;
    // The callback runs from the destructor with releaseRefCon and the base address once the last
    // reference goes.
    buffer->release = releaseCallback;
    buffer->releaseRefCon = releaseRefCon;
    *pixelBufferOut = buffer;
    return kCVReturnSuccess;
}

CVPixelBufferRef CVPixelBufferRetain(CVPixelBufferRef buffer) {
    if (buffer) CFRetain(buffer);
    return buffer;
}

void CVPixelBufferRelease(CVPixelBufferRef buffer) {
    if (buffer) CFRelease(buffer);
}

// Unlike retain and release, this passes a null buffer straight on to CFGetRetainCount.
CFIndex CVPixelBufferGetRetainCount(CVPixelBufferRef buffer) {
    return CFGetRetainCount(buffer);
}

// Locking only counts; the base address is fixed from creation and stays readable whether or not
// the buffer is locked, and the flags are ignored.
CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef buffer, CVOptionFlags) {
    buffer = checked(buffer);
    if (!buffer) return kCVReturnInvalidArgument;
    ++buffer->locks;
    return kCVReturnSuccess;
}

CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef buffer, CVOptionFlags) {
    buffer = checked(buffer);
    if (!buffer) return kCVReturnInvalidArgument;
    // An unlock without a matching lock fails and leaves the count at zero.
    if (buffer->locks == 0) return kCVReturnError;
    --buffer->locks;
    return kCVReturnSuccess;
}

bool CVPixelBufferIsLocked(CVPixelBufferRef buffer) {
    buffer = checked(buffer);
    return buffer && buffer->locks > 0;
}

void* CVPixelBufferGetBaseAddress(CVPixelBufferRef buffer) {
    buffer = checked(buffer);
    return buffer ? buffer->base : nullptr;
}
size_t CVPixelBufferGetBytesPerRow(CVPixelBufferRef buffer) {
    buffer = checked(buffer);
    return buffer ? buffer->bytesPerRow : 0;
}
size_t CVPixelBufferGetWidth(CVPixelBufferRef buffer) {
    buffer = checked(buffer);
    return buffer ? buffer->width : 0;
}
size_t CVPixelBufferGetHeight(CVPixelBufferRef buffer) {
    buffer = checked(buffer);
    return buffer ? buffer->height : 0;
}
OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef buffer) {
    buffer = checked(buffer);
    return buffer ? buffer->format : 0;
}
// Includes any row padding: a 30-byte row aligned to 32 bytes over 10 rows gives 320.
size_t CVPixelBufferGetDataSize(CVPixelBufferRef buffer) {
    buffer = checked(buffer);
    return buffer ? buffer->bytesPerRow * buffer->height : 0;
}
// Every buffer made here has a single plane.
bool CVPixelBufferIsPlanar(CVPixelBufferRef) {
    return false;
}

// The chained && stops at the first failure, so later values are never created; on failure the
// partly filled dictionary is released and null returned.
CFDictionaryRef CVPixelFormatDescriptionCreateWithPixelFormatType(CFAllocatorRef, OSType pixelFormat) {
    const platform::PixelFormatInfo* info = platform::pixelFormatInfo(pixelFormat);
    if (!info) return nullptr;
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (!dict) return nullptr;
    // Stores one of the shared boolean constants, so the flags below cannot fail the way the
    // created strings and numbers can.
    auto flag = [dict](CFStringRef key, bool on) {
        CFDictionarySetValue(dict, key, on ? kCFBooleanTrue : kCFBooleanFalse);
    };
    bool ok = setString(dict, kCVPixelFormatName,
                        CFStringCreateWithCString(kCFAllocatorDefault, info->name, kCFStringEncodingUTF8)) &&
              setNumber(dict, kCVPixelFormatConstant, info->format) &&
              setString(dict, kCVPixelFormatCodecType, UTCreateStringForOSType(info->codecType)) &&
              setNumber(dict, kCVPixelFormatBitsPerBlock, info->bitsPerPixel) &&
              setNumber(dict, kCVPixelFormatCGBitmapInfo, info->cgBitmapInfo);
    if (!ok) {
        CFRelease(dict);
        return nullptr;
    }
    flag(kCVPixelFormatContainsAlpha, info->hasAlpha);
    flag(kCVPixelFormatQDCompatibility, info->qdCompatible);
    flag(kCVPixelFormatCGBitmapContextCompatibility, info->cgBitmapContextCompatible);
    flag(kCVPixelFormatCGImageCompatibility, info->cgImageCompatible);
    flag(kCVPixelFormatOpenGLCompatibility, info->openGLCompatible);
    return dict;
}

// ---------------------------------------------------------------------------------------------
// Visual contexts

CFTypeID QTVisualContextGetTypeID() {
    return kVisualContextTypeID;
}

// Options must be a dictionary if given; the pixel-buffer attributes inside them are optional, but
// if they name a pixel format, it must be an integer from 0 to UINT32_MAX that pixelFormatInfo
// knows.
OSStatus QTPixelBufferContextCreate(CFAllocatorRef, CFDictionaryRef options, QTVisualContextRef* newContext) {
    if (!newContext) return paramErr;
    *newContext = nullptr;
    CFDictionaryRef attributes = nullptr;
    if (options) {
        if (CFGetTypeID(options) != CFDictionaryGetTypeID()) return paramErr;
        auto value =
            static_cast<CFTypeRef>(CFDictionaryGetValue(options, kQTVisualContextPixelBufferAttributesKey));
        if (value) {
            if (CFGetTypeID(value) != CFDictionaryGetTypeID()) return paramErr;
            attributes = static_cast<CFDictionaryRef>(value);
            int64_t format = 0;
            if (CFDictionaryContainsKey(attributes, kCVPixelBufferPixelFormatTypeKey) &&
                (!numberIn(attributes, kCVPixelBufferPixelFormatTypeKey, format) || format < 0 ||
                 format > int64_t(UINT32_MAX) || !platform::pixelFormatInfo(OSType(format))))
                return paramErr;
        }
    }
    auto* context = new (std::nothrow) QTLiteVisualContext;
    if (!context) return memFullErr;
    // The context keeps its own reference to the attributes, which its destructor releases.
    if (attributes) context->attributes = static_cast<CFDictionaryRef>(CFRetain(attributes));
    *newContext = context;
    return noErr;
}

QTVisualContextRef QTVisualContextRetain(QTVisualContextRef context) {
    if (context) CFRetain(context);
    return context;
}

void QTVisualContextRelease(QTVisualContextRef context) {
    if (context) CFRelease(context);
}

// The output is cleared first even when the call then fails; only the pixel-buffer attributes key
// is answered, and the dictionary is returned without an extra retain.
OSStatus QTVisualContextGetAttribute(QTVisualContextRef context, CFStringRef attributeKey,
                                     CFTypeRef* attributeValue) {
    if (attributeValue) *attributeValue = nullptr;
    if (!context || context->typeID() != kVisualContextTypeID || !attributeValue || !attributeKey)
        return paramErr;
    if (!CFEqual(attributeKey, kQTVisualContextPixelBufferAttributesKey) || !context->attributes)
        return paramErr;
    *attributeValue = context->attributes;
    return noErr;
}
