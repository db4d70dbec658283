// Media wrappers with their media handlers, and the per-sample references read from a media's
// table of runs.
#include "KelvoMedia.h"

#include "KelvoCoreComponents.h"
#include "KelvoCoreObjectsDescriptors.h"
#include "KelvoCoreVideoDataDescriptors.h"
#include "KelvoDataReference.h"
#include "KelvoGraphicsDisplay.h"
#include "KelvoGraphicsMode.h"
#include "KelvoMetaData.h"
#include "KelvoMovie.h"
#include "KelvoMovieSupport.h"
#include "KelvoUserData.h"
#include "PlatformImageDescriptions.h"
#include "PlatformMovieModelExtras.h"
#include "PlatformMovieExport.h"
#include "PlatformMovieFileReader.h"
#include "PlatformMoviePlayback.h"
#include "PlatformOwned.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

using namespace kelvo_movie;

namespace {

// A time given as a double, kept within what a 64-bit time holds (NaN: -1, never a time).
TimeValue64 toTime64(double t) {
    // A NaN is caught before the clamp because every comparison with it is false, so std::clamp
    // would hand it back unchanged and it could not be turned into an integer; -1 is what the
    // callers read as "no time".
    if (std::isnan(t)) return -1;
    // The bounds of ±9.0e18 lie inside what a 64-bit integer holds, so the conversion always has a
    // value; the fraction is dropped toward zero, so 12.7 gives 12 and -1.5 gives -1, while 1.0e19
    // gives 9.0e18.
    return TimeValue64(std::clamp(t, -9.0e18, 9.0e18));
}

// A new description (the caller deletes it) of the media's 1-based index; null, with the
// status, when none can be made or read there.
template <class D> D* newDescriptor(Media m, int32_t index, int32_t& status) {
    // The unique_ptr owns the new description until it is found valid, so each early return frees
    // it; release() on success passes ownership to the caller.
    std::unique_ptr<D> d;
    // Any result from makeOwned other than noErr is reported as memFullErr, whatever its value.
    if (makeOwned(d, m, index) != noErr) {
        status = memFullErr;
        return nullptr;
    }
    // An invalid description reports its own error, and the unique_ptr deletes it.
    if (!d->qtObjIsValid()) {
        status = d->Error();
        return nullptr;
    }
    return d.release();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Kelvo_SampleReference

Kelvo_SampleReference::Kelvo_SampleReference(const Kelvo_SampleReference& other)
    : Kelvo_QTObj(other), _offset(other._offset), _size(other._size), _count(other._count),
      _sampleDuration(other._sampleDuration), _samplesRange(other._samplesRange), _flags(other._flags),
      _indexOfSampleDescriptor(other._indexOfSampleDescriptor) {}

// Only the sample fields are assigned here; the Kelvo_QTObj base part of this object is not
// assigned from `other`.
Kelvo_SampleReference& Kelvo_SampleReference::operator=(const Kelvo_SampleReference& other) {
    // Without this check, reset() would clear the fields of `other` before they were read.
    if (&other == this) return *this;
    reset();
    _offset = other._offset;
    _size = other._size;
    _count = other._count;
    _sampleDuration = other._sampleDuration;
    _samplesRange = other._samplesRange;
    _flags = other._flags;
    _indexOfSampleDescriptor = other._indexOfSampleDescriptor;
    return *this;
}

// Returns null if allocation fails; the caller owns the copy.
Kelvo_QTObj* Kelvo_SampleReference::clone() {
    return new (std::nothrow) Kelvo_SampleReference(*this);
}

// The default state: no data and an empty range, with _flags set to 1. isKeyFrame(bool&) only ever
// toggles bit 0 of that value.
void Kelvo_SampleReference::reset() {
    _offset = 0;
    _size = 0;
    _count = 0;
    _sampleDuration = 0;
    _samplesRange.start() = 0;
    _samplesRange.duration() = 0;
    _samplesRange.scale() = 0;
    _flags = 1;
    _indexOfSampleDescriptor = 0;
}

// The range duration is kept equal to the sample duration times the count: a sample duration of 20
// with n = 3 gives a range duration of 60.
void Kelvo_SampleReference::count(double n) {
    _count = n;
    _samplesRange.duration() = double(_sampleDuration) * n;
}

// The same product, computed from the other side, so count() and sampleDuration() can be called in
// either order.
void Kelvo_SampleReference::sampleDuration(int32_t& d) {
    _sampleDuration = d;
    _samplesRange.duration() = double(d) * _count;
}

// Bit 0 flips only when isKeyFrame() disagrees with `key`, so a second call with the same value
// changes nothing and the other flag bits are never touched.
void Kelvo_SampleReference::isKeyFrame(bool& key) {
    if (isKeyFrame() != key) _flags ^= 1;
}

// Adds this reference to the given table as one run of _count samples of equal size, with no
// display offset. A null table fails with paramErr.
bool Kelvo_SampleReference::toQTNativeRecord(void* sampleTable, int32_t descriptionId) {
    if (!qtObjIsValid()) return false;
    if (!sampleTable) {
        _status = paramErr;
        return false;
    }
    // Counts, sizes and offsets come from doubles: values that no integer holds are refused.
    const double perSample = _size / _count;
    // Each test is written as !(in range), so a NaN fails it along with values that are out of
    // range; the conversions below therefore always receive finite values.
    if (!(_offset >= 0 && _offset < 9.0e18) || !(perSample >= 1 && perSample <= double(UINT32_MAX)) ||
        !(_count >= 1 && _count < 9.0e18)) {
        _status = paramErr;
        return false;
    }
    // A status of 0 means the samples were added; the output parameter for the new sample number
    // is not requested.
    _status = QTSampleTableAddSampleReferences(
        static_cast<QTMutableSampleTableRef>(sampleTable), int64_t(_offset), ByteCount(perSample),
        _sampleDuration, 0, int64_t(_count), MediaSampleFlags(_flags), descriptionId, nullptr);
    return _status == 0;
}

// ---------------------------------------------------------------------------------------------
// Kelvo_Media: construction.

Kelvo_Media::Kelvo_Media(Track t) {
    // _initWithTrack calls reset() first, so the object starts from cleared fields whatever a
    // member initialiser set.
    _initWithTrack(t);
}

// The type is checked only after a clean initialisation. A mismatch clears the media and its
// handler and reports kKelvoNoTrack, so later calls find no media.
Kelvo_Media::Kelvo_Media(Track t, uint32_t requiredType) {
    _initWithTrack(t);
    if (_status == 0 && _media && type() != requiredType) {
        reset();
        _status = kKelvoNoTrack;
    }
}

// A null Media leaves every field at its default, with kKelvoNoMedia as the status. A missing
// handler keeps the media and its type and records the Movie Toolbox error.
Kelvo_Media::Kelvo_Media(Media m) {
    if (!m) {
        _status = kKelvoNoMedia;
        return;
    }
    _media = m;
    _mediaHandler = GetMediaHandler(m);
    if (!_mediaHandler) _status = GetMoviesError();
    _mediaType.setOSType(handlerTypeOf(m));
}

// The copy refers to the same Media and handler as the source; nothing is duplicated at the
// toolbox level.
Kelvo_Media::Kelvo_Media(const Kelvo_Media& other)
    : Kelvo_Container(), _media(other._media), _mediaHandler(other._mediaHandler),
      _mediaType(other._mediaType) {
    // Only a source whose table has been loaded and has samples passes on its cache; any other
    // copy loads its own table on first use.
    if (other._sampleTable && other._sampleReferencesCount > 0) {
        try {
            // The copy answers every sample as the source does, its changed entries included.
            _sampleReferences = other._sampleReferences;
        } catch (const std::bad_alloc&) {
            // The table is not taken either, so the copy stays consistent and loads a fresh table
            // on first use.
            _status = memFullErr;
            return;
        }
        // The shared pointer is copied, so both objects use one table, and it is released when the
        // last of them goes.
        _sampleTable = other._sampleTable;
        _sampleReferencesCount = other._sampleReferencesCount;
    }
}

// The sample table is released here only if no other copy still shares it.
Kelvo_Media::~Kelvo_Media() = default;

// A media that is not valid gives null rather than a copy; otherwise the caller owns the new
// object.
Kelvo_QTObj* Kelvo_Media::clone() {
    return qtObjIsValid() ? new (std::nothrow) Kelvo_Media(*this) : nullptr;
}

// True for this class's name and for any name a base class accepts.
bool Kelvo_Media::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_Container::isA(name) || std::strcmp(name, "Kelvo_Media") == 0;
}

// A track is reached through its media: the track gives the Media, the Media gives its handler and
// its handler type.
void Kelvo_Media::_initWithTrack(Track t) {
    reset();
    if (!t) {
        _status = kKelvoNoTrack;
        return;
    }
    _media = GetTrackMedia(t);
    if (!_media) {
        // GetTrackMedia can return null without setting a toolbox error; kKelvoNoMedia then stands
        // in so the status is never 0 on failure.
        _status = GetMoviesError() ? GetMoviesError() : kKelvoNoMedia;
        return;
    }
    _mediaHandler = GetMediaHandler(_media);
    // A missing handler keeps _media and the type, so the calls that need only _media go on
    // working.
    if (!_mediaHandler) _status = GetMoviesError();
    _mediaType.setOSType(handlerTypeOf(_media));
}

// Clears the media, the handler, the status and the type. The sample table and the cached
// references are left as they are.
void Kelvo_Media::reset() {
    _status = 0;
    _media = nullptr;
    _mediaHandler = nullptr;
    _mediaType.defaultStatus();
}

// The track that owns this media, or null when noMedia() holds.
Track Kelvo_Media::parentContainer() {
    if (noMedia()) return nullptr;
    return GetMediaTrack(_media);
}

// ---------------------------------------------------------------------------------------------
// Sample references.

void Kelvo_Media::_initSampleTable() {
    // The table is loaded only once; later calls keep the one already held.
    if (!_media || _sampleTable) return;
    QTMutableSampleTableRef table = nullptr;
    _status = CopyMediaMutableSampleTable(_media, 0, nullptr, 0, 0, &table);
    if (_status != 0) return;
    const int64_t n = QTSampleTableGetNumberOfSamples(table);
    // An empty table is released and not kept, so each later call tries again and the counts read
    // 0.
    if (n <= 0) {
        QTSampleTableRelease(table);
        return;
    }
    try {
        // From here on QTSampleTableRelease runs when the last Kelvo_Media sharing the table is
        // destroyed.
        _sampleTable.reset(table, QTSampleTableRelease);
    } catch (const std::bad_alloc&) {
        QTSampleTableRelease(table);
        _status = memFullErr;
        return;
    }
    // The count is cached only together with the table, so one is never set without the other.
    _sampleReferencesCount = double(n);
}

// Fills `r` from the table entry for the 0-based `index`; the table numbers its samples from 1, so
// index 0 reads sample 1.
void Kelvo_Media::_makeSampleReference(int64_t index, Kelvo_SampleReference& r) const {
    QTSampleTableRef table = _sampleTable.get();
    const int64_t s = index + 1;
    const TimeValue64 decodeTime = QTSampleTableGetDecodeTime(table, s);
    const TimeValue64 decodeDuration = QTSampleTableGetDecodeDuration(table, s);
    r.indexOfSampleDescriptor(QTSampleTableGetSampleDescriptionID(table, s));
    r.count(1.0);
    r.samplesRange().scale() = QTSampleTableGetTimeScale(table);
    r.size() = double(QTSampleTableGetDataSizePerSample(table, s));
    r.offset() = double(QTSampleTableGetDataOffset(table, s));
    r.characteristics(int32_t(QTSampleTableGetSampleFlags(table, s)));
    // A 64-bit duration of 3e9 does not fit the 32-bit field and is stored as INT32_MAX; the range
    // keeps the exact value.
    int32_t d = int32_t(std::clamp<int64_t>(decodeDuration, INT32_MIN, INT32_MAX));
    r.sampleDuration(d);
    r.samplesRange().duration() = double(decodeDuration);
    // The range starts at the display time, not the decode time: a decode time of 100 with a
    // display offset of 20 gives a start of 120.
    r.samplesRange().start() = double(decodeTime + QTSampleTableGetDisplayOffset(table, s));
}

// Returns a pointer into the cache, where each index is built once. Edits made through that
// pointer are what later calls, lists and copies of this media see.
Kelvo_SampleReference* Kelvo_Media::_expandSampleReference(int64_t index) {
    auto it = _sampleReferences.find(index);
    if (it != _sampleReferences.end()) return &it->second;
    Kelvo_SampleReference r;
    _makeSampleReference(index, r);
    try {
        return &_sampleReferences.emplace(index, r).first->second;
    } catch (const std::bad_alloc&) {
        _status = memFullErr;
        return nullptr;
    }
}

// 0 when the media has no samples or no table could be read.
double Kelvo_Media::sampleReferencesCount() {
    _initSampleTable();
    return _sampleTable ? _sampleReferencesCount : 0;
}

// NaN fails the range test. With 10 samples, an index of 9.9 is accepted and truncated to 9, and
// 10 is refused with paramErr.
Kelvo_SampleReference* Kelvo_Media::sampleReference(double index) {
    _initSampleTable();
    if (!_sampleTable) return nullptr;
    if (!(index >= 0 && index < _sampleReferencesCount)) {
        _status = paramErr;
        return nullptr;
    }
    return _expandSampleReference(int64_t(index));
}

// Uses the cached count once a table is loaded. Otherwise it copies a table just to count its
// samples and releases it at once, without keeping it.
double Kelvo_Media::samplesCount() {
    if (_sampleTable) return _sampleReferencesCount;
    if (!_media) return 0;
    QTMutableSampleTableRef table = nullptr;
    if (CopyMediaMutableSampleTable(_media, 0, nullptr, 0, 0, &table) != noErr) return 0;
    const double n = double(QTSampleTableGetNumberOfSamples(table));
    QTSampleTableRelease(table);
    return n;
}

// Converts a media display time to the toolbox's sample number, which listOfSampleReferences
// treats as 1-based; any error gives 0 and leaves its code in _status.
double Kelvo_Media::timeToSampleNum(double mediaTime) {
    if (noMedia()) return 0;
    int64_t number = 0;
    const TimeValue64 t = toTime64(mediaTime);
    MediaDisplayTimeToSampleNum(_media, t, &number, nullptr, nullptr);
    _status = GetMoviesError();
    return _status == 0 ? double(number) : 0;
}

// The caller owns the new list. It is empty when the media has no samples, and it covers every
// sample when `range` is null.
Kelvo_QTObjectsList* Kelvo_Media::listOfSampleReferences(Kelvo_TimeRange64* range) {
    if (!_media) return nullptr;
    auto* list = new (std::nothrow) Kelvo_QTObjectsList();
    if (!list) {
        _status = memFullErr;
        return nullptr;
    }
    _initSampleTable();
    if (!_sampleTable) return list;
    // The defaults cover the whole table, as 0-based indices from 0 up to the count, end excluded.
    double first = 0, last = samplesCount();
    if (range) {
        Kelvo_TimeRange64 media;
        timeRangeToMediaTimeRange(&media, range);
        // A failed conversion leaves -1 in start and duration, so the whole table is listed.
        if (media.start() >= 0 && media.duration() >= 0) {
            // The samples shown in [start, end): from the one at the start to the one shown at
            // the range's last unit.
            first = timeToSampleNum(media.start()) - 1;
            if (media.duration() <= 0) {
                last = first;
            } else {
                // One unit before the end is the last time inside the range. In a scale of 600, a
                // range of 0 to 600 looks up time 599; a 1-based answer of 5 serves as the
                // exclusive 0-based end, so indices 0 to 4 are listed.
                const double atEnd = timeToSampleNum(media.end() - 1);
                // A lookup that fails gives 0, and the list then runs to the last sample.
                last = atEnd > 0 ? atEnd : samplesCount();
            }
            // The lookups above may have left an error in _status; the range is used anyway, so
            // the status is cleared.
            _status = 0;
            if (first < 0) first = 0;
        }
    }
    // Samples never asked for one by one are listed without being kept here as well.
    Kelvo_SampleReference made;
    // The loop also stops at the table's count, so a range past the end cannot reach beyond the
    // table.
    for (double i = first; i < last && i < _sampleReferencesCount; i += 1) {
        auto it = _sampleReferences.find(int64_t(i));
        // Cached references are listed as they are, so changes made through sampleReference() show
        // in the list.
        if (it != _sampleReferences.end()) {
            list->addObjValue(&it->second);
        } else {
            _makeSampleReference(int64_t(i), made);
            list->addObjValue(&made);
        }
    }
    return list;
}

// ---------------------------------------------------------------------------------------------
// Time.

double Kelvo_Media::timeToMediaTime(double movieTime) const {
    // -1 means "no time": there is no media, the input is NaN, the media has no track, or the
    // conversion failed.
    if (!_media || std::isnan(movieTime)) return -1.0;
    Track t = GetMediaTrack(_media);
    if (!t) return -1.0;
    const TimeValue64 m = TrackTimeToMediaDisplayTime(toTime64(movieTime), t);
    return GetMoviesError() == noErr ? double(m) : -1.0;
}

// The result is clamped to 32 bits; the -1 for failure passes through unchanged.
int32_t Kelvo_Media::timeToMediaTime(int32_t movieTime) const {
    const double m = timeToMediaTime(double(movieTime));
    return int32_t(std::clamp(m, double(INT32_MIN), double(INT32_MAX)));
}

// The movie's current time expressed in this media's time, or -1 when there is no track or no
// movie.
int32_t Kelvo_Media::time() const {
    if (!_media) return -1;
    Track t = GetMediaTrack(_media);
    Movie m = t ? GetTrackMovie(t) : nullptr;
    if (!m) return -1;
    return timeToMediaTime(GetMovieTime(m, nullptr));
}

// duration() and timeScale() return 0 without media, and callers such as staticFrameRate test for
// that.
int32_t Kelvo_Media::duration() const {
    return _media ? GetMediaDuration(_media) : 0;
}

int32_t Kelvo_Media::timeScale() const {
    return _media ? GetMediaTimeScale(_media) : 0;
}

// The status is the toolbox error left by the call.
void Kelvo_Media::timeScale(int32_t scale) {
    if (noMedia()) return;
    SetMediaTimeScale(_media, scale);
    _status = GetMoviesError();
}

// On every path the output starts as start -1 and duration -1, meaning "no range". With no media
// or an invalid input this is not an error, so _status is cleared.
void Kelvo_Media::timeRangeToMediaTimeRange(Kelvo_TimeRange64* out, Kelvo_TimeRange64* in) {
    if (!out) {
        _status = paramErr;
        return;
    }
    out->start() = -1.0;
    out->duration() = -1.0;
    if (!_media || !in || !in->qtObjIsValid()) {
        _status = 0;
        return;
    }
    out->scale() = timeScale();
    const double s = timeToMediaTime(in->start());
    const double e = timeToMediaTime(in->end());
    // If the start cannot be mapped, the output keeps -1 in both fields, with the media's time
    // scale already set.
    if (s < 0) return;
    const double mediaDuration = duration();
    out->start() = s;
    // An end that cannot be mapped or lies past the media is clipped to the media's end: with a
    // media duration of 1000 and s = 200, an e of -1 gives 800 and an e of 500 gives 300.
    out->duration() = (e >= 0 && e <= mediaDuration) ? e - s : mediaDuration - s;
}

// Finds the sample shown at movie time `t`: a backward edge search from the media time gives the
// sample's start, and a forward search from that start gives its length.
void Kelvo_Media::sampleTimeInfoForTime(double t, Kelvo_TimeRange64& out) {
    out.start() = -1.0;
    out.duration() = -1.0;
    out.scale() = timeScale();
    if (!_media) return;
    const double m = timeToMediaTime(t);
    if (m < 0) return;
    TimeValue64 start = -1, length = 0;
    // Searching backward from m finds the nearest sample edge at or before m, which is the start
    // of the sample shown at m.
    GetMediaNextInterestingDisplayTime(_media, kEdgeSampleSearch, TimeValue64(m), kRateBackward, &start,
                                       nullptr);
    // Any failure leaves -1 in start and duration and reports kKelvoNegativeTime.
    if (GetMoviesError() != noErr || start < 0) {
        _status = kKelvoNegativeTime;
        return;
    }
    // From the sample's own start, the forward search returns in `length` the duration up to its
    // next edge.
    GetMediaNextInterestingDisplayTime(_media, kEdgeSampleSearch, start, kRateForward, nullptr, &length);
    if (GetMoviesError() != noErr) {
        _status = kKelvoNegativeTime;
        return;
    }
    _status = 0;
    out.start() = double(start);
    out.duration() = double(length);
}

// ---------------------------------------------------------------------------------------------
// Descriptions and data references.

Kelvo_SmpDescriptor* Kelvo_Media::getIndexedSampleDescriptor(int32_t index) {
    // The caller deletes the returned description; subclasses override this to make a more
    // specific kind.
    if (noMedia()) return nullptr;
    return newDescriptor<Kelvo_SmpDescriptor>(_media, index, _status);
}

// The caller owns the list. Descriptions are 1-based, from 1 to samplesDescCount(), and any index
// for which sampleDescriptor gives null is skipped.
Kelvo_QTObjectsList* Kelvo_Media::listOfSampleDescriptors() {
    auto* list = new (std::nothrow) Kelvo_QTObjectsList();
    if (!list) {
        _status = memFullErr;
        return nullptr;
    }
    const int32_t n = samplesDescCount();
    for (int32_t i = 1; i <= n; ++i)
        if (Kelvo_SmpDescriptor* d = sampleDescriptor(i)) list->addObjValueByRef(d);
    return list;
}

int32_t Kelvo_Media::samplesDescCount() {
    return _media ? GetMediaSampleDescriptionCount(_media) : 0;
}

int16_t Kelvo_Media::dataRefCount() {
    if (noMedia()) return 0;
    int16_t n = 0;
    // On error the count reads 0, so the list loop below makes no references.
    if (OSErr err = GetMediaDataRefCount(_media, &n); err != noErr) {
        _status = err;
        return 0;
    }
    return n;
}

// The caller owns the new reference; it is not checked for validity here.
Kelvo_DataReference* Kelvo_Media::qtDataRef(int32_t index) {
    if (!_media) return nullptr;
    return new (std::nothrow) Kelvo_DataReference(_media, int16_t(index));
}

// The caller owns the list; data references are numbered from 1.
Kelvo_QTObjectsList* Kelvo_Media::listOfDataReferences() {
    auto* list = new (std::nothrow) Kelvo_QTObjectsList();
    if (!list) {
        _status = memFullErr;
        return nullptr;
    }
    const int16_t n = dataRefCount();
    for (int16_t i = 1; i <= n; ++i)
        if (Kelvo_DataReference* r = qtDataRef(i)) list->addObjValueByRef(r);
    return list;
}

// ---------------------------------------------------------------------------------------------
// Handler properties.

bool Kelvo_Media::HasCharacteristic(uint32_t characteristic) {
    // Without a handler, every characteristic reads false with kKelvoNoMedia.
    if (!_mediaHandler) {
        _status = kKelvoNoMedia;
        return false;
    }
    Boolean has = false;
    _status = MediaHasCharacteristic(_mediaHandler, characteristic, &has);
    return _status == 0 && has;
}

bool Kelvo_Media::isThreadSafe() const {
    return _media && Kelvo_QTObjComponent::isThreadSafe(FOUR_CHAR_CODE("mhlr"), _mediaType.getOSType());
}

// Returns true when the handler's protection property cannot be read or reads "not protected".
// Otherwise it writes whether user interaction is allowed and then reads the authorisation
// property.
bool Kelvo_Media::isDRMAuthorized(bool allowUserInteraction) {
    constexpr uint32_t kDRM = FOUR_CHAR_CODE("drm ");
    Boolean isProtected = true;
    Kelvo_PropertyComponent prot(_mediaHandler, kDRM);
    // A handler that says nothing of protection, or says the media is not protected, has
    // nothing to authorise.
    if (kelvo_movie::readProperty(prot, FOUR_CHAR_CODE("prot"), &isProtected, sizeof isProtected) != 0 ||
        !isProtected)
        return true;
    Boolean allow = allowUserInteraction;
    Kelvo_PropertyComponent access(_mediaHandler, kDRM);
    // The result of this write does not change what follows; the authorisation is read either way.
    kelvo_movie::writeProperty(access, FOUR_CHAR_CODE("shui"), &allow, 1);
    Boolean authorized = false;
    Kelvo_PropertyComponent auth(_mediaHandler, kDRM);
    _status = kelvo_movie::readProperty(auth, FOUR_CHAR_CODE("auth"), &authorized, sizeof authorized);
    return _status == 0 && authorized;
}

// When noMedia() holds, the call returns the current _status without touching the handler.
int32_t Kelvo_Media::getProperty(uint32_t propertyClass, uint32_t propertyId, void* value) {
    if (noMedia()) return _status;
    Kelvo_PropertyComponent property(_mediaHandler, propertyClass);
    _status = kelvo_movie::readProperty(property, propertyId, value);
    return _status;
}

int32_t Kelvo_Media::setProperty(uint32_t propertyClass, uint32_t propertyId, void* value, uint32_t size) {
    if (noMedia()) return _status;
    Kelvo_PropertyComponent property(_mediaHandler, propertyClass);
    _status = kelvo_movie::writeProperty(property, propertyId, value, size);
    return _status;
}

// True only when the hints can be read and at least one bit of `hint` is set.
bool Kelvo_Media::playHintsEnabled(int32_t hint) {
    if (noMedia()) return false;
    int32_t hints = 0;
    GetMediaPlayHints(_media, &hints);
    _status = GetMoviesError();
    return _status == 0 && (hints & hint) != 0;
}

void Kelvo_Media::playHintsEnabled(int32_t hint, bool on) {
    if (noMedia()) return;
    int32_t hints = 0;
    GetMediaPlayHints(_media, &hints);
    _status = GetMoviesError();
    // Nothing is written when the bits already match the request: a hint of 256 asked on while 256
    // is already set returns here.
    if (_status != 0 || ((hints & hint) != 0) == on) return;
    // After this toggle, the local `hints` is the full new set that the track's load settings
    // receive below.
    hints ^= hint;
    // The mask `hint` limits the change to those bits, so the media's other play hints stay as
    // they are.
    SetMediaPlayHints(_media, on ? hint : 0, hint);
    _status = GetMoviesError();
    if (_status != 0) return;
    // The track loads with the same hints.
    Track t = GetMediaTrack(_media);
    // The track's preload settings are read back and written unchanged, except for the default
    // hints.
    TimeValue preloadTime = 0, preloadDuration = 0;
    int32_t preloadFlags = 0, defaultHints = 0;
    GetTrackLoadSettings(t, &preloadTime, &preloadDuration, &preloadFlags, &defaultHints);
    SetTrackLoadSettings(t, preloadTime, preloadDuration, preloadFlags, hints);
    _status = GetMoviesError();
}

// Only video media answer; for any other media these getters return false and the setters do
// nothing.
bool Kelvo_Media::highQualityEnabled() {
    return qtHasVideo() && playHintsEnabled(256);
}

void Kelvo_Media::highQualityEnabled(bool on) {
    if (qtHasVideo()) playHintsEnabled(256, on);
}

bool Kelvo_Media::singleFieldEnabled() {
    return qtHasVideo() && playHintsEnabled(0x100000);
}

void Kelvo_Media::singleFieldEnabled(bool on) {
    if (qtHasVideo()) playHintsEnabled(0x100000, on);
}

// Without media the quality is -1 with kKelvoBadArgumentObject.
int16_t Kelvo_Media::quality() {
    if (!_media) {
        _status = kKelvoBadArgumentObject;
        return -1;
    }
    // Both bits together are the best quality, which is reported as such.
    const int16_t bits = int16_t(GetMediaQuality(_media) & (mediaQualityNormal | mediaQualityBetter));
    // A quality with neither bit set, such as draft, is reported as -1.
    return bits ? bits : -1;
}

void Kelvo_Media::quality(int16_t q) {
    // Only the four named quality values are accepted; the check comes before the media check, so
    // a bad value gives paramErr even without media.
    if (q != mediaQualityDraft && q != mediaQualityNormal && q != mediaQualityBetter &&
        q != mediaQualityBest) {
        _status = paramErr;
        return;
    }
    if (!_media) {
        _status = kKelvoBadArgumentObject;
        return;
    }
    // The new value is OR-ed into the current quality, so bits are added and never cleared: normal
    // set on a media at better leaves both bits set.
    SetMediaQuality(_media, int16_t(GetMediaQuality(_media) | q));
    _status = GetMoviesError();
}

// Needs a handler and video media; otherwise 0 with kKelvoNoMedia.
int32_t Kelvo_Media::graphicsMode() {
    if (!_mediaHandler || !qtHasVideo()) {
        _status = kKelvoNoMedia;
        return 0;
    }
    int32_t mode = 0;
    RGBColor color{};
    _status = MediaGetGraphicsMode(_mediaHandler, &mode, &color);
    return _status == 0 ? mode : 0;
}

void Kelvo_Media::graphicsMode(int32_t mode) {
    if (!_mediaHandler || !qtHasVideo()) {
        _status = kKelvoNoMedia;
        return;
    }
    int32_t old = 0;
    RGBColor color{};
    // The current colour is read back so that setting the mode leaves the colour unchanged.
    _status = MediaGetGraphicsMode(_mediaHandler, &old, &color);
    if (_status == 0) _status = MediaSetGraphicsMode(_mediaHandler, mode, &color);
}

RGBColor Kelvo_Media::graphicsColor() {
    RGBColor color{};
    if (!_mediaHandler || !qtHasVideo()) {
        _status = kKelvoNoMedia;
        return color;
    }
    int32_t mode = 0;
    _status = MediaGetGraphicsMode(_mediaHandler, &mode, &color);
    return _status == 0 ? color : RGBColor{};
}

void Kelvo_Media::graphicsColor(RGBColor& color) {
    if (!_mediaHandler || !qtHasVideo()) {
        _status = kKelvoNoMedia;
        return;
    }
    int32_t mode = 0;
    RGBColor old{};
    // The current mode is read back so that setting the colour leaves the mode unchanged.
    _status = MediaGetGraphicsMode(_mediaHandler, &mode, &old);
    if (_status == 0) _status = MediaSetGraphicsMode(_mediaHandler, mode, &color);
}

// The caller owns the new mode, which initWithMedia fills from this media.
Kelvo_GraphicsMode* Kelvo_Media::drawingMode() {
    auto* mode = new (std::nothrow) Kelvo_GraphicsMode();
    if (!mode) {
        _status = memFullErr;
        return nullptr;
    }
    mode->initWithMedia(*this);
    return mode;
}

void Kelvo_Media::drawingMode(Kelvo_GraphicsMode* mode) {
    // A null or invalid mode is ignored without changing _status.
    if (!mode || !mode->qtObjIsValid()) return;
    if (!_mediaHandler) {
        _status = kKelvoNoMedia;
        return;
    }
    _status = MediaSetGraphicsMode(_mediaHandler, mode->mode(), &mode->color());
}

void Kelvo_Media::qtDisplayProperties(Kelvo_DisplayTransform* transform) {
    if (transform && transform->qtObjIsValid()) {
        drawingMode(&transform->drawingMode());
    } else {
        // Without a valid transform, a default-constructed graphics mode is applied instead.
        Kelvo_GraphicsMode plain;
        drawingMode(&plain);
    }
}

// Only video media take display parameters: the mode goes to the media, and the rest goes to its
// track, whose error becomes the status.
void Kelvo_Media::displayParams(Kelvo_CoreDisplayParams* params) {
    if (!qtHasVideo() || !params || !params->qtObjIsValid()) return;
    drawingMode(&params->graphicsMode());
    Kelvo_Track t(GetMediaTrack(_media));
    t.displayParams(params);
    _status = t.Error();
}

// Returns the handler's sound balance, or 0 when the media has no handler, no sound, or the call
// fails.
int16_t Kelvo_Media::qtSndVolume() {
    if (!_mediaHandler || !qtHasSound()) {
        _status = kKelvoNoMedia;
        return 0;
    }
    int16_t balance = 0;
    return MediaGetSoundBalance(_mediaHandler, &balance) == noErr ? balance : 0;
}

void Kelvo_Media::qtSndVolume(int16_t volume) {
    if (!_mediaHandler || !qtHasSound()) {
        _status = kKelvoNoMedia;
        return;
    }
    _status = MediaSetSoundBalance(_mediaHandler, volume);
}

// The handler first generates aperture-mode dimensions; the track then takes its dimensions from
// sample description 1.
void Kelvo_Media::generateApertureModes() {
    if (!_media || !_mediaHandler || !hasApertureModes()) return;
    _status = MediaGenerateApertureModeDimensions(_mediaHandler);
    if (_status != 0) return;
    Kelvo_SmpDescriptor desc(_media, 1);
    _status = SetTrackApertureModeDimensionsUsingSampleDescription(GetMediaTrack(_media), desc.hSampleDesc());
}

// ---------------------------------------------------------------------------------------------
// Other.

bool Kelvo_Media::enabled() {
    // Enabling is a property of the track that owns the media.
    if (noMedia()) return false;
    return GetTrackEnabled(GetMediaTrack(_media));
}

void Kelvo_Media::enabled(bool on) {
    if (noMedia()) return;
    SetTrackEnabled(GetMediaTrack(_media), on);
    _status = GetMoviesError();
}

uint32_t Kelvo_Media::qtCreationTime() {
    return _media ? GetMediaCreationTime(_media) : 0;
}

uint32_t Kelvo_Media::qtModificationTime() {
    return _media ? GetMediaModificationTime(_media) : 0;
}

// This and qtBounds() return the same member, so each call overwrites what an earlier reference
// shows.
Kelvo_Rect& Kelvo_Media::qtNaturalBounds() {
    _bounds.defaultStatus();
    return _bounds;
}

Kelvo_Rect& Kelvo_Media::qtBounds() {
    // Refills _bounds from the media through Kelvo_Rect's assignment from a Media.
    _bounds = _media;
    return _bounds;
}

void Kelvo_Media::qtBounds(Kelvo_Rect& bounds) {
    // A temporary Kelvo_Track does the work, on a null track when there is no media; its error
    // becomes the status.
    Kelvo_Track t(_media ? GetMediaTrack(_media) : nullptr);
    t.qtBounds(bounds);
    _status = t.Error();
}

int16_t Kelvo_Media::qtLanguage() {
    if (noMedia()) return -1;
    return GetMediaLanguage(_media);
}

void Kelvo_Media::qtLanguage(int16_t language) {
    if (noMedia()) return;
    SetMediaLanguage(_media, language);
    _status = GetMoviesError();
}

Kelvo_UDataList* Kelvo_Media::qtUDataList() {
    if (noMedia()) return nullptr;
    return new (std::nothrow) Kelvo_UDataList(_media);
}

Kelvo_MetaDataList* Kelvo_Media::qtMetaDataList() {
    if (noMedia()) return nullptr;
    return new (std::nothrow) Kelvo_MetaDataList(_media);
}

double Kelvo_Media::sizeOfSelection(Kelvo_TimeRange* range) {
    if (noMedia()) return 0;
    // A missing or invalid range measures the whole media, from 0 to its duration.
    const bool part = range && range->qtObjIsValid();
    wide size{};
    _status = GetMediaDataSize64(_media, part ? range->start() : 0,
                                 part ? range->duration() : GetMediaDuration(_media), &size);
    return _status == 0 ? double(platform::wideToInt64(size)) : 0;
}

int32_t Kelvo_Media::qtLoadInRAM(Kelvo_TimeRange* range, int32_t flags) {
    // A zero-length range is refused before the media check; the assignment also returns paramErr.
    if (range && range->duration() == 0) return _status = paramErr;
    if (noMedia()) return _status;
    if (range)
        _status = LoadMediaIntoRam(_media, range->start(), range->duration(), flags);
    else
        _status = LoadMediaIntoRam(_media, 0, GetMediaDuration(_media), flags);
    return _status;
}

// Runs one track edit between BeginMediaEdits and EndMediaEdits. EndMediaEdits runs whenever the
// begin succeeded, and the status is the sticky error gathered across the edit.
void Kelvo_Media::editSegment(Kelvo_TimeRange* range, OSErr (*edit)(Track, TimeValue, TimeValue)) {
    if (!range || !range->qtObjIsValid()) {
        _status = paramErr;
        return;
    }
    if (noMedia()) return;
    _status = BeginMediaEdits(_media);
    if (_status != 0) return;
    // The sticky error is cleared first, so only errors raised by this edit are reported.
    ClearMoviesStickyError();
    edit(GetMediaTrack(_media), range->start(), range->duration());
    EndMediaEdits(_media);
    _status = GetMoviesStickyError();
}

void Kelvo_Media::qtAddEmptySegment(Kelvo_TimeRange* range) {
    editSegment(range, InsertEmptyTrackSegment);
}

void Kelvo_Media::qtDeleteSegment(Kelvo_TimeRange* range) {
    editSegment(range, DeleteTrackSegment);
}

void Kelvo_Media::frameAtTime(Kelvo_QDGWorldBuffer*& out, int32_t t, Kelvo_DisplayTransform* transform) {
    // A temporary Kelvo_Track renders the frame, on a null track when there is no media; its error
    // becomes the status.
    Kelvo_Track track(_media ? GetMediaTrack(_media) : nullptr);
    track.frameAtTime(out, t, transform);
    _status = track.Error();
}

void Kelvo_Media::frame(Kelvo_QDGWorldBuffer*& out, Kelvo_DisplayTransform* transform) {
    frameAtTime(out, time(), transform);
}

void Kelvo_Media::thumbnailAtTime(Kelvo_QDGWorldBuffer*& out, int32_t t) {
    // The transform maps the media's bounds, refreshed by qtBounds(), into a 100 × 100 rectangle.
    Kelvo_DisplayTransform transform(qtBounds(), Kelvo_Rect(100, 100));
    frameAtTime(out, t, &transform);
}

void Kelvo_Media::thumbnail(Kelvo_QDGWorldBuffer*& out) {
    thumbnailAtTime(out, time());
}

void Kelvo_Media::exportData(Kelvo_DataReference& ref, Kelvo_OSType& fileType, bool showDialog) {
    if (noMedia()) return;
    Track t = GetMediaTrack(_media);
    // Without a track, a null movie is passed to the exporter.
    _status = Kelvo_ExportMovie(t ? GetTrackMovie(t) : nullptr, t, ref, fileType, showDialog);
}

// ---------------------------------------------------------------------------------------------
// Kelvo_MediaVideo

Kelvo_MediaVideo::Kelvo_MediaVideo(Track t) : Kelvo_Media(t) {
    // Video media must have the visual characteristic and not be text media; any other media is
    // cleared and reports kKelvoNoTrack.
    if (!HasCharacteristic(VisualMediaCharacteristic) || type() == TextMediaType) {
        reset();
        _status = kKelvoNoTrack;
    }
}

// Like Kelvo_Media::clone, but keeps the subclass; the caller owns the copy.
Kelvo_QTObj* Kelvo_MediaVideo::clone() {
    return qtObjIsValid() ? new (std::nothrow) Kelvo_MediaVideo(*this) : nullptr;
}

bool Kelvo_MediaVideo::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_Media::isA(name) || std::strcmp(name, "Kelvo_MediaVideo") == 0;
}

