// Windows as white 32-bit offscreen surfaces with their own event targets, window groups, and
// full-screen display on the main screen.
#include "PlatformWindows.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

// Upper bound for each screen edge, used both by setMainScreenSize and by a size BeginFullScreen
// is asked for.
constexpr int16_t kMaxScreenEdge = 8192;

// A window's record. `port` is its offscreen surface, sized to the content at creation. `bounds`
// can later move but never resize, since SetWindowBounds refuses any size change.
struct Window {
    uint64_t id = 0;
    WindowClass windowClass = 0;
    WindowAttributes attributes = 0;
    Rect bounds{}; // global
    GWorldPtr port = nullptr;
    EventTargetRef target = nullptr;
    WindowGroupRef group = nullptr;
    bool visible = false;
};

// What EndFullScreen needs: the window to dispose of and the screen size to put back.
struct FullScreenState {
    WindowRef window = nullptr;
    int16_t savedWidth = 0;
    int16_t savedHeight = 0;
};

// One lock guards every field. `nextId` numbers windows and full screens alike, so a larger id
// always means begun later.
struct Registry {
    std::mutex lock;
    uint64_t nextId = 1;
    std::unordered_map<uint64_t, std::unique_ptr<Window>> windows;
    std::unordered_map<uint64_t, FullScreenState> fullScreens;
    WindowRef focus = nullptr;
    int16_t screenWidth = 1024;
    int16_t screenHeight = 768;
};

Registry& registry() {
    static Registry* r = new Registry; // never destroyed: windows may outlive static destruction
    return *r;
}

// Turns an id into an opaque handle: id 1 gives 0x20010, id 2 gives 0x20020. idOf reverses it.
template <typename Ref> Ref tokenOf(uint64_t id) {
    return reinterpret_cast<Ref>(uintptr_t(0x20000 + id * 16));
}
template <typename Ref> uint64_t idOf(Ref ref) {
    uintptr_t v = reinterpret_cast<uintptr_t>(ref);
    // Any value below the base maps to id 0. No window or full screen is ever given id 0, since
    // `nextId` starts at 1, so those lookups fail.
    return v < 0x20000 ? 0 : (v - 0x20000) / 16;
}

Window* findWindow(Registry& r, WindowRef ref) {
    auto found = r.windows.find(idOf(ref));
    return found == r.windows.end() ? nullptr : found->second.get();
}

// The window, when `regionCode` names a region whose bounds are the window's own; null with the
// error otherwise.
Window* windowWithBounds(Registry& r, WindowRef ref, WindowRegionCode regionCode, OSStatus& err) {
    Window* w = findWindow(r, ref);
    if (!w) {
        err = errInvalidWindowRef;
        return nullptr;
    }
    // Only the structure, content and global port regions share the window's bounds; every other
    // code gets errWindowRegionCodeInvalid.
    if (regionCode != kWindowStructureRgn && regionCode != kWindowContentRgn &&
        regionCode != kWindowGlobalPortRgn) {
        err = errWindowRegionCodeInvalid;
        return nullptr;
    }
    return w;
}

bool knownClass(WindowClass c) {
    switch (c) {
    case kAlertWindowClass:
    case kMovableAlertWindowClass:
    case kModalWindowClass:
    case kMovableModalWindowClass:
    case kFloatingWindowClass:
    case kDocumentWindowClass:
    case kUtilityWindowClass:
    case kHelpWindowClass:
    case kSheetWindowClass:
    case kToolbarWindowClass:
    case kPlainWindowClass:
    case kOverlayWindowClass:
    case kSheetAlertWindowClass:
    case kAltPlainWindowClass:
    case kSimpleWindowClass:
    case kDrawerWindowClass:
        return true;
    default:
        return false;
    }
}

// Groups are the classes' own: a token per class.
WindowGroupRef groupOfClass(WindowClass c) {
    // The token is 0x1000 plus sixteen times the class, and isGroup accepts only such tokens of a
    // known class. An unknown class gets null.
    return knownClass(c) ? reinterpret_cast<WindowGroupRef>(uintptr_t(0x1000 + c * 16)) : nullptr;
}

