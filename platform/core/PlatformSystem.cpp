// Gestalt, EnterMovies, special folders and application look-up, each replaceable by a test.
#include "PlatformSystem.h"

#include <algorithm>
#include <sched.h>
#include <thread>
#include <utility>

namespace {

// The answers used while no Gestalt handler is installed.
OSErr builtInGestalt(OSType selector, SInt32* response) {
    switch (selector) {
    case gestaltQuickTime:
        *response = platform::kMovieToolboxVersion;
        return noErr;
    case gestaltSystemVersion:
        *response = platform::kSystemVersion;
        return noErr;
    default:
        return gestaltUndefSelectorErr;
    }
}

OSErr builtInEnterMovies() {
    return noErr;
}

OSErr builtInFindFolder(int16_t, OSType, Boolean, FSRef*) {
    return fnfErr;
}

OSStatus builtInFindApplication(OSType, CFStringRef, CFStringRef, FSRef*, CFURLRef*) {
    return kLSApplicationNotFoundErr;
}

// A null handler means this layer's own answer is used. Each setter swaps in its argument and
// returns the previous handler, so a test can put it back.
platform::GestaltHandler gGestalt = nullptr;
platform::EnterMoviesHandler gEnterMovies = nullptr;
platform::FolderHandler gFindFolder = nullptr;
platform::ApplicationHandler gFindApplication = nullptr;
// Counts every EnterMovies call, including calls that go to a replacement handler.
int32_t gEnterMoviesCalls = 0;

} // namespace

// response is set to 0 before dispatch, so an unknown selector, or a handler that leaves it alone,
// yields 0.
OSErr Gestalt(OSType selector, SInt32* response) {
    if (!response) return paramErr;
    *response = 0;
    return gGestalt ? gGestalt(selector, response) : builtInGestalt(selector, response);
}

OSErr EnterMovies() {
    ++gEnterMoviesCalls;
    return gEnterMovies ? gEnterMovies() : builtInEnterMovies();
}

OSErr FSFindFolder(int16_t vRefNum, OSType folderType, Boolean createFolder, FSRef* foundRef) {
    if (!foundRef) return paramErr;
    return gFindFolder ? gFindFolder(vRefNum, folderType, createFolder, foundRef)
                       : builtInFindFolder(vRefNum, folderType, createFolder, foundRef);
}

// The URL is nulled before any check, so the caller never sees a stale value, not even on
// paramErr. At least one of the two outputs must be asked for.
OSStatus LSFindApplicationForInfo(OSType creator, CFStringRef bundleID, CFStringRef name, FSRef* outAppRef,
                                  CFURLRef* outAppURL) {
    if (outAppURL) *outAppURL = nullptr;
    if (!outAppRef && !outAppURL) return paramErr;
    return gFindApplication ? gFindApplication(creator, bundleID, name, outAppRef, outAppURL)
                            : builtInFindApplication(creator, bundleID, name, outAppRef, outAppURL);
}

namespace platform {

GestaltHandler setGestaltHandler(GestaltHandler handler) {
    return std::exchange(gGestalt, handler);
}

EnterMoviesHandler setEnterMoviesHandler(EnterMoviesHandler handler) {
    return std::exchange(gEnterMovies, handler);
}

int32_t enterMoviesCallCount() {
    return gEnterMoviesCalls;
}

FolderHandler setFolderHandler(FolderHandler handler) {
    return std::exchange(gFindFolder, handler);
}

ApplicationHandler setApplicationHandler(ApplicationHandler handler) {
    return std::exchange(gFindApplication, handler);
}

// hardware_concurrency may return 0, hence the floor of 1. On Linux, when the affinity mask can be
// read, its count replaces that figure, so a process pinned to 2 of 8 cores reports 2.
uint32_t usableCores() {
    uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
#ifdef __linux__
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        cores = uint32_t(std::max(1, CPU_COUNT(&allowed)));
#endif
    return cores;
}

} // namespace platform
