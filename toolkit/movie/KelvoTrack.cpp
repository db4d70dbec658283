// The track wrapper: timing, geometry, display, sound, language, user data, references, frames,
// export and edit states of one track of a movie.
#include "KelvoTrack.h"

#include "KelvoCoreVideoDataDescriptors.h"
#include "KelvoDrawingUtils.h"
#include "KelvoGraphicsDisplay.h"
#include "KelvoMedia.h"
#include "KelvoMetaData.h"
#include "KelvoMovie.h"
#include "KelvoMovieSupport.h"
#include "KelvoUserData.h"
#include "PlatformMemory.h"
#include "PlatformMovieModelExtras.h"
#include "PlatformMovieExport.h"
#include "PlatformMovieFileReader.h"
#include "PlatformMoviePlayback.h"
#include "PlatformPictures.h"

#include <cstdlib>
#include <cstring>
#include <new>

using namespace kelvo_movie;

// Everything goes through track(), so a null handle sets kKelvoNoTrack.
Kelvo_Track::Kelvo_Track(Track t) {
    track(t);
}

// A null movie sets kKelvoNoMovie without calling track(). The index is passed to GetMovieIndTrack
// unchanged.
Kelvo_Track::Kelvo_Track(Movie m, int32_t index) {
    if (!m) {
        _status = kKelvoNoMovie;
        return;
    }
    track(GetMovieIndTrack(m, index));
}

// Only the handle and the media type are copied. The base is default-constructed, so none of
// other's container state is carried over.
Kelvo_Track::Kelvo_Track(const Kelvo_Track& other)
    : Kelvo_Container(), _track(other._track), _mediaType(other._mediaType) {}

// Assignment goes through track(), which resets this object before taking the handle.
Kelvo_Track& Kelvo_Track::operator=(const Kelvo_Track& other) {
    if (&other != this) track(other._track);
    return *this;
}

Kelvo_Track& Kelvo_Track::operator=(Track t) {
    track(t);
    return *this;
}

Kelvo_Track::~Kelvo_Track() {
    removeAllStates();
}

// An invalid track yields null; a failed allocation also yields null.
Kelvo_QTObj* Kelvo_Track::clone() {
    return qtObjIsValid() ? new (std::nothrow) Kelvo_Track(*this) : nullptr;
}

bool Kelvo_Track::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_Container::isA(name) || std::strcmp(name, "Kelvo_Track") == 0;
}

void Kelvo_Track::reset() {
    releaseMemory();
    _track = nullptr;
    _mediaType.defaultStatus();
}

// reset() runs first, so the previous media type cannot outlive a null handle. The media type is
// the handler type of the track's media.
void Kelvo_Track::track(Track t) {
    reset();
    _track = t;
    if (!t) {
        _status = kKelvoNoTrack;
        return;
    }
    _mediaType.setOSType(handlerTypeOf(GetTrackMedia(t)));
}

Media Kelvo_Track::media() {
    return _track ? GetTrackMedia(_track) : nullptr;
}

Movie Kelvo_Track::parentContainer() {
    if (noTrack()) return nullptr;
    return GetTrackMovie(_track);
}

// ---------------------------------------------------------------------------------------------
// Edit states and properties.

void* Kelvo_Track::registerState() {
    // Returns null when there is no track.
    return _track ? NewTrackEditState(_track) : nullptr;
}

// Nothing is applied without both a track and a state handle; the previous status is then returned
// unchanged.
int32_t Kelvo_Track::useState(const Kelvo_EditState& state) {
    if (_track && state.editState())
        _status = UseTrackEditState(_track, static_cast<TrackEditState>(state.editState()));
    return _status;
}

// The state is disposed even when this object has no track.
int32_t Kelvo_Track::removeState(const Kelvo_EditState& state) {
    _status = DisposeTrackEditState(static_cast<TrackEditState>(state.editState()));
    return _status;
}

int32_t Kelvo_Track::getProperty(uint32_t propertyClass, uint32_t propertyId, void* value) {
    Kelvo_PropertyTrack property(_track, propertyClass);
    _status = kelvo_movie::readProperty(property, propertyId, value);
    return _status;
}

int32_t Kelvo_Track::setProperty(uint32_t propertyClass, uint32_t propertyId, void* value, uint32_t size) {
    Kelvo_PropertyTrack property(_track, propertyClass);
    _status = kelvo_movie::writeProperty(property, propertyId, value, size);
    return _status;
}

