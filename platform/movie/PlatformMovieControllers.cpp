// Each controller keeps its state in a table of this file, keyed by the instance the component
// manager made; the manager's open and close callbacks add and remove the entries. The movie
// calls a controller makes run outside the table's lock, on a copy of the state taken under it.
#include "PlatformMovieControllers.h"
#include "PlatformMoviePlayback.h"

#include "PlatformComponents.h"
#include "PlatformFixed.h"
#include "PlatformMovieModel.h"
#include "PlatformOwned.h"
#include "PlatformPendingCalls.h"

#include <map>
#include <mutex>
#include <new>

namespace {

// Per-instance controller state. The movie is referenced, not owned.
struct Controller {
    Movie movie = nullptr;
    Rect bounds{0, 0, 0, 0};
    int32_t flags = 0;
    bool editing = false;
    // Only mcActionPlay sets this, so it does not reflect rates set on the movie by other calls.
    Fixed rate = 0;
    bool looping = false;
    bool palindrome = false;
};

struct Table {
    std::mutex mutex;
    std::map<ComponentInstance, Controller> controllers;
};

Table& table() {
    static Table* t = new Table(); // lives as long as the process, as the component does
    return *t;
}

// The component manager calls this when an instance opens. The entry starts in default state, and
// NewMovieController fills it in. A repeated instance value is overwritten.
OSErr openController(void*, Component, ComponentInstance* instance) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    try {
        t.controllers[*instance] = Controller{};
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    return noErr;
}

// Erasing an instance that is not in the table does nothing.
OSErr closeController(void*, ComponentInstance instance) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.controllers.erase(instance);
    return noErr;
}

// Answers 0 to the can-do query and refuses every other selector. The MC entry points below use
// the table directly rather than this dispatch.
ComponentResult dispatchController(void*, ComponentInstance, int32_t selector, void* params) {
    if (selector == kComponentCanDoSelect) return 0;
    (void)params;
    return badComponentSelector;
}

// NewMovieController and the installer below both call this, and call_once registers the component
// only once.
void installControllerComponent() {
    static std::once_flag once;
    std::call_once(once, [] {
        OwnedHandle icon(platform::newPlainIconSuite(0xFFD8E0F0u, 0xFF303850u));
        platform::ComponentCallbacks callbacks;
        callbacks.open = openController;
        callbacks.close = closeController;
        callbacks.dispatch = dispatchController;
        platform::registerComponent(
            {MovieControllerComponentType, 0, platform::kVendorCode, cmpThreadSafe, 0}, "Movie Controller",
            "Holds a movie for its caller: selection, current time, stepping and play "
            "rate; draws no controller bar",
            icon.get(), callbacks, nullptr);
    });
}

// Registered before anybody looks for a controller component.
const bool kInstallerAdded = platform::addComponentInstaller(installControllerComponent);

// A copy of the controller's state; false for an instance that is not a controller.
bool stateOf(MovieController mc, Controller& out) {
    // A null controller is never looked up.
    if (!mc) return false;
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.controllers.find(mc);
    if (it == t.controllers.end()) return false;
    // The copy lets callers make movie calls after the lock is released, though it can go stale if
    // another thread updates the entry.
    out = it->second;
    return true;
}

// change runs under the table lock, so it must not call stateOf or update, because the mutex is
// not recursive.
template <class F> bool update(MovieController mc, F change) {
    if (!mc) return false;
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.controllers.find(mc);
    if (it == t.controllers.end()) return false;
    change(it->second);
    return true;
}

int64_t wideValue(const wide& w) {
    // hi fills the upper 32 bits and lo the lower. Example: hi -1 with lo 0xFFFFFFFF gives -1.
    return int64_t((uint64_t(uint32_t(w.hi)) << 32) | w.lo);
}

wide toWide(int64_t v) {
    // The inverse of wideValue: the low 32 bits go to lo and the high 32 bits to hi.
    return wide{uint32_t(uint64_t(v)), int32_t(uint64_t(v) >> 32)};
}

// A time record's time in the movie's scale (a record of scale 0 is in it already); false when
// it cannot be a 32-bit movie time.
bool movieTimeOf(const TimeRecord& record, TimeScale movieScale, TimeValue& out) {
    int64_t v = wideValue(record.value);
    // A scale of 0, or the movie's own scale, leaves the value unconverted. A negative scale is
    // refused.
    if (record.scale > 0 && record.scale != movieScale) {
        // Values beyond kMaxTime in magnitude are refused before they reach convertTime.
        if (v > platform::movie::kMaxTime || v < -platform::movie::kMaxTime) return false;
        v = platform::movie::convertTime(v, record.scale, movieScale);
    } else if (record.scale < 0) {
        return false;
    }
    // The result must also fit a 32-bit TimeValue after conversion.
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = TimeValue(v);
    return true;
}

