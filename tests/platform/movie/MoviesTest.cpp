// Tests of the in-memory movie model: refusals, tracks, bounds, samples by time and number, display
// offsets, sample references, exact times and edit lists.
#include "PlatformFixed.h"
#include "PlatformMemory.h"
#include "PlatformMovies.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// A sample description of the format, with the size field right.
SampleDescriptionHandle makeDescription(OSType format, int16_t width = 16) {
    // The handle is allocated cleared, so every field not set below stays zero; in particular
    // dataRefIndex is 0 unless a test sets it, as the sample-reference test does. The caller owns
    // the handle and returns it with disposeDescription.
    Handle h = NewHandleClear(sizeof(ImageDescription));
    auto* d = reinterpret_cast<ImageDescription*>(*h);
    // The leading size field is set to the handle's length. The description test later raises this
    // same field through descSize past the handle and expects invalidSampleDescription.
    d->idSize = sizeof(ImageDescription);
    d->cType = format;
    d->width = width;
    d->height = 16;
    return reinterpret_cast<SampleDescriptionHandle>(h);
}

void disposeDescription(SampleDescriptionHandle d) {
    // A SampleDescriptionHandle is a handle in disguise, so it is cast back before disposal.
    DisposeHandle(reinterpret_cast<Handle>(d));
}

// A movie with one video track whose media holds samples of the given durations; sample i holds
// the byte i + 1 `bytesEach` times.
struct VideoMovie {
    // Tests that dispose the movie themselves set this to nullptr, so the destructor does not
    // dispose of the same movie a second time.
    Movie movie = nullptr;
    Track track = nullptr;
    Media media = nullptr;
    // The samples are only added to the media, not placed in the track: the track stays empty
    // until a test calls InsertMediaIntoTrack. Filling sample i with the byte i + 1 lets a test
    // tell which sample a read returned from its first byte alone.
    VideoMovie(const std::vector<int64_t>& durations, TimeScale mediaScale = 600, size_t bytesEach = 4) {
        movie = NewMovie(0);
        track = NewMovieTrack(movie, Long2Fix(320), Long2Fix(240), 0);
        media = NewTrackMedia(track, VideoMediaType, mediaScale, nullptr, 0);
        // One description is shared by every sample, which is why the media reports a single
        // description after all the adds.
        SampleDescriptionHandle desc = makeDescription(FOUR_CHAR_CODE("raw "));
        for (size_t i = 0; i < durations.size(); ++i) {
            std::vector<uint8_t> bytes(bytesEach, uint8_t(i + 1));
            // Each call appends one sample with decode offset 0 and no flags, so start times
            // accumulate. For durations {10, 10, 20, 5} the samples start at 0, 10, 20 and 40.
            EXPECT_EQ(AddMediaSample2(media, bytes.data(), ByteCount(bytes.size()), durations[i], 0, desc, 1,
                                      0, nullptr),
                      noErr);
        }
        // The handle is only needed while the samples are added; the tests read samples after it
        // is gone.
        disposeDescription(desc);
    }
    ~VideoMovie() { DisposeMovie(movie); }
};

// Counts sample times in [start, end] as the toolkit's frame counter does: the first search from
// 0 includes a sample lying at 0, later ones step forward.
int32_t frameCountInSelection(Movie movie, TimeValue start, TimeValue end, OSType mediaType) {
    // The flag set depends on whether the search starts at 0, and a start of 0 picks the one that
    // can report a sample at the start time itself.
    int16_t flags = start == 0 ? int16_t(0xC001) : int16_t(nextTimeStep);
    // The count starts at -1 because the loop increments it once per search, including the last
    // search, which finds nothing within end. Trace for samples at 0, 10, 20 and 30 over [0, 20]:
    // 0 gives 0, 10 gives 1, 20 gives 2, then 30 is past 20 and the result is 3.
    int32_t count = -1;
    TimeValue t = start;
    // A media type of 0 passes a type count of 0, so the search considers tracks of every type;
    // any other value restricts it to that one type.
    const int16_t types = mediaType ? 1 : 0;
    for (;;) {
        TimeValue next = -1;
        // A rate of fixed1 searches forward from t. The duration out-parameter is null because
        // only the start times are counted.
        GetMovieNextInterestingTime(movie, flags, types, &mediaType, t, fixed1, &next, nullptr);
        ++count;
        // A negative result means no further interesting time. Either case ends the loop, after
        // the increment has already counted this search.
        if (next < 0 || next > end) break;
        // After the first search every step moves strictly forward from the time just found, so
        // the same sample is never counted twice.
        flags = nextTimeStep;
        t = next;
    }
    return count;
}

} // namespace

// Tokens for movies, tracks and media are checked against what the library handed out. After
// disposal, or for pointers it never issued, each call fails with the error of that object's kind.
TEST(Movies, DisposedAndUnknownObjectsAreRefused) {
    Movie movie = NewMovie(0);
    ASSERT_NE(movie, nullptr);
    Track first = NewMovieTrack(movie, Long2Fix(10), Long2Fix(10), 0);
    // A track made with zero size and volume 256 has no visual area; it receives the sound media
    // below.
    Track second = NewMovieTrack(movie, 0, 0, 256);
    // A media scale of 0 asks for the default, which the check below shows to be 600.
    Media media = NewTrackMedia(first, VideoMediaType, 0, nullptr, 0);
    Media sound = NewTrackMedia(second, SoundMediaType, 44100, nullptr, 0);
    ASSERT_TRUE(first && second && media && sound);
    EXPECT_EQ(GetMediaTimeScale(media), 600);
    // A track takes one media only.
    EXPECT_EQ(NewTrackMedia(first, VideoMediaType, 600, nullptr, 0), nullptr);
    // A failed NewTrackMedia returns nullptr and reports its reason through GetMoviesError.
    EXPECT_EQ(GetMoviesError(), paramErr);

    DisposeMovieTrack(first);
    EXPECT_EQ(GetMoviesError(), noErr);
    EXPECT_EQ(GetMovieTrackCount(movie), 1);
    // A disposed track answers 0 for its ID, and the error marks the token as no longer valid.
    EXPECT_EQ(GetTrackID(first), 0);
    EXPECT_EQ(GetMoviesError(), invalidTrack);
    EXPECT_EQ(GetMediaTimeScale(media), 0); // the track took its media along
    EXPECT_EQ(GetMoviesError(), invalidMedia);
    // A new media never takes the token of one that went.
    Track third = NewMovieTrack(movie, 0, 0, 0);
    Media fresh = NewTrackMedia(third, TextMediaType, 0, nullptr, 0);
    EXPECT_NE(fresh, media);
    // The old media token is still refused even after a new media exists.
    EXPECT_EQ(GetMediaTrack(media), nullptr);
    EXPECT_EQ(GetMoviesError(), invalidMedia);

    // Disposing the movie also disposes its remaining track and that track's media, as the three
    // checks after it show.
    DisposeMovie(movie);
    EXPECT_EQ(GetMoviesError(), noErr);
    EXPECT_EQ(GetMovieTrackCount(movie), 0);
    EXPECT_EQ(GetMoviesError(), invalidMovie);
    EXPECT_EQ(GetTrackMedia(second), nullptr);
    EXPECT_EQ(GetMoviesError(), invalidTrack);
    EXPECT_EQ(GetMediaSampleCount(sound), 0);
    EXPECT_EQ(GetMoviesError(), invalidMedia);
    // A second dispose of the same movie is refused rather than repeated.
    DisposeMovie(movie);
    EXPECT_EQ(GetMoviesError(), invalidMovie);

    // Pointers the registry never handed out are never followed.
    int bogus = 0;
    // Each entry's error is computed while the array is built: the comma expression makes the
    // call, then reads GetMoviesError at once. Braced initialisers run in order, so each error
    // belongs to its own call.
    const struct {
        const char* what;
        OSErr err;
    } cases[] = {
        {"movie", (GetMovieDuration(reinterpret_cast<Movie>(&bogus)), GetMoviesError())},
        {"track", (GetTrackDuration(reinterpret_cast<Track>(&bogus)), GetMoviesError())},
        {"media", (GetMediaDuration(reinterpret_cast<Media>(&bogus)), GetMoviesError())},
        {"null movie", (GetMovieTimeScale(nullptr), GetMoviesError())},
        {"null media", AddMediaSample2(nullptr, nullptr, 0, 1, 0, nullptr, 1, 0, nullptr)},
    };
    // The last case is the direct return value of AddMediaSample2, which reports invalidMedia for
    // a null media without going through GetMoviesError.
    const OSErr expected[] = {invalidMovie, invalidTrack, invalidMedia, invalidMovie, invalidMedia};
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].err, expected[i]) << cases[i].what;
}