bool Kelvo_Track::qtHasVideo() {
    Kelvo_Media m(_track);
    return m.mediaHandler() && m.HasCharacteristic(VisualMediaCharacteristic);
}

bool Kelvo_Track::qtHasSound() {
    Kelvo_Media m(_track);
    return m.mediaHandler() && m.HasCharacteristic(AudioMediaCharacteristic);
}

bool Kelvo_Track::isThreadSafe() const {
    Kelvo_Media m(_track);
    return m.isThreadSafe();
}

bool Kelvo_Track::isDRMAuthorized(bool allowUserInteraction) {
    if (!_track) return true;
    Kelvo_Media m(_track);
    const bool answer = m.isDRMAuthorized(allowUserInteraction);
    _status = m.Error();
    return answer;
}

// ---------------------------------------------------------------------------------------------
// Aperture modes.

bool Kelvo_Track::hasApertureModes() {
    Boolean has = false;
    // A failed read counts the same as having no aperture modes.
    Kelvo_PropertyTrack property(_track, FOUR_CHAR_CODE("visu"));
    _status = kelvo_movie::readProperty(property, FOUR_CHAR_CODE("hamd"), &has, sizeof has);
    return _status == 0 && has;
}

// Generates only when absent; when modes already exist, the status is whatever the property read
// left.
void Kelvo_Track::generateApertureModes() {
    if (noTrack()) return;
    if (!hasApertureModes()) _status = GenerateTrackApertureModeDimensions(_track);
}

void Kelvo_Track::removeApertureModes() {
    if (noTrack()) return;
    if (hasApertureModes()) _status = RemoveTrackApertureModeDimensions(_track);
}

// The returned object is newly allocated for the caller. Null means either no modes
// (kKelvoNothingToWorkOn) or a failed allocation.
Kelvo_ApertureModesDimensions* Kelvo_Track::getApertureDimensions() {
    Kelvo_Media m(_track);
    if (!m.hasApertureModes()) {
        _status = kKelvoNothingToWorkOn;
        return nullptr;
    }
    return new (std::nothrow) Kelvo_ApertureModesDimensions(_track);
}

void Kelvo_Track::setApertureDimensions(const Kelvo_ApertureModesDimensions* dimensions) {
    if (!dimensions || !dimensions->qtObjIsValid()) {
        _status = paramErr;
        return;
    }
    Kelvo_Media m(_track);
    if (!m.hasApertureModes()) {
        _status = kKelvoNothingToWorkOn;
        return;
    }
    auto& d = const_cast<Kelvo_ApertureModesDimensions&>(*dimensions);
    // The whole dimensions value (two Fixed numbers) is written.
    struct Entry {
        uint32_t id;
        const Kelvo_Rect& rect;
        FixedPoint value;
    } entries[] = {{FOUR_CHAR_CODE("cadi"), d.cleanDimensions(), d.clean()},
                   {FOUR_CHAR_CODE("prdi"), d.productionDimensions(), d.production()},
                   {FOUR_CHAR_CODE("endi"), d.encodedDimensions(), d.encoded()}};
    // An entry is written only when its rectangle is valid. Each write overwrites the status, so
    // after the loop it reflects only the last entry written.
    for (Entry& e : entries)
        if (e.rect.qtObjIsValid()) setProperty(FOUR_CHAR_CODE("visu"), e.id, &e.value, sizeof e.value);
}

// ---------------------------------------------------------------------------------------------
// Flags and numbers.

bool Kelvo_Track::enabled() {
    if (noTrack()) return false;
    return GetTrackEnabled(_track);
}

void Kelvo_Track::enabled(bool on) {
    if (noTrack()) return;
    SetTrackEnabled(_track, on);
    // Read back from the movie toolbox, because SetTrackEnabled returns no error itself.
    _status = GetMoviesError();
}

uint32_t Kelvo_Track::qtCreationTime() {
    return _track ? GetTrackCreationTime(_track) : 0;
}

uint32_t Kelvo_Track::qtModificationTime() {
    return _track ? GetTrackModificationTime(_track) : 0;
}

int32_t Kelvo_Track::id() {
    if (noTrack()) return 0;
    return GetTrackID(_track);
}

