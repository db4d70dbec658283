// The process's system clock in nanoseconds: steady by default, or a manual clock a test moves.
#include "PlatformClock.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace platform {

namespace {
// Null stands for the steady clock. The pointer is atomic so that a clock installed on one thread
// is seen by the others.
std::atomic<Clock*> gSystemClock{nullptr};
}

Clock::~Clock() = default;

int64_t SteadyClock::nowNanoseconds() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Sleeps only when the deadline is still ahead; a deadline already past returns at once.
void SteadyClock::waitUntil(int64_t ns) {
    int64_t now = nowNanoseconds();
    if (ns > now) std::this_thread::sleep_for(std::chrono::nanoseconds(ns - now));
}

// Never blocks; it moves the manual time forward to `ns` and never back. A failed exchange reloads
// `current`, so a larger time stored by another thread is kept.
void ManualClock::waitUntil(int64_t ns) {
    int64_t current = _now.load();
    while (ns > current && !_now.compare_exchange_weak(current, ns)) {
    }
}

void ManualClock::advance(double seconds) {
    // The negated test also refuses NaN, not only zero and negative values.
    if (!(seconds > 0.0)) return;
    advanceNanoseconds(secondsToNanoseconds(seconds));
}

void ManualClock::advanceNanoseconds(int64_t ns) {
    if (ns <= 0) return;
    // Saturates, so an advance near the end of the range stops at INT64_MAX.
    waitUntil(saturatingAdd(_now.load(), ns));
}

void ManualClock::advanceMilliseconds(int64_t ms) {
    if (ms <= 0) return;
    // A count of milliseconds too large to convert to nanoseconds becomes INT64_MAX.
    advanceNanoseconds(ms > INT64_MAX / 1000000 ? INT64_MAX : ms * 1000000);
}

Clock& steadyClock() {
    static SteadyClock clock;
    return clock;
}

Clock& systemClock() {
    Clock* c = gSystemClock.load();
    return c ? *c : steadyClock();
}

void setSystemClock(Clock* clock) {
    gSystemClock.store(clock);
}

// The clock that was current is restored on destruction, so nested scopes must end in the reverse
// order of their creation.
ScopedSystemClock::ScopedSystemClock(Clock& clock) : _previous(gSystemClock.load()) {
    setSystemClock(&clock);
}

ScopedSystemClock::~ScopedSystemClock() {
    setSystemClock(_previous);
}

int64_t secondsToNanoseconds(double seconds) {
    if (std::isnan(seconds)) return 0;
    double ns = std::round(seconds * 1e9);
    // 9.2e18 lies just below INT64_MAX, so the cast that follows cannot overflow. For example, 1.5
    // seconds gives 1500000000.
    if (ns >= 9.2e18) return INT64_MAX;
    if (ns <= -9.2e18) return INT64_MIN;
    return int64_t(ns);
}

int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t r;
    // On overflow the result saturates toward the sign of `b`.
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

} // namespace platform
