// Tests of the lossless JPEG decoder: equality with DCMTK and pydicom's corpus, predictions,
// restarts, markers, header faults with their messages, damaged scans of hand-made streams and
// the caller's buffer bounds. Damaged real streams are tested in JPEGDamageTest.cpp.
#include "CodecFixtures.h"
#include "JPEGLib.h"
#include "JPEGTestStreams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace codectest;

namespace {

// Holds one call's result. `bytes` is empty unless the status is noErr, while `buffer` keeps all
// `capacity` bytes, so damage tests can see the zeros written after the kept rows.
struct Decoded {
    OSStatus status;
    uint32_t size;
    std::vector<uint8_t> bytes;  // the output on success
    std::vector<uint8_t> buffer; // the whole buffer after the call (filled with EE before it)
    std::string messages;        // what the decoder wrote to the standard error stream
};

// Decodes into a buffer of exactly `capacity` bytes, so that a write past it is caught.
Decoded decode(const std::vector<uint8_t>& stream, uint32_t capacity = 1 << 16) {
    // The decoder gets a pointer to this copy's pointer, so the caller's stream stays untouched
    // between calls.
    std::vector<uint8_t> src(stream);
    uint8_t* p = src.data();
    uint32_t size = uint32_t(src.size());
    // A zero capacity still gets a non-null block, because a null destination makes DecodeJPEGData
    // return paramErr before any capacity check.
    auto* dst = static_cast<uint8_t*>(std::malloc(capacity ? capacity : 1));
    // EE marks bytes the decoder never wrote, so they cannot be mistaken for the zeros it writes
    // after damage.
    std::memset(dst, 0xEE, capacity);
    testing::internal::CaptureStderr();
    const OSStatus status = DecodeJPEGData(&p, reinterpret_cast<uint16_t*>(dst), &size, capacity);
    std::string messages = testing::internal::GetCapturedStderr();
    // Both vectors are copies, so the malloc'd block can be freed before the result is returned.
    Decoded d{status, size, std::vector<uint8_t>(dst, dst + (status == noErr ? size : 0)),
              std::vector<uint8_t>(dst, dst + capacity), std::move(messages)};
    std::free(dst);
    return d;
}

const std::string kCorrupt = "Error: Corrupt JPEG data.  Exiting...\n";

// The buffer after a damaged decode: `rows` of the expected bytes, then zeros to its end.
std::vector<uint8_t> keptThenZeros(const std::vector<uint8_t>& expected, size_t bytes, size_t capacity) {
    // Takes the first `bytes` of `expected` and pads with zeros up to `capacity`. For example, 12
    // bytes of 133 with bytes 4 and capacity 12 gives four 133s followed by eight zeros.
    std::vector<uint8_t> v(expected.begin(), expected.begin() + ptrdiff_t(bytes));
    v.resize(capacity, 0);
    return v;
}

// The table most hand-made streams use: "0" is category 3, "10" is category 0.
StreamBuilder& smallTable(StreamBuilder& s, int index = 0) {
    // Counts {1, 1} mean one code of one bit and one code of two bits, given in order to values 3
    // and 0. That makes "0" category 3 and "10" category 0, and leaves "11" as no code at all.
    return s.dht(index, {1, 1}, {3, 0});
}

// A 4 x 2 8-bit frame, predictor 1: the first sample 128 + 5, the first of row 1 its upper
// neighbour - 6, every other difference 0.
std::vector<uint8_t> fourByTwo() {
    StreamBuilder s;
    // Precision 8, height 2 and width 4, so the frame fills 8 bytes.
    s.soi().sof(0xC3, 8, 2, 4);
    smallTable(s).sos({{1, 0x00}}, 1);
    // Row 0 is "0" plus the 3 bits 101, so 128 + 5 = 133, then three zero differences. Row 1
    // starts with "0" plus 001, whose leading 0 makes it 1 - 7 = -6 from the 133 above, giving
    // 127.
    return s.bits("0101 10 10 10  0001 10 10 10").eoi().out;
}

} // namespace

