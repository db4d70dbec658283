// Tests of the toolkit's helpers: file streams and their statuses, codes, handles, UID texts,
// OSType and UUID objects.
#include "KelvoCoreObjectsTypes.h"
#include "KelvoCoreObjectsUtils.h"

#include "PlatformMemory.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <memory>
#include <regex>
#include <set>
#include <string>

// ---------------------------------------------------------------------------------------------
// Utilities

TEST(Utils, NewFileStreamReportsTheToolkitCodes) {
    // Each case expects a null stream and its own status: 100 for reading a file that is absent,
    // 101 when the folder of a written or appended file does not exist, and -50 for a null mode or
    // a null path.
    testsupport::ScratchDir dir("tka-utils");
    struct Case {
        std::string path;
        const char* mode;
        bool nullPath;
        int32_t expected;
    };
    const Case cases[] = {
        {dir.file("missing.bin"), "rb", false, 100},
        {dir.file("no/such/folder/out.bin"), "w", false, 101},
        {dir.file("no/such/folder/out.bin"), "ab", false, 101},
        {dir.file("x"), nullptr, false, -50},
        {"", "rb", true, -50},
    };
    for (const Case& c : cases) {
        // Seeded with 7 so a call that leaves the status alone can be told apart from one that
        // writes 0.
        int32_t error = 7;
        // For the null-path case a real null pointer is passed; its empty path text only labels a
        // failure message.
        FILE* f = Kelvo_NewFileStream(c.nullPath ? nullptr : c.path.c_str(), c.mode, error);
        EXPECT_EQ(f, nullptr);
        EXPECT_EQ(error, c.expected) << c.path;
    }
    int32_t error = 7;
    FILE* f = Kelvo_NewFileStream(dir.file("ok.bin").c_str(), "wb", error);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(error, 7); // left alone on success
    std::fclose(f);
}

// A file opened to be written anew keeps what it held until the stream is closed whole.
TEST(Utils, NewFileStreamPutsAWrittenFileInPlaceOnClose) {
    testsupport::ScratchDir dir("tka-utils-whole");
    const std::string path = dir.file("out.bin");
    testsupport::writeFile(path, "before");
    int32_t error = 0;
    // "w+b" opens for writing and reading, yet the old content "before" must survive until the
    // stream is closed, even after a flush.
    FILE* f = Kelvo_NewFileStream(path.c_str(), "w+b", error);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fputs("0123456789", f), 1);
    ASSERT_EQ(std::fflush(f), 0);
    // After fflush the written bytes are still not visible at the path, so until close the stream
    // writes somewhere other than the target file.
    EXPECT_EQ(testsupport::readFile(path), "before");
    // Read back and overwritten through the same stream.
    ASSERT_EQ(std::fseek(f, 3, SEEK_SET), 0);
    char got[4] = {};
    // Reading from offset 3 gives "345", so the stream itself sees what it wrote while the file on
    // disk still does not.
    ASSERT_EQ(std::fread(got, 1, 3, f), 3u);
    EXPECT_STREQ(got, "345");
    ASSERT_EQ(std::fseek(f, 0, SEEK_END), 0);
    // Ten characters were written, so the end offset is 10.
    EXPECT_EQ(std::ftell(f), 10);
    ASSERT_EQ(std::fseek(f, 0, SEEK_SET), 0);
    // Overwrites the first two bytes in place; the other eight stay, giving "ab23456789" after
    // close.
    std::fputs("ab", f);
    EXPECT_EQ(std::fclose(f), 0);
    EXPECT_EQ(testsupport::readFile(path), "ab23456789");
    // Exactly one entry remains in the folder, so closing leaves nothing beside the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    // "x" refuses a file that is there.
    EXPECT_EQ(Kelvo_NewFileStream(path.c_str(), "wx", error), nullptr);
    // The refused open reports 101, the same status as a missing folder, and the file keeps its
    // content.
    EXPECT_EQ(error, 101);
    EXPECT_EQ(testsupport::readFile(path), "ab23456789");
}

