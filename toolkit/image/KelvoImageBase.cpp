// The image base class, its factory and the raw image file.
#include "KelvoImageBase.h"

#include "KelvoCoreObjectsUtils.h"
#include "KelvoImage.h"
#include "PlatformFiles.h"
#include "PlatformOwned.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

// Status codes this file sets on its own: kBadArgument for a null or out-of-range argument to the
// stream loader, kNoMemory when a buffer could not be made.
constexpr int32_t kBadArgument = -50;
constexpr int32_t kNoMemory = -108;
// The largest edge an image can have: its bounds are a 16-bit rectangle.
constexpr uint32_t kLargestEdge = 32767;

// Reads a big-endian 32-bit field, most significant byte first: bytes 00 00 01 2C give 300.
uint32_t readBig32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint16_t readBig16(const uint8_t* p) {
    return uint16_t(uint32_t(p[0]) << 8 | p[1]);
}

// Writes `v` big-endian, the inverse of readBig32, so a header written by write reads back
// unchanged through readImageHeader.
void putBig32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void putBig16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// The bytes from `position` to the end of the stream, or -1 when the stream cannot seek; the
// stream is left at the end.
int64_t bytesAfter(FILE* stream, int64_t position) {
    // The end position is taken by seeking, so the stream's current position is lost; callers
    // reposition with readAt before reading.
    if (fseeko(stream, 0, SEEK_END) != 0) return -1;
    const int64_t end = ftello(stream);
    // A position past the end also gives -1, which every caller treats as too few bytes, since -1
    // is below any count.
    if (end < 0 || position > end) return -1;
    return end - position;
}

