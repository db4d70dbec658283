// Tests of the string conversions: splitting, paragraphs, joining, hexadecimal and Base64.
#include "VUXString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using VUX::VUXArray;
using VUX::VUXCString;
using VUX::VUXList;
using VUX::VUXObject;
using VUX::VUXRawBlock;
using VUX::VUXRawData;

// Copies exactly length() characters, so the terminating NUL is left out, and a string with no
// storage comes back as an empty std::string instead of being read through a null pointer.
std::string text(VUX::VUXStringT<char> const& s) {
    return s.data() ? std::string(s.data(), static_cast<size_t>(s.length())) : std::string();
}

// Reads each item of a split result as a VUXCString; the static_cast relies on every item that
// split puts in the array being one.
std::vector<std::string> fields(VUXArray<VUXObject*> const& a) {
    std::vector<std::string> out;
    for (int64_t i = 0; i < a.count(); ++i)
        out.push_back(text(*static_cast<VUXCString*>(a.item(i))));
    return out;
}

// Checks length() before data(), so an empty result compares equal to an empty std::string
// whatever pointer it holds.
std::string bytesOf(VUXRawData const& d) {
    return d.length() ? std::string(static_cast<const char*>(d.data()), d.length()) : std::string();
}

TEST(VUXStringConversions, Split) {
    struct Case {
        const char* text;
        const char* separator;
        std::vector<std::string> fields;
    } cases[] = {
        {"a,b", ",", {"a", "b"}},
        {"a,,b", ",", {"a", "", "b"}},
        {",a", ",", {"", "a"}},
        {"a,", ",", {"a", ""}},
        {"abc", ";", {"abc"}},
        {"", ",", {""}},
        {"a--b--c", "--", {"a", "b", "c"}},
        {"abc", "", {"abc"}},
    };
    // The cases fix the field rules. Every separator marks a boundary, so leading, trailing and
    // doubled separators give empty fields. An empty text gives one empty field. A separator
    // longer than one character is matched whole. An empty separator leaves the text as the only
    // field.
    for (auto const& c : cases) {
        std::unique_ptr<VUXArray<VUXObject*>> result(VUXCString(c.text).split(VUXCString(c.separator)));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(fields(*result), c.fields) << "'" << c.text << "' by '" << c.separator << "'";
    }
    // ",," splits into three empty fields, and the array split returns is expected to refuse
    // resizing.
    std::unique_ptr<VUXArray<VUXObject*>> empties(VUXCString(",,").split(VUXCString(",")));
    EXPECT_EQ(static_cast<VUXCString*>(empties->item(1))->data(), nullptr); // an empty field has no storage
    EXPECT_FALSE(empties->isResizable());
}

TEST(VUXStringConversions, ParagraphsAndJoin) {
    // Ranges are inclusive, so "ab" is {0,1} and "cd" is {4,5}. The carriage return at 2 and the
    // line feed at 3 each end a paragraph. The empty paragraph between them comes out as {3,2},
    // with its left end one past its right end.
    std::unique_ptr<VUXList<VUX::VUXRange<int64_t>>> p(VUXCString("ab\r\ncd").paragraphs());
    ASSERT_EQ(p->count(), 3);
    const int64_t expected[3][2] = {{0, 1}, {3, 2}, {4, 5}};
    for (int64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(p->item(i).left, expected[i][0]);
        EXPECT_EQ(p->item(i).right, expected[i][1]);
    }
    // A string with no storage yields an empty list, not a null one, since count() is called on
    // the result directly.
    std::unique_ptr<VUXList<VUX::VUXRange<int64_t>>> none(VUXCString().paragraphs());
    EXPECT_EQ(none->count(), 0);

    char x[] = "x", empty[] = "", y[] = "y";
    VUXList<char*> items;
    items.append(x);
    items.append(empty);
    items.append(y);
    // The separator goes between each pair of items, so the empty middle item leaves two
    // separators side by side.
    std::unique_ptr<VUXCString> joined(VUXCString::join(items, VUXCString(", ")));
    EXPECT_EQ(text(*joined), "x, , y");
    std::unique_ptr<VUXCString> glued(VUXCString::join(items, VUXCString()));
    EXPECT_EQ(text(*glued), "xy");
    items.append(nullptr); // joins as an empty item
    // Tracing "x", "", "y" and the null item with "-" gives x, -, nothing, -, y, -, nothing, which
    // is "x--y-". The separator is still placed before the null item.
    std::unique_ptr<VUXCString> withNull(VUXCString::join(items, VUXCString("-")));
    EXPECT_EQ(text(*withNull), "x--y-");
    // Joining an empty list gives a string without storage rather than one holding only a NUL.
    std::unique_ptr<VUXCString> nothing(VUXCString::join(VUXList<char*>(), VUXCString(",")));
    EXPECT_EQ(nothing->data(), nullptr);
}