TEST(Utils, FourCharacterCodesAndStrings) {
    // The returned pointer refers to storage inside the toolkit, so the next call overwrites text
    // an earlier caller still holds; copy it before calling again.
    const char* first = Kelvo_Utils::OSTypeToCString(FOUR_CHAR_CODE("abcd"));
    EXPECT_STREQ(first, "abcd");
    Kelvo_Utils::OSTypeToCString(FOUR_CHAR_CODE("wxyz"));
    EXPECT_STREQ(first, "wxyz"); // one shared buffer
    // A zero code gives an empty string rather than four zero characters.
    EXPECT_STREQ(Kelvo_Utils::OSTypeToCString(0), "");
    // The four characters pack big-endian: 'm' (0x6D) is the top byte and 'v' (0x76) the bottom,
    // giving 0x6D6F6F76.
    EXPECT_EQ(Kelvo_Utils::CStringToOSType("moov"), 0x6D6F6F76u);
    // Only texts of exactly four characters convert; three or five characters, like a null
    // pointer, give 0.
    EXPECT_EQ(Kelvo_Utils::CStringToOSType("abc"), 0u);
    EXPECT_EQ(Kelvo_Utils::CStringToOSType("abcde"), 0u);
    EXPECT_EQ(Kelvo_Utils::CStringToOSType(nullptr), 0u);

    unsigned char pascal[256];
    std::string longText(300, 'q');
    // The Pascal length byte tops out at 255, so 300 characters are cut to 255 and the last one
    // kept lands at index 255.
    Kelvo_Utils::CToPString(longText.c_str(), pascal);
    EXPECT_EQ(pascal[0], 255);
    EXPECT_EQ(pascal[255], 'q');
    Kelvo_Utils::CToPString(nullptr, pascal);
    EXPECT_EQ(pascal[0], 0);
    Kelvo_Utils::CToPString("abc", nullptr); // nothing to write to

    // A non-null pointer value, so the test proves PToCStringCreate overwrites the pointer; it
    // must never be deleted as it stands.
    char* text = reinterpret_cast<char*>(1);
    Kelvo_Utils::CToPString("hello", pascal);
    // The call allocates a new C string with new[], so the caller frees it with delete[].
    EXPECT_EQ(Kelvo_Utils::PToCStringCreate(pascal, text), 0);
    EXPECT_STREQ(text, "hello");
    delete[] text;
    pascal[0] = 0;
    // A zero-length Pascal string gives a null pointer, not an empty allocated string.
    Kelvo_Utils::PToCStringCreate(pascal, text);
    EXPECT_EQ(text, nullptr);

    CFStringRef s = Kelvo_Utils::CStringToCFString("Fenra");
    ASSERT_NE(s, nullptr);
    // On success CFStringToCString returns 0 and hands back a new[] string the caller deletes.
    EXPECT_EQ(Kelvo_Utils::CFStringToCString(s, text, true), 0);
    EXPECT_STREQ(text, "Fenra");
    delete[] text;
    // Texts are Mac Roman: 0x8E is e-acute both ways; a character outside it gives no text.
    s = Kelvo_Utils::CStringToCFString("caf\x8E");
    // The CFString holds UTF-8, so the single Mac Roman byte becomes the two-byte sequence C3 A9.
    EXPECT_EQ(s->utf8, "caf\xC3\xA9");
    Kelvo_Utils::CFStringToCString(s, text, true);
    EXPECT_STREQ(text, "caf\x8E");
    delete[] text;
    s = CFStringCreateWithCString(nullptr, "\xC5\x82", kCFStringEncodingUTF8); // l with stroke
    // A character with no Mac Roman form still reports 0 but leaves text null, so callers must
    // check the pointer, not only the status.
    EXPECT_EQ(Kelvo_Utils::CFStringToCString(s, text, true), 0);
    EXPECT_EQ(text, nullptr);
    // A null CFString gives -50 and also clears the output pointer.
    EXPECT_EQ(Kelvo_Utils::CFStringToCString(nullptr, text, false), -50);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(Kelvo_Utils::CStringToCFString(nullptr), nullptr);
}

