// Tests of QTKit times and ranges: text forms, parsing, scaling and sums.
#include "PlatformQTTime.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Renders a time in its text form and copies it into a std::string, so EXPECT_EQ compares
// characters rather than pointers.
std::string text(QTTime t) {
    return QTStringFromTime(t)->UTF8String();
}

QTTime parse(const char* s) {
    return QTTimeFromString(NSString::stringWithUTF8String(s));
}

// Checks all three fields; flags defaults to zero, so a caller expecting an indefinite result must
// pass kQTTimeIsIndefinite.
void expectTime(QTTime t, int64_t value, int32_t scale, int32_t flags = 0) {
    EXPECT_EQ(t.timeValue, value);
    EXPECT_EQ(t.timeScale, scale);
    EXPECT_EQ(t.flags, flags);
}

} // namespace

TEST(QTTime, TextFormsAndTheirRoundTrip) {
    // Keeps the autoreleased strings made by the text and parse helpers alive until the test ends.
    NSAutoreleasePool pool;
    // The text is days:hours:minutes:seconds.leftover/scale; for example, 900 at scale 600 is one
    // second plus 300 leftover units, giving "01.300", and 1 unit pads to "00.01".
    struct Case {
        QTTime time;
        const char* text;
    } cases[] = {
        {QTMakeTime(0, 600), "0:00:00:00.00/600"},
        {QTMakeTime(600, 600), "0:00:00:01.00/600"},
        {QTMakeTime(900, 600), "0:00:00:01.300/600"},
        {QTMakeTime(1, 600), "0:00:00:00.01/600"},
        {QTMakeTime(((2 * 24 + 3) * 60 + 4) * 60 + 5, 1), "2:03:04:05.00/1"},
        {QTMakeTime(-900, 600), "-0:00:00:01.300/600"},
        // Without a positive scale the whole value is leftover units.
        {QTMakeTime(600, 0), "0:00:00:00.600/0"},
        {QTMakeTime(-7, -3), "-0:00:00:00.07/-3"},
        {QTMakeTime(INT64_MAX, 1), "106751991167300:15:30:07.00/1"},
        {QTMakeTime(INT64_MIN, 1), "-106751991167300:15:30:08.00/1"},
        {QTMakeTime(INT64_MIN, INT32_MAX), "-49710:06:28:18.02/2147483647"},
    };
    // Each case is checked both ways: the time must print as the text, and parsing that text must
    // give an equal time.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text(c.time), c.text);
        EXPECT_TRUE(QTEqualTimes(parse(c.text), c.time));
    }
    // An indefinite time prints as a word, and parsing that word gives value 0 and scale 1 with
    // the indefinite flag set.
    EXPECT_EQ(text(QTIndefiniteTime), "INDEFINITE");
    expectTime(parse("INDEFINITE"), 0, 1, kQTTimeIsIndefinite);
}

TEST(QTTime, ParseTakesShortFormsAndRefusesTheRest) {
    NSAutoreleasePool pool;
    struct Good {
        const char* text;
        int64_t value;
        int32_t scale;
    } good[] = {
        {"90/1", 90, 1},
        {"1:30/1", 90, 1},
        {"1:30.5/10", 905, 10},
        {"00:00:00:10.00/1", 10, 1},
        {" 0:00:00:01.00/600\n", 600, 600},
        {"1:00:00:00.0/1", 86400, 1},
        {"-1.5/10", -15, 10},
        // Leftover units at or past the scale still count.
        {"0:00:00:00.900/600", 900, 600},
    };
    // Short forms leave out leading fields: "1:30/1" is 90 seconds at scale 1, and "1:30.5/10" is
    // 90 × 10 + 5 = 905.
    for (const Good& g : good) {
        SCOPED_TRACE(g.text);
        expectTime(parse(g.text), g.value, g.scale);
    }
    // Unknown text, a plus sign, a scale above the 32-bit range, a value past the 64-bit range and
    // stray characters all parse to a time equal to QTZeroTime.
    const char* bad[] = {"",
                         "abc",
                         "1.0",
                         "1.0/",
                         "1./600",
                         "/600",
                         "0:00:00:01.00/600x",
                         "1:2:3:4:5/1",
                         "1::2/1",
                         "+1/1",
                         "1/3000000000",
                         "99999999999999999999/1",
                         "106751991167301:0:0:0/1",
                         "-106751991167300:15:30:08.01/1",
                         "indefinite",
                         "1 /1"};
    for (const char* b : bad) {
        SCOPED_TRACE(b);
        EXPECT_TRUE(QTEqualTimes(parse(b), QTZeroTime));
    }
    EXPECT_TRUE(QTEqualTimes(QTTimeFromString(nullptr), QTZeroTime));
}

