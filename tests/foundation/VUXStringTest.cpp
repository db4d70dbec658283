// Tests of the 8-bit string: edits, substrings, search and replace, case, streams and copies.
#include "VUXString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>

namespace {

using VUX::kVUXStringNotFound;
using VUX::VUXCString;
using VUX::VUXList;
using VUX::VUXRange;
using VUX::VUXStringT;
using Range = VUXRange<int64_t>;

// The string's characters with its terminating NUL, as the storage holds them.
std::string raw(VUXStringT<char> const& s) {
    // Reads length() + 1 bytes, so the comparison also checks that the byte after the text is a
    // NUL.
    return s.data() ? std::string(s.data(), static_cast<size_t>(s.length()) + 1) : std::string();
}
std::string text(VUXStringT<char> const& s) {
    return s.data() ? std::string(s.data(), static_cast<size_t>(s.length())) : std::string();
}
// Pointer overload for results that may be null; it prints "<null>" so a failed call shows in the
// message instead of crashing.
std::string text(VUXStringT<char> const* s) {
    return s ? text(*s) : std::string("<null>");
}

TEST(VUXCString, ConstructionAndAssignment) {
    const char* none = nullptr;
    // Null, empty, zero-length and default construction all end in the same state: no storage,
    // length 0 and encoding 0x600.
    for (VUXCString const& s :
         {VUXCString(none), VUXCString(""), VUXCString("abc", 0, false), VUXCString()}) {
        EXPECT_EQ(s.length(), 0);
        EXPECT_EQ(s.data(), nullptr);
        EXPECT_TRUE(s.empty());
        EXPECT_EQ(s.encoding(), 0x600u);
    }

    char buffer[6] = {'a', 'b', 'c', 'd', 'e', 0};
    {
        // With the flag set and the last of the 6 bytes a NUL, the buffer is used as it stands and
        // the NUL is not counted, giving length 5.
        VUXCString wrapped(buffer, 6, true);
        EXPECT_EQ(wrapped.length(), 5);
        EXPECT_EQ(wrapped.data(), buffer); // used in place; a stack buffer is never freed
        wrapped.uppercase();               // an edit in place works on a copy of its own
        EXPECT_EQ(text(wrapped), "ABCDE");
        EXPECT_STREQ(buffer, "abcde");
    }
    // Without the flag, all 6 bytes are taken as characters, the NUL among them, and a terminator
    // follows them, hence two NULs at the end.
    VUXCString copied(buffer, 6, false);
    EXPECT_EQ(copied.length(), 6); // the NUL counted as a character
    EXPECT_EQ(raw(copied), std::string("abcde\0\0", 7));
    char unterminated[3] = {'x', 'y', 'z'};
    // The flag does not wrap a buffer whose last byte is not a NUL, and the resulting copy holds
    // only the two characters "xy" out of the three bytes given.
    VUXCString safe(unterminated, 3, true); // not wrapped without its NUL
    EXPECT_NE(safe.data(), unterminated);
    EXPECT_EQ(text(safe), "xy");

    VUXCString s("abc");
    // Assigning an empty or null text is ignored rather than clearing the string.
    s = "";
    EXPECT_EQ(text(s), "abc");
    s = static_cast<const char*>(nullptr);
    EXPECT_EQ(text(s), "abc");
    s = "xyz";
    EXPECT_EQ(text(s), "xyz");
    // The source points into the buffer being replaced. The expected "yz" shows that assigning
    // from the string's own storage still yields the text it pointed at.
    s = s.data() + 1; // a text inside the string's own buffer
    EXPECT_EQ(text(s), "yz");
    s += "!";
    // The appended text is the string's own buffer, which growth could move. The expected "yz!yz!"
    // shows the original "yz!" is what gets appended.
    s += s.data(); // the string's own text doubled
    EXPECT_EQ(text(s), "yz!yz!");
    EXPECT_EQ(text(VUXCString("ab") + VUXCString("cd")), "abcd");
    // Concatenating two empty strings gives storage holding just the NUL, unlike a default string,
    // which has none.
    EXPECT_EQ(raw(VUXCString() + VUXCString()), std::string(1, '\0'));

    char* adopted = new char[4]{'q', 'r', 's', 0};
    s(adopted, 4, true); // freed by the string
    EXPECT_EQ(text(s), "qrs");
    // With the flag false, the two characters are copied and a terminator is added.
    s("tu", 2, false);
    EXPECT_EQ(text(s), "tu");
    s(s.data() + 1, 1, false); // a piece of its own text
    EXPECT_EQ(text(s), "u");
    // A null source clears the string to no storage, even with a nonzero length.
    s(nullptr, 3, false);
    EXPECT_EQ(s.data(), nullptr);
}

TEST(VUXCString, AppendInsertAndRemove) {
    VUXCString s("abc");
    // Appending the string to itself is expected to leave it unchanged, as is appending an empty
    // string.
    s.append(s);
    EXPECT_EQ(text(s), "abc");
    s.append(VUXCString());
    EXPECT_EQ(text(s), "abc");

    struct InsertCase {
        int64_t pos;
        const char* expected;
        int32_t error;
    } inserts[] = {{3, "abcXY", 0}, {13, "abcXY", 0}, {0, "XYabc", 0}, {1, "aXYbc", 0}, {-1, "abc", -50}};
    // Positions past the end append at the end, so 13 acts like 3. A negative position leaves the
    // text unchanged and sets error -50.
    for (auto const& c : inserts) {
        VUXCString t("abc");
        t.insertAt(c.pos, VUXCString("XY"));
        EXPECT_EQ(text(t), c.expected) << c.pos;
        EXPECT_EQ(t.error(), c.error) << c.pos;
    }
    VUXCString self("abc");
    // Inserting the string into itself at 1 uses the text as it was before the insert: "a" + "abc"
    // + "bc".
    self.insertAt(1, self);
    EXPECT_EQ(text(self), "aabcbc");

    struct RemoveCase {
        Range range;
        const char* expected;
        int32_t error;
    } removes[] = {{Range(1, 1), "abcd", 1}, {Range(1, 2), "ad", 0},    {Range(2, 4), "ab", 0},
                   {Range(0, 5), "abcd", 1}, {Range(-1, 2), "abcd", 1}, {Range(3, 2), "abcd", 1}};
    // Ranges are inclusive and may reach index 4, the NUL's place. Range(1,2) removes "bc", and
    // Range(2,4) removes "cd" while the terminator survives. Equal ends, reversed ends, a negative
    // left end or a right end past 4 leave "abcd" and set error 1.
    for (auto const& c : removes) {
        VUXCString t("abcd");
        t.remove(c.range);
        EXPECT_EQ(raw(t), std::string(c.expected) + '\0') << c.range.left << "," << c.range.right;
        EXPECT_EQ(t.error(), c.error);
    }
}

TEST(VUXCString, SubStrings) {
    VUXCString s("abcd");
    // Range(1,2) covers indices 1 and 2, which is "bc".
    std::unique_ptr<VUXStringT<char>> bc(s.subString(Range(1, 2)));
    EXPECT_EQ(text(bc.get()), "bc");
    // A negative left end takes the whole-string range, NUL included as a fifth character.
    std::unique_ptr<VUXStringT<char>> whole(s.subString(Range(-3, 1)));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(raw(*whole), std::string("abcd\0\0", 6));
    // A right end past the string is cut back to the NUL's place. The result holds "cd" and the
    // NUL as characters, followed by its own terminator.
    std::unique_ptr<VUXStringT<char>> tail(s.subString(Range(2, 99)));
    EXPECT_EQ(raw(*tail), std::string("cd\0\0", 4));
    // Failing calls return null, so there is nothing to free. This one also records error 1 on s.
    EXPECT_EQ(s.subString(Range(10, 20)), nullptr); // starts past the end
    EXPECT_EQ(s.error(), 1);
    // Equal ends give no substring, just as remove refuses the same range.
    EXPECT_EQ(s.subString(Range(2, 2)), nullptr);
    EXPECT_EQ(VUXCString().subString(Range(0, 1)), nullptr);
    // concat returns a new string and leaves s untouched, so s.concat(s) gives the text twice.
    std::unique_ptr<VUXStringT<char>> joined(s.concat(s));
    EXPECT_EQ(text(joined.get()), "abcdabcd");
    std::unique_ptr<VUXStringT<char>> alone(s.concat(VUXCString()));
    EXPECT_EQ(text(alone.get()), "abcd");
}

TEST(VUXCString, SearchAndReplace) {
    // The second argument selects case sensitivity: with true, "B" does not match "b"; with false,
    // it is found at 1.
    EXPECT_EQ(VUXCString("abc").find(VUXCString("B"), true), kVUXStringNotFound);
    EXPECT_EQ(VUXCString("abc").find(VUXCString("B"), false), 1);
    EXPECT_EQ(VUXCString("xBCx").find(VUXCString("bc"), false), 1);
    EXPECT_EQ(VUXCString("").find(VUXCString("a"), true), kVUXStringNotFound);
    // An occurrence 80 characters in is found like any other.
    VUXCString far((std::string(80, '.') + "needle").c_str());
    EXPECT_EQ(far.find(VUXCString("needle"), true), 80);

    // Matches do not overlap. After "aa" at 0 the search resumes at 2, so "aaaa" gives two
    // positions, not three.
    std::unique_ptr<VUXList<int64_t>> positions(VUXCString("aaaa").findAll(VUXCString("aa"), true));
    ASSERT_NE(positions, nullptr);
    ASSERT_EQ(positions->count(), 2);
    EXPECT_EQ(positions->item(0), 0);
    EXPECT_EQ(positions->item(1), 2);
    // An empty pattern returns null instead of an empty list.
    EXPECT_EQ(VUXCString("abc").findAll(VUXCString(), true), nullptr);

    VUXCString banana("banana");
    // Each "a" becomes "xy" in one pass, and the inserted text is not searched again.
    banana.replaceAll(VUXCString("a"), VUXCString("xy"), true);
    EXPECT_EQ(text(banana), "bxynxynxy");
    // A case-insensitive pass with an empty replacement removes every "xy", leaving "bnn".
    banana.replaceAll(VUXCString("XY"), VUXCString(), false);
    EXPECT_EQ(text(banana), "bnn");
    VUXCString once("banana");
    // replace changes only the first match. The result "b" + "banana" + "ana" = "bbananaana" shows
    // the replacement is read as it was before the edit.
    once.replace(VUXCString("an"), once, true); // the replacement is the string itself
    EXPECT_EQ(text(once), "bbananaana");
    // The pattern here is the whole text, and replacing it with itself changes nothing. A pattern
    // that is not present also leaves the text as it is.
    once.replaceAll(once, once, true);
    EXPECT_EQ(text(once), "bbananaana");
    once.replace(VUXCString("zz"), VUXCString("!"), true);
    EXPECT_EQ(text(once), "bbananaana");
}

TEST(VUXCString, CaseAndWhitespace) {
    struct Case {
        const char* in;
        const char* trimmed;
        const char* capitalised;
    } cases[] = {{"  x  ", "x", "  X  "},
                 {"x", "x", "X"},
                 {"hello world", "hello world", "Hello World"},
                 {"a  b\tc", "a  b\tc", "A  B\tC"},
                 {"   ", nullptr, "   "}};
    // Trimming removes only leading and trailing whitespace. Capitalising uppercases the first
    // letter of each word, where a space or a tab starts a word, and leaves the whitespace as it
    // is.
    for (auto const& c : cases) {
        VUXCString t(c.in);
        t.trim();
        if (c.trimmed)
            EXPECT_EQ(text(t), c.trimmed);
        else
            EXPECT_EQ(t.bytes().length(), 0u) << "whitespace only leaves no storage";
        VUXCString k(c.in);
        k.capitalize();
        EXPECT_EQ(text(k), c.capitalised);
    }
    VUXCString s("MiXed 1");
    s.lowercase();
    EXPECT_EQ(text(s), "mixed 1");
    s.uppercase();
    EXPECT_EQ(text(s), "MIXED 1");
}

TEST(VUXCString, StreamForm) {
    VUXCString s("ab");
    std::ostringstream out;
    out << s;
    EXPECT_EQ(out.str(), std::string("\x01\x00"
                                     "\x00\x06\x00\x00"
                                     "\x03\x00\x00\x00\x00\x00\x00\x00"
                                     "ab\x00",
                                     17));
    // Writing and then reading must give an equal string, and the read replaces the old "zz" text.
    VUXCString back("zz");
    std::istringstream in(out.str());
    in >> back;
    EXPECT_TRUE(back == s);

    // Written on a host of the other byte order.
    const std::string swapped("\x00\x01"
                              "\x00\x00\x06\x00"
                              "\x00\x00\x00\x00\x00\x00\x00\x04"
                              "xyz\x00",
                              18);
    // A stream written in the other byte order is still read, and the string gets the same
    // encoding a default string has.
    VUXCString other;
    std::istringstream otherIn(swapped);
    otherIn >> other;
    EXPECT_EQ(text(other), "xyz");
    EXPECT_EQ(other.encoding(), 0x600u);

    struct Bad {
        const char* what;
        std::string bytes;
    } bad[] = {
        {"a length past the end",
         std::string("\x01\x00\x00\x06\x00\x00\xE8\x03\x00\x00\x00\x00\x00\x00xyz\x00", 18)},
        {"a huge length", std::string("\x01\x00\x00\x06\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 14)},
        {"no terminating NUL",
         std::string("\x01\x00\x00\x06\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00xyz", 17)},
        {"an unknown mark", std::string("\x02\x00\x00\x06\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00", 15)},
        {"a cut header", std::string("\x01\x00\x00\x06", 4)},
    };
    // Each damaged input must leave the old text, set error -50 and put the stream in a failed
    // state. A caller can therefore detect a refused read from either the string or the stream.
    for (auto const& b : bad) {
        VUXCString kept("kept");
        std::istringstream badIn(b.bytes);
        kept.read(badIn);
        EXPECT_EQ(text(kept), "kept") << b.what;
        EXPECT_EQ(kept.error(), -50) << b.what;
        EXPECT_TRUE(badIn.fail()) << b.what;
    }

    // A stream that cannot tell its size is read in pieces and held to the bytes it has.
    std::stringbuf source(std::string("\x01\x00\x00\x06\x00\x00\x00\x00\x10\x00\x00\x00\x00\x00xyz\x00", 18));
    // Overriding only underflow and uflow leaves seekoff at the std::streambuf default, which
    // reports failure. The reader therefore cannot learn how many bytes remain.
    struct NoSeek : std::streambuf {
        explicit NoSeek(std::streambuf* s) : inner(s) {}
        int_type underflow() override { return inner->sgetc(); }
        int_type uflow() override { return inner->sbumpc(); }
        std::streambuf* inner;
    } noSeek(&source);
    std::istream pipe(&noSeek);
    VUXCString fromPipe("kept");
    // Reading from this stream must fail the same way as the damaged seekable inputs: the old text
    // is kept and error is -50.
    fromPipe.read(pipe);
    EXPECT_EQ(text(fromPipe), "kept");
    EXPECT_EQ(fromPipe.error(), -50);
}

TEST(VUXCString, CompareCopyAndDescribe) {
    VUXCString a("same"), b("same");
    char wrappedText[5] = {'s', 'a', 'm', 'e', 0};
    VUXCString wrapped(wrappedText, 5, true);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a == wrapped); // equal texts are equal strings, whoever owns the bytes
    EXPECT_FALSE(a == VUXCString("diff"));
    // clone yields an object whose className is the concrete type and which compares equal to its
    // source.
    std::unique_ptr<VUX::VUXObject> clone(a.clone());
    EXPECT_STREQ(clone->className(), "VUXCString");
    EXPECT_TRUE(*clone == a);
    // isA accepts the name of the template base, not only that of the concrete class.
    EXPECT_TRUE(a.isA("VUXStringT"));
    VUXCString c;
    // Assignment copies into storage of c's own, so the two data pointers differ.
    c = a;
    EXPECT_NE(c.data(), a.data());
    EXPECT_EQ(text(c), "same");
    // This is the same sum bsdChecksum gives over the bytes 0x01 0x02: the word 0x0201,
    // complemented, is 0xFDFE.
    EXPECT_EQ(VUXCString("\x01\x02").checksum(), 0xFDFE);
    // right is 4 for a four-character text, the place of the NUL, as in the whole-string
    // substring.
    EXPECT_EQ(a.stringRange().right, 4);
    std::unique_ptr<VUX::VUXRawData> bytes(a.copyBytes());
    // copyBytes includes the terminator, so "same" gives five bytes.
    EXPECT_EQ(bytes->length(), 5u);

    auto describe = [](VUXCString const& s) {
        std::ostringstream out;
        s.readableDescription(out);
        std::string d = out.str();
        // Cuts out the uid attribute so the rest can be compared with fixed text. x + 6 skips the
        // six characters of the opening ` uid="`, and the erase runs through the closing quote.
        const size_t x = d.find(" uid=\"");
        return d.erase(x, d.find('"', x + 6) + 1 - x);
    };
    // '<' in the value is written as "&lt;", and an empty string gives a self-closed value
    // element.
    EXPECT_EQ(describe(VUXCString("a<b")), "<Object\tclass=VUXCString valid=\"YES\" Error=\"0\">\n"
                                           "<value>a&lt;b</value>\n<length>3</length>\n</Object>\n");
    EXPECT_EQ(describe(VUXCString()), "<Object\tclass=VUXCString valid=\"YES\" Error=\"0\">\n"
                                      "<value/>\n<length>0</length>\n</Object>\n");
}

} // namespace