TEST(Utils, DictionaryAccess) {
    // Built with the CF type callbacks, so the dictionary retains its keys and values; the test's
    // own references are released at the end.
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    CFStringRef key = CFStringCreateWithCString(nullptr, "key", kCFStringEncodingUTF8);
    CFStringRef other = CFStringCreateWithCString(nullptr, "other", kCFStringEncodingUTF8);
    CFStringRef value = CFStringCreateWithCString(nullptr, "value", kCFStringEncodingUTF8);
    int32_t err = 1;
    EXPECT_EQ(Kelvo_Utils::CFDictSetValue(dict, key, value), 0);
    // A hit returns the stored value itself and sets err to 0.
    EXPECT_EQ(Kelvo_Utils::CFDictGetValue(dict, key, err), static_cast<CFTypeRef>(value));
    EXPECT_EQ(err, 0);
    // A missing key gives null with status 321, distinct from the -50 for a null or non-dictionary
    // object.
    EXPECT_EQ(Kelvo_Utils::CFDictGetValue(dict, other, err), nullptr);
    EXPECT_EQ(err, 321);
    EXPECT_EQ(Kelvo_Utils::CFDictGetValue(value, key, err), nullptr); // not a dictionary
    EXPECT_EQ(err, -50);
    EXPECT_EQ(Kelvo_Utils::CFDictGetValue(nullptr, key, err), nullptr);
    EXPECT_EQ(err, -50);
    EXPECT_EQ(Kelvo_Utils::CFDictSetValue(nullptr, key, value), -50);
    EXPECT_EQ(Kelvo_Utils::CFDictSetValue(value, key, value), -50);
    EXPECT_EQ(Kelvo_Utils::CFDictSetValue(dict, nullptr, value), -50);
    // Null keys and null values are refused; the count of 1 below shows no refused call stored
    // anything.
    EXPECT_EQ(Kelvo_Utils::CFDictSetValue(dict, other, nullptr), -50);
    EXPECT_EQ(CFDictionaryGetCount(dict), 1);
    for (CFTypeRef o : {static_cast<CFTypeRef>(dict), static_cast<CFTypeRef>(key),
                        static_cast<CFTypeRef>(other), static_cast<CFTypeRef>(value)})
        CFRelease(o);
}