// Reads `count` bytes at `position`; false when they could not all be read.
bool readAt(FILE* stream, int64_t position, void* out, uint64_t count) {
    // Seeks before reading because bytesAfter leaves the stream at its end.
    if (fseeko(stream, position, SEEK_SET) != 0) return false;
    return std::fread(out, 1, size_t(count), stream) == size_t(count);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The base

Kelvo_Image::Kelvo_Image() = default;

Kelvo_Image::~Kelvo_Image() = default;

// The pixel format comes from the concrete class, so an image is valid exactly when it holds a
// buffer.
bool Kelvo_Image::qtObjIsValid() {
    return pixelFormat() != 0 && buffer() != nullptr;
}

bool Kelvo_Image::qtObjIsValid() const {
    return pixelFormat() != 0 && buffer() != nullptr;
}

void* Kelvo_Image::qtObjReference() {
    return buffer();
}

// The buffer is released through the concrete class's deleteDataBuffer, so the image ends with no
// pixels, zero size and the default display quality.
void Kelvo_Image::defaultStatus() {
    _width = _height = 0;
    _displayQuality = kDefaultDisplayQuality;
    deleteDataBuffer();
}

// qtObjName is virtual, so a concrete image also answers to its own class name; a null name never
// matches.
bool Kelvo_Image::isA(const char* name) const {
    if (!name) return false;
    return std::strcmp(name, qtObjName()) == 0 || std::strcmp(name, "Kelvo_QTObj") == 0 ||
           std::strcmp(name, "Kelvo_Image") == 0;
}

// _size is mutable, so this const accessor rewrites it from the current width and height on each
// call; the returned reference stays tied to this image.
const Kelvo_Size& Kelvo_Image::size() const {
    _size(double(_width), double(_height));
    return _size;
}

void Kelvo_Image::image(Kelvo_QDGWorldBuffer* world) {
    initWithQDContext(world);
}

// The 8-bit and RGB formats have single-byte samples, so there is nothing to swap here.
void Kelvo_Image::swapBytes() {}

// ---------------------------------------------------------------------------------------------
// The factory

uint32_t Kelvo_Image::bytesPerPixelOf(uint32_t pixelFormat) {
    // Bytes per pixel from the format code, not from depth(): kGrey16 gives 2, kARGB and
    // kGreyFloat give 4, and a code that names no class gives 0, which open and
    // createWithBinaryFile treat as refusal.
    switch (pixelFormat) {
    case kMonochrome:
    case kGrey:
        return 1;
    case kGrey16:
        return 2;
    case kRGB:
        return 3;
    case kARGB:
    case kGreyFloat:
        return 4;
    default:
        return 0;
    }
}

Kelvo_Image* Kelvo_Image::create(const Kelvo_OSType& pixelFormat, Kelvo_Size* size) {
    Kelvo_Image* image = nullptr;
    // Each format code maps to one concrete class; an unknown code allocates nothing and returns
    // null.
    switch (pixelFormat.getOSType()) {
    case kMonochrome:
        image = new (std::nothrow) Kelvo_Image8BitMonochrome;
        break;
    case kRGB:
        image = new (std::nothrow) Kelvo_ImageRGB;
        break;
    case kARGB:
        image = new (std::nothrow) Kelvo_ImageARGB;
        break;
    case kGrey:
        image = new (std::nothrow) Kelvo_Image8BitGrey;
        break;
    case kGrey16:
        image = new (std::nothrow) Kelvo_Image16BitGrey;
        break;
    case kGreyFloat:
        image = new (std::nothrow) Kelvo_Image8BitGreyFloat;
        break;
    default:
        return nullptr;
    }
    // Without a size the caller gets an empty image (no buffer, so not yet valid); a failed
    // allocation returns null.
    if (!image || !size) return image;
    // Null data asks for a new buffer without taking pixels from the caller.
    image->newImageData(*size, nullptr);
    int32_t status = 0;
    // `status` is local, so what the check reports is not handed back to the caller.
    Kelvo_QTObj::isValidInstance(image, status, true);
    return image;
}

Kelvo_Image* Kelvo_Image::createUncleared(const Kelvo_OSType& pixelFormat, const Kelvo_Size& size) {
    // Made empty first so the buffer can be made without clearing, for a caller that overwrites
    // every sample.
    Kelvo_Image* image = create(pixelFormat, nullptr);
    if (!image) return nullptr;
    image->newImageDataUncleared(size);
    int32_t status = 0;
    Kelvo_QTObj::isValidInstance(image, status, true);
    return image;
}

Kelvo_Image* Kelvo_Image::createWithQDContext(const Kelvo_QDGWorldBuffer& world,
                                              const Kelvo_OSType& pixelFormat, Kelvo_Size* size) {
    // Owned until the world's pixels are in, so an image whose read failed is deleted rather than
    // returned.
    std::unique_ptr<Kelvo_Image> made(create(pixelFormat, size));
    if (!made) return nullptr;
    // initWithQDContext takes a non-const world; the world is passed on without this code changing
    // it.
    made->initWithQDContext(const_cast<Kelvo_QDGWorldBuffer*>(&world));
    // A world whose pixels could not be read gives no image, not one of zeros.
    if (made->Error() != 0) return nullptr;
    Kelvo_Image* image = made.release();
    int32_t status = 0;
    Kelvo_QTObj::isValidInstance(image, status, true);
    return image;
}

Kelvo_Image* Kelvo_Image::createWithData(const Kelvo_OSType& pixelFormat, const Kelvo_Size& size,
                                         const void* data) {
    // The buffer is filled from `data`, which must hold width x height x channels samples of the
    // format.
    Kelvo_Image* image = create(pixelFormat, nullptr);
    if (!image) return nullptr;
    image->newImageData(size, const_cast<void*>(data));
    int32_t status = 0;
    Kelvo_QTObj::isValidInstance(image, status, true);
    return image;
}

Kelvo_Image* Kelvo_Image::duplicate(const Kelvo_Image* source, int32_t& status) {
    auto* given = const_cast<Kelvo_Image*>(source);
    // The source is checked without the third argument set, unlike the checks on newly made
    // images.
    if (!Kelvo_QTObj::isValidInstance(given, status, false)) {
        // Whatever the check wrote, the caller sees kKelvoNothingToWorkOn.
        status = kKelvoNothingToWorkOn;
        return nullptr;
    }
    // The copy is made in the source's own class by way of its format code.
    Kelvo_Image* image = create(Kelvo_OSType(source->pixelFormat()), nullptr);
    if (!image) return nullptr;
    image->copy(*given);
    Kelvo_QTObj::isValidInstance(image, status, true);
    return image;
}

// ---------------------------------------------------------------------------------------------
// The raw image file

void Kelvo_Image::setImageHeader(Kelvo_ImageHeader& header) {
    std::memcpy(header.signature, magicNumber, 4);
    header.version = version;
    header.headerSize = kHeaderSize;
    header.width = _width;
    header.height = _height;
    header.bufferSize = bufferSize();
    header.pixelFormat = pixelFormat();
    const uint16_t bits = uint16_t(depth());
    // Header bytes per pixel come from the depth in bits, rounded down to whole bytes: 24 gives 3,
    // 32 gives 4, and a depth below 8 gives 0.
    header.bytesPerPixel = uint16_t((bits & 0xFFF8) >> 3);
    header.depth = bits;
    header.reserved[0] = header.reserved[1] = 0;
}

void Kelvo_Image::write(const char* path, uint8_t rawOnly) {
    // Cleared first so an invalid image returns with status 0 and no file written.
    _status = 0;
    if (!qtObjIsValid()) return;
    if (!path) {
        _status = paramErr;
        return;
    }
    // Written beside the destination and put in place whole.
    PlatformSafeFile file;
    if (file.open(path) != noErr) {
        _status = kKelvoCannotOpenForWriting;
        return;
    }
    Kelvo_ImageHeader header{};
    setImageHeader(header);
    if (!rawOnly) {
        // Zero-filled so the two reserved fields, bytes 32 to 39, are written as zeros.
        uint8_t bytes[kHeaderSize] = {};
        std::memcpy(bytes, header.signature, 4);
        putBig32(bytes + 4, header.version);
        putBig32(bytes + 8, header.headerSize);
        putBig32(bytes + 12, header.width);
        putBig32(bytes + 16, header.height);
        putBig32(bytes + 20, header.bufferSize);
        putBig32(bytes + 24, header.pixelFormat);
        putBig16(bytes + 28, header.bytesPerPixel);
        putBig16(bytes + 30, header.depth);
        file.write(bytes, kHeaderSize);
    }
    // The pixels follow the header exactly as they lie in memory; with rawOnly they start at byte
    // 0.
    file.write(buffer(), bufferSize());
    if (OSErr err = file.commit()) _status = err; // the cause the system gave
}

int32_t Kelvo_Image::readImageHeader(const char* path, FILE** stream, Kelvo_ImageHeader& header) {
    int32_t status = 0;
    // Cleared first so every failure path leaves the caller with no stream.
    if (stream) *stream = nullptr;
    OwnedFile file(Kelvo_NewFileStream(path, "rb", status));
    // The status from opening the stream is returned as it came.
    if (!file) return status;
    uint8_t bytes[kHeaderSize];
    // A file shorter than its header is not a raw image file.
    if (std::fread(bytes, 1, kHeaderSize, file.get()) != kHeaderSize ||
        std::memcmp(bytes, magicNumber, 4) != 0)
        return kKelvoWrongFileFormat;
    std::memcpy(header.signature, bytes, 4);
    header.version = readBig32(bytes + 4);
    header.headerSize = readBig32(bytes + 8);
    header.width = readBig32(bytes + 12);
    header.height = readBig32(bytes + 16);
    header.bufferSize = readBig32(bytes + 20);
    header.pixelFormat = readBig32(bytes + 24);
    header.bytesPerPixel = readBig16(bytes + 28);
    header.depth = readBig16(bytes + 30);
    header.reserved[0] = readBig32(bytes + 32);
    header.reserved[1] = readBig32(bytes + 36);
    // The first files numbered 8-bit grey 1 and float grey 2.
    if (header.version <= 1) {
        if (header.pixelFormat == 1)
            header.pixelFormat = kGrey;
        else if (header.pixelFormat == 2)
            header.pixelFormat = kGreyFloat;
    }
    // Released to the caller positioned just after the 40-byte header; on every earlier return the
    // owner closes it.
    if (stream) *stream = file.release();
    return 0;
}

// Checks only the signature, not that a whole header or the pixels follow.
bool Kelvo_Image::isValidFile(const char* path) {
    int32_t status = 0;
    OwnedFile file(Kelvo_NewFileStream(path, "rb", status));
    if (!file) return false;
    char signature[4];
    const bool read = std::fread(signature, 1, 4, file.get()) == 4;
    return read && std::memcmp(signature, magicNumber, 4) == 0;
}

Kelvo_Image* Kelvo_Image::open(const char* path, int32_t& status) {
    OwnedFile file;
    Kelvo_ImageHeader header{};
    // readImageHeader stores the stream through file.out(), so `file` closes it on every return
    // below.
    status = readImageHeader(path, file.out(), header);
    FILE* stream = file.get();
    if (!stream) return nullptr;
    const uint32_t pixelBytes = bytesPerPixelOf(header.pixelFormat);
    if (pixelBytes == 0) {
        status = kKelvoNothingToWorkOn;
        return nullptr;
    }
    // The header's sizes are checked against each other and against the file before anything
    // is allocated: a header that claims more pixels than follow it is refused.
    const uint64_t count = uint64_t(header.width) * header.height * pixelBytes;
    // Every size must agree: 640 x 480 RGB gives 921600, so bufferSize must be 921600 and the file
    // must hold at least that many bytes after the header; a stream that cannot seek gives -1 and
    // is refused.
    if (header.width == 0 || header.height == 0 || header.width > kLargestEdge ||
        header.height > kLargestEdge || count != header.bufferSize ||
        bytesAfter(stream, kHeaderSize) < int64_t(count)) {
        status = kKelvoWrongFileFormat;
        return nullptr;
    }
    Kelvo_Size size(header.width, header.height);
    // Passing the size makes create allocate the buffer in the header's format.
    std::unique_ptr<Kelvo_Image> image(create(Kelvo_OSType(header.pixelFormat), &size));
    if (!image || !image->qtObjIsValid()) {
        // The image's own error is kept when it has one, else kKelvoNothingToWorkOn.
        status = image && image->Error() != 0 ? image->Error() : kKelvoNothingToWorkOn;
        return nullptr;
    }
    // Reads from byte 40, since the size check left the stream at its end.
    const bool read = readAt(stream, kHeaderSize, image->buffer(), count);
    // Closed before the result is checked, so the file is released on both outcomes.
    file.reset();
    if (!read) {
        status = kKelvoCannotOpenForReading;
        return nullptr;
    }
    return image.release();
}

Kelvo_Image* Kelvo_Image::createWithBinaryFile(const char* path, const Kelvo_OSType& pixelFormat,
                                               const Kelvo_Size& size, int64_t offset) {
    const uint32_t pixelBytes = bytesPerPixelOf(pixelFormat.getOSType());
    const Kelvo_Rect bounds(size);
    // Refused before the file is opened: an unknown format, an invalid size or rectangle, or a
    // negative offset.
    if (pixelBytes == 0 || !size.qtObjIsValid() || !bounds.qtObjIsValid() || offset < 0) return nullptr;
    int32_t status = 0;
    OwnedFile file(Kelvo_NewFileStream(path, "rb", status));
    FILE* stream = file.get();
    if (!stream) return nullptr;
    // Sizes are taken from the rectangle built from `size`, in 64 bits so the product cannot wrap.
    const uint64_t count = uint64_t(bounds.width()) * uint64_t(bounds.height()) * pixelBytes;
    // Offset past the end or an unseekable stream gives -1, which is below any count.
    if (bytesAfter(stream, offset) < int64_t(count)) return nullptr;
    Kelvo_Size whole(bounds.width(), bounds.height());
    std::unique_ptr<Kelvo_Image> image(create(pixelFormat, &whole));
    // A null image falls through to release, which also returns null.
    if (image && (!image->qtObjIsValid() || !readAt(stream, offset, image->buffer(), count))) return nullptr;
    return image.release();
}

void Kelvo_Image::image(FILE* stream, uint32_t width, uint32_t height, int64_t* position,
                        uint8_t closeStream) {
    // The stream is ours to close when the caller says so, on every path.
    OwnedFile owned(closeStream ? stream : nullptr);
    // The old buffer is dropped first, so the image is left empty on any failure below.
    defaultStatus();
    _status = 0;
    if (!stream || !position || width == 0 || height == 0 || width > kLargestEdge || height > kLargestEdge ||
        *position < 0) {
        _status = kBadArgument;
        return;
    }
    // The byte count uses the concrete class's own format.
    const uint64_t count = uint64_t(width) * height * bytesPerPixelOf(pixelFormat());
    if (bytesAfter(stream, *position) < int64_t(count)) {
        _status = kKelvoWrongFileFormat;
    } else {
        newImageData(Kelvo_Size(width, height), nullptr);
        if (qtObjIsValid()) {
            if (!readAt(stream, *position, buffer(), count)) _status = kKelvoCannotOpenForReading;
        } else if (_status == 0) {
            _status = kNoMemory;
        }
    }
}
