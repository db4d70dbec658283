// Time bases, rates, volumes and audio contexts of movies, and the playback state of movies,
// tracks and media.
#include "PlatformMoviePlayback.h"

#include "PlatformComponents.h"
#include "PlatformErrors.h"
#include "PlatformFixed.h"
#include "PlatformOwned.h"
#include "PlatformMoviePlaybackState.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>

namespace platform::movie {

// Each owned resource is released only when it is set. The time base is disposed, the audio
// context loses the reference this state took in SetMovieAudioContext, and the core drops the
// properties it stored under the movie's token.
MoviePlayback::~MoviePlayback() {
    if (timeBase) DisposeTimeBase(timeBase);
    if (audioContext) QTAudioContextRelease(audioContext);
    if (token) platform::removeStoredProperties(token);
}

// A track state owns no time base or context, so only the properties stored under the track's
// token are dropped.
TrackPlayback::~TrackPlayback() {
    if (token) platform::removeStoredProperties(token);
}

// Each overload deletes through the full type, so the destructors above run when a record's owning
// pointer resets.
void PlaybackDeleter::operator()(MoviePlayback* p) const {
    delete p;
}
void PlaybackDeleter::operator()(TrackPlayback* p) const {
    delete p;
}
void PlaybackDeleter::operator()(MediaPlayback* p) const {
    delete p;
}

namespace {

// A time base for the movie, standing at its time.
bool newMovieTimeBase(MovieRecord& m, MoviePlayback& p) {
    // If NewTimeBase fails, the pointer stays null and the caller gives up. The start is 0 in the
    // movie's scale and the current time is the record's time. syncedTime equals m.time, so the
    // next syncMovieTime reads from the time base instead of pushing. stopDuration of -1 makes
    // that sync set the stop and start bounds.
    p.timeBase = NewTimeBase();
    if (!p.timeBase) return false;
    const TimeRecord start{platform::int64ToWide(0), m.scale, nullptr};
    SetTimeBaseStartTime(p.timeBase, &start);
    const TimeRecord now{platform::int64ToWide(m.time), m.scale, nullptr};
    SetTimeBaseTime(p.timeBase, &now);
    p.syncedTime = m.time;
    p.stopDuration = -1;
    return true;
}

} // namespace

MoviePlayback* playbackOf(MovieRecord& m) {
    if (MoviePlayback* p = m.playback.state.get()) {
        // A caller that disposed of the movie's time base leaves the movie stopped at its time,
        // on a new one.
        GetTimeBaseFlags(p->timeBase);
        // GetTimeBaseFlags is called only for the error it leaves. On paramErr the stale pointer
        // is overwritten by a fresh time base without being disposed again. The probe also changes
        // the Movies error that callers may read afterwards.
        if (GetMoviesError() == paramErr && !newMovieTimeBase(m, *p)) return nullptr;
        return p;
    }
    // nothrow new gives null instead of throwing. The unique_ptr deletes the half-built state if
    // the time base cannot be made, so nothing is attached to the record on failure.
    std::unique_ptr<MoviePlayback> made(new (std::nothrow) MoviePlayback());
    if (!made) return nullptr;
    made->token = m.token;
    if (!newMovieTimeBase(m, *made)) return nullptr;
    MoviePlayback* p = made.release();
    // Ownership moves to the record only once the state has a working time base.
    m.playback.state.reset(p);
    return p;
}

// The track state is made on first use and keeps the track's token, so its destructor can clear
// the track's stored properties.
TrackPlayback* playbackOf(TrackRecord& t) {
    if (!t.playback.state) {
        auto* p = new (std::nothrow) TrackPlayback();
        if (!p) return nullptr;
        p->token = t.token;
        t.playback.state.reset(p);
    }
    return t.playback.state.get();
}

MediaPlayback* playbackOf(MediaRecord& m) {
    // A failed allocation leaves the slot empty, so the next call tries again.
    if (!m.playback.state) m.playback.state.reset(new (std::nothrow) MediaPlayback());
    return m.playback.state.get();
}

// The stop and start bounds are reset only when the duration or scale changed since the last sync.
// The start is set again because it was given in the old scale. Example: the first sync of a movie
// of duration 600 in scale 600 sees stopDuration -1 and sets the stop time to 600.
void syncMovieTime(MovieRecord& m) {
    MoviePlayback* p = playbackOf(m);
    if (!p) return;
    const int64_t duration = movieDuration(m);
    if (p->stopDuration != duration || p->stopScale != m.scale) {
        const TimeRecord stop{platform::int64ToWide(duration), m.scale, nullptr};
        SetTimeBaseStopTime(p->timeBase, &stop);
        const TimeRecord start{platform::int64ToWide(0), m.scale, nullptr};
        SetTimeBaseStartTime(p->timeBase, &start);
        p->stopDuration = duration;
        p->stopScale = m.scale;
    }
    if (m.time != p->syncedTime) {
        // The record's time was set (or moved by an edit or a new scale) since the time base
        // last drove it: the time base takes it.
        const TimeRecord now{platform::int64ToWide(m.time), m.scale, nullptr};
        SetTimeBaseTime(p->timeBase, &now);
    } else {
        TimeRecord now{};
        GetTimeBaseTime(p->timeBase, m.scale, &now);
        // Reading back clamps to the movie's bounds. With a duration of 600, a time base at 700
        // gives 600 and one at -5 gives 0.
        m.time = std::clamp<int64_t>(platform::wideToInt64(now.value), 0, duration);
    }
    // Recording the agreed time lets the next sync tell whether someone changed m.time in between.
    p->syncedTime = m.time;
}

TimeBase refreshMovieTime(MovieRecord& m) {
    syncMovieTime(m);
    MoviePlayback* p = m.playback.state.get();
    // Null when no state could be made; otherwise the time base after syncing.
    return p ? p->timeBase : nullptr;
}

void movieTimeWasSet(MovieRecord& m) {
    MoviePlayback* p = m.playback.state.get();
    if (!p) return; // the time base, when made, starts at the record's time
    const TimeRecord now{platform::int64ToWide(m.time), m.scale, nullptr};
    // Pushing the time and updating syncedTime together means the next sync reads from the time
    // base rather than pushing the same value again.
    SetTimeBaseTime(p->timeBase, &now);
    p->syncedTime = m.time;
}

} // namespace platform::movie