TEST(QTTime, RangeTextAndParse) {
    NSAutoreleasePool pool;
    // A start of 300/600 and a duration of 600/600 print as two time texts joined by a tilde.
    QTTimeRange r = QTMakeTimeRange(QTMakeTime(300, 600), QTMakeTime(600, 600));
    NSString* s = QTStringFromTimeRange(r);
    EXPECT_STREQ(s->UTF8String(), "0:00:00:00.300/600~0:00:00:01.00/600");
    EXPECT_TRUE(QTEqualTimeRanges(QTTimeRangeFromString(s), r));

    const QTTimeRange zero{QTZeroTime, QTZeroTime};
    // Anything other than exactly two valid times around one tilde gives the zero range.
    for (const char* b :
         {"0:00:00:00.300/600", "0:00:00:00.300/600~", "~0:00:00:01.00/600", "x~1/1", "1/1~1/1~1/1"}) {
        SCOPED_TRACE(b);
        EXPECT_TRUE(QTEqualTimeRanges(QTTimeRangeFromString(NSString::stringWithUTF8String(b)), zero));
    }
    EXPECT_TRUE(QTEqualTimeRanges(QTTimeRangeFromString(nullptr), zero));
}

TEST(QTTime, ScalingAndSums) {
    // Rounded to the nearest unit, halves away from zero.
    expectTime(QTMakeTimeScaled(QTMakeTime(1, 3), 2), 1, 2); // 0.667
    expectTime(QTMakeTimeScaled(QTMakeTime(1, 4), 2), 1, 2); // 0.5
    expectTime(QTMakeTimeScaled(QTMakeTime(-1, 4), 2), -1, 2);
    expectTime(QTMakeTimeScaled(QTMakeTime(1, 5), 2), 0, 2); // 0.4
    expectTime(QTMakeTimeScaled(QTMakeTime(300, 600), 30), 15, 30);
    // Scaling saturates instead of wrapping: INT64_MAX seconds times 600 stays INT64_MAX.
    expectTime(QTMakeTimeScaled(QTMakeTime(INT64_MAX, 1), 600), INT64_MAX, 600);
    // A zero scale on either side gives value 0 at the requested scale.
    expectTime(QTMakeTimeScaled(QTMakeTime(5, 0), 600), 0, 600);
    expectTime(QTMakeTimeScaled(QTMakeTime(5, 600), 0), 0, 0);
    // The indefinite flag survives scaling, which takes the new scale while the value stays 0.
    expectTime(QTMakeTimeScaled(QTIndefiniteTime, 600), 0, 600, kQTTimeIsIndefinite);

    // The end of a range is its start plus its duration: 300 + 600 = 900 at scale 600.
    expectTime(QTTimeRangeEnd(QTMakeTimeRange(QTMakeTime(300, 600), QTMakeTime(600, 600))), 900, 600);
    // Different scales meet at the finer one.
    expectTime(QTTimeRangeEnd(QTMakeTimeRange(QTMakeTime(1, 1), QTMakeTime(300, 600))), 900, 600);
    // Sums saturate at INT64_MAX rather than overflowing.
    expectTime(QTTimeIncrement(QTMakeTime(INT64_MAX, 600), QTMakeTime(1, 600)), INT64_MAX, 600);
    // Adding an indefinite time gives the indefinite time itself.
    expectTime(QTTimeIncrement(QTMakeTime(1, 600), QTIndefiniteTime), 0, 1, kQTTimeIsIndefinite);
    // Scale 0 meets scale 0 as raw units.
    expectTime(QTTimeRangeEnd(QTMakeTimeRange(QTMakeTime(2, 0), QTMakeTime(3, 0))), 5, 0);
}