int16_t Kelvo_Track::layer() {
    if (noTrack()) return 0;
    return GetTrackLayer(_track);
}

void Kelvo_Track::layer(int16_t value) {
    if (noTrack()) return;
    SetTrackLayer(_track, value);
    _status = GetMoviesError();
}

int16_t Kelvo_Track::qtSndVolume() {
    return _track ? GetTrackVolume(_track) : 0;
}

void Kelvo_Track::qtSndVolume(int16_t volume) {
    if (noTrack()) return;
    SetTrackVolume(_track, volume);
    _status = GetMoviesError();
}

bool Kelvo_Track::trackUsageEnabled(int32_t flag) {
    if (noTrack()) return false;
    // True when any bit of flag is set in the track's usage.
    return (GetTrackUsage(_track) & flag) != 0;
}

void Kelvo_Track::trackUsageEnabled(int32_t flag, bool on) {
    if (noTrack()) return;
    // This early return guarantees that a single-bit flag is set when clearing is asked for, so
    // the XOR below clears it. For example, usage 0x6 with flag 0x2 becomes 0x4.
    if (trackUsageEnabled(flag) == on) return;
    const int32_t usage = GetTrackUsage(_track);
    SetTrackUsage(_track, on ? usage | flag : usage ^ flag);
    _status = GetMoviesError();
}

bool Kelvo_Track::highQualityEnabled() {
    Kelvo_Media m(_track);
    // The play-hint bit is tested only for video media; other media report false.
    return m.qtHasVideo() && m.playHintsEnabled(256);
}

void Kelvo_Track::highQualityEnabled(bool on) {
    Kelvo_Media m(_track);
    if (!m.qtHasVideo()) return;
    m.playHintsEnabled(256, on);
    _status = m.Error();
}

bool Kelvo_Track::singleFieldEnabled() {
    Kelvo_Media m(_track);
    return m.qtHasVideo() && m.playHintsEnabled(0x100000);
}

void Kelvo_Track::singleFieldEnabled(bool on) {
    Kelvo_Media m(_track);
    if (!m.qtHasVideo()) return;
    m.playHintsEnabled(0x100000, on);
    _status = m.Error();
}

// ---------------------------------------------------------------------------------------------
// Time.

int32_t Kelvo_Track::time() const {
    if (!_track) return -1;
    // The result is the movie time relative to the track's start. With movie time 1500 and offset
    // 600, it returns 900.
    return GetMovieTime(GetTrackMovie(_track), nullptr) - GetTrackOffset(_track);
}

void Kelvo_Track::time(int32_t t) {
    if (noTrack()) return;
    // The bounds are computed in 64 bits so that offset plus duration cannot overflow. Both ends
    // are inclusive: with offset 600 and duration 1200, values 600 to 1800 are accepted.
    const int64_t from = GetTrackOffset(_track);
    const int64_t to = from + GetTrackDuration(_track);
    if (t < from || t > to) {
        _status = paramErr;
        return;
    }
    SetMovieTimeValue(GetTrackMovie(_track), t);
    _status = GetMoviesError();
}

int32_t Kelvo_Track::offset() const {
    return _track ? GetTrackOffset(_track) : -1;
}

void Kelvo_Track::offset(int32_t value) {
    if (noTrack()) return;
    SetTrackOffset(_track, value);
    _status = GetMoviesError();
}

int32_t Kelvo_Track::timeScale() const {
    return _track ? GetMovieTimeScale(GetTrackMovie(_track)) : -1;
}

// This sets the scale of the whole movie, not just of this track.
void Kelvo_Track::timeScale(int32_t scale) {
    if (noTrack()) return;
    SetMovieTimeScale(GetTrackMovie(_track), scale);
    _status = GetMoviesError();
}

int32_t Kelvo_Track::duration() const {
    return _track ? GetTrackDuration(_track) : -1;
}

void Kelvo_Track::duration(Kelvo_TimeRange* range, int32_t newDuration) {
    if (noTrack()) return;
    const int32_t whole = GetTrackDuration(_track);
    // Asking for the current duration does nothing. Otherwise ScaleTrackSegment maps the range, or
    // the whole track, onto newDuration. With a whole of 1200, no range and 600, the call is (0,
    // 1200, 600).
    if (newDuration == whole) return;
    if (newDuration < 1) {
        _status = paramErr;
        return;
    }
    const bool part = range && range->qtObjIsValid();
    _status =
        ScaleTrackSegment(_track, part ? range->start() : 0, part ? range->duration() : whole, newDuration);
}

