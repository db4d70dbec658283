// The hand-made value formatters of the dumps against the C library's printf, the text the dumps
// have always written: floats of every exponent and both signs (halfway cases, subnormals, the
// largest, infinities and NaNs of either sign), doubles past 2^64 and below 10^-6, every 16-bit
// word, integers at their limits, and blocks that fill and flush their buffer mid-value run.
#include "KelvoDicomValueText.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

template <class T> std::string printed(const char* format, T v) {
    char b[512];
    const int n = std::snprintf(b, sizeof b, format, v);
    return std::string(b, size_t(n));
}

std::string fixed6Of(float v) {
    char b[dumptext::Block::kValueRoom];
    return std::string(b, dumptext::fixed6(b, v));
}

std::string fixed6Of(double v) {
    char b[dumptext::Block::kValueRoom];
    return std::string(b, dumptext::fixed6(b, v));
}

float floatOf(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

double doubleOf(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

} // namespace

TEST(DumpValueText, FloatsAreWrittenAsPrintfWritesThemForEveryExponentAndSign) {
    std::mt19937 random(20261212);
    size_t checked = 0, wrong = 0;
    auto check = [&](uint32_t bits) {
        const float v = floatOf(bits);
        const std::string ours = fixed6Of(v), theirs = printed("%f", double(v));
        ++checked;
        if (ours != theirs && ++wrong <= 10)
            ADD_FAILURE() << std::hex << bits << ": " << ours << " != " << theirs;
    };
    for (uint32_t sign : {0u, 0x80000000u}) {
        for (uint32_t exponent = 0; exponent < 256; ++exponent) {
            // The ends of each binade and a spread of mantissas between them.
            for (uint32_t mantissa : {0u, 1u, 2u, 0x400000u, 0x7FFFFEu, 0x7FFFFFu})
                check(sign | exponent << 23 | mantissa);
            for (int i = 0; i < 3000; ++i)
                check(sign | exponent << 23 | (random() & 0x7FFFFFu));
        }
    }
    // Halfway between two millionths: odd multiples of 2^-7, rounded to the even neighbour.
    for (int m = -4001; m <= 4001; m += 2)
        check([&] {
            const float v = std::ldexp(float(m), -7);
            uint32_t b;
            std::memcpy(&b, &v, 4);
            return b;
        }());
    for (uint32_t bits : {0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFFFFFFFFu})
        check(bits);
    EXPECT_EQ(wrong, 0u) << "of " << checked;
    EXPECT_EQ(fixed6Of(floatOf(0xFFC00000u)), "-nan");
    EXPECT_EQ(fixed6Of(std::numeric_limits<float>::max()), "340282346638528859811704183484516925440.000000");
    EXPECT_EQ(fixed6Of(0.0078125f), "0.007812");
    EXPECT_EQ(fixed6Of(-1e-9f), "-0.000000");
}

TEST(DumpValueText, DoublesAreWrittenAsPrintfWritesThem) {
    std::mt19937_64 random(7);
    size_t wrong = 0;
    auto check = [&](double v) {
        const std::string ours = fixed6Of(v), theirs = printed("%f", v);
        if (ours != theirs && ++wrong <= 10) ADD_FAILURE() << ours << " != " << theirs;
    };
    for (double v : {0.0, -0.0, 0.5e-6, 2.5e-6, 1.0 / 128, -3.0 / 128, 1e15 + 0.3, 18446744073709551616.0,
                     1e300, -std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                     std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()})
        check(v);
    for (int i = 0; i < 200000; ++i) {
        check(doubleOf(random()));
        check(std::ldexp(double(int64_t(random() % 2000001) - 1000000), int(random() % 100) - 60));
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(DumpValueText, WordsTagsAndIntegersAreWrittenAsPrintfWritesThem) {
    for (uint32_t w = 0; w < 0x10000; ++w) {
        char b[8];
        ASSERT_EQ(std::string(b, dumptext::hexWord(b, uint16_t(w))), printed("%02X", w));
        ASSERT_EQ(std::string(b, dumptext::hexWord4(b, uint16_t(w))), printed("%04X", w));
    }
    char b[32];
    for (unsigned long v : {0ul, 1ul, 4294967295ul, 18446744073709551615ul})
        EXPECT_EQ(std::string(b, dumptext::integer(b, v)), printed("%lu", v));
    for (long v : {0l, -1l, -2147483648l, 2147483647l, std::numeric_limits<long>::min()})
        EXPECT_EQ(std::string(b, dumptext::integer(b, v)), printed("%ld", v));
    for (short v : {short(0), short(-1), short(-32768), short(32767)})
        EXPECT_EQ(std::string(b, dumptext::integer(b, v)), printed("%hd", v));
    for (unsigned short v : {(unsigned short)0, (unsigned short)65535})
        EXPECT_EQ(std::string(b, dumptext::integer(b, v)), printed("%hu", v));
}

// Values written through a block smaller than their text, split in uneven parts as a value read
// in chunks is: the stream gets every value once, in order, with the XML dump's line breaks
// counted across the parts.
TEST(DumpValueText, RawValuesSplitAcrossPartsAndBlockFlushesKeepTheirText) {
    testsupport::ScratchDir dir("dump-value-text");
    std::mt19937 random(3);
    std::vector<uint8_t> bytes(40000);
    for (auto& b : bytes)
        b = uint8_t(random());
    struct Case {
        dumptext::RawValues kind;
        size_t width, perLine;
        const char* name;
    };
    for (const Case& c :
         {Case{dumptext::RawValues::bytes, 1, 16, "bytes"}, Case{dumptext::RawValues::words, 2, 32, "words"},
          Case{dumptext::RawValues::floats, 4, 32, "floats"}}) {
        for (bool xml : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (xml ? " XML" : " text"));
            std::string expected;
            for (size_t i = 0, n = 0; i + c.width <= bytes.size(); i += c.width) {
                if (c.width == 1) expected += printed("%02X", unsigned(bytes[i]));
                if (c.width == 2) expected += printed("%02X", unsigned(bytes[i] | bytes[i + 1] << 8));
                if (c.width == 4) {
                    float f;
                    std::memcpy(&f, &bytes[i], 4);
                    expected += printed("%f", double(f));
                }
                ++n;
                if (!xml)
                    expected += '\t';
                else if (n % c.perLine == 0)
                    expected += '\n';
            }
            const std::string path = dir.file("out");
            FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_TRUE(f);
            {
                std::vector<char> storage(dumptext::Block::kValueRoom + 100);
                dumptext::Block block(f, storage.data(), storage.size());
                uint64_t index = 0;
                // Parts of a multiple of the widest value, as a value read in chunks comes.
                for (size_t at = 0; at < bytes.size(); at += 4 * 997) {
                    const size_t part = std::min<size_t>(4 * 997, bytes.size() - at);
                    dumptext::putRawValues(block, c.kind, bytes.data() + at, part, xml, index);
                }
            }
            std::fclose(f);
            EXPECT_TRUE(testsupport::readFile(path) == expected);
        }
    }
}
