// Tests of the lossless JPEG decoder on damaged real streams (DCMTK's and GDCM's, 8 to 16 bits,
// odd widths, one and three components): cut short, with a marker written into the scan, with
// bytes flipped. The rows before the damage come out as the undamaged stream's, the rest of the
// frame as zeros, and the status and the message say so.
#include "ChildAnswers.h"
#include "CodecFixtures.h"
#include "JPEGLib.h"
#include "JPEGTestStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

using namespace codectest;

namespace {

const std::string kCorrupt = "Error: Corrupt JPEG data.  Exiting...\n";
const std::string kBadCode = "Corrupt JPEG data: bad Huffman code\n";

struct Decoded {
    OSStatus status;
    uint32_t size;
    std::vector<uint8_t> buffer; // the whole buffer after the call (filled with EE before it)
    std::string messages;
};

Decoded decode(const std::vector<uint8_t>& stream, uint32_t capacity) {
    std::vector<uint8_t> src(stream);
    uint8_t* p = src.data();
    uint32_t size = uint32_t(src.size());
    std::vector<uint8_t> dst(capacity, 0xEE);
    testing::internal::CaptureStderr();
    const OSStatus status = DecodeJPEGData(&p, reinterpret_cast<uint16_t*>(dst.data()), &size, capacity);
    return {status, size, std::move(dst), testing::internal::GetCapturedStderr()};
}

// One frame of a fixture with DCMTK's decoding of it, and where its coded data lies.
struct Frame {
    std::string name;
    std::vector<uint8_t> stream;
    std::vector<uint8_t> reference;
    uint32_t rowBytes, rows;
    size_t scanStart; // the first byte after the scan header
    size_t scanEnd;   // the FF of the end marker (fill bytes before it excluded)

    uint32_t frameBytes() const { return rowBytes * rows; }
};

std::vector<Frame> frames() {
    std::vector<Frame> out;
    for (const FixtureCase& c : fixtureCases("jpeg")) {
        Frame f;
        f.name = c.name;
        f.stream = readFile(fixtureDir() / (c.name + ".f0.bin"));
        const auto all = readFile(fixtureDir() / (c.name + ".ref.bin"));
        f.rows = c.rows;
        f.rowBytes = c.columns * c.samples * (c.bitsAllocated / 8);
        if (all.size() < f.frameBytes()) continue;
        f.reference.assign(all.begin(), all.begin() + f.frameBytes());
        // Segments up to the scan header are walked by their lengths.
        size_t i = 2;
        while (i + 4 <= f.stream.size() && f.stream[i] == 0xFF && f.stream[i + 1] != 0xDA)
            i += 2 + ((size_t(f.stream[i + 2]) << 8) | f.stream[i + 3]);
        if (i + 4 > f.stream.size()) continue;
        f.scanStart = i + 2 + ((size_t(f.stream[i + 2]) << 8) | f.stream[i + 3]);
        size_t end = f.stream.size() - 2;
        while (end > f.scanStart && !(f.stream[end] == 0xFF && f.stream[end + 1] == 0xD9))
            --end;
        while (f.stream[end - 1] == 0xFF)
            --end;
        f.scanEnd = end;
        out.push_back(std::move(f));
    }
    return out;
}

// The checks every damaged decode passes: the damage status, whole rows, zeros after them; and
// the rows before the damage equal to the undamaged stream's (all rows kept when `rowsBefore` is
// not given). Returns the number of rows kept.
uint32_t expectRowsThenZeros(const Frame& f, const Decoded& d, uint32_t rowsBefore = UINT32_MAX) {
    EXPECT_EQ(d.status, kJPEGCorruptDataErr);
    EXPECT_EQ(d.size % f.rowBytes, 0u);
    EXPECT_LE(d.size, f.frameBytes());
    const size_t kept = std::min<size_t>(d.size, f.frameBytes());
    const size_t same = std::min<size_t>(kept, size_t(std::min(rowsBefore, f.rows)) * f.rowBytes);
    EXPECT_TRUE(std::equal(d.buffer.begin(), d.buffer.begin() + ptrdiff_t(same), f.reference.begin()))
        << "the rows before the damage differ from the undamaged stream's";
    EXPECT_TRUE(std::all_of(d.buffer.begin() + ptrdiff_t(kept), d.buffer.end(), [](uint8_t b) {
        return b == 0;
    })) << "the rest of the frame is not zeroed";
    return d.size / f.rowBytes;
}

std::vector<uint8_t> cut(const std::vector<uint8_t>& stream, size_t at) {
    return std::vector<uint8_t>(stream.begin(), stream.begin() + ptrdiff_t(at));
}

// Rows whose coded data lies wholly before byte `at`: those of the stream cut there.
uint32_t rowsBefore(const Frame& f, size_t at) {
    return decode(cut(f.stream, at), f.frameBytes()).size / f.rowBytes;
}

class JPEGDamage : public testing::Test {
  protected:
    static void SetUpTestSuite() { all_ = new std::vector<Frame>(frames()); }
    static void TearDownTestSuite() {
        delete all_;
        all_ = nullptr;
    }
    static const std::vector<Frame>& all() { return *all_; }