// Steps the movie's time `steps` frames (or samples when a track has no frames) on or back.
ComponentResult step(Movie movie, int32_t steps) {
    TimeValue now = GetMovieTime(movie, nullptr);
    if (OSErr err = GetMoviesError()) return err;
    // The sign of steps picks the search direction. Each iteration moves one interesting time.
    const Fixed rate = steps < 0 ? -fixed1 : fixed1;
    // The count is widened to 64 bits, so negating INT32_MIN cannot overflow.
    for (int64_t n = steps < 0 ? -int64_t(steps) : steps; n > 0; --n) {
        TimeValue next = -1;
        GetMovieNextInterestingTime(movie, nextTimeStep, 0, nullptr, now, rate, &next, nullptr);
        // An error or no further time (next < 0) stops early, so stepping past the end stops at
        // the last time reached.
        if (GetMoviesError() != noErr || next < 0) break;
        now = next;
    }
    // The time is set to wherever stepping stopped, and the result is this call's error.
    SetMovieTimeValue(movie, now);
    return GetMoviesError();
}

ComponentResult setSelection(Movie movie, const TimeRecord* record, bool begin) {
    if (!record) return paramErr;
    const TimeScale scale = GetMovieTimeScale(movie);
    if (OSErr err = GetMoviesError()) return err;
    TimeValue value = 0;
    // A record that cannot be a movie time is refused and leaves the selection unchanged.
    if (!movieTimeOf(*record, scale, value)) return paramErr;
    TimeValue start = 0, duration = 0;
    GetMovieSelection(movie, &start, &duration);
    // Only one field changes. Setting the begin keeps the old duration, so the end point moves
    // with it.
    if (begin)
        start = value;
    else
        duration = value;
    SetMovieSelection(movie, start, duration);
    return GetMoviesError();
}

ComponentResult getSelection(Movie movie, TimeRecord* record, bool begin) {
    if (!record) return paramErr;
    const TimeScale scale = GetMovieTimeScale(movie);
    if (OSErr err = GetMoviesError()) return err;
    TimeValue start = 0, duration = 0;
    GetMovieSelection(movie, &start, &duration);
    // Returned in the movie's own scale, with no time base.
    record->value = toWide(begin ? start : duration);
    record->scale = scale;
    record->base = nullptr;
    return noErr;
}

template <class T> T pointerValue(void* params) {
    // Some actions pass their value in the pointer itself rather than pointing to it.
    return T(reinterpret_cast<intptr_t>(params));
}

} // namespace

MovieController NewMovieController(Movie theMovie, const Rect* movieRect, int32_t someFlags) {
    // A movie that onRecord does not know gives null before any component is opened.
    if (!platform::movie::onRecord(theMovie, false, [](platform::movie::MovieRecord&) { return true; }))
        return nullptr;
    installControllerComponent();
    // Opening the instance runs openController, which creates the table entry that update fills
    // below.
    MovieController mc = OpenDefaultComponent(MovieControllerComponentType, 0);
    if (!mc) {
        // Any failure to open is reported as memFullErr.
        platform::setMoviesError(memFullErr);
        return nullptr;
    }
    update(mc, [&](Controller& c) {
        c.movie = theMovie;
        c.flags = someFlags;
        if (movieRect) c.bounds = *movieRect;
    });
    platform::setMoviesError(noErr);
    return mc;
}

void DisposeMovieController(MovieController mc) {
    Controller c;
    // Only instances in the table are closed. Closing runs closeController, which removes the
    // entry.
    if (stateOf(mc, c)) CloseComponent(mc);
}

ComponentResult MCSetMovie(MovieController mc, Movie theMovie, WindowRef, Point) {
    Controller c;
    if (!stateOf(mc, c)) return badComponentInstance;
    // A null movie is accepted and detaches the controller.
    if (theMovie &&
        !platform::movie::onRecord(theMovie, false, [](platform::movie::MovieRecord&) { return true; }))
        return invalidMovie;
    // The entry is checked again, since the controller may have closed since stateOf.
    if (!update(mc, [&](Controller& s) { s.movie = theMovie; })) return badComponentInstance;
    return noErr;
}

Movie MCGetIndMovie(MovieController mc, int16_t index) {
    Controller c;
    // A controller holds one movie, so only index 0 returns it.
    if (!stateOf(mc, c) || index != 0) return nullptr;
    return c.movie;
}

ComponentResult MCMovieChanged(MovieController mc, Movie m) {
    Controller c;
    if (!stateOf(mc, c)) return badComponentInstance;
    // Changes to any other movie are ignored.
    if (!m || m != c.movie) return noErr;
    // An edit may have shortened the movie: the time and the selection stay inside it.
    return platform::movie::onRecord(m, OSErr(invalidMovie), [](platform::movie::MovieRecord& r) {
        // Clamps the selection to the new duration. Example: duration 100, start 80, length 50
        // give start 80, length 20. Start 150 gives start 100, length 0.
        platform::movie::keepTimeInMovie(r);
        const int64_t duration = platform::movie::movieDuration(r);
        r.selectionStart = std::min(r.selectionStart, duration);
        r.selectionDuration = std::min(r.selectionDuration, duration - r.selectionStart);
        return platform::movie::result(noErr);
    });
}