using namespace platform::movie;

namespace {

// A call on the movie's playback state after its time was brought up to date; memFullErr when
// the state cannot be made.
template <class R, class F> R onPlayback(Movie movie, R fallback, F&& body) {
    // Syncing first means every body sees the current record time and bounds. If the state cannot
    // be made, the body never runs.
    return onRecord(movie, fallback, [&](MovieRecord& m) -> R {
        syncMovieTime(m);
        MoviePlayback* p = m.playback.state.get();
        if (!p) {
            result(memFullErr);
            return fallback;
        }
        return body(m, *p);
    });
}

void setTime(Movie movie, bool toEnd) {
    onPlayback(movie, 0, [&](MovieRecord& m, MoviePlayback&) {
        // Only the time moves; the rate is untouched, so a playing movie keeps playing from the
        // new time.
        m.time = toEnd ? movieDuration(m) : 0;
        movieTimeWasSet(m);
        result(noErr);
        return 0;
    });
}

} // namespace

TimeBase GetMovieTimeBase(Movie movie) {
    // The time base stays owned by the movie's state and is disposed with it.
    return onPlayback(movie, TimeBase(nullptr), [](MovieRecord&, MoviePlayback& p) {
        result(noErr);
        return p.timeBase;
    });
}

Fixed GetMovieRate(Movie movie) {
    return onPlayback(movie, Fixed(0), [](MovieRecord&, MoviePlayback& p) {
        // The rate is read from the time base, not stored in the state; preferredRate is a
        // separate value that only StartMovie applies.
        const Fixed rate = GetTimeBaseRate(p.timeBase);
        result(noErr);
        return rate;
    });
}

namespace {

// After a change to a rate that plays, the movie may need its next task sooner than planned. The
// callbacks run without the registry's lock and leave the caller the rate setter's own error.
void rateChanged(Fixed rate) {
    // The error is the one the rate setter just left. A zero rate or a failed setter does nothing
    // more. result(err) restores the setter's error after nextTaskNeededSooner.
    const OSErr err = GetMoviesError();
    if (err != noErr || rate == 0) return;
    platform::nextTaskNeededSooner();
    result(err);
}

} // namespace

