// Media handlers: one component instance per media, answering for it its characteristics,
// graphics mode, sound balance, public information, play hints and, for video, the frame rate
// that drawing reached.
#include "PlatformComponents.h"
#include "PlatformErrors.h"
#include "PlatformFixed.h"
#include "PlatformMoviePlayback.h"
#include "PlatformMoviePlaybackState.h"
#include "PlatformOwned.h"

#include <cmath>
#include <mutex>
#include <unordered_map>

using namespace platform::movie;

namespace {

// The handler instances and their media (under the registry's lock).
std::unordered_map<MediaHandler, Media>& handlers() {
    // Maps each handler instance that GetMediaHandler opens to its media's token, not to a record
    // pointer. mediaOfHandler returns whatever findMedia gives for that token.
    static std::unordered_map<MediaHandler, Media> all;
    return all;
}

// Pairs a media type with the name its handler component is registered under.
struct HandlerKind {
    OSType type;
    const char* name;
};
// registerMediaHandlers registers one handler component for each entry, with the entry's type as
// the subtype that GetMediaHandler's lookup matches.
constexpr HandlerKind kHandlerKinds[] = {
    {VideoMediaType, "Video Media Handler"},
    {SoundMediaType, "Sound Media Handler"},
    {TextMediaType, "Text Media Handler"},
    {FOUR_CHAR_CODE("tx3g"), "3GPP Text Media Handler"},
    {FOUR_CHAR_CODE("sbtl"), "Subtitle Media Handler"},
    {FOUR_CHAR_CODE("tmcd"), "Timecode Media Handler"},
};

// Graphics-mode calls answer only for media that have the visual characteristic.
bool isVisual(const MediaRecord& m) {
    return hasCharacteristic(m.type, VisualMediaCharacteristic);
}

// A call on the media a handler belongs to, under the registry's lock; badComponentInstance for
// anything that is not a live handler.
template <class F> ComponentResult onHandler(MediaHandler handler, F&& body) {
    // The lock is held while body runs. std::mutex is not recursive, so body must not call
    // anything that takes the registry lock again.
    std::lock_guard<std::mutex> lock(registry().mutex);
    MediaRecord* m = mediaOfHandler(handler);
    if (!m) return badComponentInstance;
    MediaPlayback* p = playbackOf(*m);
    // A live handler whose media has no playback state reports memFullErr, as GetMediaHandler does
    // when playbackOf fails.
    if (!p) return memFullErr;
    return body(*m, *p);
}

} // namespace

namespace platform::movie {

// The handler is erased from the map before it is closed, so mediaOfHandler no longer resolves it
// once the playback state is gone.
MediaPlayback::~MediaPlayback() {
    if (handler) {
        handlers().erase(handler);
        CloseComponent(handler);
    }
}

// Reads the unguarded handler map, so the caller must hold the registry lock, as onHandler does.
MediaRecord* mediaOfHandler(MediaHandler handler) {
    auto it = handlers().find(handler);
    return it == handlers().end() ? nullptr : findMedia(it->second);
}

// firstFrameNs is set only on the first frame after a reset (frames == 0), and lastFrameNs on
// every frame. VideoMediaGetStatistics divides by the span between the two.
void countDrawnFrame(MediaRecord& media, int64_t nowNs) {
    MediaPlayback* p = playbackOf(media);
    if (!p) return;
    if (p->frames == 0) p->firstFrameNs = nowNs;
    p->lastFrameNs = nowNs;
    ++p->frames;
}

// call_once makes the registration happen once, however many threads call GetMediaHandler.
void registerMediaHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const HandlerKind& kind : kHandlerKinds) {
            // The callbacks are default-constructed, so a handler instance keeps no state of its
            // own; its media is found through the handler map.
            const ComponentDescription desc{MediaHandlerType, kind.type, platform::kVendorCode, cmpThreadSafe,
                                            0};
            platform::registerComponent(desc, kind.name, kind.name, nullptr, platform::ComponentCallbacks{},
                                        nullptr);
        }
    });
}

} // namespace platform::movie

MediaHandler GetMediaHandler(Media media) {
    registerMediaHandlers();
    // Unknown media yield a null handler.
    return onRecord(media, MediaHandler(nullptr), [](MediaRecord& m) -> MediaHandler {
        MediaPlayback* p = playbackOf(m);
        if (!p) {
            result(memFullErr);
            return nullptr;
        }
        // The handler is opened once per media and kept in the playback state, so later calls
        // return the same instance.
        if (!p->handler) {
            ComponentDescription looking{MediaHandlerType, m.type, 0, 0, 0};
            // A media type of 0 skips the search and ends in cantFindHandler.
            Component component = m.type ? FindNextComponent(nullptr, &looking) : nullptr;
            // OwnedComponent closes the instance on any return that comes before release.
            OwnedComponent instance;
            if (!component || OpenAComponent(component, instance.out()) != noErr || !instance) {
                result(cantFindHandler);
                return nullptr;
            }
            // If map insertion throws, the instance is closed first, so no open handler is left
            // without a map entry.
            try {
                handlers().emplace(instance.get(), m.token);
            } catch (const std::bad_alloc&) {
                instance.reset();
                result(memFullErr);
                return nullptr;
            }
            // Ownership moves to the playback state, whose destructor erases and closes the
            // handler.
            p->handler = instance.release();
        }
        result(noErr);
        return p->handler;
    });
}

