// Preloaded into host processes of the batch tests: the wall clock stands still at one instant
// (2026-01-02 03:04:05 UTC), so that two runs of the same script write the same dates, times and
// anonymous identifiers. Monotonic clocks go on as they are. Never used by the product.
#include <ctime>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

namespace {
constexpr time_t kInstant = 1767323045;
}

// Exported whatever the build's default visibility: a hidden one would never stand in for libc's.
extern "C" __attribute__((visibility("default"))) time_t time(time_t* out) {
    if (out) *out = kInstant;
    return kInstant;
}

extern "C" __attribute__((visibility("default"))) int gettimeofday(struct timeval* tv, void*) {
    tv->tv_sec = kInstant;
    tv->tv_usec = 0;
    return 0;
}

extern "C" __attribute__((visibility("default"))) int clock_gettime(clockid_t clock, struct timespec* ts) {
    if (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE) {
        ts->tv_sec = kInstant;
        ts->tv_nsec = 0;
        return 0;
    }
    return int(syscall(SYS_clock_gettime, clock, ts));
}