TEST(JPEGDecode, EqualsDcmtkOnItsStreamsAndPydicomsCorpus) {
    const auto cases = fixtureCases("jpeg");
    ASSERT_GE(cases.size(), 20u) << "fixtures missing: see " << (fixtureDir() / "make.log");
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> reference = readFile(fixtureDir() / (c.name + ".ref.bin"));
        // Every frame's reference lies back to back, so frame f starts at f times frameBytes.
        ASSERT_EQ(reference.size(), size_t(c.frameBytes()) * c.frames);
        for (uint32_t f = 0; f < c.frames; ++f) {
            const auto stream = readFile(fixtureDir() / (c.name + ".f" + std::to_string(f) + ".bin"));
            // The capacity is exactly one frame, so a write past the frame lands outside the
            // block.
            const Decoded d = decode(stream, c.frameBytes());
            ASSERT_EQ(d.status, noErr) << "frame " << f;
            ASSERT_EQ(d.size, c.frameBytes());
            // Samples over 8 bits come out in host order; the reference is little-endian.
            EXPECT_TRUE(
                std::equal(d.bytes.begin(), d.bytes.end(), reference.begin() + size_t(f) * c.frameBytes()))
                << "frame " << f;
        }
    }
}

TEST(JPEGDecode, SmallFrameFollowsItsPredictions) {
    const Decoded d = decode(fourByTwo());
    ASSERT_EQ(d.status, noErr);
    EXPECT_EQ(d.bytes, (std::vector<uint8_t>{133, 133, 133, 133, 127, 127, 127, 127}));
}

TEST(JPEGDecode, RestartsStartRowsAfreshInMarkerOrder) {
    auto stream = [](int first, int second) {
        StreamBuilder s;
        // The restart interval is 4 samples, one row of width 4, so each restart starts a new row
        // from the initial prediction of 128.
        s.soi().sof(0xC3, 8, 3, 4).dri(4);
        smallTable(s).sos({{1, 0x00}}, 1);
        const char* row = "0101 10 10 10";
        return s.bits(row).rst(first).bits(row).rst(second).bits(row).eoi().out;
    };
    const Decoded d = decode(stream(0, 1), 12);
    ASSERT_EQ(d.status, noErr);
    const std::vector<uint8_t> whole(12, 133); // without the restarts rows 1 and 2 would start at 138, 143
    EXPECT_EQ(d.bytes, whole);
    EXPECT_EQ(d.messages, "");
    // A marker out of order is damage: the rows before it are kept, the others zeroed.
    const struct {
        int first, second;
        uint32_t keptBytes;
    } damaged[] = {{1, 2, 4}, {0, 0, 8}};
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.keptBytes);
        const Decoded bad = decode(stream(c.first, c.second), 12);
        EXPECT_EQ(bad.status, kJPEGCorruptDataErr);
        EXPECT_EQ(bad.size, c.keptBytes);
        EXPECT_EQ(bad.buffer, keptThenZeros(whole, c.keptBytes, 12));
        EXPECT_EQ(bad.messages, kCorrupt);
    }
}

TEST(JPEGDecode, StuffedFFIsDataAndUnstuffedFFIsAMarker) {
    // "1" is category 0: sixteen zero differences are two FF bytes of data.
    auto stream = [](bool stuffed) {
        StreamBuilder s;
        // Counts {2} make "0" category 5 and "1" category 0. One row of width 16 holds every
        // sample, so no row is complete unless both bytes are read as data.
        s.soi().sof(0xC3, 8, 1, 16).dht(0, {2}, {5, 0}).sos({{1, 0x00}}, 1);
        // With stuffing, each FF is followed by 00. Without it, FF FF reads as fill before a
        // marker, so the scan ends with no rows.
        return s.bits("1111111111111111", stuffed).eoi().out;
    };
    const Decoded d = decode(stream(true));
    ASSERT_EQ(d.status, noErr);
    EXPECT_EQ(d.bytes, std::vector<uint8_t>(16, 128));
    const Decoded cut = decode(stream(false), 16);
    EXPECT_EQ(cut.status, kJPEGCorruptDataErr);
    EXPECT_EQ(cut.size, 0u);
    EXPECT_EQ(cut.buffer, std::vector<uint8_t>(16, 0));
}

