// Edit states, settings copies, record times, languages, track usage, selection edits and sample
// tables of the in-memory movie model.
#include "PlatformMovieModelExtras.h"

#include "PlatformMemory.h"
#include "PlatformMovieFiles.h"
#include "PlatformMovieModel.h"
#include "PlatformMovies.h"
#include "PlatformOwned.h"
#include "PlatformProperties.h"

#include <chrono>
#include <new>
#include <type_traits>
#include <unordered_set>

using namespace platform::movie;

namespace platform::movie {

// The sum is clamped, so a clock before 1904 reads 0 and one past the 32-bit range reads
// UINT32_MAX instead of wrapping round.
uint32_t macTimeNow() {
    // 2082844800 seconds lie between 1904-01-01 and 1970-01-01.
    const int64_t unix =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return uint32_t(std::clamp<int64_t>(unix + 2082844800LL, 0, UINT32_MAX));
}

// Copies by flattening the list into a new handle and building a fresh list from it; answers null
// when the handle cannot be made or flattening fails.
UserData copyUserData(UserData list) {
    // The flat form keeps every item type and text as it is.
    OwnedHandle flat(NewHandle(0));
    if (!flat) return nullptr;
    UserData copy = nullptr;
    if (PutUserDataIntoHandle(list, flat.get()) == noErr) NewUserDataFromHandle(flat.get(), &copy);
    return copy;
}

// The region is handed to the caller only when QDError reports that CopyRgn succeeded.
RgnHandle copyRegion(RgnHandle rgn) {
    OwnedRegion copy(NewRgn());
    if (!copy) return nullptr;
    CopyRgn(rgn, copy.get());
    if (QDError() != noErr) return nullptr;
    return copy.release();
}

} // namespace platform::movie

// A snapshot of one track's segments, with the movie scale they were counted in, so that
// UseTrackEditState can rescale them if the movie's scale has changed since.
struct TrackStateRecord {
    Track track = nullptr;
    TimeScale scale = 0;
    std::vector<Edit> edits;
};

// Tracks are kept by token, not pointer, so that a track disposed of since the snapshot is not
// found by findTrack and is skipped.
struct MovieStateRecord {
    Movie movie = nullptr;
    TimeScale scale = 0;
    std::vector<std::pair<Track, std::vector<Edit>>> tracks;
};

// Callers number the samples of a table from 1; its runs number them from 0.
struct OpaqueQTSampleTable {
    // The scale of every decode time and duration in `samples`: set once at creation and at least
    // 1.
    TimeScale scale = 0;
    SampleTable samples;
};

