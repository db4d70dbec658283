// The DICOM video presentation: frames read one at a time from the file, decoded, drawn by the
// pixel-data drawer and played on the presentation's timer.
#include "KelvoDicomVideoPresentation.h"

#include "JPEGLib.h"
#include "KelvoCoreObjectsTypes.h"
#include "KelvoDicomImageIcon.h"
#include "KelvoDicomUtils.h"
#include "KelvoImage.h"
#include "KelvoImageDescriptors.h"
#include "KelvoImageTypes.h"
#include "KelvoMovie.h"
#include "KelvoPresentationFrames.h"
#include "KelvoTrackProviders.h"
#include "KelvoVideo.h"
#include "KelvoVideoDecompression.h"
#include "PlatformCodecEngines.h"
#include "PlatformEndian.h"
#include "PlatformGWorlds.h"
#include "PlatformMemory.h"
#include "PlatformOwned.h"
#include "PlatformSystem.h"
#include "RLELib.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint16_t kSamplesPerPixel = 0x0002;
constexpr uint16_t kColumns = 0x0011;
constexpr uint16_t kRows = 0x0010;
constexpr uint16_t kBitsAllocated = 0x0100;
constexpr uint32_t kLosslessJPEGSyntax = 21;
constexpr uint32_t kRLESyntax = 24;
constexpr uint32_t kJPEGBaselineSyntax = 4;
constexpr uint32_t kJPEG2000LosslessSyntax = 25;
constexpr uint32_t kJPEG2000Syntax = 26;
const char* const kExplicitLittleEndianUID = "1.2.840.10008.1.2.1";
// Frames of a multi-frame image: 25 a second at the time scale of 600.
constexpr int32_t kFrameDuration = 24;
constexpr int32_t kStillDuration = 600;

// Pixels of an RLE frame whose planes are decoded before they are interleaved: a strip of every
// plane fits in the first-level cache beside the frame's lines it is interleaved into.
constexpr uint32_t kRLEStripPixels = 4096;

// See KelvoDicomVideoPresentation::decodeAheadAfter.
std::atomic<std::chrono::microseconds> gDecodeAheadAfter{std::chrono::milliseconds(5)};

inline uint16_t load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// How the samples of a grey frame become raw values, read from the description once for a
// whole call: every element of the description is an atom look-up, far too dear for a sample.
// The values are the modality values of the stored bits (rescaled for samples over 8 bits), in
// double: a value below zero, past 65535 or between two integers stays what it is.
struct RawSamples16 {
    DicomStoredValues values;
    // The drawer swaps the frames it draws as it windows them, so the samples kept are as
    // stored: they are swapped here. Otherwise they were swapped when read.
    bool swap = false;
    bool wide = true;

    double operator()(uint16_t raw) const {
        if (swap) raw = uint16_t((raw >> 8) | (raw << 8));
        return values.valueOfWord(raw);
    }
    double at(const uint8_t* frame, size_t index) const {
        return wide ? (*this)(load16(frame + 2 * index)) : values.valueOfWord(frame[index]);
    }
};

// Read in one fixed order, whatever the call: the description keeps the status of its last
// look-up, which is then the same after one raw value as after a whole frame's.
RawSamples16 rawSamples16(KelvoDicomDataImagePixel& imagePixel, bool autoCorrection) {
    RawSamples16 d;
    d.values = DicomStoredValues::of(imagePixel);
    d.wide = imagePixel.getUSValueProperty(kBitsAllocated) > 8;
    // Rescaling applies only to samples over 8 bits.
    if (!d.wide) d.values.rescale = false;
    d.swap = autoCorrection && imagePixel.needByteSwapping();
    return d;
}

// The raw values of the rows [top, bottom) and columns [left, right) of a frame `columns` wide,
// one after the other into `out`.
template <class T>
void collectRaw16(const RawSamples16& d, const uint8_t* frame, uint32_t columns, uint32_t left, uint32_t top,
                  uint32_t right, uint32_t bottom, T* out) {
    const uint32_t width = right - left;
    for (uint32_t y = top; y < bottom; ++y, out += width) {
        const uint8_t* row = frame + (d.wide ? 2 : 1) * (size_t(y) * columns + left);
        for (uint32_t x = 0; x < width; ++x)
            out[x] = T(d.at(row, x));
    }
}

// The `rows` rows of a picture narrower than its frame, `coded` bytes each and packed from the
// start of `buffer`, moved to the start of their own rows of `full` bytes, last first so that none
// is overwritten before it moves; the columns they do not give are black (0).
void spreadRows(uint8_t* buffer, size_t rows, size_t coded, size_t full) {
    for (size_t r = rows; r-- > 0;) {
        std::memmove(buffer + r * full, buffer + r * coded, coded);
        std::memset(buffer + r * full + coded, 0, full - coded);
    }
}

// The `rows` rows of `coded` bytes packed at the start of a frame buffer of `frameBytes`, rows of
// `full` bytes, put at the top left of the frame: every byte they do not give is black (0).
void placeAtTopLeft(uint8_t* buffer, size_t rows, size_t coded, size_t full, size_t frameBytes) {
    if (rows > 0 && coded < full) spreadRows(buffer, rows, coded, full);
    const size_t given = std::min(rows * full, frameBytes);
    std::memset(buffer + given, 0, frameBytes - given);
}

} // namespace

bool KelvoDicomVideoPresentation::Bytes::reserve(uint32_t n) {
    if (n <= capacity) return true;
    bytes.reset(new (std::nothrow) uint8_t[n]);
    capacity = bytes ? n : 0;
    length = 0;
    return bytes != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Life

KelvoDicomVideoPresentation::KelvoDicomVideoPresentation() = default;

KelvoDicomVideoPresentation::KelvoDicomVideoPresentation(KelvoDicomDataImagePixel* imagePixel,
                                                         KelvoDicomPixelData* pixelData) {
    if (!imagePixel || !pixelData || !imagePixel->isA("KelvoDicomDataImagePixel") ||
        !pixelData->isA("KelvoDicomPixelData")) {
        _status = kKelvoBadArgumentObject;
        return;
    }
    _imagePixel = std::make_unique<KelvoDicomDataImagePixel>(*imagePixel);
    _chunks = std::make_unique<KelvoDicomPixelData>(*pixelData);
    initMediaSamplesContext();
    // A single frame its data end inside is shown as far as they go.
    if (_status != noErr && !(_partialFrame && qtObjIsValid())) return;
    Update();
    // A frame that could not be read leaves its status; the time controller is made anyway so
    // that the other frames can be played.
    const int32_t frameError = _status;
    _initTimeController();
    if (_status == noErr) _status = frameError;
}

KelvoDicomVideoPresentation::KelvoDicomVideoPresentation(KelvoDicomImageIcon* icon) {
    if (!icon || !icon->qtObjIsValid()) {
        _status = icon ? (icon->Error() != noErr ? icon->Error() : int32_t(paramErr)) : int32_t(memFullErr);
        return;
    }
    _chunks.reset(icon->iconSamplesTable());
    if (!_chunks) {
        _status = icon->Error() != noErr ? icon->Error() : int32_t(memFullErr);
        return;
    }
    _imagePixel = std::make_unique<KelvoDicomDataImagePixel>(*icon->iconDescription());
    // Icons are one sample a pixel; real files often leave Samples per Pixel out of them.
    if (!_imagePixel->HasKey(kSamplesPerPixel)) {
        const std::string photometric = _imagePixel->PhotoInterpretation();
        if (photometric == "MONOCHROME1" || photometric == "MONOCHROME2" || photometric == "PALETTE COLOR")
            _imagePixel->setUSValueProperty(kSamplesPerPixel, 1);
    }
    initMediaSamplesContext();
    if (_singleFrame && _status == noErr) {
        const uint32_t bytes = _chunks->chunkSize(0);
        const uint32_t available = icon->icon()->bufferSize();
        // The icon's pixels and its description agree on the frame's size; never read or write
        // past either when they do not.
        const uint32_t n = std::min({bytes, available, _imagePixel->size()});
        std::memcpy(_singleFrame.get(), icon->icon()->buffer(), n);
        Update();
    }
}

KelvoDicomVideoPresentation::~KelvoDicomVideoPresentation() {
    Kelvo_CoreIdler::_stopIdlingLoop();
    _autoIdling = 0;
    // Playback stops quietly: nobody is told about an object that is going away.
    if (_timeBase) _timeBase->rate(0.0);
    // The effect draws from the drawer's offscreen buffer, which goes with the drawer.
    if (_effectSession && _effectSession->isActive()) _effectSession->endSession();
    _dataSourceBuffer = nullptr;
    _dataSource = nullptr;
    _drawer.attachDataSource(nullptr, nullptr);
    // The file, the chunks, the description and the buffers go with their owners.
}

bool KelvoDicomVideoPresentation::qtObjIsValid() {
    return Kelvo_VideoPresentation::qtObjIsValid() && _drawer.qtObjIsValid();
}

bool KelvoDicomVideoPresentation::qtObjIsValid() const {
    return Kelvo_VideoPresentation::qtObjIsValid() && _drawer.qtObjIsValid();
}

bool KelvoDicomVideoPresentation::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_VideoPresentation::isA(name) || std::strcmp(name, "KelvoDicomVideoPresentation") == 0;
}

bool KelvoDicomVideoPresentation::platformDrawn() const {
    const dicmXferSyntaxInfo* syntax = _imagePixel ? _imagePixel->pixelEncoding() : nullptr;
    return syntax && (syntax->flags & kDicmXferPlatformCodec) && !_decodeHere;
}

bool KelvoDicomVideoPresentation::encapsulated() const {
    const dicmXferSyntaxInfo* syntax = _imagePixel ? _imagePixel->pixelEncoding() : nullptr;
    return syntax && (syntax->flags & kDicmXferEncapsulated);
}

// ---------------------------------------------------------------------------------------------
// Media set-up

void KelvoDicomVideoPresentation::initMediaSamplesContext() {
    const dicmXferSyntaxInfo* syntax = usableSyntax();
    if (!syntax) return;
    FrameShape shape;
    if (!readFrameShape(shape)) return;
    _decodeHere = decodedHere(*syntax, shape);
    const bool codecDrawn = (syntax->flags & kDicmXferPlatformCodec) && !_decodeHere;
    _workingCapacity = shape.frameBytes;
    if (!openSourceFile()) return;
    if (codecDrawn) _workingCapacity = compressedFrameCapacity(shape.frameBytes);
    // Nothing the size of a frame is made for a file whose chunks cannot fill one.
    if (!dataFillsAFrame()) return;
    if (!makeFrameBuffers(*syntax, shape.frameBytes, codecDrawn)) return;
    _status = noErr;
    readFirstFrame(shape.frameBytes);
    attachDrawer();
}