void Kelvo_Track::sampleTimeInfoForTime(double t, Kelvo_TimeRange64& out) {
    // out is filled with -1 and the scale before any check, so every failure leaves start and
    // duration at -1.
    out.start() = -1.0;
    out.duration() = -1.0;
    out.scale() = timeScale();
    if (noTrack()) return;
    // Written as !(t >= 0) so that NaN is rejected as well as negative times.
    if (!(t >= 0)) {
        _status = kKelvoNegativeTime;
        return;
    }
    TimeValue start = -1, length = 0;
    // Times past INT32_MAX are clamped. The backward edge search then finds where the sample shown
    // at from begins, and the forward search from that start gives its length. For example, t =
    // 750.4 gives from = 750, then start 600 and a length such as 300.
    const TimeValue from = t >= double(INT32_MAX) ? INT32_MAX : TimeValue(t);
    GetTrackNextInterestingTime(_track, kEdgeStepSearch, from, kRateBackward, &start, nullptr);
    _status = GetMoviesError();
    if (_status != 0) return;
    if (start < 0) {
        // No sample shows at or before the time.
        _status = kKelvoNegativeTime;
        return;
    }
    GetTrackNextInterestingTime(_track, kEdgeStepSearch, start, kRateForward, nullptr, &length);
    _status = GetMoviesError();
    if (_status != 0) return;
    out.start() = start;
    out.duration() = length;
}

int32_t Kelvo_Track::samplesCount(Kelvo_TimeRange* range) {
    if (!_track) return -1;
    const int32_t trackOffset = GetTrackOffset(_track);
    const int32_t trackDuration = GetTrackDuration(_track);
    // For MPEG tracks, frames are counted at movie level, with the default range starting at the
    // track offset. Other tracks use a range from 0 to the track duration. The end is clamped to
    // INT32_MAX.
    if (type() == FOUR_CHAR_CODE("MPEG")) {
        const int64_t start = range ? range->start() : trackOffset;
        const int64_t end = range ? range->End() : int64_t(trackOffset) + trackDuration;
        return GetMovieFrameCountInSelection(GetTrackMovie(_track), int32_t(start),
                                             int32_t(std::min<int64_t>(end, INT32_MAX)),
                                             FOUR_CHAR_CODE("MPEG"));
    }
    const int64_t start = range ? range->start() : 0;
    const int64_t end = range ? range->End() : trackDuration;
    if (start < 0 || start > end) return -1;
    // The callback returns the next interesting time after from for the given flags, or -1 when
    // there is none.
    return countSampleTimes(TimeValue(start), end, [&](int16_t flags, TimeValue from) {
        TimeValue next = -1;
        GetTrackNextInterestingTime(_track, flags, from, kRateForward, &next, nullptr);
        return next;
    });
}

double Kelvo_Track::sizeOfSelection(Kelvo_TimeRange* range) {
    if (noTrack()) return 0;
    const bool part = range && range->qtObjIsValid();
    wide size{};
    _status = GetTrackDataSize64(_track, part ? range->start() : 0,
                                 part ? range->duration() : GetTrackDuration(_track), &size);
    // 0 is returned on failure as well as for an empty selection.
    return _status == 0 ? double(platform::wideToInt64(size)) : 0;
}

int32_t Kelvo_Track::qtLoadInRAM(Kelvo_TimeRange* range, int32_t flags) {
    if (noTrack()) return _status;
    // A zero-length range is rejected; with no range, the whole track is loaded from time 0.
    if (range && range->duration() == 0) return _status = paramErr;
    if (range)
        _status = LoadTrackIntoRam(_track, range->start(), range->duration(), flags);
    else
        _status = LoadTrackIntoRam(_track, 0, GetTrackDuration(_track), flags);
    return _status;
}

double Kelvo_Track::dataOffset() {
    if (noTrack()) return -1;
    Kelvo_Media m(_track);
    // The track offset is mapped to media time and then to a sample number. sampleReference counts
    // from 0, hence number - 1, and numbers below 1 mean there is no sample.
    const TimeValue mediaTime = TrackTimeToMediaTime(GetTrackOffset(_track), _track);
    const double number = m.timeToSampleNum(mediaTime);
    Kelvo_SampleReference* ref = number >= 1 ? m.sampleReference(number - 1) : nullptr;
    if (!ref) {
        _status = m.Error() ? m.Error() : kKelvoNoMedia;
        return -1;
    }
    return ref->offset();
}