bool Kelvo_MediaVideo::isThreadSafe() const {
    // Thread safety needs the media handler and the component for each description's data format;
    // a single invalid description makes the whole answer false.
    if (!Kelvo_Media::isThreadSafe()) return false;
    const int32_t n = GetMediaSampleDescriptionCount(_media);
    for (int32_t i = 1; i <= n; ++i) {
        Kelvo_SmpDescriptor desc(_media, i);
        if (!desc.qtObjIsValid() ||
            !Kelvo_QTObjComponent::isThreadSafe(FOUR_CHAR_CODE("imdc"), desc.dataFormat()))
            return false;
    }
    return true;
}

void Kelvo_MediaVideo::removeApertureModes() {
    if (!_media || !hasApertureModes()) return;
    // The descriptions are edited as copies and written back, so that the media loses them.
    const int32_t n = GetMediaSampleDescriptionCount(_media);
    for (int32_t i = 1; i <= n; ++i) {
        // Each description is read as an image description, edited, and written back at the same
        // index.
        Kelvo_ImgDesc desc(_media, i);
        if (!desc.qtObjIsValid()) continue;
        RemoveImageDescriptionExtension(desc.hImageDesc(), FOUR_CHAR_CODE("clap"), 0);
        RemoveImageDescriptionExtension(desc.hImageDesc(), FOUR_CHAR_CODE("pasp"), 0);
        _status = SetMediaSampleDescription(_media, i,
                                            reinterpret_cast<SampleDescriptionHandle>(desc.hImageDesc()));
        // The first failure stops the loop, and the descriptions already written keep their
        // change.
        if (_status != 0) return;
    }
}

