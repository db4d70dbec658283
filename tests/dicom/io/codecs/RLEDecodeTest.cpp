// Tests of the RLE decoder: equality with DCMTK and pydicom's corpus, runs and literals, planes,
// padding and faults.
#include "CodecFixtures.h"
#include "RLETestFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace codectest;

TEST(RLEDecode, EqualsDcmtkOnItsFramesAndPydicomsCorpus) {
    const auto cases = fixtureCases("rle");
    // At least ten fixture cases must exist; the log named in the message tells why they were not
    // made.
    ASSERT_GE(cases.size(), 10u) << "fixtures missing: see " << (fixtureDir() / "make.log");
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> reference = readFile(fixtureDir() / (c.name + ".ref.bin"));
        // The reference holds every frame back to back, frameBytes each.
        ASSERT_EQ(reference.size(), size_t(c.frameBytes()) * c.frames);
        for (uint32_t f = 0; f < c.frames; ++f) {
            const auto bytes = readFile(fixtureDir() / (c.name + ".f" + std::to_string(f) + ".bin"));
            // d.bytes holds the segments' planes one after another; interleavePlanes rearranges
            // them into the reference's order before the comparison.
            const Decoded d = decodeRLE(bytes, c.frameBytes());
            ASSERT_EQ(d.status, noErr) << "frame " << f;
            ASSERT_EQ(d.size, c.frameBytes());
            const auto pixels = interleavePlanes(d.bytes, c.rows * c.columns, c.samples, c.bitsAllocated / 8);
            EXPECT_TRUE(
                std::equal(pixels.begin(), pixels.end(), reference.begin() + size_t(f) * c.frameBytes()))
                << "frame " << f;
        }
    }
}

// Frames put together a strip at a time read each segment in pieces: a run or a literal cut by
// a piece's end goes on in the next piece, and the planes come out as one whole read gives them.
TEST(RLEDecode, ASegmentReadInPiecesIsItsWholePlane) {
    const auto cases = fixtureCases("rle");
    ASSERT_GE(cases.size(), 10u) << "fixtures missing: see " << (fixtureDir() / "make.log");
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = readFile(fixtureDir() / (c.name + ".f0.bin"));
        const Decoded whole = decodeRLE(bytes, c.frameBytes());
        ASSERT_EQ(whole.status, noErr);
        RLEHeader header{};
        ASSERT_EQ(
            RLEheaderDecode(reinterpret_cast<const uint32_t*>(bytes.data()), uint32_t(bytes.size()), &header),
            noErr);
        // Each segment decodes to one plane: the frame's bytes split evenly by the segment count.
        const size_t plane = c.frameBytes() / header.count;
        // Pieces of 127 and 129 fall either side of 128, the longest run or literal, so cuts land
        // inside each kind; the last size reads a plane at once.
        for (const size_t piece : {size_t(1), size_t(3), size_t(127), size_t(129), size_t(4096), plane}) {
            SCOPED_TRACE(piece);
            std::vector<uint8_t> planes(c.frameBytes());
            for (uint32_t k = 0; k < header.count; ++k) {
                // A segment runs to the next offset, the last one to the end of the frame.
                const size_t end = k + 1 < header.count ? header.offsets[k + 1] : bytes.size();
                // One reader per segment keeps its place across reads, so a run cut at a piece's
                // end resumes in the next read.
                RLESegmentReader segment{bytes.data() + header.offsets[k], bytes.data() + end};
                for (size_t at = 0; at < plane; at += piece)
                    ASSERT_TRUE(segment.read(planes.data() + k * plane + at, std::min(piece, plane - at)));
            }
            EXPECT_EQ(planes, whole.bytes);
        }
    }
    // A segment that ends inside a piece says so, wherever the pieces fall.
    const std::vector<uint8_t> segment = {0xFD, 7, 0x01, 1, 2}; // 4 x 7, then 1 2: 6 bytes
    // Piece 1 fails on the seventh read; piece 4 on its second read of 3, which finds 2; piece 5
    // on its second read of 2, which finds 1.
    for (const size_t piece : {size_t(1), size_t(4), size_t(5)}) {
        RLESegmentReader reader{segment.data(), segment.data() + segment.size()};
        std::vector<uint8_t> out(7);
        bool ok = true;
        for (size_t at = 0; at < out.size() && ok; at += piece)
            ok = reader.read(out.data() + at, std::min(piece, out.size() - at));
        EXPECT_FALSE(ok) << piece;
    }
}

