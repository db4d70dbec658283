// The engines' entry points: each call goes to the engine of its format. The checks every engine
// would repeat (null data, an inconsistent picture) are made here once, and a failure always
// leaves the output empty, whatever an engine left behind.
#include "PlatformCodecEnginesInternal.h"

namespace platform::codec {

OSErr decode(Format format, const uint8_t* data, size_t size, Picture& out) {
    // Forwards with default options, so a JPEG's colour comes from its own markers
    // (ColourSpace::FromStream).
    return decode(format, data, size, out, DecodeOptions());
}

OSErr decodeInto(Format format, const uint8_t* data, size_t size, const DecodeOptions& options,
                 const RowTarget& target) {
    // Null data is refused only when a size is claimed; a null pointer with size 0 goes on to the
    // engine.
    if (!data && size != 0) return paramErr;
    if (!target.base || target.width <= 0 || target.height <= 0) return paramErr;
    // Bytes a pixel by layout: ARGB32 4, RGB24 3, Grey8 1. For example, a 100-pixel RGB24 row
    // needs rowBytes of at least 300, or paramErr is returned.
    const size_t pixelBytes = target.layout == RowLayout::ARGB32  ? 4
                              : target.layout == RowLayout::RGB24 ? 3
                                                                  : 1;
    if (target.rowBytes < size_t(target.width) * pixelBytes) return paramErr;
    switch (format) {
    case Format::JPEG:
        // JPEG writes ARGB32 and Grey8 rows, while BMP and PNG below write only RGB24. Each
        // unsupported pairing answers codecUnimpErr before the engine is called.
        if (target.layout == RowLayout::RGB24) return codecUnimpErr;
        return detail::decodeJPEGInto(data, size, options, target);
    case Format::BMP:
        return target.layout == RowLayout::RGB24 ? detail::decodeBMPInto(data, size, target) : codecUnimpErr;
    case Format::PNG:
        return target.layout == RowLayout::RGB24 ? detail::decodePNGInto(data, size, target) : codecUnimpErr;
    default:
        return codecUnimpErr;
    }
}

// Checks run in this order: a null or empty target gives paramErr, then any format other than BMP
// or any layout other than RGB24 gives codecUnimpErr, and only then a short row gives paramErr.
// The options are ignored.
OSErr decodeInto(Format format, const ByteSource& source, const DecodeOptions&, const RowTarget& target) {
    if (!target.base || target.width <= 0 || target.height <= 0) return paramErr;
    if (target.layout != RowLayout::RGB24 || format != Format::BMP) return codecUnimpErr;
    if (target.rowBytes < size_t(target.width) * 3) return paramErr;
    return detail::decodeBMPIntoFrom(source, target);
}

OSErr decode(Format format, const uint8_t* data, size_t size, Picture& out, const DecodeOptions& options) {
    // The output is reset before the argument check, so even the early paramErr leaves it empty.
    out = Picture();
    if (!data && size != 0) return paramErr;
    OSErr err;
    switch (format) {
    case Format::JPEG:
        err = detail::decodeJPEG(data, size, options, out);
        break;
    case Format::JPEG2000:
        err = detail::decodeJPEG2000(data, size, out);
        break;
    case Format::PNG:
        err = detail::decodePNG(data, size, out);
        break;
    case Format::BMP:
        err = detail::decodeBMP(data, size, out);
        break;
    case Format::GIF:
        err = detail::decodeGIF(data, size, out);
        break;
    default:
        // An unknown format returns here without reaching the clearing step; out is already empty
        // from the reset above.
        return noCodecErr;
    }
    if (err != noErr) out = Picture();
    return err;
}

// count is zeroed before anything else, so it reads 0 on every failure.
OSErr imageCount(Format format, const uint8_t* data, size_t size, uint32_t& count) {
    count = 0;
    if (!data && size != 0) return paramErr;
    // Only GIF counts its images. Every other format counts 1 exactly when inspect succeeds, and
    // inspect's status is passed back otherwise.
    if (format == Format::GIF) return detail::countGIFImages(data, size, count);
    Picture layout;
    const OSErr err = inspect(format, data, size, layout);
    if (err == noErr) count = 1;
    return err;
}

OSErr decodeImage(Format format, const uint8_t* data, size_t size, uint32_t index, Picture& out) {
    out = Picture();
    // Index 0 goes through decode for every format with default options, so index 0 of a PNG
    // decodes like a plain decode call. A nonzero index is paramErr for every format but GIF.
    if (index == 0) return decode(format, data, size, out);
    if (format != Format::GIF) return paramErr;
    if (!data && size != 0) return paramErr;
    const OSErr err = detail::decodeGIFImage(data, size, index, out);
    if (err != noErr) out = Picture();
    return err;
}

OSErr encode(Format format, const Picture& in, const EncodeOptions& options, std::vector<uint8_t>& out,
             bool jp2) {
    out.clear();
    // The picture's shape is checked once here, so every engine receives samples whose count
    // matches its fields.
    if (!in.isConsistent()) return paramErr;
    OSErr err;
    switch (format) {
    case Format::JPEG:
        err = detail::encodeJPEG(in, options, out);
        break;
    case Format::JPEG2000:
        err = detail::encodeJPEG2000(in, options, out, jp2);
        break;
    case Format::PNG:
        err = detail::encodePNG(in, options, out);
        break;
    case Format::BMP:
        err = detail::encodeBMP(in, options, out);
        break;
    case Format::GIF:
        // GIF is only read, so it is refused here, unlike an unknown format, which gets
        // noCodecErr.
        err = codecUnimpErr;
        break;
    default:
        return noCodecErr;
    }
    if (err != noErr) out.clear();
    return err;
}

OSErr peekDimensions(Format format, const uint8_t* data, size_t size, Picture& layout) {
    layout = Picture();
    if (!data && size != 0) return paramErr;
    OSErr err;
    // Only JPEG and JPEG 2000 can be peeked; every other format is noCodecErr.
    switch (format) {
    case Format::JPEG:
        err = detail::peekJPEG(data, size, layout);
        break;
    case Format::JPEG2000:
        err = detail::peekJPEG2000(data, size, layout);
        break;
    default:
        return noCodecErr;
    }
    if (err != noErr) layout = Picture();
    return err;
}

OSErr inspectHead(Format format, const uint8_t* data, size_t size, uint64_t total, Picture& layout) {
    // A format other than BMP ignores total and inspects just the bytes given. That function
    // resets layout itself, which is why this return comes before the reset below.
    if (format != Format::BMP) return inspect(format, data, size, layout);
    layout = Picture();
    if (!data && size != 0) return paramErr;
    // The BMP engine is given total so it can check the pixels against the whole stream's length
    // while reading only its head.
    const OSErr err = detail::inspectBMPHead(data, size, total, layout);
    if (err != noErr) layout = Picture();
    return err;
}

OSErr inspect(Format format, const uint8_t* data, size_t size, Picture& layout) {
    layout = Picture();
    if (!data && size != 0) return paramErr;
    OSErr err;
    switch (format) {
    case Format::JPEG:
        err = detail::inspectJPEG(data, size, layout);
        break;
    case Format::JPEG2000:
        err = detail::inspectJPEG2000(data, size, layout);
        break;
    case Format::PNG:
        err = detail::inspectPNG(data, size, layout);
        break;
    case Format::BMP:
        err = detail::inspectBMP(data, size, layout);
        break;
    case Format::GIF:
        err = detail::inspectGIF(data, size, layout);
        break;
    default:
        return noCodecErr;
    }
    if (err != noErr) layout = Picture();
    return err;
}

} // namespace platform::codec
