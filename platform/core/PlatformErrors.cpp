// The last and the sticky error of the movie toolbox calls, as GetMoviesError() answers them.
#include "PlatformErrors.h"

// Both values of a thread in one small record. Every platform call sets it, so it takes the
// initial-exec model: a plug-in's four bytes fit the static space the loader keeps for libraries
// opened later, and each access is then one instruction instead of a call into the loader.
constinit thread_local platform::MoviesErrors platform::gMoviesErrors
    __attribute__((tls_model("initial-exec")));

OSErr GetMoviesError() {
    return platform::gMoviesErrors.last;
}

OSErr GetMoviesStickyError() {
    return platform::gMoviesErrors.sticky;
}

void ClearMoviesStickyError() {
    platform::gMoviesErrors.sticky = noErr;
}