// ---------------------------------------------------------------------------------------------
// Geometry and display.

Kelvo_Rect& Kelvo_Track::qtNaturalBounds() {
    return qtBounds();
}

Kelvo_Rect& Kelvo_Track::qtBounds() {
    // _bounds is read again from the track on each call and returned by reference, so a later call
    // overwrites what an earlier caller holds.
    _bounds = _track;
    return _bounds;
}

void Kelvo_Track::qtBounds(Kelvo_Rect& bounds) {
    // Non-video tracks are left unchanged, and no status is set.
    if (!qtHasVideo()) return;
    if (!bounds.qtObjIsValid()) {
        _status = paramErr;
        return;
    }
    SetTrackDimensions(_track, bounds.widthAsFixed(), bounds.heightAsFixed());
    _status = GetMoviesError();
}

void Kelvo_Track::qtDisplayProperties(Kelvo_DisplayTransform* transform) {
    if (noTrack()) return;
    // A null transform clears both the matrix and the clip. When the transform has no valid clip,
    // the existing clip is left in place.
    if (!transform) {
        SetTrackMatrix(_track, nullptr);
        SetTrackClipRgn(_track, nullptr);
        return;
    }
    if (!transform->qtObjIsValid()) {
        _status = paramErr;
        return;
    }
    SetTrackMatrix(_track, transform->Matrix());
    _status = GetMoviesError();
    if (Kelvo_Region* clip = transform->Clip(); clip && clip->qtObjIsValid()) {
        SetTrackClipRgn(_track, clip->region());
        _status = GetMoviesError();
    }
}

void Kelvo_Track::displayParams(Kelvo_CoreDisplayParams* params) {
    if (!qtHasVideo() || !params || !params->qtObjIsValid()) return;
    // The sticky error is cleared first so that the final read collects a failure from any step.
    // An empty clip region removes the clip.
    ClearMoviesStickyError();
    if (params->displayBounds() != qtBounds()) qtBounds(params->displayBounds());
    SetTrackMatrix(_track, params->matrix());
    SetTrackClipRgn(_track, params->clipRegion().empty() ? nullptr : params->clipRegion().region());
    Kelvo_Media m(_track);
    m.drawingMode(&params->graphicsMode());
    _status = GetMoviesStickyError();
}

void Kelvo_Track::frameAtTime(Kelvo_QDGWorldBuffer*& out, int32_t t, Kelvo_DisplayTransform* transform) {
    // out is nulled first, so every failure path returns null. A negative time is rejected before
    // the track check, so frame() without a track reports paramErr.
    out = nullptr;
    if (t < 0) {
        _status = paramErr;
        return;
    }
    if (noTrack()) return;
    PicHandle picture = GetTrackPict(_track, t);
    if (!picture) {
        _status = GetMoviesError();
        return;
    }
    out = Kelvo_DrawingUtils::draw(picture, transform, _status);
    // The picture is disposed after drawing, whether or not the draw succeeded.
    KillPicture(picture);
}

void Kelvo_Track::frame(Kelvo_QDGWorldBuffer*& out, Kelvo_DisplayTransform* transform) {
    frameAtTime(out, _track ? GetMovieTime(GetTrackMovie(_track), nullptr) : -1, transform);
}

void Kelvo_Track::thumbnailAtTime(Kelvo_QDGWorldBuffer*& out, int32_t t) {
    // The frame is scaled from the track bounds into a 100 x 100 rectangle.
    Kelvo_DisplayTransform transform(qtBounds(), Kelvo_Rect(100, 100));
    frameAtTime(out, t, &transform);
}

void Kelvo_Track::thumbnail(Kelvo_QDGWorldBuffer*& out) {
    thumbnailAtTime(out, _track ? GetMovieTime(GetTrackMovie(_track), nullptr) : -1);
}

// ---------------------------------------------------------------------------------------------
// Language, user data, name.

int16_t Kelvo_Track::qtLanguage() {
    Media m = media();
    return m ? GetMediaLanguage(m) : -1;
}