bool isGroup(WindowGroupRef g) {
    uintptr_t v = reinterpret_cast<uintptr_t>(g);
    return v >= 0x1000 && (v - 0x1000) % 16 == 0 && knownClass(WindowClass((v - 0x1000) / 16));
}

// Paints every pixel of a 32-bit world with one opaque colour.
void paint(GWorldPtr port, uint8_t red, uint8_t green, uint8_t blue) {
    PixMapHandle pm = GetGWorldPixMap(port);
    const PixMap& map = **pm;
    const int32_t width = map.bounds.right - map.bounds.left;
    const int32_t height = map.bounds.bottom - map.bounds.top;
    for (int32_t y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint8_t*>(map.baseAddr) + size_t(y) * size_t(map.longRowBytes);
        for (int32_t x = 0; x < width; ++x) {
            row[4 * x] = 0xFF;
            row[4 * x + 1] = red;
            row[4 * x + 2] = green;
            row[4 * x + 3] = blue;
        }
    }
}

OSStatus makeWindow(WindowClass windowClass, WindowAttributes attributes, const Rect& bounds,
                    WindowRef* out) {
    // The surface sits at the origin with the content's size; the global position lives only in
    // `bounds`.
    const Rect local{0, 0, int16_t(bounds.bottom - bounds.top), int16_t(bounds.right - bounds.left)};
    GWorldPtr port = nullptr;
    QDErr err = QTNewGWorld(&port, k32ARGBPixelFormat, &local, nullptr, nullptr, 0);
    if (err != noErr) return err;
    paint(port, 0xFF, 0xFF, 0xFF);
    Registry& r = registry();
    uint64_t id;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        id = r.nextId++;
    }
    WindowRef ref = tokenOf<WindowRef>(id);
    auto w = std::make_unique<Window>();
    w->id = id;
    w->windowClass = windowClass;
    w->attributes = attributes;
    w->bounds = bounds;
    w->port = port;
    w->group = groupOfClass(windowClass);
    // The event target is made for the handle before the window is in the map.
    w->target = platform::newWindowEventTarget(ref);
    std::lock_guard<std::mutex> guard(r.lock);
    r.windows[id] = std::move(w);
    *out = ref;
    return noErr;
}

// One field of the window, read under the lock; its zero for a window that is not there.
template <class T> T fieldOf(WindowRef window, T Window::*field) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    Window* w = findWindow(r, window);
    return w ? w->*field : T{};
}

// One field of the window into `out`, read under the lock; paramErr without `out`,
// errInvalidWindowRef for a window that is not there.
template <class T> OSStatus fieldInto(WindowRef window, T Window::*field, T* out) {
    if (!out) return paramErr;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    Window* w = findWindow(r, window);
    if (!w) return errInvalidWindowRef;
    *out = w->*field;
    return noErr;
}

} // namespace

OSStatus CreateNewWindow(WindowClass windowClass, WindowAttributes attributes, const Rect* contentBounds,
                         WindowRef* outWindow) {
    if (outWindow) *outWindow = nullptr;
    // *outWindow is cleared first, so it stays null on every error.
    if (!contentBounds || !outWindow) return paramErr;
    if (!knownClass(windowClass)) return errUnrecognizedWindowClass;
    // Edges are compared in 32 bits: a width past 32767 is refused, not wrapped.
    const int32_t width = int32_t(contentBounds->right) - contentBounds->left;
    const int32_t height = int32_t(contentBounds->bottom) - contentBounds->top;
    // For example, left -20000 and right 20000 give a width of 40000, which is refused. Empty or
    // inverted bounds are refused too.
    if (width <= 0 || height <= 0 || width > INT16_MAX || height > INT16_MAX) return paramErr;
    return makeWindow(windowClass, attributes, *contentBounds, outWindow);
}