TEST(Utils, FlagsWidesColoursAndAngles) {
    // flagCheck needs every bit of the mask: 0x6 & 0x2 is 0x2, but 0x6 & 0x3 is 0x2, not 0x3, so
    // the second check is false.
    EXPECT_TRUE(Kelvo_Utils::flagCheck(0x6, 0x2));
    EXPECT_FALSE(Kelvo_Utils::flagCheck(0x6, 0x3));
    uint32_t f = 0x6;
    Kelvo_Utils::flagSet(f, 0x1);
    EXPECT_EQ(f, 0x7u);
    Kelvo_Utils::flagClear(f, 0x2);
    EXPECT_EQ(f, 0x5u);
    // Toggling 0x5 on 0x5 flips both set bits off, leaving 0.
    Kelvo_Utils::flagToggle(f, 0x5);
    EXPECT_EQ(f, 0u);

    // The 64-bit value splits into a signed high word and an unsigned low word: -2 is
    // 0xFFFFFFFFFFFFFFFE, so hi is -1 and lo 0xFFFFFFFE.
    wide w = Kelvo_Utils::ConvertSInt64ToWide(-2);
    EXPECT_EQ(w.hi, -1);
    EXPECT_EQ(w.lo, 0xFFFFFFFEu);
    EXPECT_EQ(Kelvo_Utils::ConvertWideToSInt64(w), -2);
    // INT64_MIN round-trips, so splitting and rejoining keep the sign bit even at the extreme.
    EXPECT_EQ(Kelvo_Utils::ConvertWideToSInt64(Kelvo_Utils::ConvertSInt64ToWide(INT64_MIN)), INT64_MIN);

    RGBColor c{0x0102, 0x0304, 0x0506};
    // Native to big-endian swaps each 16-bit component only on little-endian hosts, where 0x0102
    // becomes 0x0201; on big-endian hosts the value stays and the check is skipped.
    Kelvo_Utils::EndianRGBColorNtoB(c);
    if (!Kelvo_Utils::isPlatformBigEndian()) {
        EXPECT_EQ(c.red, 0x0201);
    }
    // Swapping back restores the components on either byte order.
    Kelvo_Utils::EndianRGBColorBtoN(c);
    EXPECT_EQ(c.blue, 0x0506);

    // EXPECT_FLOAT_EQ allows four units in the last place, so the shortened 3.141592 still matches
    // 180 degrees converted.
    EXPECT_FLOAT_EQ(Kelvo_Utils::degreesToRadians(180.0f), 3.141592f);
    EXPECT_FLOAT_EQ(Kelvo_Utils::radiansToDegrees(3.141592f), 180.0f);
    EXPECT_EQ(Kelvo_Utils::libraryVersion(), 0x06708000u);
    EXPECT_STREQ(Kelvo_Utils::libraryVersionStr(), "6.7.0");
}

TEST(Utils, HandleToCStringLeavesTheHandleAsItWas) {
    Handle h = nullptr;
    // PtrToHand copies the three bytes into a new handle with no terminating zero.
    ASSERT_EQ(PtrToHand("abc", &h, 3), 0);
    char* text = nullptr;
    for (int i = 0; i < 3; ++i) {
        // HandleToCString returns a new[] copy with the terminator added to the copy, not to the
        // handle.
        EXPECT_EQ(Kelvo_Utils::HandleToCString(h, text), 0);
        EXPECT_STREQ(text, "abc");
        delete[] text;
        EXPECT_EQ(GetHandleSize(h), 3); // no zero byte appended, however often it is asked
    }
    DisposeHandle(h);
    // A null handle is refused with -50.
    EXPECT_EQ(Kelvo_Utils::HandleToCString(nullptr, text), -50);
}

TEST(Utils, HandleCopiesOwnTheirBytes) {
    int32_t err = 1;
    // Copying from a pointer and from a handle both set err to 0 on success.
    Handle a = Kelvo_Utils::HandleCopy("xyz", 3, err);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(err, 0);
    Handle b = Kelvo_Utils::HandleCopy(a, err);
    ASSERT_NE(b, nullptr);
    // The two handles point at different blocks, so writing 'Q' into a leaves b at 'x'.
    EXPECT_NE(*a, *b);
    (*a)[0] = 'Q';
    EXPECT_EQ((*b)[0], 'x');
    // The source handle is left unlocked after being copied.
    EXPECT_EQ(HGetState(a) & kHandleIsLockedBit, 0); // unlocked again
    DisposeHandle(a);
    DisposeHandle(b);
    // Null sources give no handle and status -108 for both overloads.
    EXPECT_EQ(Kelvo_Utils::HandleCopy(static_cast<const char*>(nullptr), 3, err), nullptr);
    EXPECT_EQ(err, -108);
    EXPECT_EQ(Kelvo_Utils::HandleCopy(static_cast<Handle>(nullptr), err), nullptr);
    EXPECT_EQ(err, -108);

    // Copying a null movie reports -2010 rather than -50.
    EXPECT_EQ(Kelvo_Utils::MovieCopy(nullptr, err, true), nullptr);
    EXPECT_EQ(err, -2010);
}

