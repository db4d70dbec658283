// Tests of movie playback: time from the time base, rates, volumes, audio properties, aperture
// modes and media handlers.
#include "PlatformAudio.h"
#include "PlatformCF.h"
#include "PlatformClock.h"
#include "PlatformComponents.h"
#include "PlatformFixed.h"
#include "PlatformMemory.h"
#include "PlatformMoviePlayback.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Exercises the movie playback layer through its public calls, driving time from a
// platform::ManualClock installed with ScopedSystemClock so that movie times come out as exact
// numbers. MovieHolder owns one movie for a test's scope. addVideoTrack and addSoundTrack append a
// track whose media lasts count*each units or one second. getMovie and setMovie wrap the property
// calls with the size of the value's type. The tests cover time lines and master/slave time bases,
// refusal of unknown movies, volume and mute, audio property sizes and ranges, the sound summary,
// aperture modes, media handlers and audio contexts.
struct MovieHolder {
    // Every holder starts with a fresh empty movie, and the destructor disposes whatever `movie`
    // holds at that moment. A test that disposes the movie itself must store a live one back, as
    // PlaybackCallsRefuseUnknownMovies does.
    Movie movie = NewMovie(0);
    ~MovieHolder() { DisposeMovie(movie); }
};

// A video track of `count` one-pixel raw frames, each `each` long in a 600 scale.
Track addVideoTrack(Movie movie, int count, TimeValue each, Fixed width = Long2Fix(320),
                    Fixed height = Long2Fix(240)) {
    // The track defaults to 320x240 while its description says 16x12. The aperture tests rely on
    // this: classic dimensions come from the track, encoded-pixel dimensions from the description.
    Track track = NewMovieTrack(movie, width, height, 0);
    Media media = NewTrackMedia(track, VideoMediaType, 600, nullptr, 0);
    // A cleared handle leaves every field not set below at zero.
    Handle h = NewHandleClear(sizeof(ImageDescription));
    auto* d = reinterpret_cast<ImageDescription*>(*h);
    d->idSize = sizeof(ImageDescription);
    d->cType = FOUR_CHAR_CODE("raw ");
    d->width = 16;
    d->height = 12;
    d->depth = 24;
    d->hRes = d->vRes = Long2Fix(72);
    // One frame of 24-bit pixels is 16*12*3 = 576 bytes, all 0x80.
    const std::vector<uint8_t> bytes(16 * 12 * 3, 0x80);
    // Each call adds one sample lasting `each` units, so the media lasts count*each; for example,
    // 10 frames of 60 give 600, one second at scale 600.
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(AddMediaSample2(media, bytes.data(), ByteCount(bytes.size()), each, 0,
                                  reinterpret_cast<SampleDescriptionHandle>(h), 1, 0, nullptr),
                  noErr);
    DisposeHandle(h);
    // Inserting the whole media at track time 0 at normal rate makes the track, and so the movie,
    // as long as the media.
    EXPECT_EQ(InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), fixed1), noErr);
    return track;
}

// A sound track of one second whose description is made from the stream (and layout).
Track addSoundTrack(Movie movie, double rate, uint32_t channels, const AudioChannelLayout* layout = nullptr,
                    ByteCount layoutSize = 0) {
    Track track = NewMovieTrack(movie, 0, 0, kFullVolume);
    // The media scale equals the sample rate, so one unit is one sample frame.
    Media media = NewTrackMedia(track, SoundMediaType, TimeScale(rate), nullptr, 0);
    // 16-bit signed packed PCM: 2 bytes per channel per frame and one frame per packet, so stereo
    // gives 4 bytes per packet and per frame.
    const AudioStreamBasicDescription asbd{rate,
                                           FOUR_CHAR_CODE("lpcm"),
                                           kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
                                           2 * channels,
                                           1,
                                           2 * channels,
                                           channels,
                                           16,
                                           0};
    SoundDescriptionHandle desc = nullptr;
    EXPECT_EQ(QTSoundDescriptionCreate(&asbd, layout, layoutSize, nullptr, 0,
                                       kQTSoundDescriptionKind_Movie_AnyVersion, &desc),
              noErr);
    // One second of silence: rate frames of 2*channels bytes; for example, 22050 Hz mono gives
    // 44100 bytes.
    const std::vector<uint8_t> samples(size_t(rate) * 2 * channels, 0);
    // ItemCount(rate) samples of duration 1 make the media last `rate` units, which is one second
    // at its scale.
    EXPECT_EQ(AddMediaSample2(media, samples.data(), ByteCount(samples.size()), 1, 0,
                              reinterpret_cast<SampleDescriptionHandle>(desc), ItemCount(rate), 0, nullptr),
              noErr);
    DisposeHandle(reinterpret_cast<Handle>(desc));
    EXPECT_EQ(InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), fixed1), noErr);
    return track;
}

// Reads the time through a TimeRecord and widens it to 64 bits, so tests can check it against
// GetMovieTime(movie, nullptr). The record's base is handed back only when asked for.
TimeValue64 movieTime(Movie movie, TimeBase* base = nullptr) {
    TimeRecord r{};
    GetMovieTime(movie, &r);
    if (base) *base = r.base;
    return platform::wideToInt64(r.value);
}

// The size defaults to the size of T; tests that pass a wrong size call the QT property functions
// directly instead.
template <class T> OSErr getMovie(Movie m, OSType cls, OSType id, T& value, ByteCount size = sizeof(T)) {
    return QTGetMovieProperty(m, cls, id, size, &value, nullptr);
}
// The value is taken by const reference, so a temporary such as Boolean(false) stays alive for the
// whole call.
template <class T>
OSErr setMovie(Movie m, OSType cls, OSType id, const T& value, ByteCount size = sizeof(T)) {
    return QTSetMovieProperty(m, cls, id, size, &value);
}

} // namespace

