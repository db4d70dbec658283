// The movie converter: every video frame of a movie becomes one DICOM frame, raw 8- or 16-bit
// samples or JPEG / JPEG 2000 fragments compressed through an image-sequence session.
#include "KelvoDicomConverter.h"

#include "KelvoCoreGraphics.h"
#include "KelvoDicomData.h"
#include "KelvoDicomDataImagePixel.h"
#include "KelvoDicomDataSet.h"
#include "KelvoDicomDataTree.h"
#include "KelvoDicomTypes.h"
#include "KelvoDicomUtils.h"
#include "KelvoGraphicsDisplay.h"
#include "KelvoImageTypes2D.h"
#include "KelvoMovie.h"
#include "KelvoVideo.h"
#include "KelvoVideoCompression.h"
#include "PlatformCodecRegistry.h"
#include "PlatformGraphicsExport.h"
#include "PlatformMemory.h"
#include "PlatformMoviePlayback.h"
#include "PlatformMovies.h"
#include "PlatformOwned.h"
#include "VUXDicomLib.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kRows = 0x0010;
constexpr uint16_t kColumns = 0x0011;
constexpr uint16_t kBitsAllocated = 0x0100;
constexpr uint16_t kRepresentativeFrame = 0x6010;
constexpr uint16_t kFrameTime = 0x1063;                   // group 0018
constexpr uint16_t kCineRate = 0x0040;                    // group 0018
constexpr uint16_t kRecommendedDisplayFrameRate = 0x2144; // group 0008
// The platform's interesting-time search takes media types, not characteristics.
constexpr uint32_t kVideoFrames = FOUR_CHAR_CODE("vide");
constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;

bool isJPEGFamily(int32_t id) {
    return id == 4 || id == 25;
}

// The media of the movie's first enabled video track, or null.
Media videoMedia(Movie movie) {
    Track track = GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType | movieTrackEnabledOnly);
    return track ? GetTrackMedia(track) : nullptr;
}

// Where the movie draws for the conversion, and where it drew before.
class MovieWorld {
  public:
    explicit MovieWorld(Movie movie) : _movie(movie) { GetMovieGWorld(movie, &_port, &_device); }
    ~MovieWorld() { SetMovieGWorld(_movie, _port, _device); }
    MovieWorld(const MovieWorld&) = delete;
    MovieWorld& operator=(const MovieWorld&) = delete;

  private:
    Movie _movie;
    CGrafPtr _port = nullptr;
    GDHandle _device = nullptr;
};

} // namespace

int32_t Kelvo_GWToGrayScaleBuffer(GWorldPtr world, uint8_t* out) {
    Kelvo_QDGWorldBuffer wrapper(world, false);
    if (!wrapper.qtObjIsValid()) return wrapper.Error() ? wrapper.Error() : kKelvoBadArgumentObject;
    return dataFromQDContext<uint8_t, 1>(wrapper, out, 0);
}

int32_t Kelvo_GWToRGBBuffer(GWorldPtr world, uint8_t* out) {
    Kelvo_QDGWorldBuffer wrapper(world, false);
    if (!wrapper.qtObjIsValid()) return wrapper.Error() ? wrapper.Error() : kKelvoBadArgumentObject;
    return dataFromQDContext<uint8_t, 3>(wrapper, out, 0);
}

KelvoDicomConvertMovie::KelvoDicomConvertMovie() {
    getDataParams();
}

KelvoDicomConvertMovie::KelvoDicomConvertMovie(Kelvo_Movie* movie) {
    getDataParams();
    setDataSource(movie);
}

KelvoDicomConvertMovie::KelvoDicomConvertMovie(const KelvoDicomConvertMovie& other)
    : KelvoDicomConverter(other) {
    takeSourcesOf(const_cast<KelvoDicomConvertMovie&>(other));
    if (!_params) getDataParams();
}

KelvoDicomConvertMovie::~KelvoDicomConvertMovie() = default;

