// Tests of movie drawing: frames at movie times, depths, codecs against PIL, matrices, clips,
// modes, pictures and concurrent changes.
#include "PlatformClock.h"
#include "PlatformCodecEngines.h"
#include "PlatformCodecRegistry.h"
#include "PlatformFixed.h"
#include "PlatformMemory.h"
#include "PlatformMoviePlayback.h"

#include "PythonPeer.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Pixel = std::array<uint8_t, 4>; // A, R, G, B

// One video sample to add: the codec type and depth written into its own image description, and
// the sample bytes exactly as stored in the media.
struct Frame {
    OSType cType;
    int16_t depth;
    std::vector<uint8_t> bytes;
};

// Builds a zero-filled handle the size of an ImageDescription and fills only the fields the
// drawing code reads; clutID -1 and 72 dpi (as Fixed) go in every description. The caller owns the
// handle and disposes it once the sample is added.
SampleDescriptionHandle imageDescription(OSType cType, int16_t width, int16_t height, int16_t depth) {
    Handle h = NewHandleClear(sizeof(ImageDescription));
    auto* d = reinterpret_cast<ImageDescription*>(*h);
    d->idSize = sizeof(ImageDescription);
    d->cType = cType;
    d->width = width;
    d->height = height;
    d->depth = depth;
    d->clutID = -1;
    d->hRes = d->vRes = Long2Fix(72);
    d->frameCount = 1;
    return reinterpret_cast<SampleDescriptionHandle>(h);
}

// A video track of the frames (each `each` long in a 600 scale) shown from movie time 0.
Track addVideoTrack(Movie movie, int16_t width, int16_t height, const std::vector<Frame>& frames,
                    TimeValue each = 300) {
    // The track's dimensions are the frame size as Fixed, and the media runs in a 600 scale, so
    // the default of 300 makes each frame half a second long.
    Track track = NewMovieTrack(movie, Long2Fix(width), Long2Fix(height), 0);
    Media media = NewTrackMedia(track, VideoMediaType, 600, nullptr, 0);
    // Each frame gets its own description, so one track can mix codecs and depths from sample to
    // sample.
    for (const Frame& f : frames) {
        SampleDescriptionHandle desc = imageDescription(f.cType, width, height, f.depth);
        EXPECT_EQ(
            AddMediaSample2(media, f.bytes.data(), ByteCount(f.bytes.size()), each, 0, desc, 1, 0, nullptr),
            noErr);
        // The description can be freed right after AddMediaSample2, because the next sample gets a
        // fresh one.
        DisposeHandle(reinterpret_cast<Handle>(desc));
    }
    // The whole media goes in at track time 0 at rate fixed1, so media time equals track time. Two
    // frames of 300 give a duration of 600, with the second frame starting at 300.
    EXPECT_EQ(InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), fixed1), noErr);
    return track;
}

// An RGB frame of one colour.
Frame solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    // A 24-bit 'raw ' sample is 3 bytes per pixel, R, G, B, in rows with no padding; this is the
    // layout that expectFrame reads.
    Frame f{FOUR_CHAR_CODE("raw "), 24, {}};
    for (int i = 0; i < w * h; ++i)
        f.bytes.insert(f.bytes.end(), {r, g, b});
    return f;
}