// Suites named Movies run under the thread sanitizer too.
TEST(Movies, PlaybackTimeRunsFromTheTimeBaseOnTheClock) {
    // The clock starts at 5000, not 0, yet the movie time reads 0 below: movie time is not the
    // clock reading itself.
    platform::ManualClock clock(5000);
    platform::ScopedSystemClock scoped(clock);
    MovieHolder m;
    addVideoTrack(m.movie, 10, 60); // 600 units: one second
    TimeBase base = GetMovieTimeBase(m.movie);
    ASSERT_NE(base, nullptr);
    TimeBase reported = nullptr;
    EXPECT_EQ(movieTime(m.movie, &reported), 0);
    EXPECT_EQ(reported, base);
    EXPECT_EQ(GetMovieRate(m.movie), 0);

    // Half a second passes at rate 0, so the time does not move.
    clock.advance(0.5);
    EXPECT_EQ(movieTime(m.movie), 0); // stopped
    SetMovieRate(m.movie, fixed1);
    EXPECT_EQ(GetMovieRate(m.movie), fixed1);
    // At rate 1 and scale 600, 0.25 s is 150 units.
    clock.advance(0.25);
    EXPECT_EQ(GetMovieTime(m.movie, nullptr), 150);
    // Setting the time while playing moves the time line.
    SetMovieTimeValue(m.movie, 100);
    EXPECT_EQ(GetMovieTime(m.movie, nullptr), 100);
    // 100 + 0.1 * 600 = 160.
    clock.advance(0.1);
    EXPECT_EQ(GetMovieTime(m.movie, nullptr), 160);
    SetMovieTimeValue(m.movie, 160); // the same value it already shows
    // Setting the value it already shows must not disturb the time line: 160 + 60 = 220.
    clock.advance(0.1);
    EXPECT_EQ(GetMovieTime(m.movie, nullptr), 220);
    SetMovieRate(m.movie, 2 * fixed1);
    // At rate 2, 0.1 s adds 120: 220 + 120 = 340.
    clock.advance(0.1);
    EXPECT_EQ(GetMovieTime(m.movie, nullptr), 340);
    EXPECT_FALSE(IsMovieDone(m.movie));
    // Running into the end stops there; the rate stays.
    clock.advance(10);
    // Ten seconds would carry far past the duration of 600; the time is held at the end.
    EXPECT_EQ(GetMovieTime(m.movie, nullptr), 600);
    EXPECT_TRUE(IsMovieDone(m.movie));
    EXPECT_EQ(GetMovieRate(m.movie), 2 * fixed1);

    // Backward to the beginning.
    SetMovieRate(m.movie, -fixed1);
    // Half a second at rate -1 takes 300 off 600.
    clock.advance(0.5);
    EXPECT_EQ(GetMovieTime(m.movie, nullptr), 300);
    EXPECT_FALSE(IsMovieDone(m.movie));
    // Five seconds back would go below zero; the time stops at 0, which counts as done when
    // playing backward.
    clock.advance(5);
    EXPECT_EQ(GetMovieTime(m.movie, nullptr), 0);
    EXPECT_TRUE(IsMovieDone(m.movie));

    // A new scale keeps the moment.
    StopMovie(m.movie);
    // 300 at scale 600 is half a second, so after rescaling to 1000 the same moment reads 500.
    SetMovieTimeValue(m.movie, 300);
    SetMovieTimeScale(m.movie, 1000);
    EXPECT_EQ(GetMovieTime(m.movie, nullptr), 500);
    GoToEndOfMovie(m.movie);
    // The one-second movie ends at 1000 in the new scale.
    EXPECT_EQ(GetMovieTime(m.movie, nullptr), 1000);
    GoToBeginningOfMovie(m.movie);
    EXPECT_EQ(GetMovieTime(m.movie, nullptr), 0);
    // An edit that shortens the movie keeps the time inside it, playing or not.
    SetMovieTimeValue(m.movie, 900);
    SetMovieRate(m.movie, fixed1);
    // Deleting the first 500 units leaves a movie 500 long; the time of 900 is pulled to the new
    // end even though the movie is playing.
    ASSERT_EQ(DeleteMovieSegment(m.movie, 0, 500), noErr);
    EXPECT_EQ(GetMovieTime(m.movie, nullptr), 500);
    EXPECT_TRUE(IsMovieDone(m.movie));
}