bool KelvoDicomConvertMovie::isA(const char* name) const {
    return KelvoDicomConverter::isA(name) || (name && std::strcmp(name, "KelvoDicomConvertMovie") == 0);
}

Kelvo_QTObj* KelvoDicomConvertMovie::clone() {
    return new (std::nothrow) KelvoDicomConvertMovie(*this);
}

void KelvoDicomConvertMovie::reset() {
    KelvoDicomConverter::reset();
    _offsetTable = false;
}

Kelvo_Movie* KelvoDicomConvertMovie::movie() {
    return static_cast<Kelvo_Movie*>(_dataSource.get());
}

bool KelvoDicomConvertMovie::checkDataSource(Kelvo_QTObj* object) {
    _status = 0;
    if (!object) {
        _status = kKelvoNothingToWorkOn;
        return false;
    }
    if (!object->qtObjIsValid()) {
        _status = object->Error() ? object->Error() : kKelvoNothingToWorkOn;
        return false;
    }
    if (!object->isA("Kelvo_Movie")) {
        _status = kKelvoWrongType;
        return false;
    }
    auto* m = static_cast<Kelvo_Movie*>(object);
    if (!m->qtHasVideo() || m->duration() <= 0) {
        _status = kKelvoNothingToWorkOn;
        return false;
    }
    return true;
}

int32_t KelvoDicomConvertMovie::countFrame() {
    if (!qtObjIsValid()) return 0;
    Kelvo_Movie* m = movie();
    int32_t frames = 1;
    int32_t last = m->time();
    for (;;) {
        const int32_t next = m->nextSampleTime(kVideoFrames, 4, true);
        // A step that does not move forward would count the same frame forever.
        if (next < 0 || next <= last) break;
        last = next;
        ++frames;
    }
    _status = m->Error();
    return frames;
}

int32_t KelvoDicomConvertMovie::writeDicomData(FILE* file, uint32_t ioMode) {
    // Frames are counted from the start, where the writers begin: a movie that stood in its
    // middle would otherwise lose its last frames.
    GoToBeginningOfMovie(*movie());
    const int32_t frames = countFrame();
    _params->FramesCount(frames);
    if (!_params->HasKey(kRepresentativeFrame))
        _params->setUSValueProperty(kRepresentativeFrame, uint16_t(frames / 2 + 1));
    defaultWindow();
    if (frames > 1) {
        KelvoDicomDataNode pointer("AT");
        AttributeTagRecord tag{0x0018, kFrameTime};
        pointer.atValueSet(&tag, -1);
        _params->FrameIncrementPointer(&pointer);
        if (_dicomSource) {
            std::unique_ptr<KelvoDicomDataSet> acquisition(groupOf(*_dicomSource, 0x0018));
            if (!acquisition) {
                _status = -108;
                return _status;
            }
            // The frames play at the movie's own pace: a Frame Time the source carries describes
            // other frames. 40 ms only where the movie gives no duration.
            const double duration = frameDuration();
            const double frameTime = duration > 0 ? duration : 40.0;
            acquisition->setStringValueProperty(kFrameTime, decimalString(frameTime).c_str());
            // The source's frame rates described its own frames as well: kept, they would contradict
            // the Frame Time now written, so they are given the movie's rate (a whole number, as
            // their representation requires), or dropped where that rounds to no frame at all.
            const long long rate = std::llround(1000.0 / frameTime);
            const std::string rateText = std::to_string(rate);
            auto agree = [&](KelvoDicomDataSet* group, uint16_t element) {
                if (!group->HasKey(element)) return;
                if (rate >= 1)
                    group->setStringValueProperty(element, rateText.c_str());
                else
                    group->RemoveKey(element);
            };
            agree(acquisition.get(), kCineRate);
            _dicomSource->setObjValue(0x0018, acquisition.get());
            acquisition.reset();
            std::unique_ptr<KelvoDicomDataSet> identification(foundGroup(*_dicomSource, 0x0008));
            if (identification && identification->HasKey(kRecommendedDisplayFrameRate)) {
                agree(identification.get(), kRecommendedDisplayFrameRate);
                _dicomSource->setObjValue(0x0008, identification.get());
            }
        }
    }
    writeAttributes(file, ioMode);
    if (_status != 0 || _params->FramesCount() == 0) return _status;

    const uint16_t allocated = _params->getUSValueProperty(kBitsAllocated);
    // Encapsulated frames are bytes (OB) whatever their samples' width.
    const char* vr = allocated >= 9 && nativeSyntax() ? "OW" : "OB";
    if (nativeSyntax()) {
        const uint64_t total = frameSize() * uint64_t(frames);
        // Pixel data that its 32-bit length cannot describe is refused, not written cut.
        if (total + 1 >= kUndefinedLength) {
            _status = -50;
            return _status;
        }
        // Values have even lengths: an odd number of 8-bit samples is followed by a zero byte.
        writePixelDataHeader(file, ioMode, vr, uint32_t(total + (total & 1)));
    } else {
        writePixelDataHeader(file, ioMode, vr, kUndefinedLength);
        const uint32_t empty = 0; // the basic offset table
        DicomUtils_WriteItemStart(file, int32_t(ioMode), &empty);
    }
    return _status;
}