// An RGB frame whose every pixel differs: r = 16x + seed, g = 16y, b = x ^ y.
Frame pattern(int w, int h, uint8_t seed) {
    Frame f{FOUR_CHAR_CODE("raw "), 24, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f.bytes.insert(f.bytes.end(), {uint8_t(16 * x + seed), uint8_t(16 * y), uint8_t(x ^ y)});
    return f;
}

// An offscreen 32-bit ARGB port of w by h pixels, freed when it goes out of scope. at and set step
// by the pixmap's row bytes, not by w*4, so any padding at row ends does not move the coordinates.
struct World {
    GWorldPtr world = nullptr;
    World(int w, int h) {
        // Rect fields run top, left, bottom, right, which is why h comes before w.
        const Rect r{0, 0, int16_t(h), int16_t(w)};
        EXPECT_EQ(QTNewGWorld(&world, k32ARGBPixelFormat, &r, nullptr, nullptr, 0), noErr);
    }
    ~World() { DisposeGWorld(world); }
    Pixel at(int x, int y) const {
        PixMapHandle pm = GetGWorldPixMap(world);
        const uint8_t* p =
            reinterpret_cast<const uint8_t*>(GetPixBaseAddr(pm)) + y * GetPixRowBytes(pm) + x * 4;
        // The bytes are read in memory order A, R, G, B, matching Pixel.
        return Pixel{p[0], p[1], p[2], p[3]};
    }
    void set(int x, int y, Pixel v) {
        PixMapHandle pm = GetGWorldPixMap(world);
        std::memcpy(reinterpret_cast<uint8_t*>(GetPixBaseAddr(pm)) + y * GetPixRowBytes(pm) + x * 4, v.data(),
                    4);
    }
};

// An opaque pixel. Drawn pixels are compared against this, while pixels nothing drew on are
// compared against {0, 0, 0, 0}.
Pixel rgb(uint8_t r, uint8_t g, uint8_t b) {
    return Pixel{255, r, g, b};
}

// Compares every port pixel with the frame's 24-bit bytes and reports the coordinates of the first
// mismatch. The ASSERT leaves only this helper, not the calling test.
void expectFrame(const World& w, const Frame& f, int width, int height) {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* s = f.bytes.data() + (y * width + x) * 3;
            ASSERT_EQ(w.at(x, y), rgb(s[0], s[1], s[2])) << x << "," << y;
        }
}

// Owns a fresh movie and disposes it at scope end, even when an ASSERT ends the test early.
struct MovieHolder {
    Movie movie = NewMovie(0);
    ~MovieHolder() { DisposeMovie(movie); }
};

} // namespace

// Draws a two-frame track at chosen movie times, at the end of the movie, and after an empty
// segment has shifted the track.
TEST(MovieDrawing, RawFramesDrawAtTheMovieTimeThroughEditsAndStayAtTheEnd) {
    MovieHolder m;
    const Frame first = pattern(8, 6, 1), second = pattern(8, 6, 100);
    Track track = addVideoTrack(m.movie, 8, 6, {first, second});
    World port(8, 6);
    // A null device is passed in, and GetMovieGWorld is then expected to report the GWorld's own
    // device.
    SetMovieGWorld(m.movie, port.world, nullptr);
    ASSERT_EQ(GetMoviesError(), noErr);
    CGrafPtr got = nullptr;
    GDHandle device = nullptr;
    GetMovieGWorld(m.movie, &got, &device);
    EXPECT_EQ(got, port.world);
    EXPECT_EQ(device, GetGWorldDevice(port.world));

    // Time 0 lies in the first sample, which covers 0 to 300.
    MoviesTask(m.movie, 0);
    ASSERT_EQ(GetMoviesError(), noErr);
    expectFrame(port, first, 8, 6);
    SetMovieTimeValue(m.movie, 300);
    MoviesTask(m.movie, 0);
    expectFrame(port, second, 8, 6);
    // At the very end the last frame stays.
    GoToEndOfMovie(m.movie);
    // GoToEndOfMovie is called, the time is set back to 0, and then it is called again, so the
    // draw happens at the end time of 600. That is past the start of the last sample, yet the
    // second frame must still show.
    SetMovieTimeValue(m.movie, 0);
    GoToEndOfMovie(m.movie);
    MoviesTask(m.movie, 0);
    expectFrame(port, second, 8, 6);

    // An empty segment shows nothing: what the port held stays.
    ASSERT_EQ(InsertEmptyTrackSegment(track, 0, 300), noErr);
    // After 300 empty units are inserted at the start of the track, time 100 falls in the gap. The
    // port pixel is painted first, so if it is still unchanged afterwards, nothing was drawn.
    SetMovieTimeValue(m.movie, 100);
    port.set(0, 0, rgb(1, 2, 3));
    MoviesTask(m.movie, 0);
    EXPECT_EQ(port.at(0, 0), rgb(1, 2, 3));
    // And the shifted track shows its first frame after it.
    SetMovieTimeValue(m.movie, 300);
    // Time 300 is now where the shifted media begins, so the first frame is shown again.
    MoviesTask(m.movie, 0);
    expectFrame(port, first, 8, 6);
}