void Kelvo_Track::qtLanguage(int16_t language) {
    Media m = media();
    if (!m) {
        // Tells a missing track apart from a track without media.
        _status = _track ? kKelvoNoMedia : kKelvoNoTrack;
        return;
    }
    SetMediaLanguage(m, language);
    _status = GetMoviesError();
}

Kelvo_UDataList* Kelvo_Track::qtUDataList() {
    if (noTrack()) return nullptr;
    return new (std::nothrow) Kelvo_UDataList(_track);
}

Kelvo_MetaDataList* Kelvo_Track::qtMetaDataList() {
    if (noTrack()) return nullptr;
    return new (std::nothrow) Kelvo_MetaDataList(_track);
}

void Kelvo_Track::name(char** text, int set) {
    // A null track or text reports memFullErr. A set value of 0 reads the name; any other value
    // writes it.
    if (!_track || !text) {
        _status = memFullErr;
        return;
    }
    Kelvo_UDataList list(_track);
    constexpr uint32_t kName = FOUR_CHAR_CODE("name");
    if (set == 0) {
        Handle item = list.Item(kName, 1);
        if (!item) {
            *text = nullptr;
            _status = list.Error();
            return;
        }
        const Size n = GetHandleSize(item);
        // The copy has room for a terminating 0 and is allocated with malloc, so the caller frees
        // it with free. The handle is disposed on every path.
        char* copy = static_cast<char*>(std::malloc(size_t(n) + 1));
        if (!copy) {
            DisposeHandle(item);
            *text = nullptr;
            _status = memFullErr;
            return;
        }
        if (n > 0) std::memcpy(copy, *item, size_t(n));
        copy[n] = 0;
        DisposeHandle(item);
        *text = copy;
        _status = 0;
        return;
    }
    // All name items are removed. A null *text only removes the name; otherwise one item is added
    // with its length excluding the terminator.
    list.Clear(kName);
    if (*text) list.addItem(kName, *text, uint32_t(std::strlen(*text)));
    _status = list.Error();
}

void Kelvo_Track::exportData(Kelvo_DataReference& ref, Kelvo_OSType& fileType, bool showDialog) {
    if (noTrack()) return;
    _status = Kelvo_ExportMovie(GetTrackMovie(_track), _track, ref, fileType, showDialog);
}

// ---------------------------------------------------------------------------------------------
// Segments.

void Kelvo_Track::addTrackSegment(Kelvo_Track* source, Kelvo_TimeRange* range, int32_t at, bool mediaEdits) {
    if (noTrack()) return;
    Track from = _track;
    // The source must match this track's type. Without a source, the track copies a segment of
    // itself.
    if (source) {
        if (!source->qtObjIsValid() || source->type() != type()) {
            _status = kKelvoNoTrack;
            return;
        }
        from = source->track();
    }
    Media m = GetTrackMedia(_track);
    if (!m) {
        _status = kKelvoNoMedia;
        return;
    }
    if (mediaEdits) {
        _status = BeginMediaEdits(m);
        if (_status != 0) return;
    }
    const bool part = range && range->qtObjIsValid();
    _status = InsertTrackSegment(from, _track, part ? range->start() : 0,
                                 part ? range->duration() : GetTrackDuration(from), at);
    // EndMediaEdits always follows a successful begin. Its error is reported only if the insertion
    // itself succeeded.
    if (mediaEdits) {
        const OSErr end = EndMediaEdits(m);
        if (_status == 0) _status = end;
    }
}

void Kelvo_Track::qtAddEmptySegment(Kelvo_TimeRange* range) {
    if (noTrack()) return;
    if (!range || !range->qtObjIsValid()) {
        _status = paramErr;
        return;
    }
    _status = InsertEmptyTrackSegment(_track, range->start(), range->duration());
}

void Kelvo_Track::qtDeleteSegment(Kelvo_TimeRange* range) {
    if (noTrack()) return;
    if (!range || !range->qtObjIsValid()) {
        _status = paramErr;
        return;
    }
    _status = DeleteTrackSegment(_track, range->start(), range->duration());
}

// ---------------------------------------------------------------------------------------------
// Track references and alternate groups.