void KelvoDicomConvertMovie::writeData(FILE* file, uint32_t ioMode) {
    if (!qtObjIsValid()) {
        _status = kKelvoNothingToWorkOn;
        return;
    }
    // A movie whose frames cannot be decoded would be written as black frames: it is refused with
    // its decoder's status before anything is written. What it decodes (colour, depth) is what
    // the frames hold.
    int32_t components = 0, bits = 0;
    _status = probeFrames(components, bits);
    if (_status != 0) return;
    // What the source does not say of the frames (it lacks an element the file needs) is what
    // the movie draws: its own size, colour and depth.
    const Rect drawn = *movie()->qtNaturalBounds().rPtr();
    fillFrameSize(drawn.right - drawn.left, drawn.bottom - drawn.top);
    const uint16_t columns = _params->getUSValueProperty(kColumns);
    const uint16_t rows = _params->getUSValueProperty(kRows);
    if (columns == 0 || rows == 0) {
        _status = -50;
        return;
    }
    const uint16_t samples = _params->PixelSamples();
    std::string photometric = DicomUtils_Trimmed(_params->PhotoInterpretation());
    if (photometric.empty())
        photometric = samples == 3 || (samples != 1 && components > 2) ? "RGB" : "MONOCHROME2";
    uint16_t allocated = _params->getUSValueProperty(kBitsAllocated);
    if (allocated == 0)
        allocated = bits > 8 ? 16 : 8;
    else if (bits > 8 && allocated <= 8 && _xferID != 4)
        allocated = 16; // frames of more than 8 bits keep them, whatever the source allocated
    // The frames are written as the movie draws them: grey brighter samples higher (MONOCHROME1
    // would show them as a negative), colour as red, green and blue (baseline JPEG labels its own
    // below), 8 bits where neither the source nor the frames have more, else 16 (the image
    // converter's rule for its picture).
    uint32_t format = 32;
    uint16_t written = 8;
    const char* label = "RGB";
    if (photometric == "MONOCHROME1" || photometric == "MONOCHROME2") {
        label = "MONOCHROME2";
        if (allocated <= 8) {
            format = isJPEGFamily(_xferID) ? 40 : 32;
        } else if (_xferID == 4) {
            // Baseline JPEG codes 8-bit samples, drawn as colour.
            format = 24;
            label = "RGB";
        } else {
            format = FOUR_CHAR_CODE("b16g");
            written = 16;
        }
    } else {
        // Colour of any model (palettes and the others cannot describe the movie's samples) is
        // red, green and blue; the rest of the group (pixel spacing, burned-in annotation ...)
        // still describes the picture. Baseline JPEG codes 8-bit colour samples: a file that
        // claimed 16 would be read wrongly.
        if (allocated > 8 && _xferID != 4) {
            format = FOUR_CHAR_CODE("b48r");
            written = 16;
        }
    }
    // Raw frames are scaled into the bits the source stores (readers would cut samples wider
    // than that); coded frames keep their width and are labelled with it.
    const bool colour = std::strcmp(label, "RGB") == 0;
    bool keepStored = nativeSyntax();
    GoToBeginningOfMovie(*movie());
    // Whether the source's class holds the frames is judged on the samples as they are written.
    describeWrittenSamples(colour ? 3 : 1, label, written, keepStored);
    if (takesMultiFrameSecondaryCapture(countFrame())) {
        // Many frames are written under a multi-frame Secondary Capture class, which takes grey of
        // 8 bits stored in 8 or of 9 to 16 stored in 16, and colour of 8 bits. Bits Stored that
        // none takes is all the bits allocated, which keeps every bit of the frames. Colour of 16
        // bits is 8 where the movie's frames have no more; 16-bit colour frames have no class
        // that holds them without loss, and are refused.
        if (colour && written == 16) {
            if (bits > 8) {
                _status = -50;
                return;
            }
            format = 32;
            written = 8;
        }
        const uint16_t stored =
            _params->getUSValueProperty(kBitsAllocated) == written ? _params->storedBits() : written;
        if (written == 8 || stored < 9) keepStored = false;
        describeWrittenSamples(colour ? 3 : 1, label, written, keepStored);
    }
    // Baseline JPEG codes colour as Y, Cb, Cr: its frames are labelled so, or readers would show
    // the components as red, green and blue.
    if (_xferID == 4 && _params->PixelSamples() == 3) _params->PhotoInterpretation("YBR_FULL_422");
    // Lossless JPEG 2000 codes colour through its reversible component transform, which the
    // label names; decoders undo it and give red, green and blue again.
    if (_xferID == 25 && _params->PixelSamples() == 3) _params->PhotoInterpretation("YBR_RCT");

    Kelvo_QDGWorldBuffer world(columns, rows, format);
    _status = world.Error();
    if (_status != 0 || !world.qtObjIsValid()) {
        if (_status == 0) _status = -50;
        return;
    }
    world.erase(nullptr);
    Kelvo_Movie* m = movie();
    MovieWorld restore(*m);
    SetMovieGWorld(*m, world.buffer(), nullptr);
    _status = GetMoviesError();
    if (_status != 0) return;
    Kelvo_Rect& natural = m->qtNaturalBounds();
    const Rect bounds = *const_cast<Kelvo_Rect&>(world.bounds()).rPtr();
    const Rect source = *natural.rPtr();
    if (std::memcmp(&source, &bounds, sizeof(Rect)) != 0) {
        Rect fitted{0, 0, 0, 0};
        Kelvo_RectScaleInRect(&bounds, &source, &fitted);
        // The movie's clip is in movie coordinates, where the whole natural frame is wanted: the
        // matrix alone keeps the drawing inside the fitted rectangle.
        Kelvo_DisplayTransform transform(natural, Kelvo_Rect(fitted));
        m->qtDisplayProperties(&transform);
    }

    if (writeDicomData(file, ioMode) == 0) {
        if (nativeSyntax()) {
            if (_params->getUSValueProperty(kBitsAllocated) < 9)
                writeRaw8bitData(file, ioMode, &world);
            else
                writeRawData(file, ioMode, &world);
            if (_status == 0 && (frameSize() * uint64_t(_params->FramesCount())) % 2 != 0)
                std::fputc(0, file);
        } else if (isJPEGFamily(_xferID)) {
            writeQTCompressedData(file, ioMode);
        }
    }
    if (_status == 0 && !nativeSyntax()) DicomUtils_WriteEndofDelimiter(file, int32_t(ioMode), 0xE0DD);
}