// Video media hand out image descriptions, which the caller deletes.
Kelvo_SmpDescriptor* Kelvo_MediaVideo::getIndexedSampleDescriptor(int32_t index) {
    if (noMedia()) return nullptr;
    return newDescriptor<Kelvo_ImgDesc>(_media, index, _status);
}

double Kelvo_MediaVideo::playBackRate() {
    if (!_media || !_mediaHandler) {
        // Without media the rate is 0 and _status is untouched; with media but no handler, _status
        // is kKelvoNoMedia.
        if (_media) _status = kKelvoNoMedia;
        return 0;
    }
    // The handler measures frames a second as a Fixed number.
    const ComponentResult value = VideoMediaGetStatistics(_mediaHandler);
    // Reading also resets the statistics, so each call measures from the previous one; a Fixed
    // value of 1966080 divided by 65536 reads 30 frames a second.
    _status = VideoMediaResetStatistics(_mediaHandler);
    return double(value) / 65536.0;
}

void Kelvo_MediaVideo::resetPlayBackRate() {
    if (!_mediaHandler) {
        _status = kKelvoNoMedia;
        return;
    }
    _status = VideoMediaResetStatistics(_mediaHandler);
}

double Kelvo_MediaVideo::staticFrameRate() {
    if (!_media) return 0;
    // MPEG media give their rate as a Fixed public value; other media give an average rate from
    // their samples.
    if (isMPEG()) {
        Fixed rate = 0;
        Size size = sizeof rate;
        _status = MediaGetPublicInfo(_mediaHandler, FOUR_CHAR_CODE("orat"), &rate, &size);
        return _status == 0 ? double(rate) / 65536.0 : 0;
    }
    const double d = duration();
    // A media without duration has no rate.
    return d > 0 ? double(timeScale()) * samplesCount() / d : 0;
}