ComponentResult MediaHasCharacteristic(MediaHandler handler, OSType characteristic, Boolean* hasIt) {
    // The output is cleared first, so it reads false even when the handler is not live.
    if (hasIt) *hasIt = false;
    return onHandler(handler, [&](MediaRecord& m, MediaPlayback&) -> ComponentResult {
        if (!hasIt) return paramErr;
        bool has = hasCharacteristic(m.type, characteristic);
        // These two characteristics are decided by media type alone and override the table lookup.
        if (characteristic == kCharacteristicSupportsApertureModes) has = m.type == VideoMediaType;
        if (characteristic == kCharacteristicIsMPEG)
            has = m.type == FOUR_CHAR_CODE("MPEG") || m.type == FOUR_CHAR_CODE("mpeg");
        *hasIt = has;
        return noErr;
    });
}

ComponentResult MediaGetGraphicsMode(MediaHandler handler, int32_t* graphicsMode, RGBColor* opColor) {
    // Both outputs are zeroed before the lookup, so a failed call still leaves them defined.
    if (graphicsMode) *graphicsMode = 0;
    if (opColor) *opColor = RGBColor{0, 0, 0};
    return onHandler(handler, [&](MediaRecord& m, MediaPlayback& p) -> ComponentResult {
        if (!isVisual(m)) return badComponentSelector;
        if (graphicsMode) *graphicsMode = p.graphicsMode;
        if (opColor) *opColor = p.opColor;
        return noErr;
    });
}

ComponentResult MediaSetGraphicsMode(MediaHandler handler, int32_t graphicsMode, const RGBColor* opColor) {
    return onHandler(handler, [&](MediaRecord& m, MediaPlayback& p) -> ComponentResult {
        if (!isVisual(m)) return badComponentSelector;
        p.graphicsMode = graphicsMode;
        // A null opColor changes only the mode.
        if (opColor) p.opColor = *opColor;
        // Media in a movie that has playback state mark that movie for redraw. Media without a
        // track only store the mode.
        if (m.track)
            if (MoviePlayback* mp = m.track->movie->playback.state.get()) mp->redraw = true;
        return noErr;
    });
}

ComponentResult MediaGetPublicInfo(MediaHandler handler, OSType, void*, Size* ioDataSize) {
    // A live handler always refuses the selector and zeroes the size. An unknown handler gets
    // badComponentInstance and leaves the size untouched.
    return onHandler(handler, [&](MediaRecord&, MediaPlayback&) -> ComponentResult {
        if (ioDataSize) *ioDataSize = 0;
        return badComponentSelector;
    });
}

ComponentResult MediaGetSoundBalance(MediaHandler handler, int16_t* balance) {
    // Zeroed first, so every failure leaves 0.
    if (balance) *balance = 0;
    return onHandler(handler, [&](MediaRecord& m, MediaPlayback& p) -> ComponentResult {
        if (m.type != SoundMediaType) return badComponentSelector;
        if (!balance) return paramErr;
        *balance = p.soundBalance;
        return noErr;
    });
}

ComponentResult MediaSetSoundBalance(MediaHandler handler, int16_t balance) {
    return onHandler(handler, [&](MediaRecord& m, MediaPlayback& p) -> ComponentResult {
        if (m.type != SoundMediaType) return badComponentSelector;
        // Values outside -128..128 are refused, and the stored balance is kept.
        if (balance < -128 || balance > 128) return paramErr;
        p.soundBalance = balance;
        return noErr;
    });
}

ComponentResult VideoMediaGetStatistics(MediaHandler handler) {
    return onHandler(handler, [&](MediaRecord& m, MediaPlayback& p) -> ComponentResult {
        if (m.type != VideoMediaType) return badComponentSelector;
        // Fewer than two frames, or no elapsed time, returns 0 instead of dividing by zero.
        if (p.frames < 2 || p.lastFrameNs <= p.firstFrameNs) return 0;
        // Frames minus one counts the intervals. Example: 31 frames over 1e9 ns give 30.0,
        // returned as 16.16 fixed 30 × 65536 = 1966080.
        const double rate = double(p.frames - 1) * 1e9 / double(p.lastFrameNs - p.firstFrameNs);
        // Rates of 32767 or more saturate to the largest positive result, so rounding rate × 65536
        // cannot overflow the 32-bit return.
        return rate >= 32767.0 ? ComponentResult(0x7FFFFFFF) : ComponentResult(std::lround(rate * 65536.0));
    });
}

ComponentResult VideoMediaResetStatistics(MediaHandler handler) {
    return onHandler(handler, [&](MediaRecord& m, MediaPlayback& p) -> ComponentResult {
        if (m.type != VideoMediaType) return badComponentSelector;
        // With frames at 0, the next counted frame starts a new span.
        p.frames = 0;
        p.firstFrameNs = p.lastFrameNs = 0;
        return noErr;
    });
}

void GetMediaPlayHints(Media media, int32_t* flags) {
    // Zeroed first, so a failure leaves no hints set.
    if (flags) *flags = 0;
    onRecord(media, [&](MediaRecord& m) {
        if (!flags) {
            result(paramErr);
            return;
        }
        MediaPlayback* p = playbackOf(m);
        if (!p) {
            result(memFullErr);
            return;
        }
        *flags = p->playHints;
        result(noErr);
    });
}

void SetMediaPlayHints(Media media, int32_t flags, int32_t flagsMask) {
    onRecord(media, [&](MediaRecord& m) {
        MediaPlayback* p = playbackOf(m);
        if (!p) {
            result(memFullErr);
            return;
        }
        // Only the bits in flagsMask change. Example: hints 1010, flags 0101, mask 0011 give 1000
        // | 0001 = 1001.
        p->playHints = (p->playHints & ~flagsMask) | (flags & flagsMask);
        result(noErr);
    });
}
