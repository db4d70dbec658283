// Native multi-frame files whose pixel value holds fewer or more bytes than Number of Frames
// frames: 8- and 16-bit grey and 8-bit RGB in both planar configurations (odd sizes, so that
// frames start at odd offsets), cut a sample, half a frame and whole frames short, declaring
// fewer and more frames than the value holds, and single frames cut short. Every declared frame
// is shown, and only those: a frame the value ends inside shows its bytes where the frame puts
// them and black after them, a frame wholly past the value is black, both answering 351. Each
// frame is compared with dcmj2pnm +Fa, every value, except where dcmj2pnm draws a cut RGB frame
// otherwise than as far as its bytes go: it leaves out the samples of a pixel the value holds in
// part, and deals a frame of planar configuration 1 into three planes of a third of the bytes it
// has (moving the green and blue samples to other pixels). Cut RGB frames are compared with their
// stored bytes (each where the frame's layout puts it, the rest 0), and with dcmj2pnm's pixels
// that the value holds whole in planar configuration 0.
//
// Then a Number of Frames of 2^31 over two frames of data: its presentation costs no more memory
// than the same file declaring two frames. A frame of more than 16 M pixels is made only for a
// value that holds at least a 64th of it, as for codestreams.
#include "KelvoDicomVideoPresentation.h"
#include "PeerFixtureFolder.h"
#include "PixelDrawerFixtures.h"
#include "PydicomDataset.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const kMakeScript = SYLMARK_PYDICOM_PINNED SYLMARK_PYDICOM_DATASET R"PY(
import sys, os
import numpy as np
out = sys.argv[1]
KINDS = {
    # name: rows, cols, samples, bits, stored, planar configuration, window
    'grey8': (5, 7, 1, 8, 8, 0, None),
    'grey16': (6, 9, 1, 16, 12, 0, (1800.0, 3000.0)),
    'rgb8p0': (5, 7, 3, 8, 8, 0, None),
    'rgb8p1': (5, 7, 3, 8, 8, 1, None),
}
lines = []
for kind, (rows, cols, samples, bits, stored, planar, window) in KINDS.items():
    unit = bits // 8
    frame = rows * cols * samples * unit
    half = frame // 2 // unit * unit
    rng = np.random.RandomState(len(kind))
    data = rng.randint(0, 1 << stored, rows * cols * samples * 3).astype('<u2' if bits > 8 else 'u1').tobytes()
    # name, Number of Frames, bytes of the value
    CUTS = [('whole', 3, 3 * frame), ('sample', 3, 3 * frame - unit), ('half', 3, 3 * frame - half),
            ('frame', 3, 2 * frame), ('frames', 3, frame), ('fewer', 2, 3 * frame), ('more', 5, 3 * frame),
            ('morecut', 5, 2 * frame + half), ('single', 1, frame - half), ('singlesample', 1, frame - unit)]
    for cut, declared, n in CUTS:
        ds = new_dataset(rows, cols, samples, 'RGB' if samples == 3 else 'MONOCHROME2', bits, stored)
        if samples == 3: ds.PlanarConfiguration = planar
        ds.NumberOfFrames = declared
        if window: ds.WindowCenter, ds.WindowWidth = window
        value = data[:n]
        if len(value) % 2: value += b'\0'
        ds.PixelData = value
        name = '%s_%s' % (kind, cut)
        ds.save_as(os.path.join(out, name + '.dcm'), write_like_original=False)
        open(os.path.join(out, name + '.raw'), 'wb').write(value)
        lines.append('%s\t%d\t%d\t%d\t%d\t%d\t%d\t%s' % (name, declared, rows, cols, samples, planar, frame,
                                                         '+Ww %r %r' % window if window else '-'))
open(os.path.join(out, 'manifest.tsv'), 'w').write('\n'.join(lines) + '\n')