TEST(VUXStringConversions, Hex) {
    // Digits come out in uppercase, two per byte: 'J' is 0x4A and 'z' is 0x7A.
    std::unique_ptr<VUXCString> encoded(VUXCString::hexEncode(VUXCString("Jz")));
    EXPECT_EQ(text(*encoded), "4A7A");
    // Lowercase digits are not accepted. "7a" decodes as the single digit 7, so the second byte is
    // 0x07 rather than 0x7A.
    std::unique_ptr<VUXCString> decoded(VUXCString::hexDecode(VUXCString("4A7a")));
    EXPECT_EQ(text(*decoded), std::string("J\x07", 2)); // 'a' is not a digit
    // Texts of odd length, including the empty text, give a string without storage instead of a
    // partial decode.
    for (const char* odd : {"ABC", "A", ""}) {
        std::unique_ptr<VUXCString> d(VUXCString::hexDecode(VUXCString(odd)));
        EXPECT_EQ(d->data(), nullptr) << odd;
    }
    std::unique_ptr<VUXCString> inner(VUXCString::hexDecode(VUXCString("4100")));
    EXPECT_EQ(inner->length(), 2); // a zero byte stays inside the text

    // The member forms change the string itself. Unlike the static form, an in-place decode of an
    // odd-length text leaves the string as it was.
    VUXCString inPlace("Jz");
    inPlace.hexEncode();
    EXPECT_EQ(text(inPlace), "4A7A");
    inPlace.hexDecode();
    EXPECT_EQ(text(inPlace), "Jz");
    // "004A" decodes to a zero byte and then 'J'. The in-place result is cut at that zero, leaving
    // length 0, while the static form kept "4100" at two bytes.
    VUXCString zero("004A");
    zero.hexDecode();
    EXPECT_EQ(zero.length(), 0); // kept up to the first zero byte
    VUXCString odd("ABC");
    odd.hexDecode();
    EXPECT_EQ(text(odd), "ABC");
}

TEST(VUXStringConversions, Base64) {
    struct Case {
        std::string bytes;
        const char* encoded;
    } cases[] = {{"Man", "TWFu"},
                 {"Ma", "TWE="},
                 {"M", "TQ=="},
                 {"", ""},
                 {"any carnal pleas", "YW55IGNhcm5hbCBwbGVhcw=="}};
    for (auto const& c : cases) {
        // Builds the raw data over the case's own bytes, so each round trip starts from exactly
        // c.bytes.size() bytes, the empty case included.
        VUXRawData data(VUXRawBlock(reinterpret_cast<intptr_t>(c.bytes.data()), int64_t(c.bytes.size())),
                        true);
        std::unique_ptr<VUXCString> e(VUXCString::base64Encode(data));
        EXPECT_EQ(text(*e), c.encoded);
        // Decoding each expected text must give back the original bytes, so every padding form is
        // checked both ways.
        std::unique_ptr<VUXRawData> d(VUXCString::base64Decode(VUXCString(c.encoded)));
        EXPECT_EQ(bytesOf(*d), c.bytes) << c.encoded;
    }
    // Encoding no bytes gives length 0 but non-null data, unlike the empty results of split, join
    // and hexDecode.
    std::unique_ptr<VUXCString> none(VUXCString::base64Encode(VUXRawData()));
    EXPECT_EQ(none->length(), 0);
    ASSERT_NE(none->data(), nullptr); // a lone NUL

    struct Short {
        const char* text;
        std::string bytes;
    } shorts[] = {
        {"TWF", ""},        // fewer than four characters
        {"TW\nFu", "M"},    // a line break ends the decoding
        {"TWE==", "Ma"},    // more characters before the pad than the pads suggest
        {"TQ==TWFu", "M"},  // the first pad ends it
        {"TWFuTQ", "ManM"}, // an unfinished last group
    };
    // Decoding works in groups of four characters. It stops and keeps what it has at the first
    // character outside the alphabet or at the first pad. A last group of two or three characters
    // still yields its bytes, yet a text of fewer than four characters yields none.
    for (auto const& s : shorts) {
        std::unique_ptr<VUXRawData> d(VUXCString::base64Decode(VUXCString(s.text)));
        EXPECT_EQ(bytesOf(*d), s.bytes) << s.text;
    }

    // Since 37 is odd, i * 37 + 11 taken modulo 256 reaches every byte value exactly once. The
    // round trip therefore covers all 256 values, zero included, in a scrambled order.
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[size_t(i)] = char(i * 37 + 11);
    VUXRawData source(VUXRawBlock(reinterpret_cast<intptr_t>(all.data()), int64_t(all.size())), true);
    std::unique_ptr<VUXCString> text64(VUXCString::base64Encode(source));
    std::unique_ptr<VUXRawData> back(VUXCString::base64Decode(*text64));
    EXPECT_EQ(bytesOf(*back), all);
}

} // namespace