const dicmXferSyntaxInfo* KelvoDicomVideoPresentation::usableSyntax() {
    int32_t error = 0;
    if (!_chunks || !_chunks->qtObjIsValid()) {
        _status = _chunks && _chunks->Error() != noErr ? _chunks->Error() : int32_t(paramErr);
        return nullptr;
    }
    KelvoDicomDataImagePixel* pixel = _imagePixel.get();
    if (!pixel || !Kelvo_QTObj::isValidInstance(pixel, error, false)) {
        _status = error != noErr ? error : int32_t(paramErr);
        return nullptr;
    }
    const dicmXferSyntaxInfo* syntax = _chunks->chunksEncodingInfo();
    if (!syntax || !(syntax->flags & kDicmXferReadable)) {
        _status = kDicomSyntaxNotReadable;
        return nullptr;
    }
    // Only JPEG and JPEG 2000 have a platform codec: frames of the other codec syntaxes (the
    // MPEG ones) would reach the session as raw pixels and show their compressed bytes.
    if ((syntax->flags & kDicmXferPlatformCodec) && syntax->id != kJPEGBaselineSyntax &&
        syntax->id != kJPEG2000LosslessSyntax && syntax->id != kJPEG2000Syntax) {
        _status = noCodecErr;
        return nullptr;
    }
    return syntax;
}

bool KelvoDicomVideoPresentation::readFrameShape(FrameShape& shape) {
    shape.frameBytes = _imagePixel->size();
    if (shape.frameBytes == 0) {
        // Nothing to show: no rows, no columns or no bits allocated.
        _status = _imagePixel->Error() != noErr ? _imagePixel->Error() : int32_t(paramErr);
        return false;
    }
    // Pixels are grey, colour or colour with alpha, in samples of whole bytes up to 64 bits: a
    // description outside that is not an image, and its frame size (thousands of samples of
    // thousands of bits) would only be memory asked for nothing.
    shape.samplesPerPixel = _imagePixel->PixelSamples();
    shape.bitsAllocated = _imagePixel->getUSValueProperty(kBitsAllocated);
    if ((shape.samplesPerPixel != 1 && shape.samplesPerPixel != 3 && shape.samplesPerPixel != 4) ||
        shape.bitsAllocated > 64 || shape.bitsAllocated % 8 != 0) {
        _status = paramErr;
        return false;
    }
    return true;
}

// Grey frames of the JPEG and JPEG 2000 syntaxes are decoded into samples here, so that they
// are windowed, inverted and answer raw values as native ones do. The codec's own drawing
// has no window: a frame of more than 8 bits would show its low byte, MONOCHROME1 would not
// be inverted, and no samples would be kept.
// JPEG 2000 colour is decoded here too: the codec gives the codestream's components, which
// are YCbCr for YBR_FULL (the drawer converts them as it does native YBR) and RGB once the
// codec has undone the codestream's own colour transform.
bool KelvoDicomVideoPresentation::decodedHere(const dicmXferSyntaxInfo& syntax, const FrameShape& shape) {
    if (!(syntax.flags & kDicmXferPlatformCodec)) return false;
    const bool j2k = syntax.id == kJPEG2000LosslessSyntax || syntax.id == kJPEG2000Syntax;
    return (shape.samplesPerPixel == 1 && (shape.bitsAllocated == 8 || shape.bitsAllocated == 16)) ||
           (j2k && shape.samplesPerPixel == 3 && shape.bitsAllocated == 8);
}

// The file the frames were found in, unchanged, is opened once: its sizes are checked and its
// frames read through this one stream. Frames that lie in memory (an icon's) need none.
bool KelvoDicomVideoPresentation::openSourceFile() {
    const char* path = _chunks->pathToFile();
    if (!path || !*path) return true;
    int32_t opened = 0;
    _stream.reset(_chunks->openSource(opened));
    if (!_stream) {
        _status = opened;
        return false;
    }
    struct stat st {};
    if (fstat(fileno(_stream.get()), &st) != 0) {
        _status = kKelvoCannotOpenForReading;
        return false;
    }
    _fileSize = int64_t(st.st_size);
    _fileTime = st.st_mtim;
    return true;
}

// The codec reads the compressed frame from the working buffer: a small picture may take more
// bytes compressed than drawn. Chunks are only trusted as far as the file goes.
uint32_t KelvoDicomVideoPresentation::compressedFrameCapacity(uint32_t frameBytes) {
    const uint64_t bound = _stream ? uint64_t(_fileSize) : 0;
    uint64_t largest = frameBytes;
    for (uint32_t i = 0; i < _chunks->count(); ++i)
        largest = std::max<uint64_t>(largest, std::min<uint64_t>(_chunks->chunkSize(i), bound));
    return uint32_t(std::min<uint64_t>(largest, std::numeric_limits<uint32_t>::max()));
}

// The working buffer, and the copy of a single frame or of the last frame read. Frames read
// from a file are filled by the read (or cleared when it fails) before they are shown; an
// icon's pixels are copied in by the caller, as far as they go, so its buffers start cleared.
bool KelvoDicomVideoPresentation::makeFrameBuffers(const dicmXferSyntaxInfo& syntax, uint32_t frameBytes,
                                                   bool codecDrawn) {
    const bool inMemory = !_stream;
    _samplesElsewhere = nullptr;
    _workingBuffer.reset(inMemory ? new (std::nothrow) uint8_t[_workingCapacity]()
                                  : new (std::nothrow) uint8_t[_workingCapacity]);
    if (!_workingBuffer) {
        _status = memFullErr;
        return false;
    }
    _imagePixel->pixelEncoding() = &syntax;
    const bool packed = syntax.flags & kDicmXferEncapsulated;
    if (_chunks->count() == 1 && !packed) {
        _sampleDuration = kStillDuration;
        _singleFrame.reset(inMemory ? new (std::nothrow) uint8_t[frameBytes]()
                                    : new (std::nothrow) uint8_t[frameBytes]);
        if (!_singleFrame) {
            _status = memFullErr;
            return false;
        }
    } else {
        _sampleDuration = kFrameDuration;
        if (!codecDrawn && !_rawCopy.reserve(frameBytes)) {
            _status = memFullErr;
            return false;
        }
    }
    return true;
}

void KelvoDicomVideoPresentation::readFirstFrame(uint32_t frameBytes) {
    if (!_stream) {
        // Pixels that lie in memory (an icon's): the copy is filled by the caller.
        _currentFrame = 1;
        return;
    }
    // Compressed frames get their bytes as they are read, as many as each chunk has.
    if (!_singleFrame) return;
    readDataFromMedia(_singleFrame.get());
    // A frame that cannot be read shows blank; one its data end inside shows what they hold.
    if (_status != noErr && !_partialFrame) std::memset(_singleFrame.get(), 0, frameBytes);
    _singleFrameStatus = _status;
}

// The drawer over the working buffer, and the player; the status of the first frame's read
// stands unless the drawer fails.
void KelvoDicomVideoPresentation::attachDrawer() {
    const int32_t readError = _status;
    if (_decodeHere) {
        // The drawer renders the decoded samples as a native frame in the byte order of the host
        // (little endian, as the syntax below says).
        KelvoDicomDataImagePixel samples(*_imagePixel);
        samples.pixelEncoding() = DicmDict_XFerSyntax(kExplicitLittleEndianUID);
        if (samples.PixelSamples() == 3) {
            // Decoded colour is interleaved; the codec has undone the reversible and
            // irreversible colour transforms, so YBR_RCT and YBR_ICT frames are RGB by now.
            samples.PlanarConfiguration(0);
            const std::string photometric = samples.PhotoInterpretation();
            if (photometric == "YBR_RCT" || photometric == "YBR_ICT") samples.PhotoInterpretation("RGB");
        }
        _drawer.attachDataSource(_workingBuffer.get(), &samples);
    } else {
        _drawer.attachDataSource(_workingBuffer.get(), _imagePixel.get());
    }
    if (_drawer.qtPixelBuffer() && _drawer.data()) {
        _dataSource = &_drawer;
        _dataSourceBuffer = _drawer.qtPixelBuffer();
        const Kelvo_Rect bounds(_dataSourceBuffer->width(), _dataSourceBuffer->height());
        _displayTransform = std::make_unique<Kelvo_DisplayTransform>(bounds, bounds);
        initDataPlayer();
        if (_status == noErr) _status = readError;
    } else {
        _status = _drawer.Error() != noErr ? _drawer.Error() : int32_t(paramErr);
    }
}

bool KelvoDicomVideoPresentation::dataFillsAFrame() {
    if (!_stream) return true;
    const int64_t fileSize = _fileSize;
    const dicmXferSyntaxInfo* syntax = _chunks->chunksEncodingInfo();
    const bool packed = syntax && (syntax->flags & kDicmXferEncapsulated);
    const bool platformCodec = syntax && (syntax->flags & kDicmXferPlatformCodec);
    if (platformCodec) return codestreamFitsFrame(fileSize, false);
    const uint64_t frameBytes = _imagePixel->size();
    const uint64_t samples = uint64_t(_imagePixel->getUSValueProperty(kColumns)) *
                             _imagePixel->getUSValueProperty(kRows) *
                             std::max<uint16_t>(_imagePixel->PixelSamples(), 1);
    // What the bytes of one chunk can give at most: themselves for native frames; 64 bytes a
    // byte for RLE (a two-byte run of 128); for lossless JPEG a sample for every bit (the
    // shortest Huffman code), at the bytes a sample of the frame.
    uint64_t needed = storedFrameBytes(), perByte = 1;
    if (packed && syntax->id == kRLESyntax) {
        needed = frameBytes;
        perByte = 64;
    } else if (packed && syntax->id == kLosslessJPEGSyntax) {
        needed = samples;
        perByte = 8;
    }
    const FrameBounds bounds = frameBounds();
    for (uint32_t i = 0; i < _chunks->chunksWithData(); ++i) {
        int64_t offset = 0;
        uint32_t size = 0;
        _chunks->chunkInfo(offset, size, i);
        if (_chunks->Error() != noErr || offset < 0 || offset >= fileSize) continue;
        const uint64_t present = std::min<uint64_t>(size, uint64_t(fileSize - offset));
        // Native samples are drawn as far as they go, the rest of the frame black.
        if (!packed ? bounds.earnedByShare(present, needed) : present * perByte >= needed) return true;
    }
    // A lossless codestream of fewer columns or rows than the frame, drawn at its top left, need
    // only have the bytes for the picture it declares.
    if (packed && syntax->id == kLosslessJPEGSyntax && codestreamFitsFrame(fileSize, true)) return true;
    _status = !packed                    ? int32_t(eofErr)
              : syntax->id == kRLESyntax ? int32_t(kRLECorruptErr)
                                         : int32_t(kKelvoElementUnreadable);
    return false;
}