template <class WriteFrame> void KelvoDicomConvertMovie::writeEachFrame(WriteFrame writeFrame) {
    Kelvo_Movie* m = movie();
    GoToBeginningOfMovie(*m);
    const int32_t count = _params->FramesCount();
    for (int32_t i = 0; i < count; ++i) {
        MoviesTask(*m, 0);
        if ((_status = drawStatus()) != 0) break;
        if (const int32_t err = writeFrame(); err != 0) {
            _status = err;
            break;
        }
        if (i + 1 < count && m->nextSampleTime(kVideoFrames, 4, true) < 0) break;
        progress(double(i) / count, 0);
    }
    progress(1.0, _status);
}

void KelvoDicomConvertMovie::writeRaw8bitData(FILE* file, uint32_t, Kelvo_QDGWorldBuffer* world) {
    const uint16_t samples = _params->PixelSamples();
    const uint16_t columns = _params->getUSValueProperty(kColumns);
    const uint16_t rows = _params->getUSValueProperty(kRows);
    if (samples != 1 && samples != 3) {
        _status = -50;
        progress(1.0, _status);
        return;
    }
    std::vector<uint8_t> frame(size_t(columns) * rows * samples);
    const int shift = storedShift();
    writeEachFrame([&] {
        const int32_t err = samples == 1 ? Kelvo_GWToGrayScaleBuffer(world->buffer(), frame.data())
                                         : Kelvo_GWToRGBBuffer(world->buffer(), frame.data());
        if (err != 0) return err;
        if (shift > 0)
            for (uint8_t& v : frame)
                v = uint8_t(v >> shift);
        std::fwrite(frame.data(), 1, frame.size(), file);
        return int32_t(0);
    });
}