// Each case builds its own movie of one 2-by-1 frame and checks both pixels, covering raw 32, raw
// 8 grey, '2vuy' and PNG.
TEST(MovieDrawing, RawDepthsAndPngDecodeExactly) {
    // 'raw ' 32 is A, R, G, B; 'raw ' 8 is grey where 0 is white.
    Frame argb{FOUR_CHAR_CODE("raw "), 32, {255, 10, 20, 30, 255, 40, 50, 60}};
    Frame grey{FOUR_CHAR_CODE("raw "), 8, {0, 255}};
    // 4:2:2 video range with neutral chroma: Y 235 is white, 16 black.
    Frame yuv{FOUR_CHAR_CODE("2vuy"), 24, {128, 235, 128, 16}};
    // A 2-by-1 RGB picture encoded as PNG. PNG is lossless, so the decoded pixels must match the
    // samples exactly.
    platform::codec::Picture picture;
    picture.width = 2;
    picture.height = 1;
    picture.components = 3;
    picture.samples = {200, 100, 50, 1, 2, 3};
    Frame png{FOUR_CHAR_CODE("png "), 24, {}};
    ASSERT_EQ(platform::codecEncodeFrame(FOUR_CHAR_CODE("png "), 24, 1024, picture, png.bytes), noErr);
    const struct {
        const Frame* frame;
        Pixel left, right;
    } cases[] = {
        {&argb, rgb(10, 20, 30), rgb(40, 50, 60)},
        {&grey, rgb(255, 255, 255), rgb(0, 0, 0)},
        {&yuv, rgb(255, 255, 255), rgb(0, 0, 0)},
        {&png, rgb(200, 100, 50), rgb(1, 2, 3)},
    };
    // A fresh movie and port per case, so pixels left by one case cannot satisfy the next.
    for (const auto& c : cases) {
        MovieHolder m;
        addVideoTrack(m.movie, 2, 1, {*c.frame});
        World port(2, 1);
        SetMovieGWorld(m.movie, port.world, nullptr);
        MoviesTask(m.movie, 0);
        EXPECT_EQ(GetMoviesError(), noErr);
        // The failure message shows the frame's depth; the '2vuy' and PNG cases both show 24.
        EXPECT_EQ(port.at(0, 0), c.left) << c.frame->depth;
        EXPECT_EQ(port.at(1, 0), c.right) << c.frame->depth;
    }
}

// Frames of other sizes lie one after another in the media: each draws from its own bytes.
TEST(MovieDrawing, FramesOfOtherSizesDrawFromTheirOwnBytes) {
    // Three samples whose byte lengths are 8, 2 and 6. If a frame were read at a wrong offset, its
    // colours would come out wrong.
    const Frame argb{FOUR_CHAR_CODE("raw "), 32, {255, 10, 20, 30, 255, 40, 50, 60}};
    const Frame grey{FOUR_CHAR_CODE("raw "), 8, {0, 255}};
    const Frame rgb24{FOUR_CHAR_CODE("raw "), 24, {1, 2, 3, 4, 5, 6}};
    MovieHolder m;
    addVideoTrack(m.movie, 2, 1, {argb, grey, rgb24});
    World port(2, 1);
    SetMovieGWorld(m.movie, port.world, nullptr);
    const struct {
        TimeValue time;
        Pixel left, right;
    } cases[] = {
        {0, rgb(10, 20, 30), rgb(40, 50, 60)},
        {300, rgb(255, 255, 255), rgb(0, 0, 0)},
        {600, rgb(1, 2, 3), rgb(4, 5, 6)},
    };
    // With 300 units per frame, times 0, 300 and 600 each land at the start of one frame.
    for (const auto& c : cases) {
        SetMovieTimeValue(m.movie, c.time);
        MoviesTask(m.movie, 0);
        EXPECT_EQ(GetMoviesError(), noErr);
        EXPECT_EQ(port.at(0, 0), c.left) << c.time;
        EXPECT_EQ(port.at(1, 0), c.right) << c.time;
    }
}