int32_t Kelvo_Track::countTrackReference(Kelvo_OSType* refType) {
    if (noTrack()) return 0;
    // With a nonzero type, only references of that type are counted; otherwise the counts of every
    // type are summed.
    if (refType && refType->getOSType() != 0) return GetTrackReferenceCount(_track, refType->getOSType());
    int32_t total = 0;
    for (OSType t = GetNextTrackReferenceType(_track, 0); t != 0; t = GetNextTrackReferenceType(_track, t))
        total += GetTrackReferenceCount(_track, t);
    return total;
}

Kelvo_QTObjectsList* Kelvo_Track::listOfTrackReferenceTypes() {
    if (noTrack()) return nullptr;
    auto* list = new (std::nothrow) Kelvo_QTObjectsList();
    if (!list) {
        _status = memFullErr;
        return nullptr;
    }
    // A type whose wrapper fails to allocate is skipped without any status change. The caller owns
    // the list.
    for (OSType t = GetNextTrackReferenceType(_track, 0); t != 0; t = GetNextTrackReferenceType(_track, t))
        if (auto* code = new (std::nothrow) Kelvo_OSType(t)) list->addObjValueByRef(code);
    return list;
}

Kelvo_QTObjectsList* Kelvo_Track::listOfTrackReference(Kelvo_OSType* refType) {
    if (noTrack()) return nullptr;
    if (!refType || refType->getOSType() == 0) {
        _status = paramErr;
        return nullptr;
    }
    auto* list = new (std::nothrow) Kelvo_QTObjectsList();
    if (!list) {
        _status = memFullErr;
        return nullptr;
    }
    const int32_t n = GetTrackReferenceCount(_track, refType->getOSType());
    // Track references are numbered from 1.
    for (int32_t i = 1; i <= n; ++i)
        if (auto* t = new (std::nothrow) Kelvo_Track(GetTrackReference(_track, refType->getOSType(), i)))
            list->addObjValueByRef(t);
    return list;
}

int32_t Kelvo_Track::addTrackReference(Kelvo_Track* other, Kelvo_OSType* refType) {
    // Bad arguments return -1 without changing the status.
    if (!_track || !other || !other->qtObjIsValid() || !refType || refType->getOSType() == 0) return -1;
    int32_t index = 0;
    _status = AddTrackReference(_track, other->track(), refType->getOSType(), &index);
    return _status == 0 ? index : -1;
}

bool Kelvo_Track::removeTrackReference(Kelvo_OSType* refType, int32_t index) {
    if (noTrack()) return false;
    if (!refType || refType->getOSType() == 0) {
        _status = paramErr;
        return false;
    }
    _status = DeleteTrackReference(_track, refType->getOSType(), index);
    return _status == 0;
}

bool Kelvo_Track::removeAllTrackReference(Kelvo_OSType* refType) {
    if (noTrack()) return false;
    if (!refType || refType->getOSType() == 0) {
        _status = paramErr;
        return false;
    }
    // References are removed from the highest index down, so removing one does not shift the ones
    // still to go. The loop stops at the first failure.
    for (int32_t i = GetTrackReferenceCount(_track, refType->getOSType()); i >= 1; --i)
        if (!removeTrackReference(refType, i)) return false;
    return true;
}

void Kelvo_Track::addToAlternateGroup(Kelvo_Track* other) {
    if (noTrack()) return;
    if (!other || !other->qtObjIsValid()) {
        _status = paramErr;
        return;
    }
    SetTrackAlternate(_track, other->track());
    _status = GetMoviesError();
}

void Kelvo_Track::removeFromAlternateGroup() {
    if (noTrack()) return;
    SetTrackAlternate(_track, nullptr);
    _status = GetMoviesError();
}

Kelvo_QTObjectsList* Kelvo_Track::alternateGroup() {
    if (noTrack()) return nullptr;
    auto* list = new (std::nothrow) Kelvo_QTObjectsList();
    if (!list) {
        _status = memFullErr;
        return nullptr;
    }
    // A ring is never longer than the movie's track list.
    const int32_t limit = GetMovieTrackCount(GetTrackMovie(_track));
    // The walk starts at this track's alternate and stops after adding this track itself. For a
    // ring A→B→C→A read from A, the list is B, C, A.
    Track t = GetTrackAlternate(_track);
    for (int32_t n = 0; t && n < limit; ++n) {
        if (auto* copy = new (std::nothrow) Kelvo_Track(t)) list->addObjValueByRef(copy);
        if (t == _track) break;
        t = GetTrackAlternate(t);
    }
    return list;
}