TEST(RLEDecode, RunsAndLiterals) {
    // 0xFE is -2, three copies of 0x41; 0x02 is a literal of three bytes.
    const Decoded d = decodeRLE(rleFrame({{0xFE, 0x41, 0x02, 0x42, 0x43, 0x44}}), 6);
    ASSERT_EQ(d.status, noErr);
    EXPECT_EQ(d.bytes, (std::vector<uint8_t>{0x41, 0x41, 0x41, 0x42, 0x43, 0x44}));
    // -128 is no operation; the longest run and the longest literal.
    std::vector<uint8_t> seg = {0x80, 0x81, 0x07, 0x7F};
    // 0x81 is -127, 128 copies of 7; 0x7F takes the next 128 bytes as they are: 256 bytes in all.
    for (int i = 0; i < 128; ++i)
        seg.push_back(uint8_t(i));
    const Decoded longest = decodeRLE(rleFrame({seg}), 256);
    ASSERT_EQ(longest.status, noErr);
    for (int i = 0; i < 128; ++i) {
        EXPECT_EQ(longest.bytes[size_t(i)], 7);
        EXPECT_EQ(longest.bytes[size_t(128 + i)], i);
    }
}

TEST(RLEDecode, SegmentsLandOnTheirOwnPlanes) {
    // Three planes of 2 x 2 bytes: red, green, blue.
    const Decoded d = decodeRLE(rleFrame({{0xFD, 1}, {0x03, 2, 3, 4, 5}, {0xFF, 6, 0xFF, 7}}), 12);
    // 0xFD repeats 1 four times, 0x03 copies four bytes, and two 0xFF runs give 6 6 7 7.
    ASSERT_EQ(d.status, noErr);
    EXPECT_EQ(d.bytes, (std::vector<uint8_t>{1, 1, 1, 1, 2, 3, 4, 5, 6, 6, 7, 7}));
    // A short first segment does not move the others: the frame is refused.
    EXPECT_EQ(decodeRLE(rleFrame({{0xFE, 1}, {0x03, 2, 3, 4, 5}, {0xFF, 6, 0xFF, 7}}), 12).status,
              kRLECorruptErr);
}

TEST(RLEDecode, APadByteAfterAFullPlaneIsIgnored) {
    // Decoding a segment stops once its 2-byte plane is full, so the trailing 0x00 is never read
    // as a header.
    const Decoded d = decodeRLE(rleFrame({{0xFF, 0x41, 0x00}, {0x01, 1, 2, 0x00}}), 4);
    ASSERT_EQ(d.status, noErr);
    EXPECT_EQ(d.bytes, (std::vector<uint8_t>{0x41, 0x41, 1, 2}));
}