TEST(Utils, InitUIDTextsNeverRepeat) {
    // Many identifiers made within the same second: all differ, and each starts with the local
    // time's fourteen digits and a point.
    std::set<std::string> seen;
    // Fourteen digits of local time, then two decimal numbers of up to ten digits: at most
    // 14+1+10+1+10 = 36 characters, hence the 37-byte buffers with the terminator.
    std::regex shape("^[0-9]{14}\\.[0-9]{1,10}\\.[0-9]{1,10}$");
    std::time_t before = std::time(nullptr);
    for (int i = 0; i < 2000; ++i) {
        char text[37];
        // Filled with 'x' so a missing terminator or short write shows in strlen and the pattern
        // match.
        std::memset(text, 'x', sizeof text);
        Kelvo_Utils::initUID(text);
        ASSERT_LE(std::strlen(text), 36u);
        ASSERT_TRUE(std::regex_match(text, shape)) << text;
        // Dropping the 14-digit stamp keeps only the numbers, so uniqueness is checked on the part
        // that must vary within one second.
        seen.insert(text + 14); // the numbers alone
    }
    std::time_t after = std::time(nullptr);
    EXPECT_EQ(seen.size(), 2000u);

    char text[37];
    Kelvo_Utils::initUID(text);
    std::tm t{};
    localtime_r(&before, &t);
    char stamp[64];
    // Digit strings of equal length compare in time order, so the identifier's stamp must lie
    // between the stamps taken before and after the loop.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    std::string prefix(text, 14);
    EXPECT_GE(prefix, std::string(stamp));
    localtime_r(&after, &t);
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec + 1);
    EXPECT_LE(prefix, std::string(stamp));
}

TEST(Utils, PlatformQueriesWithoutImportersAnswerNo) {
    testsupport::ScratchDir dir("tka-utils");
    testsupport::writeFile(dir.file("a.mov"), "data");
    FSSpec spec;
    ASSERT_EQ(FSPathMakeFSSpec(dir.file("a.mov").c_str(), &spec), 0);
    // Without image or movie importers both queries answer false, even for an existing file; null
    // specs also answer false.
    EXPECT_FALSE(Kelvo_Utils::isImageFile(&spec));
    EXPECT_FALSE(Kelvo_Utils::isMovieFile(&spec));
    EXPECT_FALSE(Kelvo_Utils::isImageFile(nullptr));
    EXPECT_FALSE(Kelvo_Utils::isMovieFile(nullptr));
}

// ---------------------------------------------------------------------------------------------
// Four-character codes, UUIDs and time ranges

TEST(OSType, ValueAndText) {
    Kelvo_OSType a("abcd");
    EXPECT_EQ(a.getOSType(), FOUR_CHAR_CODE("abcd"));
    EXPECT_STREQ(a.stringValue(), "abcd");
    // nativeToBig gives the byte-reversed code "dcba"; zero stays zero.
    EXPECT_EQ(a.nativeToBig(), FOUR_CHAR_CODE("dcba"));
    EXPECT_EQ(Kelvo_OSType(0u).nativeToBig(), 0u);
    // Text that is not four characters gives code 0 and an empty string, as CStringToOSType does.
    Kelvo_OSType b("abc");
    EXPECT_EQ(b.getOSType(), 0u);
    EXPECT_STREQ(b.stringValue(), "");
    // Assigning a raw code refreshes the text form too.
    b = FOUR_CHAR_CODE("moov");
    EXPECT_STREQ(b.stringValue(), "moov");
    EXPECT_TRUE(b == Kelvo_OSType("moov"));
    EXPECT_TRUE(b != a);
    b = a;
    EXPECT_EQ(uint32_t(b), FOUR_CHAR_CODE("abcd"));
    // defaultStatus resets the code to 0 and the text to empty.
    b.defaultStatus();
    EXPECT_EQ(b.getOSType(), 0u);
    EXPECT_STREQ(b.stringValue(), "");
    // clone returns a new object through the base type; the unique_ptr owns and deletes it.
    std::unique_ptr<Kelvo_QTObj> c(a.clone());
    EXPECT_STREQ(static_cast<Kelvo_OSType*>(c.get())->stringValue(), "abcd");
}

