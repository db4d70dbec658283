// The six image classes over their 2D buffers.
#include "KelvoImage.h"

#include "KelvoDrawingUtils.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr int32_t kBadArgument = -50;
constexpr int32_t kNoMemory = -108;
constexpr int32_t kNotOffered = -2053;

// A double as a sample: integers truncated toward zero with their low bits kept (NaN gives 0,
// values beyond 64 bits saturate first, so no conversion is undefined); floats rounded to single
// precision.
template <class T> T sampleOf(double v) {
    if constexpr (std::is_integral_v<T>) {
        int64_t whole = 0;
        // v == v is false only for NaN, which leaves whole at 0.
        if (v == v) {
            if (v >= 9223372036854775807.0)
                whole = INT64_MAX;
            else if (v <= -9223372036854775808.0)
                whole = INT64_MIN;
            else
                whole = int64_t(v);
        }
        // Casting through uint64_t keeps the low bits: 300.7 as uint8_t truncates to 300 and keeps
        // 44, and -1.5 gives -1 and then 255.
        return T(uint64_t(whole));
    } else {
        return T(v);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Kelvo_Image8Greys

bool Kelvo_Image8Greys::isA(const char* name) const {
    // True for its own name and for every name the base accepts.
    return Kelvo_Image::isA(name) || (name && std::strcmp(name, "Kelvo_Image8Greys") == 0);
}

// No buffer is offered: the length becomes 0, the pointer argument is left as given, and the
// status reports kNotOffered.
int32_t Kelvo_Image8Greys::qtBuffer(void*&, uint32_t& length) {
    length = 0;
    _status = kNotOffered;
    return _status;
}

// ---------------------------------------------------------------------------------------------
// KelvoImageClassT

template <class Base, class T, int N, uint32_t Format>
KelvoImageClassT<Base, T, N, Format>::KelvoImageClassT(Buffer* adopted) : _data(adopted) {
    // The buffer is adopted as given; the cached width and height are set only when the image is
    // valid.
    if (qtObjIsValid()) {
        this->_width = uint32_t(_data->width());
        this->_height = uint32_t(_data->height());
    }
}

template <class Base, class T, int N, uint32_t Format>
void KelvoImageClassT<Base, T, N, Format>::copy(Kelvo_QTObj& source) {
    if (&source == this) return;
    // State is reset before any check, so a rejected source still leaves this image at its
    // defaults.
    this->defaultStatus();
    if (!source.qtObjIsValid()) {
        this->_status = kKelvoBadArgumentObject;
        return;
    }
    // Only image objects are accepted; any other valid object sets kKelvoWrongType.
    if (!source.isA("Kelvo_Image")) {
        this->_status = kKelvoWrongType;
        return;
    }
    auto& other = static_cast<Kelvo_Image&>(source);
    // Samples of the same format are copied over every one of the new buffer's.
    allocateData(other.size(), nullptr, other.pixelFormat() != Format);
    if (qtObjIsValid()) {
        if (other.pixelFormat() == Format) {
            _data->initWithData(static_cast<const T*>(other.buffer()), Kelvo_Rect(other.size()), 1);
        } else {
            // Another format is drawn into a world first and read back through initWithQDContext
            // into this image's format; the world is freed on leaving this block.
            std::unique_ptr<Kelvo_QDGWorldBuffer> world(
                other.image(static_cast<Kelvo_DisplayTransform*>(nullptr)));
            if (world) {
                initWithQDContext(world.get());
            } else {
                this->_status = other.Error();
            }
        }
    }
    // The display quality is copied even when the samples could not be.
    this->_displayQuality = other.displayQuality();
}

template <class Base, class T, int N, uint32_t Format>
Kelvo_Image* KelvoImageClassT<Base, T, N, Format>::adopt(Buffer* result) {
    // adopt owns the result from here on, so every early return frees it.
    std::unique_ptr<Buffer> owned(result);
    if (!owned) {
        // The buffer's status says why; one that says nothing still leaves a failure here.
        const int32_t why = _data ? _data->Error() : 0;
        this->_status = why != 0 ? why : kKelvoNothingToWorkOn;
        return nullptr;
    }
    // make builds an image of this same class over the buffer; if that fails, the unique_ptr still
    // frees the buffer.
    KelvoImageClassT* out = make(owned.get());
    if (!out) {
        this->_status = kNoMemory;
        return nullptr;
    }
    (void)owned.release(); // the new image holds it
    return out;
}

template <class Base, class T, int N, uint32_t Format>
Kelvo_Image* KelvoImageClassT<Base, T, N, Format>::unchangedCopy() {
    if (!qtObjIsValid()) return nullptr;
    // The buffer is duplicated through its copy constructor; a null from the nothrow new goes to
    // adopt, which records the failure.
    return adopt(new (std::nothrow) Buffer(*_data));
}

template <class Base, class T, int N, uint32_t Format>
Kelvo_Image* KelvoImageClassT<Base, T, N, Format>::opAddImage(const Kelvo_Image& other) {
    // The other image must answer to this class's name, so the cast below sees a buffer with the
    // same sample type and channel count.
    if (!qtObjIsValid() || !other.isA(this->qtObjName())) return nullptr;
    const Buffer* theirs = static_cast<const KelvoImageClassT&>(other)._data.get();
    if (!theirs) return nullptr;
    // The sum is a new buffer made by the buffer type, and the new image takes it over.
    return adopt(*_data + *theirs);
}

template <class Base, class T, int N, uint32_t Format>
Kelvo_Image* KelvoImageClassT<Base, T, N, Format>::opSubImage(const Kelvo_Image& other) {
    if (!qtObjIsValid() || !other.isA(this->qtObjName())) return nullptr;
    const Buffer* theirs = static_cast<const KelvoImageClassT&>(other)._data.get();
    if (!theirs) return nullptr;
    return adopt(*_data - *theirs);
}

template <class Base, class T, int N, uint32_t Format>
Kelvo_Image* KelvoImageClassT<Base, T, N, Format>::opAddConst(double value) {
    if (!qtObjIsValid()) return nullptr;
    // The constant becomes a sample first, so a byte image has 257.0 added as 1.
    return adopt(*_data + sampleOf<T>(value));
}

template <class Base, class T, int N, uint32_t Format>
Kelvo_Image* KelvoImageClassT<Base, T, N, Format>::opSubConst(double value) {
    if (!qtObjIsValid()) return nullptr;
    return adopt(*_data - sampleOf<T>(value));
}

template <class Base, class T, int N, uint32_t Format>
void KelvoImageClassT<Base, T, N, Format>::newImageData(const Kelvo_Size& size, void* pixels) {
    // Given pixels fill the whole buffer.
    allocateData(size, pixels, pixels == nullptr);
}

template <class Base, class T, int N, uint32_t Format>
void KelvoImageClassT<Base, T, N, Format>::allocateData(const Kelvo_Size& size, void* pixels, bool cleared) {
    const Kelvo_Rect bounds(size);
    if (bounds.Error() != noErr) {
        // A size whose edges do not fit the 16-bit rectangle of a buffer is refused, not taken
        // for an empty image.
        deleteDataBuffer();
        this->_width = this->_height = 0;
        this->_status = bounds.Error();
        return;
    }
    // A buffer of another size is remade: width and height always describe the buffer.
    if (_data && (_data->width() != bounds.width() || _data->height() != bounds.height())) deleteDataBuffer();
    if (!_data) {
        _data.reset(new (std::nothrow) Buffer(size, Format, cleared));
        if (!_data) {
            this->_status = kNoMemory;
            return;
        }
        if (!_data->qtObjIsValid()) {
            // A size that makes no buffer leaves the image empty; running out of memory is
            // reported.
            if (_data->Error() == kNoMemory) this->_status = kNoMemory;
            deleteDataBuffer();
        }
    }
    if (!_data) {
        this->_width = this->_height = 0;
        return;
    }
    this->_width = uint32_t(_data->width());
    this->_height = uint32_t(_data->height());
    // pixels must hold bufferSize() samples of T; they overwrite the whole buffer, whether kept or
    // new.
    if (pixels)
        std::memcpy(static_cast<void*>(_data->buffer()), pixels, size_t(_data->bufferSize()) * sizeof(T));
}

template <class Base, class T, int N, uint32_t Format>
void KelvoImageClassT<Base, T, N, Format>::initWithQDContext(Kelvo_QDGWorldBuffer* world) {
    int32_t status = 0;
    // A null or failing world sets the status from the validity check.
    if (!Kelvo_QTObj::isValidInstance(world, status, false)) {
        this->_status = status;
        return;
    }
    // An empty world has nothing to give.
    if (!world->qtObjIsValid()) {
        this->_status = kKelvoBadArgumentObject;
        return;
    }
    // The monochrome flag passed to every read below is 1 only for the monochrome format.
    constexpr uint8_t monochrome = Format == Kelvo_Image::kMonochrome ? 1 : 0;
    if (!qtObjIsValid()) {
        // Every sample is written from the world; a world whose pixels cannot be read leaves
        // them 0.
        allocateData(Kelvo_Size(world->width(), world->height()), nullptr, false);
        if (!qtObjIsValid()) return;
        this->_status = dataFromQDContext<T, N>(*world, _data->buffer(), monochrome);
        if (this->_status != 0) std::memset(_data->buffer(), 0, size_t(_data->bufferSize()) * sizeof(T));
        return;
    }
    // A buffer of the world's size is read directly; a buffer of another size first gets the world
    // drawn, scaled to the image's bounds.
    if (_data->width() == world->width() && _data->height() == world->height()) {
        this->_status = dataFromQDContext<T, N>(*world, _data->buffer(), monochrome);
        return;
    }
    Kelvo_DisplayTransform transform(world->bounds(), _data->bounds());
    int32_t err = 0;
    std::unique_ptr<Kelvo_QDGWorldBuffer> drawn(Kelvo_DrawingUtils::draw(world->buffer(), &transform, err));
    // The drawing's status becomes the image's; a missing drawing with no status counts as out of
    // memory.
    this->_status = err;
    if (!drawn) {
        if (err == 0) this->_status = kNoMemory;
        return;
    }
    // The drawing must have the image's size, or the pixels would be read out of place.
    if (drawn->width() != _data->width() || drawn->height() != _data->height()) {
        this->_status = kKelvoBadArgumentObject;
        return;
    }
    this->_status = dataFromQDContext<T, N>(*drawn, _data->buffer(), monochrome);
}

template <class Base, class T, int N, uint32_t Format>
int16_t KelvoImageClassT<Base, T, N, Format>::depth() const {
    if constexpr (std::is_same_v<T, uint16_t>) {
        // 12 bits while every sample fits them (4096 included), else 16.
        if (!qtObjIsValid()) return 16;
        const uint16_t* p = _data->buffer();
        const int64_t n = _data->bufferSize();
        uint16_t top = 0;
        for (int64_t i = 0; i < n; ++i)
            if (p[i] > top) top = p[i];
        // A largest sample of 4096 gives 12 and 4097 gives 16; the other classes report 8 bits per
        // channel, so RGB gives 24 and ARGB 32.
        return top < 4097 ? 12 : 16;
    } else {
        return int16_t(8 * N);
    }
}

template <class Base, class T, int N, uint32_t Format>
bool KelvoImageClassT<Base, T, N, Format>::pickChannel(uint16_t& channel) {
    // Colour images reject a channel at or beyond their count, such as channel 3 of RGB, with
    // kBadArgument; grey images map any channel to 0.
    if constexpr (N > 1) {
        if (channel >= N) {
            this->_status = kBadArgument;
            return false;
        }
    } else {
        channel = 0;
    }
    return true;
}

template <class Base, class T, int N, uint32_t Format>
Kelvo_ImageInfo* KelvoImageClassT<Base, T, N, Format>::channelInfo(uint16_t channel) {
    if (!qtObjIsValid() || !pickChannel(channel)) return nullptr;
    KelvoStatisticsT<T> stats;
    // Statistics start at the channel's first sample and step by N, so channel 1 of an RGB image
    // reads samples 1, 4, 7 and so on.
    stats.init(_data->buffer() + channel, uint32_t(_data->bufferSize()), N);
    if (!stats.qtObjIsValid()) {
        // Too few samples to describe.
        this->_status = stats.Error() != 0 ? stats.Error() : kBadArgument;
        return nullptr;
    }
    auto* info = new (std::nothrow) Kelvo_ImageInfo;
    if (!info) {
        this->_status = kNoMemory;
        return nullptr;
    }
    // The new info belongs to the caller.
    info->take(stats);
    return info;
}

template <class Base, class T, int N, uint32_t Format>
const uint8_t* KelvoImageClassT<Base, T, N, Format>::bytesForTables(bool& owned) {
    owned = false;
    // Float samples are normalized by normalizeDataT from their own smallest-to-largest range into
    // a new byte array bounded by 0 and 255, and owned tells the caller to free it.
    if constexpr (std::is_same_v<T, float>) {
        const uint32_t n = pixelCount();
        auto* bytes = new (std::nothrow) uint8_t[n];
        if (!bytes) {
            this->_status = kNoMemory;
            return nullptr;
        }
        const float* samples = _data->buffer();
        // Every caller checks that the image is valid before asking for these bytes.
        float smallest = samples[0], largest = samples[0];
        for (uint32_t i = 1; i < n; ++i) {
            if (samples[i] < smallest) smallest = samples[i];
            if (samples[i] > largest) largest = samples[i];
        }
        uint8_t low = 0, high = 255;
        this->_status = normalizeDataT<float, uint8_t>(samples, bytes, smallest, largest, low, high, n);
        owned = true;
        return bytes;
    } else {
        // Byte samples are lent as they are, with owned left false.
        return reinterpret_cast<const uint8_t*>(_data->buffer());
    }
}

template <class Base, class T, int N, uint32_t Format>
Kelvo_Histogram* KelvoImageClassT<Base, T, N, Format>::channelHistogram(uint16_t channel) {
    if constexpr (std::is_same_v<T, uint16_t>) {
        return nullptr;
    } else {
        if (!qtObjIsValid() || !pickChannel(channel)) return nullptr;
        bool owned = false;
        const uint8_t* bytes = bytesForTables(owned);
        if (!bytes) return nullptr;
        // The converted float bytes last only until the histogram's constructor has run.
        std::unique_ptr<const uint8_t[]> keep(owned ? bytes : nullptr);
        // The histogram covers pixelCount()*N bytes from the channel's first byte, stepping by N.
        std::unique_ptr<Kelvo_Histogram> histogram(new (std::nothrow)
                                                       Kelvo_Histogram(bytes + channel, pixelCount() * N, N));
        keep.reset();
        if (!histogram) {
            this->_status = kNoMemory;
            return nullptr;
        }
        if (!histogram->qtObjIsValid()) {
            // An invalid histogram with no status of its own is reported as out of memory.
            this->_status = histogram->Error() != 0 ? histogram->Error() : kNoMemory;
            return nullptr;
        }
        return histogram.release();
    }
}

template <class Base, class T, int N, uint32_t Format>
template <class PerChannel>
Kelvo_QTObjectsList* KelvoImageClassT<Base, T, N, Format>::channelsList(PerChannel perChannel) {
    if (!qtObjIsValid()) return nullptr;
    std::unique_ptr<Kelvo_QTObjectsList> list(new (std::nothrow) Kelvo_QTObjectsList);
    int32_t status = 0;
    Kelvo_QTObj* made = list.get();
    // A failed allocation leaves the list null, and the validity check turns that into a status.
    if (!Kelvo_QTObj::isValidInstance(made, status, false)) {
        this->_status = status;
        return nullptr;
    }
    for (uint16_t c = 0; c < N; ++c) {
        Kelvo_QTObj* item = perChannel(c);
        // The first channel that yields nothing makes the whole call return null, and the partly
        // filled list is destroyed.
        if (!item) return nullptr;
        list->addObjValueByRef(item);
    }
    return list.release();
}

template <class Base, class T, int N, uint32_t Format>
Kelvo_QTObjectsList* KelvoImageClassT<Base, T, N, Format>::channelsInfo() {
    // One info per channel, in channel order.
    return channelsList([this](uint16_t c) { return channelInfo(c); });
}

template <class Base, class T, int N, uint32_t Format>
Kelvo_QTObjectsList* KelvoImageClassT<Base, T, N, Format>::channelsHistogram() {
    if constexpr (std::is_same_v<T, uint16_t>) {
        return nullptr;
    } else {
        return channelsList([this](uint16_t c) { return channelHistogram(c); });
    }
}

template <class Base, class T, int N, uint32_t Format>
Kelvo_ImgDesc* KelvoImageClassT<Base, T, N, Format>::qtDataDescriptor() {
    if (!qtObjIsValid()) return nullptr;
    uint32_t type = FOUR_CHAR_CODE("raw ");
    // An RGB image gets depth 24 and its buffer size as data size; a 16-bit grey image gets type
    // b16g, keeps depth 40 and also uses its buffer size.
    int16_t depth = 40;
    // One byte a pixel for the 8-bit-style classes (the float grey image is shown as bytes).
    uint64_t dataSize = uint64_t(pixelCount());
    if constexpr (std::is_same_v<T, uint16_t>) {
        type = FOUR_CHAR_CODE("b16g");
        dataSize = bufferSize();
    } else if constexpr (N > 1) {
        depth = int16_t(8 * N);
        dataSize = bufferSize();
    }
    // The description's data size is 32 bits.
    if (dataSize > uint64_t(INT32_MAX)) {
        this->_status = kBadArgument;
        return nullptr;
    }
    std::unique_ptr<Kelvo_ImgDesc> desc(new (std::nothrow) Kelvo_ImgDesc);
    if (!desc) {
        this->_status = kNoMemory;
        return nullptr;
    }
    desc->dataFormat(type);
    desc->qtWidth(int16_t(this->_width));
    desc->qtHeight(int16_t(this->_height));
    desc->qtDataSize(int32_t(dataSize));
    desc->qtDepth(depth);
    desc->qtSpatialQuality(this->_displayQuality);
    desc->qtFrameCount(1);
    // The description is kept only if it is valid and its data format reads back as the one set.
    if (!desc->qtObjIsValid() || desc->dataFormat() != type) {
        this->_status = desc->Error() != 0 ? desc->Error() : kKelvoNothingToWorkOn;
        return nullptr;
    }
    return desc.release();
}

template <class Base, class T, int N, uint32_t Format>
Kelvo_QDGWorldBuffer* KelvoImageClassT<Base, T, N, Format>::image(Kelvo_DisplayTransform* transform) {
    if (!qtObjIsValid()) return nullptr;
    Kelvo_QDGWorldBuffer* world = nullptr;
    // The world belongs to the caller and may be null; the drawing's status becomes the image's.
    this->_status = drawToQDBuffer<T, N>(*_data, world, transform);
    return world;
}

template <class Base, class T, int N, uint32_t Format>
const Kelvo_ImageValue& KelvoImageClassT<Base, T, N, Format>::value(const Kelvo_Point& point) const {
    // Results go into the shared _value, so the returned reference changes with the next read; an
    // invalid image returns the last value unchanged.
    if (!qtObjIsValid()) return this->_value;
    const auto& sample = _data->value(point);
    Kelvo_ImageValue& v = this->_value;
    if constexpr (N == 1) {
        v.grey() = v.red() = v.green() = v.blue() = double(sample.values[0]);
    } else if constexpr (N == 3) {
        v.red() = double(sample.values[0]);
        v.green() = double(sample.values[1]);
        v.blue() = double(sample.values[2]);
    } else {
        v.grey() = double(sample.values[0]);
        v.red() = double(sample.values[1]);
        v.green() = double(sample.values[2]);
        v.blue() = double(sample.values[3]);
    }
    return v;
}

template <class Base, class T, int N, uint32_t Format>
bool KelvoImageClassT<Base, T, N, Format>::value(const Kelvo_Point& point, const Kelvo_ImageValue& v) {
    // A point outside the buffer's bounds returns false and writes nothing.
    if (!qtObjIsValid() || !_data->bounds().isInRect(point)) return false;
    typename Buffer::Value sample;
    if constexpr (N == 1) {
        sample.values[0] = sampleOf<T>(v.grey());
    } else if constexpr (N == 3) {
        sample.values[0] = sampleOf<T>(v.red());
        sample.values[1] = sampleOf<T>(v.green());
        sample.values[2] = sampleOf<T>(v.blue());
    } else {
        sample.values[0] = sampleOf<T>(v.grey());
        sample.values[1] = sampleOf<T>(v.red());
        sample.values[2] = sampleOf<T>(v.green());
        sample.values[3] = sampleOf<T>(v.blue());
    }
    _data->value(point, sample);
    return true;
}

template <class Base, class T, int N, uint32_t Format>
void KelvoImageClassT<Base, T, N, Format>::swapBytes() {
    // Byte-sized samples need no swap; wider ones have each sample's bytes reversed in place, so a
    // uint16_t 0x1234 becomes 0x3412, and floats are reversed the same way.
    if constexpr (sizeof(T) > 1) {
        if (!qtObjIsValid()) return;
        auto* bytes = reinterpret_cast<uint8_t*>(_data->buffer());
        const int64_t n = _data->bufferSize();
        for (int64_t i = 0; i < n; ++i, bytes += sizeof(T))
            for (size_t a = 0, b = sizeof(T) - 1; a < b; ++a, --b)
                std::swap(bytes[a], bytes[b]);
    }
}

template <class Base, class T, int N, uint32_t Format>
Kelvo_Image* KelvoImageClassT<Base, T, N, Format>::cropImage(Kelvo_Rect* rect) {
    if (!qtObjIsValid()) return nullptr;
    int32_t status = 0;
    // The rectangle must pass the instance check and be valid; a failure without a status of its
    // own reports kBadArgument.
    if (!Kelvo_QTObj::isValidInstance(rect, status, false) || !rect->qtObjIsValid()) {
        this->_status = status != 0 ? status : kBadArgument;
        return nullptr;
    }
    // The buffer does the crop; the new image takes it over, or adopt records why none was made.
    return adopt(_data->crop(*rect));
}

template <class Base, class T, int N, uint32_t Format>
Kelvo_Image* KelvoImageClassT<Base, T, N, Format>::scaleImage(const Kelvo_Size& size) {
    if (!qtObjIsValid()) return nullptr;
    if (!size.qtObjIsValid()) {
        this->_status = kBadArgument;
        return nullptr;
    }
    return adopt(_data->scale(size));
}

template <class Base, class T, int N, uint32_t Format>
Kelvo_Image* KelvoImageClassT<Base, T, N, Format>::normalizeImage(double low, double high) {
    if (!qtObjIsValid()) return nullptr;
    // Monochrome images come back as unchanged copies from normalizing, blending, equalizing and
    // stretching alike.
    if constexpr (Format == Kelvo_Image::kMonochrome) {
        return unchangedCopy();
    } else {
        // The limits are converted like any other sample, so they follow sampleOf's truncation.
        return adopt(_data->normalizeImage(sampleOf<T>(low), sampleOf<T>(high)));
    }
}

template <class Base, class T, int N, uint32_t Format>
Kelvo_Image* KelvoImageClassT<Base, T, N, Format>::blend(const Kelvo_Image& other, float weight) {
    if (!qtObjIsValid()) return nullptr;
    if constexpr (Format == Kelvo_Image::kMonochrome) {
        return unchangedCopy();
    } else {
        // A different format returns null without a status; each format has one instantiation
        // here, so a matching format means the cast is to this class.
        if (other.pixelFormat() != Format) return nullptr;
        const Buffer* theirs = static_cast<const KelvoImageClassT&>(other)._data.get();
        if (!other.buffer() || !theirs) {
            this->_status = kKelvoNothingToWorkOn;
            return nullptr;
        }
        return adopt(_data->blend(*theirs, weight));
    }
}

template <class Base, class T, int N, uint32_t Format>
template <class F>
Kelvo_Image* KelvoImageClassT<Base, T, N, Format>::mapThroughTables(F makeTable) {
    if (!qtObjIsValid()) return nullptr;
    // The output buffer has this image's size and format; it is filled only when every channel's
    // table was made.
    std::unique_ptr<Buffer> out(new (std::nothrow)
                                    Buffer(Kelvo_Size(_data->width(), _data->height()), Format));
    if (!out || !out->qtObjIsValid()) {
        this->_status = out ? out->Error() : kNoMemory;
        return nullptr;
    }
    bool owned = false;
    const uint8_t* bytes = bytesForTables(owned);
    if (!bytes) return nullptr;
    std::unique_ptr<const uint8_t[]> keep(owned ? bytes : nullptr);
    const uint32_t pixels = pixelCount();
    std::unique_ptr<KelvoDataT<uint8_t>> tables[N];
    bool mapped = true;
    for (int c = 0; c < N; ++c) {
        // Each channel's histogram reads every Nth byte starting at that channel, as in
        // channelHistogram.
        Kelvo_Histogram histogram(bytes + c, pixels * N, N);
        if (!histogram.qtObjIsValid()) {
            this->_status = histogram.Error();
            return nullptr;
        }
        // makeTable builds a byte-to-value table from the channel's histogram.
        tables[c].reset(makeTable(histogram));
        if (!tables[c] || !tables[c]->qtObjIsValid()) {
            if (tables[c] && tables[c]->Error() != 0) this->_status = tables[c]->Error();
            mapped = false;
        }
    }
    if (!mapped) {
        // One channel's failed table leaves a colour image without a result; a grey image keeps
        // its unmapped new image.
        if constexpr (N > 1) return nullptr;
    } else {
        T* dst = out->buffer();
        // Sample i belongs to channel i % N, so in RGB sample 5 is in channel 2, and its byte is
        // looked up in that channel's table.
        for (uint64_t i = 0; i < uint64_t(pixels) * N; ++i)
            dst[i] = T((*tables[i % N])[bytes[i]]);
    }
    return adopt(out.release());
}

template <class Base, class T, int N, uint32_t Format>
Kelvo_Image* KelvoImageClassT<Base, T, N, Format>::histEqualizeImage() {
    if constexpr (std::is_same_v<T, uint16_t>) {
        return nullptr;
    } else if constexpr (Format == Kelvo_Image::kMonochrome) {
        return unchangedCopy();
    } else {
        // Equalization maps each channel through its normalized lookup table.
        return mapThroughTables([](Kelvo_Histogram& h) { return h.getLutNormalized(); });
    }
}

template <class Base, class T, int N, uint32_t Format>
Kelvo_Image* KelvoImageClassT<Base, T, N, Format>::histContrastStretchImage(int lowPercent, int highPercent) {
    if constexpr (std::is_same_v<T, uint16_t>) {
        return nullptr;
    } else if constexpr (Format == Kelvo_Image::kMonochrome) {
        return unchangedCopy();
    } else {
        return mapThroughTables([lowPercent, highPercent](Kelvo_Histogram& h) {
            // The percentages are copied into plain ints for the call, because the lambda's
            // captured copies are const.
            int low = lowPercent, high = highPercent;
            return h.getLutContrastStretch(low, high);
        });
    }
}

// One instantiation per format: monochrome, grey and float grey build on Kelvo_Image8Greys, while
// 16-bit grey, RGB and ARGB build on Kelvo_Image.
template class KelvoImageClassT<Kelvo_Image8Greys, uint8_t, 1, Kelvo_Image::kMonochrome>;
template class KelvoImageClassT<Kelvo_Image8Greys, uint8_t, 1, Kelvo_Image::kGrey>;
template class KelvoImageClassT<Kelvo_Image8Greys, float, 1, Kelvo_Image::kGreyFloat>;
template class KelvoImageClassT<Kelvo_Image, uint16_t, 1, Kelvo_Image::kGrey16>;
template class KelvoImageClassT<Kelvo_Image, uint8_t, 3, Kelvo_Image::kRGB>;
template class KelvoImageClassT<Kelvo_Image, uint8_t, 4, Kelvo_Image::kARGB>;

// ---------------------------------------------------------------------------------------------
// The classes

#define KELVO_IMAGE_CLASS_COMMON(Class)                                                                      \
    Class* Class::clone() {                                                                                  \
        if (!qtObjIsValid()) return nullptr;                                                                 \
        return new (std::nothrow) Class(*this);                                                              \
    }                                                                                                        \
    Class::KelvoImageClassT* Class::make(Buffer* adopted) const {                                            \
        return new (std::nothrow) Class(adopted);                                                            \
    }

// Each class gets a clone that returns null when invalid, and a make that wraps an adopted buffer
// in a new object of that class for adopt.
KELVO_IMAGE_CLASS_COMMON(Kelvo_Image8BitMonochrome)
KELVO_IMAGE_CLASS_COMMON(Kelvo_Image8BitGrey)
KELVO_IMAGE_CLASS_COMMON(Kelvo_Image8BitGreyFloat)
KELVO_IMAGE_CLASS_COMMON(Kelvo_Image16BitGrey)
KELVO_IMAGE_CLASS_COMMON(Kelvo_ImageRGB)
KELVO_IMAGE_CLASS_COMMON(Kelvo_ImageARGB)

#undef KELVO_IMAGE_CLASS_COMMON

uint8_t* Kelvo_Image8BitGreyFloat::convertToChar() {
    if (!qtObjIsValid()) return nullptr;
    bool owned = false;
    // The bytes come from bytesForTables, so for this float class they are a new array the caller
    // frees with delete[]; null means the status says why.
    const uint8_t* bytes = bytesForTables(owned);
    return const_cast<uint8_t*>(bytes);
}

namespace {

// Interleaved to planar: with count 2 and N 3, the pixels a0 b0 c0 a1 b1 c1 become the planes a0
// a1 b0 b1 c0 c1.
template <int N> void splitInto(const uint8_t* pixels, uint8_t* planes, uint32_t count) {
    for (int c = 0; c < N; ++c)
        for (uint32_t i = 0; i < count; ++i)
            planes[size_t(c) * count + i] = pixels[size_t(i) * N + c];
}

// The reverse of splitInto: byte i of plane c goes back to position i*N+c.
template <int N> void mergeFrom(uint8_t* pixels, const uint8_t* planes, uint32_t count) {
    for (int c = 0; c < N; ++c)
        for (uint32_t i = 0; i < count; ++i)
            pixels[size_t(i) * N + c] = planes[size_t(c) * count + i];
}

} // namespace

// Only the colour classes get planar views; every planes array holds pixelCount()*N bytes, one
// plane per channel, and bufferPlanar's new array belongs to the caller.
#define KELVO_IMAGE_PLANES(Class, N)                                                                         \
    uint8_t* Class::bufferPlanar() {                                                                         \
        if (!qtObjIsValid()) return nullptr;                                                                 \
        auto* planes = new (std::nothrow) uint8_t[size_t(pixelCount()) * N];                                 \
        if (!planes) {                                                                                       \
            _status = kNoMemory;                                                                             \
            return nullptr;                                                                                  \
        }                                                                                                    \
        splitInto<N>(_data->buffer(), planes, pixelCount());                                                 \
        return planes;                                                                                       \
    }                                                                                                        \
    void Class::splitPlanes(uint8_t* planes) {                                                               \
        if (!planes) {                                                                                       \
            _status = kBadArgument;                                                                          \
            return;                                                                                          \
        }                                                                                                    \
        if (qtObjIsValid()) splitInto<N>(_data->buffer(), planes, pixelCount());                             \
    }                                                                                                        \
    void Class::mergePlanes(uint8_t* planes) {                                                               \
        if (!qtObjIsValid()) return;                                                                         \
        if (!planes) {                                                                                       \
            _status = kNoMemory;                                                                             \
            return;                                                                                          \
        }                                                                                                    \
        mergeFrom<N>(_data->buffer(), planes, pixelCount());                                                 \
    }

KELVO_IMAGE_PLANES(Kelvo_ImageRGB, 3)
KELVO_IMAGE_PLANES(Kelvo_ImageARGB, 4)

#undef KELVO_IMAGE_PLANES