void KelvoDicomConvertMovie::writeRawData(FILE* file, uint32_t ioMode, Kelvo_QDGWorldBuffer* world) {
    const size_t rowLength = size_t(world->width()) * size_t(world->bitsPerPixel() / 8);
    const size_t rowBytes = size_t(world->rowBytes());
    const bool swap = (ioMode & kDicmIOSwap) && world->bitsPerPixel() >= 16;
    const int shift = storedShift();
    writeEachFrame([&] {
        const auto* base = reinterpret_cast<const uint8_t*>(world->baseAddress());
        if (!base || rowBytes < rowLength) return kKelvoBadArgumentObject;
        writeRows(file, base, rowBytes, rowLength, size_t(std::max(world->height(), 0)), swap, shift);
        return int32_t(0);
    });
}

void KelvoDicomConvertMovie::writeQTCompressedData(FILE* file, uint32_t ioMode) {
    std::unique_ptr<Kelvo_ImgDesc> description(_params->ImageParams());
    if (!description) {
        _status = _params->Error() ? _params->Error() : -50;
        return;
    }
    // 16-bit frames (lossless JPEG 2000) are drawn and coded at 16 bits.
    const bool deep = _params->getUSValueProperty(kBitsAllocated) == 16;
    const uint32_t format = !deep                          ? 32
                            : _params->PixelSamples() == 1 ? FOUR_CHAR_CODE("b16g")
                                                           : FOUR_CHAR_CODE("b48r");
    Kelvo_QDGWorldBuffer world(_params->getUSValueProperty(kColumns), _params->getUSValueProperty(kRows),
                               format);
    if (!world.qtObjIsValid()) {
        _status = world.Error() ? world.Error() : -50;
        return;
    }
    world.erase(nullptr);
    description->dataFormat(_xferID == 25 ? FOUR_CHAR_CODE("mjp2") : FOUR_CHAR_CODE("jpeg"));
    // The JPEG 2000 syntax written is the lossless-only one: its frames must be lossless.
    description->qtSpatialQuality(_xferID == 25 ? codecLosslessQuality : 768);
    description->qtTemporalQuality(0);
    auto parameters = std::make_unique<Kelvo_ImgDescComp>(description->hImageDesc());
    auto session = std::make_unique<Kelvo_ImageSequenceCompressionSession>(parameters.get(), 600);
    OwnedHandle ownedData(NewHandle(0));
    Handle data = ownedData.get();
    session->outputStorage() = KelvoCompressionOutput{2, data};
    Kelvo_Movie* m = movie();
    MovieWorld restore(*m);
    SetMovieGWorld(*m, world.buffer(), nullptr);
    if (!session->beginSession(&world)) {
        _status = session->Error() ? session->Error() : -50;
    } else {
        GoToBeginningOfMovie(*m);
        const int32_t count = _params->FramesCount();
        for (int32_t i = 0; i < count; ++i) {
            SetHandleSize(data, 0);
            MoviesTask(*m, 0);
            if ((_status = drawStatus()) != 0) break;
            _status = session->compressData(-1, -1);
            if (_status != 0) break;
            const uint64_t n = uint64_t(GetHandleSize(data));
            if (n + 1 >= kUndefinedLength) {
                _status = -50;
                break;
            }
            const uint32_t length = uint32_t(n + (n & 1));
            DicomUtils_WriteItemStart(file, int32_t(ioMode), &length);
            std::fwrite(*data, 1, size_t(n), file);
            if (n & 1) std::fputc(0, file);
            if (i + 1 < count && m->nextSampleTime(kVideoFrames, 4, true) < 0) break;
            progress(double(i) / count, 0);
        }
        progress(1.0, _status);
        session->endSession();
    }
    // Gone in this order, before the movie's world comes back.
    session.reset();
    parameters.reset();
    ownedData.reset();
    description.reset();
}

