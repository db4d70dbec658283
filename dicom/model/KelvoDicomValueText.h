// The text of element values in the text and XML dumps, formatted by hand into a block that goes
// to the stream only when it is full. A dump prints every value of an element, and a big value
// has hundreds of millions of them: each is written at the cost of a few stores, with no printf,
// no allocation and no string growth per value. The text of every value is exactly what printf
// writes for the dumps' conversions ("%02X", "%f", "%lu", "%hu", "%hd", "%ld", "0x%04X").
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace dumptext {

// A block of text in front of a stream. `room()` before each value keeps at least kValueRoom bytes
// free at `at`; the value is written there and `at` moved past it.
class Block {
  public:
    // The longest value: "%f" of the largest double (309 digits, a sign, a point and 6 decimals).
    static constexpr size_t kValueRoom = 384;

    Block(FILE* out, char* storage, size_t capacity)
        : at(storage), _out(out), _begin(storage), _limit(storage + capacity - kValueRoom) {}
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() { flush(); }

    void room() {
        if (at > _limit) flush();
    }
    void put(const char* text, size_t size) {
        while (size > 0) {
            room();
            const size_t n = size < kValueRoom ? size : kValueRoom;
            std::memcpy(at, text, n);
            at += n;
            text += n;
            size -= n;
        }
    }
    void put(const char* text) { put(text, std::strlen(text)); }
    // Bytes free at `at` (at least kValueRoom after `room()`).
    size_t spare() const { return size_t(_limit + kValueRoom - at); }
    // Errors stay on the stream, where its writer looks for them.
    void flush() {
        if (at > _begin) std::fwrite(_begin, 1, size_t(at - _begin), _out);
        at = _begin;
    }

    char* at;

  private:
    FILE* _out;
    char* _begin;
    char* _limit;
};

namespace detail {

struct Tables {
    char hex[256][2];    // "%02X" of a byte
    char digits[100][2]; // two decimal digits
    constexpr Tables() : hex(), digits() {
        const char h[] = "0123456789ABCDEF";
        for (int i = 0; i < 256; ++i) {
            hex[i][0] = h[i >> 4];
            hex[i][1] = h[i & 15];
        }
        for (int i = 0; i < 100; ++i) {
            digits[i][0] = char('0' + i / 10);
            digits[i][1] = char('0' + i % 10);
        }
    }
};
inline constexpr Tables kTables{};

inline char* unsignedText(char* p, uint64_t v) {
    return std::to_chars(p, p + 20, v).ptr;
}

// The decimal digits of a 128-bit integer.
inline char* unsignedText(char* p, unsigned __int128 v) {
    if (v <= UINT64_MAX) return unsignedText(p, uint64_t(v));
    constexpr uint64_t kTen19 = 10000000000000000000ull;
    const unsigned __int128 high = v / kTen19;
    p = unsignedText(p, high);
    uint64_t low = uint64_t(v - high * kTen19);
    for (int i = 18; i >= 0; --i) {
        p[i] = char('0' + low % 10);
        low /= 10;
    }
    return p + 19;
}

// ".dddddd" of a fraction in millionths.
inline char* sixDecimals(char* p, uint32_t millionths) {
    *p = '.';
    std::memcpy(p + 1, kTables.digits[millionths / 10000], 2);
    std::memcpy(p + 3, kTables.digits[millionths / 100 % 100], 2);
    std::memcpy(p + 5, kTables.digits[millionths % 100], 2);
    return p + 7;
}

inline char* notFinite(char* p, bool negative, bool nan) {
    if (negative) *p++ = '-';
    std::memcpy(p, nan ? "nan" : "inf", 3);
    return p + 3;
}

} // namespace detail

// "%02X" of a byte.
inline char* hexByte(char* p, uint8_t b) {
    std::memcpy(p, detail::kTables.hex[b], 2);
    return p + 2;
}

// "%02X" of a 16-bit word: two to four digits.
inline char* hexWord(char* p, uint16_t w) {
    if (w < 0x100) return hexByte(p, uint8_t(w));
    if (w < 0x1000) {
        *p++ = "0123456789ABCDEF"[w >> 8];
    } else {
        p = hexByte(p, uint8_t(w >> 8));
    }
    return hexByte(p, uint8_t(w));
}

// "%04X" of a 16-bit word.
inline char* hexWord4(char* p, uint16_t w) {
    return hexByte(hexByte(p, uint8_t(w >> 8)), uint8_t(w));
}

// The longest "%f" of a float: a sign, 39 digits, a point and 6 decimals.
constexpr size_t kLongestFloat = 47;

// "%f" of a float (made a double, as printf's arguments are): the exact value rounded to six
// decimals, halfway cases to even, as the C library does in its default rounding mode.
inline char* fixed6(char* p, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const bool negative = (bits >> 31) != 0;
    const uint32_t exponent = (bits >> 23) & 0xFF;
    const uint32_t fraction = bits & 0x7FFFFF;
    if (exponent == 0xFF) return detail::notFinite(p, negative, fraction != 0);
    if (negative) *p++ = '-';
    // value = m * 2^e, m below 2^24
    const uint64_t m = exponent == 0 ? fraction : (fraction | 0x800000u);
    const int e = exponent == 0 ? -149 : int(exponent) - 150;
    if (e >= 0) {
        // A whole number, below 2^128.
        p = detail::unsignedText(p, static_cast<unsigned __int128>(m) << e);
        return detail::sixDecimals(p, 0);
    }
    // Millionths: m * 10^6 / 2^k rounded, the product below 2^44; from k = 45 on it is below one half.
    const unsigned k = unsigned(-e);
    const uint64_t n = m * 1000000u;
    uint64_t q = 0;
    if (k < 64) {
        q = n >> k;
        const uint64_t rest = n & ((uint64_t(1) << k) - 1), half = uint64_t(1) << (k - 1);
        if (rest > half || (rest == half && (q & 1))) ++q;
    }
    p = detail::unsignedText(p, q / 1000000u);
    return detail::sixDecimals(p, uint32_t(q % 1000000u));
}

// "%f" of a double: the standard library's exact fixed form, which is what printf writes.
inline char* fixed6(char* p, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    if (((bits >> 52) & 0x7FF) == 0x7FF)
        return detail::notFinite(p, (bits >> 63) != 0, (bits & 0xFFFFFFFFFFFFFull) != 0);
    return std::to_chars(p, p + Block::kValueRoom, value, std::chars_format::fixed, 6).ptr;
}

// "%lu", "%ld", "%hu", "%hd".
template <class Integer> inline char* integer(char* p, Integer v) {
    return std::to_chars(p, p + 24, v).ptr;
}

} // namespace dumptext

