// Tests of QTKit movie, track and media objects and error objects: ownership and refusals.
#include "PlatformCocoaError.h"
#include "PlatformErrors.h"
#include "PlatformFixed.h"
#include "PlatformMovies.h"
#include "PlatformQTMovie.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Whether the movie layer still knows the movie.
bool movieLives(Movie movie) {
    // The time scale itself is ignored; only the error matters, which is noErr just for a movie
    // the layer still knows.
    GetMovieTimeScale(movie);
    return GetMoviesError() == noErr;
}

// A movie with one video track and its media, disposed of with the fixture unless a test
// disposed of it first (disposing twice is refused harmlessly).
struct OneTrackMovie {
    // Members start in declaration order, so the track is made in the movie and the media in that
    // track; Long2Fix turns the 32 by 16 size into fixed-point values, and the media's time scale
    // is 600.
    Movie movie = NewMovie(0);
    Track track = NewMovieTrack(movie, Long2Fix(32), Long2Fix(16), 0);
    Media media = NewTrackMedia(track, VideoMediaType, 600, nullptr, 0);
    ~OneTrackMovie() { DisposeMovie(movie); }
};

} // namespace

TEST(NSError, CarriesItsDomainAndCode) {
    NSAutoreleasePool pool;
    // The error keeps the domain and code given, and a null domain gives no error at all.
    NSError* error = NSError::errorWithDomain(NSOSStatusErrorDomain, invalidTrack);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error->domain()->UTF8String(), "NSOSStatusErrorDomain");
    EXPECT_EQ(error->code(), invalidTrack);
    // The one autoreleased object in the pool is the error itself.
    EXPECT_EQ(NSAutoreleasePool::innermostCount(), 1u);
    EXPECT_EQ(NSError::errorWithDomain(nullptr, 1), nullptr);
}

TEST(QTMovie, DisposesOfItsMovieOnlyWhenAsked) {
    Movie kept = NewMovie(0);
    Movie adopted = NewMovie(0);
    {
        NSAutoreleasePool pool;
        // error starts out non-null so the test can show that a successful call writes null back.
        NSError* error = NSError::errorWithDomain(NSOSStatusErrorDomain, 1); // overwritten
        // The second argument decides ownership: false leaves the movie with the caller, true
        // makes the object dispose of it.
        QTMovie* borrowing = QTMovie::movieWithQuickTimeMovie(kept, false, &error);
        ASSERT_NE(borrowing, nullptr);
        EXPECT_EQ(error, nullptr);
        EXPECT_EQ(borrowing->quickTimeMovie(), kept);
        QTMovie* owning = QTMovie::movieWithQuickTimeMovie(adopted, true, nullptr);
        ASSERT_NE(owning, nullptr);
        EXPECT_EQ(owning->quickTimeMovie(), adopted);
        // The owning object still holds the movie here; when the pool ends with the block, it
        // disposes of adopted but not of kept, which the test disposes of itself.
        EXPECT_TRUE(movieLives(adopted));
    }
    EXPECT_TRUE(movieLives(kept));
    EXPECT_FALSE(movieLives(adopted));
    DisposeMovie(kept);
}

TEST(QTMovie, TrackAndMediaKnowTheirOwners) {
    OneTrackMovie m;
    {
        NSAutoreleasePool pool;
        // The media object gives its track, and the track its movie, each wrapping the same
        // references as the fixture.
        QTMedia* media = QTMedia::mediaWithQuickTimeMedia(m.media, nullptr);
        ASSERT_NE(media, nullptr);
        EXPECT_EQ(media->quickTimeMedia(), m.media);
        ASSERT_NE(media->track(), nullptr);
        EXPECT_EQ(media->track()->quickTimeTrack(), m.track);
        ASSERT_NE(media->track()->movie(), nullptr);
        EXPECT_EQ(media->track()->movie()->quickTimeMovie(), m.movie);

        QTTrack* track = QTTrack::trackWithQuickTimeTrack(m.track, nullptr);
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->quickTimeTrack(), m.track);
        EXPECT_EQ(track->movie()->quickTimeMovie(), m.movie);
    }
    // The movie objects that tracks made for their movie leave it to its owner.
    EXPECT_TRUE(movieLives(m.movie));
    // Releasing the track and media objects with the pool has removed nothing from the movie.
    EXPECT_EQ(GetMovieTrackCount(m.movie), 1);
}