bool KelvoDicomVideoPresentation::codestreamFitsFrame(int64_t fileSize, bool lossless) {
    const dicmXferSyntaxInfo* syntax = _chunks->chunksEncodingInfo();
    const bool jpeg = lossless || syntax->id == kJPEGBaselineSyntax;
    const auto format = jpeg ? platform::codec::Format::JPEG : platform::codec::Format::JPEG2000;
    const FrameBounds bounds = frameBounds();
    // A JPEG block of 64 pixels takes at least a bit of entropy-coded data: a stream of n bytes
    // codes at most 512n pixels; a lossless one takes a bit a sample at least. A JPEG 2000
    // codestream has no such bound (a constant picture of any size takes a few bytes), so there
    // the header's own word is all there is.
    constexpr uint64_t kJPEGPixelsPerByte = 512;
    constexpr uint64_t kLosslessSamplesPerByte = 8;
    // The main header lies in the first fragment: a stream whose header needs more than this
    // is taken as unreadable rather than read whole.
    constexpr uint32_t kHeaderBytes = 1u << 22;
    std::FILE* file = _stream.get();
    std::vector<uint8_t> header;
    bool fits = false;
    for (uint32_t i = 0; i < _chunks->count() && !fits; ++i) {
        int64_t offset = 0;
        uint32_t size = 0;
        _chunks->chunkInfo(offset, size, i);
        if (_chunks->Error() != noErr || offset < 8 || offset >= fileSize) continue;
        const uint64_t available = std::min<uint64_t>(size, uint64_t(fileSize - offset));
        uint64_t present = available;
        // A chunk starting with a fragment's item header holds that fragment first.
        uint8_t item[8];
        if (fseeko(file, off_t(offset - 8), SEEK_SET) != 0 || std::fread(item, 1, 8, file) != 8) continue;
        if (load16(item) == 0xFFFE && load16(item + 2) == 0xE000)
            present = std::min<uint64_t>(present, platform::loadLE32(item + 4));
        try {
            header.resize(size_t(std::min<uint64_t>(present, kHeaderBytes)));
        } catch (const std::bad_alloc&) {
            break;
        }
        if (std::fread(header.data(), 1, header.size(), file) != header.size()) continue;
        // The header's own words first: the library is asked only about a codestream of a size
        // the frame holds, so that nothing it allocates for the header is sized by another.
        platform::codec::Picture layout;
        if (platform::codec::peekDimensions(format, header.data(), header.size(), layout) != noErr ||
            !bounds.earnedBy(layout.width, layout.height))
            continue;
        const uint64_t pixels = uint64_t(layout.width) * uint64_t(layout.height);
        if (lossless) {
            fits = available * kLosslessSamplesPerByte >= pixels * uint64_t(std::max(layout.components, 1));
            continue;
        }
        if (jpeg && available * kJPEGPixelsPerByte < pixels) continue;
        if (platform::codec::inspect(format, header.data(), header.size(), layout) != noErr) continue;
        fits = bounds.earnedBy(layout.width, layout.height);
    }
    std::clearerr(file); // a short read here says nothing of the frames read later
    // A codestream is the frame the description gives, or what it holds at its top left (drawn
    // over black, 351), however many frames the file has; never more than the frame.
    if (!fits) _status = kKelvoElementUnreadable;
    return fits;
}

// ---------------------------------------------------------------------------------------------
// Reading frames

bool KelvoDicomVideoPresentation::streamUnchanged() {
    struct stat st {};
    if (!_stream || fstat(fileno(_stream.get()), &st) != 0) return false;
    return int64_t(st.st_size) == _fileSize && st.st_mtim.tv_sec == _fileTime.tv_sec &&
           st.st_mtim.tv_nsec == _fileTime.tv_nsec;
}

int64_t KelvoDicomVideoPresentation::readChunkBytes(uint8_t* out, uint64_t capacity, Bytes* grow) {
    int64_t offset = 0;
    uint32_t size = 0;
    _chunks->chunkInfo(offset, size, _currentFrame);
    if (_chunks->Error() != noErr) {
        _status = _chunks->Error();
        return -1;
    }
    // A file rewritten since it was opened no longer holds the chunks the table points at.
    if (!streamUnchanged()) {
        _status = kKelvoElementUnreadable;
        return -1;
    }
    if (offset < 0 || (size > 0 && int64_t(size) > _fileSize - offset)) {
        _status = eofErr;
        return -1;
    }
    // An encapsulated frame may span several fragments: the chunk then runs from the value of
    // the first to the end of the last, with the item headers between them.
    const bool items = encapsulated() && offset >= 8;
    if (grow && size > capacity) {
        if (!grow->reserve(size)) {
            _status = memFullErr;
            return -1;
        }
        out = grow->data();
        capacity = size;
    }
    if (grow) grow->length = size;
    if (size > capacity) {
        _status = paramErr;
        return -1;
    }
    // A frame wholly past the data has no bytes to read (and may lie past any place a file has).
    if (size == 0) return 0;
    if (fseeko(_stream.get(), off_t(offset), SEEK_SET) != 0) {
        _status = ioErr;
        return -1;
    }
    if (size > 0 && std::fread(out, 1, size, _stream.get()) != size) {
        // End of file counts as an error too: a short chunk is never a frame.
        _status = std::ferror(_stream.get()) ? int32_t(ioErr) : int32_t(eofErr);
        std::clearerr(_stream.get());
        return -1;
    }
    if (!items) return int64_t(size);
    // Compact the fragments' values over their item headers, checking every header on the way.
    uint64_t read = 0, written = 0;
    bool first = true;
    while (read < size) {
        uint32_t length = 0;
        if (first) {
            length = uint32_t(std::min<uint64_t>(size, std::numeric_limits<uint32_t>::max()));
            // The first fragment's length is in the header just before the chunk.
            uint8_t h[8];
            if (fseeko(_stream.get(), off_t(offset - 8), SEEK_SET) != 0 ||
                std::fread(h, 1, 8, _stream.get()) != 8) {
                std::clearerr(_stream.get());
                _status = eofErr;
                return -1;
            }
            if (load16(h) != 0xFFFE || load16(h + 2) != 0xE000) return int64_t(size); // a bare chunk
            length = platform::loadLE32(h + 4);
            first = false;
        } else {
            if (size - read < 8 || load16(out + read) != 0xFFFE || load16(out + read + 2) != 0xE000) {
                _status = kKelvoElementUnreadable;
                return -1;
            }
            length = platform::loadLE32(out + read + 4);
            read += 8;
        }
        if (uint64_t(length) > size - read) {
            _status = kKelvoElementUnreadable;
            return -1;
        }
        if (written != read) std::memmove(out + written, out + read, length);
        written += length;
        read += length;
    }
    return int64_t(written);
}

void KelvoDicomVideoPresentation::readDataFromMedia(uint8_t* buffer) {
    if (!buffer || !_stream || !_chunks || !_imagePixel) {
        _status = memFullErr;
        return;
    }
    if (buffer == _workingBuffer.get()) {
        _rendered.refreshed = false;
        _rendered.intact = false;
    }
    _status = noErr;
    _partialFrame = false;
    _compressedColumns = 0;
    _compressedRows = 0;
    _drawer.showAll();
    const uint32_t frameBytes = _imagePixel->size();
    if (!encapsulated() || platformDrawn()) {
        // The working buffer may hold more than a frame for compressed frames (see above).
        const uint32_t capacity = buffer == _workingBuffer.get() ? _workingCapacity : frameBytes;
        const int64_t n = readChunkBytes(buffer, platformDrawn() ? capacity : frameBytes, nullptr);
        if (n < 0) return;
        if (platformDrawn()) {
            _compressedSize = uint32_t(n);
            measureCodestream(buffer, uint32_t(n));
            return;
        }
        if (uint64_t(n) < storedFrameBytes()) {
            // Native data that end inside the frame, or before it: what they hold is drawn, the
            // rest black.
            std::memset(buffer + n, 0, frameBytes - size_t(n));
            _status = kDicomFrameIncomplete;
            _partialFrame = true;
            _drawer.showOnly(UINT32_MAX, UINT32_MAX, pixelsHeld(uint64_t(n)));
        }
        // The drawer leaves the samples alone: they are swapped once, here. The rescale is never
        // applied to the samples: it lives in the drawer's table and in the raw values.
        if (!_drawer.autoCorrectionEnabled() && _imagePixel->needByteSwapping())
            DicmUtils_OWSwap(buffer, frameBytes);
        // 8-bit samples of a big-endian OW value lie in swapped byte pairs: they are put back in
        // order here, whatever the drawer does (it swaps only samples of more than 8 bits).
        if (_chunks->needDataSwapping() && _imagePixel->getUSValueProperty(kBitsAllocated) == 8 && n > 0) {
            const int32_t status = _status;
            unswapBytePairs(buffer, uint32_t(n));
            if (_status == noErr) _status = status;
        }
        return;
    }
    // A frame decoded ahead needs its bytes no more, only its file unchanged since they were read.
    const bool ahead = _decodeHere && decodedAhead(_currentFrame) && streamUnchanged();
    const int64_t n = ahead ? 0 : readChunkBytes(_compressed.data(), _compressed.capacity, &_compressed);
    if (n < 0) return;
    const dicmXferSyntaxInfo* syntax = _imagePixel->pixelEncoding();
    if (syntax->id == kRLESyntax)
        _status = decodeRLE(uint32_t(n), buffer);
    else if (syntax->id == kLosslessJPEGSyntax)
        _status = decodeLosslessJPEG(uint32_t(n), buffer);
    else if (_decodeHere)
        // Samples in host order, as the drawer reads them.
        _status = decodeWithCodec(uint32_t(n), buffer);
    else
        _status = kDicomSyntaxNotReadable;
    // The one frame of an image is decoded once: its stored bytes are not kept beside its
    // samples and picture (a frame read again is read from the file anyway).
    if (_chunks->count() == 1) _compressed = Bytes{};
}