TEST(UUID, TextForms) {
    Kelvo_UUID u;
    // A 32-bit field 0x1234, two 16-bit fields 0x56 and 0x78, then eight bytes.
    QTUUID raw{0x1234, 0x56, 0x78, {0x01, 0x00, 0x00, 0x00, 0xFF, 0xEE, 0xDD, 0xCC}};
    u.uuid(raw);
    u.splitter('-');
    u.formatType(2);
    // Format 2 prints the first three fields in hex without padding, and the eight trailing bytes
    // as two 32-bit words read low byte first: 1 as 0001 and 0xCCDDEEFF.
    EXPECT_STREQ(u.stringValue(), "1234-56-78-0001-CCDDEEFF");
    // Only formats 0 to 2 are taken; 3 leaves the format at 2.
    u.formatType(3); // ignored
    EXPECT_EQ(u.formatType(), 2);
    u.formatType(0);
    // Format 0 is decimal: 0x1234 is 4660, 0x56 is 86, 0x78 is 120, and the two words are 1 and
    // 3437096703.
    EXPECT_STREQ(u.stringValue(), "4660-86-120-1-3437096703");
    u.splitter(0);
    // A zero splitter puts no separator at all, so the fields run together.
    EXPECT_STREQ(u.stringValue(), "46608612013437096703");
    u.formatType(2);
    EXPECT_STREQ(u.stringValue(), "12345678"
                                  "0001"
                                  "CCDDEEFF");

    QTUUID big{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    u.uuid(big);
    u.splitter('.');
    u.formatType(1);
    // Every field at its maximum gives the longest text: 10+5+5+10+10 digits plus four separators.
    EXPECT_STREQ(u.stringValue(), "4294967295.65535.65535.4294967295.4294967295"); // the longest, 44
}

TEST(UUID, MadeInOneProcessNeverRepeatAndCopiesCompareEqual) {
    std::set<std::string> seen;
    // Twenty thousand UUIDs made in a tight loop must each succeed and all differ in their hex
    // form.
    for (int i = 0; i < 20000; ++i) {
        Kelvo_UUID u;
        ASSERT_EQ(u.Error(), 0);
        u.formatType(2);
        u.splitter('-');
        seen.insert(u.stringValue());
    }
    EXPECT_EQ(seen.size(), 20000u);

    Kelvo_UUID a, b;
    // Two new UUIDs differ; after assignment they compare equal and the splitter is copied too.
    EXPECT_FALSE(a == b);
    a.splitter(':');
    b = a;
    EXPECT_TRUE(a == b);
    EXPECT_EQ(b.splitter(), ':');
    Kelvo_UUID c(a);
    EXPECT_TRUE(c.isEqual(a));
    Kelvo_OSType other("abcd");
    c.copy(other);
    // Copying from an object of another class sets status 10 on the target.
    EXPECT_EQ(c.Error(), 10);
}

TEST(TimeRange, ValidityEndAndComparison) {
    Kelvo_TimeRange r(10, 20);
    // End is start plus duration, 10 + 20.
    EXPECT_EQ(r.End(), 30);
    // End is computed in 64 bits, so two INT32_MAX values add without wrapping.
    EXPECT_EQ(Kelvo_TimeRange(INT32_MAX, INT32_MAX).End(), int64_t(INT32_MAX) * 2);
    Kelvo_TimeRange bad(-1, 5);
    // A negative start makes the range invalid, and an invalid range clones to null.
    EXPECT_FALSE(bad.qtObjIsValid());
    EXPECT_EQ(bad.clone(), nullptr);
    EXPECT_TRUE(r == r);
    EXPECT_FALSE(r != r);
    // An invalid range is unequal to a valid one under both operators.
    EXPECT_FALSE(r == bad);
    EXPECT_TRUE(r != bad);
    EXPECT_TRUE(r == Kelvo_TimeRange(10, 20));
    EXPECT_TRUE(r != Kelvo_TimeRange(10, 21));

    Kelvo_TimeRange fromMovie(static_cast<Movie>(nullptr));
    // A null movie gives -2010, a null controller -50 with start left at 0.
    EXPECT_EQ(fromMovie.Error(), -2010);
    Kelvo_TimeRange fromController(static_cast<MovieController>(nullptr));
    EXPECT_EQ(fromController.Error(), -50);
    EXPECT_EQ(fromController.start(), 0);
}

TEST(TimeRange64, SecondsComparisonAndConversion) {
    Kelvo_TimeRange64 a, b;
    a.scale() = 600;
    a.start() = 600;
    a.duration() = 1200;
    b.scale() = 1;
    b.start() = 1;
    b.duration() = 2;
    // With scales set, ranges compare in seconds: 600/600 and 1200/600 give 1 and 2, the same as
    // 1/1 and 2/1.
    EXPECT_TRUE(a == b);
    Kelvo_TimeRange64 raw(1, 2); // scale 0: raw values
    EXPECT_TRUE(raw == b);
    EXPECT_TRUE(raw == a);                             // 1 and 2 seconds on both sides
    // Two scale-0 ranges compare raw values, so 1,2 and 600,1200 differ.
    EXPECT_FALSE(raw == Kelvo_TimeRange64(600, 1200)); // raw values, not seconds
    Kelvo_TimeRange64 invalid(-1, 2);
    EXPECT_FALSE(a == invalid);
    // An invalid range equals itself but no valid range.
    EXPECT_TRUE(invalid == invalid);

    Kelvo_TimeRange64 s;
    s.start() = 600;
    // With scale 0 the seconds conversions give 0 instead of dividing by zero.
    EXPECT_EQ(s.startInSeconds(), 0.0); // no scale
    s.scale() = 600;
    s.duration() = 300;
    // 600/600 is 1.0 and 300/600 is 0.5, so the end is 1.5 seconds; end() itself stays in units,
    // 600 + 300 = 900.
    EXPECT_EQ(s.startInSeconds(), 1.0);
    EXPECT_EQ(s.durationInSeconds(), 0.5);
    EXPECT_EQ(s.endInSeconds(), 1.5);
    EXPECT_EQ(s.end(), 900.0);

    // Converting to the 32-bit range keeps the unit values 600 and 300.
    Kelvo_TimeRange t = s;
    EXPECT_EQ(t.start(), 600);
    EXPECT_EQ(t.duration(), 300);
    Kelvo_TimeRange64 huge(1e30, std::nan(""));
    // 1e30 is above INT32_MAX and clamps to it; NaN converts to 0.
    huge.toTimeRange(t); // defined for every double
    EXPECT_EQ(t.start(), INT32_MAX);
    EXPECT_EQ(t.duration(), 0);

    Kelvo_TimeRange64 from;
    from.scale() = 600;
    // Assigning a 32-bit range resets the scale to 0, so the values become raw.
    from = Kelvo_TimeRange(5, 6);
    EXPECT_EQ(from.scale(), 0);
    EXPECT_EQ(from.start(), 5.0);
    // The call operator sets start and duration together.
    from(7, 8);
    EXPECT_EQ(from.duration(), 8.0);
    std::unique_ptr<Kelvo_QTObj> c(from.clone());
    EXPECT_TRUE(*static_cast<Kelvo_TimeRange64*>(c.get()) == from);
    EXPECT_EQ(invalid.clone(), nullptr);

    // A null controller gives -50, as for the 32-bit range.
    Kelvo_TimeRange64 mc(static_cast<MovieController>(nullptr));
    EXPECT_EQ(mc.Error(), -50);
}