TEST(Movies, ATrackWhoseMediaWentShowsNothing) {
    VideoMovie v({10, 10});
    // The whole 20-unit media is placed at track time 0, so the movie is 20 long and time 15 is a
    // valid position before the media goes away.
    ASSERT_EQ(InsertMediaIntoTrack(v.track, 0, 0, 20, fixed1), noErr);
    SetMovieTimeValue(v.movie, 15);
    DisposeTrackMedia(v.media);
    EXPECT_EQ(GetMoviesError(), noErr);
    EXPECT_EQ(GetTrackMedia(v.track), nullptr);
    // With its media gone the track no longer counts any length, so the track's times map to -1.
    EXPECT_EQ(GetTrackDuration(v.track), 0);
    EXPECT_EQ(TrackTimeToMediaTime(5, v.track), -1);
    // The movie time follows the movie's new length of 0, so the earlier value of 15 cannot stay.
    EXPECT_EQ(GetMovieTime(v.movie, nullptr), 0);
    EXPECT_EQ(GetMediaSampleCount(v.media), 0);
    EXPECT_EQ(GetMoviesError(), invalidMedia);
    // BeginMediaEdits returns its error directly instead of only setting the movies error.
    EXPECT_EQ(BeginMediaEdits(v.media), invalidMedia);
    DisposeTrackMedia(v.media);
    EXPECT_EQ(GetMoviesError(), invalidMedia);
    // The track can take a new media.
    EXPECT_NE(NewTrackMedia(v.track, VideoMediaType, 600, nullptr, 0), nullptr);
}

TEST(Movies, AMediaMadeByTheCoreAloneBelongsToNoTrack) {
    // A media made through the core calls has no track and no movie. Only the checks below define
    // what it offers.
    Media media = platform::newDetachedMedia();
    EXPECT_EQ(GetMediaTrack(media), nullptr);
    EXPECT_EQ(GetMoviesError(), noErr);
    Handle ref = nullptr;
    OSType type = 1;
    // With no data references, index 1 is out of range; the output handle stays null and the type
    // is left unread.
    EXPECT_EQ(GetMediaDataRef(media, 1, &ref, &type, nullptr), badDataRefIndex);
    EXPECT_EQ(ref, nullptr);
    // A detached media still has its own user data list, which goes away with
    // platform::disposeMedia.
    EXPECT_NE(GetMediaUserData(media), nullptr);
    platform::disposeMedia(media);
    EXPECT_EQ(GetMediaUserData(media), nullptr);
    EXPECT_EQ(GetMoviesError(), invalidMedia);
}