void KelvoDicomVideoPresentation::unswapBytePairs(uint8_t* buffer, uint32_t size) {
    int64_t offset = 0;
    uint32_t chunk = 0;
    _chunks->chunkInfo(offset, chunk, _currentFrame);
    if (size == 0 || offset < 0) return;
    // The byte shown at file position q is the one stored at q ^ 1 (values start at even
    // positions). A frame of odd size or at an odd position shares a word with its neighbour:
    // that word's other byte is read from the file.
    auto byteAt = [&](int64_t position, uint8_t& out) {
        return position >= 0 && fseeko(_stream.get(), off_t(position), SEEK_SET) == 0 &&
               std::fread(&out, 1, 1, _stream.get()) == 1;
    };
    const bool odd = (offset & 1) != 0;
    uint8_t before = 0, after = 0;
    const bool last = ((offset + size) & 1) != 0;
    if ((odd && !byteAt(offset - 1, before)) || (last && !byteAt(offset + size, after))) {
        std::clearerr(_stream.get());
        _status = eofErr;
        return;
    }
    uint32_t i = odd ? 1 : 0;
    for (; i + 1 < size; i += 2)
        std::swap(buffer[i], buffer[i + 1]);
    if (odd) buffer[0] = before;
    if (i < size) buffer[i] = after;
}

int32_t KelvoDicomVideoPresentation::decodeRLE(uint32_t n, uint8_t* buffer) {
    const uint32_t frameBytes = _imagePixel->size();
    RLEHeader header{};
    // The decoder reads the header as 32-bit words: the stored bytes are aligned.
    OSStatus err = RLEheaderDecode(reinterpret_cast<const uint32_t*>(_compressed.data()), n, &header);
    if (err != noErr) return err;
    const uint32_t samples = _imagePixel->PixelSamples();
    const uint32_t bytes = (_imagePixel->getUSValueProperty(kBitsAllocated) & ~7u) / 8;
    const uint32_t pixels =
        uint32_t(_imagePixel->getUSValueProperty(kColumns)) * _imagePixel->getUSValueProperty(kRows);
    if (header.count != 1 && header.count != samples * bytes) return kRLESegmentCountErr;
    // Segments that cannot fill the frame are refused before its planes are made.
    err = RLEcheckFrame(reinterpret_cast<const uint32_t*>(_compressed.data()), n, frameBytes);
    if (err != noErr) return err;
    uint32_t size = n;
    if (header.count == 1)
        return RLEDecode(reinterpret_cast<const uint32_t*>(_compressed.data()), buffer, &size, frameBytes);
    // Segment s × B + b holds byte b (0 the most significant) of sample s of every pixel; the
    // frame keeps its samples interleaved, each least significant byte first. The planes are
    // decoded a strip at a time into a small buffer that stays in the cache, and each strip is
    // interleaved from there: no plane of the whole frame is ever held, and the strided stores
    // of the interleave meet lines already in the cache.
    const uint32_t count = header.count;
    const uint32_t strip = std::min<uint32_t>(kRLEStripPixels, pixels);
    if (!_planes.reserve(strip * count)) return memFullErr;
    RLESegmentReader segments[15];
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t end = k + 1 < count ? header.offsets[k + 1] : n;
        segments[k] = RLESegmentReader{_compressed.data() + header.offsets[k], _compressed.data() + end};
    }
    const size_t step = count;
    for (uint32_t first = 0; first < pixels; first += strip) {
        const uint32_t length = std::min(strip, pixels - first);
        for (uint32_t k = 0; k < count; ++k)
            if (!segments[k].read(_planes.data() + size_t(k) * strip, length)) return kRLECorruptErr;
        uint8_t* out = buffer + size_t(first) * step;
        if (count == 2 && bytes == 2) {
            // 16-bit grey, the common case: each word from its two planes in one pass, sixteen
            // at a time where the processor interleaves bytes itself.
            const uint8_t* high = _planes.data();
            const uint8_t* low = high + strip;
            uint8_t* words = out;
            uint32_t p = 0;
#if defined(__SSE2__)
            for (; p + 16 <= length; p += 16) {
                const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low + p));
                const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high + p));
                auto* to = reinterpret_cast<__m128i*>(words + 2 * size_t(p));
                _mm_storeu_si128(to, _mm_unpacklo_epi8(l, h));
                _mm_storeu_si128(to + 1, _mm_unpackhi_epi8(l, h));
            }
#endif
            for (; p < length; ++p) {
                words[2 * size_t(p)] = low[p];
                words[2 * size_t(p) + 1] = high[p];
            }
            continue;
        }
        for (uint32_t s = 0; s < samples; ++s) {
            for (uint32_t b = 0; b < bytes; ++b) {
                const uint8_t* plane = _planes.data() + size_t(s * bytes + b) * strip;
                uint8_t* to = out + size_t(s) * bytes + (bytes - 1 - b);
                for (uint32_t p = 0; p < length; ++p)
                    to[size_t(p) * step] = plane[p];
            }
        }
    }
    return noErr;
}

int32_t KelvoDicomVideoPresentation::decodeLosslessJPEG(uint32_t n, uint8_t* buffer) {
    const uint32_t frameBytes = _imagePixel->size();
    const uint16_t frameSampleBytes = _imagePixel->getUSValueProperty(kBitsAllocated) / 8;
    const bool wideFrame = frameSampleBytes == 2;
    const FrameBounds bounds = frameBounds();
    // The frame header says what the decoder will write: a stream of other samples, of more
    // columns or rows or of samples wider than the frame's is refused before it is decoded. A
    // stream without one readable here is left to the decoder, which answers for it.
    platform::codec::Picture declared;
    const bool known = platform::codec::peekDimensions(platform::codec::Format::JPEG, _compressed.data(), n,
                                                       declared) == noErr;
    if (known && (!bounds.holds(declared.width, declared.height) || declared.components != bounds.samples ||
                  declared.bitsPerSample / 8 > frameSampleBytes ||
                  (declared.bitsPerSample / 8 < frameSampleBytes && !wideFrame)))
        return kKelvoElementUnreadable;
    uint8_t* source = _compressed.data();
    uint32_t size = n;
    const OSStatus err = DecodeJPEGData(&source, reinterpret_cast<uint16_t*>(buffer), &size, frameBytes);
    // Samples of up to 8 bits come out a byte each (a frame of 16 bits allocated widens them),
    // wider ones two.
    auto widen = [&](uint64_t count) {
        for (uint64_t i = count; i-- > 0;) {
            const uint16_t v = buffer[i];
            std::memcpy(buffer + 2 * size_t(i), &v, 2);
        }
        return count * 2;
    };
    if (!known) {
        if (err != noErr) return err;
        if (size == frameBytes) return noErr;
        if (wideFrame && uint64_t(size) * 2 == frameBytes) {
            widen(size);
            return noErr;
        }
        return kKelvoElementUnreadable;
    }
    // A damaged stream gives the whole rows it decoded before the damage (none from a decoder
    // that delivers nothing on failure); a whole stream, the rows it declares.
    const uint32_t sampleBytes = declared.precision <= 8 ? 1 : 2;
    const uint64_t rowBytes = uint64_t(declared.width) * uint64_t(bounds.samples) * sampleBytes;
    const uint64_t rows = std::min<uint64_t>(size / rowBytes, uint64_t(declared.height));
    if (err != noErr && rows == 0) return err;
    uint64_t written = rows * rowBytes;
    if (sampleBytes == 1 && wideFrame) written = widen(written);
    if (written > frameBytes) return kKelvoElementUnreadable;
    const int32_t status = bounds.statusOf(err, declared.width, int64_t(rows));
    if (status == noErr) return noErr;
    placeAtTopLeft(buffer, size_t(rows), rows > 0 ? size_t(written / rows) : 0,
                   frameBytes / size_t(bounds.rows), frameBytes);
    _partialFrame = true;
    _drawer.showOnly(uint32_t(declared.width), uint32_t(rows), UINT64_MAX);
    return status;
}

uint64_t KelvoDicomVideoPresentation::pixelsHeld(uint64_t bytes) {
    const uint64_t pixels =
        uint64_t(_imagePixel->getUSValueProperty(kColumns)) * _imagePixel->getUSValueProperty(kRows);
    const uint64_t stored = storedFrameBytes();
    if (pixels == 0 || stored == 0) return 0;
    const uint32_t samples = _imagePixel->PixelSamples();
    if (samples > 1 && _imagePixel->PlanarConfiguration() == 1 &&
        std::strcmp(_imagePixel->PhotoInterpretation(), "YBR_FULL_422") != 0) {
        // Planes one after another: a pixel is whole once its sample of the last plane is there.
        const uint64_t plane = stored / samples, before = plane * (samples - 1);
        return bytes > before ? (bytes - before) * pixels / plane : 0;
    }
    return bytes * pixels / stored;
}

uint32_t KelvoDicomVideoPresentation::storedFrameBytes() {
    const uint32_t frameBytes = _imagePixel->size();
    if (encapsulated() || _imagePixel->getUSValueProperty(kBitsAllocated) != 8 ||
        std::strcmp(_imagePixel->PhotoInterpretation(), "YBR_FULL_422") != 0)
        return frameBytes;
    // Y0 Y1 Cb Cr: four bytes for every two pixels.
    return uint32_t(uint64_t(frameBytes) * 2 / 3);
}

KelvoDicomVideoPresentation::FrameBounds KelvoDicomVideoPresentation::frameBounds() {
    FrameBounds bounds;
    bounds.columns = _imagePixel->getUSValueProperty(kColumns);
    bounds.rows = _imagePixel->getUSValueProperty(kRows);
    bounds.samples = _imagePixel->PixelSamples();
    bounds.bitsPerSample = _imagePixel->getUSValueProperty(kBitsAllocated) > 8 ? 16 : 8;
    return bounds;
}

bool KelvoDicomVideoPresentation::FrameBounds::holds(int64_t pictureColumns, int64_t pictureRows) const {
    return pictureColumns > 0 && pictureRows > 0 && pictureColumns <= columns && pictureRows <= rows;
}

bool KelvoDicomVideoPresentation::FrameBounds::earnedBy(int64_t pictureColumns, int64_t pictureRows) const {
    return holds(pictureColumns, pictureRows) &&
           earnedByShare(uint64_t(pictureColumns) * uint64_t(pictureRows),
                         uint64_t(columns) * uint64_t(rows));
}

