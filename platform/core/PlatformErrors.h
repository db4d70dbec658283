// The last error of the movie toolbox calls (atom containers included), as GetMoviesError()
// answers it. Every call of the layer sets it. The sticky error keeps the first error since it
// was last cleared, so that a caller can run a series of calls and look once at the end.
#pragma once

#include "PlatformTypes.h"

OSErr GetMoviesError();

// The first movie-toolbox error since the sticky error was last cleared.
OSErr GetMoviesStickyError();
void ClearMoviesStickyError();

namespace platform {
struct MoviesErrors {
    OSErr last = noErr;
    OSErr sticky = noErr;
};
// The calling thread's errors (defined in PlatformErrors.cpp). Every call of the layer sets them,
// so the setter below is inlined into each: its initial value is a constant, so that no call
// asks whether the thread's copy was made yet.
extern constinit thread_local MoviesErrors gMoviesErrors __attribute__((tls_model("initial-exec")));

inline OSErr setMoviesError(OSErr err) {
    MoviesErrors& e = gMoviesErrors;
    if (err != noErr && e.sticky == noErr) e.sticky = err;
    return e.last = err;
}
} // namespace platform
