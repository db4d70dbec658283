// The movie's tracks, times, selection, geometry, frames and sound.
#include "KelvoAudio.h"
#include "KelvoDrawingUtils.h"
#include "KelvoGraphicsDisplay.h"
#include "KelvoMedia.h"
#include "KelvoMetaData.h"
#include "KelvoMovie.h"
#include "KelvoMovieSupport.h"
#include "KelvoUserData.h"
#include "PlatformCF.h"
#include "PlatformGWorlds.h"
#include "PlatformMovieModelExtras.h"
#include "PlatformMovieFileReader.h"
#include "PlatformMovieControllers.h"
#include "PlatformMoviePlayback.h"
#include "VUXKelvo.h"
#include "VUXQTUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

using namespace kelvo_movie;

namespace {

// Property classes for the movie's audio and visual properties. setProperty calls changed() only
// after a successful write in the visual class.
constexpr uint32_t kAudio = FOUR_CHAR_CODE("audi");
constexpr uint32_t kVisual = FOUR_CHAR_CODE("visu");

// Tracks of the movie by type or characteristic (flags as GetMovieIndTrackType takes them).
template <class F> void forEachTrack(Movie m, OSType type, int32_t flags, F&& f) {
    // Indices are one-based. The walk ends at the first index with no matching track, or as soon
    // as f returns false, so f returns true to go on. Example: with two audio tracks, f sees
    // indices 1 and 2, and the lookup at index 3 returns null and stops the loop.
    for (int32_t i = 1;; ++i) {
        Track t = GetMovieIndTrackType(m, i, type, flags);
        if (!t || !f(t)) break;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Frame counting.

int32_t GetMovieFrameCountInSelection(Movie m, int32_t start, int32_t end, uint32_t mediaType) {
    // -1 stands for no movie. Otherwise the count comes from countSampleTimes, which is handed a
    // step function that searches from `from` for the next interesting time.
    if (!m) return -1;
    // The preparatory draw happens only for 'MPEG' media and only when the loaded library reports
    // a version at or above the constant shown.
    if (mediaType == FOUR_CHAR_CODE("MPEG") && VUX::VUXQT::VUXQTLoader::libraryVersion() >= 0x06008000u) {
        // The movie draws once into a small world of its own before it is asked.
        OwnedGWorld owned;
        const Rect bounds{0, 0, 32, 32};
        // If the world cannot be made, the whole count is -1 rather than a count taken without the
        // preparatory draw.
        if (NewGWorld(owned.out(), 0, &bounds, nullptr, nullptr, 0) != noErr || !owned) return -1;
        GWorldPtr world = owned.get();
        CGrafPtr oldPort = nullptr;
        GDevice** oldDevice = nullptr;
        // The movie's own port and device are saved and put back around the single MoviesTask, so
        // the movie draws to its previous target afterwards.
        GetMovieGWorld(m, &oldPort, &oldDevice);
        SetMovieGWorld(m, world, nullptr);
        MoviesTask(m, 0);
        SetMovieGWorld(m, oldPort, oldDevice);
    }
    // A local copy is needed because the search takes a pointer to its type list. A media type of
    // 0 searches every media type, with a count of 0 and a null list.
    const OSType type = mediaType;
    return countSampleTimes(start, end, [&](int16_t flags, TimeValue from) {
        // `next` starts at -1, which is what the step returns if the search does not write it.
        TimeValue next = -1;
        GetMovieNextInterestingTime(m, flags, type ? 1 : 0, type ? &type : nullptr, from, kRateForward, &next,
                                    nullptr);
        return next;
    });
}

// ---------------------------------------------------------------------------------------------
// Tracks.

int32_t Kelvo_Movie::tracksCount() const {
    // 0 for no movie, whereas the time getters report -1.
    return _movie ? GetMovieTrackCount(_movie) : 0;
}

Track Kelvo_Movie::track(int32_t index) const {
    // Indices run from 1 to the track count. Anything outside that range, or no movie, gives null
    // without touching the status.
    if (!_movie || index < 1 || index > GetMovieTrackCount(_movie)) return nullptr;
    return GetMovieIndTrack(_movie, index);
}

Kelvo_Track Kelvo_Movie::operator[](int32_t index) const {
    // Zero-based on this side, so [0] is track 1. The index is not range-checked here; Kelvo_Track
    // receives the movie and the one-based index.
    return Kelvo_Track(_movie, index + 1);
}

Kelvo_QTObjectsList* Kelvo_Movie::trackList(Kelvo_OSType* type, int32_t flags) {
    if (noMovie()) return nullptr;
    // nothrow allocation: a failure is reported as memFullErr and null instead of an exception.
    // The caller owns the returned list.
    auto* list = new (std::nothrow) Kelvo_QTObjectsList();
    if (!list) {
        _status = memFullErr;
        return nullptr;
    }
    // Each track gets its own Kelvo_Track wrapper, added by reference. A wrapper that cannot be
    // allocated is skipped, so the list can hold fewer entries than there are matching tracks.
    // Returning true keeps forEachTrack walking.
    auto add = [&](Track t) {
        if (auto* wrapper = new (std::nothrow) Kelvo_Track(t)) list->addObjValueByRef(wrapper);
        return true;
    };
    // A missing type or a type of 0 lists every track by index. Only this branch clears the
    // status; the typed branch leaves it as it was.
    if (!type || type->getOSType() == 0) {
        _status = 0;
        const int32_t n = GetMovieTrackCount(_movie);
        for (int32_t i = 1; i <= n; ++i)
            add(GetMovieIndTrack(_movie, i));
    } else {
        // `flags` decides whether the type is matched as a media type or as a characteristic, and
        // whether disabled tracks count.
        forEachTrack(_movie, type->getOSType(), flags, add);
    }
    return list;
}

void Kelvo_Movie::removeTrack(int32_t index) {
    // track() rejects out-of-range one-based indices and a missing movie, so both cases end in
    // kKelvoNoTrack.
    Track t = track(index);
    if (!t) {
        _status = kKelvoNoTrack;
        return;
    }
    // changed() runs only when the disposal reported no error.
    DisposeMovieTrack(t);
    _status = GetMoviesError();
    if (_status == 0) changed();
}

Kelvo_Track* Kelvo_Movie::checkStatusForMoviePlayback() {
    if (noMovie()) return nullptr;
    Track problem = nullptr;
    // The status becomes the movie's playback status. A problem track is returned wrapped and
    // owned by the caller; otherwise the result is null, which is also the result when the wrapper
    // cannot be allocated.
    _status = GetMovieStatus(_movie, &problem);
    return problem ? new (std::nothrow) Kelvo_Track(problem) : nullptr;
}

bool Kelvo_Movie::qtHasVideo() {
    // True when at least one track has the visual characteristic. Disabled tracks count too,
    // because no enabled-only flag is passed.
    return _movie && GetMovieIndTrackType(_movie, 1, VisualMediaCharacteristic, movieTrackCharacteristic);
}

bool Kelvo_Movie::qtHasSound() {
    return _movie && GetMovieIndTrackType(_movie, 1, AudioMediaCharacteristic, movieTrackCharacteristic);
}

bool Kelvo_Movie::isSkinMovie() {
    return _movie && GetMovieIndTrackType(_movie, 1, FOUR_CHAR_CODE("skin"), movieTrackCharacteristic);
}

bool Kelvo_Movie::isStreamingMovie() {
    // Unlike the neighbouring checks, only enabled tracks count here, and the code is matched as a
    // media type rather than as a characteristic.
    return _movie && GetMovieIndTrackType(_movie, 1, FOUR_CHAR_CODE("strm"),
                                          movieTrackMediaType | movieTrackEnabledOnly);
}

bool Kelvo_Movie::isHintedMovie() {
    // A hinted movie carries a hint track: a track whose media is of type 'hint'.
    return _movie && GetMovieIndTrackType(_movie, 1, FOUR_CHAR_CODE("hint"), movieTrackMediaType);
}

bool Kelvo_Movie::isQTVRMovie() {
    // The error reported by the controller-type helper is not read, and the status is left
    // unchanged.
    if (!_movie) return false;
    int32_t err = 0;
    const uint32_t type = VUX::VUXQT::VUXQTUtils::movieControllerType(_movie, err);
    return type == FOUR_CHAR_CODE("STpn") || type == FOUR_CHAR_CODE("qtvr") || type == FOUR_CHAR_CODE("stna");
}

Kelvo_OSType* Kelvo_Movie::getMovieControllerType() {
    int32_t err = 0;
    // The lookup runs even without a movie, in which case the status becomes kKelvoNoMovie.
    const uint32_t type = VUX::VUXQT::VUXQTUtils::movieControllerType(_movie, err);
    if (!_movie) _status = kKelvoNoMovie;
    // A type equal to this constant yields null instead of a type object. Otherwise the caller
    // owns the returned object.
    if (type == 0x3F3F3F3Fu) return nullptr;
    return new (std::nothrow) Kelvo_OSType(type);
}

void Kelvo_Movie::setMovieControllerType(Kelvo_OSType* type) {
    // A missing type or a type of 0 is paramErr and leaves the controller type as it was.
    if (!type || type->getOSType() == 0) {
        _status = paramErr;
        return;
    }
    int32_t err = 0;
    const uint32_t code = type->getOSType();
    // The status is whatever the helper returns; `err` is not read.
    _status = VUX::VUXQT::VUXQTUtils::movieControllerType(_movie, code, err);
}

Kelvo_Track* Kelvo_Movie::getFrontmostVideoTrack() {
    if (noMovie()) return nullptr;
    Track front = nullptr;
    int16_t frontLayer = 0;
    // Only enabled visual tracks are considered, and the lowest layer number wins. On equal layers
    // the first track found stays, because the comparison is strict. Example: layers 0, -1, -1
    // pick the second track.
    forEachTrack(_movie, VisualMediaCharacteristic, movieTrackCharacteristic | movieTrackEnabledOnly,
                 [&](Track t) {
                     const int16_t layer = GetTrackLayer(t);
                     if (!front || layer < frontLayer) {
                         front = t;
                         frontLayer = layer;
                     }
                     return true;
                 });
    return front ? new (std::nothrow) Kelvo_Track(front) : nullptr;
}

bool Kelvo_Movie::isThreadSafe() const {
    // A movie is safe on another thread only when every one of its tracks is.
    const int32_t n = tracksCount();
    // A movie with no tracks, or no movie at all, counts as not safe.
    if (n == 0) return false;
    for (int32_t i = 1; i <= n; ++i)
        if (!Kelvo_Track(track(i)).isThreadSafe()) return false;
    return true;
}

bool Kelvo_Movie::isDRMAuthorized(bool allowUserInteraction) {
    const int32_t n = tracksCount();
    // Stops at the first unauthorized track and copies that track's error into the status. A movie
    // without tracks counts as authorized.
    for (int32_t i = 1; i <= n; ++i) {
        Kelvo_Track t(track(i));
        if (!t.isDRMAuthorized(allowUserInteraction)) {
            _status = t.Error();
            return false;
        }
    }
    return true;
}

Track Kelvo_Movie::addTrackSegment(Kelvo_Track* source, Kelvo_TimeRange* range, bool mediaEdits) {
    // The sticky error is cleared first, so the single check after the track and media calls sees
    // only errors raised by this call.
    ClearMoviesStickyError();
    if (noMovie()) return nullptr;
    if (!source || !source->qtObjIsValid()) {
        _status = kKelvoNothingToWorkOn;
        return nullptr;
    }
    Track from = source->track();
    Fixed width = 0, height = 0;
    GetTrackDimensions(from, &width, &height);
    Media fromMedia = GetTrackMedia(from);
    // The new track takes the source track's dimensions and volume. Its media takes the source
    // media's time scale, or 0 when the source has no media.
    Track made = NewMovieTrack(_movie, width, height, GetTrackVolume(from));
    Media media =
        made ? NewTrackMedia(made, source->type(), fromMedia ? GetMediaTimeScale(fromMedia) : 0, nullptr, 0)
             : nullptr;
    // The status takes the sticky error. If that is 0 but no media was made, the latest movie
    // error is used instead.
    if ((_status = GetMoviesStickyError()) != 0 || !media) {
        // A half-made track is not left in the movie.
        if (made) DisposeMovieTrack(made);
        if (_status == 0) _status = GetMoviesError();
        return nullptr;
    }
    // Media edits bracket the insertion only when the caller asks for them.
    if (mediaEdits) BeginMediaEdits(media);
    // A missing or invalid range means the whole source track from time 0. The segment is inserted
    // at the same time it was taken from. Example: a range starting at 600 with duration 300
    // copies 600..900 of the source to time 600 of the new track.
    const bool part = range && range->qtObjIsValid();
    const TimeValue start = part ? range->start() : 0;
    InsertTrackSegment(from, made, start, part ? range->duration() : GetTrackDuration(from), start);
    if (mediaEdits) EndMediaEdits(media);
    // The enabled state and settings are copied once the segment exists. The status then reflects
    // any sticky error from the whole sequence, and changed() runs whatever that status is.
    SetTrackEnabled(made, GetTrackEnabled(from));
    CopyTrackSettings(from, made);
    _status = GetMoviesStickyError();
    changed();
    return made;
}

Kelvo_Movie& Kelvo_Movie::operator+=(Kelvo_Track& t) {
    // Adds the whole track without media edits. The made track is not returned here; errors are
    // left in the movie's status.
    addTrackSegment(&t, nullptr, false);
    return *this;
}

int16_t Kelvo_MovieCopySoundTracks(Kelvo_Movie& src, Kelvo_Movie& dst) {
    // Copies each audio-characteristic track of src into dst as a new track with the same media
    // type, time scale and volume, but zero dimensions. Returns kKelvoNoMovie for an invalid
    // movie, src's error when listing fails, and otherwise the sticky error read after the last
    // listed track.
    if (!src.qtObjIsValid() || !dst.qtObjIsValid()) return kKelvoNoMovie;
    Kelvo_OSType ears(AudioMediaCharacteristic);
    // The list is freed by unique_ptr on every return path.
    std::unique_ptr<Kelvo_QTObjectsList> list(src.trackListByCharacteristic(&ears, false));
    if (!list) return int16_t(src.Error());
    ClearMoviesStickyError();
    OSErr last = noErr;
    const int32_t n = list->count();
    for (int32_t i = 0; i < n; ++i) {
        auto* t = static_cast<Kelvo_Track*>(list->getObjValueByRef(i));
        // Missing or invalid entries are skipped and leave `last` unchanged.
        if (!t || !t->qtObjIsValid()) continue;
        Media fromMedia = GetTrackMedia(t->track());
        Track made = NewMovieTrack(dst.movie(), 0, 0, GetTrackVolume(t->track()));
        Media media =
            made ? NewTrackMedia(made, t->type(), fromMedia ? GetMediaTimeScale(fromMedia) : 0, nullptr, 0)
                 : nullptr;
        if (media) {
            BeginMediaEdits(media);
            InsertTrackSegment(t->track(), made, 0, GetTrackDuration(t->track()), 0);
            EndMediaEdits(media);
        }
        last = GetMoviesStickyError();
    }
    return last;
}

// ---------------------------------------------------------------------------------------------
// Time.

int32_t Kelvo_Movie::time() const {
    // -1 for no movie. The status is not touched, since the method is const.
    return _movie ? GetMovieTime(_movie, nullptr) : -1;
}

void Kelvo_Movie::time(int32_t t) {
    if (noMovie()) return;
    SetMovieTimeValue(_movie, t);
    _status = GetMoviesError();
    if (_status == 0) changed();
}

int32_t Kelvo_Movie::timeScale() const {
    return _movie ? GetMovieTimeScale(_movie) : -1;
}

void Kelvo_Movie::timeScale(int32_t scale) {
    if (noMovie()) return;
    SetMovieTimeScale(_movie, scale);
    _status = GetMoviesError();
    if (_status == 0) changed();
}

int32_t Kelvo_Movie::duration() const {
    return _movie ? GetMovieDuration(_movie) : -1;
}

void Kelvo_Movie::duration(Kelvo_TimeRange* range, int32_t newDuration) {
    if (noMovie()) return;
    const bool part = range && range->qtObjIsValid();
    // Scales the range, or the whole movie when the range is missing or invalid, to newDuration.
    // Example: range 0..600 with newDuration 1200 doubles the length of that part.
    _status = ScaleMovieSegment(_movie, part ? range->start() : 0,
                                part ? range->duration() : GetMovieDuration(_movie), newDuration);
    if (_status == 0) changed();
}

int32_t Kelvo_Movie::posterTime() {
    if (noMovie()) return -1;
    return GetMoviePosterTime(_movie);
}

void Kelvo_Movie::posterTime(int32_t t) {
    if (noMovie()) return;
    SetMoviePosterTime(_movie, t);
    _status = GetMoviesError();
    if (_status == 0) changed();
}

Fixed Kelvo_Movie::rate() {
    // 0 for no movie, the same value a stopped movie reports.
    if (noMovie()) return 0;
    return GetMovieRate(_movie);
}

void Kelvo_Movie::rate(Fixed r) {
    if (noMovie()) return;
    SetMovieRate(_movie, r);
    _status = GetMoviesError();
    if (_status == 0) changed();
}

Fixed Kelvo_Movie::preferredRate() {
    if (noMovie()) return 0;
    return GetMoviePreferredRate(_movie);
}

void Kelvo_Movie::preferredRate(Fixed r) {
    if (noMovie()) return;
    SetMoviePreferredRate(_movie, r);
    _status = GetMoviesError();
    if (_status == 0) changed();
}

int32_t Kelvo_Movie::loadState() {
    if (noMovie()) return -1;
    return GetMovieLoadState(_movie);
}

void Kelvo_Movie::sampleTimeInfoForTimeAndType(double t, uint32_t mediaType, Kelvo_TimeRange64& out) {
    // `out` is preset to -1 start and duration, so every early return leaves those markers. The
    // scale is filled even without a movie, in which case timeScale() gives -1.
    out.start() = -1.0;
    out.duration() = -1.0;
    out.scale() = timeScale();
    if (noMovie()) return;
    // The test is written as `!(t >= 0)` so that NaN is rejected along with negative times.
    if (!(t >= 0)) {
        _status = kKelvoNegativeTime;
        return;
    }
    const OSType type = mediaType;
    const int16_t types = mediaType ? 1 : 0;
    // Times beyond the 32-bit range clamp to INT32_MAX, and other times truncate toward zero.
    // Example: 12.9 searches from 12.
    const TimeValue from = t >= double(INT32_MAX) ? INT32_MAX : TimeValue(t);
    TimeValue start = -1, length = 0;
    // The backward edge search from `from` finds the start of the sample at or before that time.
    // The forward search from that start then gives the sample's duration.
    GetMovieNextInterestingTime(_movie, kEdgeStepSearch, types, types ? &type : nullptr, from, kRateBackward,
                                &start, nullptr);
    _status = GetMoviesError();
    if (_status != 0) return;
    if (start < 0) {
        // No sample shows at or before the time.
        _status = kKelvoNegativeTime;
        return;
    }
    GetMovieNextInterestingTime(_movie, kEdgeStepSearch, types, types ? &type : nullptr, start, kRateForward,
                                nullptr, &length);
    _status = GetMoviesError();
    if (_status != 0) return;
    out.start() = start;
    out.duration() = length;
}

void Kelvo_Movie::sampleTimeInfoForTime(double t, Kelvo_TimeRange64& out) {
    sampleTimeInfoForTimeAndType(t, 0, out);
}

int32_t Kelvo_Movie::nextSampleTime(uint32_t mediaType, int direction, bool move) {
    if (noMovie()) return -1;
    const OSType type = mediaType;
    TimeValue next = -1;
    // direction 4 steps forward and any other value steps backward. seekTime passes its mode, 3 or
    // 4, as the direction.
    GetMovieNextInterestingTime(_movie, kStepSearch, mediaType ? 1 : 0, mediaType ? &type : nullptr, time(),
                                direction == 4 ? kRateForward : kRateBackward, &next, nullptr);
    // No next time: the status becomes the movie error. Found with `move`: the time is set there.
    // Found without `move`: the status is left as it was.
    if (next < 0) {
        _status = GetMoviesError();
    } else if (move) {
        SetMovieTimeValue(_movie, next);
        _status = GetMoviesError();
    }
    return next;
}

void Kelvo_Movie::seekTime(int mode, uint32_t* mediaType) {
    if (noMovie()) return;
    _status = 0;
    // Mode 1 goes to time 0 and mode 2 to the end. Modes 3 and 4 step one sample back or forward
    // in mediaType; 0 or a null pointer means any media. Other modes return with the status
    // already cleared and without calling changed().
    switch (mode) {
    case 1:
        SetMovieTimeValue(_movie, 0);
        _status = GetMoviesError();
        break;
    case 2:
        SetMovieTimeValue(_movie, GetMovieDuration(_movie));
        _status = GetMoviesError();
        break;
    case 3:
    case 4:
        nextSampleTime(mediaType ? *mediaType : 0, mode, true);
        break;
    default:
        return;
    }
    if (_status == 0) changed();
}

int32_t Kelvo_Movie::samplesCount(Kelvo_TimeRange* range, uint32_t mediaType) {
    if (!_movie) return -1;
    // End() may exceed 32 bits, so it is clamped to INT32_MAX. Without a range, the whole movie
    // from 0 to INT32_MAX is counted.
    if (range)
        return GetMovieFrameCountInSelection(_movie, range->start(),
                                             int32_t(std::min<int64_t>(range->End(), INT32_MAX)), mediaType);
    return GetMovieFrameCountInSelection(_movie, 0, INT32_MAX, mediaType);
}

void Kelvo_Movie::synchronize(const Kelvo_Movie& master, double* offset) {
    // The master is checked before this movie, so an invalid master gives kKelvoNothingToWorkOn
    // even when this movie is missing as well.
    if (!master.qtObjIsValid()) {
        _status = kKelvoNothingToWorkOn;
        return;
    }
    if (noMovie()) return;
    TimeBase base = GetMovieTimeBase(master._movie);
    if (offset) {
        // The offset is taken in the master's time scale. A non-finite offset becomes 0; any other
        // offset is clamped to ±9e18 so that the int64 conversion stays in range, and it
        // truncates, so 2.7 becomes 2.
        const double o = std::isfinite(*offset) ? std::clamp(*offset, -9.0e18, 9.0e18) : 0.0;
        TimeRecord zero{platform::int64ToWide(int64_t(o)), master.timeScale(), base};
        SetMovieMasterTimeBase(_movie, base, &zero);
    } else {
        SetMovieMasterTimeBase(_movie, base, nullptr);
    }
    _status = GetMoviesError();
}

// ---------------------------------------------------------------------------------------------
// Display and frames.

Kelvo_Rect& Kelvo_Movie::qtNaturalBounds() {
    // The rectangle starts in its default status and is overwritten only when there is a movie. It
    // is the same member returned by qtBounds, so the next bounds call changes what earlier
    // callers hold.
    _bounds.defaultStatus();
    if (_movie) {
        Rect natural{};
        GetMovieNaturalBoundsRect(_movie, &natural);
        _bounds = natural;
    }
    return _bounds;
}

Kelvo_Rect& Kelvo_Movie::qtBounds() {
    // The rectangle is filled by assigning the movie handle to it. It shares the _bounds member
    // with qtNaturalBounds.
    _bounds = _movie;
    return _bounds;
}

void Kelvo_Movie::qtBounds(Kelvo_Rect& bounds) {
    // Without a visual track the call does nothing, and the status is not touched.
    if (!qtHasVideo()) return;
    if (!bounds.qtObjIsValid()) {
        _status = paramErr;
        return;
    }
    SetMovieBox(_movie, bounds.rPtr());
    _status = GetMoviesError();
    if (_status == 0) changed();
}

void Kelvo_Movie::qtDisplayProperties(Kelvo_DisplayTransform* transform) {
    if (!qtHasVideo()) return;
    // A null transform resets both the matrix and the clip, and the status is set to 0 in this
    // branch.
    if (!transform) {
        SetMovieMatrix(_movie, nullptr);
        SetMovieClipRgn(_movie, nullptr);
        _status = 0;
        changed();
        return;
    }
    if (!transform->qtObjIsValid()) {
        _status = paramErr;
        return;
    }
    SetMovieMatrix(_movie, transform->Matrix());
    _status = GetMoviesError();
    // The clip is set only when the transform has a valid one; otherwise the previous clip stays.
    // The status comes from the matrix call alone.
    if (Kelvo_Region* clip = transform->Clip(); clip && clip->qtObjIsValid())
        SetMovieClipRgn(_movie, clip->region());
    if (_status == 0) changed();
}

void Kelvo_Movie::displayParams(Kelvo_CoreDisplayParams* params) {
    if (!qtHasVideo() || !params || !params->qtObjIsValid()) return;
    ClearMoviesStickyError();
    // The box is set only when it differs from the current bounds, and an empty clip region clears
    // the clip. The sticky error covers all three calls.
    if (params->displayBounds() != qtBounds()) SetMovieBox(_movie, params->displayBounds().rPtr());
    SetMovieMatrix(_movie, params->matrix());
    SetMovieClipRgn(_movie, params->clipRegion().empty() ? nullptr : params->clipRegion().region());
    _status = GetMoviesStickyError();
    if (_status == 0) changed();
}

void Kelvo_Movie::frameAtTime(Kelvo_QDGWorldBuffer*& out, int32_t t, Kelvo_DisplayTransform* transform) {
    out = nullptr;
    // Negative times are paramErr. posterFrame passes -1 when there is no movie, so that case
    // reports paramErr rather than the no-movie status.
    if (t < 0) {
        _status = paramErr;
        return;
    }
    if (noMovie()) return;
    // draw returns the buffer and writes the status through its last argument.
    out = Kelvo_DrawingUtils::draw(_movie, t, transform, _status);
}

void Kelvo_Movie::frame(Kelvo_QDGWorldBuffer*& out, Kelvo_DisplayTransform* transform) {
    frameAtTime(out, time(), transform);
}

void Kelvo_Movie::posterFrame(Kelvo_QDGWorldBuffer*& out, Kelvo_DisplayTransform* transform) {
    frameAtTime(out, _movie ? GetMoviePosterTime(_movie) : -1, transform);
}

void Kelvo_Movie::thumbnailAtTime(Kelvo_QDGWorldBuffer*& out, int32_t t) {
    Kelvo_DisplayTransform transform(qtNaturalBounds(), Kelvo_Rect(100, 100));
    frameAtTime(out, t, &transform);
}

void Kelvo_Movie::thumbnail(Kelvo_QDGWorldBuffer*& out) {
    thumbnailAtTime(out, time());
}

void Kelvo_Movie::posterThumbnail(Kelvo_QDGWorldBuffer*& out) {
    thumbnailAtTime(out, _movie ? GetMoviePosterTime(_movie) : -1);
}

bool Kelvo_Movie::highQualityEnabled() {
    if (!_movie) return false;
    // True as soon as one enabled visual track reports the setting. Returning !any stops the walk
    // at that track, so `any` keeps the true value.
    bool any = false;
    forEachTrack(_movie, VisualMediaCharacteristic, movieTrackCharacteristic | movieTrackEnabledOnly,
                 [&](Track t) {
                     any = Kelvo_Track(t).highQualityEnabled();
                     return !any;
                 });
    return any;
}

void Kelvo_Movie::highQualityEnabled(bool on) {
    if (!_movie) return;
    forEachTrack(_movie, VisualMediaCharacteristic, movieTrackCharacteristic | movieTrackEnabledOnly,
                 [&](Track t) {
                     // Applied to every enabled visual track. The status is not updated.
                     Kelvo_Track(t).highQualityEnabled(on);
                     return true;
                 });
}

bool Kelvo_Movie::singleFieldEnabled() {
    if (!_movie) return false;
    bool any = false;
    forEachTrack(_movie, VisualMediaCharacteristic, movieTrackCharacteristic | movieTrackEnabledOnly,
                 [&](Track t) {
                     any = Kelvo_Track(t).singleFieldEnabled();
                     return !any;
                 });
    return any;
}

void Kelvo_Movie::singleFieldEnabled(bool on) {
    if (!_movie) return;
    forEachTrack(_movie, VisualMediaCharacteristic, movieTrackCharacteristic | movieTrackEnabledOnly,
                 [&](Track t) {
                     Kelvo_Track(t).singleFieldEnabled(on);
                     return true;
                 });
}

bool Kelvo_Movie::hasApertureModes() {
    Boolean has = false;
    // The property is read in the visual class. A failed read returns false and leaves the read's
    // error in _status.
    Kelvo_PropertyMovie property(_movie, kVisual);
    _status = kelvo_movie::readProperty(property, FOUR_CHAR_CODE("hamd"), &has, sizeof has);
    return _status == 0 && has;
}

void Kelvo_Movie::generateApertureModes() {
    if (noMovie()) return;
    // Modes are generated only when none are present. If the check's read fails, it reports false,
    // so generation is still tried.
    if (!hasApertureModes()) _status = GenerateMovieApertureModeDimensions(_movie);
}

void Kelvo_Movie::removeApertureModes() {
    if (noMovie()) return;
    if (hasApertureModes()) _status = RemoveMovieApertureModeDimensions(_movie);
}

uint32_t Kelvo_Movie::getApertureMode() {
    if (!_movie) return 0;
    uint32_t mode = 0;
    Kelvo_PropertyMovie property(_movie, kVisual);
    _status = kelvo_movie::readProperty(property, FOUR_CHAR_CODE("apmd"), &mode, sizeof mode);
    return _status == 0 ? mode : 0;
}

void Kelvo_Movie::setApertureMode(uint32_t mode) {
    if (!qtHasVideo()) return;
    // No write happens when the mode already matches and the read succeeded. A failed read falls
    // through to the write.
    if (getApertureMode() == mode && _status == 0) return;
    setProperty(kVisual, FOUR_CHAR_CODE("apmd"), &mode, 4);
}

// ---------------------------------------------------------------------------------------------
// Sound.

int16_t Kelvo_Movie::qtSndVolume() {
    if (noMovie()) return 0;
    return GetMovieVolume(_movie);
}

void Kelvo_Movie::qtSndVolume(int16_t volume) {
    if (noMovie()) return;
    SetMovieVolume(_movie, volume);
    _status = GetMoviesError();
    if (_status == 0) changed();
}

int16_t Kelvo_Movie::preferredVolume() {
    if (noMovie()) return 0;
    return GetMoviePreferredVolume(_movie);
}

void Kelvo_Movie::preferredVolume(int16_t volume) {
    if (noMovie()) return;
    SetMoviePreferredVolume(_movie, volume);
    _status = GetMoviesError();
    if (_status == 0) changed();
}

bool Kelvo_Movie::hasAudioProperty() {
    // Requires a movie with an audio track. Otherwise the status becomes kKelvoNoMovie, even when
    // a movie exists but has no sound.
    if (_movie && qtHasSound()) return true;
    _status = kKelvoNoMovie;
    return false;
}

bool Kelvo_Movie::mute() {
    if (!hasAudioProperty()) return false;
    Boolean on = false;
    Kelvo_PropertyMovie property(_movie, kAudio);
    _status = kelvo_movie::readProperty(property, FOUR_CHAR_CODE("mute"), &on, sizeof on);
    return _status == 0 && on;
}

void Kelvo_Movie::mute(bool on) {
    if (!hasAudioProperty()) return;
    Boolean value = on;
    // One byte, matching the Boolean that mute() reads back.
    setProperty(kAudio, FOUR_CHAR_CODE("mute"), &value, 1);
}

int32_t Kelvo_Movie::balance() {
    if (!hasAudioProperty()) return 0;
    float value = 0;
    Kelvo_PropertyMovie property(_movie, kAudio);
    _status = kelvo_movie::readProperty(property, FOUR_CHAR_CODE("bala"), &value, sizeof value);
    // The setter stores value/100, so readings are scaled back by 100, clamped to ±100 and
    // truncated. Example: 0.257 gives 25. A NaN or infinite value gives 0.
    if (_status != 0 || !std::isfinite(value)) return 0;
    return int32_t(std::clamp(value * 100.0f, -100.0f, 100.0f));
}

void Kelvo_Movie::balance(int32_t& value) {
    // The range check comes before the audio check, so an out-of-range value is paramErr even
    // without a movie. Example: 50 is written as 0.5.
    if (value < -100 || value > 100) {
        _status = paramErr;
        return;
    }
    if (!hasAudioProperty()) return;
    float v = float(value) / 100.0f;
    setProperty(kAudio, FOUR_CHAR_CODE("bala"), &v, sizeof v);
}

float Kelvo_Movie::gain() {
    if (!hasAudioProperty()) return 0;
    float value = 0;
    Kelvo_PropertyMovie property(_movie, kAudio);
    _status = kelvo_movie::readProperty(property, FOUR_CHAR_CODE("gain"), &value, sizeof value);
    return _status == 0 ? value : 0;
}

void Kelvo_Movie::gain(float& value) {
    // Written as `!(value >= 0)` so that NaN is rejected along with negative gains.
    if (!(value >= 0)) {
        _status = paramErr;
        return;
    }
    if (!hasAudioProperty()) return;
    setProperty(kAudio, FOUR_CHAR_CODE("gain"), &value, sizeof value);
}

float Kelvo_Movie::pitch() {
    if (!hasAudioProperty()) return 0;
    float value = 0;
    Kelvo_PropertyMovie property(_movie, kAudio);
    _status = kelvo_movie::readProperty(property, FOUR_CHAR_CODE("pitc"), &value, sizeof value);
    return _status == 0 ? value : 0;
}

void Kelvo_Movie::pitch(float& value) {
    if (!hasAudioProperty()) return;
    setProperty(kAudio, FOUR_CHAR_CODE("pitc"), &value, sizeof value);
}

Kelvo_AudioStreamDescriptor* Kelvo_Movie::summaryABSD() {
    if (!hasAudioProperty()) return nullptr;
    AudioStreamBasicDescription asbd{};
    Kelvo_PropertyMovie property(_movie, kAudio);
    _status = kelvo_movie::readProperty(property, FOUR_CHAR_CODE("sasd"), &asbd, sizeof asbd);
    // The caller owns the descriptor. The result is null after a failed read or a failed
    // allocation.
    return _status == 0 ? new (std::nothrow) Kelvo_AudioStreamDescriptor(&asbd) : nullptr;
}

Kelvo_AudioChannelLayout* Kelvo_Movie::summaryChannelLayout() {
    if (!hasAudioProperty()) return nullptr;
    Kelvo_PropertyMovie property(_movie, kAudio);
    if (!property.getInfo(FOUR_CHAR_CODE("clay"))) {
        _status = property.Error();
        return nullptr;
    }
    OwnedHandle owned(property.getValue());
    Handle whole = owned.get();
    _status = property.Error();
    // A layout is its 12-byte header and the channel descriptions it counts (often none).
    const Size size = whole ? GetHandleSize(whole) : 0;
    uint32_t count = 0;
    if (whole && size >= Size(kAudioChannelLayoutHeaderSize)) std::memcpy(&count, *whole + 8, sizeof count);
    if (!whole || _status != 0 || size < Size(kAudioChannelLayoutHeaderSize) ||
        uint64_t(size - kAudioChannelLayoutHeaderSize) / sizeof(AudioChannelDescription) < count) {
        // A short or inconsistent handle is reported as kQTPropertyBadValueSizeErr, unless the
        // read had already failed.
        if (_status == 0) _status = kQTPropertyBadValueSizeErr;
        return nullptr;
    }
    // Read through a block at least as large as the record, so that a layout without
    // descriptions is never read past its end.
    std::vector<uint8_t> record(std::max<size_t>(size_t(size), sizeof(AudioChannelLayout)), 0);
    std::memcpy(record.data(), *whole, size_t(size));
    // The handle is released as soon as its bytes have been copied.
    owned.reset();
    return new (std::nothrow)
        Kelvo_AudioChannelLayout(reinterpret_cast<const AudioChannelLayout*>(record.data()));
}

bool Kelvo_Movie::setAudioContext(const void* deviceUID) {
    if (noMovie()) return false;
    // A non-null UID must be a CFString; a null UID is passed on as it is.
    if (deviceUID && CFGetTypeID(static_cast<CFTypeRef>(deviceUID)) != CFStringGetTypeID()) {
        _status = paramErr;
        return false;
    }
    QTAudioContextRef context = nullptr;
    _status =
        QTAudioContextCreateForAudioDevice(nullptr, static_cast<CFStringRef>(deviceUID), nullptr, &context);
    if (_status == 0) {
        // The local context is released once it has been created, whether or not setting it on the
        // movie succeeded.
        _status = SetMovieAudioContext(_movie, context);
        QTAudioContextRelease(context);
    }
    return _status == 0;
}

int32_t Kelvo_Movie::getProperty(uint32_t propertyClass, uint32_t propertyId, void* value) {
    Kelvo_PropertyMovie property(_movie, propertyClass);
    _status = kelvo_movie::readProperty(property, propertyId, value);
    return _status;
}

int32_t Kelvo_Movie::setProperty(uint32_t propertyClass, uint32_t propertyId, void* value, uint32_t size) {
    Kelvo_PropertyMovie property(_movie, propertyClass);
    _status = kelvo_movie::writeProperty(property, propertyId, value, size);
    // Only successful visual-class writes call changed(); audio writes such as mute or gain do
    // not.
    if (_status == 0 && propertyClass == kVisual) changed();
    return _status;
}

// ---------------------------------------------------------------------------------------------
// Other.

int16_t Kelvo_Movie::qtLanguage() {
    // Returns the media language of the first enabled track whose alternate is a different track.
    // The result is -1 when no track qualifies or when that track has no media.
    const int32_t n = tracksCount();
    for (int32_t i = 1; i <= n; ++i) {
        Track t = track(i);
        Track alternate = GetTrackAlternate(t);
        if (GetTrackEnabled(t) && alternate && alternate != t) {
            Media m = GetTrackMedia(t);
            return m ? GetMediaLanguage(m) : -1;
        }
    }
    return -1;
}

void Kelvo_Movie::qtLanguage(int16_t language) {
    if (noMovie()) return;
    SetMovieLanguage(_movie, language);
    _status = GetMoviesError();
    if (_status == 0) changed();
}

uint32_t Kelvo_Movie::qtCreationTime() {
    if (noMovie()) return 0;
    return GetMovieCreationTime(_movie);
}

uint32_t Kelvo_Movie::qtModificationTime() {
    if (noMovie()) return 0;
    return GetMovieModificationTime(_movie);
}

bool Kelvo_Movie::enabled() {
    // false without a movie, and the status is not touched.
    return _movie && GetMovieActive(_movie);
}

void Kelvo_Movie::enabled(bool on) {
    if (noMovie()) return;
    SetMovieActive(_movie, on);
    _status = GetMoviesError();
    if (_status == 0) changed();
}

void Kelvo_Movie::autoTrackAlternatesEnabled(bool on) {
    if (noMovie()) return;
    SetAutoTrackAlternatesEnabled(_movie, on);
    // Unlike the other setters, this one does not call changed().
    _status = GetMoviesError();
}

double Kelvo_Movie::sizeOfSelection(Kelvo_TimeRange* range) {
    if (noMovie()) return 0;
    const bool part = range && range->qtObjIsValid();
    wide size{};
    // Covers the whole movie when the range is missing or invalid. The 64-bit size is returned as
    // a double, or 0 on error.
    _status = GetMovieDataSize64(_movie, part ? range->start() : 0,
                                 part ? range->duration() : GetMovieDuration(_movie), &size);
    return _status == 0 ? double(platform::wideToInt64(size)) : 0;
}

int32_t Kelvo_Movie::qtLoadInRAM(Kelvo_TimeRange* range, int32_t flags) {
    // A zero-length range is paramErr, checked before the movie. The return value is the status,
    // so 0 means the load succeeded.
    if (range && range->duration() == 0) return _status = paramErr;
    if (noMovie()) return _status;
    if (range)
        _status = LoadMovieIntoRam(_movie, range->start(), range->duration(), flags);
    else
        _status = LoadMovieIntoRam(_movie, 0, GetMovieDuration(_movie), flags);
    return _status;
}

Kelvo_UDataList* Kelvo_Movie::qtUDataList() {
    if (noMovie()) return nullptr;
    // The caller owns the list. The result is null without a movie or when allocation fails.
    return new (std::nothrow) Kelvo_UDataList(_movie);
}

Kelvo_MetaDataList* Kelvo_Movie::qtMetaDataList() {
    if (noMovie()) return nullptr;
    return new (std::nothrow) Kelvo_MetaDataList(_movie);
}