TEST(JPEGDecode, InterleavedComponentsComeOutPixelByPixel) {
    StreamBuilder s;
    // Four components, each sampled 1x1, in a frame of height 1 and width 2.
    s.soi().sof(0xC3, 8, 1, 2, {{1, 0x11}, {2, 0x11}, {3, 0x11}, {4, 0x11}});
    smallTable(s).sos({{1, 0}, {2, 0}, {3, 0}, {4, 0}}, 1);
    // Component c's first sample is 128 + 5, its second 6 less.
    const Decoded d = decode(s.bits("0101 0101 0101 0101  0001 0001 0001 0001").eoi().out);
    ASSERT_EQ(d.status, noErr);
    EXPECT_EQ(d.bytes, (std::vector<uint8_t>{133, 133, 133, 133, 127, 127, 127, 127}));
}

TEST(JPEGDecode, OtherSegmentsAndStrayMarkersArePassedOver) {
    StreamBuilder s;
    s.soi()
        .segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0})
        .segment(0xFE, {0xFF, 0xD9, 0xFF}) // a comment holding marker-like bytes
        .segment(0xDB, std::vector<int>(65, 0xFF))
        .raw({0x12, 0xFF, 0x00, 0xFF, 0xFF, 0xD0}) // junk, FF 00, fill and a stray RST0
        .sof(0xC3, 8, 2, 4);
    smallTable(s).raw({0xFF, 0x01}).sos({{1, 0x00}}, 1);
    // The scan data is fourByTwo's, so none of the extra segments or markers may change the
    // samples.
    const std::vector<uint8_t> expected = decode(fourByTwo()).bytes;
    const Decoded d = decode(s.bits("0101 10 10 10  0001 10 10 10").eoi().out);
    ASSERT_EQ(d.status, noErr);
    EXPECT_EQ(d.bytes, expected);
    // Each oddity is reported as the decode passes over it.
    EXPECT_EQ(d.messages, "Not a lossless JPEG file.\nWarning: unexpected marker 0xd0\n"
                          "Warning: unexpected marker 0x01\n");
    // The plain stream reports nothing, so the three messages come from the added segments and
    // markers.
    EXPECT_EQ(decode(fourByTwo()).messages, "");
}