TEST(QTMovie, MediaOfNoTrackHasNoTrackObject) {
    // This media belongs to no track, so its object has no track object; the test disposes of the
    // media itself.
    Media detached = platform::newDetachedMedia();
    {
        NSAutoreleasePool pool;
        NSError* error = nullptr;
        QTMedia* media = QTMedia::mediaWithQuickTimeMedia(detached, &error);
        ASSERT_NE(media, nullptr);
        EXPECT_EQ(error, nullptr);
        EXPECT_EQ(media->quickTimeMedia(), detached);
        EXPECT_EQ(media->track(), nullptr);
    }
    platform::disposeMedia(detached);
}

// Null and disposed references give no object and the platform's error for the reference, and
// leave the caller's error pointer optional.
TEST(QTMovie, RefusesWhatTheMovieLayerDoesNotKnow) {
    // Each case makes its object from a fresh fixture, perhaps disposing part of it first, and
    // names the error code it should get.
    struct Case {
        const char* name;
        std::function<NSObject*(OneTrackMovie&, NSError**)> make;
        OSErr code;
    };
    const Case cases[] = {
        {"null movie",
         [](OneTrackMovie&, NSError** e) { return QTMovie::movieWithQuickTimeMovie(nullptr, true, e); },
         invalidMovie},
        {"disposed movie",
         [](OneTrackMovie& m, NSError** e) {
             DisposeMovie(m.movie);
             return QTMovie::movieWithQuickTimeMovie(m.movie, true, e);
         },
         invalidMovie},
        {"null track",
         [](OneTrackMovie&, NSError** e) { return QTTrack::trackWithQuickTimeTrack(nullptr, e); },
         invalidTrack},
        {"disposed track",
         [](OneTrackMovie& m, NSError** e) {
             DisposeMovieTrack(m.track);
             return QTTrack::trackWithQuickTimeTrack(m.track, e);
         },
         invalidTrack},
        {"track of a disposed movie",
         [](OneTrackMovie& m, NSError** e) {
             DisposeMovie(m.movie);
             return QTTrack::trackWithQuickTimeTrack(m.track, e);
         },
         invalidTrack},
        {"null media",
         [](OneTrackMovie&, NSError** e) { return QTMedia::mediaWithQuickTimeMedia(nullptr, e); },
         invalidMedia},
        {"disposed media",
         [](OneTrackMovie& m, NSError** e) {
             DisposeTrackMedia(m.media);
             return QTMedia::mediaWithQuickTimeMedia(m.media, e);
         },
         invalidMedia},
        {"media of a disposed track",
         [](OneTrackMovie& m, NSError** e) {
             DisposeMovieTrack(m.track);
             return QTMedia::mediaWithQuickTimeMedia(m.media, e);
         },
         invalidMedia},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A pool per case releases that case's error objects before the next one.
        NSAutoreleasePool pool;
        {
            // The first fixture checks the error that comes back; the second makes the same call
            // with a null error pointer, which must still give no object.
            OneTrackMovie m;
            NSError* error = nullptr;
            EXPECT_EQ(c.make(m, &error), nullptr);
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->code(), c.code);
            EXPECT_STREQ(error->domain()->UTF8String(), "NSOSStatusErrorDomain");
        }
        OneTrackMovie m;
        EXPECT_EQ(c.make(m, nullptr), nullptr);
    }
}

// An object may outlive the movie its reference names: what it answers is then refused by the
// movie layer, and letting it go touches nothing that has gone.
TEST(QTMovie, ObjectsOutliveTheirMovie) {
    // The media object is retained so it survives the drain that releases everything else.
    NSAutoreleasePool pool;
    Movie movie = NewMovie(0);
    Track t = NewMovieTrack(movie, 0, 0, 256);
    Media md = NewTrackMedia(t, SoundMediaType, 600, nullptr, 0);
    QTMedia* media = QTMedia::mediaWithQuickTimeMedia(md, nullptr);
    ASSERT_NE(media, nullptr);
    media->retain();
    // The movie is disposed of before the objects that wrap it are released, so they outlive it.
    DisposeMovie(movie);
    pool.drain();
    // The layer refuses the dead track: no movie and the invalidTrack error.
    EXPECT_EQ(GetTrackMovie(media->track()->quickTimeTrack()), nullptr);
    EXPECT_EQ(GetMoviesError(), invalidTrack);
    // The movie object made for the track answers with a movie the layer no longer knows.
    EXPECT_FALSE(movieLives(media->track()->movie()->quickTimeMovie()));
    // A new media object for the disposed media is refused.
    EXPECT_EQ(QTMedia::mediaWithQuickTimeMedia(media->quickTimeMedia(), nullptr), nullptr);
    // The last release frees the media object and its chain without touching the disposed movie.
    media->release();
}
