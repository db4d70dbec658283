// Grabbers and channels keep their state in one table of this file, keyed by the instances the
// component manager made; the manager's open and close callbacks add and remove the entries.
// Movie calls run outside the table's lock, on state copied under it.
#include "PlatformSequenceGrabber.h"

#include "PlatformComponents.h"
#include "PlatformMemory.h"
#include "PlatformMovies.h"
#include "PlatformOwned.h"
#include "PlatformMovieFileReader.h"
#include "PlatformMovieModel.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Per-instance state of one grabber. `source` is only borrowed unless `ownsSource` is set,
// `dataRef` keeps its own copy of the bytes a caller handed in, and `channels` lists the channel
// instances that SGNewChannel bound to this grabber.
struct Grabber {
    Movie source = nullptr;
    bool ownsSource = false; // opened here from a data reference: disposed of with the grabber
    // Tells a data reference that was cleared apart from one never set. Once it is false,
    // `dataRef` is empty and `dataRefType` is 0.
    bool hasDataRef = false;
    std::vector<char> dataRef;
    OSType dataRefType = 0;
    int32_t whereFlags = 0;
    UserData settings = nullptr; // owned copy
    // The channels closed together with the grabber in closeGrabber, and the list SGDisposeChannel
    // checks against.
    std::vector<SGChannel> channels;
};

// A channel's `grabber` and `type` stay null and 0 from openChannel until SGNewChannel binds them.
struct Channel {
    SeqGrabComponent grabber = nullptr;
    OSType type = 0;
    RgnHandle clip = nullptr; // owned copy
};

// One mutex guards both maps and `channelComponent`. Every helper below that takes it must not
// call anything that takes it again.
struct Table {
    std::mutex mutex;
    std::map<ComponentInstance, Grabber> grabbers;
    std::map<ComponentInstance, Channel> channels;
    // The video channel's component, once registered.
    Component channelComponent = nullptr;
};

Table& table() {
    static Table* t = new Table(); // lives as long as the process, as the components do
    return *t;
}

// A fresh entry replaces any earlier one kept under the same instance. A failed allocation comes
// back as memFullErr rather than an exception.
OSErr openGrabber(void*, Component, ComponentInstance* instance) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    try {
        t.grabbers[*instance] = Grabber{};
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    return noErr;
}

// Takes the channels, settings and owned source out of the entry under the lock. The disposals
// happen after it is let go, because closing a channel runs closeChannel, which takes the same
// lock. An unknown instance is not an error.
OSErr closeGrabber(void*, ComponentInstance instance) {
    Table& t = table();
    std::vector<SGChannel> channels;
    UserData settings = nullptr;
    OwnedMovie owned; // disposed of once the lock is let go
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.grabbers.find(instance);
        if (it == t.grabbers.end()) return noErr;
        channels = std::move(it->second.channels);
        settings = it->second.settings;
        // Only a movie this grabber opened itself is disposed of; a movie a caller set stays the
        // caller's.
        if (it->second.ownsSource) owned.reset(it->second.source);
        t.grabbers.erase(it);
    }
    // The grabber's channels go with it.
    for (SGChannel c : channels)
        CloseComponent(c);
    if (settings) DisposeUserData(settings);
    return noErr;
}

OSErr openChannel(void*, Component, ComponentInstance* instance) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    try {
        t.channels[*instance] = Channel{};
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    return noErr;
}

// Drops the channel from its grabber's list, so closeGrabber and SGDisposeChannel never meet a
// closed instance. The channel's clip is disposed of after the lock is let go.
OSErr closeChannel(void*, ComponentInstance instance) {
    Table& t = table();
    OwnedRegion clip; // disposed of once the lock is let go
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.channels.find(instance);
        if (it == t.channels.end()) return noErr;
        clip.reset(it->second.clip);
        auto g = t.grabbers.find(it->second.grabber);
        if (g != t.grabbers.end()) {
            auto& list = g->second.channels;
            list.erase(std::remove(list.begin(), list.end(), instance), list.end());
        }
        t.channels.erase(it);
    }
    return noErr;
}

// Answers only the can-do query, with 0; every other selector gets badComponentSelector.
ComponentResult canDoNothing(void*, ComponentInstance, int32_t selector, void*) {
    return selector == kComponentCanDoSelect ? 0 : badComponentSelector;
}