int32_t KelvoDicomConvertMovie::drawStatus() {
    const OSErr err = GetMoviesError();
    if (err != noErr) return err;
    Track problem = nullptr;
    return int32_t(GetMovieStatus(*movie(), &problem));
}

double KelvoDicomConvertMovie::frameDuration() {
    Media media = videoMedia(*movie());
    if (!media) return 0;
    const int32_t samples = GetMediaSampleCount(media);
    const TimeScale scale = GetMediaTimeScale(media);
    const TimeValue64 duration = GetMediaDecodeDuration(media);
    if (samples < 1 || scale <= 0 || duration <= 0) return 0;
    return double(duration) * 1000.0 / double(scale) / double(samples);
}

int32_t KelvoDicomConvertMovie::probeFrames(int32_t& components, int32_t& bits) {
    components = bits = 0;
    Media media = videoMedia(*movie());
    if (!media) return kKelvoNothingToWorkOn;
    TimeValue64 first = 0, duration = 0;
    SampleNumToMediaDecodeTime(media, 1, &first, &duration);
    if (first < 0) return kKelvoNothingToWorkOn;
    OwnedHandle ownedDescription(NewHandle(0));
    Handle description = ownedDescription.get();
    if (!description) return -108;
    ByteCount size = 0;
    OSErr err = GetMediaSample2(media, nullptr, 0, &size, first, nullptr, nullptr, nullptr, nullptr, nullptr,
                                0, nullptr, nullptr);
    std::vector<uint8_t> data;
    if (err == noErr) {
        try {
            data.resize(size_t(size));
        } catch (const std::bad_alloc&) {
            err = -108;
        }
    }
    if (err == noErr)
        err = GetMediaSample2(media, data.data(), size, &size, first, nullptr, nullptr, nullptr,
                              reinterpret_cast<SampleDescriptionHandle>(description), nullptr, 0, nullptr,
                              nullptr);
    platform::codec::Picture picture;
    if (err == noErr)
        err = platform::codecDecodeFrame(reinterpret_cast<ImageDescriptionHandle>(description), data.data(),
                                         data.size(), picture);
    ownedDescription.reset();
    if (err != noErr) return err;
    components = picture.components;
    bits = picture.bitsPerSample;
    return 0;
}

int32_t KelvoDicomConvertMovie::fitParamsToData() {
    int32_t components = 0, bits = 0;
    const int32_t status = probeFrames(components, bits);
    if (status != 0) return status;
    Kelvo_Rect& natural = movie()->qtNaturalBounds();
    const Rect bounds = *natural.rPtr();
    const int32_t width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
    if (width <= 0 || height <= 0) return -50;
    // Grey stays grey and colour colour (alpha has no place in a DICOM picture); 16-bit samples
    // stay 16-bit.
    return describeOwnPixels(uint16_t(width), uint16_t(height), components > 2, bits > 8);
}