bool KelvoDicomVideoPresentation::FrameBounds::earnedByShare(uint64_t part, uint64_t whole) const {
    constexpr uint64_t kLargeFramePixels = 4096ull * 4096ull;
    constexpr uint64_t kFramePerPart = 64;
    if (part == 0) return false;
    if (uint64_t(columns) * uint64_t(rows) <= kLargeFramePixels) return true;
    return part * kFramePerPart >= whole;
}

int32_t KelvoDicomVideoPresentation::FrameBounds::statusOf(int32_t decoded, int64_t pictureColumns,
                                                           int64_t pictureRows) const {
    if (decoded != noErr) return decoded;
    return pictureColumns < columns || pictureRows < rows ? kDicomFrameIncomplete : int32_t(noErr);
}

std::pair<OSErr, platform::codec::Picture>
KelvoDicomVideoPresentation::decodeCodestream(platform::codec::Format format, const uint8_t* data,
                                              size_t size, const FrameBounds& bounds) {
    namespace codec = platform::codec;
    std::pair<OSErr, codec::Picture> decoded;
    codec::Picture declared;
    decoded.first = codec::peekDimensions(format, data, size, declared);
    if (decoded.first != noErr) return decoded;
    // Nothing is sized by a codestream before it is known to fit the frame.
    if (!bounds.holds(declared.width, declared.height) || declared.components != bounds.samples ||
        declared.bitsPerSample > bounds.bitsPerSample) {
        decoded.first = kKelvoElementUnreadable;
        return decoded;
    }
    if (format == codec::Format::JPEG && declared.components == 1) {
        // Grey rows as they decode, so that a stream cut short or damaged still gives the rows
        // before the damage; those it never reached stay 0.
        codec::Picture& picture = decoded.second;
        picture.width = declared.width;
        picture.height = declared.height;
        picture.components = 1;
        try {
            picture.samples.assign(picture.rowBytes() * size_t(picture.height), 0);
        } catch (const std::bad_alloc&) {
            decoded = {memFullErr, codec::Picture()};
            return decoded;
        }
        const codec::RowTarget target{picture.samples.data(), picture.rowBytes(), picture.width,
                                      picture.height, codec::RowLayout::Grey8};
        decoded.first = codec::decodeInto(format, data, size, codec::DecodeOptions(), target);
        // A stream refused before its first row gives no picture.
        if (decoded.first == codecUnimpErr || decoded.first == codecSizeErr || decoded.first == memFullErr ||
            decoded.first == paramErr)
            decoded.second = codec::Picture();
        return decoded;
    }
    decoded.first = codec::decode(format, data, size, decoded.second);
    return decoded;
}

int32_t KelvoDicomVideoPresentation::decodeWithCodec(uint32_t n, uint8_t* buffer) {
    const dicmXferSyntaxInfo* syntax = _imagePixel->pixelEncoding();
    const auto format =
        syntax->id == kJPEGBaselineSyntax ? platform::codec::Format::JPEG : platform::codec::Format::JPEG2000;
    platform::codec::Picture picture;
    const OSErr err = codecPicture(format, n, picture);
    if (picture.samples.empty()) return err != noErr ? int32_t(err) : kKelvoElementUnreadable;
    const FrameBounds bounds = frameBounds();
    const uint32_t frameBytes = _imagePixel->size();
    const uint16_t bits = _imagePixel->getUSValueProperty(kBitsAllocated);
    // The codestream must be the frame the description gives, or what it holds at its top left:
    // never a part of another frame, nor more.
    if (picture.components != bounds.samples || !bounds.holds(picture.width, picture.height) ||
        (bits == 8 && picture.bitsPerSample != 8) || !picture.isConsistent())
        return kKelvoElementUnreadable;
    const uint32_t rows = uint32_t(picture.height);
    const uint32_t samples = uint32_t(bounds.samples);
    const size_t sampleBytes = bits == 8 ? 1 : 2;
    // The samples the codestream gives are stored packed at the start of the buffer, then put at
    // the top left of the frame.
    const size_t count = size_t(picture.width) * rows * samples;
    const int32_t status = bounds.statusOf(err, picture.width, picture.height);
    _partialFrame = status != noErr;
    // A lossy codec overshoots: its samples may leave the Bits Stored range by a little. They
    // are clamped into it, as masking them would wrap the brightest to black. Lossless frames
    // hold their stored values and are left as they are.
    const bool lossy = syntax->id == kJPEGBaselineSyntax || syntax->id == kJPEG2000Syntax;
    const DicomStoredValues layout = DicomStoredValues::of(*_imagePixel);
    const bool isSigned = _imagePixel->isTwoComplement();
    const int32_t highest = isSigned ? int32_t(layout.entries() / 2) - 1 : int32_t(layout.entries()) - 1;
    const int32_t lowest = isSigned ? -int32_t(layout.entries() / 2) : 0;
    const auto storeSamples = [&] {
        if (bits == 8) {
            if (!lossy || (!isSigned && layout.bitsStored >= 8)) {
                std::memcpy(buffer, picture.samples.data(), count);
                return;
            }
            for (size_t i = 0; i < count; ++i) {
                int32_t v = picture.samples[i];
                if (isSigned && v >= 128) v -= 256;
                buffer[i] = uint8_t(std::clamp(v, lowest, highest));
            }
            return;
        }
        // 16 bits allocated: samples in host order, as the drawer reads them. A signed frame is
        // sign-extended from the codestream's precision: the codec keeps the bit pattern of its
        // precision, whether the codestream itself says signed or not.
        const int precision = std::clamp(picture.precision, 1, 16);
        const uint32_t signBit = 1u << (precision - 1);
        const uint32_t mask = precision == 16 ? 0xFFFFu : (1u << precision) - 1;
        for (size_t i = 0; i < count; ++i) {
            uint32_t v = picture.samples[i];
            if (picture.bitsPerSample == 16) {
                uint16_t wide = 0;
                std::memcpy(&wide, picture.samples.data() + 2 * i, 2);
                v = wide;
            }
            if (isSigned && (v & signBit)) v |= ~mask;
            int32_t value = isSigned ? int32_t(v) : int32_t(v & 0xFFFFu);
            if (lossy) value = std::clamp(value, lowest, highest);
            const uint16_t sample = uint16_t(value);
            std::memcpy(buffer + 2 * i, &sample, 2);
        }
    };
    storeSamples();
    placeAtTopLeft(buffer, rows, size_t(picture.width) * samples * sampleBytes,
                   size_t(bounds.columns) * samples * sampleBytes, frameBytes);
    _drawer.showOnly(uint32_t(picture.width), rows, UINT64_MAX);
    return status;
}

// One frame split over every core leaves most of them idle (the codec's serial parts, the
// threads' start), so frames shown in order are also decoded a few at a time side by side. A
// picture decoded ahead is the one the frame's bytes give: the bytes were read from the file the
// frame is read from now, which the current frame's read has just found unchanged.
OSErr KelvoDicomVideoPresentation::codecPicture(platform::codec::Format format, uint32_t n,
                                                platform::codec::Picture& picture) {
    const uint32_t frame = _currentFrame;
    const bool inOrder = frame == _lastCodecFrame + 1;
    const bool ahead = decodedAhead(frame);
    _lastCodecFrame = frame;
    Decoded decoded;
    if (ahead) {
        decoded = _ahead.front().picture.get();
        _ahead.pop_front();
    } else {
        // Frames decoded ahead of another place are not waited for, and those not begun are not
        // decoded at all.
        _ahead.clear();
        if (_decoders) _decoders->dropWaiting();
        decoded = decodeTimed(format, _compressed.data(), n, frameBounds());
    }
    picture = std::move(decoded.picture);
    if (inOrder && decoded.took >= gDecodeAheadAfter.load()) decodeAhead(format);
    return decoded.err;
}

KelvoDicomVideoPresentation::Decoded KelvoDicomVideoPresentation::decodeTimed(platform::codec::Format format,
                                                                              const uint8_t* data,
                                                                              size_t size,
                                                                              const FrameBounds& bounds) {
    const auto start = std::chrono::steady_clock::now();
    auto decoded = decodeCodestream(format, data, size, bounds);
    return Decoded{decoded.first, std::move(decoded.second), std::chrono::steady_clock::now() - start};
}

std::chrono::microseconds KelvoDicomVideoPresentation::decodeAheadAfter(std::chrono::microseconds after) {
    return gDecodeAheadAfter.exchange(after);
}

bool KelvoDicomVideoPresentation::decodedAhead(uint32_t frame) const {
    return frame == _lastCodecFrame + 1 && !_ahead.empty() && _ahead.front().frame == frame;
}

void KelvoDicomVideoPresentation::decodeAhead(platform::codec::Format format) {
    // As many frames ahead as there are cores, within 64 MB of decoded samples.
    constexpr uint64_t kAheadBytes = 64ull << 20;
    const uint64_t cores = platform::usableCores();
    const uint64_t frameBytes = std::max<uint64_t>(1, _imagePixel->size());
    const size_t depth = size_t(std::min(cores, kAheadBytes / frameBytes));
    const uint32_t count = _chunks->count();
    const uint32_t current = _currentFrame;
    const int32_t status = _status;
    const FrameBounds bounds = frameBounds();
    uint32_t next = _ahead.empty() ? current + 1 : _ahead.back().frame + 1;
    for (; next < count && _ahead.size() < depth; ++next) {
        _currentFrame = next;
        Bytes bytes;
        const int64_t n = readChunkBytes(nullptr, 0, &bytes);
        // A frame that cannot be read now is read, and its error answered, when it is shown.
        if (n < 0) break;
        try {
            auto decode = std::make_shared<std::packaged_task<Decoded()>>(
                [format, bytes = std::move(bytes), n, bounds] {
                    return decodeTimed(format, bytes.data(), size_t(n), bounds);
                });
            std::future<Decoded> picture = decode->get_future();
            if (!_decoders) _decoders = std::make_unique<platform::WorkerThreads>(depth);
            _decoders->post([decode] { (*decode)(); });
            _ahead.push_back({next, std::move(picture)});
        } catch (const std::exception&) {
            break; // no thread or memory to be had: the frame is decoded when shown
        }
    }
    _currentFrame = current;
    _status = status;
}

void KelvoDicomVideoPresentation::refreshBuffer() {
    readShownFrame();
    _shownStatus = _status;
}

