// The in-memory movie model's registry and its calls on movies and tracks: creation, disposal, time
// scales, durations, boxes, matrices, interesting times, track references, user data and metadata.
#include "PlatformFixed.h"
#include "PlatformMovieModel.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace platform::movie {

// Allocated once and never deleted, so calls made while the process ends still find it, such as
// the ThreadEnd destructor that thread-local cleanup runs.
Registry& registry() {
    static Registry* r = new Registry(); // lives as long as the process
    return *r;
}

// Each call adds 16 to the last token. If lastToken is 32, the next token is 48. Movies and tracks
// both draw from this one counter, so a movie token and a track token never share a value.
// NewMovie calls it while holding the registry mutex.
uintptr_t newToken() {
    // Tokens look like aligned addresses, and no token is handed out twice.
    return registry().lastToken += 16;
}

// The handle is only a key into the registry map, so a disposed or never-issued movie yields null
// instead of being dereferenced.
MovieRecord* findMovie(Movie movie) {
    auto it = registry().movies.find(reinterpret_cast<uintptr_t>(movie));
    return it == registry().movies.end() ? nullptr : it->second.get();
}

// The map holds a borrowed pointer. The owning pointer sits in the movie's track list, and
// destroyTrack removes both.
TrackRecord* findTrack(Track track) {
    auto it = registry().tracks.find(reinterpret_cast<uintptr_t>(track));
    return it == registry().tracks.end() ? nullptr : it->second;
}

// Three cases. A known record whose media the core still has is returned. A known record whose
// media the core has dropped is forgotten and yields null. A live media with no record gets a
// fresh record with its own user data, bound to no track.
MediaRecord* findMedia(Media media) {
    if (!media) return nullptr;
    auto& all = registry().media;
    auto it = all.find(reinterpret_cast<uintptr_t>(media));
    const bool alive = platform::isMedia(media);
    if (it != all.end()) {
        if (alive) return it->second.get();
        // The core disposed of a media of its own: forget the record made for it.
        if (!it->second->track) {
            destroyMedia(it->second.get());
        }
        return nullptr;
    }
    // Neither recorded nor alive in the core: no record is made.
    if (!alive) return nullptr;
    // A media that the core made alone: it belongs to no track.
    auto record = std::unique_ptr<MediaRecord>(new (std::nothrow) MediaRecord());
    if (!record) return nullptr;
    record->token = media;
    // On failure the unique_ptr frees the half-built record, and nothing is registered.
    if (NewUserData(&record->userData) != noErr) return nullptr;
    MediaRecord* raw = record.get();
    all.emplace(reinterpret_cast<uintptr_t>(media), std::move(record));
    return raw;
}

// Unbinds the media from its track, releases its user data and metadata, erases its record, then
// disposes of the core's media.
void destroyMedia(MediaRecord* media) {
    // The track's segments named times of this media only: the track now shows nothing.
    if (media->track) {
        // The track keeps no pointer to the record erased below.
        media->track->media = nullptr;
        media->track->edits.clear();
    }
    if (media->userData) DisposeUserData(media->userData);
    if (media->metaData) QTMetaDataRelease(media->metaData);
    // The token is copied first because erasing the map entry frees the record that `media` points
    // to.
    Media token = media->token;
    registry().media.erase(reinterpret_cast<uintptr_t>(token)); // destroys the record
    platform::disposeMedia(token);
}

// The steps run in a fixed order: media, alternate group, references from every track of the
// movie, user data and metadata, the track map, and last the movie's list. Erasing from that list
// frees the record, so `track` must not be used after it.
void destroyTrack(TrackRecord* track) {
    if (track->media) destroyMedia(track->media);
    // Out of its alternate group.
    if (track->alternate != track) {
        TrackRecord* before = track->alternate;
        while (before->alternate != track)
            before = before->alternate;
        before->alternate = track->alternate;
    }
    // The movie is read before the record is freed at the end, and the loop below covers this
    // track too.
    MovieRecord* movie = track->movie;
    for (auto& other : movie->tracks) {
        for (TrackReferences& refs : other->references)
            refs.tracks.erase(std::remove(refs.tracks.begin(), refs.tracks.end(), track), refs.tracks.end());
        // A reference type left with no tracks is dropped, so every group kept has at least one
        // track.
        auto& types = other->references;
        types.erase(std::remove_if(types.begin(), types.end(),
                                   [](const TrackReferences& r) { return r.tracks.empty(); }),
                    types.end());
    }
    if (track->userData) DisposeUserData(track->userData);
    if (track->metaData) QTMetaDataRelease(track->metaData);
    // The map entry goes first while `track` is still valid. The list erase below then frees the
    // record.
    registry().tracks.erase(reinterpret_cast<uintptr_t>(track->token));
    auto& list = movie->tracks;
    list.erase(std::remove_if(list.begin(), list.end(), [track](const auto& t) { return t.get() == track; }),
               list.end());
}