TEST(Movies, TracksAreFoundByIndexIdTypeAndCharacteristic) {
    Movie movie = NewMovie(0);
    Track video = NewMovieTrack(movie, Long2Fix(320), Long2Fix(240), 0);
    Track sound = NewMovieTrack(movie, 0, 0, 256);
    Track text = NewMovieTrack(movie, Long2Fix(320), Long2Fix(20), 0);
    NewTrackMedia(video, VideoMediaType, 600, nullptr, 0);
    NewTrackMedia(sound, SoundMediaType, 44100, nullptr, 0);
    NewTrackMedia(text, TextMediaType, 600, nullptr, 0);
    // Disabling video affects only the searches that ask for enabled tracks alone.
    SetTrackEnabled(video, false);

    // Indexes count from 1 in creation order, so 2 is the sound track and 4 is past the three
    // tracks.
    EXPECT_EQ(GetMovieIndTrack(movie, 2), sound);
    EXPECT_EQ(GetMovieIndTrack(movie, 4), nullptr);
    EXPECT_EQ(GetMoviesError(), badTrackIndex);
    // IDs are assigned 1, 2 and 3 in creation order. GetMovieTrack looks up by ID and
    // GetMovieIndTrack by position.
    EXPECT_EQ(GetTrackID(text), 3);
    EXPECT_EQ(GetMovieTrack(movie, 2), sound);
    EXPECT_EQ(GetMovieTrack(movie, 9), nullptr);
    EXPECT_EQ(GetMoviesError(), trackIDNotFound);
    EXPECT_EQ(GetTrackMovie(text), movie);

    // Video and text are both visual and sound is audio. With enabled-only set, the disabled video
    // track is skipped, so text becomes the first visual track and there is no second one. The
    // type search for video with enabled-only finds nothing for the same reason.
    const struct {
        int32_t index;
        OSType type;
        int32_t flags;
        Track expected;
    } cases[] = {
        {1, VisualMediaCharacteristic, movieTrackCharacteristic, video},
        {2, VisualMediaCharacteristic, movieTrackCharacteristic, text},
        {1, VisualMediaCharacteristic, movieTrackCharacteristic | movieTrackEnabledOnly, text},
        {2, VisualMediaCharacteristic, movieTrackCharacteristic | movieTrackEnabledOnly, nullptr},
        {1, AudioMediaCharacteristic, movieTrackCharacteristic, sound},
        {1, SoundMediaType, movieTrackMediaType, sound},
        {1, VideoMediaType, movieTrackMediaType | movieTrackEnabledOnly, nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetMovieIndTrackType(movie, c.index, c.type, c.flags), c.expected)
            << c.index << " " << c.flags;

    // Ids are never reused within a movie.
    DisposeMovieTrack(text);
    // Text had ID 3, so the new track takes 4. Indexes close up after a removal, so the new track
    // sits at position 3.
    Track again = NewMovieTrack(movie, 0, 0, 0);
    EXPECT_EQ(GetTrackID(again), 4);
    EXPECT_EQ(GetMovieIndTrack(movie, 3), again);
    DisposeMovie(movie);
}

TEST(Movies, TrackSettingsAlternateGroupsAndReferences) {
    Movie movie = NewMovie(0);
    Track a = NewMovieTrack(movie, Long2Fix(8), Long2Fix(6), 100);
    Track b = NewMovieTrack(movie, 0, 0, 0);
    Track c = NewMovieTrack(movie, 0, 0, 0);
    SetTrackLayer(a, -2);
    SetTrackVolume(a, 200);
    SetTrackDimensions(a, Long2Fix(16), Long2Fix(9));
    Fixed w = 0, h = 0;
    GetTrackDimensions(a, &w, &h);
    EXPECT_EQ(w, Long2Fix(16));
    EXPECT_EQ(h, Long2Fix(9));
    EXPECT_EQ(GetTrackLayer(a), -2);
    EXPECT_EQ(GetTrackVolume(a), 200);
    // A negative width is refused with paramErr; the earlier dimensions are the last ones that
    // were set.
    SetTrackDimensions(a, -1, 0);
    EXPECT_EQ(GetMoviesError(), paramErr);

    // Alternates form a ring; leaving it closes the ring.
    EXPECT_EQ(GetTrackAlternate(a), a);
    // Joining b and then c to a's group makes a ring of three. Following the alternates from a
    // visits b and c before returning to a.
    SetTrackAlternate(b, a);
    SetTrackAlternate(c, a);
    std::vector<Track> ring{a};
    // The walk stops on reaching a again, so the ring size counts each member exactly once.
    for (Track t = GetTrackAlternate(a); t != a; t = GetTrackAlternate(t))
        ring.push_back(t);
    EXPECT_EQ(ring.size(), 3u);
    // Passing nullptr takes c out of the group, so c becomes its own alternate and a and b form a
    // ring of two.
    SetTrackAlternate(c, nullptr);
    EXPECT_EQ(GetTrackAlternate(c), c);
    EXPECT_EQ(GetTrackAlternate(GetTrackAlternate(a)), a);

    // References: indexes from 1, one entry per track, gone with the track.
    const OSType chap = FOUR_CHAR_CODE("chap"), sync = FOUR_CHAR_CODE("sync");
    int32_t index = 0;
    // Reference indexes are per type and start at 1. Adding b again under chap returns its
    // existing index 1 and does not add an entry.
    EXPECT_EQ(AddTrackReference(a, b, chap, &index), noErr);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(AddTrackReference(a, c, chap, &index), noErr);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(AddTrackReference(a, b, chap, &index), noErr);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(AddTrackReference(a, c, sync, &index), noErr);
    // A type of 0 starts the walk over reference types. Types come in the order they were first
    // added, and 0 comes back after the last one.
    EXPECT_EQ(GetNextTrackReferenceType(a, 0), chap);
    EXPECT_EQ(GetNextTrackReferenceType(a, chap), sync);
    EXPECT_EQ(GetNextTrackReferenceType(a, sync), 0u);
    EXPECT_EQ(GetTrackReference(a, chap, 2), c);
    // Only two chap entries exist, so index 3 yields nullptr with badTrackIndex.
    EXPECT_EQ(GetTrackReference(a, chap, 3), nullptr);
    EXPECT_EQ(GetMoviesError(), badTrackIndex);
    Movie other = NewMovie(0);
    Track stranger = NewMovieTrack(other, 0, 0, 0);
    // A track of another movie is refused with trackNotInMovie, and the index output is set to 0.
    EXPECT_EQ(AddTrackReference(a, stranger, chap, &index), trackNotInMovie);
    EXPECT_EQ(index, 0);
    // Disposing c removes its chap and sync entries, so chap keeps only b, and the sync type
    // disappears from the walk.
    DisposeMovieTrack(c);
    EXPECT_EQ(GetTrackReferenceCount(a, chap), 1);
    EXPECT_EQ(GetTrackReferenceCount(a, sync), 0);
    EXPECT_EQ(GetNextTrackReferenceType(a, chap), 0u);
    // After the removal only index 1 remains, so index 2 is refused.
    EXPECT_EQ(DeleteTrackReference(a, chap, 2), badTrackIndex);
    EXPECT_EQ(DeleteTrackReference(a, chap, 1), noErr);
    EXPECT_EQ(GetTrackReferenceCount(a, chap), 0);
    DisposeMovie(other);
    DisposeMovie(movie);
}

TEST(Movies, BoundsFollowEnabledTracksAndTheMatrix) {
    Movie movie = NewMovie(0);
    Track left = NewMovieTrack(movie, Long2Fix(320), Long2Fix(240), 0);
    Track right = NewMovieTrack(movie, Long2Fix(100), Long2Fix(300), 0);
    NewMovieTrack(movie, 0, 0, 256); // a sound track has no area
    // The matrix moves right 320 to the right, so right covers x from 320 to 420 and y from 0 to
    // 300. Its union with left's 320 by 240 area gives 0, 0, 420, 300.
    MatrixRecord shift;
    SetIdentityMatrix(&shift);
    TranslateMatrix(&shift, Long2Fix(320), 0);
    SetTrackMatrix(right, &shift);
    Rect r{};
    GetMovieNaturalBoundsRect(movie, &r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 420);
    EXPECT_EQ(r.bottom, 300);

    // A new box becomes the movie's matrix; the natural bounds stay.
    const Rect half{10, 20, 160, 230};
    // Rect fields run top, left, bottom, right. The box 210 wide and 150 high over natural bounds
    // of 420 by 300 means a scale of one half, which becomes matrix[0][0].
    SetMovieBox(movie, &half);
    GetMovieBox(movie, &r);
    EXPECT_EQ(r.top, 10);
    EXPECT_EQ(r.left, 20);
    EXPECT_EQ(r.bottom, 160);
    EXPECT_EQ(r.right, 230);
    MatrixRecord m;
    GetMovieMatrix(movie, &m);
    EXPECT_EQ(m.matrix[0][0], fixed1 / 2);
    // A null matrix brings the box back to the natural bounds. Once right is disabled, only left's
    // 320 by 240 remains.
    SetMovieMatrix(movie, nullptr);
    SetTrackEnabled(right, false);
    GetMovieBox(movie, &r);
    EXPECT_EQ(r.right, 320);
    EXPECT_EQ(r.bottom, 240);
    const Rect inverted{10, 10, 0, 0};
    // A box whose bottom and right lie above and left of its top and left is refused with
    // paramErr.
    SetMovieBox(movie, &inverted);
    EXPECT_EQ(GetMoviesError(), paramErr);
    // With no enabled track there is no area at all, so the box collapses to zero.
    SetTrackEnabled(left, false);
    GetMovieBox(movie, &r);
    EXPECT_EQ(r.right, 0);
    DisposeMovie(movie);
}

TEST(Movies, SamplesAreFoundByTimeAndNumber) {
    // Durations 10, 10, 20, 5: samples start at 0, 10, 20 and 40; the media ends at 45.
    VideoMovie v({10, 10, 20, 5});
    EXPECT_EQ(GetMediaSampleCount(v.media), 4);
    EXPECT_EQ(GetMediaDuration(v.media), 45);
    EXPECT_EQ(GetMediaSampleDescriptionCount(v.media), 1); // the same description each time

    const struct {
        TimeValue time;
        OSErr err;
        int32_t number;
        TimeValue start, duration;
    } cases[] = {
        {0, noErr, 1, 0, 10},   {9, noErr, 1, 0, 10},        {10, noErr, 2, 10, 10},
        {25, noErr, 3, 20, 20}, {39, noErr, 3, 20, 20},      {40, noErr, 4, 40, 5},
        {44, noErr, 4, 40, 5},  {45, invalidTime, 0, -1, 0}, {-1, invalidTime, 0, -1, 0},
    };
    for (const auto& c : cases) {
        // The outputs are preset to 99 so that each check proves the call wrote them. Failing
        // lookups must write 0, -1 and 0 rather than leave the 99s.
        int32_t number = 99;
        TimeValue start = 99, duration = 99;
        MediaTimeToSampleNum(v.media, c.time, &number, &start, &duration);
        EXPECT_EQ(GetMoviesError(), c.err) << c.time;
        EXPECT_EQ(number, c.number) << c.time;
        EXPECT_EQ(start, c.start) << c.time;
        EXPECT_EQ(duration, c.duration) << c.time;
    }
    const struct {
        int32_t number;
        OSErr err;
        TimeValue start;
    } numbers[] = {{1, noErr, 0}, {4, noErr, 40}, {0, invalidSampleNum, -1}, {5, invalidSampleNum, -1}};
    for (const auto& c : numbers) {
        TimeValue start = 99;
        SampleNumToMediaTime(v.media, c.number, &start, nullptr);
        EXPECT_EQ(GetMoviesError(), c.err) << c.number;
        EXPECT_EQ(start, c.start) << c.number;
    }

    // Reads: one sample, then as many alike as asked for.
    uint8_t bytes[16] = {};
    ByteCount size = 0;
    ItemCount count = 0;
    TimeValue64 start = 0;
    // Time 25 falls in the third sample, 20 to 40, so the read returns its 4 bytes, all holding 3,
    // and its start time of 20. Asking for 0 samples still returns the one sample holding the
    // time.
    EXPECT_EQ(GetMediaSample2(v.media, bytes, sizeof bytes, &size, 25, &start, nullptr, nullptr, nullptr,
                              nullptr, 0, &count, nullptr),
              noErr);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(start, 20);
    EXPECT_EQ(bytes[0], 3);
    // Up to 8 samples are asked for from 0, but only the first two share duration 10 and size 4;
    // the third is 20 long and ends the run. bytes[4] is then the second sample's first byte.
    EXPECT_EQ(GetMediaSample2(v.media, bytes, sizeof bytes, &size, 0, nullptr, nullptr, nullptr, nullptr,
                              nullptr, 8, &count, nullptr),
              noErr);
    EXPECT_EQ(count, 2u); // the two 10-long samples
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(bytes[4], 2);
    // A buffer too small is refused, with the size told.
    EXPECT_EQ(GetMediaSample2(v.media, bytes, 3, &size, 40, nullptr, nullptr, nullptr, nullptr, nullptr, 1,
                              nullptr, nullptr),
              paramErr);
    EXPECT_EQ(size, 4u);
    // Time 45 is the media's end, not inside any sample, so the read fails with invalidTime.
    EXPECT_EQ(GetMediaSample2(v.media, bytes, sizeof bytes, &size, 45, nullptr, nullptr, nullptr, nullptr,
                              nullptr, 1, nullptr, nullptr),
              invalidTime);
}

TEST(Movies, DisplayOffsetsReorderTheShownSamples) {
    Movie movie = NewMovie(0);
    Track track = NewMovieTrack(movie, Long2Fix(16), Long2Fix(16), 0);
    Media media = NewTrackMedia(track, VideoMediaType, 600, nullptr, 0);
    SampleDescriptionHandle desc = makeDescription(FOUR_CHAR_CODE("avc1"));
    const uint8_t byte = 0;
    // Decode order I P B, shown I B P.
    AddMediaSample2(media, &byte, 1, 10, 10, desc, 1, 0, nullptr);
    // A null description reuses the previous sample's description; mediaSampleNotSync leaves only
    // the first sample as a sync sample.
    AddMediaSample2(media, &byte, 1, 10, 20, nullptr, 1, mediaSampleNotSync, nullptr);
    AddMediaSample2(media, &byte, 1, 10, 0, nullptr, 1, mediaSampleNotSync, nullptr);
    const struct {
        TimeValue64 display;
        int64_t number;
        TimeValue64 start;
    } cases[] = {{10, 1, 10}, {25, 3, 20}, {30, 2, 30}, {39, 2, 30}, {9, 0, -1}, {40, 0, -1}};
    for (const auto& c : cases) {
        int64_t number = 99;
        TimeValue64 start = 99;
        MediaDisplayTimeToSampleNum(media, c.display, &number, &start, nullptr);
        EXPECT_EQ(number, c.number) << c.display;
        EXPECT_EQ(start, c.start) << c.display;
    }
    // Sync samples only: the I frame.
    TimeValue64 next = 0;
    // The only sync sample shows at 10, and the search looks past 10, so none is found and -1 is
    // returned.
    GetMediaNextInterestingDisplayTime(media, nextTimeSyncSample, 10, fixed1, &next, nullptr);
    EXPECT_EQ(next, -1);
    // Any sample counts here, so the next display start after 10 is sample 3's 20.
    GetMediaNextInterestingDisplayTime(media, nextTimeMediaSample, 10, fixed1, &next, nullptr);
    EXPECT_EQ(next, 20);
    disposeDescription(desc);
    DisposeMovie(movie);
}

TEST(Movies, SampleDescriptionsAndBadSamplesAreChecked) {
    Movie movie = NewMovie(0);
    Track track = NewMovieTrack(movie, 0, 0, 0);
    Media media = NewTrackMedia(track, VideoMediaType, 600, nullptr, 0);
    EXPECT_EQ(BeginMediaEdits(media), noErr);
    OSType type = 0;
    // The handler description reports the media's type as given when the media was made.
    GetMediaHandlerDescription(media, &type, nullptr, nullptr);
    EXPECT_EQ(type, VideoMediaType);
    SetMediaLanguage(media, 3);
    SetMediaQuality(media, mediaQualityBetter);
    EXPECT_EQ(GetMediaLanguage(media), 3);
    EXPECT_EQ(GetMediaQuality(media), mediaQualityBetter);
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    SampleDescriptionHandle jpeg = makeDescription(FOUR_CHAR_CODE("jpeg"));
    SampleDescriptionHandle wide = makeDescription(FOUR_CHAR_CODE("jpeg"), 32);
    // Without any description there is nothing to reuse.
    EXPECT_EQ(AddMediaSample2(media, bytes, 2, 1, 0, nullptr, 1, 0, nullptr), paramErr);
    const struct {
        const char* what;
        ByteCount size;
        TimeValue64 duration;
        ItemCount count;
        OSErr err;
    } cases[] = {
        {"uneven split", 5, 1, 2, paramErr},
        {"no samples", 6, 1, 0, paramErr},
        {"zero duration", 6, 0, 1, paramErr},
        {"three of two bytes", 6, 5, 3, noErr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddMediaSample2(media, bytes, c.size, c.duration, 0, jpeg, c.count, 0, nullptr), c.err)
            << c.what;
    TimeValue64 at = 0;
    // The sample is appended at 15, the end of the three 5-unit samples. Its description differs
    // from jpeg only in width, so it is stored as a second description.
    EXPECT_EQ(AddMediaSample2(media, bytes, 6, 5, 0, wide, 1, 0, &at), noErr);
    EXPECT_EQ(at, 15);
    EXPECT_EQ(EndMediaEdits(media), noErr);
    EXPECT_EQ(GetMediaSampleDescriptionCount(media), 2);
    EXPECT_EQ(GetMediaSampleCount(media), 4);

    // A description whose size field runs past its handle is refused.
    (**jpeg).descSize = 200;
    // The size field now claims 200 bytes, more than the handle holds, so the add is refused and
    // the sample count stays 4.
    EXPECT_EQ(AddMediaSample2(media, bytes, 6, 5, 0, jpeg, 1, 0, nullptr), invalidSampleDescription);
    EXPECT_EQ(GetMediaSampleCount(media), 4);

    Handle out = NewHandle(0);
    // GetMediaSampleDescription resizes the empty output handle to fit the stored description,
    // here the 32-wide one at index 2.
    GetMediaSampleDescription(media, 2, reinterpret_cast<SampleDescriptionHandle>(out));
    EXPECT_EQ(GetMoviesError(), noErr);
    ASSERT_EQ(GetHandleSize(out), Size(sizeof(ImageDescription)));
    EXPECT_EQ(reinterpret_cast<ImageDescription*>(*out)->width, 32);
    // Index 3 does not exist; the output handle is emptied to size 0 rather than left holding the
    // earlier description.
    GetMediaSampleDescription(media, 3, reinterpret_cast<SampleDescriptionHandle>(out));
    EXPECT_EQ(GetMoviesError(), invalidSampleDescIndex);
    EXPECT_EQ(GetHandleSize(out), 0);
    // Description 1 is replaced in place, so reading it back shows the wide description's width.
    EXPECT_EQ(SetMediaSampleDescription(media, 1, wide), noErr);
    GetMediaSampleDescription(media, 1, reinterpret_cast<SampleDescriptionHandle>(out));
    EXPECT_EQ(reinterpret_cast<ImageDescription*>(*out)->width, 32);
    DisposeHandle(out);

    // A media with samples keeps its scale: their times are units of it.
    SetMediaTimeScale(media, 1000);
    EXPECT_EQ(GetMoviesError(), paramErr);
    EXPECT_EQ(GetMediaTimeScale(media), 600);
    disposeDescription(jpeg);
    disposeDescription(wide);
    DisposeMovie(movie);
}

TEST(Movies, SampleReferencesReadThroughTheirDataReference) {
    Movie movie = NewMovie(0);
    Track track = NewMovieTrack(movie, 0, 0, 0);
    Handle data = NewHandle(8);
    std::memcpy(*data, "abcdefgh", 8);
    // The data reference is a handle whose contents are the data handle's value, given the type
    // hndl. The media reads samples from the eight bytes of data.
    Handle ref = NewHandle(sizeof(Handle));
    std::memcpy(*ref, &data, sizeof data);
    Media media = NewTrackMedia(track, TextMediaType, 600, ref, FOUR_CHAR_CODE("hndl"));
    int16_t count = 0;
    GetMediaDataRefCount(media, &count);
    EXPECT_EQ(count, 1);
    SampleDescriptionHandle desc = makeDescription(FOUR_CHAR_CODE("text"));
    (**desc).dataRefIndex = 1;
    // Each record is data offset, size, duration per sample, sample count and flags. The first
    // record splits bytes 2 to 6 into two 2-byte samples, "cd" at 0 and "ef" at 30. The second
    // asks for 3 bytes from offset 6 at 60, which runs past the 8 bytes of data.
    const SampleReferenceRecord refs[] = {{2, 4, 30, 2, 0}, {6, 3, 10, 1, 0}};
    TimeValue at = -5;
    EXPECT_EQ(AddMediaSampleReferences(media, desc, 2, const_cast<SampleReferencePtr>(refs), &at), noErr);
    // The first added sample starts at media time 0. Two records yield three samples totalling 30
    // + 30 + 10 = 70.
    EXPECT_EQ(at, 0);
    EXPECT_EQ(GetMediaSampleCount(media), 3);
    EXPECT_EQ(GetMediaDuration(media), 70);
    char text[4] = {};
    ByteCount size = 0;
    EXPECT_EQ(GetMediaSample2(media, reinterpret_cast<uint8_t*>(text), sizeof text, &size, 30, nullptr,
                              nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr),
              noErr);
    EXPECT_EQ(std::string(text, size), "ef");
    // A reference past the end of the data is told, not read.
    EXPECT_EQ(GetMediaSample2(media, reinterpret_cast<uint8_t*>(text), sizeof text, &size, 60, nullptr,
                              nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr),
              endOfDataReached);
    // A description naming a data reference the media lacks is refused.
    (**desc).dataRefIndex = 2;
    // The description now names reference 2, which this media lacks, so badDataRefIndex is
    // returned before anything is added.
    EXPECT_EQ(AddMediaSampleReference(media, 0, 2, 10, desc, 1, 0, nullptr), badDataRefIndex);
    disposeDescription(desc);
    DisposeHandle(ref);
    DisposeHandle(data);
    DisposeMovie(movie);
}

TEST(Movies, TimeConversionsAcrossScalesAreExactIn64Bits) {
    // 29.97 frames a second in a 90 kHz media shown in a 600 movie: 10 frames of 3003.
    {
        VideoMovie v(std::vector<int64_t>(10, 3003), 90000);
        // 30030 units at 90000 per second make 200.2 units at 600. A track time maps to the media
        // in proportion within the edit, rounded down. For example, 100 * 30030 / 200 = 15015, and
        // 199 gives 29879.85, which becomes 29879.
        EXPECT_EQ(InsertMediaIntoTrack(v.track, 0, 0, 30030, fixed1), noErr);
        EXPECT_EQ(GetTrackDuration(v.track), 200); // 200.2 rounds to 200
        const struct {
            TimeValue track;
            TimeValue media;
        } cases[] = {{0, 0}, {1, 150}, {100, 15015}, {199, 29879}, {200, -1}, {-1, -1}};
        for (const auto& c : cases)
            EXPECT_EQ(TrackTimeToMediaTime(c.track, v.track), c.media) << c.track;
        // Doubling the movie's scale keeps every mapping.
        SetMovieTimeScale(v.movie, 1200);
        EXPECT_EQ(GetTrackDuration(v.track), 400);
        EXPECT_EQ(TrackTimeToMediaTime(200, v.track), 15015);
        EXPECT_EQ(TrackTimeToMediaTime(399, v.track), 29954);
    }
    // Nanosecond movie time over a media in seconds: the products pass 64 bits, the results do not.
    {
        // One sample lasts 2000000000 seconds at scale 1. At nanosecond movie scale the track runs
        // 2e18 units, which fits in 64 bits, while a track time multiplied by the media length
        // does not.
        VideoMovie v({2000000000}, 1);
        SetMovieTimeScale(v.movie, 1000000000);
        EXPECT_EQ(InsertMediaIntoTrack(v.track, 0, 0, 2000000000, fixed1), noErr);
        EXPECT_EQ(GetMovieDuration64(v.movie), 2000000000000000000LL);
        EXPECT_EQ(GetMovieDuration(v.movie), INT32_MAX); // the 32-bit call saturates
        // The last nanosecond maps to (2e18 - 1) * 2e9 / 2e18, just under 2e9, which rounds down
        // to 1999999999. Media second 1 begins exactly at track time 1000000000.
        EXPECT_EQ(TrackTimeToMediaDisplayTime(2000000000000000000LL - 1, v.track), 1999999999);
        EXPECT_EQ(TrackTimeToMediaDisplayTime(999999999, v.track), 0);
        EXPECT_EQ(TrackTimeToMediaDisplayTime(1000000000, v.track), 1);
        // Nothing may grow past what sums of times can hold: refused, and nothing changes.
        SetMovieTimeScale(v.movie, INT32_MAX);
        EXPECT_EQ(GetMoviesError(), paramErr);
        EXPECT_EQ(GetMovieTimeScale(v.movie), 1000000000);
        // Appending a second copy of the whole media would double the track's length. It is
        // refused, and the duration check that follows shows the length is unchanged.
        EXPECT_EQ(InsertMediaIntoTrack(v.track, -1, 0, 2000000000, fixed1), paramErr);
        // The first unit of the track is stretched to INT32_MAX units, so the movie grows by
        // INT32_MAX - 1, as the next check shows.
        EXPECT_EQ(ScaleTrackSegment(v.track, 0, 1, INT32_MAX), noErr);
        EXPECT_EQ(GetMovieDuration64(v.movie), 2000000000000000000LL - 1 + INT32_MAX);
        // A sample half as long as the largest 64-bit time is refused, and the media keeps its one
        // sample.
        EXPECT_EQ(AddMediaSample2(v.media, nullptr, 0, INT64_MAX / 2, 0, nullptr, 1, 0, nullptr), paramErr);
        EXPECT_EQ(GetMediaSampleCount(v.media), 1);
    }
}

TEST(Movies, EditListsMapTrackTimeThroughEmptyAndScaledSegments) {
    VideoMovie v({10, 10, 10, 10});
    // 100 empty, the media at half speed (80), the media at double speed (20).
    ASSERT_EQ(InsertMediaIntoTrack(v.track, 0, 0, 40, fixed1), noErr);
    // The empty 100 goes in front, pushing the media edit to 100 to 140. Scaling it to 80 makes it
    // run at half speed from 100 to 180. The appended edit at rate 2 covers 40 media units in 20,
    // from 180 to 200.
    ASSERT_EQ(InsertEmptyTrackSegment(v.track, 0, 100), noErr);
    ASSERT_EQ(ScaleTrackSegment(v.track, 100, 40, 80), noErr);
    ASSERT_EQ(InsertMediaIntoTrack(v.track, -1, 0, 40, 2 * fixed1), noErr);
    EXPECT_EQ(GetTrackDuration(v.track), 200);
    // The offset is the length of the leading empty edit, 100.
    EXPECT_EQ(GetTrackOffset(v.track), 100);
    EXPECT_EQ(GetMovieDuration(v.movie), 200);
    const struct {
        TimeValue track;
        TimeValue media;
    } cases[] = {{0, -1},   {99, -1}, {100, 0}, {101, 0},  {102, 1},
                 {179, 39}, {180, 0}, {181, 2}, {199, 38}, {200, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(TrackTimeToMediaTime(c.track, v.track), c.media) << c.track;
    const struct {
        TimeValue at;
        Fixed rate;
        OSErr err;
    } rates[] = {{50, 0, noErr}, {120, fixed1 / 2, noErr}, {190, 2 * fixed1, noErr}, {200, 0, invalidTime}};
    for (const auto& r : rates) {
        EXPECT_EQ(GetTrackEditRate(v.track, r.at), r.rate) << r.at;
        EXPECT_EQ(GetMoviesError(), r.err) << r.at;
    }

    // Cutting inside the slow segment keeps the rest of it exactly where it was in the media.
    ASSERT_EQ(DeleteTrackSegment(v.track, 150, 20), noErr);
    EXPECT_EQ(GetTrackDuration(v.track), 180);
    EXPECT_EQ(TrackTimeToMediaTime(149, v.track), 24);
    EXPECT_EQ(TrackTimeToMediaTime(150, v.track), 35);
    EXPECT_EQ(TrackTimeToMediaTime(151, v.track), 35);
    EXPECT_EQ(TrackTimeToMediaTime(160, v.track), 0);
    // Moving the offset moves everything after it.
    SetTrackOffset(v.track, 10);
    EXPECT_EQ(GetTrackDuration(v.track), 90);
    EXPECT_EQ(TrackTimeToMediaTime(10, v.track), 0);

    // A segment outside the media, a zero rate or length are refused and change nothing.
    EXPECT_EQ(InsertMediaIntoTrack(v.track, 0, 30, 20, fixed1), timeNotInMedia);
    EXPECT_EQ(InsertMediaIntoTrack(v.track, 0, 0, 10, 0), paramErr);
    EXPECT_EQ(InsertMediaIntoTrack(v.track, 0, 0, 0, fixed1), invalidDuration);
    EXPECT_EQ(ScaleTrackSegment(v.track, 0, 10, 0), paramErr);
    EXPECT_EQ(GetTrackDuration(v.track), 90);
}

TEST(Movies, InterestingTimesCountTheFramesOfASelection) {
    VideoMovie v({10, 10, 10, 10});
    ASSERT_EQ(InsertMediaIntoTrack(v.track, 0, 0, 40, fixed1), noErr);
    const struct {
        TimeValue start, end;
        int32_t frames;
    } cases[] = {{0, 40, 4}, {0, 20, 3}, {0, 0, 1}, {5, 25, 2}, {10, 10, 0}, {35, 100, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(frameCountInSelection(v.movie, c.start, c.end, VideoMediaType), c.frames)
            << c.start << ".." << c.end;
    // Another media type has no frames here.
    EXPECT_EQ(frameCountInSelection(v.movie, 0, 40, SoundMediaType), 0);

    // The sample holding a time, and its length: back with the edge, then forward from its start.
    TimeValue start = 0, length = 0;
    // A negative rate searches backward. With the edge allowed, the search from 15 stops at 10,
    // the start of the sample holding 15.
    GetMovieNextInterestingTime(v.movie, nextTimeStep | nextTimeEdgeOK, 0, nullptr, 15, -fixed1, &start,
                                nullptr);
    EXPECT_EQ(start, 10);
    // Searching forward from 10 with the edge allowed returns 10 itself, and the duration output
    // gives that sample's length.
    GetMovieNextInterestingTime(v.movie, nextTimeStep | nextTimeEdgeOK, 0, nullptr, start, fixed1, &start,
                                &length);
    EXPECT_EQ(start, 10);
    EXPECT_EQ(length, 10);

    // Through an empty and a slowed segment: frames fall at 100, 120, 140, 160 and last 20.
    ASSERT_EQ(InsertEmptyTrackSegment(v.track, 0, 100), noErr);
    ASSERT_EQ(ScaleTrackSegment(v.track, 100, 40, 80), noErr);
    // The frames now start at 100, 120, 140 and 160, so the full search counts 4. From 110 the
    // search finds 120 and 140, and 160 lies past 150, so the count is 2.
    EXPECT_EQ(frameCountInSelection(v.movie, 0, 1000, 0), 4);
    EXPECT_EQ(frameCountInSelection(v.movie, 110, 150, 0), 2);
    // The next sample after 120 begins at 140. At half speed a 10-unit sample lasts 20.
    GetTrackNextInterestingTime(v.track, nextTimeMediaSample, 120, fixed1, &start, &length);
    EXPECT_EQ(start, 140);
    EXPECT_EQ(length, 20);
    // The next edit boundary from 0 is the start of the media edit at 100.
    GetTrackNextInterestingTime(v.track, nextTimeTrackEdit, 0, fixed1, &start, nullptr);
    EXPECT_EQ(start, 100);
    // A disabled track is not searched.
    SetTrackEnabled(v.track, false);
    EXPECT_EQ(frameCountInSelection(v.movie, 0, 1000, 0), 0);
}

TEST(Movies, SegmentsCopyBetweenTracksAndMovies) {
    VideoMovie v({10, 10, 10, 10});
    ASSERT_EQ(InsertMediaIntoTrack(v.track, 0, 0, 40, fixed1), noErr);

    // Into a new track with a media of its own: the samples shown are copied.
    Track copy = NewMovieTrack(v.movie, Long2Fix(320), Long2Fix(240), 0);
    Media copyMedia = NewTrackMedia(copy, VideoMediaType, 600, nullptr, 0);
    // Track times 15 to 35 show media 15 to 35, which touch samples 2, 3 and 4. Those three are
    // copied whole, so the copied media begins at sample 2's start. Track time 0 therefore maps to
    // media 5: 15 minus 10.
    ASSERT_EQ(InsertTrackSegment(v.track, copy, 15, 20, 0), noErr);
    EXPECT_EQ(GetTrackDuration(copy), 20);
    EXPECT_EQ(GetMediaSampleCount(copyMedia), 3); // samples 2 to 4 are partly shown
    EXPECT_EQ(TrackTimeToMediaTime(0, copy), 5);
    uint8_t bytes[4] = {};
    ByteCount size = 0;
    TimeValue64 sampleStart = 0;
    EXPECT_EQ(GetMediaSample2(copyMedia, bytes, 4, &size, TrackTimeToMediaTime(0, copy), &sampleStart,
                              nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr),
              noErr);
    // The read at media 5 falls in the first copied sample, which starts at 0 and holds the
    // original second sample's byte 2.
    EXPECT_EQ(bytes[0], 2); // the second sample's bytes
    EXPECT_EQ(sampleStart, 0);
    Media sound = NewTrackMedia(NewMovieTrack(v.movie, 0, 0, 256), SoundMediaType, 600, nullptr, 0);
    // A video track's segment cannot go into a track whose media is sound, so the call fails with
    // mediaTypesDontMatch.
    EXPECT_EQ(InsertTrackSegment(v.track, GetMediaTrack(sound), 0, 10, 0), mediaTypesDontMatch);

    // Within one movie every track takes its own copy and stays in step.
    EXPECT_EQ(InsertMovieSegment(v.movie, v.movie, 0, 10, 0), noErr);
    EXPECT_EQ(GetTrackDuration(v.track), 50);
    EXPECT_EQ(TrackTimeToMediaTime(10, v.track), 0);
    EXPECT_EQ(TrackTimeToMediaTime(5, v.track), 5);
    EXPECT_EQ(TrackTimeToMediaTime(10, copy), 5);
    EXPECT_EQ(TrackTimeToMediaTime(5, copy), 10);
    EXPECT_EQ(GetTrackDuration(GetMediaTrack(sound)), 0); // nothing to keep in step

    // Into another movie of another scale: a new track, times in its scale.
    Movie other = NewMovie(0);
    SetMovieTimeScale(other, 1200);
    // Source 10, length 40, inserted into a movie at 1200 becomes 80 units long. Track 79 then
    // maps to media 39.5, which rounds down to 39.
    EXPECT_EQ(InsertMovieSegment(v.movie, other, 10, 40, 0), noErr);
    EXPECT_EQ(GetMovieTrackCount(other), 2);
    Track pasted = GetMovieIndTrack(other, 1);
    EXPECT_EQ(GetTrackDuration(pasted), 80);
    EXPECT_EQ(TrackTimeToMediaDisplayTime(0, pasted), 0);
    EXPECT_EQ(TrackTimeToMediaDisplayTime(79, pasted), 39);
    Fixed w = 0;
    GetTrackDimensions(pasted, &w, nullptr);
    EXPECT_EQ(w, Long2Fix(320));
    // The source movie goes, yet the pasted track still reads its sample. Media 35 lies in the
    // fourth sample, which holds the byte 4.
    DisposeMovie(v.movie); // the copy owns its samples
    v.movie = nullptr;
    ByteCount pastedSize = 0;
    EXPECT_EQ(GetMediaSample2(GetTrackMedia(pasted), bytes, 4, &pastedSize, 35, nullptr, nullptr, nullptr,
                              nullptr, nullptr, 1, nullptr, nullptr),
              noErr);
    EXPECT_EQ(pastedSize, 4u);
    EXPECT_EQ(bytes[0], 4);
    DisposeMovie(other);
}

TEST(Movies, MovieTimesSelectionPreviewAndPoster) {
    VideoMovie v({300, 300});
    ASSERT_EQ(InsertMediaIntoTrack(v.track, 0, 0, 600, fixed1), noErr);
    SetMovieTimeValue(v.movie, 450);
    EXPECT_EQ(GetMovieTime(v.movie, nullptr), 450);
    SetMovieTimeValue(v.movie, 5000);
    TimeRecord now{};
    // Time 5000 lies past the movie's end of 600, so the time is held at 600; the TimeRecord
    // carries the same value with the movie's scale.
    EXPECT_EQ(GetMovieTime(v.movie, &now), 600); // kept within the movie
    EXPECT_EQ(platform::wideToInt64(now.value), 600);
    EXPECT_EQ(now.scale, 600);
    SetMovieSelection(v.movie, 100, 200);
    SetMoviePreviewTime(v.movie, 30, 60);
    SetMoviePosterTime(v.movie, 150);
    // A negative start is refused with paramErr, and the selection of 100 and 200 stays.
    SetMovieSelection(v.movie, -1, 5);
    EXPECT_EQ(GetMoviesError(), paramErr);
    // A new scale carries every time along.
    SetMovieTimeScale(v.movie, 60);
    TimeValue a = 0, b = 0;
    GetMovieSelection(v.movie, &a, &b);
    EXPECT_EQ(a, 10);
    EXPECT_EQ(b, 20);
    GetMoviePreviewTime(v.movie, &a, &b);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 6);
    EXPECT_EQ(GetMoviePosterTime(v.movie), 15);
    EXPECT_EQ(GetMovieTime(v.movie, nullptr), 60);
    EXPECT_EQ(GetMovieDuration(v.movie), 60);
    // A scale of 0 is refused with paramErr.
    SetMovieTimeScale(v.movie, 0);
    EXPECT_EQ(GetMoviesError(), paramErr);
    EXPECT_TRUE(GetMovieActive(v.movie));
    SetMovieActive(v.movie, false);
    EXPECT_FALSE(GetMovieActive(v.movie));
}

TEST(Movies, UserDataAndMetadataBelongToTheirOwners) {
    VideoMovie v({10});
    // Each of the three owners has its own list, and the same call always returns the same list
    // for an owner.
    UserData lists[] = {GetMovieUserData(v.movie), GetTrackUserData(v.track), GetMediaUserData(v.media)};
    const OSType name = FOUR_CHAR_CODE("name");
    for (UserData ud : lists) {
        ASSERT_NE(ud, nullptr);
        EXPECT_EQ(SetUserDataItem(ud, "abc", 3, name, 1), noErr);
    }
    EXPECT_NE(lists[0], lists[1]);
    EXPECT_EQ(GetMovieUserData(v.movie), lists[0]); // the same list each time
    char back[3] = {};
    EXPECT_EQ(GetUserDataItem(GetTrackUserData(v.track), back, 3, name, 1), noErr);
    EXPECT_EQ(std::string(back, 3), "abc");

    // Metadata: one store per owner, kept by the owner; a copy holds its own count.
    QTMetaDataRef stores[3] = {};
    // Each copy returns a store that the caller must release. The owner keeps its own count, so
    // the store outlives the owner.
    EXPECT_EQ(QTCopyMovieMetaData(v.movie, &stores[0]), noErr);
    EXPECT_EQ(QTCopyTrackMetaData(v.track, &stores[1]), noErr);
    EXPECT_EQ(QTCopyMediaMetaData(v.media, &stores[2]), noErr);
    const OSType owners[] = {FOUR_CHAR_CODE("moov"), FOUR_CHAR_CODE("trak"), FOUR_CHAR_CODE("mdia")};
    for (int i = 0; i < 3; ++i) {
        OSType owner = 0;
        // The OwnerType property tells which kind of object a store belongs to.
        EXPECT_EQ(QTMetaDataGetProperty(stores[i], kPropertyClass_MetaData, kQTMetaDataPropertyID_OwnerType,
                                        sizeof owner, &owner, nullptr),
                  noErr);
        EXPECT_EQ(owner, owners[i]);
    }
    const char key[] = "comment";
    EXPECT_EQ(QTMetaDataAddItem(stores[1], kQTMetaDataStorageFormatMdta, kQTMetaDataKeyFormatMdta,
                                reinterpret_cast<const UInt8*>(key), 7, reinterpret_cast<const UInt8*>("x"),
                                1, kQTMetaDataTypeUTF8, nullptr),
              noErr);
    QTMetaDataRef again = nullptr;
    // A second copy of the track's metadata returns the same store as before, and an item added
    // through one reference is found through the other.
    EXPECT_EQ(QTCopyTrackMetaData(v.track, &again), noErr);
    EXPECT_EQ(again, stores[1]);
    QTMetaDataItem item = 0;
    EXPECT_EQ(QTMetaDataGetNextItem(again, 0, 0, kQTMetaDataKeyFormatMdta,
                                    reinterpret_cast<const UInt8*>(key), 7, &item),
              noErr);
    // This drops only the count taken by the second copy; stores[1] still holds its own.
    QTMetaDataRelease(again);

    DisposeMovie(v.movie);
    v.movie = nullptr;
    // The lists went with their owners; the copies still hold their stores.
    EXPECT_EQ(GetTrackUserData(v.track), nullptr);
    EXPECT_EQ(GetMoviesError(), invalidTrack);
    EXPECT_FALSE(platform::isUserData(lists[1]));
    QTMetaDataRef none = stores[0];
    // A failed copy sets the output to nullptr, so a stale reference left in it is not kept.
    EXPECT_EQ(QTCopyMovieMetaData(v.movie, &none), invalidMovie);
    EXPECT_EQ(none, nullptr);
    // The track is gone, but the copy still holds its store, and the item added earlier is still
    // found.
    EXPECT_EQ(QTMetaDataGetNextItem(stores[1], 0, 0, 0, nullptr, 0, &item), noErr);
    for (QTMetaDataRef s : stores)
        QTMetaDataRelease(s);
    // After each copy is released no count is left, so retaining the store again returns nullptr.
    EXPECT_EQ(QTMetaDataRetain(stores[1]), nullptr); // the last count went
}

TEST(Movies, TheStickyErrorKeepsTheFirstFailure) {
    ClearMoviesStickyError();
    Movie movie = NewMovie(0);
    EXPECT_EQ(GetMoviesStickyError(), noErr);
    // Both failures set the current error. The sticky error keeps the first, invalidTrack, while
    // the current error shows the later invalidMedia.
    GetTrackDuration(nullptr);
    GetMediaDuration(nullptr);
    EXPECT_EQ(GetMoviesError(), invalidMedia);
    // A call that succeeds clears the current error back to noErr but leaves the sticky error as
    // it was.
    GetMovieDuration(movie);
    EXPECT_EQ(GetMoviesError(), noErr);
    EXPECT_EQ(GetMoviesStickyError(), invalidTrack);
    ClearMoviesStickyError();
    EXPECT_EQ(GetMoviesStickyError(), noErr);
    DisposeMovie(movie);
}

// Frames of real JPEG data, each of its own size, keep their bytes through the media's memory and
// through a copy into another movie.
TEST(Movies, JpegFramesMadeByPilKeepTheirBytes) {
    testsupport::ScratchDir dir("movie-jpeg-frames");
    int status = -1;
    // A Python script using the PIL library writes five 64 by 48 JPEG files with different
    // colours, shapes and qualities, so each frame's data has its own size and bytes.
    testsupport::run("/usr/bin/python3 -c \"\nfrom PIL import Image, ImageDraw\n"
                     "for i in range(5):\n"
                     "    im = Image.new('RGB', (64, 48), (i * 50, 255 - i * 40, 90))\n"
                     "    ImageDraw.Draw(im).ellipse((i * 8, 4, 20 + i * 9, 40), fill=(255, 255, 255))\n"
                     "    im.save('" +
                         dir.file("") + "frame%d.jpg' % i, quality=60 + i * 8)\n\"",
                     &status);
    // A non-zero exit status stops the test here, before any movie is built.
    ASSERT_EQ(status, 0) << "python3 with PIL is needed";
    std::vector<std::string> frames;
    for (int i = 0; i < 5; ++i)
        frames.push_back(testsupport::readFile(dir.file("frame" + std::to_string(i) + ".jpg")));

    Movie movie = NewMovie(0);
    Track track = NewMovieTrack(movie, Long2Fix(64), Long2Fix(48), 0);
    Media media = NewTrackMedia(track, VideoMediaType, 600, nullptr, 0);
    SampleDescriptionHandle desc = makeDescription(FOUR_CHAR_CODE("jpeg"), 64);
    for (const std::string& f : frames)
        ASSERT_EQ(AddMediaSample2(media, reinterpret_cast<const uint8_t*>(f.data()), ByteCount(f.size()), 100,
                                  0, desc, 1, 0, nullptr),
                  noErr);
    disposeDescription(desc);
    ASSERT_EQ(InsertMediaIntoTrack(track, 0, 0, 500, fixed1), noErr);
    EXPECT_EQ(GetMediaSampleDescriptionCount(media), 1);

    Movie clip = NewMovie(0);
    // Source start 100, length 300, copies the second through fourth frames, so the clip's time t
    // shows frame t / 100 + 1.
    ASSERT_EQ(InsertMovieSegment(movie, clip, 100, 300, 0), noErr);
    // The source movie is disposed before any read, so the reads below can only come from the
    // clip's own copy.
    DisposeMovie(movie);
    Track copied = GetMovieIndTrack(clip, 1);
    Media copiedMedia = GetTrackMedia(copied);
    EXPECT_EQ(GetMediaSampleCount(copiedMedia), 3);
    EXPECT_EQ(frameCountInSelection(clip, 0, 300, VideoMediaType), 3);
    for (TimeValue t = 0; t < 300; t += 100) {
        const TimeValue64 at = TrackTimeToMediaDisplayTime(t, copied);
        ByteCount size = 0;
        // The first read passes no buffer, only to learn the sample's size. The second reads into
        // a buffer of exactly that size.
        ASSERT_EQ(GetMediaSample2(copiedMedia, nullptr, 0, &size, at, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, 1, nullptr, nullptr),
                  noErr);
        std::string bytes(size, '\0');
        ASSERT_EQ(GetMediaSample2(copiedMedia, reinterpret_cast<uint8_t*>(bytes.data()), size, &size, at,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr),
                  noErr);
        EXPECT_EQ(bytes, frames[size_t(t / 100 + 1)]) << t;
    }
    DisposeMovie(clip);
}

// Threads build and dispose of movies side by side, and each reads handles that another one may
// have disposed of: calls are refused or answered, never torn.
TEST(Movies, CallsFromManyThreads) {
    // Each thread publishes its own track here and reads back whatever track was stored last,
    // which may belong to another thread and may already be disposed.
    std::atomic<Track> shared{nullptr};
    std::atomic<int> failures{0};
    auto work = [&](int seed) {
        for (int round = 0; round < 200; ++round) {
            Movie movie = NewMovie(0);
            Track track = NewMovieTrack(movie, Long2Fix(8), Long2Fix(8), 0);
            Media media = NewTrackMedia(track, VideoMediaType, 600, nullptr, 0);
            SampleDescriptionHandle desc = makeDescription(FOUR_CHAR_CODE("raw "));
            const uint8_t bytes[4] = {uint8_t(seed), 1, 2, 3};
            // Four bytes split into two 2-byte samples of 10 units each, so each media is 20 long,
            // matching the 20 inserted next.
            if (AddMediaSample2(media, bytes, 4, 10, 0, desc, 2, 0, nullptr) != noErr) ++failures;
            disposeDescription(desc);
            if (InsertMediaIntoTrack(track, 0, 0, 20, fixed1) != noErr) ++failures;
            shared.store(track);
            Track other = shared.load();
            const TimeValue d = GetTrackDuration(other);
            // A track read from the shared slot must be either still whole, 20 long with noErr, or
            // already gone, 0 long with invalidTrack. Any other pair counts as a failure.
            if (!(d == 20 && GetMoviesError() == noErr) && !(d == 0 && GetMoviesError() == invalidTrack))
                ++failures;
            DisposeMovie(movie);
            // After disposing its own movie, a thread's track must read as invalid; a value left
            // over from the disposed track counts as a failure.
            if (GetTrackDuration(track) != 0 || GetMoviesError() != invalidTrack) ++failures;
        }
    };
    std::vector<std::thread> threads;
    // Four threads run 200 rounds each, with seeds 0 to 3 written into their first sample byte.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(work, i);
    for (auto& t : threads)
        t.join();
    // Failures are counted across all threads, and the count is checked only after every thread
    // has joined.
    EXPECT_EQ(failures.load(), 0);
}