// Runs its body once per process. It registers the grabber and video channel components with one
// shared icon and keeps the channel's Component for SGNewChannel to open.
void installGrabberComponents() {
    static std::once_flag once;
    std::call_once(once, [] {
        OwnedHandle iconSuite(platform::newPlainIconSuite(0xFFE8F0D8u, 0xFF384830u));
        Handle icon = iconSuite.get();
        platform::ComponentCallbacks grabber;
        grabber.open = openGrabber;
        grabber.close = closeGrabber;
        grabber.dispatch = canDoNothing;
        platform::registerComponent(
            {SeqGrabComponentType, 0, platform::kVendorCode, cmpThreadSafe, 0}, "Sequence Grabber",
            "Grabs the frames of a source movie through a video channel", icon, grabber, nullptr);
        platform::ComponentCallbacks channel;
        channel.open = openChannel;
        channel.close = closeChannel;
        channel.dispatch = canDoNothing;
        Component c = platform::registerComponent(
            {SeqGrabChannelType, VideoMediaType, platform::kVendorCode, cmpThreadSafe, 0}, "Video Channel",
            "The video channel of the sequence grabber: the frames of the source movie's video track", icon,
            channel, nullptr);
        {
            Table& t = table();
            std::lock_guard<std::mutex> lock(t.mutex);
            t.channelComponent = c;
        }
    });
}

// Registered before anybody looks for a grabber component.
const bool kInstallerAdded = platform::addComponentInstaller(installGrabberComponents);

// Runs `body` on the grabber's entry while holding the table's lock and returns its result. A null
// or unknown instance gives badComponentInstance, and `body` never runs then.
template <class F> ComponentResult onGrabber(SeqGrabComponent s, F body) {
    if (!s) return badComponentInstance;
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.grabbers.find(s);
    if (it == t.grabbers.end()) return badComponentInstance;
    return body(it->second);
}

template <class F> ComponentResult onChannel(SGChannel c, F body) {
    if (!c) return badComponentInstance;
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.channels.find(c);
    if (it == t.channels.end()) return badComponentInstance;
    return body(it->second);
}

// True only when onRecord finds the movie's record and runs the body on it.
bool movieExists(Movie m) {
    return platform::movie::onRecord(m, false, [](platform::movie::MovieRecord&) { return true; });
}

} // namespace

// Does nothing beyond checking that the instance is a live grabber.
ComponentResult SGInitialize(SeqGrabComponent s) {
    return onGrabber(s, [](Grabber&) { return ComponentResult(noErr); });
}

// Works in three steps, each under its own lock: check the request, open a channel instance, then
// bind it. Opening runs openChannel, which takes the lock, so it cannot sit inside onGrabber. If
// binding fails, `opened` closes the new channel again.
ComponentResult SGNewChannel(SeqGrabComponent s, OSType channelType, SGChannel* ref) {
    // Cleared before anything can fail, so every error path leaves *ref null.
    if (ref) *ref = nullptr;
    if (!ref) return paramErr;
    ComponentResult err = onGrabber(s, [&](Grabber& g) -> ComponentResult {
        // A sound channel is refused with noDeviceForChannel. Any type other than video or sound
        // is refused with couldntGetRequiredComponent.
        if (channelType == SoundMediaType) return noDeviceForChannel;
        if (channelType != VideoMediaType) return couldntGetRequiredComponent;
        // One video source: a second video channel has no device left.
        for (SGChannel c : g.channels) {
            // The lock taken by onGrabber is already held here, so the channel map can be read
            // directly.
            auto it = table().channels.find(c);
            if (it != table().channels.end() && it->second.type == VideoMediaType) return noDeviceForChannel;
        }
        return noErr;
    });
    if (err != noErr) return err;
    // Makes sure `channelComponent` is set even when no one has looked for a grabber component
    // yet.
    installGrabberComponents();
    Component component = nullptr;
    {
        std::lock_guard<std::mutex> lock(table().mutex);
        component = table().channelComponent;
    }
    OwnedComponent opened(component ? OpenComponent(component) : nullptr);
    if (!opened) return couldntGetRequiredComponent;
    SGChannel channel = opened.get();
    err = onGrabber(s, [&](Grabber& g) -> ComponentResult {
        // openChannel added this entry. It can be missing only if the channel was closed in
        // between, and that gives badSGChannel.
        auto it = table().channels.find(channel);
        if (it == table().channels.end()) return badSGChannel;
        try {
            g.channels.push_back(channel);
        } catch (const std::bad_alloc&) {
            return memFullErr;
        }
        it->second.grabber = s;
        it->second.type = channelType;
        return noErr;
    });
    if (err != noErr) return err; // the grabber went away meanwhile
    *ref = opened.release();
    return noErr;
}