  private:
    static std::vector<Frame>* all_;
};
std::vector<Frame>* JPEGDamage::all_ = nullptr;

} // namespace

TEST_F(JPEGDamage, FixturesCoverThePrecisionsAndEncoders) {
    ASSERT_GE(all().size(), 25u) << "fixtures missing: see " << (fixtureDir() / "make.log");
    for (const char* name : {"jpeg_g8_e1", "jpeg_g12odd_sv4", "jpeg_g16_sv5pt1", "jpeg_s16_sv4",
                             "jpeg_rgb8_sv7", "jpeg_gdcm_g12odd", "jpeg_gdcm_rgb16"})
        EXPECT_TRUE(std::any_of(all().begin(), all().end(), [&](const Frame& f) { return f.name == name; }))
            << name;
    // The undamaged streams decode whole and say nothing.
    for (const Frame& f : all()) {
        const Decoded d = decode(f.stream, f.frameBytes());
        EXPECT_EQ(d.status, noErr) << f.name;
        EXPECT_EQ(d.messages, "") << f.name;
    }
}

TEST_F(JPEGDamage, AStreamCutShortKeepsTheRowsBeforeTheCut) {
    for (const Frame& f : all()) {
        SCOPED_TRACE(f.name);
        const size_t length = f.scanEnd - f.scanStart;
        uint32_t previous = 0;
        // From no coded data at all to all of it but its last byte.
        for (size_t eighth = 0; eighth <= 8; ++eighth) {
            const size_t at = eighth < 8 ? f.scanStart + length * eighth / 8 : f.scanEnd - 1;
            SCOPED_TRACE(at);
            const Decoded d = decode(cut(f.stream, at), f.frameBytes());
            const uint32_t rows = expectRowsThenZeros(f, d);
            EXPECT_EQ(d.messages, kCorrupt);
            // More data never gives fewer rows; none without data, all but the last without the
            // last byte (every row takes more than a byte).
            EXPECT_GE(rows, previous);
            previous = rows;
            if (eighth == 0) {
                EXPECT_EQ(rows, 0u);
            } else if (eighth == 4) {
                EXPECT_GT(rows, 0u);
            } else if (eighth == 8) {
                EXPECT_EQ(rows, f.rows - 1);
            }
        }
    }
}

TEST_F(JPEGDamage, AMarkerWrittenIntoTheScanEndsTheRowsAtIt) {
    for (const Frame& f : all()) {
        SCOPED_TRACE(f.name);
        for (int sixth = 1; sixth <= 5; ++sixth) {
            // An FF that is not stuffing: its next byte is neither 00 nor FF, nor its last one FF.
            size_t at = f.scanStart + (f.scanEnd - f.scanStart) * size_t(sixth) / 6;
            while (at + 1 < f.scanEnd && (f.stream[at + 1] == 0x00 || f.stream[at + 1] == 0xFF ||
                                          f.stream[at - 1] == 0xFF || f.stream[at] == 0xFF))
                ++at;
            ASSERT_LT(at + 1, f.scanEnd);
            SCOPED_TRACE(at);
            std::vector<uint8_t> damaged = f.stream;
            damaged[at] = 0xFF;
            const Decoded d = decode(damaged, f.frameBytes());
            const uint32_t rows = expectRowsThenZeros(f, d);
            EXPECT_EQ(d.messages, kCorrupt);
            // Exactly the rows whose data lies before the marker.
            EXPECT_EQ(rows, rowsBefore(f, at));
            EXPECT_LT(rows, f.rows);
        }
    }
}

TEST_F(JPEGDamage, FlippedBytesAreFoundWhereTheCodesAllowIt) {
    // A flipped byte that still reads as codes (Huffman codes fall back into step within a few
    // codes) gives another image of valid codes, which no decoder can tell from the real one. The
    // damage is found when the codes break: a code the table does not have, or data that ends
    // before the rows. Whatever is found,
    // the rows before the flipped byte always come out right.
    std::mt19937 random(20240611);
    size_t flips = 0, found = 0;
    for (const Frame& f : all()) {
        SCOPED_TRACE(f.name);
        for (int k = 0; k < 24; ++k) {
            const size_t at = f.scanStart + random() % (f.scanEnd - f.scanStart);
            const uint8_t mask = uint8_t(1 + random() % 255);
            SCOPED_TRACE(testing::Message() << "byte " << at << " ^ " << int(mask));
            std::vector<uint8_t> damaged = f.stream;
            damaged[at] ^= mask;
            const Decoded d = decode(damaged, f.frameBytes());
            const uint32_t before = rowsBefore(f, at);
            ASSERT_TRUE(std::equal(d.buffer.begin(), d.buffer.begin() + ptrdiff_t(before) * f.rowBytes,
                                   f.reference.begin()));
            ++flips;
            if (d.status == noErr) {
                EXPECT_EQ(d.messages, "");
                continue;
            }
            ++found;
            EXPECT_GE(expectRowsThenZeros(f, d, before), before);
            EXPECT_TRUE(d.messages == kCorrupt || d.messages == kBadCode) << d.messages;
        }
    }
    // About three in ten are found (238 of 816 with this seed); far fewer would mean codes that
    // break are decoded on silently.
    EXPECT_GE(found * 4, flips) << found << " of " << flips;
}

