// Tests of the QuickTime loader: absent and failed starts, a single start, the VR manager,
// versions and folders.
#include "VUXKelvo.h"

#include "PlatformSystem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using VUX::VUXQT::VUXQTLoader;

// The loader keeps its state for the whole process, as it does in a host: the tests below are
// written to hold whether they run alone or one after the other in this order.

int gGestaltQTAsks = 0;
// Counts only QuickTime selector queries, answers 0 and reports the selector as undefined, so the
// toolbox looks absent.
OSErr failingGestalt(OSType selector, SInt32* response) {
    if (selector == gestaltQuickTime) ++gGestaltQTAsks;
    *response = 0;
    return gestaltUndefSelectorErr;
}

// The loader later reports this code as its error.
OSErr failingEnterMovies() {
    return -108;
}

// Installs a Gestalt handler for the scope and restores the previous one on exit, including an
// early exit through GTEST_SKIP.
struct GestaltScope {
    explicit GestaltScope(platform::GestaltHandler h) : previous(platform::setGestaltHandler(h)) {}
    ~GestaltScope() { platform::setGestaltHandler(previous); }
    platform::GestaltHandler previous;
};

// An absent toolbox is not cached: the call in the if and the one in the check each query Gestalt,
// which gives 2. With no toolbox, initQuickTime never calls EnterMovies.
TEST(VUXQTLoader, AnAbsentToolboxIsAskedForAgain) {
    GestaltScope scope(failingGestalt);
    const int before = gGestaltQTAsks;
    if (VUXQTLoader::libraryVersion() != 0) GTEST_SKIP() << "the version was cached by an earlier test";
    EXPECT_EQ(VUXQTLoader::libraryVersion(), 0u);
    EXPECT_EQ(gGestaltQTAsks - before, 2);
    const int32_t starts = platform::enterMoviesCallCount();
    EXPECT_FALSE(VUXQTLoader::initQuickTime());
    EXPECT_EQ(platform::enterMoviesCallCount(), starts); // nothing to start
}

TEST(VUXQTLoader, AFailedStartIsTriedAgain) {
    // The handler is restored before the skip check, so later tests always see the normal one.
    platform::EnterMoviesHandler previous = platform::setEnterMoviesHandler(failingEnterMovies);
    const bool started = VUXQTLoader::initQuickTime();
    platform::setEnterMoviesHandler(previous);
    if (started) GTEST_SKIP() << "started by an earlier test";
    EXPECT_EQ(VUXQTLoader::error(), -108);
    // After a failure a new call starts again, and success resets the error to 0.
    EXPECT_TRUE(VUXQTLoader::initQuickTime());
    EXPECT_EQ(VUXQTLoader::error(), 0);
}

TEST(VUXQTLoader, StartsTheToolboxOnce) {
    EXPECT_TRUE(VUXQTLoader::initQuickTime());
    // A second start leaves the EnterMovies call count unchanged.
    const int32_t starts = platform::enterMoviesCallCount();
    EXPECT_TRUE(VUXQTLoader::initQuickTime());
    EXPECT_TRUE(VUXQTLoader::isQuickTimeLoaded());
    EXPECT_EQ(platform::enterMoviesCallCount(), starts);
    // The version is this layer's, and once known it is not asked for again.
    EXPECT_EQ(VUXQTLoader::libraryVersion(), uint32_t(platform::kMovieToolboxVersion));
    // With the version now cached, even a failing Gestalt handler does not change the answer.
    GestaltScope scope(failingGestalt);
    EXPECT_EQ(VUXQTLoader::libraryVersion(), uint32_t(platform::kMovieToolboxVersion));
}