# Two frames of 1024 x 1024 16-bit grey, declared as two and as 2^31 frames.
rng = np.random.RandomState(31)
two = rng.randint(0, 4096, 2 * 1024 * 1024).astype('<u2').tobytes()
for name, declared in (('count_2', '2'), ('count_2e31', '2147483648')):
    ds = new_dataset(1024, 1024, 1, 'MONOCHROME2', 16, 12)
    ds.NumberOfFrames = declared
    ds.PixelData = two
    ds.save_as(os.path.join(out, name + '.dcm'), write_like_original=False)

# Kinds whose samples of 0 are not black: two frames whole, and the same declaring two frames over
# half of the first (whole pixels), the second wholly past the value.
BLACK = {
    # name: rows, cols, samples, photometric, bits, stored, signed, planar, extra elements
    'mono1_u16': (7, 9, 1, 'MONOCHROME1', 16, 12, False, 0, {}),
    'ct_s16': (7, 9, 1, 'MONOCHROME2', 16, 16, True, 0, {'RescaleIntercept': '-1024', 'RescaleSlope': '1'}),
    'mono1_u8': (5, 11, 1, 'MONOCHROME1', 8, 8, False, 0, {}),
    'mono2_s8': (5, 11, 1, 'MONOCHROME2', 8, 8, True, 0, {}),
    'palette8': (5, 11, 1, 'PALETTE COLOR', 8, 8, False, 0, {}),
    'ybr_p0': (5, 7, 3, 'YBR_FULL', 8, 8, False, 0, {}),
    'ybr_p1': (5, 7, 3, 'YBR_FULL', 8, 8, False, 1, {}),
}
for kind, (rows, cols, samples, photometric, bits, stored, signed, planar, extra) in BLACK.items():
    pixel = samples * bits // 8
    frame = rows * cols * pixel
    rng = np.random.RandomState(len(kind) + 40)
    data = rng.randint(1, 200, 2 * frame).astype('u1').tobytes()
    step = pixel * (2 // np.gcd(pixel, 2))  # whole pixels, and no pad byte
    for cut, n in (('whole', 2 * frame), ('cut', frame // 2 // step * step)):
        ds = new_dataset(rows, cols, samples, photometric, bits, stored, signed=signed)
        if samples == 3: ds.PlanarConfiguration = planar
        for k, v in extra.items(): setattr(ds, k, v)
        if photometric == 'PALETTE COLOR':
            for colour, start in (('Red', 90), ('Green', 150), ('Blue', 210)):
                setattr(ds, colour + 'PaletteColorLookupTableDescriptor', [256, 0, 16])
                setattr(ds, colour + 'PaletteColorLookupTableData',
                        np.array([(start + 257 * i) % 65536 for i in range(256)], '<u2').tobytes())
        ds.NumberOfFrames = 2
        value = data[:n]
        ds.PixelData = value
        ds.save_as(os.path.join(out, 'black_%s_%s.dcm' % (kind, cut)), write_like_original=False)
    held = len(value) // pixel if planar == 0 else 0
    open(os.path.join(out, 'black_%s.held' % kind), 'w').write('%d' % held)

# One frame of 4100 x 4100 8-bit grey (16.8 M pixels) of which the value holds a 64th (262,657
# bytes, padded) or a little less.
for name, n in (('large_64th', 262658), ('large_less', 262400)):
    ds = new_dataset(4100, 4100, 1, 'MONOCHROME2', 8, 8)
    ds.PixelData = bytes(range(251)) * (n // 251) + bytes(n % 251)
    ds.save_as(os.path.join(out, name + '.dcm'), write_like_original=False)
)PY";

struct Case {
    std::string name;
    int declared = 0;
    int rows = 0, columns = 0, samples = 0, planar = 0;
    size_t frameBytes = 0;
    std::string window; // dcmj2pnm's window option, empty for none
};

class Fixtures : public PeerFixtures<Fixtures> {
  public:
    const std::vector<Case>& cases() const { return cases_; }

  private:
    friend PeerFixtures<Fixtures>;
    Fixtures() : PeerFixtures("presentation-declared-frames") {
        require({"dcmj2pnm"});
        if (!runScript(kMakeScript, "pydicom could not make the cut files")) return;
        std::istringstream lines(testsupport::readFile(file("manifest.tsv")));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            Case c;
            std::string window;
            fields >> c.name >> c.declared >> c.rows >> c.columns >> c.samples >> c.planar >> c.frameBytes;
            std::getline(fields >> std::ws, window);
            if (window != "-") c.window = window;
            // dcmj2pnm draws every frame the file declares, one file each.
            runEach({"dcmj2pnm -O +Fa " + c.window + " '@/" + c.name + ".dcm' '@/" + c.name + "'"});
            cases_.push_back(c);
        }
    }
    std::vector<Case> cases_;
};

class PresentationDeclaredFrames : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!Fixtures::get().problem().empty()) GTEST_SKIP() << Fixtures::get().problem();
    }
};