// JPEG is lossy, so the frame drawn is compared with PIL's decode of the same bytes, allowing a
// difference of up to 2 per channel.
TEST(MovieDrawing, JpegFramesMatchPilsDecodeOfTheSameBytes) {
    const int w = 32, h = 24;
    platform::codec::Picture picture;
    picture.width = w;
    picture.height = h;
    picture.components = 3;
    // The gradient runs r = 8x (0 to 248), g = 10y (0 to 230) and b = 128 + x - y (105 to 159),
    // which keeps every channel within a byte.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            picture.samples.insert(picture.samples.end(),
                                   {uint8_t(x * 8), uint8_t(y * 10), uint8_t(128 + x - y)});
    Frame jpeg{FOUR_CHAR_CODE("jpeg"), 24, {}};
    ASSERT_EQ(platform::codecEncodeFrame(FOUR_CHAR_CODE("jpeg"), 24, 768, picture, jpeg.bytes), noErr);

    testsupport::ScratchDir scratch("movie-jpeg");
    const std::string in = scratch.file("frame.jpg"), out = scratch.file("frame.rgb");
    testsupport::writeFile(in, std::string(jpeg.bytes.begin(), jpeg.bytes.end()));
    // The peer script opens argv[1], converts it to RGB and writes the raw bytes to argv[2].
    // Anything the run prints, such as an error, fails the ASSERT_EQ against "".
    const std::string script = testsupport::writePeerScript(scratch, R"(
import sys
from PIL import Image
open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGB').tobytes())
)");
    ASSERT_EQ(testsupport::runPeerScript(script, in + " " + out), "");
    const std::string reference = testsupport::readFile(out);
    // 32 × 24 × 3 = 2304 bytes, one RGB triple per pixel.
    ASSERT_EQ(reference.size(), size_t(w * h * 3));

    MovieHolder m;
    addVideoTrack(m.movie, w, h, {jpeg});
    World port(w, h);
    SetMovieGWorld(m.movie, port.world, nullptr);
    MoviesTask(m.movie, 0);
    ASSERT_EQ(GetMoviesError(), noErr);
    // worst holds the largest absolute channel difference found over all pixels.
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Pixel p = port.at(x, y);
            EXPECT_EQ(p[0], 255);
            for (int c = 0; c < 3; ++c)
                worst =
                    std::max(worst, std::abs(int(p[1 + c]) - int(uint8_t(reference[(y * w + x) * 3 + c]))));
        }
    EXPECT_LE(worst, 2);
}