// Without the manager, both initQuickTimeVR and libraryVRVersion leave the Gestalt error in
// error(), and terminating returns 0.
TEST(VUXQTLoader, VirtualRealityManager) {
    // This layer has none: the Gestalt error is kept.
    EXPECT_FALSE(VUXQTLoader::initQuickTimeVR());
    EXPECT_EQ(VUXQTLoader::error(), gestaltUndefSelectorErr);
    EXPECT_EQ(VUXQTLoader::libraryVRVersion(), 0u);
    EXPECT_EQ(VUXQTLoader::error(), gestaltUndefSelectorErr);
    EXPECT_EQ(VUXQTLoader::terminateQuickTimeVR(), 0);

    // Answers only the manager's attribute and version selectors. The loader then reports the
    // manager as available and loaded, returns that version and clears the error.
    GestaltScope scope([](OSType selector, SInt32* response) -> OSErr {
        if (selector == gestaltQTVRMgrAttr)
            *response = 1;
        else if (selector == gestaltQTVRMgrVers)
            *response = 0x0250;
        else
            return gestaltUndefSelectorErr;
        return noErr;
    });
    EXPECT_TRUE(VUXQTLoader::isQuickTimeVRAvailable());
    EXPECT_TRUE(VUXQTLoader::isQuickTimeVRLoaded());
    EXPECT_EQ(VUXQTLoader::libraryVRVersion(), 0x0250u);
    EXPECT_EQ(VUXQTLoader::error(), 0);
}

TEST(VUXQTLoader, VersionsAndFolders) {
    EXPECT_EQ(VUX::VUXQT::VUXKelvoLibraryVersion(), 0x06708000u);
    EXPECT_STREQ(VUX::VUXQT::VUXKelvoLibraryVersionStr(), "6.7.0");

    std::unique_ptr<VUX::VUXCString> system(VUXQTLoader::qtSystemDirectoryPath());
    EXPECT_STREQ(system->data(), "/System/");
    // The length is that of "/System/", 8 characters.
    EXPECT_EQ(system->length(), 8);
    std::unique_ptr<VUX::VUXCString> extensions(VUXQTLoader::qtExtensionsDirectoryPath());
    EXPECT_STREQ(extensions->data(), "/System/Library/QuickTime/");

    // This layer has neither a movie player nor a components folder.
    EXPECT_EQ(VUXQTLoader::qtApplicationDirectoryPath(), nullptr);
    // Each missing folder gives its own error: kLSApplicationNotFoundErr for the player and fnfErr
    // for the components.
    EXPECT_EQ(VUXQTLoader::error(), kLSApplicationNotFoundErr);
    EXPECT_EQ(VUXQTLoader::qtComponentsDirectoryPath(), nullptr);
    EXPECT_EQ(VUXQTLoader::error(), fnfErr);

    // Where the platform knows them, the paths come through.
    auto previousApp = platform::setApplicationHandler(
        [](OSType, CFStringRef bundleID, CFStringRef, FSRef*, CFURLRef* url) -> OSStatus {
            // A null bundle ID, or one that does not fit 64 bytes as UTF-8, is refused with
            // paramErr.
            char id[64];
            if (!bundleID || !CFStringGetCString(bundleID, id, sizeof id, kCFStringEncodingUTF8))
                return paramErr;
            CFStringRef path =
                CFStringCreateWithCString(nullptr, "/Applications/Movie Player.app", kCFStringEncodingUTF8);
            *url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
            // The string is released once the URL has been made from it. The URL goes to the
            // caller through the out parameter.
            CFRelease(path);
            return noErr;
        });
    std::unique_ptr<VUX::VUXCString> app(VUXQTLoader::qtApplicationDirectoryPath());
    platform::setApplicationHandler(previousApp);
    ASSERT_NE(app, nullptr);
    // The loader returns the application's parent folder with a trailing slash, not the bundle
    // path itself.
    EXPECT_STREQ(app->data(), "/Applications/");
    EXPECT_EQ(VUXQTLoader::error(), 0);

    auto previousFolder =
        platform::setFolderHandler([](int16_t vRefNum, OSType type, Boolean create, FSRef* ref) -> OSErr {
            // The folder handler only answers the components folder type, on the appropriate disk,
            // without creating it. Its path comes back unchanged, with no trailing slash added.
            if (vRefNum != kOnAppropriateDisk || type != kQuickTimeComponentsFolderType || create)
                return paramErr;
            std::strcpy(ref->path, "/Library/QuickTime");
            return noErr;
        });
    std::unique_ptr<VUX::VUXCString> components(VUXQTLoader::qtComponentsDirectoryPath());
    platform::setFolderHandler(previousFolder);
    ASSERT_NE(components, nullptr);
    EXPECT_STREQ(components->data(), "/Library/QuickTime");
}

} // namespace