// A window that is not there is ignored. Focus on the window is cleared. The event target and
// surface are disposed of after the lock is let go.
void DisposeWindow(WindowRef window) {
    Registry& r = registry();
    std::unique_ptr<Window> w;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        auto found = r.windows.find(idOf(window));
        if (found == r.windows.end()) return;
        w = std::move(found->second);
        r.windows.erase(found);
        if (r.focus == window) r.focus = nullptr;
    }
    platform::disposeWindowEventTarget(w->target);
    DisposeGWorld(w->port);
}

Boolean IsValidWindowPtr(WindowRef window) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return findWindow(r, window) != nullptr;
}

CGrafPtr GetWindowPort(WindowRef window) {
    return fieldOf(window, &Window::port);
}

WindowRef GetWindowFromPort(CGrafPtr port) {
    if (!port) return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // A linear search over all windows for the one whose surface is `port`.
    for (const auto& [id, w] : r.windows)
        if (w->port == port) return tokenOf<WindowRef>(id);
    return nullptr;
}

Rect* GetWindowPortBounds(WindowRef window, Rect* bounds) {
    if (!bounds) return nullptr;
    // The port is read under the lock, but its bounds are read after the lock is let go.
    CGrafPtr port = GetWindowPort(window);
    if (!port) return nullptr;
    return GetPortBounds(port, bounds);
}

OSStatus GetWindowClass(WindowRef window, WindowClass* outClass) {
    return fieldInto(window, &Window::windowClass, outClass);
}

OSStatus GetWindowAttributes(WindowRef window, WindowAttributes* outAttributes) {
    return fieldInto(window, &Window::attributes, outAttributes);
}

OSStatus GetWindowBounds(WindowRef window, WindowRegionCode regionCode, Rect* globalBounds) {
    if (!globalBounds) return paramErr;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    OSStatus err = noErr;
    Window* w = windowWithBounds(r, window, regionCode, err);
    if (!w) return err;
    *globalBounds = w->bounds;
    return noErr;
}

OSStatus SetWindowBounds(WindowRef window, WindowRegionCode regionCode, const Rect* globalBounds) {
    if (!globalBounds) return paramErr;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    OSStatus err = noErr;
    Window* w = windowWithBounds(r, window, regionCode, err);
    if (!w) return err;
    const int32_t width = int32_t(globalBounds->right) - globalBounds->left;
    const int32_t height = int32_t(globalBounds->bottom) - globalBounds->top;
    // Only a move is accepted: the new width and height must equal the current ones, since the
    // surface cannot change size.
    if (width != int32_t(w->bounds.right) - w->bounds.left ||
        height != int32_t(w->bounds.bottom) - w->bounds.top)
        return paramErr;
    w->bounds = *globalBounds;
    return noErr;
}

void ShowWindow(WindowRef window) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (Window* w = findWindow(r, window)) w->visible = true;
}

void HideWindow(WindowRef window) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (Window* w = findWindow(r, window)) w->visible = false;
}

Boolean IsWindowVisible(WindowRef window) {
    return fieldOf(window, &Window::visible);
}

WindowGroupRef GetWindowGroupOfClass(WindowClass windowClass) {
    return groupOfClass(windowClass);
}

OSStatus SetWindowGroup(WindowRef window, WindowGroupRef group) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    Window* w = findWindow(r, window);
    if (!w) return errInvalidWindowRef;
    if (!isGroup(group)) return windowGroupInvalidErr;
    w->group = group;
    return noErr;
}

WindowGroupRef GetWindowGroup(WindowRef window) {
    return fieldOf(window, &Window::group);
}

EventTargetRef GetWindowEventTarget(WindowRef window) {
    return fieldOf(window, &Window::target);
}

OSStatus SetUserFocusWindow(WindowRef window) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // A null window clears the focus; an unknown non-null one is refused.
    if (window && !findWindow(r, window)) return errInvalidWindowRef;
    r.focus = window;
    return noErr;
}

WindowRef GetUserFocusWindow() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.focus;
}