// An 8-by-8 blue track is drawn behind a red 2-by-2 track placed by a matrix; the test then swaps
// layers and adds track clips, movie clips and a scaling movie matrix.
TEST(MovieDrawing, MatricesLayersAndClipRegionsPlaceTheFrames) {
    MovieHolder m;
    Track back = addVideoTrack(m.movie, 8, 8, {solid(8, 8, 0, 0, 255)});
    Track front = addVideoTrack(m.movie, 2, 2, {solid(2, 2, 255, 0, 0)});
    SetTrackLayer(back, 1);
    // The 2 x 2 front track fills a 4 x 4 rectangle at (2, 2).
    SetTrackDimensions(front, Long2Fix(4), Long2Fix(4));
    // A translation of (2, 2) moves the 4-by-4 front rectangle to cover pixels 2 to 5 on both
    // axes.
    MatrixRecord moved;
    SetIdentityMatrix(&moved);
    TranslateMatrix(&moved, Long2Fix(2), Long2Fix(2));
    SetTrackMatrix(front, &moved);

    // Each draw uses a new port, so pixels from an earlier draw cannot remain. The ASSERT inside
    // returns only from the lambda.
    auto draw = [&](World& port) {
        SetMovieGWorld(m.movie, port.world, nullptr);
        MoviesTask(m.movie, 0);
        ASSERT_EQ(GetMoviesError(), noErr);
    };
    {
        World port(8, 8);
        draw(port);
        EXPECT_EQ(port.at(0, 0), rgb(0, 0, 255));
        // (2, 2) and (5, 5) are opposite corners of the red square, and (6, 6) lies just outside
        // it.
        EXPECT_EQ(port.at(2, 2), rgb(255, 0, 0));
        EXPECT_EQ(port.at(5, 5), rgb(255, 0, 0));
        EXPECT_EQ(port.at(6, 6), rgb(0, 0, 255));
    }
    // Layers swapped: the big track covers the small one.
    SetTrackLayer(back, -1);
    {
        World port(8, 8);
        draw(port);
        EXPECT_EQ(port.at(3, 3), rgb(0, 0, 255));
    }
    SetTrackLayer(back, 1);

    // The front track's clip is in its own coordinates (before its matrix); the movie's clip in
    // movie coordinates. Both are copied in.
    RgnHandle clip = NewRgn();
    // The track clip (0,0)-(2,2) moves with the translation to cover movie pixels 2 and 3, so (4,
    // 3) shows the blue back track.
    SetRectRgn(clip, 0, 0, 2, 2);
    SetTrackClipRgn(front, clip);
    // SetRectRgn takes left, top, right, bottom, so this movie clip is 8 wide and 4 tall. Rows
    // from 4 down are never drawn and stay all-zero.
    SetRectRgn(clip, 0, 0, 8, 4);
    SetMovieClipRgn(m.movie, clip);
    DisposeRgn(clip);
    {
        World port(8, 8);
        draw(port);
        EXPECT_EQ(port.at(2, 2), rgb(255, 0, 0));
        EXPECT_EQ(port.at(3, 3), rgb(255, 0, 0));
        EXPECT_EQ(port.at(4, 3), rgb(0, 0, 255));
        EXPECT_EQ(port.at(0, 3), rgb(0, 0, 255));
        EXPECT_EQ(port.at(0, 4), (Pixel{0, 0, 0, 0})); // outside the movie's clip
    }
    // The region returned is a copy. Emptying and freeing it leaves the movie's clip whole, as the
    // second fetch shows.
    RgnHandle out = GetMovieClipRgn(m.movie);
    ASSERT_NE(out, nullptr);
    Rect bounds{};
    GetRegionBounds(out, &bounds);
    EXPECT_EQ(bounds.right, 8);
    EXPECT_EQ(bounds.bottom, 4);
    SetEmptyRgn(out); // the caller's own copy
    DisposeRgn(out);
    out = GetMovieClipRgn(m.movie);
    ASSERT_NE(out, nullptr);
    EXPECT_FALSE(EmptyRgn(out));
    DisposeRgn(out);
    // Passing nullptr removes a clip, and both getters then answer nullptr instead of an empty
    // region.
    SetMovieClipRgn(m.movie, nullptr);
    SetTrackClipRgn(front, nullptr);
    EXPECT_EQ(GetMovieClipRgn(m.movie), nullptr);
    EXPECT_EQ(GetTrackClipRgn(front), nullptr);

    // The movie's matrix doubles everything; a clip under a scaling matrix scales with it.
    MatrixRecord twice;
    SetIdentityMatrix(&twice);
    // Scaling by 2 about the origin makes the 8-by-8 back track fill the whole 16-by-16 port.
    ScaleMatrix(&twice, Long2Fix(2), Long2Fix(2), 0, 0);
    SetMovieMatrix(m.movie, &twice);
    clip = NewRgn();
    // The clip (0,0)-(1,1) is moved to (2,2) by the track matrix and then doubled, covering movie
    // pixels 4 and 5. The unclipped front track would cover 4 to 11, so (6, 6) stays blue.
    SetRectRgn(clip, 0, 0, 1, 1);
    SetTrackClipRgn(front, clip);
    DisposeRgn(clip);
    {
        World port(16, 16);
        draw(port);
        EXPECT_EQ(port.at(15, 15), rgb(0, 0, 255));
        EXPECT_EQ(port.at(4, 4), rgb(255, 0, 0));
        EXPECT_EQ(port.at(5, 5), rgb(255, 0, 0));
        EXPECT_EQ(port.at(6, 6), rgb(0, 0, 255)); // clipped away
    }
}