TEST(Movies, PlaybackStartsAtThePreferredRateAndSlavesFollowTheirMaster) {
    platform::ManualClock clock;
    platform::ScopedSystemClock scoped(clock);
    MovieHolder master, slave;
    addVideoTrack(master.movie, 10, 60);
    addVideoTrack(slave.movie, 10, 60);

    // The preferred rate starts at normal speed.
    EXPECT_EQ(GetMoviePreferredRate(master.movie), fixed1);
    SetMoviePreferredRate(master.movie, fixed1 / 2);
    SetMovieActive(master.movie, false);
    // StartMovie makes the inactive movie active again and plays at the preferred rate, not at
    // rate 1.
    StartMovie(master.movie);
    EXPECT_TRUE(GetMovieActive(master.movie));
    EXPECT_EQ(GetMovieRate(master.movie), fixed1 / 2);
    // 0.2 s at half speed and scale 600: 0.2 * 600 * 0.5 = 60.
    clock.advance(0.2);
    EXPECT_EQ(GetMovieTime(master.movie, nullptr), 60);
    StopMovie(master.movie);
    EXPECT_EQ(GetMovieRate(master.movie), 0);
    clock.advance(0.2);
    EXPECT_EQ(GetMovieTime(master.movie, nullptr), 60);
    EXPECT_EQ(PrerollMovie(master.movie, 0, fixed1), noErr);
    // A negative time is refused while time 0 is accepted.
    EXPECT_EQ(PrerollMovie(master.movie, -1, fixed1), paramErr);

    // A slave playing at normal speed runs 100 ahead of its master (its rate counts against the
    // master's).
    TimeBase masterBase = GetMovieTimeBase(master.movie);
    // Slave time is master time plus 100 at scale 600. With the master stopped at 60, the slave
    // reads 160.
    const TimeRecord zero{platform::int64ToWide(100), 600, masterBase};
    // The slave's own rate is set before attaching, and it multiplies the master's rate, so the
    // slave stands still while the master's rate is 0.
    SetMovieRate(slave.movie, fixed1);
    SetMovieMasterTimeBase(slave.movie, masterBase, &zero);
    ASSERT_EQ(GetMoviesError(), noErr);
    EXPECT_EQ(GetTimeBaseMasterTimeBase(GetMovieTimeBase(slave.movie)), masterBase);
    EXPECT_EQ(GetMovieTime(slave.movie, nullptr), 160);
    clock.advance(0.1);
    EXPECT_EQ(GetMovieTime(slave.movie, nullptr), 160); // the master stands still
    SetMovieRate(master.movie, fixed1);
    clock.advance(0.1);
    // The master moves 60 from 60 to 120; the slave keeps its offset of 100 and reads 220.
    EXPECT_EQ(GetMovieTime(master.movie, nullptr), 120);
    EXPECT_EQ(GetMovieTime(slave.movie, nullptr), 220);
    // Free again: the slave keeps its time and its own rate.
    SetMovieMasterTimeBase(slave.movie, nullptr, nullptr);
    clock.advance(0.1);
    // Detached, the slave runs at its own rate 1 from 220: 220 + 60 = 280.
    EXPECT_EQ(GetMovieTime(slave.movie, nullptr), 280);

    // A slave of a clock component.
    ComponentDescription looking{clockComponentType, 0, 0, 0, 0};
    // Only the component type is given; the zeroed fields match any subtype and manufacturer.
    Component clockComponent = FindNextComponent(nullptr, &looking);
    ASSERT_NE(clockComponent, nullptr);
    SetMovieMasterClock(slave.movie, clockComponent, nullptr);
    EXPECT_EQ(GetMoviesError(), noErr);
    // Passing null detaches the slave from the clock.
    SetMovieMasterClock(slave.movie, nullptr, nullptr);

    // A caller that disposes of a movie's time base does not stop the movie from playing.
    StopMovie(master.movie);
    // The time is recorded after stopping, so disposing the base can be checked against it.
    const TimeValue at = GetMovieTime(master.movie, nullptr);
    DisposeTimeBase(GetMovieTimeBase(master.movie));
    EXPECT_EQ(GetMovieTime(master.movie, nullptr), at);
    // After its base is disposed, the movie still reports a time base.
    EXPECT_NE(GetMovieTimeBase(master.movie), nullptr);
    SetMovieRate(master.movie, fixed1);
    clock.advance(0.1);
    // Playing resumes from `at`, and 0.1 s at rate 1 adds 60.
    EXPECT_EQ(GetMovieTime(master.movie, nullptr), at + 60);
}

TEST(Movies, PlaybackCallsRefuseUnknownMovies) {
    MovieHolder gone;
    Movie disposed = gone.movie;
    // The holder gets a new movie so that its destructor disposes a live movie, not the disposed
    // one.
    DisposeMovie(disposed);
    gone.movie = NewMovie(0);
    // A null movie and a disposed one must be refused alike.
    for (Movie bad : {Movie(nullptr), disposed}) {
        EXPECT_EQ(GetMovieTimeBase(bad), nullptr);
        EXPECT_EQ(GetMoviesError(), invalidMovie);
        SetMovieRate(bad, fixed1);
        EXPECT_EQ(GetMoviesError(), invalidMovie);
        StartMovie(bad);
        EXPECT_EQ(GetMoviesError(), invalidMovie);
        // A refused movie reads volume 0.
        EXPECT_EQ(GetMovieVolume(bad), 0);
        EXPECT_EQ(GetMoviesError(), invalidMovie);
        // UpdateMovie returns the error itself as well as through GetMoviesError.
        EXPECT_EQ(UpdateMovie(bad), invalidMovie);
        EXPECT_EQ(GetMovieClipRgn(bad), nullptr);
        EXPECT_EQ(GetMoviesError(), invalidMovie);
        // Properties of objects the layer does not know are the store's: none.
        Boolean b = false;
        // A null movie gets paramErr; the disposed one falls to the store, which has no such
        // property.
        EXPECT_EQ(QTGetMovieProperty(bad, kQTPropertyClass_Audio, kQTAudioPropertyID_Mute, 1, &b, nullptr),
                  bad ? kQTPropertyNotSupportedErr : paramErr);
    }
    // A null track and a null media each report their own error code.
    EXPECT_EQ(GetTrackClipRgn(nullptr), nullptr);
    EXPECT_EQ(GetMoviesError(), invalidTrack);
    EXPECT_EQ(GetMediaHandler(nullptr), nullptr);
    EXPECT_EQ(GetMoviesError(), invalidMedia);
}