int32_t MCIsEditingEnabled(MovieController mc) {
    Controller c;
    return stateOf(mc, c) && c.editing ? 1 : 0;
}

ComponentResult MCEnableEditing(MovieController mc, Boolean enabled) {
    return update(mc, [&](Controller& c) { c.editing = enabled != 0; }) ? ComponentResult(noErr)
                                                                        : badComponentInstance;
}

ComponentResult MCDoAction(MovieController mc, int16_t action, void* params) {
    Controller c;
    if (!stateOf(mc, c)) return badComponentInstance;
    // Actions on the controller's own state.
    switch (action) {
    case mcActionSetLooping:
        // The flag is the pointer's own value: any non-null pointer enables looping.
        update(mc, [&](Controller& s) { s.looping = pointerValue<intptr_t>(params) != 0; });
        return noErr;
    case mcActionGetLooping:
        // The get actions write through params, so they need a pointer.
        if (!params) return paramErr;
        *static_cast<Boolean*>(params) = c.looping;
        return noErr;
    case mcActionSetLoopIsPalindrome:
        update(mc, [&](Controller& s) { s.palindrome = pointerValue<intptr_t>(params) != 0; });
        return noErr;
    case mcActionGetLoopIsPalindrome:
        if (!params) return paramErr;
        *static_cast<Boolean*>(params) = c.palindrome;
        return noErr;
    case mcActionSetFlags:
        update(mc, [&](Controller& s) { s.flags = pointerValue<int32_t>(params); });
        return noErr;
    case mcActionGetFlags:
        if (!params) return paramErr;
        *static_cast<int32_t*>(params) = c.flags;
        return noErr;
    case mcActionGetPlayRate:
        // No action here sets the rate. Only mcActionPlay stores it, and only after the movie
        // accepts it.
        if (!params) return paramErr;
        *static_cast<Fixed*>(params) = c.rate;
        return noErr;
    default:
        break;
    }
    // Actions on the movie.
    switch (action) {
    case mcActionIdle:
    case mcActionPlay:
    case mcActionGoToTime:
    case mcActionStep:
    case mcActionSetSelectionBegin:
    case mcActionSetSelectionDuration:
    case mcActionGetSelectionBegin:
    case mcActionGetSelectionDuration:
        break;
    default:
        return badComponentSelector;
    }
    // Every movie action fails with invalidMovie while no movie is attached.
    if (!c.movie) return invalidMovie;
    switch (action) {
    case mcActionIdle:
        return MCIdle(mc);
    case mcActionPlay: {
        const Fixed rate = pointerValue<Fixed>(params);
        SetMovieRate(c.movie, rate);
        if (OSErr err = GetMoviesError()) return err;
        update(mc, [&](Controller& s) { s.rate = rate; });
        return noErr;
    }
    case mcActionGoToTime: {
        if (!params) return paramErr;
        const TimeScale scale = GetMovieTimeScale(c.movie);
        if (OSErr err = GetMoviesError()) return err;
        TimeValue t = 0;
        if (!movieTimeOf(*static_cast<const TimeRecord*>(params), scale, t)) return paramErr;
        // Negative times are clamped to 0.
        SetMovieTimeValue(c.movie, std::max<TimeValue>(t, 0));
        return GetMoviesError();
    }
    case mcActionStep:
        // The step count is the pointer's value. A count of 0 re-sets the current time.
        return step(c.movie, pointerValue<int32_t>(params));
    case mcActionSetSelectionBegin:
        return setSelection(c.movie, static_cast<const TimeRecord*>(params), true);
    case mcActionSetSelectionDuration:
        return setSelection(c.movie, static_cast<const TimeRecord*>(params), false);
    case mcActionGetSelectionBegin:
        return getSelection(c.movie, static_cast<TimeRecord*>(params), true);
    case mcActionGetSelectionDuration:
        return getSelection(c.movie, static_cast<TimeRecord*>(params), false);
    default:
        return badComponentSelector;
    }
}

TimeValue MCGetCurrentTime(MovieController mc, TimeScale* scale) {
    // Zeroed first. On failure the result is 0 and the scale stays 0, which tells a failure apart
    // from a real time of 0.
    if (scale) *scale = 0;
    Controller c;
    if (!stateOf(mc, c) || !c.movie) return 0;
    const TimeScale s = GetMovieTimeScale(c.movie);
    if (GetMoviesError() != noErr) return 0;
    const TimeValue t = GetMovieTime(c.movie, nullptr);
    if (GetMoviesError() != noErr) return 0;
    if (scale) *scale = s;
    return t;
}

ComponentResult MCIdle(MovieController mc) {
    Controller c;
    if (!stateOf(mc, c)) return badComponentInstance;
    // A controller with no movie idles successfully. Otherwise the movie gets one MoviesTask call,
    // and its error is returned.
    if (!c.movie) return noErr;
    MoviesTask(c.movie, 0);
    return GetMoviesError();
}