ComponentResult SGDisposeChannel(SeqGrabComponent s, SGChannel c) {
    // Only a channel bound to this grabber can be disposed of. CloseComponent then runs
    // closeChannel, which removes it from the list.
    ComponentResult err = onGrabber(s, [&](Grabber& g) -> ComponentResult {
        return std::find(g.channels.begin(), g.channels.end(), c) == g.channels.end() ? badSGChannel : noErr;
    });
    if (err != noErr) return err;
    return CloseComponent(c);
}

// A null data reference clears the stored one. Otherwise the handle's bytes are copied before the
// lock is taken, and the caller keeps its handle.
ComponentResult SGSetDataRef(SeqGrabComponent s, Handle dataRef, OSType dataRefType, int32_t whereFlags) {
    if (dataRef && !*dataRef) return nilHandleErr;
    if (dataRef && GetHandleSize(dataRef) <= 0) return paramErr;
    std::vector<char> bytes;
    if (dataRef) bytes.assign(*dataRef, *dataRef + GetHandleSize(dataRef));
    return onGrabber(s, [&](Grabber& g) {
        g.hasDataRef = dataRef != nullptr;
        g.dataRef = std::move(bytes);
        g.dataRefType = dataRef ? dataRefType : 0;
        g.whereFlags = whereFlags;
        return ComponentResult(noErr);
    });
}

ComponentResult SGGetDataRef(SeqGrabComponent s, Handle* dataRef, OSType* dataRefType, int32_t* whereFlags) {
    // Every output is cleared first. An unknown grabber therefore leaves nulls and zeros.
    if (dataRef) *dataRef = nullptr;
    if (dataRefType) *dataRefType = 0;
    if (whereFlags) *whereFlags = 0;
    bool has = false;
    std::vector<char> bytes;
    OSType type = 0;
    int32_t flags = 0;
    ComponentResult err = onGrabber(s, [&](Grabber& g) {
        has = g.hasDataRef;
        bytes = g.dataRef;
        type = g.dataRefType;
        flags = g.whereFlags;
        return ComponentResult(noErr);
    });
    if (err != noErr) return err;
    // The handle is built outside the lock from bytes copied under it, and the caller owns it.
    // With no reference set, *dataRef stays null while the type (0) and the flags are still
    // returned.
    if (dataRef && has) {
        if (OSErr e = PtrToHand(bytes.data(), dataRef, Size(bytes.size()))) return e;
    }
    if (dataRefType) *dataRefType = type;
    if (whereFlags) *whereFlags = flags;
    return noErr;
}

// Reads only the first sample description of the source's first video track. The source is read
// under the lock, and the movie calls run outside it.
ComponentResult SGGetChannelSampleDescription(SGChannel c, Handle sampleDesc) {
    Movie source = nullptr;
    ComponentResult err = onChannel(c, [&](Channel& ch) -> ComponentResult {
        auto g = table().grabbers.find(ch.grabber);
        if (g == table().grabbers.end()) return badSGChannel;
        source = g->second.source;
        return noErr;
    });
    if (err != noErr) return err;
    if (!sampleDesc || !*sampleDesc) return nilHandleErr;
    if (!source) return seqGrabInfoNotAvailable;
    Track track = GetMovieIndTrackType(source, 1, VideoMediaType, movieTrackMediaType);
    // An invalidMovie error from the track lookup is passed on; any other miss becomes
    // seqGrabInfoNotAvailable.
    if (!track) return GetMoviesError() == invalidMovie ? invalidMovie : seqGrabInfoNotAvailable;
    Media media = GetTrackMedia(track);
    if (!media || GetMediaSampleDescriptionCount(media) < 1) return seqGrabInfoNotAvailable;
    GetMediaSampleDescription(media, 1, reinterpret_cast<SampleDescriptionHandle>(sampleDesc));
    return GetMoviesError();
}

// A null clip clears the channel's clip. A given region is checked and copied before the lock is
// taken. When the channel is unknown, `copy` still holds the copy and disposes of it on return.
ComponentResult SGSetChannelClip(SGChannel c, RgnHandle theClip) {
    OwnedRegion copy;
    if (theClip) {
        if (!platform::isRegion(theClip)) return paramErr;
        copy.reset(platform::movie::copyRegion(theClip));
        if (!copy) return memFullErr;
    }
    OwnedRegion old; // the replaced clip, or the copy nobody took
    ComponentResult err = onChannel(c, [&](Channel& ch) {
        old.reset(ch.clip);
        ch.clip = copy.release();
        return ComponentResult(noErr);
    });
    return err;
}