TEST(Movies, PlaybackVolumesAndTheMuteProperty) {
    MovieHolder m;
    // Both the volume and the preferred volume start at full volume.
    EXPECT_EQ(GetMovieVolume(m.movie), kFullVolume);
    EXPECT_EQ(GetMoviePreferredVolume(m.movie), kFullVolume);
    SetMoviePreferredVolume(m.movie, 0x80);
    EXPECT_EQ(GetMoviePreferredVolume(m.movie), 0x80);
    // A negative volume keeps its magnitude and means muted.
    SetMovieVolume(m.movie, -0x80);
    EXPECT_EQ(GetMovieVolume(m.movie), -0x80);
    Boolean muted = false;
    // The mute property reads the sign of the volume.
    EXPECT_EQ(getMovie(m.movie, kQTPropertyClass_Audio, kQTAudioPropertyID_Mute, muted), noErr);
    EXPECT_TRUE(muted);
    // Unmuting makes the volume positive again with the same magnitude, 0x80; muting negates it
    // once more.
    EXPECT_EQ(setMovie(m.movie, kQTPropertyClass_Audio, kQTAudioPropertyID_Mute, Boolean(false)), noErr);
    EXPECT_EQ(GetMovieVolume(m.movie), 0x80);
    EXPECT_EQ(setMovie(m.movie, kQTPropertyClass_Audio, kQTAudioPropertyID_Mute, Boolean(true)), noErr);
    EXPECT_EQ(GetMovieVolume(m.movie), -0x80);
}