TEST_F(JPEGDamage, TheNewBlockFormsHandBackTheRowsBeforeTheDamage) {
    for (const Frame& f : all()) {
        SCOPED_TRACE(f.name);
        const std::vector<uint8_t> part = cut(f.stream, (f.scanStart + f.scanEnd) / 2);
        const Decoded expected = decode(part, f.frameBytes());
        ASSERT_GT(expected.size, 0u);

        auto* src = static_cast<uint8_t*>(std::malloc(part.size()));
        std::memcpy(src, part.data(), part.size());
        uint32_t size = uint32_t(part.size());
        void* out = nullptr;
        testing::internal::CaptureStderr();
        EXPECT_EQ(DecodeJPEGImage(&src, &size, &out, 0), kJPEGCorruptDataErr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), kCorrupt);
        EXPECT_EQ(src, nullptr);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(size, expected.size);
        EXPECT_EQ(std::memcmp(out, expected.buffer.data(), size), 0);
        std::free(out);

        void* buffer = std::malloc(part.size());
        std::memcpy(buffer, part.data(), part.size());
        size = uint32_t(part.size());
        testing::internal::CaptureStderr();
        EXPECT_EQ(DecodeJPEGImage1Buffer(&buffer, &size), kJPEGCorruptDataErr);
        testing::internal::GetCapturedStderr();
        ASSERT_NE(buffer, nullptr);
        ASSERT_EQ(size, expected.size);
        EXPECT_EQ(std::memcmp(buffer, expected.buffer.data(), size), 0);
        std::free(buffer);

        // Damage before the first row is complete: no block at all.
        src = static_cast<uint8_t*>(std::malloc(f.scanStart + 1));
        std::memcpy(src, f.stream.data(), f.scanStart + 1);
        size = uint32_t(f.scanStart + 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(DecodeJPEGImage(&src, &size, &out, 0), kJPEGCorruptDataErr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), kCorrupt);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(size, 0u);
    }
}

TEST(JPEGDamageBounds, AFrameTheDataCannotFillGetsNoBlockOfItsSize) {
    // 65535 x 65535 samples announced, four bytes of data: no block of 4 GB is made, and the frame
    // is damage, not a success. An untouched block costs no resident memory, so the decode runs
    // in a child whose memory is bounded far below the frame's size: a block of it would fail
    // there (or, under AddressSanitizer, be seen asked for).
    StreamBuilder s;
    s.soi().sof(0xC3, 8, 65535, 65535).dht(0, {1, 1}, {3, 0}).sos({{1, 0}}, 1);
    s.bits("0101 1010 0101 1010 0101 1010 0101 1010").eoi();
    const auto a = testsupport::answersInChild<3>(
        {1, -1, -1},
        [&](std::array<int32_t, 3>& answer) {
            auto* src = static_cast<uint8_t*>(std::malloc(s.out.size()));
            std::memcpy(src, s.out.data(), s.out.size());
            uint32_t size = uint32_t(s.out.size());
            void* out = nullptr;
            answer[0] = DecodeJPEGImage(&src, &size, &out, 0);
            answer[1] = out == nullptr ? 1 : 0;
            answer[2] = int32_t(size);
            std::free(out);
        },
        512);
    ASSERT_TRUE(a.exited) << "the child did not answer: it aborted or was killed";
    EXPECT_TRUE(a.withinLimit) << "a block of the frame's size was asked for";
    EXPECT_EQ(a.values[0], kJPEGCorruptDataErr);
    EXPECT_EQ(a.values[1], 1);
    EXPECT_EQ(a.values[2], 0);
    // What it says, in this process.
    auto* src = static_cast<uint8_t*>(std::malloc(s.out.size()));
    std::memcpy(src, s.out.data(), s.out.size());
    uint32_t size = uint32_t(s.out.size());
    void* out = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DecodeJPEGImage(&src, &size, &out, 0), kJPEGCorruptDataErr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kCorrupt);
    std::free(out);
}