void KelvoDicomVideoPresentation::readShownFrame() {
    if (!_workingBuffer) return;
    _rendered.refreshed = false;
    _rendered.intact = false;
    _rendered.due = false;
    _rendered.lines = false;
    const uint32_t frameBytes = _imagePixel->size();
    // Samples the drawer windows are reduced from where they lie (the single frame, or the copy
    // that a frame is then read into): the working buffer never holds them, and is not copied.
    const bool windowed = _drawer.lutWindow() != nullptr;
    _samplesElsewhere = nullptr;
    if (_singleFrame) {
        // The copy holds the whole frame (black where its data end or could not be read), and
        // the status of its read stands whenever it is drawn again.
        if (windowed)
            _samplesElsewhere = _singleFrame.get();
        else
            std::memcpy(_workingBuffer.get(), _singleFrame.get(), frameBytes);
        _status = _singleFrameStatus;
        return;
    }
    // Decoded frames (RLE, lossless JPEG, codec frames decoded here) are decoded into the copy
    // too: a frame's 16-bit samples are then held once, and the working buffer is written only
    // as far as its 8-bit picture goes.
    if (windowed && !platformDrawn() && _rawCopy.capacity >= frameBytes) _samplesElsewhere = _rawCopy.data();
    uint8_t* const target = _samplesElsewhere ? _rawCopy.data() : _workingBuffer.get();
    readDataFromMedia(target);
    if (_status != noErr && !platformDrawn() && !_partialFrame) {
        // A frame that cannot be read shows blank rather than what was left of another one.
        std::memset(target, 0, frameBytes);
    }
    if (platformDrawn()) {
        // A codestream that is not this frame is not drawn: the picture is blacked out.
        if (_compressedRows == 0) _compressedSize = 0;
        return;
    }
    if (_samplesElsewhere) {
        _rawCopy.length = frameBytes;
    } else if (_rawCopy.capacity >= frameBytes) {
        std::memcpy(_rawCopy.data(), _workingBuffer.get(), frameBytes);
        _rawCopy.length = frameBytes;
    }
}