TEST(JPEGDecode, HeaderFaultsHaveTheirStatusesAndMessages) {
    const char* row = "0101 10 10 10";
    struct Case {
        const char* what;
        std::vector<uint8_t> stream;
        OSStatus status;
        std::string message;
    };
    auto base = [] { return StreamBuilder().soi(); };
    auto table = [](StreamBuilder s) {
        smallTable(s);
        return s;
    };
    // Every case stops before any row is decoded. Each stream is built only as far as the fault
    // needs, and each case's message is the exact standard-error text.
    const std::vector<Case> cases = {
        {"no SOI", StreamBuilder().raw({0xFF, 0xD9, 0xFF, 0xD8}).out, kJPEGNoSOIErr, ""},
        {"one byte", StreamBuilder().raw({0xFF}).out, kJPEGNoSOIErr, ""},
        {"progressive", base().sof(0xC2, 8, 1, 4).out, kJPEGFrameTypeErr, ""},
        {"differential", base().sof(0xC5, 8, 1, 4).out, kJPEGFrameTypeErr, ""},
        {"scan before frame", table(base()).sos({{1, 0}}, 1).out, kJPEGFrameTypeErr, ""},
        {"end before frame", base().eoi().out, kJPEGFrameTypeErr, ""},
        {"stream ends in tables", base().raw({0xFF, 0xC4, 0x00}).out, kJPEGCorruptDataErr, kCorrupt},
        {"end of image before scan", table(base().sof(0xC3, 8, 1, 4)).eoi().out, kJPEGNoScanErr, ""},
        {"second frame", table(base().sof(0xC3, 8, 1, 4)).sof(0xC3, 8, 1, 4).out, kJPEGNoScanErr,
         "Unexpected marker 0xc3\n"},
        {"zero width", base().sof(0xC3, 8, 1, 0).out, kJPEGEmptyImageErr,
         "Empty JPEG image (DNL not supported)\n"},
        {"zero height", base().sof(0xC3, 8, 0, 4).out, kJPEGEmptyImageErr,
         "Empty JPEG image (DNL not supported)\n"},
        {"no components", base().sof(0xC3, 8, 1, 4, {}).out, kJPEGEmptyImageErr,
         "Empty JPEG image (DNL not supported)\n"},
        {"precision 1", base().sof(0xC3, 1, 1, 4).out, kJPEGPrecisionErr,
         "Unsupported JPEG data precision\n"},
        {"precision 17", base().sof(0xC3, 17, 1, 4).out, kJPEGPrecisionErr,
         "Unsupported JPEG data precision\n"},
        {"frame length", base().sof(0xC3, 8, 1, 4, {{1, 0x11}}, 1).out, kJPEGBogusSOFErr,
         "Bogus SOF length\n"},
        {"sampling 2x1", table(base().sof(0xC3, 8, 1, 4, {{1, 0x21}})).sos({{1, 0}}, 1).bits(row).out,
         kJPEGSamplingFactorsErr, ""},
        {"sampling 1x2 of the second component",
         table(base().sof(0xC3, 8, 1, 4, {{1, 0x11}, {2, 0x12}})).sos({{1, 0}, {2, 0}}, 1).bits(row).out,
         kJPEGSamplingFactorsErr, ""},
        {"scan of no components", table(base().sof(0xC3, 8, 1, 4)).sos({}, 1).out, kJPEGBogusSOSErr,
         "Bogus SOS length\n"},
        {"scan length", table(base().sof(0xC3, 8, 1, 4)).raw({0xFF, 0xDA, 0, 9, 1, 1, 0, 1, 0, 0}).out,
         kJPEGBogusSOSErr, "Bogus SOS length\n"},
        {"five components",
         table(base().sof(0xC3, 8, 1, 1, {{1, 0x11}, {2, 0x11}, {3, 0x11}, {4, 0x11}, {5, 0x11}}))
             .sos({{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}, 1)
             .out,
         kJPEGTooManyComponentsErr, "Bogus SOS length\n"},
        {"unknown component", table(base().sof(0xC3, 8, 1, 4)).sos({{7, 0}}, 1).out, kJPEGBadComponentErr,
         "Invalid component number in SOS\n"},
        {"undefined table", table(base().sof(0xC3, 8, 1, 4)).sos({{1, 0x10}}, 1).bits(row).out,
         kJPEGUndefinedTableErr, "Error: Use of undefined Huffman table\n"},
        {"table number 5", table(base().sof(0xC3, 8, 1, 4)).sos({{1, 0x50}}, 1).bits(row).out,
         kJPEGUndefinedTableErr, "Error: Use of undefined Huffman table\n"},
        {"AC table", base().dht(0x10, {1, 1}, {3, 0}).out, kJPEGBogusDHTIndexErr,
         "Huffman table for lossless JPEG is not defined.\nBogus DHT index 16\n"},
        {"table index 4", base().dht(4, {1, 1}, {3, 0}).out, kJPEGBogusDHTIndexErr, "Bogus DHT index 4\n"},
        {"too many codes", base().dht(0, std::vector<int>(16, 17), std::vector<int>(272, 0)).out,
         kJPEGBogusDHTCountsErr, "Bogus DHT counts\n"},
        {"segment past the stream", base().raw({0xFF, 0xC4, 0, 20, 0, 0, 5}).out, kJPEGCorruptDataErr,
         kCorrupt},
        {"values past the segment",
         base()
             .raw({0xFF, 0xC4, 0, 21, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2})
             .sof(0xC3, 8, 1, 4)
             .out,
         kJPEGBogusDHTCountsErr, "Bogus DHT counts\n"},
        {"oversubscribed code lengths",
         base().sof(0xC3, 8, 1, 4).dht(0, {3}, {0, 1, 2}).sos({{1, 0}}, 1).bits(row).out,
         kJPEGBadHuffmanTableErr, ""},
        {"category 17", base().sof(0xC3, 8, 1, 4).dht(0, {1, 1}, {17, 0}).sos({{1, 0}}, 1).bits(row).out,
         kJPEGBadHuffmanTableErr, ""},
        {"restart segment length", base().raw({0xFF, 0xDD, 0, 5, 0, 4, 0}).out, kJPEGBogusDRIErr,
         "Bogus length in DRI\n"},
        {"scan without the frame's other components",
         table(base().sof(0xC3, 8, 1, 4, {{1, 0x11}, {2, 0x11}})).sos({{1, 0}}, 1).bits(row).out,
         kJPEGUnsupportedErr, ""},
        {"restart inside a row", table(base().sof(0xC3, 8, 2, 4).dri(3)).sos({{1, 0}}, 1).bits(row).out,
         kJPEGUnsupportedErr, ""},
        {"point transform of the whole precision",
         table(base().sof(0xC3, 8, 1, 4)).sos({{1, 0}}, 1, 8).bits(row).out, kJPEGCorruptDataErr, kCorrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded d = decode(c.stream);
        EXPECT_EQ(d.status, c.status);
        // Unlike damaged scans, header faults hand back no rows at all.
        EXPECT_EQ(d.size, 0u);
        EXPECT_EQ(d.messages, c.message);
    }
}

TEST(JPEGDecode, AHuffmanTableOfTheLossyProcessEndsTheDecode) {
    // A baseline stream: quantisation table, frame, then its AC table.
    StreamBuilder s;
    // Holds a DQT segment, a baseline SOF0 frame and the standard DC table. The DC table is read
    // without complaint, and the AC table that follows ends the decode.
    s.soi()
        .segment(0xDB, std::vector<int>(65, 1))
        .sof(0xC0, 8, 8, 8)
        .dht(0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    s.dht(0x10, {0, 2, 1}, {1, 2, 3});
    const Decoded d = decode(s.out);
    // Both messages for index 16 follow the one printed for the lossy stream.
    EXPECT_EQ(d.status, kJPEGBogusDHTIndexErr);
    EXPECT_EQ(
        d.messages,
        "Not a lossless JPEG file.\nHuffman table for lossless JPEG is not defined.\nBogus DHT index 16\n");
}

TEST(JPEGDecode, DamagedScansKeepTheRowsBeforeTheDamage) {
    // 4 x 2 frames of 8 bits, predictor 1: rows of 128 unless the data is damaged.
    auto frame = [](int table0, int table1, const char* bits) {
        StreamBuilder s;
        // `table0` and `table1` are the values for "0" and "10". The frame uses predictor 1 with a
        // capacity of exactly 8 bytes.
        s.soi().sof(0xC3, 8, 2, 4).dht(0, {1, 1}, {table0, table1}).sos({{1, 0x00}}, 1);
        return s.bits(bits).eoi().out;
    };
    const std::vector<uint8_t> rowsOf128(8, 128);
    const std::string badCode = "Corrupt JPEG data: bad Huffman code\n";
    struct Case {
        const char* what;
        std::vector<uint8_t> stream;
        uint32_t keptBytes;
        std::string message;
    };
    const std::vector<Case> cases = {
        // "0" is category 3 and "10" category 0: "11" is no code.
        {"a code the table does not have in row 1", frame(3, 0, "10 10 10 10  10 11"), 4, badCode},
        {"a code the table does not have in row 0", frame(3, 0, "10 10 11"), 0, badCode},
        // Row 1 runs into the end marker.
        {"a stream that ends after row 0", frame(3, 0, "10 10 10 10"), 4, kCorrupt},
        // Row 1 runs into the padding, whose 1-bits read as "11".
        {"a stream that ends in row 1", frame(3, 0, "10 10 10 10  10"), 4, badCode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded d = decode(c.stream, 8);
        EXPECT_EQ(d.status, kJPEGCorruptDataErr);
        EXPECT_EQ(d.size, c.keptBytes);
        EXPECT_EQ(d.buffer, keptThenZeros(rowsOf128, c.keptBytes, 8));
        EXPECT_EQ(d.messages, c.message);
    }

    // Neither is a sample outside the precision (the modular sum is delivered, as other decoders
    // deliver it), a byte left before the end marker, padding of 0-bits rather than 1-bits, or a
    // missing end marker. "0" is category 8: 128 + 200 wraps to 72.
    const Decoded wide = decode(frame(8, 0, "10 10 10 10  0 11001000 10 10 10"), 8);
    EXPECT_EQ(wide.status, noErr);
    EXPECT_EQ(wide.bytes, std::vector<uint8_t>({128, 128, 128, 128, 72, 72, 72, 72}));
    // Two zero bytes after the last row are left unread and cause no message.
    const Decoded leftOver = decode(frame(3, 0, "10 10 10 10  10 10 10 10  0000 0000"), 8);
    EXPECT_EQ(leftOver.status, noErr);
    EXPECT_EQ(leftOver.messages, "");
    // The 20 bits of the rows plus four 0-bits fill three whole bytes, so the padding is 0-bits
    // rather than the builder's 1-bits.
    const Decoded zeroPadded = decode(frame(3, 0, "0101 10 10 10  0001 10 10 10  0000"), 8);
    EXPECT_EQ(zeroPadded.status, noErr);
    EXPECT_EQ(zeroPadded.bytes, decode(fourByTwo()).bytes);
    EXPECT_EQ(zeroPadded.messages, "");
    // Sixteen bits make two whole bytes of data; dropping the last two bytes removes just the FF
    // D9.
    std::vector<uint8_t> noEnd = frame(3, 0, "10 10 10 10  10 10 10 10");
    noEnd.resize(noEnd.size() - 2);
    EXPECT_EQ(decode(noEnd, 8).status, noErr);
}

TEST(JPEGDecode, NeverWritesPastTheCallersBuffer) {
    // decode() gives the decoder a buffer of exactly the capacity; ASan watches its end.
    const Decoded tooSmall = decode(fourByTwo(), 7);
    // The frame needs 8 bytes, so 7 fails before any row is written and hands back a size of 0.
    EXPECT_EQ(tooSmall.status, kJPEGOutputTooSmallErr);
    EXPECT_EQ(tooSmall.size, 0u);
    const Decoded exact = decode(fourByTwo(), 8);
    EXPECT_EQ(exact.status, noErr);
    EXPECT_EQ(exact.size, 8u);
}

TEST(JPEGDecode, MissingArguments) {
    std::vector<uint8_t> stream = fourByTwo();
    uint8_t* src = stream.data();
    uint8_t* none = nullptr;
    uint16_t dst[8];
    uint32_t size = 0;
    // A size of zero counts as no source, as do a null source pointer and a null pointer to it. A
    // null destination instead gives paramErr.
    EXPECT_EQ(DecodeJPEGData(&src, dst, &size, sizeof dst), kJPEGNoSourceErr);
    size = uint32_t(stream.size());
    EXPECT_EQ(DecodeJPEGData(&none, dst, &size, sizeof dst), kJPEGNoSourceErr);
    // The size is reset to 0 even when the call fails.
    EXPECT_EQ(size, 0u);
    size = uint32_t(stream.size());
    EXPECT_EQ(DecodeJPEGData(nullptr, dst, &size, sizeof dst), kJPEGNoSourceErr);
    size = uint32_t(stream.size());
    EXPECT_EQ(DecodeJPEGData(&src, nullptr, &size, sizeof dst), paramErr);
    EXPECT_EQ(DecodeJPEGData(&src, dst, nullptr, sizeof dst), kJPEGNoSourceErr);
}

TEST(JPEGDecode, TakingOverTheSource) {
    const std::vector<uint8_t> stream = fourByTwo();
    const std::vector<uint8_t> expected = decode(stream).bytes;
    auto copy = [&] {
        auto* p = static_cast<uint8_t*>(std::malloc(stream.size()));
        std::memcpy(p, stream.data(), stream.size());
        return p;
    };

    uint8_t* src = copy();
    uint32_t size = uint32_t(stream.size());
    void* out = nullptr;
    testing::internal::CaptureStderr();
    // DecodeJPEGImage takes over the malloc'd source and sets `src` to null. A last argument of 1
    // prints the header values to standard error.
    ASSERT_EQ(DecodeJPEGImage(&src, &size, &out, 1), noErr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "sample precision=8\nimage height=2\nimage width=4\ncomponent=1\n");
    EXPECT_EQ(src, nullptr);
    ASSERT_EQ(size, expected.size());
    EXPECT_EQ(std::memcmp(out, expected.data(), size), 0);
    // The block handed out in `out` is released with std::free.
    std::free(out);

    void* buffer = copy();
    size = uint32_t(stream.size());
    // DecodeJPEGImage1Buffer swaps the source block for the decoded one through the same pointer
    // and updates `size`.
    ASSERT_EQ(DecodeJPEGImage1Buffer(&buffer, &size), noErr);
    ASSERT_EQ(size, expected.size());
    EXPECT_EQ(std::memcmp(buffer, expected.data(), size), 0);
    std::free(buffer);

    // On failure the source is released too and nothing is handed out (ASan checks for leaks).
    src = copy();
    // Zeroing byte 0 or byte 1 breaks the FF D8 start marker, giving kJPEGNoSOIErr.
    src[0] = 0;
    size = uint32_t(stream.size());
    testing::internal::CaptureStderr();
    EXPECT_EQ(DecodeJPEGImage(&src, &size, &out, 0), kJPEGNoSOIErr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(src, nullptr);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0u);
    buffer = copy();
    static_cast<uint8_t*>(buffer)[1] = 0;
    size = uint32_t(stream.size());
    EXPECT_EQ(DecodeJPEGImage1Buffer(&buffer, &size), kJPEGNoSOIErr);
    EXPECT_EQ(buffer, nullptr);
}

TEST(JPEGDecode, TableDerivation) {
    // The standard luminance table: 00, 010, 011, 100, 101, 110, 1110, 11110, ...
    HuffmanTable t{};
    // bits[k] counts the codes of k bits, with index 0 unused. So this is one 2-bit code, five
    // 3-bit codes, and then one code each of 4 to 9 bits, giving 12 values.
    const uint8_t bits[17] = {0, 0, 1, 5, 1, 1, 1, 1, 1, 1};
    std::memcpy(t.bits, bits, sizeof bits);
    for (int i = 0; i < 12; ++i)
        t.huffval[i] = uint8_t(i);
    ASSERT_TRUE(FixHuffTbl(&t));
    EXPECT_EQ(t.ehufsi[0], 2);
    EXPECT_EQ(t.ehufco[0], 0b00);
    EXPECT_EQ(t.ehufsi[5], 3);
    EXPECT_EQ(t.ehufco[5], 0b110);
    EXPECT_EQ(t.ehufsi[11], 9);
    EXPECT_EQ(t.ehufco[11], 0b111111110);
    // The 3-bit codes run from 010 to 110. valptr[3] is 1 because value 0 took the single 2-bit
    // code.
    EXPECT_EQ(t.mincode[3], 0b010);
    EXPECT_EQ(t.maxcode[3], 0b110);
    // No 1-bit codes give -1, and entry 17 is the 0xFFFFF sentinel.
    EXPECT_EQ(t.maxcode[1], -1);
    EXPECT_EQ(t.maxcode[17], 0xFFFFF);
    EXPECT_EQ(t.valptr[3], 1);
    // Every 8-bit prefix that starts with 110 is category 5; 111111110 is longer than 8 bits.
    for (int i = 0b11000000; i < 0b11100000; ++i) {
        EXPECT_EQ(t.numbits[i], 3);
        EXPECT_EQ(t.value[i], 5);
    }
    // Prefix 11111111 starts no code of 8 bits or fewer, so its length entry is 0.
    EXPECT_EQ(t.numbits[0xFF], 0);

    HuffmanTable over{};
    // Two bits allow only four codes, so five cannot be assigned.
    over.bits[2] = 5; // only four codes of two bits exist
    EXPECT_FALSE(FixHuffTbl(&over));
}