// Rounds toward negative infinity and saturates to the int64 range. Dividing by zero is not
// allowed.
int64_t floorDiv(__int128 a, __int128 b) {
    // The signs are moved so the divisor is positive. The quotient's sign is unchanged.
    if (b < 0) a = -a, b = -b;
    __int128 q = a / b;
    // C++ division truncates toward zero, so a negative inexact quotient is one too high. For
    // -7/2, q is -3, the remainder is -1, and q becomes -4.
    if ((a % b) != 0 && a < 0) --q;
    if (q > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
    if (q < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
    return int64_t(q);
}

// The ceiling is the negated floor of the negated dividend. For 7/2 this gives -floor(-3.5), which
// is -(-4) = 4.
int64_t ceilDiv(__int128 a, __int128 b) {
    return -floorDiv(-a, b);
}

// Converts a time between scales, rounding down, with a 128-bit product so large values cannot
// overflow before the division. A non-positive source scale returns the value as is, which avoids
// a division by zero. For example, 1001 at scale 600 becomes floor(30030/600) = 50 at scale 30.
int64_t convertTime(int64_t value, int64_t fromScale, int64_t toScale) {
    if (fromScale == toScale || fromScale <= 0) return value;
    return floorDiv(__int128(value) * toScale, fromScale);
}

// Clamps into the 32-bit TimeValue range, so 5,000,000,000 becomes INT32_MAX.
TimeValue saturate32(int64_t value) {
    return TimeValue(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Empty edits count toward the length, so a leading gap makes the track longer.
int64_t trackDuration(const TrackRecord& track) {
    int64_t sum = 0;
    for (const Edit& e : track.edits)
        sum += e.length;
    return sum;
}

// The longest track sets the duration, and a movie with no tracks lasts 0. Track edits are in the
// movie's scale, which rescaleMovie keeps true.
int64_t movieDuration(const MovieRecord& movie) {
    int64_t longest = 0;
    for (const auto& t : movie.tracks)
        longest = std::max(longest, trackDuration(*t));
    return longest;
}

// "mpeg" counts as both visual and audio. Any characteristic other than these two matches no media
// type.
bool hasCharacteristic(OSType mediaType, OSType characteristic) {
    if (characteristic == VisualMediaCharacteristic)
        return mediaType == VideoMediaType || mediaType == TextMediaType ||
               mediaType == FOUR_CHAR_CODE("tx3g") || mediaType == FOUR_CHAR_CODE("sbtl") ||
               mediaType == FOUR_CHAR_CODE("mpeg");
    if (characteristic == AudioMediaCharacteristic)
        return mediaType == SoundMediaType || mediaType == FOUR_CHAR_CODE("mpeg");
    return false;
}

} // namespace platform::movie

using namespace platform::movie;

namespace {

using Lock = std::lock_guard<std::mutex>;

Rect toRect(const FixedRect& r) {
    // Each Fixed edge is rounded to the nearest integer and kept within int16. Rect takes its
    // edges in top, left, bottom, right order.
    auto edge = [](Fixed f) { return int16_t(std::clamp<int32_t>(FixRound(f), INT16_MIN, INT16_MAX)); };
    // FixRound already saturates to 16 bits.
    return Rect{edge(r.top), edge(r.left), edge(r.bottom), edge(r.right)};
}

// The enabled tracks with an area, each through its matrix, joined.
Rect naturalRect(const MovieRecord& movie) {
    // Only tracks that are enabled and have a positive width and height are joined.
    bool any = false;
    FixedRect all{0, 0, 0, 0};
    for (const auto& t : movie.tracks) {
        if (!t->enabled || t->width <= 0 || t->height <= 0) continue;
        // The track's rect starts at its own origin and is mapped through its matrix before
        // joining.
        FixedRect r{0, 0, t->width, t->height};
        TransformFixedRect(&t->matrix, &r, nullptr);
        // The first rect seeds the union instead of {0,0,0,0}, so tracks moved away from the
        // origin do not stretch the box to include it. A 320x240 track at the origin joined with a
        // 160x120 track moved right by 400 gives left 0, top 0, right 560, bottom 240.
        if (!any) {
            all = r;
            any = true;
        } else {
            all.left = std::min(all.left, r.left);
            all.top = std::min(all.top, r.top);
            all.right = std::max(all.right, r.right);
            all.bottom = std::max(all.bottom, r.bottom);
        }
    }
    return any ? toRect(all) : Rect{0, 0, 0, 0};
}

// The natural rect of the tracks is placed through the movie's own matrix to give the box the
// movie shows.
Rect movieBox(const MovieRecord& movie) {
    Rect natural = naturalRect(movie);
    TransformRect(&movie.matrix, &natural, nullptr);
    return natural;
}

// True when the rect has no width or no height, including inverted edges.
bool isEmpty(const Rect& r) {
    return r.bottom <= r.top || r.right <= r.left;
}

// `from` is read before the scale changes, because every conversion needs the old scale. Scale 600
// to 30 turns a time of 1001 into 50.
void rescaleMovie(MovieRecord& movie, TimeScale scale) {
    const int64_t from = movie.scale;
    for (auto& t : movie.tracks)
        rescaleEdits(*t, from, scale);
    auto conv = [&](int64_t v) { return convertTime(v, from, scale); };
    movie.time = conv(movie.time);
    movie.selectionStart = conv(movie.selectionStart);
    movie.selectionDuration = conv(movie.selectionDuration);
    movie.previewStart = conv(movie.previewStart);
    movie.previewDuration = conv(movie.previewDuration);
    movie.posterTime = conv(movie.posterTime);
    // keepTimeInMovie runs only after the new scale and every converted time are stored, so it
    // sees them in agreement.
    movie.scale = scale;
    keepTimeInMovie(movie);
}

// With movieTrackCharacteristic, `type` is a characteristic tested through hasCharacteristic.
// Otherwise it must equal the media type exactly. A track without media has type 0.
bool trackMatches(const TrackRecord& t, OSType type, int32_t flags) {
    if ((flags & movieTrackEnabledOnly) && !t.enabled) return false;
    const OSType mediaType = t.media ? t.media->type : 0;
    if (flags & movieTrackCharacteristic) return hasCharacteristic(mediaType, type);
    return mediaType == type;
}

// The next (or previous) time of the candidates (in any order, repeats allowed) from `time`, and
// its length to the following candidate or `end`.
// The interesting time nearest `time` in the direction of `rate` (at `time` itself too with
// nextTimeEdgeOK) and how long until the next one after it (or until `end`), from searches of the
// interesting times after and before a time.
template <class After, class Before>
void pick(After&& after, Before&& before, int16_t flags, int64_t time, Fixed rate, int64_t end,
          int64_t* found, int64_t* length) {
    *found = -1;
    *length = 0;
    // Without nextTimeEdgeOK the search is strict, so `time` itself is never returned. A rate of 0
    // searches forward, like a positive rate.
    const bool edge = (flags & nextTimeEdgeOK) != 0;
    // `found` stays -1 and `length` 0 when nothing lies in that direction.
    const std::optional<int64_t> at = rate >= 0 ? after(time, !edge) : before(time, !edge);
    if (!at) return;
    *found = *at;
    // The length is always measured forward, even for a negative rate. With candidates 0, 100 and
    // 250, end 400, time 100 and a positive rate, a strict search finds 250 with length 150, while
    // nextTimeEdgeOK finds 100, also with length 150. The max against `end` keeps the length from
    // going negative when the found time lies past the end.
    const std::optional<int64_t> next = after(*at, true);
    *length = (next ? *next : std::max(end, *at)) - *at;
}

// The least of two optional times, or the greatest.
std::optional<int64_t> least(std::optional<int64_t> a, std::optional<int64_t> b) {
    // An empty optional stands for no candidate, so the other value wins. If both are empty, the
    // result is empty.
    return !a ? b : !b ? a : std::min(*a, *b);
}
std::optional<int64_t> greatest(std::optional<int64_t> a, std::optional<int64_t> b) {
    return !a ? b : !b ? a : std::max(*a, *b);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Movies.

Movie NewMovie(int32_t) {
    // The nothrow allocation turns memory failure into memFullErr instead of an exception.
    auto movie = std::unique_ptr<MovieRecord>(new (std::nothrow) MovieRecord());
    if (!movie) {
        result(memFullErr);
        return nullptr;
    }
    SetIdentityMatrix(&movie->matrix);
    // Returning here frees the unregistered record through the unique_ptr.
    if (NewUserData(&movie->userData) != noErr) {
        result(memFullErr);
        return nullptr;
    }
    // The lock is taken only to hand out the token and register the record. The allocation before
    // it runs unlocked.
    Lock lock(registry().mutex);
    movie->token = reinterpret_cast<Movie>(newToken());
    // The token is copied before `movie` is moved into the map.
    Movie token = movie->token;
    try {
        // Only bad_alloc from the insertion is caught. The record is then freed with `movie`, and
        // no token is returned.
        registry().movies.emplace(reinterpret_cast<uintptr_t>(token), std::move(movie));
    } catch (const std::bad_alloc&) {
        result(memFullErr);
        return nullptr;
    }
    result(noErr);
    return token;
}

// Tracks are destroyed under the lock. The record's user data and metadata are released after the
// lock is let go.
void DisposeMovie(Movie movie) {
    std::unique_ptr<MovieRecord> gone;
    {
        Lock lock(registry().mutex);
        MovieRecord* m = findMovie(movie);
        if (!m) {
            result(invalidMovie);
            return;
        }
        // destroyTrack removes the track from this list, so popping from the back each time ends
        // the loop.
        while (!m->tracks.empty())
            destroyTrack(m->tracks.back().get());
        // The record is found again because `m` is only a pointer, and erasing needs the map
        // iterator.
        auto it = registry().movies.find(reinterpret_cast<uintptr_t>(movie));
        // Ownership moves out so the record outlives the map erase until its stores are released
        // below.
        gone = std::move(it->second);
        registry().movies.erase(it);
    }
    if (gone->userData) DisposeUserData(gone->userData);
    if (gone->metaData) QTMetaDataRelease(gone->metaData);
    result(noErr);
}

TimeScale GetMovieTimeScale(Movie movie) {
    return onRecordNoErr(movie, TimeScale(0), [](MovieRecord& m) { return m.scale; });
}

void SetMovieTimeScale(Movie movie, TimeScale timeScale) {
    onRecord(movie, [&](MovieRecord& m) {
        // Every time of the movie must still fit once it is counted in the new scale.
        if (timeScale < 1 || __int128(movieDuration(m)) * timeScale / m.scale > kMaxTime) {
            result(paramErr);
            return;
        }
        // An unchanged scale skips the rescale and its rounding.
        if (timeScale != m.scale) rescaleMovie(m, timeScale);
        result(noErr);
    });
}

TimeValue64 GetMovieDuration64(Movie movie) {
    return onRecordNoErr(movie, TimeValue64(0), [](MovieRecord& m) { return movieDuration(m); });
}

TimeValue GetMovieDuration(Movie movie) {
    // 64-bit durations beyond the 32-bit range come back as INT32_MAX.
    return saturate32(GetMovieDuration64(movie));
}

TimeValue GetMovieTime(Movie movie, TimeRecord* currentTime) {
    // The output is zeroed first so an unknown movie leaves a defined record.
    if (currentTime) *currentTime = TimeRecord{platform::int64ToWide(0), 0, nullptr};
    return onRecordNoErr(movie, TimeValue(0), [&](MovieRecord& m) {
        // refreshMovieTime updates m.time before it is read below.
        TimeBase base = refreshMovieTime(m);
        if (currentTime) *currentTime = TimeRecord{platform::int64ToWide(m.time), m.scale, base};
        return saturate32(m.time);
    });
}

void SetMovieTimeValue(Movie movie, TimeValue newtime) {
    onRecordNoErr(movie, [&](MovieRecord& m) {
        // The new time is kept between 0 and the current duration, so a negative value becomes 0.
        m.time = std::clamp<int64_t>(newtime, 0, movieDuration(m));
        movieTimeWasSet(m);
    });
}

void GetMovieNaturalBoundsRect(Movie movie, Rect* naturalBounds) {
    // An unknown movie leaves an empty rect, not the caller's old contents.
    if (naturalBounds) *naturalBounds = Rect{0, 0, 0, 0};
    onRecordNoErr(movie, [&](MovieRecord& m) {
        if (naturalBounds) *naturalBounds = naturalRect(m);
    });
}

void GetMovieBox(Movie movie, Rect* box) {
    if (box) *box = Rect{0, 0, 0, 0};
    onRecordNoErr(movie, [&](MovieRecord& m) {
        if (box) *box = movieBox(m);
    });
}

void SetMovieBox(Movie movie, const Rect* box) {
    onRecord(movie, [&](MovieRecord& m) {
        // An inverted rect is rejected, but a rect with zero width or height is accepted.
        if (!box || box->bottom < box->top || box->right < box->left) {
            result(paramErr);
            return;
        }
        Rect current = movieBox(m);
        // A zero-size box cannot be scaled onto another, so the matrix is only translated to move
        // the box's top-left corner. An empty box at 0,0 and a target at left 10, top 20 translate
        // by (10, 20).
        if (isEmpty(current)) {
            TranslateMatrix(&m.matrix, Long2Fix(box->left - current.left), Long2Fix(box->top - current.top));
        } else {
            // Otherwise the movie matrix gains the scale and offset that map the current box onto
            // the requested one.
            MapMatrix(&m.matrix, &current, box);
        }
        result(noErr);
    });
}

void GetMovieMatrix(Movie movie, MatrixRecord* matrix) {
    onRecordNoErr(movie, [&](MovieRecord& m) {
        if (matrix) *matrix = m.matrix;
    });
}

void SetMovieMatrix(Movie movie, const MatrixRecord* matrix) {
    onRecordNoErr(movie, [&](MovieRecord& m) {
        // A null matrix resets to identity instead of failing.
        if (matrix)
            m.matrix = *matrix;
        else
            SetIdentityMatrix(&m.matrix);
    });
}

Boolean GetMovieActive(Movie movie) {
    return onRecordNoErr(movie, Boolean(false), [](MovieRecord& m) { return Boolean(m.active); });
}

void SetMovieActive(Movie movie, Boolean active) {
    onRecordNoErr(movie, [&](MovieRecord& m) { m.active = active != 0; });
}

namespace {
// Reads a pair of movie times; every output may be null.
void getPair(Movie movie, int64_t MovieRecord::*first, int64_t MovieRecord::*second, TimeValue* a,
             TimeValue* b) {
    // Both outputs are zeroed first, so an unknown movie gives 0s.
    if (a) *a = 0;
    if (b) *b = 0;
    onRecordNoErr(movie, [&](MovieRecord& m) {
        // Stored 64-bit times are clamped to the 32-bit range on the way out.
        if (a) *a = saturate32(m.*first);
        if (b) *b = saturate32(m.*second);
    });
}

void setPair(Movie movie, int64_t MovieRecord::*first, int64_t MovieRecord::*second, TimeValue a,
             TimeValue b) {
    onRecord(movie, [&](MovieRecord& m) {
        // A negative start or length is rejected, and neither field changes.
        if (a < 0 || b < 0) {
            result(paramErr);
            return;
        }
        // The fields are written in order, so when both members are the same field it ends holding
        // `b`.
        m.*first = a;
        m.*second = b;
        result(noErr);
    });
}
} // namespace

void GetMovieSelection(Movie movie, TimeValue* selectionTime, TimeValue* selectionDuration) {
    getPair(movie, &MovieRecord::selectionStart, &MovieRecord::selectionDuration, selectionTime,
            selectionDuration);
}

void SetMovieSelection(Movie movie, TimeValue selectionTime, TimeValue selectionDuration) {
    setPair(movie, &MovieRecord::selectionStart, &MovieRecord::selectionDuration, selectionTime,
            selectionDuration);
}

void GetMoviePreviewTime(Movie movie, TimeValue* previewTime, TimeValue* previewDuration) {
    getPair(movie, &MovieRecord::previewStart, &MovieRecord::previewDuration, previewTime, previewDuration);
}

void SetMoviePreviewTime(Movie movie, TimeValue previewTime, TimeValue previewDuration) {
    setPair(movie, &MovieRecord::previewStart, &MovieRecord::previewDuration, previewTime, previewDuration);
}

TimeValue GetMoviePosterTime(Movie movie) {
    TimeValue t = 0;
    // The same member is passed twice and the second output is null, so only the poster time is
    // read.
    getPair(movie, &MovieRecord::posterTime, &MovieRecord::posterTime, &t, nullptr);
    return t;
}

void SetMoviePosterTime(Movie movie, TimeValue posterTime) {
    // The poster time is passed as both values, so the one field receives it.
    setPair(movie, &MovieRecord::posterTime, &MovieRecord::posterTime, posterTime, posterTime);
}

void GetMovieNextInterestingTime(Movie movie, int16_t interestingTimeFlags, int16_t numMediaTypes,
                                 const OSType* whichMediaTypes, TimeValue time, Fixed rate,
                                 TimeValue* interestingTime, TimeValue* interestingDuration) {
    if (interestingTime) *interestingTime = -1;
    if (interestingDuration) *interestingDuration = 0;
    onRecord(movie, [&](MovieRecord& m) {
        // A negative count, or a positive count with no list, is rejected.
        if (numMediaTypes < 0 || (numMediaTypes > 0 && !whichMediaTypes)) {
            result(paramErr);
            return;
        }
        std::vector<const TrackRecord*> tracks;
        for (const auto& t : m.tracks) {
            // Disabled tracks never contribute times.
            if (!t->enabled) continue;
            if (numMediaTypes > 0) {
                // With a media-type list, only tracks whose type appears in it are searched. A
                // track without media counts as type 0.
                const OSType type = t->media ? t->media->type : 0;
                if (std::find(whichMediaTypes, whichMediaTypes + numMediaTypes, type) ==
                    whichMediaTypes + numMediaTypes)
                    continue;
            }
            tracks.push_back(t.get());
        }
        // The earliest candidate over all chosen tracks. With no tracks it is empty, and the
        // result stays -1.
        auto after = [&](int64_t x, bool strict) {
            std::optional<int64_t> best;
            for (const TrackRecord* t : tracks)
                best = least(best, trackTimeAfter(*t, interestingTimeFlags, x, strict));
            return best;
        };
        // The latest earlier candidate over the chosen tracks, for negative rates.
        auto before = [&](int64_t x, bool strict) {
            std::optional<int64_t> best;
            for (const TrackRecord* t : tracks)
                best = greatest(best, trackTimeBefore(*t, interestingTimeFlags, x, strict));
            return best;
        };
        int64_t found = -1, length = 0;
        // The movie duration bounds the length of the last interesting span.
        pick(after, before, interestingTimeFlags, time, rate, movieDuration(m), &found, &length);
        if (interestingTime) *interestingTime = saturate32(found);
        if (interestingDuration) *interestingDuration = saturate32(length);
        result(noErr);
    });
}

void GetTrackNextInterestingTime(Track theTrack, int16_t interestingTimeFlags, TimeValue time, Fixed rate,
                                 TimeValue* interestingTime, TimeValue* interestingDuration) {
    if (interestingTime) *interestingTime = -1;
    if (interestingDuration) *interestingDuration = 0;
    // An unknown track leaves -1 and 0 in the outputs. Unlike the movie form, no argument is
    // checked, so no paramErr can result.
    onRecordNoErr(theTrack, [&](TrackRecord& t) {
        auto after = [&](int64_t x, bool strict) {
            return trackTimeAfter(t, interestingTimeFlags, x, strict);
        };
        auto before = [&](int64_t x, bool strict) {
            return trackTimeBefore(t, interestingTimeFlags, x, strict);
        };
        int64_t found = -1, length = 0;
        pick(after, before, interestingTimeFlags, time, rate, trackDuration(t), &found, &length);
        if (interestingTime) *interestingTime = saturate32(found);
        if (interestingDuration) *interestingDuration = saturate32(length);
    });
}

void GetMediaNextInterestingDisplayTime(Media media, int16_t interestingTimeFlags, TimeValue64 time,
                                        Fixed rate, TimeValue64* interestingDisplayTime,
                                        TimeValue64* interestingDisplayDuration) {
    if (interestingDisplayTime) *interestingDisplayTime = -1;
    if (interestingDisplayDuration) *interestingDisplayDuration = 0;
    onRecordNoErr(media, [&](MediaRecord& md) {
        // With nextTimeSyncSample, only sync samples count as interesting times.
        const bool sync = (interestingTimeFlags & nextTimeSyncSample) != 0;
        auto after = [&](int64_t x, bool strict) -> std::optional<int64_t> {
            // A strict search becomes an inclusive search from x+1. INT64_MAX has nothing after
            // it, so it returns empty instead of overflowing.
            if (strict && x == INT64_MAX) return std::nullopt;
            return sampleStartAfter(md, sync, INT64_MIN, INT64_MAX, strict ? x + 1 : x);
        };
        auto before = [&](int64_t x, bool strict) -> std::optional<int64_t> {
            // The same conversion backward, using x-1 and guarding INT64_MIN.
            if (strict && x == INT64_MIN) return std::nullopt;
            return sampleStartBefore(md, sync, INT64_MIN, INT64_MAX, strict ? x - 1 : x);
        };
        int64_t found = -1, length = 0;
        pick(after, before, interestingTimeFlags, time, rate, md.displayEnd, &found, &length);
        // The media form reports 64-bit times without saturating them.
        if (interestingDisplayTime) *interestingDisplayTime = found;
        if (interestingDisplayDuration) *interestingDisplayDuration = length;
    });
}

// ---------------------------------------------------------------------------------------------
// Tracks.

Track NewMovieTrack(Movie movie, Fixed width, Fixed height, int16_t trackVolume) {
    return onRecord(movie, Track(nullptr), [&](MovieRecord& m) -> Track {
        // Negative dimensions are rejected. A zero width or height is allowed, and such a track
        // adds no area to the movie box.
        if (width < 0 || height < 0) {
            result(paramErr);
            return nullptr;
        }
        auto track = std::unique_ptr<TrackRecord>(new (std::nothrow) TrackRecord());
        if (!track || NewUserData(&track->userData) != noErr) {
            result(memFullErr);
            return nullptr;
        }
        track->token = reinterpret_cast<Track>(newToken());
        track->movie = &m;
        // IDs come from a per-movie counter that only grows, so a disposed track's ID is not
        // handed out again in this movie.
        track->id = m.nextTrackID++;
        track->width = width;
        track->height = height;
        track->volume = trackVolume;
        SetIdentityMatrix(&track->matrix);
        TrackRecord* raw = track.get();
        try {
            // The map gets a borrowed pointer, and the movie's list takes ownership.
            registry().tracks.emplace(reinterpret_cast<uintptr_t>(raw->token), raw);
            m.tracks.push_back(std::move(track));
        } catch (const std::bad_alloc&) {
            // If the list push fails, the map entry is removed so no dangling key remains. `track`
            // still owns the record and frees it on return.
            registry().tracks.erase(reinterpret_cast<uintptr_t>(raw->token));
            result(memFullErr);
            return nullptr;
        }
        result(noErr);
        return raw->token;
    });
}

void DisposeMovieTrack(Track track) {
    onRecordNoErr(track, [](TrackRecord& t) {
        // The movie is saved before destroyTrack frees the record.
        MovieRecord* m = t.movie;
        destroyTrack(&t);
        // Removing a track can shorten the movie, so the movie's times are checked against it
        // again.
        keepTimeInMovie(*m);
    });
}

int32_t GetMovieTrackCount(Movie movie) {
    return onRecordNoErr(movie, int32_t(0), [](MovieRecord& m) { return int32_t(m.tracks.size()); });
}

Track GetMovieIndTrack(Movie movie, int32_t index) {
    return onRecord(movie, Track(nullptr), [&](MovieRecord& m) -> Track {
        // Indexes count from 1 to the track count.
        if (index < 1 || size_t(index) > m.tracks.size()) {
            result(badTrackIndex);
            return nullptr;
        }
        result(noErr);
        return m.tracks[size_t(index - 1)]->token;
    });
}

Track GetMovieIndTrackType(Movie movie, int32_t index, OSType trackType, int32_t flags) {
    return onRecord(movie, Track(nullptr), [&](MovieRecord& m) -> Track {
        if (index < 1) {
            result(badTrackIndex);
            return nullptr;
        }
        // Running past the last match is how callers end their walk: no error.
        result(noErr);
        // Matches are counted in list order. With tracks video, sound, video, asking for video
        // with index 2 returns the third track.
        int32_t seen = 0;
        for (const auto& t : m.tracks)
            if (trackMatches(*t, trackType, flags) && ++seen == index) return t->token;
        return nullptr;
    });
}

int32_t GetTrackID(Track track) {
    return onRecordNoErr(track, int32_t(0), [](TrackRecord& t) { return t.id; });
}

Track GetMovieTrack(Movie movie, int32_t trackID) {
    return onRecord(movie, Track(nullptr), [&](MovieRecord& m) -> Track {
        // A linear search by ID. An ID not in this movie gives trackIDNotFound.
        for (const auto& t : m.tracks)
            if (t->id == trackID) {
                result(noErr);
                return t->token;
            }
        result(trackIDNotFound);
        return nullptr;
    });
}

Movie GetTrackMovie(Track track) {
    // Tracks always keep their movie pointer, so any known track resolves to its movie's token.
    return onRecordNoErr(track, Movie(nullptr), [](TrackRecord& t) { return t.movie->token; });
}

void GetTrackDimensions(Track track, Fixed* width, Fixed* height) {
    // Zeroed first so an unknown track reports 0 by 0.
    if (width) *width = 0;
    if (height) *height = 0;
    onRecordNoErr(track, [&](TrackRecord& t) {
        if (width) *width = t.width;
        if (height) *height = t.height;
    });
}

void SetTrackDimensions(Track track, Fixed width, Fixed height) {
    onRecord(track, [&](TrackRecord& t) {
        // The same rule as NewMovieTrack: negative sizes are refused, zero is accepted.
        if (width < 0 || height < 0) {
            result(paramErr);
            return;
        }
        t.width = width;
        t.height = height;
        result(noErr);
    });
}

void GetTrackMatrix(Track track, MatrixRecord* matrix) {
    onRecordNoErr(track, [&](TrackRecord& t) {
        if (matrix) *matrix = t.matrix;
    });
}

void SetTrackMatrix(Track track, const MatrixRecord* matrix) {
    onRecordNoErr(track, [&](TrackRecord& t) {
        if (matrix)
            t.matrix = *matrix;
        else
            SetIdentityMatrix(&t.matrix);
    });
}

Boolean GetTrackEnabled(Track track) {
    return onRecordNoErr(track, Boolean(false), [](TrackRecord& t) { return Boolean(t.enabled); });
}

void SetTrackEnabled(Track track, Boolean isEnabled) {
    onRecordNoErr(track, [&](TrackRecord& t) { t.enabled = isEnabled != 0; });
}

int16_t GetTrackLayer(Track track) {
    return onRecordNoErr(track, int16_t(0), [](TrackRecord& t) { return t.layer; });
}

void SetTrackLayer(Track track, int16_t layer) {
    onRecordNoErr(track, [&](TrackRecord& t) { t.layer = layer; });
}

int16_t GetTrackVolume(Track track) {
    return onRecordNoErr(track, int16_t(0), [](TrackRecord& t) { return t.volume; });
}

void SetTrackVolume(Track track, int16_t volume) {
    onRecordNoErr(track, [&](TrackRecord& t) { t.volume = volume; });
}

TimeValue GetTrackDuration(Track track) {
    return onRecordNoErr(track, TimeValue(0), [](TrackRecord& t) { return saturate32(trackDuration(t)); });
}

TimeValue GetTrackOffset(Track track) {
    return onRecordNoErr(track, TimeValue(0), [](TrackRecord& t) {
        // The offset is the run of empty edits before the first edit that shows media. Edits of
        // empty 100, empty 50 and media 300 give 150.
        int64_t offset = 0;
        for (const Edit& e : t.edits) {
            if (!e.empty) break;
            offset += e.length;
        }
        return saturate32(offset);
    });
}

void SetTrackOffset(Track track, TimeValue movieOffsetTime) {
    onRecord(track, [&](TrackRecord& t) {
        // The duration tested includes the current leading gap, as well as the new offset.
        if (movieOffsetTime < 0 || trackDuration(t) + movieOffsetTime > kMaxTime) {
            result(paramErr);
            return;
        }
        auto& edits = t.edits;
        size_t lead = 0;
        while (lead < edits.size() && edits[lead].empty)
            ++lead;
        // With only empty edits, or none, nothing changes, even for a nonzero offset.
        if (lead == edits.size()) { // nothing shows: no offset to keep
            result(noErr);
            return;
        }
        // All leading gaps are replaced by at most one gap of the requested length. Empty 100 then
        // media 300, with offset 40, becomes empty 40 then media 300.
        edits.erase(edits.begin(), edits.begin() + std::ptrdiff_t(lead));
        // An offset of 0 leaves no leading gap at all.
        if (movieOffsetTime > 0) {
            Edit gap;
            gap.length = movieOffsetTime;
            edits.insert(edits.begin(), gap);
        }
        result(noErr);
    });
}

void SetTrackAlternate(Track track, Track alternateT) {
    onRecord(track, [&](TrackRecord& t) {
        TrackRecord* other = nullptr;
        // A null alternate only takes the track out of its group.
        if (alternateT) {
            other = findTrack(alternateT);
            if (!other) {
                result(invalidTrack);
                return;
            }
            if (other->movie != t.movie) {
                result(trackNotInMovie);
                return;
            }
        }
        // Out of the present group first.
        if (t.alternate != &t) {
            TrackRecord* before = t.alternate;
            while (before->alternate != &t)
                before = before->alternate;
            before->alternate = t.alternate;
            t.alternate = &t;
        }
        // The track is spliced in right after `other`. With ring B→C→B and `other` = B, the result
        // is B→t→C→B.
        if (other && other != &t) {
            t.alternate = other->alternate;
            other->alternate = &t;
        }
        result(noErr);
    });
}

Track GetTrackAlternate(Track track) {
    // A track alone in its group returns its own token.
    return onRecordNoErr(track, Track(nullptr), [](TrackRecord& t) { return t.alternate->token; });
}

namespace {
// Reference groups are kept in insertion order, with at most one group per type.
TrackReferences* referencesOf(TrackRecord& t, OSType type) {
    for (TrackReferences& r : t.references)
        if (r.type == type) return &r;
    return nullptr;
}
} // namespace

OSErr AddTrackReference(Track theTrack, Track refTrack, OSType refType, int32_t* addedIndex) {
    if (addedIndex) *addedIndex = 0;
    return onRecord(theTrack, invalidTrack, [&](TrackRecord& t) {
        TrackRecord* r = findTrack(refTrack);
        if (!r) return result(invalidTrack);
        if (r->movie != t.movie) return result(trackNotInMovie);
        // Type 0 is refused because GetNextTrackReferenceType uses 0 to mean start from the first
        // type.
        if (refType == 0) return result(paramErr);
        TrackReferences* refs = referencesOf(t, refType);
        if (!refs) {
            t.references.push_back(TrackReferences{refType, {}});
            refs = &t.references.back();
        }
        // A track already referenced under this type is not added again. Its existing 1-based
        // position is reported instead.
        auto it = std::find(refs->tracks.begin(), refs->tracks.end(), r);
        if (it == refs->tracks.end()) {
            refs->tracks.push_back(r);
            it = refs->tracks.end() - 1;
        }
        // The new or found position counts from 1.
        if (addedIndex) *addedIndex = int32_t(it - refs->tracks.begin()) + 1;
        return result(noErr);
    });
}

OSErr DeleteTrackReference(Track theTrack, OSType refType, int32_t index) {
    return onRecord(theTrack, invalidTrack, [&](TrackRecord& t) {
        TrackReferences* refs = referencesOf(t, refType);
        // An unknown type and an index outside 1 to the count both give badTrackIndex.
        if (!refs || index < 1 || size_t(index) > refs->tracks.size()) return result(badTrackIndex);
        refs->tracks.erase(refs->tracks.begin() + (index - 1));
        // The group's position is its offset in the vector. An emptied group is removed so it does
        // not appear in the type walk.
        if (refs->tracks.empty()) t.references.erase(t.references.begin() + (refs - t.references.data()));
        return result(noErr);
    });
}

OSErr SetTrackReference(Track theTrack, Track refTrack, OSType refType, int32_t index) {
    return onRecord(theTrack, invalidTrack, [&](TrackRecord& t) {
        TrackRecord* r = findTrack(refTrack);
        if (!r) return result(invalidTrack);
        if (r->movie != t.movie) return result(trackNotInMovie);
        TrackReferences* refs = referencesOf(t, refType);
        if (!refs || index < 1 || size_t(index) > refs->tracks.size()) return result(badTrackIndex);
        // Replacing does not check duplicates, so the same track may end up at two positions.
        refs->tracks[size_t(index - 1)] = r;
        return result(noErr);
    });
}

Track GetTrackReference(Track theTrack, OSType refType, int32_t index) {
    return onRecord(theTrack, Track(nullptr), [&](TrackRecord& t) -> Track {
        TrackReferences* refs = referencesOf(t, refType);
        if (!refs || index < 1 || size_t(index) > refs->tracks.size()) {
            result(badTrackIndex);
            return nullptr;
        }
        result(noErr);
        return refs->tracks[size_t(index - 1)]->token;
    });
}

OSType GetNextTrackReferenceType(Track theTrack, OSType refType) {
    return onRecordNoErr(theTrack, OSType(0), [&](TrackRecord& t) -> OSType {
        const auto& all = t.references;
        // A refType of 0 asks for the first type. With no groups the answer is 0.
        if (refType == 0) return all.empty() ? 0 : all.front().type;
        // Returns the type after refType. The last type, or a type not present, gives 0, which
        // ends the walk.
        for (size_t i = 0; i + 1 < all.size(); ++i)
            if (all[i].type == refType) return all[i + 1].type;
        return 0;
    });
}

int32_t GetTrackReferenceCount(Track theTrack, OSType refType) {
    return onRecordNoErr(theTrack, int32_t(0), [&](TrackRecord& t) {
        TrackReferences* refs = referencesOf(t, refType);
        // A type with no group counts 0 tracks.
        return refs ? int32_t(refs->tracks.size()) : 0;
    });
}

// ---------------------------------------------------------------------------------------------
// User data and metadata.

UserData GetMovieUserData(Movie movie) {
    // Returns the store made at NewMovie, not a new one.
    return onRecordNoErr(movie, UserData(nullptr), [](MovieRecord& m) { return m.userData; });
}

UserData GetTrackUserData(Track track) {
    return onRecordNoErr(track, UserData(nullptr), [](TrackRecord& t) { return t.userData; });
}

UserData GetMediaUserData(Media media) {
    return onRecordNoErr(media, UserData(nullptr), [](MediaRecord& m) { return m.userData; });
}

namespace {
// The owner's store (made on first use) with one more count for the caller.
OSStatus copyStore(QTMetaDataRef& store, OSType ownerType, QTMetaDataRef* out) {
    // The store is made on first request and stays with its owner for later calls.
    if (!store) store = platform::newMetaData(ownerType);
    if (!store) return result(memFullErr);
    *out = QTMetaDataRetain(store);
    return result(*out ? noErr : memFullErr);
}
} // namespace

OSStatus QTCopyMovieMetaData(Movie inMovie, QTMetaDataRef* outMetaData) {
    // A null output is refused before the lookup.
    if (!outMetaData) return result(paramErr);
    *outMetaData = nullptr;
    // The output is cleared first, so any failure leaves it null.
    return onRecord(inMovie, OSStatus(invalidMovie), [&](MovieRecord& m) {
        return copyStore(m.metaData, FOUR_CHAR_CODE("moov"), outMetaData);
    });
}

OSStatus QTCopyTrackMetaData(Track inTrack, QTMetaDataRef* outMetaData) {
    if (!outMetaData) return result(paramErr);
    *outMetaData = nullptr;
    // The track keeps its store across calls, and each successful copy adds one count for the
    // caller.
    return onRecord(inTrack, OSStatus(invalidTrack), [&](TrackRecord& t) {
        return copyStore(t.metaData, FOUR_CHAR_CODE("trak"), outMetaData);
    });
}

OSStatus QTCopyMediaMetaData(Media inMedia, QTMetaDataRef* outMetaData) {
    if (!outMetaData) return result(paramErr);
    *outMetaData = nullptr;
    // Media records are found through findMedia, so a media made by the core alone gets a record,
    // and then a store, on first use.
    return onRecord(inMedia, OSStatus(invalidMedia), [&](MediaRecord& m) {
        return copyStore(m.metaData, FOUR_CHAR_CODE("mdia"), outMetaData);
    });
}