const uint8_t* KelvoDicomVideoPresentation::rawFrame() const {
    if (_singleFrame) return _singleFrame.get();
    if (!_rawCopy.empty()) return _rawCopy.data();
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Drawing

platform::codec::Format KelvoDicomVideoPresentation::codecFormat() const {
    const dicmXferSyntaxInfo* syntax = _imagePixel ? _imagePixel->pixelEncoding() : nullptr;
    return syntax && syntax->id == kJPEGBaselineSyntax ? platform::codec::Format::JPEG
                                                       : platform::codec::Format::JPEG2000;
}

void KelvoDicomVideoPresentation::measureCodestream(const uint8_t* data, uint32_t n) {
    _compressedColumns = 0;
    _compressedRows = 0;
    platform::codec::Picture declared;
    const OSErr err = platform::codec::peekDimensions(codecFormat(), data, n, declared);
    if (err != noErr) {
        _status = err;
        return;
    }
    const FrameBounds bounds = frameBounds();
    // The codec draws at the codestream's own size: one of more columns or rows than the frame
    // would be sized by what the frame cannot hold. A narrower or shorter one (the edge tiles of
    // a tiled image are often coded at the size they show) is drawn at the top left.
    if (!bounds.holds(declared.width, declared.height)) {
        _status = kKelvoElementUnreadable;
        return;
    }
    _compressedColumns = declared.width;
    _compressedRows = declared.height;
    const int32_t status = bounds.statusOf(noErr, declared.width, declared.height);
    if (status != noErr) _status = status;
}

void KelvoDicomVideoPresentation::blackOut() {
    Kelvo_QDGWorldBuffer* picture = _drawer.qtPixelBuffer();
    if (!picture || !picture->baseAddress()) return;
    // Opaque black: A, R, G, B = 255, 0, 0, 0.
    auto* base = reinterpret_cast<uint8_t*>(picture->baseAddress());
    const size_t width = size_t(std::max<int32_t>(picture->width(), 0));
    for (int32_t y = 0; y < picture->height(); ++y) {
        uint8_t* row = base + size_t(y) * size_t(picture->rowBytes());
        std::memset(row, 0, width * 4);
        for (size_t x = 0; x < width; ++x)
            row[4 * x] = 0xFF;
    }
}

int32_t KelvoDicomVideoPresentation::drawCodecRows(int32_t status) {
    blackOut();
    Kelvo_QDGWorldBuffer* picture = _drawer.qtPixelBuffer();
    // Only the JPEG engine writes rows as it decodes them; a JPEG 2000 codestream is drawn whole
    // or not at all.
    // Where no row can be drawn the frame is not shown in part: the status says it could not be
    // read rather than that its rows are shown.
    if (codecFormat() != platform::codec::Format::JPEG || !picture || !picture->baseAddress() ||
        _compressedRows <= 0 || _compressedRows > picture->height() || _compressedColumns <= 0 ||
        _compressedColumns > picture->width())
        return status == kDicomFrameIncomplete ? int32_t(kKelvoElementUnreadable) : status;
    // The colours the session takes from the description: Photometric Interpretation's word.
    platform::codec::DecodeOptions options;
    const std::string photometric = _imagePixel->PhotoInterpretation();
    if (_imagePixel->PixelSamples() == 3 && photometric == "RGB")
        options.colour = platform::codec::ColourSpace::RGB;
    else if (_imagePixel->PixelSamples() == 3 && photometric.rfind("YBR_", 0) == 0)
        options.colour = platform::codec::ColourSpace::YCbCr;
    const platform::codec::RowTarget target{reinterpret_cast<uint8_t*>(picture->baseAddress()),
                                            size_t(picture->rowBytes()), _compressedColumns, _compressedRows,
                                            platform::codec::RowLayout::ARGB32};
    const OSErr err = platform::codec::decodeInto(platform::codec::Format::JPEG, _workingBuffer.get(),
                                                  _compressedSize, options, target);
    return err != noErr ? int32_t(err) : status;
}

int32_t KelvoDicomVideoPresentation::drawFrame(bool refreshed) {
    if (platformDrawn()) {
        // A frame that could not be read, or whose codestream is another frame's, has nothing
        // for the codec: the picture is black, and the read's status says why.
        if (_compressedSize == 0 || _compressedRows == 0) {
            blackOut();
            return noErr;
        }
        const int32_t shape = frameBounds().statusOf(noErr, _compressedColumns, _compressedRows);
        if (shape != noErr) return drawCodecRows(shape);
        _drawer.playDataCompressed(_compressedSize);
        Kelvo_ISDecompressionSession* session = _drawer.decompressionSession();
        const int32_t drawn = session ? session->Error() : int32_t(paramErr);
        // A frame the session could not draw whole never leaves what was drawn before it.
        if (drawn != noErr) return drawCodecRows(drawn);
    } else if (_drawer.decompressionSession()) {
        if (refreshed)
            playReadFrame();
        else
            _drawer.playData(false);
    }
    return noErr;
}

void KelvoDicomVideoPresentation::playReadFrame() {
    if (!_samplesElsewhere) {
        _drawer.playData(true);
        return;
    }
    if (_drawer.decompressionSession()) _drawer.refreshDataFrom(_samplesElsewhere);
    _drawer.playData(false);
}

bool KelvoDicomVideoPresentation::frameRefreshed() {
    const Rendered& r = _rendered;
    return r.refreshed && r.frame == _currentFrame && r.refreshes == _drawer.refreshCount() &&
           r.autoCorrection == _drawer.autoCorrectionEnabled() && r.window == _drawer.windowLevels();
}

bool KelvoDicomVideoPresentation::pictureIntact() const {
    // A receiver of the presentation's events may draw into the picture at any time.
    return _rendered.intact && _rendered.draws == _drawer.drawCount() &&
           _rendered.refreshes == _drawer.refreshCount() && !_eventsHandler.qtObjIsValid();
}

void KelvoDicomVideoPresentation::noteDrawn(bool refreshed) {
    Rendered& r = _rendered;
    r.intact = true;
    r.draws = _drawer.drawCount();
    r.refreshes = _drawer.refreshCount();
    if (!refreshed) return;
    r.refreshed = true;
    r.frame = _currentFrame;
    r.window = _drawer.windowLevels();
    r.autoCorrection = _drawer.autoCorrectionEnabled();
}

bool KelvoDicomVideoPresentation::deferReadFrame(int32_t frameError) {
    // A receiver of the presentation's events may look at the picture at any time, and a frame
    // read in part keeps the old way of being read again.
    if (frameError != noErr || _partialFrame || platformDrawn() || !_samplesElsewhere ||
        !_drawer.lutWindow() || !_drawer.decompressionSession() || _eventsHandler.qtObjIsValid())
        return false;
    Rendered& r = _rendered;
    r.refreshed = false;
    r.intact = false;
    r.lines = false;
    r.due = true;
    r.frame = _currentFrame;
    r.autoCorrection = _drawer.autoCorrectionEnabled();
    r.refreshes = _drawer.refreshCount();
    return true;
}

bool KelvoDicomVideoPresentation::frameDue() {
    const Rendered& r = _rendered;
    return r.due && _samplesElsewhere && r.frame == _currentFrame &&
           r.autoCorrection == _drawer.autoCorrectionEnabled() && r.refreshes == _drawer.refreshCount();
}

bool KelvoDicomVideoPresentation::displayReads(std::vector<uint8_t>& columns, std::vector<uint8_t>& rows) {
    Kelvo_ISEffectDecompressionSession* session = effectSession();
    Kelvo_QDGWorldBuffer* picture = _drawer.qtPixelBuffer();
    if (!session || !session->isActive() || !picture || !_displayBuffer || _eventsHandler.qtObjIsValid())
        return false;
    // The session draws through its own copy of the display's transform. One that adjusts the
    // picture in place (gamma, colour discarding) reads every pixel of it.
    Kelvo_DisplayTransform& t = session->displayTransformations();
    if (kelvoTransformAdjustsFrame(&t)) return false;
    const Kelvo_Rect& source = t.qtSrcRect();
    Kelvo_Region* clip = t.Clip();
    if (!platform::pixMapReads(picture->bufferPixMap(), source.qtObjIsValid() ? t.SrcRect() : nullptr,
                               _displayBuffer->bufferPixMap(), t.Matrix(), clip ? clip->region() : nullptr,
                               int16_t(t.drawingMode().mode()), columns, rows))
        return false;
    const auto marked = [](const std::vector<uint8_t>& lines) {
        return size_t(std::count(lines.begin(), lines.end(), uint8_t(1)));
    };
    return marked(columns) < columns.size() || marked(rows) < rows.size();
}

void KelvoDicomVideoPresentation::windowPicture(std::vector<uint8_t>* columns, std::vector<uint8_t>* rows) {
    Rendered& r = _rendered;
    const bool lines = columns && rows && _drawer.refreshLinesFrom(_samplesElsewhere, *columns, *rows);
    if (!lines) _drawer.refreshDataFrom(_samplesElsewhere);
    _drawer.playData(false);
    r.due = false;
    r.lines = lines;
    if (lines) {
        r.columns.swap(*columns);
        r.rows.swap(*rows);
    }
    noteDrawn(true);
}

void KelvoDicomVideoPresentation::pictureForDisplay() {
    Rendered& r = _rendered;
    if (!r.due && !r.lines) return;
    if (r.due && !frameDue()) {
        // Read again when next shown, as a frame never windowed is.
        r.due = false;
        return;
    }
    if (!r.due && !frameRefreshed()) {
        windowPicture(nullptr, nullptr);
        return;
    }
    const bool fitted = displayReads(_readColumns, _readRows);
    const auto within = [](const std::vector<uint8_t>& wanted, const std::vector<uint8_t>& held) {
        if (wanted.size() != held.size()) return false;
        for (size_t i = 0; i < wanted.size(); ++i)
            if (wanted[i] && !held[i]) return false;
        return true;
    };
    if (!r.due && fitted && within(_readColumns, r.columns) && within(_readRows, r.rows)) return;
    if (fitted)
        windowPicture(&_readColumns, &_readRows);
    else
        windowPicture(nullptr, nullptr);
}

void KelvoDicomVideoPresentation::wholePicture() {
    Rendered& r = _rendered;
    if (r.due && !frameDue()) r.due = false;
    if (r.due || r.lines) windowPicture(nullptr, nullptr);
}

GWorldPtr KelvoDicomVideoPresentation::dataSourceGraphics() {
    wholePicture();
    return Kelvo_VideoPresentation::dataSourceGraphics();
}

Kelvo_QDGWorldBuffer* KelvoDicomVideoPresentation::grabFrame(Kelvo_DisplayTransform* t) {
    wholePicture();
    return Kelvo_VideoPresentation::grabFrame(t);
}

void KelvoDicomVideoPresentation::redrawPicture() {
    if (pictureIntact()) return;
    _drawer.playData(false);
    noteDrawn(false);
}

void KelvoDicomVideoPresentation::drawToDisplay() {
    Kelvo_ISEffectDecompressionSession* session = effectSession();
    if (session && session->isActive()) pictureForDisplay();
    if (kelvoTransformAdjustsFrame(displayTransform())) _rendered.intact = false;
    Kelvo_VideoPresentation::drawToDisplay();
}

void KelvoDicomVideoPresentation::Update() {
    if (!qtObjIsValid()) return;
    if (!platformDrawn() && frameDue()) {
        // Read, and not windowed since: it is windowed as it is drawn.
        _status = noErr;
        drawToDisplay();
        return;
    }
    if (!platformDrawn() && _drawer.decompressionSession() && frameRefreshed()) {
        // The frame was read and refreshed with this window and byte order, without a failure:
        // reading it again would give the same picture.
        _status = noErr;
        redrawPicture();
        drawToDisplay();
        return;
    }
    refreshBuffer();
    int32_t frameError = _status;
    if (deferReadFrame(frameError)) {
        drawToDisplay();
        return;
    }
    // A frame that failed is drawn blank (or with the rows it gave), and keeps its status.
    const int32_t drawError = drawFrame(true);
    if (drawError != noErr) frameError = drawError;
    if (!platformDrawn() && _drawer.decompressionSession()) noteDrawn(frameError == noErr && !_partialFrame);
    drawToDisplay();
    if (frameError != noErr) _status = frameError;
}

void KelvoDicomVideoPresentation::idle() {
    if (!qtObjIsValid()) return;
    AliveScope alive(*this);
    bool changed = false;
    int32_t frameError = noErr;
    double now = 0.0;
    if (_timeBase) {
        int32_t t = _timeBase->currentTime();
        const uint32_t count = _chunks->count();
        uint32_t frame = t > 0 ? uint32_t(t / _sampleDuration) : 0;
        if (frame > count) {
            // Beyond the end: back to the start.
            _timeBase->currentTime(0);
            t = 0;
            frame = 0;
        }
        now = double(t);
        const uint32_t shown = frame == count ? count - 1 : frame;
        if (shown != _currentFrame) {
            _currentFrame = shown;
            refreshBuffer();
            // A frame that failed is drawn blank: its buffer was cleared.
            changed = true;
        }
        // The frame shown says how it was read whenever it is shown, not only when it is read:
        // a time that shows an incomplete frame again answers as the time that first showed it.
        frameError = _shownStatus;
    }
    if (_eventsHandler.qtObjIsValid()) {
        _eventsHandler.notifyEvent(kKelvoPresentationIdle, &now, 0);
        if (alive.gone()) return;
    }
    if (platformDrawn()) {
        // The codec draws the frame again at every tick: a frame it draws only in part says so
        // whenever it is drawn.
        const int32_t drawError = drawFrame(false);
        if (drawError != noErr) frameError = drawError;
    } else if (_drawer.decompressionSession()) {
        if (changed) {
            if (!deferReadFrame(frameError)) {
                playReadFrame();
                noteDrawn(frameError == noErr && !_partialFrame);
            }
        } else {
            redrawPicture();
        }
    }
    drawToDisplay();
    if (alive.gone()) return;
    if (_statisticsEnabled) statisticsUpdate();
    if (isDone()) {
        Stop();
        if (alive.gone()) return;
    }
    // The frame's failure outlives the drawing and the stop that follow it.
    if (frameError != noErr) _status = frameError;
}

void KelvoDicomVideoPresentation::windowLevels(const Kelvo_NumericalRange* range) {
    if (!_drawer.windowLevels(range)) {
        _status = _drawer.Error();
        return;
    }
    Update();
}

// ---------------------------------------------------------------------------------------------
// Time

int32_t KelvoDicomVideoPresentation::Time(int32_t kind) {
    if (!qtObjIsValid()) return 0;
    switch (kind) {
    case kKelvoTimeCurrent:
        return _timeBase ? _timeBase->currentTime() : 0;
    case kKelvoTimeScale:
        return _timeScale;
    case kKelvoTimeDuration: {
        const int64_t d = int64_t(_chunks->count()) * _sampleDuration;
        return d > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : int32_t(d);
    }
    default:
        return 0;
    }
}

int32_t KelvoDicomVideoPresentation::SamplesCount() {
    return _chunks ? int32_t(std::min<uint32_t>(_chunks->count(), std::numeric_limits<int32_t>::max())) : 0;
}

int32_t KelvoDicomVideoPresentation::SampleID() {
    return int32_t(_currentFrame) + 1;
}

bool KelvoDicomVideoPresentation::isDone() {
    if (SamplesCount() < 2) return true;
    if (SampleID() < SamplesCount()) return false;
    return !loop();
}

bool KelvoDicomVideoPresentation::isPlaying() {
    return _timeBase && _timeBase->rate() != 0.0 && !isDone();
}

void KelvoDicomVideoPresentation::statisticsEnabled(bool& on) {
    if (!qtObjIsValid() || SamplesCount() < 2) return;
    Kelvo_DataPresentation::statisticsEnabled(on);
}

void KelvoDicomVideoPresentation::statisticsUpdate() {
    if (!isPlaying()) return;
    const int32_t now = Time(kKelvoTimeCurrent);
    if (now <= _statisticsTime) {
        _statisticsTime = now;
        return;
    }
    const double seconds = double(now - _statisticsTime) / double(Time(kKelvoTimeScale));
    if (seconds < 1.0) return;
    const int32_t firstID = SampleIDForTime(_statisticsTime) - 1;
    const uint32_t first = firstID > 0 ? uint32_t(firstID) : 0;
    double bytes = 0.0;
    for (uint32_t i = first; i <= _currentFrame && i < _chunks->count(); ++i)
        bytes += double(_chunks->chunkSize(i));
    _dataRate = bytes / seconds;
    _sampleRate = (double(_currentFrame) - double(first)) / seconds;
    _statisticsTime = now;
}

void KelvoDicomVideoPresentation::Play(double rate) {
    if (!_timeBase) return;
    AliveScope alive(*this);
    _timeBase->rate(rate);
    _status = _timeBase->Error();
    if (_eventsHandler.qtObjIsValid()) {
        _eventsHandler.notifyEvent(kKelvoPresentationStart, nullptr, 0);
        if (alive.gone()) return;
    }
    if (_statisticsEnabled) statisticsUpdate();
}

void KelvoDicomVideoPresentation::Stop() {
    if (!_timeBase) return;
    AliveScope alive(*this);
    _timeBase->rate(0.0);
    _status = _timeBase->Error();
    if (_eventsHandler.qtObjIsValid()) {
        _eventsHandler.notifyEvent(kKelvoPresentationStop, nullptr, 0);
        if (alive.gone()) return;
    }
    if (_statisticsEnabled) statisticsReset();
}

void KelvoDicomVideoPresentation::PlayAction(int32_t action) {
    switch (action) {
    case kKelvoPlayActionStart:
        PlayTime(palindrome() ? Time(kKelvoTimeDuration) : 0);
        break;
    case kKelvoPlayActionEnd:
        PlayTime(palindrome() ? 0 : Time(kKelvoTimeDuration));
        break;
    case kKelvoPlayActionBack:
        PlayTime(Time(kKelvoTimeCurrent) - _sampleDuration);
        break;
    case kKelvoPlayActionForward:
        PlayTime(Time(kKelvoTimeCurrent) + _sampleDuration);
        break;
    default:
        break;
    }
}

void KelvoDicomVideoPresentation::PlayTime(int32_t time) {
    AliveScope alive(*this);
    Stop();
    if (alive.gone()) return;
    if (_timeBase) {
        const int32_t end = Time(kKelvoTimeDuration);
        _timeBase->currentTime(time < 0 ? 0 : (time > end ? end : time));
    }
    idle();
}

// ---------------------------------------------------------------------------------------------
// Raw values

double KelvoDicomVideoPresentation::rawValueAtPoint(Kelvo_Point& point) {
    if (!qtObjIsValid() || !point.qtObjIsValid() || _imagePixel->PixelSamples() != 1) return 0.0;
    const uint8_t* frame = rawFrame();
    if (!frame) return 0.0;
    const int32_t columns = _imagePixel->getUSValueProperty(kColumns);
    const int32_t rows = _imagePixel->getUSValueProperty(kRows);
    // Only pixels of the frame have values.
    if (point.x() < 0 || point.y() < 0 || point.x() >= columns || point.y() >= rows) return 0.0;
    const uint32_t offset = uint32_t(point.y()) * uint32_t(columns) + uint32_t(point.x());
    switch (_imagePixel->getUSValueProperty(kBitsAllocated)) {
    case 8:
    case 16:
        // The copy holds the samples as stored: the grey is inverted only where it is drawn.
        return double(rawSamples16(*_imagePixel, _drawer.autoCorrectionEnabled()).at(frame, offset));
    default:
        return 0.0;
    }
}

Kelvo_ImageInfo* KelvoDicomVideoPresentation::rawValuesStatistics(Kelvo_Rect& rect) {
    if (!qtObjIsValid()) return nullptr;
    auto* info = new Kelvo_ImageInfo();
    if (!rect.qtObjIsValid()) return info;
    if (_imagePixel->PixelSamples() != 1) {
        _status = paramErr;
        return info;
    }
    const uint8_t* frame = rawFrame();
    if (!frame) return info;
    const int32_t columns = _imagePixel->getUSValueProperty(kColumns);
    const int32_t rows = _imagePixel->getUSValueProperty(kRows);
    // The part of the rect inside the frame.
    const int32_t left = std::max<int32_t>(rect.left(), 0), top = std::max<int32_t>(rect.top(), 0);
    const int32_t right = std::min<int32_t>(int32_t(rect.left()) + rect.width(), columns);
    const int32_t bottom = std::min<int32_t>(int32_t(rect.top()) + rect.height(), rows);
    if (right <= left || bottom <= top) return info;
    const uint32_t n = uint32_t(right - left) * uint32_t(bottom - top);
    const uint16_t bits = _imagePixel->getUSValueProperty(kBitsAllocated);
    if (bits != 8 && bits != 16) return info;
    const RawSamples16 d = rawSamples16(*_imagePixel, _drawer.autoCorrectionEnabled());
    auto describe = [&](auto* values) {
        using T = std::remove_reference_t<decltype(*values->items())>;
        collectRaw16(d, frame, uint32_t(columns), uint32_t(left), uint32_t(top), uint32_t(right),
                     uint32_t(bottom), values->items());
        KelvoStatisticsT<T> stats;
        stats.init(values->items(), n, 1);
        info->take(stats);
    };
    // The narrowest type that holds every value.
    if (d.values.rescale) {
        // Rescaled values may leave the 16-bit range of the stored samples, and fractional
        // slopes leave the integers.
        KelvoDataT<double> values(n);
        describe(&values);
    } else if (d.values.isSigned) {
        KelvoDataT<int16_t> values(n);
        describe(&values);
    } else if (bits == 8) {
        KelvoDataT<uint8_t> values(n);
        describe(&values);
    } else {
        KelvoDataT<uint16_t> values(n);
        describe(&values);
    }
    return info;
}

// ---------------------------------------------------------------------------------------------
// Grabs

Kelvo_Image* KelvoDicomVideoPresentation::grabRawImage(Kelvo_DisplayTransform* t, Kelvo_OSType& pixelType) {
    _status = noErr;
    if (!qtObjIsValid()) return nullptr;
    wholePicture();
    if (t || platformDrawn()) return Kelvo_VideoPresentation::grabRawImage(t, pixelType);
    const uint32_t columns = _imagePixel->getUSValueProperty(kColumns);
    const uint32_t rows = _imagePixel->getUSValueProperty(kRows);
    const uint32_t pixels = columns * rows;
    const Kelvo_Size size{double(columns), double(rows)};
    const uint16_t samples = _imagePixel->PixelSamples();
    const std::string photometric = _imagePixel->PhotoInterpretation();
    const uint16_t bits = _imagePixel->getUSValueProperty(kBitsAllocated);
    std::unique_ptr<Kelvo_Image> image;
    switch (pixelType.getOSType()) {
    case 24:
        if (samples == 3 && photometric == "RGB" && bits == 8)
            image.reset(new Kelvo_ImageRGB(size, _workingBuffer.get()));
        break;
    case 32:
        if (samples == 4 && photometric == "ARGB" && bits == 8)
            image.reset(new Kelvo_ImageARGB(size, _workingBuffer.get()));
        break;
    case 40:
        if (samples == 1) {
            // The working buffer holds the frame as drawn at depth 40 (0 white): the grey image
            // is its complement.
            std::vector<uint8_t> grey(pixels);
            // Locals: stores into the grey bytes could otherwise alias the buffer's owner.
            const uint8_t* __restrict shown = _workingBuffer.get();
            uint8_t* __restrict out = grey.data();
            for (uint32_t i = 0; i < pixels; ++i)
                out[i] = uint8_t(~shown[i]);
            image.reset(new Kelvo_Image8BitGrey(size, grey.data()));
        }
        break;
    case FOUR_CHAR_CODE("16GR"):
        if (samples == 1) {
            // Raw samples, rescaled, never windowed: the working buffer was windowed in place.
            std::vector<uint16_t> wide(pixels);
            // Values outside what 16 unsigned bits hold are clamped to their ends, never wrapped.
            const uint8_t* frame = rawFrame();
            if (frame && pixels > 0 && (bits == 16 || bits == 8)) {
                const RawSamples16 d = rawSamples16(*_imagePixel, _drawer.autoCorrectionEnabled());
                uint16_t* out = wide.data();
                for (uint32_t i = 0; i < pixels; ++i)
                    out[i] = uint16_t(std::clamp(d.at(frame, i), 0.0, 65535.0));
            }
            image.reset(new Kelvo_Image16BitGrey(size, wide.data()));
        }
        break;
    case FOUR_CHAR_CODE("FLOA"):
        if (samples == 1) {
            std::vector<float> values(pixels);
            for (uint32_t i = 0; i < pixels; ++i)
                values[i] = 255.0f - float(_workingBuffer[i]);
            image.reset(new Kelvo_Image8BitGreyFloat(size, values.data()));
        }
        break;
    default:
        break;
    }
    if (image && !image->qtObjIsValid()) {
        _status = image->Error() != noErr ? image->Error() : int32_t(memFullErr);
        image.reset();
    }
    if (!image && _status == noErr) return Kelvo_VideoPresentation::grabRawImage(nullptr, pixelType);
    return image.release();
}

// ---------------------------------------------------------------------------------------------
// Raw movie export

void KelvoDicomVideoPresentation::presentationToRawMovie(FSSpec* destination, Kelvo_TimeRange* range) {
    if (!qtObjIsValid()) return;
    if (!destination) {
        _status = kKelvoMediaMissing;
        return;
    }
    // A movie written over the file its frames are read from would take that file's place.
    if (_chunks && PlatformSameFile(destination->path, _chunks->pathToFile())) {
        _status = paramErr;
        return;
    }
    // The description of what is shown (palette colours, RGB for YBR, windowed grey), or of the
    // compressed frames a codec draws.
    Kelvo_ImgDesc* desc = _drawer.displayedDescription();
    if (!desc) {
        _status = _drawer.Error() != noErr ? _drawer.Error() : int32_t(paramErr);
        return;
    }
    const uint32_t count = _chunks->count();
    uint32_t first = 0, last = count;
    if (range && range->qtObjIsValid()) {
        first = uint32_t(range->start() / _sampleDuration);
        const int64_t end = int64_t(range->start()) + range->duration();
        last = uint32_t(std::min<int64_t>(end / _sampleDuration, count));
    }
    std::unique_ptr<Kelvo_ImgDesc> ownedDesc(desc);
    auto movie = std::make_unique<Kelvo_Movie>(destination, true);
    if (!movie->qtObjIsValid()) {
        _status = movie->Error() != noErr ? movie->Error() : int32_t(kKelvoCannotOpenForWriting);
        return;
    }
    // The provider goes before the movie it writes into, on every path.
    auto provider = std::make_unique<Kelvo_TrackVideoSimpleProvider>(movie.get(), desc,
                                                                     Kelvo_TrackProvider::defaultTimeScale);
    ownedDesc.reset();
    if (!provider->qtObjIsValid()) {
        _status = provider->Error() != noErr ? provider->Error() : int32_t(paramErr);
        return;
    }
    AliveScope alive(*this);
    provider->BeginSession();
    const uint32_t frameBytes = _imagePixel->size();
    OwnedHandle ownedSample(
        NewHandle(int32_t(std::max({frameBytes, _workingCapacity, _drawer.displayedSize()}))));
    Handle sample = ownedSample.get();
    if (!sample) {
        _status = memFullErr;
        return;
    }
    const uint32_t saved = _currentFrame;
    bool failed = false;
    _status = noErr;
    for (uint32_t i = first; i < last; ++i) {
        _currentFrame = i;
        double progress = double(i) / double(last);
        readDataFromMedia(_workingBuffer.get());
        if (_status != noErr) {
            failed = true;
            break;
        }
        uint32_t sampleSize = 0;
        const uint8_t* bytes = _workingBuffer.get();
        if (platformDrawn()) {
            sampleSize = std::min(_compressedSize, _workingCapacity);
        } else {
            // The frame as it is shown: swapped, rescaled, windowed, through the palette, in RGB
            // for YBR colour and inverted for depth 40, without the drawing.
            _drawer.refreshData();
            bytes = _drawer.displayed();
            sampleSize = std::min<uint32_t>(_drawer.displayedSize(), uint32_t(GetHandleSize(sample)));
        }
        std::memcpy(*sample, bytes, sampleSize);
        provider->addSample(sample, int32_t(sampleSize), _sampleDuration, 0);
        _status = provider->Error();
        reportProgress(progress);
        if (alive.gone()) return;
        if (_status != noErr) {
            failed = true;
            break;
        }
    }
    ownedSample.reset();
    _currentFrame = saved;
    if (!failed) {
        reportProgress(1.0);
        if (alive.gone()) return;
        provider->EndSession();
        _status = provider->Error();
        if (_status == noErr) {
            movie->flush();
            _status = movie->Error();
        }
    }
    provider.reset();
    movie.reset();
    // The working buffer held the exported frames: the current frame comes back.
    const int32_t status = _status;
    refreshBuffer();
    drawFrame(true);
    _status = status;
}