OSErr BeginFullScreen(Ptr* restoreState, GDHandle whichGD, int16_t* desiredWidth, int16_t* desiredHeight,
                      WindowRef* newWindow, RGBColor* eraseColor, int32_t flags) {
    const bool preflight = (flags & fullScreenPreflightSize) != 0;
    if (restoreState) *restoreState = nullptr;
    if (newWindow) *newWindow = nullptr;
    // Only the main screen is supported, so any device is refused. `restoreState` is required
    // unless the call only preflights the size.
    if (whichGD || (!preflight && !restoreState)) return paramErr;
    Registry& r = registry();
    int16_t savedWidth, savedHeight;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        savedWidth = r.screenWidth;
        savedHeight = r.screenHeight;
    }
    int16_t width = savedWidth, height = savedHeight;
    // A size is asked for only when both pointers are given and not both values are 0. Otherwise
    // the current screen size is kept and written back, for example 1024 and 768.
    const bool wantsSize = desiredWidth && desiredHeight && (*desiredWidth != 0 || *desiredHeight != 0);
    if (wantsSize) {
        if (*desiredWidth < 1 || *desiredWidth > kMaxScreenEdge || *desiredHeight < 1 ||
            *desiredHeight > kMaxScreenEdge)
            return paramErr;
        width = *desiredWidth;
        height = *desiredHeight;
    }
    if (desiredWidth) *desiredWidth = width;
    if (desiredHeight) *desiredHeight = height;
    // A preflight reports the size it would use and changes nothing.
    if (preflight) return noErr;

    WindowRef window = nullptr;
    const Rect screen{0, 0, height, width};
    OSStatus err = makeWindow(kPlainWindowClass, kWindowNoAttributes, screen, &window);
    if (err != noErr) return OSErr(err);
    const RGBColor black{0, 0, 0};
    const RGBColor& c = eraseColor ? *eraseColor : black;
    // Each 16-bit colour keeps only its high byte: 0xFFFF gives 0xFF, and 0x8000 gives 0x80.
    paint(GetWindowPort(window), uint8_t(c.red >> 8), uint8_t(c.green >> 8), uint8_t(c.blue >> 8));
    ShowWindow(window);
    std::lock_guard<std::mutex> guard(r.lock);
    r.screenWidth = width;
    r.screenHeight = height;
    // The full screen's id comes from the same counter as window ids, so ids keep the order in
    // which full screens began.
    uint64_t id = r.nextId++;
    r.fullScreens[id] = FullScreenState{window, savedWidth, savedHeight};
    *restoreState = tokenOf<Ptr>(id);
    if (newWindow) *newWindow = window;
    return noErr;
}

OSErr EndFullScreen(Ptr fullState, int32_t) {
    Registry& r = registry();
    FullScreenState state;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        auto found = r.fullScreens.find(idOf(fullState));
        if (found == r.fullScreens.end()) return paramErr;
        state = found->second;
        const uint64_t id = found->first;
        r.fullScreens.erase(found);
        // Full screens may overlap. The one begun right after this one saved the size this one
        // set: it inherits this one's saved size instead, so that whichever ends last puts the
        // screen back as it was before the first began.
        FullScreenState* next = nullptr;
        uint64_t nextId = UINT64_MAX;
        for (auto& [otherId, other] : r.fullScreens)
            if (otherId > id && otherId < nextId) nextId = otherId, next = &other;
        if (next) {
            next->savedWidth = state.savedWidth;
            next->savedHeight = state.savedHeight;
        } else {
            r.screenWidth = state.savedWidth;
            r.screenHeight = state.savedHeight;
        }
    }
    // A window the caller disposed of already is not one any more: this does nothing then.
    DisposeWindow(state.window);
    return noErr;
}

namespace platform {

// Each edge is clamped to [1, kMaxScreenEdge], so 0 becomes 1 and 10000 becomes 8192.
void setMainScreenSize(int16_t width, int16_t height) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.screenWidth = std::clamp<int16_t>(width, 1, kMaxScreenEdge);
    r.screenHeight = std::clamp<int16_t>(height, 1, kMaxScreenEdge);
}

void mainScreenSize(int16_t* width, int16_t* height) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (width) *width = r.screenWidth;
    if (height) *height = r.screenHeight;
}

// Counts live windows, including full-screen windows not yet ended.
int32_t liveWindowCount() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return int32_t(r.windows.size());
}

} // namespace platform