// Frame k of a case as its stored bytes draw it, in the PPM's order: the bytes the value holds
// for the frame in their places, 0 where it holds none.
std::vector<uint8_t> storedRGB(const Case& c, const std::vector<uint8_t>& value, size_t k) {
    std::vector<uint8_t> frame(c.frameBytes, 0);
    const size_t start = k * c.frameBytes;
    if (start < value.size())
        std::copy(value.begin() + long(start),
                  value.begin() + long(std::min(value.size(), start + c.frameBytes)), frame.begin());
    if (c.planar == 0) return frame;
    const size_t pixels = c.frameBytes / 3;
    std::vector<uint8_t> interleaved(c.frameBytes);
    for (size_t i = 0; i < pixels; ++i)
        for (size_t s = 0; s < 3; ++s)
            interleaved[3 * i + s] = frame[s * pixels + i];
    return interleaved;
}

TEST_F(PresentationDeclaredFrames, EveryDeclaredFrameIsShownAsFarAsTheValueGoes) {
    const std::vector<Case>& cases = Fixtures::get().cases();
    ASSERT_EQ(cases.size(), 40u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = testsupport::readFile(Fixtures::get().file(c.name + ".raw"));
        const std::vector<uint8_t> value(bytes.begin(), bytes.end());
        auto p = drawertest::presentationOf(Fixtures::get().file(c.name + ".dcm"));
        ASSERT_TRUE(p && p->qtObjIsValid());
        ASSERT_EQ(p->SamplesCount(), c.declared);
        for (int k = 0; k < c.declared; ++k) {
            SCOPED_TRACE("frame " + std::to_string(k));
            // A single frame's status is its presentation's from the start.
            if (c.declared > 1) p->PlayTime(k * 24);
            ASSERT_EQ(p->SampleID(), k + 1);
            const bool whole = value.size() >= size_t(k + 1) * c.frameBytes;
            EXPECT_EQ(p->Error(), whole ? noErr : kDicomFrameIncomplete);
            const drawertest::Picture ours = drawertest::picture(p->drawer());
            const std::string pnm =
                Fixtures::get().file(c.name + "." + std::to_string(k) + (c.samples == 3 ? ".ppm" : ".pgm"));
            const drawertest::Pnm theirs = drawertest::readPnm(pnm);
            ASSERT_EQ(theirs.components, c.samples);
            ASSERT_EQ(ours.width, c.columns);
            ASSERT_EQ(ours.height, c.rows);
            ASSERT_EQ(theirs.width, c.columns);
            ASSERT_EQ(theirs.height, c.rows);
            std::vector<uint8_t> want = theirs.samples;
            if (c.samples == 3 && !whole) {
                want = storedRGB(c, value, size_t(k));
                // dcmj2pnm draws whole pixels of interleaved colour only: the samples of the last
                // pixel the value holds only in part are left out. Every pixel before it is its.
                const size_t start = std::min(value.size(), size_t(k) * c.frameBytes);
                const size_t held = std::min(value.size() - start, c.frameBytes) / 3 * 3;
                if (c.planar == 0) {
                    EXPECT_TRUE(std::equal(want.begin(), want.begin() + long(held), theirs.samples.begin()));
                    EXPECT_TRUE(std::all_of(theirs.samples.begin() + long(held), theirs.samples.end(),
                                            [](uint8_t v) { return v == 0; }));
                }
            }
            // Windowed 16-bit grey rounds within one level of dcmj2pnm; bytes are drawn as they are.
            const int tolerance = c.window.empty() ? 0 : 1;
            int worst = 0;
            for (int32_t y = 0; y < ours.height; ++y)
                for (int32_t x = 0; x < ours.width; ++x)
                    for (int s = 0; s < 3; ++s) {
                        const size_t i = size_t(y) * size_t(c.columns) + size_t(x);
                        const int theirsValue = want[c.samples == 3 ? 3 * i + size_t(s) : i];
                        worst = std::max(worst, std::abs(int(ours.channel(x, y, s + 1)) - theirsValue));
                    }
            EXPECT_LE(worst, tolerance);
            // The same frame drawn again keeps its status and its picture.
            p->Update();
            EXPECT_EQ(p->Error(), whole ? noErr : kDicomFrameIncomplete);
            EXPECT_EQ(drawertest::picture(p->drawer()).argb, ours.argb);
        }
    }
}