TEST(Movies, PlaybackAudioPropertiesCheckSizesAndRanges) {
    MovieHolder m;
    const OSType audio = kQTPropertyClass_Audio;
    OSType type = 0;
    ByteCount size = 0;
    UInt32 flags = 0;
    // The info call reports the value type, its size and what the caller may do with it.
    EXPECT_EQ(QTGetMoviePropertyInfo(m.movie, audio, kQTAudioPropertyID_Balance, &type, &size, &flags),
              noErr);
    EXPECT_EQ(type, kQTPropertyValueType_Float32);
    EXPECT_EQ(size, 4u);
    EXPECT_TRUE(flags & kComponentPropertyFlagCanSetNow);

    // Each row pairs a value with the status its set must return. Balance -1 passes while 1.01
    // fails; negative gain and NaN gain fail; pitch -300 passes.
    const struct {
        OSType id;
        float value;
        OSErr status;
    } sets[] = {
        {kQTAudioPropertyID_Balance, -1.0f, noErr}, {kQTAudioPropertyID_Balance, 1.01f, paramErr},
        {kQTAudioPropertyID_Gain, 2.5f, noErr},     {kQTAudioPropertyID_Gain, -0.5f, paramErr},
        {kQTAudioPropertyID_Pitch, -300.0f, noErr}, {kQTAudioPropertyID_Gain, __builtin_nanf(""), paramErr},
    };
    for (const auto& s : sets)
        EXPECT_EQ(setMovie(m.movie, audio, s.id, s.value), s.status) << s.value;
    float f = 0;
    EXPECT_EQ(getMovie(m.movie, audio, kQTAudioPropertyID_Balance, f), noErr);
    EXPECT_EQ(f, -1.0f);
    // The refused -0.5 and NaN left the gain at the last accepted value, 2.5.
    EXPECT_EQ(getMovie(m.movie, audio, kQTAudioPropertyID_Gain, f), noErr);
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(getMovie(m.movie, audio, kQTAudioPropertyID_Pitch, f), noErr);
    EXPECT_EQ(f, -300.0f);

    // Wrong sizes never read or write past the caller's bytes.
    uint8_t guard[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    // `used` is preset to 99 so the test can see the failed call clear it to 0.
    ByteCount used = 99;
    // A 2-byte buffer is offered for the 4-byte gain.
    EXPECT_EQ(QTGetMovieProperty(m.movie, audio, kQTAudioPropertyID_Gain, 2, guard, &used),
              kQTPropertyBadValueSizeErr);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(guard[0], 0xEE);
    EXPECT_EQ(QTSetMovieProperty(m.movie, audio, kQTAudioPropertyID_Gain, 2, guard),
              kQTPropertyBadValueSizeErr);
    // The right size with a null value pointer is refused with paramErr.
    EXPECT_EQ(QTSetMovieProperty(m.movie, audio, kQTAudioPropertyID_Gain, 4, nullptr), paramErr);
    // An unknown property ID in the audio class is not supported.
    EXPECT_EQ(QTGetMovieProperty(m.movie, audio, FOUR_CHAR_CODE("zzzz"), 8, guard, &used),
              kQTPropertyNotSupportedErr);
    // No sound tracks: no summary.
    AudioStreamBasicDescription asbd{};
    EXPECT_EQ(getMovie(m.movie, audio, kQTAudioPropertyID_SummaryASBD, asbd), kQTPropertyNotSupportedErr);

    // Other properties live in the core's store.
    const uint32_t stored = 42;
    // Stores a 4-byte value under its own class and ID with type 'ul32' and get/set flags.
    // getMovie then reads it back through the same QTGetMovieProperty path.
    ASSERT_EQ(platform::setStoredProperty(
                  m.movie, FOUR_CHAR_CODE("test"), FOUR_CHAR_CODE("valu"), FOUR_CHAR_CODE("ul32"),
                  kComponentPropertyFlagCanGetNow | kComponentPropertyFlagCanSetNow, &stored, 4),
              noErr);
    uint32_t back = 0;
    EXPECT_EQ(getMovie(m.movie, FOUR_CHAR_CODE("test"), FOUR_CHAR_CODE("valu"), back), noErr);
    EXPECT_EQ(back, 42u);
}

TEST(Movies, PlaybackSoundSummaryOfTheSoundTracks) {
    MovieHolder m;
    // The video track comes first, so the sound tracks are indexes 2 and 3.
    addVideoTrack(m.movie, 1, 600);
    Track mono = addSoundTrack(m.movie, 22050, 1);
    // AudioChannelLayout has room for one channel description. The struct places a second
    // description right after it, so the count of 2 covers contiguous bytes, and sizeof stereo is
    // passed as the layout size.
    struct {
        AudioChannelLayout head;
        AudioChannelDescription more;
    } stereo{};
    stereo.head.mChannelLayoutTag = kAudioChannelLayoutTag_UseChannelDescriptions;
    stereo.head.mNumberChannelDescriptions = 2;
    stereo.head.mChannelDescriptions[0].mChannelLabel = 1;
    stereo.more.mChannelLabel = 2;
    addSoundTrack(m.movie, 44100, 2, &stereo.head, sizeof stereo);

    AudioStreamBasicDescription asbd{};
    // The summary takes the highest rate and the most channels among the sound tracks. It reports
    // them as 32-bit float lpcm, although both tracks hold 16-bit integers.
    EXPECT_EQ(getMovie(m.movie, kQTPropertyClass_Audio, kQTAudioPropertyID_SummaryASBD, asbd), noErr);
    EXPECT_EQ(asbd.mSampleRate, 44100.0);
    EXPECT_EQ(asbd.mChannelsPerFrame, 2u);
    EXPECT_EQ(asbd.mFormatID, FOUR_CHAR_CODE("lpcm"));
    EXPECT_TRUE(asbd.mFormatFlags & kAudioFormatFlagIsFloat);
    EXPECT_EQ(asbd.mBitsPerChannel, 32u);
    EXPECT_EQ(setMovie(m.movie, kQTPropertyClass_Audio, kQTAudioPropertyID_SummaryASBD, asbd),
              kQTPropertyReadOnlyErr);

    ByteCount size = 0;
    // Type and flags are passed as null; only the size is wanted.
    EXPECT_EQ(QTGetMoviePropertyInfo(m.movie, kQTPropertyClass_Audio, kQTAudioPropertyID_SummaryChannelLayout,
                                     nullptr, &size, nullptr),
              noErr);
    // The summary layout is the stereo track's layout, byte for byte.
    ASSERT_EQ(size, sizeof stereo);
    std::vector<uint8_t> layout(size);
    ByteCount used = 0;
    // A buffer one byte short is refused.
    EXPECT_EQ(QTGetMovieProperty(m.movie, kQTPropertyClass_Audio, kQTAudioPropertyID_SummaryChannelLayout,
                                 size - 1, layout.data(), &used),
              kQTPropertyBadValueSizeErr);
    EXPECT_EQ(QTGetMovieProperty(m.movie, kQTPropertyClass_Audio, kQTAudioPropertyID_SummaryChannelLayout,
                                 size, layout.data(), &used),
              noErr);
    EXPECT_EQ(used, size);
    EXPECT_EQ(std::memcmp(layout.data(), &stereo, sizeof stereo), 0);

    // Track audio properties belong to sound tracks.
    const float balance = 0.5f;
    EXPECT_EQ(QTSetTrackProperty(mono, kQTPropertyClass_Audio, kQTAudioPropertyID_Balance, 4, &balance),
              noErr);
    float back = 0;
    EXPECT_EQ(QTGetTrackProperty(mono, kQTPropertyClass_Audio, kQTAudioPropertyID_Balance, 4, &back, nullptr),
              noErr);
    EXPECT_EQ(back, 0.5f);
    // Index 1 is the video track, which has no audio properties.
    Track video = GetMovieIndTrack(m.movie, 1);
    EXPECT_EQ(
        QTGetTrackProperty(video, kQTPropertyClass_Audio, kQTAudioPropertyID_Balance, 4, &back, nullptr),
        kQTPropertyNotSupportedErr);

    // Only the mono track left: a mono layout.
    DisposeMovieTrack(GetMovieIndTrack(m.movie, 3));
    // Index 3 was the stereo track. The buffer takes the first three 32-bit words of the layout:
    // tag, channel bitmap and description count.
    uint32_t head[3] = {};
    EXPECT_EQ(QTGetMovieProperty(m.movie, kQTPropertyClass_Audio, kQTAudioPropertyID_SummaryChannelLayout,
                                 sizeof head, head, &used),
              noErr);
    // The low 16 bits of the tag give the channel count, here 1.
    EXPECT_EQ(head[0], (100u << 16) | 1);
    EXPECT_EQ(getMovie(m.movie, kQTPropertyClass_Audio, kQTAudioPropertyID_SummaryASBD, asbd), noErr);
    EXPECT_EQ(asbd.mSampleRate, 22050.0);
    EXPECT_EQ(asbd.mChannelsPerFrame, 1u);
}

TEST(Movies, PlaybackApertureModesChangeTrackDimensions) {
    MovieHolder m;
    Track track = addVideoTrack(m.movie, 1, 600);
    const OSType visual = kQTPropertyClass_Visual;
    Boolean has = true;
    // `has` is preset to true, so a false result must really be written.
    EXPECT_EQ(getMovie(m.movie, visual, kQTVisualPropertyID_HasApertureModeDimensions, has), noErr);
    EXPECT_FALSE(has);
    FixedPoint p{};
    // Encoded-pixel dimensions do not exist until they are generated.
    EXPECT_EQ(
        QTGetTrackProperty(track, visual, kQTVisualPropertyID_EncodedPixelsDimensions, sizeof p, &p, nullptr),
        kQTPropertyNotSupportedErr);

    // Generating at the movie level fills in the aperture dimensions of its video track.
    EXPECT_EQ(GenerateMovieApertureModeDimensions(m.movie), noErr);
    EXPECT_EQ(getMovie(m.movie, visual, kQTVisualPropertyID_HasApertureModeDimensions, has), noErr);
    EXPECT_TRUE(has);
    EXPECT_EQ(
        QTGetTrackProperty(track, visual, kQTVisualPropertyID_EncodedPixelsDimensions, sizeof p, &p, nullptr),
        noErr);
    // Encoded pixels come from the description's 16x12; classic dimensions stay the track's
    // 320x240.
    EXPECT_EQ(p.x, Long2Fix(16));
    EXPECT_EQ(p.y, Long2Fix(12));
    EXPECT_EQ(QTGetTrackProperty(track, visual, kQTVisualPropertyID_ClassicDimensions, sizeof p, &p, nullptr),
              noErr);
    EXPECT_EQ(p.x, Long2Fix(320));

    OSType mode = 0;
    EXPECT_EQ(getMovie(m.movie, visual, kQTVisualPropertyID_ApertureMode, mode), noErr);
    EXPECT_EQ(mode, kQTApertureMode_Classic);
    EXPECT_EQ(setMovie(m.movie, visual, kQTVisualPropertyID_ApertureMode, kQTApertureMode_EncodedPixels),
              noErr);
    Fixed w = 0, h = 0;
    // Switching the mode changes what GetTrackDimensions reports.
    GetTrackDimensions(track, &w, &h);
    EXPECT_EQ(w, Long2Fix(16));
    EXPECT_EQ(h, Long2Fix(12));
    EXPECT_EQ(setMovie(m.movie, visual, kQTVisualPropertyID_ApertureMode, FOUR_CHAR_CODE("nope")), paramErr);
    // A dimension written with a 4-byte value is refused, not read past it.
    const int32_t four = 0;
    EXPECT_EQ(QTSetTrackProperty(track, visual, kQTVisualPropertyID_CleanApertureDimensions, 4, &four),
              kQTPropertyBadValueSizeErr);
    // Hand-set clean aperture of 14x10, as an 8-byte FixedPoint.
    const FixedPoint clean{Long2Fix(14), Long2Fix(10)};
    EXPECT_EQ(
        QTSetTrackProperty(track, visual, kQTVisualPropertyID_CleanApertureDimensions, sizeof clean, &clean),
        noErr);
    EXPECT_EQ(setMovie(m.movie, visual, kQTVisualPropertyID_ApertureMode, kQTApertureMode_CleanAperture),
              noErr);
    GetTrackDimensions(track, &w, &h);
    EXPECT_EQ(w, Long2Fix(14));
    // Whether dimensions exist can be read but not set.
    EXPECT_EQ(setMovie(m.movie, visual, kQTVisualPropertyID_HasApertureModeDimensions, Boolean(false)),
              kQTPropertyReadOnlyErr);

    // Removing them restores the classic 320x240, and the movie then reports that it has none.
    EXPECT_EQ(RemoveTrackApertureModeDimensions(track), noErr);
    GetTrackDimensions(track, &w, &h);
    EXPECT_EQ(w, Long2Fix(320));
    EXPECT_EQ(h, Long2Fix(240));
    EXPECT_EQ(getMovie(m.movie, visual, kQTVisualPropertyID_HasApertureModeDimensions, has), noErr);
    EXPECT_FALSE(has);
    // Regenerating replaces the hand-set 14 with a generated clean aperture of 16, the encoded
    // size here.
    EXPECT_EQ(GenerateTrackApertureModeDimensions(track), noErr);
    GetTrackDimensions(track, &w, &h); // the movie is in clean aperture mode
    EXPECT_EQ(w, Long2Fix(16));
    EXPECT_EQ(RemoveMovieApertureModeDimensions(m.movie), noErr);
    GetTrackDimensions(track, &w, &h);
    EXPECT_EQ(w, Long2Fix(320));

    Track sound = addSoundTrack(m.movie, 8000, 1);
    // Only video media have aperture dimensions: a sound track gets invalidMedia and a null track
    // invalidTrack.
    EXPECT_EQ(GenerateTrackApertureModeDimensions(sound), invalidMedia);
    EXPECT_EQ(GenerateTrackApertureModeDimensions(nullptr), invalidTrack);
}

// The aperture calls that take their dimensions elsewhere: from a given description, and from
// the media handler of the track's media.
TEST(Movies, PlaybackApertureModesFromAGivenDescriptionAndFromTheHandler) {
    MovieHolder m;
    Track track = addVideoTrack(m.movie, 1, 600);
    const OSType visual = kQTPropertyClass_Visual;
    // In encoded-pixel mode the track dimensions show whichever aperture dimensions were set last.
    ASSERT_EQ(setMovie(m.movie, visual, kQTVisualPropertyID_ApertureMode, kQTApertureMode_EncodedPixels),
              noErr);
    // A description of 40x30, unlike the track's own 16x12.
    Handle h = NewHandleClear(sizeof(ImageDescription));
    auto* d = reinterpret_cast<ImageDescription*>(*h);
    d->idSize = sizeof(ImageDescription);
    d->cType = FOUR_CHAR_CODE("raw ");
    d->width = 40;
    d->height = 30;
    d->depth = 24;
    d->hRes = d->vRes = Long2Fix(72);
    auto desc = reinterpret_cast<SampleDescriptionHandle>(h);
    // The given description sets the dimensions, while the classic dimensions stay 320x240.
    EXPECT_EQ(SetTrackApertureModeDimensionsUsingSampleDescription(track, desc), noErr);
    EXPECT_EQ(GetMoviesError(), noErr);
    Fixed w = 0, hgt = 0;
    GetTrackDimensions(track, &w, &hgt);
    EXPECT_EQ(w, Long2Fix(40));
    EXPECT_EQ(hgt, Long2Fix(30));
    FixedPoint p{};
    EXPECT_EQ(QTGetTrackProperty(track, visual, kQTVisualPropertyID_ClassicDimensions, sizeof p, &p, nullptr),
              noErr);
    EXPECT_EQ(p.x, Long2Fix(320));

    // The handler's call takes the track's own first description again.
    MediaHandler handler = GetMediaHandler(GetTrackMedia(track));
    ASSERT_NE(handler, nullptr);
    // The handler's call derives the dimensions again from the track's own description, giving
    // 16x12.
    EXPECT_EQ(MediaGenerateApertureModeDimensions(handler), noErr);
    GetTrackDimensions(track, &w, &hgt);
    EXPECT_EQ(w, Long2Fix(16));
    EXPECT_EQ(hgt, Long2Fix(12));

    // A description that says it is longer than its handle, or shorter than a description.
    (**desc).descSize = int32_t(sizeof(ImageDescription)) + 40;
    EXPECT_EQ(SetTrackApertureModeDimensionsUsingSampleDescription(track, desc), invalidSampleDescription);
    (**desc).descSize = 16;
    EXPECT_EQ(SetTrackApertureModeDimensionsUsingSampleDescription(track, desc), invalidSampleDescription);
    EXPECT_EQ(SetTrackApertureModeDimensionsUsingSampleDescription(track, nullptr), paramErr);
    EXPECT_EQ(SetTrackApertureModeDimensionsUsingSampleDescription(nullptr, desc), invalidTrack);
    Track sound = addSoundTrack(m.movie, 8000, 1);
    EXPECT_EQ(SetTrackApertureModeDimensionsUsingSampleDescription(sound, desc), invalidMedia);
    // The sound handler has no such selector; a null handler is not a component instance at all.
    EXPECT_EQ(MediaGenerateApertureModeDimensions(GetMediaHandler(GetTrackMedia(sound))),
              badComponentSelector);
    EXPECT_EQ(MediaGenerateApertureModeDimensions(nullptr), badComponentInstance);
    // None of the refused calls changed the dimensions.
    GetTrackDimensions(track, &w, &hgt);
    EXPECT_EQ(w, Long2Fix(16));
    DisposeHandle(h);
}

TEST(Movies, PlaybackMediaHandlersAnswerForTheirMedia) {
    // Declared outside the block so the handlers and the media can be used after the movie is
    // gone.
    Media videoMedia = nullptr;
    MediaHandler video = nullptr, sound = nullptr;
    {
        MovieHolder m;
        Track v = addVideoTrack(m.movie, 1, 600);
        Track s = addSoundTrack(m.movie, 8000, 1);
        videoMedia = GetTrackMedia(v);
        video = GetMediaHandler(videoMedia);
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(GetMediaHandler(videoMedia), video); // one handler a media
        sound = GetMediaHandler(GetTrackMedia(s));
        ASSERT_NE(sound, nullptr);
        EXPECT_NE(sound, video);

        ComponentDescription cd{};
        // The handler is passed to GetComponentInfo as a component to read its type, subtype and
        // flags.
        EXPECT_EQ(GetComponentInfo(reinterpret_cast<Component>(video), &cd, nullptr, nullptr, nullptr),
                  noErr);
        EXPECT_EQ(cd.componentType, MediaHandlerType);
        EXPECT_EQ(cd.componentSubType, VideoMediaType);
        EXPECT_TRUE(cd.componentFlags & cmpThreadSafe);

        const struct {
            MediaHandler handler;
            OSType characteristic;
            bool has;
        } cases[] = {
            {video, VisualMediaCharacteristic, true},
            {video, AudioMediaCharacteristic, false},
            {video, kCharacteristicSupportsApertureModes, true},
            {video, kCharacteristicIsMPEG, false},
            {sound, AudioMediaCharacteristic, true},
            {sound, VisualMediaCharacteristic, false},
            {sound, kCharacteristicSupportsApertureModes, false},
            {video, FOUR_CHAR_CODE("skin"), false},
        };
        for (const auto& c : cases) {
            // Preset to the opposite of the expected answer, so a call that writes nothing fails
            // the check.
            Boolean has = !c.has;
            EXPECT_EQ(MediaHasCharacteristic(c.handler, c.characteristic, &has), noErr);
            EXPECT_EQ(bool(has), c.has) << std::hex << c.characteristic;
        }

        int32_t mode = 0;
        // A sound handler does not answer graphics mode calls.
        EXPECT_EQ(MediaGetGraphicsMode(sound, &mode, nullptr), badComponentSelector);
        int16_t balance = 1;
        // Preset to 1 so the default balance of 0 must really be written.
        EXPECT_EQ(MediaGetSoundBalance(sound, &balance), noErr);
        EXPECT_EQ(balance, 0);
        EXPECT_EQ(MediaSetSoundBalance(sound, -64), noErr);
        EXPECT_EQ(MediaGetSoundBalance(sound, &balance), noErr);
        EXPECT_EQ(balance, -64);
        // -64 is accepted and 129 refused; a video handler has no balance calls.
        EXPECT_EQ(MediaSetSoundBalance(sound, 129), paramErr);
        EXPECT_EQ(MediaGetSoundBalance(video, &balance), badComponentSelector);
        EXPECT_EQ(VideoMediaGetStatistics(sound), badComponentSelector);

        Fixed rate = 0;
        Size size = sizeof rate;
        // When the selector is unsupported, the size is cleared to 0.
        EXPECT_EQ(MediaGetPublicInfo(video, kMHInfoEncodedFrameRate, &rate, &size), badComponentSelector);
        EXPECT_EQ(size, 0);
        // No DRM: the handler has no protection property.
        Boolean prot = true;
        EXPECT_EQ(
            QTGetComponentProperty(video, FOUR_CHAR_CODE("drm "), FOUR_CHAR_CODE("prot"), 1, &prot, nullptr),
            kQTPropertyNotSupportedErr);

        int32_t hints = -1;
        // Play hints start at 0.
        GetMediaPlayHints(videoMedia, &hints);
        EXPECT_EQ(hints, 0);
        // Only bits in the mask change, taken from the flags: high quality plus single field under
        // a mask of high quality sets only high quality.
        SetMediaPlayHints(videoMedia, hintsHighQuality | hintsSingleField, hintsHighQuality);
        GetMediaPlayHints(videoMedia, &hints);
        EXPECT_EQ(hints, hintsHighQuality);
        SetMediaPlayHints(videoMedia, hintsSingleField, hintsSingleField);
        // Single field is added, then high quality is cleared, leaving single field alone.
        SetMediaPlayHints(videoMedia, 0, hintsHighQuality);
        GetMediaPlayHints(videoMedia, &hints);
        EXPECT_EQ(hints, hintsSingleField);
    }
    // Gone with their media.
    Boolean has = false;
    // Leaving the block disposed of the movie, and the handlers went with their media.
    EXPECT_EQ(MediaHasCharacteristic(video, VisualMediaCharacteristic, &has), badComponentInstance);
    EXPECT_EQ(VideoMediaGetStatistics(video), badComponentInstance);
    EXPECT_EQ(MediaSetGraphicsMode(sound, 0, nullptr), badComponentInstance);
    int32_t hints = 0;
    // GetMediaPlayHints returns nothing, so its error is read through GetMoviesError.
    GetMediaPlayHints(videoMedia, &hints);
    EXPECT_EQ(GetMoviesError(), invalidMedia);

    // A media type without a handler.
    MovieHolder m;
    Track odd = NewMovieTrack(m.movie, 0, 0, 0);
    // A media of a type no handler is registered for.
    Media oddMedia = NewTrackMedia(odd, FOUR_CHAR_CODE("zzzz"), 600, nullptr, 0);
    EXPECT_EQ(GetMediaHandler(oddMedia), nullptr);
    EXPECT_EQ(GetMoviesError(), cantFindHandler);
}

TEST(Movies, PlaybackAudioContextsAreKeptByTheMovie) {
    MovieHolder m;
    QTAudioContextRef context = nullptr;
    // The device is named by its UID string.
    CFStringRef uid = CFStringCreateWithCString(nullptr, "device-1", kCFStringEncodingUTF8);
    EXPECT_EQ(QTAudioContextCreateForAudioDevice(nullptr, uid, nullptr, &context), noErr);
    // The string can be released once the context has been created.
    CFRelease(uid);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(SetMovieAudioContext(m.movie, context), noErr);
    QTAudioContextRelease(context); // the movie keeps its own count
    QTAudioContextRef kept = nullptr;
    EXPECT_EQ(GetMovieAudioContext(m.movie, &kept), noErr);
    EXPECT_EQ(kept, context);
    // Retain returns its argument; the release balances it, so the movie's count is left as it
    // was.
    EXPECT_EQ(QTAudioContextRetain(kept), kept);
    QTAudioContextRelease(kept);

    QTAudioContextRef defaultDevice = nullptr;
    // A null UID asks for the default device.
    EXPECT_EQ(QTAudioContextCreateForAudioDevice(nullptr, nullptr, nullptr, &defaultDevice), noErr);
    EXPECT_EQ(SetMovieAudioContext(m.movie, defaultDevice), noErr);
    QTAudioContextRelease(defaultDevice);
    // A null movie is refused. defaultDevice is still held by the movie, so passing it here is
    // still valid.
    EXPECT_EQ(SetMovieAudioContext(nullptr, defaultDevice), invalidMovie);

    // A device named by anything but a string is refused.
    int32_t n = 3;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &n);
    // Preset to a non-null value so the test can see the failed call clear it.
    QTAudioContextRef refused = reinterpret_cast<QTAudioContextRef>(1);
    EXPECT_EQ(
        QTAudioContextCreateForAudioDevice(nullptr, reinterpret_cast<CFStringRef>(number), nullptr, &refused),
        paramErr);
    EXPECT_EQ(refused, nullptr);
    CFRelease(number);
    // A pointer to an int is not an audio context and is refused.
    EXPECT_EQ(SetMovieAudioContext(m.movie, reinterpret_cast<QTAudioContextRef>(&n)), paramErr);
}
