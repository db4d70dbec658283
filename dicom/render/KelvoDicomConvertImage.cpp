// The image converter: one toolkit image as a single-frame DICOM file.
#include "KelvoDicomConverter.h"

#include "KelvoCoreObjectsTypes.h"
#include "KelvoDicomDataImagePixel.h"
#include "KelvoDicomUtils.h"
#include "KelvoImageBase.h"
#include "VUXDicomLib.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kRows = 0x0010;
constexpr uint16_t kColumns = 0x0011;
constexpr uint16_t kBitsAllocated = 0x0100;

} // namespace

KelvoDicomConvertImage::KelvoDicomConvertImage() {
    getDataParams();
}

KelvoDicomConvertImage::KelvoDicomConvertImage(Kelvo_Image* image) {
    getDataParams();
    setDataSource(image);
}

KelvoDicomConvertImage::KelvoDicomConvertImage(const KelvoDicomConvertImage& other)
    : KelvoDicomConverter(other) {
    takeSourcesOf(const_cast<KelvoDicomConvertImage&>(other));
    if (!_params) getDataParams();
}

KelvoDicomConvertImage::~KelvoDicomConvertImage() = default;

bool KelvoDicomConvertImage::isA(const char* name) const {
    return KelvoDicomConverter::isA(name) || (name && std::strcmp(name, "KelvoDicomConvertImage") == 0);
}

Kelvo_QTObj* KelvoDicomConvertImage::clone() {
    return new (std::nothrow) KelvoDicomConvertImage(*this);
}

bool KelvoDicomConvertImage::checkDataSource(Kelvo_QTObj* object) {
    _status = 0;
    if (!object || !object->qtObjIsValid()) {
        _status = -50;
        return false;
    }
    if (!object->isA("Kelvo_Image")) {
        _status = kKelvoWrongType;
        return false;
    }
    return true;
}

Kelvo_Image* KelvoDicomConvertImage::imageForDicomParams(std::unique_ptr<Kelvo_Image>& owned) {
    owned.reset();
    auto* source = static_cast<Kelvo_Image*>(_dataSource.get());
    if (!source) return nullptr;
    const uint16_t columns = _params->getUSValueProperty(kColumns);
    const uint16_t rows = _params->getUSValueProperty(kRows);
    Kelvo_Image* image = source;
    if (source->width() != columns || source->height() != rows) {
        owned.reset(source->scaleImage(Kelvo_Size(columns, rows)));
        image = owned.get();
        if (!image) return nullptr;
    }
    uint32_t needed = 0;
    switch (_params->PixelSamples()) {
    case 4:
        needed = Kelvo_Image::kARGB;
        break;
    case 3:
        // 16-bit colour is made from the image's own samples: grey of 16 bits stays whole.
        needed = _params->getUSValueProperty(kBitsAllocated) > 8 &&
                         image->pixelFormat() != Kelvo_Image::kRGB &&
                         image->pixelFormat() != Kelvo_Image::kARGB
                     ? Kelvo_Image::kGrey16
                     : Kelvo_Image::kRGB;
        break;
    case 1:
        needed = _params->getUSValueProperty(kBitsAllocated) < 9 ? Kelvo_Image::kGrey : Kelvo_Image::kGrey16;
        break;
    default:
        return image;
    }
    if (image->pixelFormat() == needed) return image;
    Kelvo_Size size(image->width(), image->height());
    std::unique_ptr<Kelvo_Image> converted(Kelvo_Image::create(Kelvo_OSType(needed), &size));
    if (converted) *converted = *image;
    owned = std::move(converted);
    return owned.get();
}

void KelvoDicomConvertImage::describeImagePixels() {
    auto* image = static_cast<Kelvo_Image*>(_dataSource.get());
    const uint32_t format = image->pixelFormat();
    fillFrameSize(image->width(), image->height());
    const std::string photometric = DicomUtils_Trimmed(_params->PhotoInterpretation());
    const uint16_t samples = _params->PixelSamples();
    const uint16_t allocated = _params->getUSValueProperty(kBitsAllocated);
    // The samples are the image's: four of 8 bits (alpha first) where the source asks for four;
    // red, green and blue for any colour (Y, Cb, Cr and palettes would have readers show other
    // colours); else grey, brighter samples higher (MONOCHROME1 would show them as a negative).
    // They are 16 bits where the source or the image has more than 8, as the movie converter
    // writes a frame: an image of 16 bits loses none of them. A source that says nothing of its
    // samples takes the image's own.
    const bool saysColour = samples == 3 || photometric == "RGB" || photometric == "PALETTE COLOR" ||
                            photometric.rfind("YBR_", 0) == 0;
    const bool saysGrey = samples == 1 || photometric == "MONOCHROME1" || photometric == "MONOCHROME2";
    const bool imageColour = format == Kelvo_Image::kRGB || format == Kelvo_Image::kARGB;
    const bool deep = allocated > 8 || format == Kelvo_Image::kGrey16;
    if (samples == 4 && !deep) {
        describeWrittenSamples(4, "ARGB", 8, true);
    } else if (samples == 4 || saysColour || (!saysGrey && imageColour)) {
        describeWrittenSamples(3, "RGB", deep ? 16 : 8, true);
    } else {
        describeWrittenSamples(1, "MONOCHROME2", deep ? 16 : 8, true);
    }
}