// Pixels of a frame that the value does not hold are black, whatever samples of 0 would show there
// (MONOCHROME1 white, signed or rescaled grey in the middle of its range, a palette's first colour,
// YBR green): those it holds are what the same value shows whole. A frame of planar configuration 1
// holds no pixel whole before its last plane begins.
TEST_F(PresentationDeclaredFrames, PixelsTheValueDoesNotHoldAreBlackWhateverZeroSamplesWouldShow) {
    for (const char* kind : {"mono1_u16", "ct_s16", "mono1_u8", "mono2_s8", "palette8", "ybr_p0", "ybr_p1"}) {
        SCOPED_TRACE(kind);
        const std::string base = std::string("black_") + kind;
        const size_t held =
            size_t(std::atoll(testsupport::readFile(Fixtures::get().file(base + ".held")).c_str()));
        auto whole = drawertest::presentationOf(Fixtures::get().file(base + "_whole.dcm"));
        auto cut = drawertest::presentationOf(Fixtures::get().file(base + "_cut.dcm"));
        ASSERT_TRUE(whole && whole->qtObjIsValid() && cut && cut->qtObjIsValid());
        ASSERT_EQ(cut->SamplesCount(), 2);
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE("frame " + std::to_string(k));
            cut->PlayTime(k * 24);
            EXPECT_EQ(cut->Error(), kDicomFrameIncomplete);
            const drawertest::Picture ours = drawertest::picture(cut->drawer());
            const drawertest::Picture reference = drawertest::picture(whole->drawer());
            ASSERT_EQ(ours.argb.size(), reference.argb.size());
            size_t wrong = 0, notBlack = 0;
            for (size_t i = 0; i < ours.argb.size() / 4; ++i) {
                if (k == 0 && i < held) {
                    wrong += !std::equal(ours.argb.begin() + long(4 * i), ours.argb.begin() + long(4 * i + 4),
                                         reference.argb.begin() + long(4 * i));
                } else {
                    notBlack += (ours.argb[4 * i + 1] | ours.argb[4 * i + 2] | ours.argb[4 * i + 3]) != 0;
                }
            }
            EXPECT_EQ(wrong, 0u);
            EXPECT_EQ(notBlack, 0u);
        }
    }
}