ComponentResult SGGetChannelClip(SGChannel c, RgnHandle* theClip) {
    if (theClip) *theClip = nullptr;
    if (!theClip) return paramErr;
    RgnHandle copy = nullptr;
    // Copied under the lock: a concurrent set may dispose of the kept region once it is let go.
    ComponentResult err = onChannel(c, [&](Channel& ch) -> ComponentResult {
        // With no clip kept, *theClip stays null and the result is noErr. Otherwise the caller
        // owns the returned copy.
        if (!ch.clip) return noErr;
        copy = platform::movie::copyRegion(ch.clip);
        return copy ? noErr : memFullErr;
    });
    if (err != noErr) return err;
    *theClip = copy;
    return noErr;
}

ComponentResult SGSetSettings(SeqGrabComponent s, UserData ud, int32_t flags) {
    // For bad flags or bad user data, an unknown grabber is reported before paramErr.
    if (flags != 0 || !platform::isUserData(ud)) {
        ComponentResult err = onGrabber(s, [](Grabber&) { return ComponentResult(noErr); });
        return err != noErr ? err : ComponentResult(paramErr);
    }
    UserData copy = platform::movie::copyUserData(ud);
    if (!copy) return memFullErr;
    UserData old = nullptr;
    ComponentResult err = onGrabber(s, [&](Grabber& g) {
        old = g.settings;
        g.settings = copy;
        return ComponentResult(noErr);
    });
    // On failure the copy was never stored, so it is the one disposed of.
    if (err != noErr) old = copy;
    if (old) DisposeUserData(old);
    return err;
}

ComponentResult SGGetSettings(SeqGrabComponent s, UserData* ud, int32_t flags) {
    if (ud) *ud = nullptr;
    if (!ud) return paramErr;
    UserData copy = nullptr;
    // Copied under the lock: a concurrent set disposes of the kept list once it is let go.
    ComponentResult err = onGrabber(s, [&](Grabber& g) -> ComponentResult {
        // Flags are checked inside the body, so an unknown grabber is reported before paramErr.
        if (flags != 0) return paramErr;
        if (g.settings) {
            copy = platform::movie::copyUserData(g.settings);
            return copy ? noErr : memFullErr;
        }
        // With no settings kept, the caller gets a new empty user data list.
        return NewUserData(&copy);
    });
    if (err != noErr) return err;
    *ud = copy;
    return noErr;
}

namespace platform {

namespace {

// Makes the movie the grabber's source; a movie the grabber opened itself before is disposed of.
// When the grabber is gone by then, a movie it was to own is disposed of too.
ComponentResult replaceSource(SeqGrabComponent s, Movie source, bool owns) {
    // `given` holds a movie the grabber is to own until the body takes it. If onGrabber fails
    // before running the body, `given` disposes of the movie on return.
    OwnedMovie given(owns ? source : nullptr);
    OwnedMovie previous;
    const ComponentResult err = onGrabber(s, [&](Grabber& g) {
        // Setting the same movie again never disposes of it. A replaced movie the grabber owned is
        // disposed of by `previous` after the lock is let go.
        if (g.ownsSource && g.source != source) previous.reset(g.source);
        g.source = source;
        g.ownsSource = owns;
        (void)given.release();
        return ComponentResult(noErr);
    });
    return err;
}

} // namespace

ComponentResult sequenceGrabberSetSourceMovie(SeqGrabComponent s, Movie source) {
    // Checks the grabber first, so a bad instance is reported before invalidMovie. A null source
    // just clears it.
    ComponentResult err = onGrabber(s, [](Grabber&) { return ComponentResult(noErr); });
    if (err != noErr) return err;
    if (source && !movieExists(source)) return invalidMovie;
    return replaceSource(s, source, false);
}

ComponentResult sequenceGrabberSetSourceDataRef(SeqGrabComponent s, Handle dataRef, OSType dataRefType) {
    ComponentResult err = onGrabber(s, [](Grabber&) { return ComponentResult(noErr); });
    if (err != noErr) return err;
    if (!dataRef || !*dataRef) return paramErr;
    OwnedMovie movie;
    int16_t id = 0;
    // On any error `movie` still owns whatever was opened and disposes of it on return.
    err = NewMovieFromDataRef(movie.out(), 0, &id, dataRef, dataRefType);
    // A movie made all the same (its samples' files missing) is of no use as a source.
    if (err != noErr) return err;
    return replaceSource(s, movie.release(), true);
}

} // namespace platform