TEST(MovieDrawing, TheMovieBoxPlacesAndScalesTheFrame) {
    MovieHolder m;
    const Frame frame = pattern(4, 2, 5);
    addVideoTrack(m.movie, 4, 2, {frame});
    // The movie box spans left 3 to right 11 and top 2 to bottom 6: 8 by 4, twice the 4-by-2
    // frame.
    const Rect box{2, 3, 6, 11}; // twice the natural size, moved to (3, 2)
    SetMovieBox(m.movie, &box);
    World port(12, 8);
    SetMovieGWorld(m.movie, port.world, nullptr);
    MoviesTask(m.movie, 0);
    ASSERT_EQ(GetMoviesError(), noErr);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x) {
            // Pixels outside the box are never drawn and keep the new port's all-zero value.
            Pixel expected{0, 0, 0, 0};
            if (x >= 3 && x < 11 && y >= 2 && y < 6) {
                // Each frame pixel fills a 2-by-2 block. For example, port (6, 3) maps to frame
                // column (6-3)/2 = 1 and row (3-2)/2 = 0, which is byte offset (0*4+1)*3 = 3.
                const uint8_t* s = frame.bytes.data() + (((y - 2) / 2) * 4 + (x - 3) / 2) * 3;
                expected = rgb(s[0], s[1], s[2]);
            }
            EXPECT_EQ(port.at(x, y), expected) << x << "," << y;
        }
}

