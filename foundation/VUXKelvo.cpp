// The QuickTime loader over the platform stand-in (presence, version, once-only start, the VR
// manager and the platform's folders) and the foundation library's own version.
#include "VUXKelvo.h"

#include "VUXQTUtils.h"

#include "PlatformCF.h"
#include "PlatformFiles.h"
#include "PlatformSystem.h"

#include <cstring>
#include <new>

namespace VUX::VUXQT {

namespace {
// The bundle identifier of the platform's movie player application.
const char kMoviePlayerBundleID[] = "com.apple.QuickTimePlayerX";
} // namespace

uint32_t VUXKelvoLibraryVersion() {
    return 0x06708000;
}

const char* VUXKelvoLibraryVersionStr() {
    return "6.7.0";
}

// These statics are shared by every call: the cached version, the startup counter and the last
// platform error.
int32_t VUXQTLoader::_mVersion = 0;
int32_t VUXQTLoader::_mMovieToolboxCounter = 0;
int32_t VUXQTLoader::_mError = 0;

uint32_t VUXQTLoader::libraryVersion() {
    // A version is cached only after a successful query. A failed query leaves zero, so the next
    // call asks again.
    if (_mVersion != 0) return static_cast<uint32_t>(_mVersion);
    SInt32 response = 0;
    if (Gestalt(gestaltQuickTime, &response) != noErr) {
        _mVersion = 0;
        return 0;
    }
    _mVersion = response;
    return static_cast<uint32_t>(_mVersion);
}

bool VUXQTLoader::initQuickTime() {
    // After a successful start, later calls return true at once. A failed start leaves the counter
    // at zero, so a later call tries again.
    if (_mMovieToolboxCounter != 0) return _mMovieToolboxCounter > 0;
    _mError = 0;
    // If the library is missing, the result is false while the error stays zero.
    if (libraryVersion() == 0) return false;
    _mError = EnterMovies();
    if (_mError != noErr) return false;
    _mMovieToolboxCounter = 1;
    return true;
}

bool VUXQTLoader::isQuickTimeLoaded() {
    // Asking whether the library is loaded also starts it if it has not been started.
    return initQuickTime();
}

bool VUXQTLoader::isQuickTimeVRAvailable() {
    SInt32 response = 0;
    _mError = Gestalt(gestaltQTVRMgrAttr, &response);
    // Only bit 0 of the attribute response is tested.
    return _mError == noErr && (response & 1) != 0;
}

bool VUXQTLoader::isQuickTimeVRLoaded() {
    return isQuickTimeVRAvailable();
}

bool VUXQTLoader::initQuickTimeVR() {
    if (isQuickTimeVRAvailable()) return true;
    return isQuickTimeVRAvailable();
}

int32_t VUXQTLoader::terminateQuickTimeVR() {
    return 0;
}

uint32_t VUXQTLoader::libraryVRVersion() {
    SInt32 response = 0;
    _mError = Gestalt(gestaltQTVRMgrVers, &response);
    return _mError == noErr ? static_cast<uint32_t>(response) : 0;
}

int32_t VUXQTLoader::error() {
    return _mError;
}

VUXCString* VUXQTLoader::qtApplicationDirectoryPath() {
    CFStringRef bundleID =
        CFStringCreateWithCString(kCFAllocatorDefault, kMoviePlayerBundleID, kCFStringEncodingUTF8);
    CFURLRef application = nullptr;
    // The lookup result stays in the shared error, whether or not an application was found.
    _mError = LSFindApplicationForInfo(kLSUnknownCreator, bundleID, nullptr, nullptr, &application);
    if (bundleID) CFRelease(bundleID);
    if (!application) return nullptr;
    CFURLRef folder = CFURLCreateCopyDeletingLastPathComponent(kCFAllocatorDefault, application);
    CFRelease(application);
    if (!folder) return nullptr;
    CFStringRef path = CFURLCopyPath(folder);
    CFRelease(folder);
    char* text = nullptr;
    // With release true the conversion takes over the path string. It leaves text null for an
    // empty or failed conversion, and then this method returns null.
    VUXQTUtils::CFStringToCString(path, text, true);
    if (!text) return nullptr;
    auto* result = new (std::nothrow) VUXCString(text);
    delete[] text;
    return result;
}

VUXCString* VUXQTLoader::qtSystemDirectoryPath() {
    // The caller owns the returned string, which is null if allocation fails.
    return new (std::nothrow) VUXCString("/System/");
}

VUXCString* VUXQTLoader::qtExtensionsDirectoryPath() {
    return new (std::nothrow) VUXCString("/System/Library/QuickTime/");
}

VUXCString* VUXQTLoader::qtComponentsDirectoryPath() {
    FSRef folder;
    std::memset(&folder, 0, sizeof folder);
    // The folder error is narrowed to 16 bits before it is stored.
    _mError = static_cast<int16_t>(
        FSFindFolder(kOnAppropriateDisk, kQuickTimeComponentsFolderType, kDontCreateFolder, &folder));
    if (_mError != noErr) return nullptr;
    // The buffer holds 257 zeroed bytes, but only 256 are offered to the path call, so a
    // terminator always remains.
    char* path = new (std::nothrow) char[257]();
    if (!path) return nullptr;
    _mError = FSRefMakePath(&folder, reinterpret_cast<UInt8*>(path), 256);
    if (_mError != noErr) {
        delete[] path;
        return nullptr;
    }
    auto* result = new (std::nothrow) VUXCString(path);
    delete[] path;
    return result;
}

} // namespace VUX::VUXQT