void SetMovieRate(Movie movie, Fixed rate) {
    onPlayback(movie, 0, [&](MovieRecord&, MoviePlayback& p) {
        // The result comes from GetMoviesError, so the time base's own refusal reaches the caller.
        // rateChanged runs only after onPlayback has returned.
        SetTimeBaseRate(p.timeBase, rate);
        result(GetMoviesError());
        return 0;
    });
    rateChanged(rate);
}

Fixed GetMoviePreferredRate(Movie movie) {
    return onPlayback(movie, Fixed(0), [](MovieRecord&, MoviePlayback& p) {
        result(noErr);
        return p.preferredRate;
    });
}

void SetMoviePreferredRate(Movie movie, Fixed rate) {
    onPlayback(movie, 0, [&](MovieRecord&, MoviePlayback& p) {
        // Only stored here; StartMovie is the call that applies it.
        p.preferredRate = rate;
        result(noErr);
        return 0;
    });
}

void SetMovieMasterTimeBase(Movie movie, TimeBase master, const TimeRecord* slaveZero) {
    onPlayback(movie, 0, [&](MovieRecord& m, MoviePlayback& p) {
        // The error is captured before syncMovieTime, whose time base calls would replace it.
        SetTimeBaseMasterTimeBase(p.timeBase, master, slaveZero);
        const OSErr err = GetMoviesError();
        // The time base may have jumped to the master's time.
        p.syncedTime = m.time;
        syncMovieTime(m);
        result(err);
        return 0;
    });
}

void SetMovieMasterClock(Movie movie, Component clockMeister, const TimeRecord* slaveZero) {
    onPlayback(movie, 0, [&](MovieRecord& m, MoviePlayback& p) {
        // Same ordering as SetMovieMasterTimeBase: keep the error, then adopt the time base's
        // time.
        SetTimeBaseMasterClock(p.timeBase, clockMeister, slaveZero);
        const OSErr err = GetMoviesError();
        p.syncedTime = m.time;
        syncMovieTime(m);
        result(err);
        return 0;
    });
}

void StartMovie(Movie movie) {
    // The preferred rate is returned so rateChanged can act on it. An unknown movie yields the
    // fallback 0, and rateChanged then does nothing.
    const Fixed rate = onPlayback(movie, Fixed(0), [](MovieRecord& m, MoviePlayback& p) {
        m.active = true;
        SetTimeBaseRate(p.timeBase, p.preferredRate);
        result(GetMoviesError());
        return p.preferredRate;
    });
    rateChanged(rate);
}

void StopMovie(Movie movie) {
    onPlayback(movie, 0, [](MovieRecord&, MoviePlayback& p) {
        // The rate drops to 0 and the time stays where the time base stopped; rateChanged is not
        // needed for a zero rate.
        SetTimeBaseRate(p.timeBase, 0);
        result(GetMoviesError());
        return 0;
    });
}

void GoToBeginningOfMovie(Movie movie) {
    setTime(movie, false);
}

void GoToEndOfMovie(Movie movie) {
    setTime(movie, true);
}

Boolean IsMovieDone(Movie movie) {
    return onPlayback(movie, Boolean(true), [](MovieRecord& m, MoviePlayback& p) {
        const Fixed rate = GetTimeBaseRate(p.timeBase);
        result(noErr);
        // A movie playing backward is done at 0; one playing forward or stopped is done at or past
        // its duration. An unknown movie counts as done.
        return Boolean(rate < 0 ? m.time <= 0 : m.time >= movieDuration(m));
    });
}

OSErr PrerollMovie(Movie movie, TimeValue time, Fixed) {
    // Only a negative time is refused; the rate argument is ignored.
    return onRecord(movie, invalidMovie, [&](MovieRecord&) { return result(time < 0 ? paramErr : noErr); });
}

int16_t GetMovieVolume(Movie movie) {
    return onPlayback(movie, int16_t(0), [](MovieRecord&, MoviePlayback& p) {
        result(noErr);
        return p.volume;
    });
}

void SetMovieVolume(Movie movie, int16_t volume) {
    onPlayback(movie, 0, [&](MovieRecord&, MoviePlayback& p) {
        p.volume = volume;
        // The sign of the volume doubles as the mute flag shared with the audio properties. A
        // non-negative volume unmutes, and -256 mutes at a magnitude of 256.
        p.muted = volume < 0;
        result(noErr);
        return 0;
    });
}

int16_t GetMoviePreferredVolume(Movie movie) {
    return onPlayback(movie, int16_t(0), [](MovieRecord&, MoviePlayback& p) {
        result(noErr);
        return p.preferredVolume;
    });
}