TEST(RLEDecode, FaultsHaveTheirStatuses) {
    struct Case {
        const char* what;
        std::vector<uint8_t> frame;
        uint32_t capacity;
        OSStatus status;
    };
    // Overwrites the low byte of the little-endian segment count.
    auto withCount = [](uint32_t count) {
        std::vector<uint8_t> f = rleFrame({{0x00, 1}});
        f[0] = uint8_t(count);
        return f;
    };
    auto withOffset = [](uint32_t offset) {
        std::vector<uint8_t> f = rleFrame({{0x00, 1}, {0x00, 2}});
        setRLEOffset(f, 1, offset);
        return f;
    };
    // Counts must lie between 1 and 15; offsets of 0 and 16 point into the header, and offsets
    // must rise and stay inside the frame. A literal may not borrow bytes from the next segment,
    // and a capacity of 3 cannot be split evenly over two segments.
    const std::vector<Case> cases = {
        {"count 0", withCount(0), 1, kRLESegmentCountErr},
        {"count 16", withCount(16), 1, kRLESegmentCountErr},
        {"count 2^31",
         [&] {
             auto f = withCount(0);
             // Sets the count's top byte: 2^31.
             f[3] = 0x80;
             return f;
         }(),
         1, kRLESegmentCountErr},
        {"header cut short",
         [] {
             auto f = rleFrame({{0x00, 1}});
             f.resize(40);
             return f;
         }(),
         1, kRLECorruptErr},
        {"offset 0",
         [] {
             auto f = rleFrame({{0x00, 1}});
             setRLEOffset(f, 0, 0);
             return f;
         }(),
         1, kRLECorruptErr},
        {"offset 16",
         [] {
             auto f = rleFrame({{0x00, 1}});
             setRLEOffset(f, 0, 16);
             return f;
         }(),
         1, kRLECorruptErr},
        {"offset past the frame", withOffset(1000), 2, kRLECorruptErr},
        {"offset before the previous",
         [] {
             auto f = rleFrame({{0x00, 1}, {0x00, 2}, {0x00, 3}});
             setRLEOffset(f, 2, 65);
             return f;
         }(),
         3, kRLECorruptErr},
        {"offset 2^32 - 1", withOffset(0xFFFFFFFF), 2, kRLECorruptErr},
        {"literal past the segment", rleFrame({{0x05, 1, 2}}), 6, kRLECorruptErr},
        {"literal past the segment into the next", rleFrame({{0x02, 1}, {0x00, 2}}), 6, kRLECorruptErr},
        {"run with no byte", rleFrame({{0xFE}}), 3, kRLECorruptErr},
        {"segment short of its plane", rleFrame({{0x00, 1}}), 2, kRLECorruptErr},
        {"planes of unequal size", rleFrame({{0x00, 1}, {0x00, 2}}), 3, kRLECorruptErr},
        {"no capacity", rleFrame({{0x00, 1}}), 0, paramErr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded d = decodeRLE(c.frame, c.capacity);
        EXPECT_EQ(d.status, c.status);
        // Every refusal reports size 0.
        EXPECT_EQ(d.size, 0u);
    }

    uint8_t dst[4];
    // A count of 1 at offset 64 makes a usable header, so only the pointer and size arguments are
    // at fault below.
    uint32_t words[20] = {1, 64};
    uint32_t size = sizeof words;
    EXPECT_EQ(RLEDecode(nullptr, dst, &size, 4), paramErr);
    // The size is cleared even when the call is refused.
    EXPECT_EQ(size, 0u);
    size = sizeof words;
    EXPECT_EQ(RLEDecode(words, nullptr, &size, 4), paramErr);
    size = 0;
    EXPECT_EQ(RLEDecode(words, dst, &size, 4), paramErr);
    EXPECT_EQ(RLEDecode(words, dst, nullptr, 4), paramErr);
}

TEST(RLEDecode, HeaderRecord) {
    std::vector<uint8_t> f = rleFrame({{0x00, 1}, {0x00, 2}, {0x00, 3}});
    // Padded to 64 bytes and copied into words so the header is read from 32-bit storage.
    f.resize(64);
    std::vector<uint32_t> words(16);
    std::memcpy(words.data(), f.data(), 64);
    RLEHeader h{};
    ASSERT_EQ(RLEheaderDecode(words.data(), 64, &h), noErr);
    EXPECT_EQ(h.count, 3u);
    // rleFrame puts segments right after the 64-byte header; each 2-byte segment moves the next
    // offset on by 2.
    EXPECT_EQ(h.offsets[0], 64u);
    EXPECT_EQ(h.offsets[1], 66u);
    EXPECT_EQ(h.offsets[2], 68u);
    EXPECT_EQ(h.offsets[3], 0u); // only the first count offsets are read
    // Fewer than 64 bytes cannot hold a header.
    EXPECT_EQ(RLEheaderDecode(words.data(), 63, &h), paramErr);
    f[0] = 16;
    std::memcpy(words.data(), f.data(), 64);
    EXPECT_EQ(RLEheaderDecode(words.data(), 64, &h), kRLESegmentCountErr);
}