TEST(MovieDrawing, UndecodableFramesGiveAStatusAndNoPixels) {
    MovieHolder m;
    // Bytes that the jpeg decoder cannot decode.
    Frame bad{FOUR_CHAR_CODE("jpeg"), 24, {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 5, 6}};
    // Only 3 bytes, while a 4-by-4 24-bit frame needs 48.
    Frame shortRaw{FOUR_CHAR_CODE("raw "), 24, {1, 2, 3}};
    Track good = addVideoTrack(m.movie, 2, 2, {solid(2, 2, 9, 9, 9)});
    Track broken = addVideoTrack(m.movie, 4, 4, {bad});
    Track truncated = addVideoTrack(m.movie, 4, 4, {shortRaw});
    // With the truncated track disabled, the undecodable JPEG track is the only failure in the
    // first draw.
    SetTrackEnabled(truncated, false);
    World port(4, 4);
    SetMovieGWorld(m.movie, port.world, nullptr);
    MoviesTask(m.movie, 0);
    // The good track still draws its 2-by-2 at the top-left, while (3, 3) lies outside it and the
    // broken track leaves it untouched.
    EXPECT_EQ(GetMoviesError(), codecBadDataErr);
    Track problem = nullptr;
    EXPECT_EQ(GetMovieStatus(m.movie, &problem), codecBadDataErr);
    EXPECT_EQ(problem, broken);
    EXPECT_EQ(GetTrackStatus(broken), codecBadDataErr);
    EXPECT_EQ(GetTrackStatus(good), noErr);
    EXPECT_EQ(port.at(0, 0), rgb(9, 9, 9));
    EXPECT_EQ(port.at(3, 3), (Pixel{0, 0, 0, 0}));

    // A raw frame shorter than its description is refused too, and its picture is none.
    SetTrackEnabled(broken, false);
    SetTrackEnabled(truncated, true);
    // UpdateMovie is needed because the movie time has not changed, and without it MoviesTask
    // leaves the port alone.
    UpdateMovie(m.movie);
    MoviesTask(m.movie, 0);
    EXPECT_EQ(GetTrackStatus(truncated), codecBadDataErr);
    EXPECT_EQ(port.at(3, 3), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(GetTrackPict(truncated, 0), nullptr);
    EXPECT_EQ(GetMoviesError(), codecBadDataErr);

    // A null movie or track gives the invalid codes instead of a status.
    EXPECT_EQ(GetMovieStatus(nullptr, &problem), invalidMovie);
    EXPECT_EQ(GetTrackStatus(nullptr), invalidTrack);
    MoviesTask(nullptr, 0); // every movie with a port; nothing to fail on a null movie
}

TEST(MovieDrawing, TaskRedrawsOnlyChangesAndMeasuresTheFrameRate) {
    // A manual clock starting at 1000 is installed as the system clock for this scope, so playback
    // time moves only through advanceMilliseconds.
    platform::ManualClock clock(1000);
    platform::ScopedSystemClock scoped(clock);
    MovieHolder m;
    std::vector<Frame> frames;
    for (int i = 0; i < 10; ++i)
        frames.push_back(solid(2, 2, uint8_t(10 * i), 0, 0));
    // Ten frames of 60 units in a 600 scale are a tenth of a second each, and frame i is red 10*i.
    Track track = addVideoTrack(m.movie, 2, 2, frames, 60);
    MediaHandler handler = GetMediaHandler(GetTrackMedia(track));
    ASSERT_NE(handler, nullptr);
    World port(2, 2);
    SetMovieGWorld(m.movie, port.world, nullptr);
    MoviesTask(m.movie, 0);
    EXPECT_EQ(port.at(0, 0), rgb(0, 0, 0));
    // Nothing changed: the port is left alone until UpdateMovie.
    port.set(0, 0, rgb(7, 7, 7));
    MoviesTask(m.movie, 0);
    EXPECT_EQ(port.at(0, 0), rgb(7, 7, 7));
    EXPECT_EQ(UpdateMovie(m.movie), noErr);
    MoviesTask(m.movie, 0);
    EXPECT_EQ(port.at(0, 0), rgb(0, 0, 0));

    // Playing at normal speed, a frame every tenth of a second.
    EXPECT_EQ(VideoMediaResetStatistics(handler), noErr);
    EXPECT_EQ(VideoMediaGetStatistics(handler), 0);
    StartMovie(m.movie);
    // Each 100 ms step at rate 1 advances 60 units, exactly one frame, so step i shows frame i.
    for (int i = 1; i <= 5; ++i) {
        clock.advanceMilliseconds(100);
        MoviesTask(m.movie, 0);
        EXPECT_EQ(port.at(0, 0), rgb(uint8_t(10 * i), 0, 0));
        MoviesTask(m.movie, 0); // the same frame: not drawn again, not counted
    }
    // Five frames drawn over half a second give 10 frames a second, returned as Fixed.
    EXPECT_EQ(VideoMediaGetStatistics(handler), Long2Fix(10));
    EXPECT_EQ(VideoMediaResetStatistics(handler), noErr);
    EXPECT_EQ(VideoMediaGetStatistics(handler), 0);
}

TEST(MovieDrawing, GraphicsModesTheBlitterOffersAreHonoured) {
    MovieHolder m;
    Track track = addVideoTrack(m.movie, 1, 1, {solid(1, 1, 10, 20, 30)});
    MediaHandler handler = GetMediaHandler(GetTrackMedia(track));
    int32_t mode = -1;
    RGBColor op{};
    // By default the mode is ditherCopy, with an op colour whose red is 0x8000.
    EXPECT_EQ(MediaGetGraphicsMode(handler, &mode, &op), noErr);
    EXPECT_EQ(mode, ditherCopy);
    EXPECT_EQ(op.red, 0x8000);
    World port(1, 1);
    SetMovieGWorld(m.movie, port.world, nullptr);
    const struct {
        int32_t mode;
        OSErr status;
        Pixel pixel;
    } cases[] = {
        {notSrcCopy, noErr, rgb(245, 235, 225)},
        {ditherCopy | notSrcCopy, noErr, rgb(245, 235, 225)},
        {srcCopy, noErr, rgb(10, 20, 30)},
        {32 /* blend */, paramErr, rgb(10, 20, 30)}, // not offered: nothing drawn
    };
    // The order matters here: the unsupported mode 32 comes right after srcCopy, so a pixel it
    // leaves untouched must still read 10, 20, 30. notSrcCopy inverts each channel, so 255-10 =
    // 245.
    for (const auto& c : cases) {
        const RGBColor grey{0x4000, 0x4000, 0x4000};
        // Setting any mode succeeds. A mode that cannot be drawn shows up only as the track status
        // after MoviesTask.
        EXPECT_EQ(MediaSetGraphicsMode(handler, c.mode, &grey), noErr);
        MoviesTask(m.movie, 0);
        EXPECT_EQ(GetTrackStatus(track), c.status) << c.mode;
        EXPECT_EQ(port.at(0, 0), c.pixel) << c.mode;
    }
    // The refused mode 32 and the grey op colour are still reported back as set.
    EXPECT_EQ(MediaGetGraphicsMode(handler, &mode, &op), noErr);
    EXPECT_EQ(mode, 32);
    EXPECT_EQ(op.green, 0x4000);
}

TEST(MovieDrawing, PicturesOfFramesAtATime) {
    MovieHolder m;
    const Frame first = pattern(4, 4, 3), second = pattern(4, 4, 90);
    Track track = addVideoTrack(m.movie, 4, 4, {first, second});
    // The movie stands at 0; the picture is of time 300.
    PicHandle pic = GetMoviePict(m.movie, 300);
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(GetMoviesError(), noErr);
    World port(4, 4);
    CGrafPtr savedPort = nullptr;
    GDHandle savedDevice = nullptr;
    // DrawPicture draws into the current port, so the caller's port is saved here and restored at
    // the end.
    GetGWorld(&savedPort, &savedDevice);
    SetGWorld(port.world, nullptr);
    const Rect frame{0, 0, 4, 4};
    DrawPicture(pic, &frame);
    expectFrame(port, second, 4, 4);
    KillPicture(pic);

    // A track's picture is framed by the track's place in the movie.
    MatrixRecord moved;
    SetIdentityMatrix(&moved);
    TranslateMatrix(&moved, Long2Fix(10), Long2Fix(20));
    SetTrackMatrix(track, &moved);
    pic = GetTrackPict(track, 0);
    ASSERT_NE(pic, nullptr);
    // The translation (10, 20) places the 4-by-4 picture frame at left 10, top 20, right 14.
    Rect bounds = (**reinterpret_cast<Picture**>(pic)).picFrame;
    EXPECT_EQ(bounds.left, 10);
    EXPECT_EQ(bounds.top, 20);
    EXPECT_EQ(bounds.right, 14);
    // Drawing into the rectangle (0,0)-(4,4) puts the picture at the port origin whatever its
    // picFrame. At time 0 it is the first frame.
    DrawPicture(pic, &frame);
    expectFrame(port, first, 4, 4);
    KillPicture(pic);
    SetGWorld(savedPort, savedDevice);

    // 601 is past the duration of 600 and gives invalidTime; a null movie gives invalidMovie; a
    // movie with no tracks gives paramErr.
    EXPECT_EQ(GetMoviePict(m.movie, 601), nullptr);
    EXPECT_EQ(GetMoviesError(), invalidTime);
    EXPECT_EQ(GetMoviePict(nullptr, 0), nullptr);
    EXPECT_EQ(GetMoviesError(), invalidMovie);
    MovieHolder empty;
    EXPECT_EQ(GetMoviePict(empty.movie, 0), nullptr);
    EXPECT_EQ(GetMoviesError(), paramErr);
}

// Under the thread sanitizer too (suite Movies): drawing on one thread while others play, clip and
// ask the handler.
TEST(Movies, PlaybackDrawsWhileOtherThreadsChangeTheMovie) {
    MovieHolder m;
    // Three frames of 10 units give a 30-unit movie, so every time i % 30 used below falls inside
    // it.
    Track track = addVideoTrack(m.movie, 4, 4, {pattern(4, 4, 1), pattern(4, 4, 2), pattern(4, 4, 3)}, 10);
    Media media = GetTrackMedia(track);
    World port(4, 4);
    SetMovieGWorld(m.movie, port.world, nullptr);
    std::vector<std::thread> threads;
    // The drawing thread alternates between a null movie and the real one, 100 calls each.
    threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i)
            MoviesTask(i % 2 ? m.movie : nullptr, 0);
    });
    // This thread keeps changing the time, switching the rate between fixed1 and 0, and narrowing
    // the track clip to 1 to 4 pixels wide.
    threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
            SetMovieTimeValue(m.movie, i % 30);
            SetMovieRate(m.movie, i % 3 ? fixed1 : 0);
            RgnHandle clip = NewRgn();
            SetRectRgn(clip, 0, 0, 1 + i % 4, 4);
            SetTrackClipRgn(track, clip);
            DisposeRgn(clip);
        }
    });
    // This thread queries the handler and takes pictures, freeing only those that came back
    // non-null.
    threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
            MediaHandler h = GetMediaHandler(media);
            Boolean has = false;
            EXPECT_EQ(MediaHasCharacteristic(h, VisualMediaCharacteristic, &has), noErr);
            VideoMediaGetStatistics(h);
            PicHandle pic = GetMoviePict(m.movie, i % 30);
            if (pic) KillPicture(pic);
        }
    });
    for (auto& t : threads)
        t.join();
    // Once all threads have joined, the movie is stopped and forced to redraw. This last draw runs
    // with nothing else touching the movie, and it must leave the track status clean.
    StopMovie(m.movie);
    UpdateMovie(m.movie);
    MoviesTask(m.movie, 0);
    EXPECT_EQ(GetTrackStatus(track), noErr);
}