void SetMoviePreferredVolume(Movie movie, int16_t volume) {
    onPlayback(movie, 0, [&](MovieRecord&, MoviePlayback& p) {
        // Stored only; nothing in the playback path reads it.
        p.preferredVolume = volume;
        result(noErr);
        return 0;
    });
}

// ---------------------------------------------------------------------------------------------
// Audio contexts.

struct OpaqueQTAudioContext {
    // The creator holds the first reference.
    std::atomic<int32_t> count{1};
    CFStringRef deviceUID = nullptr; // retained; null: the default device
};

namespace {

// Function-local statics are built on first use. Every live context is registered in the set, so
// retain and release refuse pointers they did not make without touching their memory.
std::mutex& contextsMutex() {
    static std::mutex m;
    return m;
}
std::unordered_set<QTAudioContextRef>& contexts() {
    static std::unordered_set<QTAudioContextRef> all;
    return all;
}
bool isContext(QTAudioContextRef c) {
    std::lock_guard<std::mutex> lock(contextsMutex());
    return contexts().count(c) != 0;
}

} // namespace

// The out pointer is cleared first, so any failure leaves it null. A non-null device UID must be a
// CFString. The allocator and options are ignored. The context is registered before it is
// returned.
OSStatus QTAudioContextCreateForAudioDevice(CFAllocatorRef, CFStringRef audioDeviceUID, CFDictionaryRef,
                                            QTAudioContextRef* newAudioContext) {
    if (newAudioContext) *newAudioContext = nullptr;
    if (!newAudioContext) return paramErr;
    if (audioDeviceUID && CFGetTypeID(audioDeviceUID) != CFStringGetTypeID()) return paramErr;
    std::unique_ptr<OpaqueQTAudioContext> made;
    if (makeOwned(made) != noErr) return memFullErr;
    auto* c = made.release();
    if (audioDeviceUID) c->deviceUID = static_cast<CFStringRef>(CFRetain(audioDeviceUID));
    {
        std::lock_guard<std::mutex> lock(contextsMutex());
        contexts().insert(c);
    }
    *newAudioContext = c;
    return noErr;
}

QTAudioContextRef QTAudioContextRetain(QTAudioContextRef context) {
    // An unknown or null context yields null, and SetMovieAudioContext uses that to refuse it.
    if (!isContext(context)) return nullptr;
    context->count.fetch_add(1);
    return context;
}

void QTAudioContextRelease(QTAudioContextRef context) {
    {
        std::lock_guard<std::mutex> lock(contextsMutex());
        if (!contexts().count(context)) return;
        // The decrement and the removal from the set happen under one lock, so a concurrent retain
        // cannot find a context that is about to be freed. The UID is released and the memory
        // freed after the lock is dropped.
        if (context->count.fetch_sub(1) != 1) return;
        contexts().erase(context);
    }
    if (context->deviceUID) CFRelease(context->deviceUID);
    delete context;
}

OSStatus SetMovieAudioContext(Movie movie, QTAudioContextRef audioContext) {
    // A null context is allowed and clears the movie's context. A non-null one is retained before
    // the swap, so the movie holds its own reference.
    if (audioContext && !QTAudioContextRetain(audioContext)) {
        // Still tell an unknown movie from an unknown context.
        return onRecord(movie, invalidMovie, [](MovieRecord&) { return result(paramErr); });
    }
    const OSErr err = onPlayback(movie, invalidMovie, [&](MovieRecord&, MoviePlayback& p) {
        // After the swap, the local variable holds the movie's previous context, whose reference
        // is released below.
        std::swap(p.audioContext, audioContext);
        return result(noErr);
    });
    // The context given back (the one replaced, or the new one when the movie was refused).
    if (audioContext) QTAudioContextRelease(audioContext);
    return err;
}

OSStatus GetMovieAudioContext(Movie movie, QTAudioContextRef* audioContext) {
    // The context is returned without a retain, so the caller does not own it. A null out pointer
    // gives paramErr for a known movie only.
    if (audioContext) *audioContext = nullptr;
    if (!audioContext) return onRecord(movie, invalidMovie, [](MovieRecord&) { return result(paramErr); });
    return onPlayback(movie, invalidMovie, [&](MovieRecord&, MoviePlayback& p) {
        *audioContext = p.audioContext;
        return result(noErr);
    });
}