int32_t KelvoDicomConvertImage::writeDicomData(FILE* file, uint32_t ioMode) {
    describeImagePixels();
    defaultWindow();
    // One image is one frame: a source's count of its own frames would have readers look for
    // pixel data that is not there.
    if (_params->HasKey(0x0008)) _params->FramesCount(1);
    if (writeAttributes(file, ioMode) != 0) return _status;
    const uint64_t size = frameSize();
    if (size + 1 >= 0xFFFFFFFFu) {
        _status = -50;
        return _status;
    }
    // Values have even lengths: an odd number of 8-bit samples is followed by a zero byte.
    writePixelDataHeader(file, ioMode, _params->getUSValueProperty(kBitsAllocated) > 8 ? "OW" : "OB",
                         uint32_t(size + (size & 1)));
    return _status;
}

void KelvoDicomConvertImage::writeUncompressedData(FILE* file) {
    std::unique_ptr<Kelvo_Image> owned;
    Kelvo_Image* image = imageForDicomParams(owned);
    if (image && image->qtObjIsValid()) {
        // 16-bit samples in the byte order of the output.
        const size_t rowLength = size_t(image->width()) * image->bytesPerPixel();
        const size_t rowBytes = image->rowBytes();
        // Colour of 16 bits is made from the image's samples a row at a time: grey of 16 bits
        // as three equal samples, 8-bit colour widened as v x 257 (as 8-bit grey is).
        const bool wideColour =
            _params->PixelSamples() == 3 && _params->getUSValueProperty(kBitsAllocated) == 16;
        const bool wide = image->pixelFormat() == Kelvo_Image::kGrey16 || wideColour;
        const bool swap = (getIOMode() & kDicmIOSwap) && wide;
        const auto* base = static_cast<const uint8_t*>(image->buffer());
        const size_t written = wideColour ? size_t(image->width()) * 6 : rowLength;
        // Samples that are not what the parameters describe (two samples a pixel, 12 or 32 bits
        // allocated) would not fill the length declared for them.
        if (rowBytes < rowLength || uint64_t(rowBytes) * image->height() > image->bufferSize() ||
            uint64_t(written) * image->height() != frameSize()) {
            _status = -50;
        } else if (wideColour) {
            const bool grey = image->pixelFormat() == Kelvo_Image::kGrey16;
            std::vector<uint8_t> row(written);
            for (uint32_t y = 0; y < image->height(); ++y) {
                const uint8_t* from = base + size_t(y) * rowBytes;
                for (size_t x = 0; x < size_t(image->width()); ++x)
                    for (size_t k = 0; k < 3; ++k) {
                        uint16_t v = 0;
                        if (grey)
                            std::memcpy(&v, from + 2 * x, 2);
                        else
                            v = uint16_t(from[3 * x + k] * 257u);
                        std::memcpy(&row[6 * x + 2 * k], &v, 2);
                    }
                writeRows(file, row.data(), written, written, 1, swap, storedShift(), 2);
            }
        } else {
            // The image's samples use all their bits: they move down into the bits stored, as
            // the movie converter's do, or readers would cut their high bits off.
            writeRows(file, base, rowBytes, rowLength, image->height(), swap, storedShift(), wide ? 2 : 1);
            if (frameSize() % 2 != 0) std::fputc(0, file);
        }
    } else {
        _status = image && image->Error() ? image->Error() : -50;
    }
    owned.reset();
    progress(1.0, _status);
}

void KelvoDicomConvertImage::writeData(FILE* file, uint32_t ioMode) {
    if (!qtObjIsValid()) {
        _status = -50;
        return;
    }
    if (writeDicomData(file, ioMode) == 0) writeUncompressedData(file);
}

int32_t KelvoDicomConvertImage::fitParamsToData() {
    auto* image = static_cast<Kelvo_Image*>(_dataSource.get());
    if (!image || image->width() <= 0 || image->height() <= 0 || image->width() > 0xFFFF ||
        image->height() > 0xFFFF)
        return -50;
    // Colour stays colour (alpha has no place in a DICOM picture), 16-bit grey stays 16-bit.
    const uint32_t format = image->pixelFormat();
    return describeOwnPixels(uint16_t(image->width()), uint16_t(image->height()),
                             format == Kelvo_Image::kRGB || format == Kelvo_Image::kARGB,
                             format == Kelvo_Image::kGrey16);
}