namespace {

using Lock = std::lock_guard<std::mutex>;

// The states and tables handed out and not yet disposed of: anything else is refused.
struct Handed {
    // Each pointer handed out and not yet disposed of; has() refuses null and anything not in the
    // set, so the Use, Dispose and table calls check a state before reading it.
    std::unordered_set<const void*> live;
    bool has(const void* p) const { return p && live.count(p) != 0; }
};

Handed& handed() {
    static Handed h;
    return h;
}

// Stamps the record's modification time with the current calendar time.
void touch(MovieRecord& m) {
    m.times.modification = macTimeNow();
}

void touch(TrackRecord& t) {
    t.times.modification = macTimeNow();
    // A change to a track also counts as a change to the movie that holds it.
    if (t.movie) touch(*t.movie);
}

// The items of one user data list in place of another's. Both are the model's own lists.
OSErr replaceUserData(UserData from, UserData to) {
    // Null on either side, or the same list on both, is a no-op that answers noErr.
    if (!from || !to || from == to) return noErr;
    UserData copy = copyUserData(from);
    if (!copy) return memFullErr;
    OSErr err = noErr;
    // Empty the destination, then move every item of the copy over.
    for (OSType type = GetNextUserDataType(to, 0); type != 0; type = GetNextUserDataType(to, 0)) {
        while (CountUserDataType(to, type) > 0)
            if ((err = RemoveUserData(to, type, 1)) != noErr) break;
        // A failure while emptying or filling can leave the destination partly changed; the first
        // error is answered.
        if (err != noErr) break;
    }
    for (OSType type = GetNextUserDataType(copy, 0); err == noErr && type != 0;
         type = GetNextUserDataType(copy, type)) {
        const int16_t n = CountUserDataType(copy, type);
        // User data items of a type are numbered from 1.
        for (int16_t i = 1; err == noErr && i <= n; ++i) {
            OwnedHandle item(NewHandle(0));
            if (!item) {
                err = memFullErr;
                break;
            }
            err = GetUserData(copy, item.get(), type, i);
            if (err == noErr) err = AddUserData(to, item.get(), type);
        }
    }
    DisposeUserData(copy);
    return err;
}

// Hands out the state once `fill` has filled it (under the lock); null, with memFullErr, when
// memory runs out.
template <class State, class Fill> State* handOut(std::unique_ptr<State>& state, Fill fill) {
    // `fill` can throw bad_alloc while copying vectors. The state enters the live set only after
    // it is filled, so on failure nothing is registered and the unique_ptr frees it.
    try {
        fill(*state);
        handed().live.insert(state.get());
    } catch (const std::bad_alloc&) {
        result(memFullErr);
        return nullptr;
    }
    result(noErr);
    // Ownership passes to the caller only on success; the pointer stays in the live set until
    // disposeHanded takes it back.
    return state.release();
}

// Takes back a state handed out; paramErr for anything else.
template <class State> OSErr disposeHanded(State* state) {
    // This takes the lock itself, so it must not be called from inside onRecord.
    Lock lock(registry().mutex);
    if (!handed().has(state)) return result(paramErr);
    // Erased before deletion, so the freed pointer can no longer pass has().
    handed().live.erase(state);
    delete state;
    return result(noErr);
}

std::vector<Edit> rescaled(const std::vector<Edit>& edits, int64_t from, int64_t to) {
    // Equal scales answer an unchanged copy of the segments.
    if (from == to) return edits;
    // A scratch track borrows rescaleEdits, which works on a TrackRecord's segments.
    TrackRecord scratch;
    scratch.edits = edits;
    rescaleEdits(scratch, from, to);
    return scratch.edits;
}

// The run holding the caller's sample number (from 1) in a table handed out; null when none.
const SampleRun* runOf(QTSampleTableRef table, int64_t sampleNum) {
    // Caller's sample 1 is index 0 of the table's runs.
    if (!handed().has(table) || sampleNum < 1) return nullptr;
    return runOfNumber(table->samples, sampleNum - 1);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Edit states.

MovieEditState NewMovieEditState(Movie theMovie) {
    // Allocated before the lock is taken; when the movie is unknown the unique_ptr frees it on
    // return.
    std::unique_ptr<MovieStateRecord> state;
    if (makeOwned(state) != noErr) {
        result(memFullErr);
        return nullptr;
    }
    return onRecord(theMovie, MovieEditState(nullptr), [&](MovieRecord& m) {
        return handOut(state, [&](MovieStateRecord& s) {
            // Records the movie's scale and each track's token with a copy of its segments, in the
            // movie's track order.
            s.movie = theMovie;
            s.scale = m.scale;
            for (auto& t : m.tracks)
                s.tracks.emplace_back(t->token, t->edits);
        });
    });
}

OSErr UseMovieEditState(Movie theMovie, MovieEditState toState) {
    return onRecord(theMovie, invalidMovie, [&](MovieRecord& m) {
        // A state of the wrong movie answers invalidMovie and leaves every track as it is.
        if (!handed().has(toState)) return result(paramErr);
        if (toState->movie != theMovie) return result(invalidMovie);
        try {
            for (auto& [token, edits] : toState->tracks) {
                TrackRecord* t = findTrack(token);
                // Tracks disposed of since the snapshot, or now in another movie, are skipped;
                // tracks added since keep their present segments.
                if (!t || t->movie != &m) continue;
                // For example, segments saved at scale 600 while the movie now counts 1000 per
                // second are rescaled from 600 to 1000 before being put back.
                t->edits = rescaled(edits, toState->scale, m.scale);
                touch(*t);
            }
        } catch (const std::bad_alloc&) {
            return result(memFullErr);
        }
        // Restored segments can shorten the movie, so its current time is pulled back to the new
        // end.
        keepTimeInMovie(m);
        return result(noErr);
    });
}

OSErr DisposeMovieEditState(MovieEditState state) {
    return disposeHanded(state);
}

TrackEditState NewTrackEditState(Track theTrack) {
    std::unique_ptr<TrackStateRecord> state;
    if (makeOwned(state) != noErr) {
        result(memFullErr);
        return nullptr;
    }
    return onRecord(theTrack, TrackEditState(nullptr), [&](TrackRecord& t) {
        return handOut(state, [&](TrackStateRecord& s) {
            s.track = theTrack;
            s.scale = t.movie->scale;
            s.edits = t.edits;
        });
    });
}

OSErr UseTrackEditState(Track theTrack, TrackEditState state) {
    return onRecord(theTrack, invalidTrack, [&](TrackRecord& t) {
        if (!handed().has(state)) return result(paramErr);
        if (state->track != theTrack) return result(invalidTrack);
        try {
            // Segments are brought from the scale at the snapshot to the movie's present scale.
            t.edits = rescaled(state->edits, state->scale, t.movie->scale);
        } catch (const std::bad_alloc&) {
            return result(memFullErr);
        }
        touch(t);
        keepTimeInMovie(*t.movie);
        return result(noErr);
    });
}

OSErr DisposeTrackEditState(TrackEditState state) {
    return disposeHanded(state);
}

// ---------------------------------------------------------------------------------------------
// Settings and times.

OSErr CopyMovieSettings(Movie srcMovie, Movie dstMovie) {
    // Both movies are found under one lock; either one unknown answers invalidMovie and nothing
    // changes.
    Lock lock(registry().mutex);
    MovieRecord* src = findMovie(srcMovie);
    MovieRecord* dst = findMovie(dstMovie);
    if (!src || !dst) return result(invalidMovie);
    // Only the matrix and the user data are copied; the destination is marked changed even when
    // the user data copy fails.
    dst->matrix = src->matrix;
    OSErr err = replaceUserData(src->userData, dst->userData);
    touch(*dst);
    return result(err);
}

OSErr CopyTrackSettings(Track srcTrack, Track dstTrack) {
    Lock lock(registry().mutex);
    TrackRecord* src = findTrack(srcTrack);
    TrackRecord* dst = findTrack(dstTrack);
    // Copies matrix, layer, volume, usage and user data; enabled state, size and segments stay as
    // they are.
    if (!src || !dst) return result(invalidTrack);
    dst->matrix = src->matrix;
    dst->layer = src->layer;
    dst->volume = src->volume;
    dst->usage = src->usage;
    OSErr err = replaceUserData(src->userData, dst->userData);
    touch(*dst);
    return result(err);
}

// These getters answer 0 for an unknown reference, with the matching not-found error set.
uint32_t GetMovieCreationTime(Movie theMovie) {
    return onRecordNoErr(theMovie, uint32_t(0), [](MovieRecord& m) { return m.times.creation; });
}

uint32_t GetMovieModificationTime(Movie theMovie) {
    return onRecordNoErr(theMovie, uint32_t(0), [](MovieRecord& m) { return m.times.modification; });
}

uint32_t GetTrackCreationTime(Track theTrack) {
    return onRecordNoErr(theTrack, uint32_t(0), [](TrackRecord& t) { return t.times.creation; });
}

uint32_t GetTrackModificationTime(Track theTrack) {
    return onRecordNoErr(theTrack, uint32_t(0), [](TrackRecord& t) { return t.times.modification; });
}

uint32_t GetMediaCreationTime(Media theMedia) {
    return onRecordNoErr(theMedia, uint32_t(0), [](MediaRecord& m) { return m.times.creation; });
}

uint32_t GetMediaModificationTime(Media theMedia) {
    return onRecordNoErr(theMedia, uint32_t(0), [](MediaRecord& m) { return m.times.modification; });
}

// ---------------------------------------------------------------------------------------------
// Language and usage.

namespace {

// The alternate groups of two or more tracks, each as its ring from its first enabled track
// (or from its first track in the movie's order when none is enabled).
std::vector<std::vector<TrackRecord*>> alternateGroups(MovieRecord& m) {
    // Each track's `alternate` links to the next one in its group, back round to the first; a
    // track linked to itself is in no group. `seen` keeps a group from being listed once for each
    // of its members.
    std::vector<std::vector<TrackRecord*>> groups;
    std::unordered_set<const TrackRecord*> seen;
    for (auto& t : m.tracks) {
        if (seen.count(t.get()) || t->alternate == t.get()) continue;
        std::vector<TrackRecord*> ring;
        for (TrackRecord* r = t.get();; r = r->alternate) {
            ring.push_back(r);
            seen.insert(r);
            if (r->alternate == t.get()) break;
        }
        auto start = std::find_if(ring.begin(), ring.end(), [](TrackRecord* r) { return r->enabled; });
        // For example, ring A, B, C in which only C is enabled becomes C, A, B; with none enabled
        // it stays A, B, C.
        if (start != ring.end()) std::rotate(ring.begin(), start, ring.end());
        groups.push_back(std::move(ring));
    }
    return groups;
}

// A null `chosen` disables every track of the ring. The movie is touched only when some enabled
// flag actually changed.
void enableOnly(MovieRecord& m, const std::vector<TrackRecord*>& ring, const TrackRecord* chosen) {
    bool changed = false;
    for (TrackRecord* r : ring) {
        changed = changed || r->enabled != (r == chosen);
        r->enabled = r == chosen;
    }
    if (changed) touch(m);
}

// The automatic choice in every group (see SetAutoTrackAlternatesEnabled).
void chooseAlternates(MovieRecord& m) {
    // When a track's media has the movie's language, only such tracks compete; otherwise all do.
    // Highest media quality wins, and a tie goes to the earliest in ring order, which begins at
    // the enabled track. Example: A (language 0, quality 1), B (1, 5), C (1, 3) with movie
    // language 1 picks B; with language 2 none fits and B still wins on quality.
    for (const std::vector<TrackRecord*>& ring : alternateGroups(m)) {
        const bool anyFits = std::any_of(ring.begin(), ring.end(), [&](const TrackRecord* r) {
            return r->media && r->media->language == m.language;
        });
        // A track without media ranks below every quality.
        auto rank = [](const TrackRecord* r) { return r->media ? int32_t(r->media->quality) : INT32_MIN; };
        // A non-empty ring always yields a choice, even when no track has media, so each group
        // ends with exactly one track enabled.
        const TrackRecord* best = nullptr;
        for (const TrackRecord* r : ring) {
            if (anyFits && !(r->media && r->media->language == m.language)) continue;
            if (!best || rank(r) > rank(best)) best = r;
        }
        enableOnly(m, ring, best);
    }
}

} // namespace

void SetAutoTrackAlternatesEnabled(Movie theMovie, Boolean enable) {
    onRecordNoErr(theMovie, [&](MovieRecord& m) {
        // Turning the choice off leaves every track's enabled state as it is.
        m.autoAlternates = enable != 0;
        if (m.autoAlternates) chooseAlternates(m);
    });
}

void GetTrackLoadSettings(Track theTrack, TimeValue* preloadTime, TimeValue* preloadDuration,
                          int32_t* preloadFlags, int32_t* defaultHints) {
    const TrackLoadSettings load =
        onRecordNoErr(theTrack, TrackLoadSettings{}, [](TrackRecord& t) { return t.load; });
    // For an unknown track the outputs get the zeros of a default TrackLoadSettings.
    if (preloadTime) *preloadTime = load.preloadTime;
    if (preloadDuration) *preloadDuration = load.preloadDuration;
    if (preloadFlags) *preloadFlags = load.preloadFlags;
    if (defaultHints) *defaultHints = load.defaultHints;
}

void SetTrackLoadSettings(Track theTrack, TimeValue preloadTime, TimeValue preloadDuration,
                          int32_t preloadFlags, int32_t defaultHints) {
    onRecordNoErr(theTrack, [&](TrackRecord& t) {
        const TrackLoadSettings load{preloadTime, preloadDuration, preloadFlags, defaultHints};
        // Settings equal to those held are neither stored nor counted as a change, so the
        // modification time stays.
        if (load == t.load) return;
        t.load = load;
        touch(t);
    });
}

void SetMovieLanguage(Movie theMovie, int32_t language) {
    onRecordNoErr(theMovie, [&](MovieRecord& m) {
        m.language = language;
        if (m.autoAlternates) {
            chooseAlternates(m);
            return;
        }
        // Without automatic choice, only groups holding a track in the language change: its first
        // such track in ring order, starting from the enabled one, becomes the only enabled track.
        for (const std::vector<TrackRecord*>& ring : alternateGroups(m)) {
            auto chosen = std::find_if(ring.begin(), ring.end(), [&](TrackRecord* r) {
                return r->media && r->media->language == language;
            });
            if (chosen != ring.end()) enableOnly(m, ring, *chosen);
        }
    });
}

int32_t GetTrackUsage(Track theTrack) {
    return onRecordNoErr(theTrack, int32_t(0), [](TrackRecord& t) { return t.usage; });
}

void SetTrackUsage(Track theTrack, int32_t usage) {
    onRecordNoErr(theTrack, [&](TrackRecord& t) {
        // Bits other than the three usage flags are dropped; the track is touched even when the
        // value is unchanged.
        t.usage = usage & (trackUsageInMovie | trackUsageInPreview | trackUsageInPoster);
        touch(t);
    });
}

// ---------------------------------------------------------------------------------------------
// Selection edits. They are made of the public edit calls, each of which takes the lock.

Movie CopyMovieSelection(Movie theMovie) {
    TimeValue start = 0, duration = 0;
    GetMovieSelection(theMovie, &start, &duration);
    if (GetMoviesError() != noErr) return nullptr;
    const TimeScale scale = GetMovieTimeScale(theMovie);
    // The copy counts time in the source's scale, so its duration and the source's selection are
    // in the same units.
    OwnedMovie copy(NewMovie(newMovieActive));
    if (!copy) return nullptr;
    SetMovieTimeScale(copy.get(), scale);
    OSErr err = GetMoviesError();
    // An empty selection answers an empty movie with noErr.
    if (err == noErr && duration > 0) err = InsertMovieSegment(theMovie, copy.get(), start, duration, 0);
    if (err != noErr) {
        copy.reset();
        result(err);
        return nullptr;
    }
    result(noErr);
    return copy.release();
}

Movie CutMovieSelection(Movie theMovie) {
    OwnedMovie copy(CopyMovieSelection(theMovie));
    if (!copy) return nullptr;
    // The copy is made first; if clearing the selection then fails, the copy is discarded and the
    // error answered.
    ClearMovieSelection(theMovie);
    if (OSErr err = GetMoviesError(); err != noErr) {
        copy.reset();
        result(err);
        return nullptr;
    }
    return copy.release();
}

void ClearMovieSelection(Movie theMovie) {
    TimeValue start = 0, duration = 0;
    GetMovieSelection(theMovie, &start, &duration);
    if (GetMoviesError() != noErr) return;
    // After a deletion the selection collapses to an empty one at its old start.
    if (duration > 0 && DeleteMovieSegment(theMovie, start, duration) != noErr) return;
    SetMovieSelection(theMovie, start, 0);
    onRecordNoErr(theMovie, [](MovieRecord& m) { touch(m); });
}

void PasteMovieSelection(Movie theMovie, Movie src) {
    TimeValue start = 0, duration = 0;
    GetMovieSelection(theMovie, &start, &duration);
    if (GetMoviesError() != noErr) return;
    const TimeValue srcDuration = GetMovieDuration(src);
    if (OSErr err = GetMoviesError(); err != noErr) {
        result(err);
        return;
    }
    // Insert first, so that a refused insertion leaves the selection in place.
    const TimeValue at = start + duration;
    // Example: selection start 100, duration 50, source 30 long. The source goes in at 150, then
    // 100..150 is deleted, so the pasted material lies at 100..130.
    if (srcDuration > 0 && InsertMovieSegment(src, theMovie, 0, srcDuration, at) != noErr) return;
    if (duration > 0 && DeleteMovieSegment(theMovie, start, duration) != noErr) return;
    const TimeScale from = GetMovieTimeScale(src);
    const TimeScale to = GetMovieTimeScale(theMovie);
    // The source's duration is in its own scale: 30 units at 600 per second becomes 60 in a movie
    // at 1200, and saturate32 keeps it within TimeValue.
    SetMovieSelection(theMovie, start, saturate32(convertTime(srcDuration, from, to)));
    onRecordNoErr(theMovie, [](MovieRecord& m) { touch(m); });
}

// ---------------------------------------------------------------------------------------------
// Sample tables.

OSStatus QTSampleTableCreateMutable(CFAllocatorRef, TimeScale timescale, void*,
                                    QTMutableSampleTableRef* newSampleTable) {
    // These table calls answer their errors directly and do not set the movies error.
    if (!newSampleTable) return paramErr;
    *newSampleTable = nullptr;
    if (timescale < 1) return paramErr;
    std::unique_ptr<OpaqueQTSampleTable> table;
    if (makeOwned(table) != noErr) return memFullErr;
    table->scale = timescale;
    Lock lock(registry().mutex);
    try {
        // Registered under the lock, like every state in the live set.
        handed().live.insert(table.get());
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    *newSampleTable = table.release();
    return noErr;
}

void QTSampleTableRelease(QTSampleTableRef sampleTable) {
    {
        Lock lock(registry().mutex);
        // An unknown or already released table is ignored; the set is changed under the lock,
        // while properties and memory are freed after it is released.
        if (!handed().has(sampleTable)) return;
        handed().live.erase(sampleTable);
    }
    platform::removeStoredProperties(sampleTable);
    delete sampleTable;
}

OSStatus QTSampleTableAddSampleReferences(QTMutableSampleTableRef sampleTable, int64_t dataOffset,
                                          ByteCount dataSize, TimeValue64 decodeDuration,
                                          TimeValue64 displayOffset, int64_t numberOfSamples,
                                          MediaSampleFlags sampleFlags,
                                          QTSampleDescriptionID sampleDescriptionID,
                                          int64_t* newSampleNumOut) {
    if (newSampleNumOut) *newSampleNumOut = 0;
    Lock lock(registry().mutex);
    if (!handed().has(sampleTable)) return paramErr;
    SampleTable& t = sampleTable->samples;
    // Each bound keeps later sums under kMaxTime: the count is tested by division so that count ×
    // duration cannot overflow, and the byte span is computed in __int128. Every sample of the run
    // shares one size, laid out one after another from dataOffset.
    if (dataOffset < 0 || dataSize == 0 || decodeDuration < 1 || numberOfSamples < 1 ||
        sampleDescriptionID < 0 || std::abs(displayOffset) > kMaxTime ||
        numberOfSamples > kMaxTime / decodeDuration ||
        t.decodeEnd > kMaxTime - numberOfSamples * decodeDuration ||
        __int128(dataSize) * numberOfSamples > kMaxTime - __int128(dataOffset))
        return paramErr;
    SampleRun run;
    run.count = numberOfSamples;
    run.duration = decodeDuration;
    run.displayOffset = displayOffset;
    run.dataOffset = dataOffset;
    run.size = dataSize;
    run.flags = sampleFlags;
    // The cast is exact, since negative IDs were refused above.
    run.description = uint32_t(sampleDescriptionID);
    // The caller's number for the run's first sample: the count before it plus one.
    const int64_t first = t.sampleCount + 1;
    try {
        appendRunApart(t, run);
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    if (newSampleNumOut) *newSampleNumOut = first;
    return noErr;
}

int64_t QTSampleTableGetNumberOfSamples(QTSampleTableRef sampleTable) {
    Lock lock(registry().mutex);
    // An unknown table answers 0 samples.
    return handed().has(sampleTable) ? sampleTable->samples.sampleCount : 0;
}

TimeScale QTSampleTableGetTimeScale(QTSampleTableRef sampleTable) {
    Lock lock(registry().mutex);
    // An unknown table answers scale 0, which no valid table has.
    return handed().has(sampleTable) ? sampleTable->scale : 0;
}

namespace {
// What `read` takes from the run that holds sample `sampleNum` of the table (from 1), under the
// lock; `otherwise` for an unknown table or a sample beyond it.
template <class Read, class T = std::invoke_result_t<Read&, const SampleRun&>>
T onRun(QTSampleTableRef sampleTable, int64_t sampleNum, std::type_identity_t<T> otherwise, Read read) {
    Lock lock(registry().mutex);
    // Looked up under the lock, so the run cannot change while `read` runs.
    const SampleRun* r = runOf(sampleTable, sampleNum);
    return r ? read(*r) : otherwise;
}
} // namespace

TimeValue64 QTSampleTableGetDecodeTime(QTSampleTableRef sampleTable, int64_t sampleNum) {
    return onRun(sampleTable, sampleNum, -1, [sampleNum](const SampleRun& r) {
        // Example: a run whose first sample is index 10 at decode time 5000, duration 100;
        // caller's sample 13 is index 12, two into the run, so 5200. An unknown table or sample
        // answers -1.
        return r.firstDecodeTime + (sampleNum - 1 - r.firstNumber) * r.duration;
    });
}

TimeValue64 QTSampleTableGetDecodeDuration(QTSampleTableRef sampleTable, int64_t sampleNum) {
    return onRun(sampleTable, sampleNum, 0, [](const SampleRun& r) { return r.duration; });
}

TimeValue64 QTSampleTableGetDisplayOffset(QTSampleTableRef sampleTable, int64_t sampleNum) {
    return onRun(sampleTable, sampleNum, 0, [](const SampleRun& r) { return r.displayOffset; });
}

int64_t QTSampleTableGetDataOffset(QTSampleTableRef sampleTable, int64_t sampleNum) {
    return onRun(sampleTable, sampleNum, 0, [sampleNum](const SampleRun& r) {
        // Samples of a run lie back to back: with size 512 and the example above, 1024 bytes past
        // the run's offset.
        return r.dataOffset + (sampleNum - 1 - r.firstNumber) * int64_t(r.size);
    });
}

ByteCount QTSampleTableGetDataSizePerSample(QTSampleTableRef sampleTable, int64_t sampleNum) {
    return onRun(sampleTable, sampleNum, 0, [](const SampleRun& r) { return r.size; });
}

MediaSampleFlags QTSampleTableGetSampleFlags(QTSampleTableRef sampleTable, int64_t sampleNum) {
    return onRun(sampleTable, sampleNum, 0, [](const SampleRun& r) { return r.flags; });
}

QTSampleDescriptionID QTSampleTableGetSampleDescriptionID(QTSampleTableRef sampleTable, int64_t sampleNum) {
    return onRun(sampleTable, sampleNum, 0,
                 [](const SampleRun& r) { return QTSampleDescriptionID(r.description); });
}

OSErr CopyMediaMutableSampleTable(Media theMedia, TimeValue64 startDecodeTime,
                                  TimeValue64* sampleTableStartDecodeTimeOut, int64_t maxNumberOfSamples,
                                  TimeValue64 maxDecodeDuration, QTMutableSampleTableRef* sampleTableOut) {
    if (sampleTableStartDecodeTimeOut) *sampleTableStartDecodeTimeOut = 0;
    if (!sampleTableOut) return result(paramErr);
    *sampleTableOut = nullptr;
    if (startDecodeTime < 0 || maxNumberOfSamples < 0 || maxDecodeDuration < 0) return result(paramErr);
    std::unique_ptr<OpaqueQTSampleTable> table;
    if (makeOwned(table) != noErr) return result(memFullErr);
    return onRecord(theMedia, invalidMedia, [&](MediaRecord& m) {
        table->scale = m.scale;
        // An empty media answers an empty table starting at 0; a non-empty one with no run at that
        // decode time answers invalidTime.
        const SampleRun* first = m.sampleCount > 0 ? runAtDecodeTime(m, startDecodeTime) : nullptr;
        if (m.sampleCount > 0 && !first) return result(invalidTime);
        try {
            int64_t from = 0, start = 0;
            if (first) {
                // `from` is the sample holding startDecodeTime and `start` its decode time, which
                // may be earlier. Example: run from sample 0 at time 0, duration 100, start time
                // 250 gives sample 2 at time 200.
                from = first->firstNumber + (startDecodeTime - first->firstDecodeTime) / first->duration;
                start = first->firstDecodeTime + (from - first->firstNumber) * first->duration;
            }
            // A zero limit means no limit on count or on duration.
            int64_t left = maxNumberOfSamples > 0 ? maxNumberOfSamples : INT64_MAX;
            const int64_t until = maxDecodeDuration > 0 ? start + maxDecodeDuration : INT64_MAX;
            for (const SampleRun& run : m.runs) {
                const int64_t runEnd = run.firstNumber + run.count;
                if (runEnd <= from) continue;
                const int64_t skip = std::max<int64_t>(0, from - run.firstNumber);
                const int64_t t0 = run.firstDecodeTime + skip * run.duration;
                if (t0 >= until || left == 0) break;
                int64_t n = std::min(run.count - skip, left);
                // Rounding up keeps the sample that straddles the limit. Example: until 1000, t0
                // 200, duration 300 gives 3 samples, starting at 200, 500 and 800.
                if (maxDecodeDuration > 0) n = std::min(n, ceilDiv(until - t0, run.duration));
                SampleRun piece = run;
                piece.count = n;
                // The piece's data starts past the samples skipped at the front of the run.
                piece.dataOffset = run.dataOffset + skip * int64_t(run.size);
                appendRunApart(table->samples, piece);
                left -= n;
            }
            // Registered only once every piece is appended; a failure before this leaves the table
            // to the unique_ptr, which frees it.
            handed().live.insert(table.get());
            if (sampleTableStartDecodeTimeOut) *sampleTableStartDecodeTimeOut = start;
        } catch (const std::bad_alloc&) {
            return result(memFullErr);
        }
        // Rows of the table count decode time from the table's first sample.
        *sampleTableOut = table.release();
        return result(noErr);
    });
}