// The peak resident memory, in bytes, of opening `path`'s presentation and showing its first
// three frames and its last, measured in a child process from a peak reset just before; the
// child checks the frames' statuses and answers -1 when they are wrong or it could not measure.
long long peakOfShowing(const std::string& path) {
    int channel[2];
    if (pipe(channel) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        auto resident = [](const char* field) {
            std::ifstream status("/proc/self/status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field)) * 1024;
            return -1ll;
        };
        long long answer = -1;
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5" << std::flush; // the peak starts again from what is resident now
        const long long before = clear ? resident("VmRSS:") : -1;
        if (before >= 0) {
            auto p = drawertest::presentationOf(path);
            bool right = p && p->qtObjIsValid() && p->Error() == noErr;
            const int32_t frames = right ? p->SamplesCount() : 0;
            for (int32_t k : {1, 2, 0}) {
                if (!right) break;
                p->PlayTime(k * 24); // the time of frame 2 shows frame 1 when there are two
                right =
                    right && p->Error() == (k < 2 || frames == 2 ? noErr : int32_t(kDicomFrameIncomplete));
            }
            if (right && frames > 2) {
                p->PlayAction(2); // the last frame a time reaches
                right = p->SampleID() > 3 && p->Error() == kDicomFrameIncomplete;
            }
            if (right) answer = resident("VmHWM:") - before;
        }
        const ssize_t written = write(channel[1], &answer, sizeof answer);
        _exit(written == ssize_t(sizeof answer) ? 0 : 1);
    }
    close(channel[1]);
    long long answer = -1;
    if (read(channel[0], &answer, sizeof answer) != ssize_t(sizeof answer)) answer = -1;
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return answer;
}

TEST_F(PresentationDeclaredFrames, TwoToThe31FramesOverTwoFramesOfDataCostWhatTwoFramesCost) {
    {
        auto p = drawertest::presentationOf(Fixtures::get().file("count_2e31.dcm"));
        ASSERT_TRUE(p && p->qtObjIsValid());
        // The largest count a frame index holds.
        EXPECT_EQ(p->SamplesCount(), std::numeric_limits<int32_t>::max());
        // The last frame a time of the presentation reaches (times are 32-bit).
        p->PlayAction(2);
        EXPECT_EQ(p->SampleID(), std::numeric_limits<int32_t>::max() / 24 + 1);
        EXPECT_EQ(p->Error(), kDicomFrameIncomplete);
        const drawertest::Picture last = drawertest::picture(p->drawer());
        for (size_t i = 0; i < last.argb.size(); i += 4)
            ASSERT_EQ(last.argb[i + 1] | last.argb[i + 2] | last.argb[i + 3], 0) << "pixel " << i / 4;
    }
    const long long two = peakOfShowing(Fixtures::get().file("count_2.dcm"));
    const long long many = peakOfShowing(Fixtures::get().file("count_2e31.dcm"));
    RecordProperty("two_frames_peak_bytes", std::to_string(two));
    RecordProperty("many_frames_peak_bytes", std::to_string(many));
    ASSERT_GT(two, 0);
    ASSERT_GT(many, 0);
    // Within one frame (2 MB) of the same file declaring two frames.
    constexpr long long kFrameBytes = 1024 * 1024 * 2;
    EXPECT_LE(many, two + kFrameBytes) << "two frames: " << two << " bytes, 2^31 frames: " << many;
}

TEST_F(PresentationDeclaredFrames, AFrameOfMoreThan16MPixelsIsMadeOnlyForAValueOfA64thOfIt) {
    {
        const std::unique_ptr<KelvoDicomDocument> document =
            drawertest::openDocument(Fixtures::get().file("large_less.dcm"));
        ASSERT_TRUE(document);
        const std::unique_ptr<KelvoDicomVideoPresentation> p(document->dataDisplay());
        EXPECT_FALSE(p);
        EXPECT_EQ(document->Error(), eofErr);
    }
    auto p = drawertest::presentationOf(Fixtures::get().file("large_64th.dcm"));
    ASSERT_TRUE(p && p->qtObjIsValid());
    EXPECT_EQ(p->Error(), kDicomFrameIncomplete);
    // The value's 262,658 bytes, then black.
    const drawertest::Picture shown = drawertest::picture(p->drawer());
    ASSERT_EQ(shown.width, 4100);
    ASSERT_EQ(shown.height, 4100);
    size_t wrong = 0;
    for (size_t i = 0; i < size_t(4100) * 4100; ++i) {
        const size_t held = 262658 / 251 * 251;
        const uint8_t want = i < held ? uint8_t(i % 251) : 0;
        wrong += shown.argb[4 * i + 1] != want;
    }
    EXPECT_EQ(wrong, 0u);
}

} // namespace