namespace dumptext {

// The values a binary value's bytes hold, in the host's byte order.
enum class RawValues { bytes, words, floats };

// Writes the values of `size` bytes of a binary value: in the text dump each followed by a tab,
// in the XML dump a line break after every 16 bytes or 32 words or floats of the element.
// `index` counts the element's values written so far (a value may come in several blocks); a
// part of a value at the end is not shown.
inline void putRawValues(Block& out, RawValues kind, const uint8_t* data, size_t size, bool xml,
                         uint64_t& index) {
    // Values go in runs that surely fit in the block, its room checked once a run.
    auto each = [&](size_t width, size_t longest, uint64_t perLine, auto&& put) {
        const uint64_t lineMask = perLine - 1; // a power of two
        size_t i = 0;
        while (i + width <= size) {
            out.room();
            const size_t fit = out.spare() / (longest + 1);
            const size_t end = i + std::min((size - i) / width, fit) * width;
            // Kept in locals: the text's stores may alias anything reached through a reference.
            char* p = out.at;
            uint64_t n = index;
            if (!xml) {
                for (; i < end; i += width, ++n) {
                    p = put(p, data + i);
                    *p++ = '\t';
                }
            } else {
                for (; i < end; i += width) {
                    p = put(p, data + i);
                    if ((++n & lineMask) == 0) *p++ = '\n';
                }
            }
            index = n;
            out.at = p;
        }
    };
    switch (kind) {
    case RawValues::bytes:
        each(1, 2, 16, [](char* p, const uint8_t* v) { return hexByte(p, *v); });
        break;
    case RawValues::words:
        each(2, 4, 32, [](char* p, const uint8_t* v) {
            uint16_t w;
            std::memcpy(&w, v, 2);
            return hexWord(p, w);
        });
        break;
    case RawValues::floats:
        each(4, kLongestFloat, 32, [](char* p, const uint8_t* v) {
            float f;
            std::memcpy(&f, v, 4);
            return fixed6(p, f);
        });
        break;
    }
}

} // namespace dumptext
