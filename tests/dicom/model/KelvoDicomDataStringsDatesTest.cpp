// Tests of DA, TM, DT and AS values: texts, setters, impossible and empty values from files.
#include "KelvoDicomDataStringsDates.h"
#include "KelvoDicomDataStringsTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace stringstest;

namespace {

TEST(Dates, TextsOfDates) {
    struct Case {
        const char* text;
        uint32_t year, month, day;
        int32_t status;
        const char* dicom;
        const char* sql;
    };
    const Case cases[] = {
        {"20240229", 2024, 2, 29, 0, "20240229", "2024-02-29"},
        {"2024-02-29", 2024, 2, 29, 0, "20240229", "2024-02-29"},
        {"2024.02.29", 2024, 2, 29, 0, "20240229", "2024-02-29"},
        {"20000229", 2000, 2, 29, 0, "20000229", "2000-02-29"},
        // No date of the calendar: refused, nothing kept of it.
        {"20230229", 0, 0, 0, -50, "", ""},
        {"21000229", 0, 0, 0, -50, "", ""},
        {"20240431", 0, 0, 0, -50, "", ""},
        {"20241301", 0, 0, 0, -50, "", ""},
        {"20240001", 0, 0, 0, -50, "", ""},
        {"20240100", 0, 0, 0, -50, "", ""},
        {"00000101", 0, 0, 0, -50, "", ""},
        {"2024", 0, 0, 0, -50, "", ""},
        {"-123-01-01", 0, 0, 0, -50, "", ""}, // no sign is read into a field
        {"abc", 0, 0, 0, -50, "", ""},
        {"", 0, 0, 0, 0, "", ""},
        {"   ", 0, 0, 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        KelvoDicomDataDate date(c.text);
        EXPECT_EQ(date.year(), c.year);
        EXPECT_EQ(date.month(), c.month);
        EXPECT_EQ(date.day(), c.day);
        EXPECT_EQ(date.Error(), c.status);
        EXPECT_EQ(date.qtObjIsValid(), c.status == 0 && c.year != 0);
        EXPECT_STREQ(date.stringValue(), c.dicom);
        EXPECT_STREQ(date.sqlDate(), c.sql);
        // Set on a date that holds one, a refused text leaves it as it was; an accepted one or a
        // blank one replaces it.
        KelvoDicomDataDate held(1999, 12, 31);
        held.stringValue(c.text);
        EXPECT_EQ(held.Error(), c.status);
        EXPECT_STREQ(held.stringValue(), c.status != 0 ? "19991231" : c.dicom);
    }
}

TEST(Dates, NumbersAndSetters) {
    EXPECT_EQ(KelvoDicomDataDate(2000, 2, 29).day(), 29u);
    EXPECT_EQ(KelvoDicomDataDate(2023, 4, 30).day(), 30u);
    // Numbers that make no date of the calendar make no date.
    const uint32_t impossible[][3] = {{1900, 2, 29}, {2100, 2, 29}, {2023, 4, 31},
                                      {2024, 13, 1}, {10000, 1, 1}, {0, 1, 1}};
    for (const auto& n : impossible) {
        KelvoDicomDataDate refused(n[0], n[1], n[2]);
        EXPECT_EQ(refused.Error(), -50) << n[0] << "-" << n[1] << "-" << n[2];
        EXPECT_STREQ(refused.stringValue(), "");
        EXPECT_EQ(refused.day(), 0u);
    }
    EXPECT_EQ(KelvoDicomDataDate(0, 0, 0).Error(), 0);
    KelvoDicomDataDate date(2024, 3, 7);
    EXPECT_STREQ(date.sqlDate(), "2024-03-07");
    EXPECT_STREQ(date.stringValue(), "20240307");
    // A setter refuses what would make the date impossible, with a status, and keeps the date.
    date.month(13);
    EXPECT_EQ(date.Error(), -50);
    date.year(10000); // would not fit the four digits of the text
    EXPECT_EQ(date.Error(), -50);
    EXPECT_STREQ(date.stringValue(), "20240307");
    date.day(31);
    EXPECT_EQ(date.Error(), 0);
    date.month(4); // no 31 April
    EXPECT_EQ(date.Error(), -50);
    date.month(2);
    EXPECT_STREQ(date.stringValue(), "20240331");
    date.day(29);
    date.month(2);
    EXPECT_EQ(date.Error(), 0);
    date.year(2023); // no 29 February in 2023
    EXPECT_EQ(date.Error(), -50);
    EXPECT_STREQ(date.stringValue(), "20240229");
    date.year(2028);
    EXPECT_STREQ(date.stringValue(), "20280229");
    // A text that does not read leaves the date as it was.
    date.stringValue("bad");
    EXPECT_EQ(date.Error(), -50);
    EXPECT_STREQ(date.stringValue(), "20280229");
    date.sqlDate("1999-12-31");
    EXPECT_EQ(date.Error(), 0);
    EXPECT_STREQ(date.stringValue(), "19991231");
    EXPECT_EQ(date.paddingByte(), 0);
    EXPECT_EQ(date.maxSizeAllowed(), 8u);
    // An empty date is empty: never today.
    KelvoDicomDataDate empty;
    EXPECT_STREQ(empty.stringValue(), "");
    EXPECT_FALSE(empty.qtObjIsValid());
    date.defaultStatus();
    EXPECT_STREQ(date.stringValue(), "");
}

// A date of a file that is no date of the calendar is not turned into another one: its value
// stays empty and says so.
TEST(Dates, ImpossibleDatesOfAFileAreReported) {
    auto node = nodeFromFile("DA", "21000229");
    KelvoDicomDataDate date(node.get());
    EXPECT_EQ(date.Error(), -50);
    EXPECT_STREQ(date.stringValue(), "");
    auto good = nodeFromFile("DA", "19970424\\1997.04.25");
    KelvoDicomDataDate two(good.get());
    EXPECT_EQ(two.Error(), 0);
    EXPECT_EQ(joined(two), "19970424\\19970425");
}

// Empty dates, times and date-times read from a file are written back empty.
TEST(Dates, EmptyValuesFromAFileStayEmpty) {
    struct Case {
        const char* vr;
        std::string file;
        std::string written;
    };
    const Case cases[] = {
        {"DA", "", element("DA", "")},
        {"TM", "", element("TM", "")},
        {"DT", "", element("DT", "")},
        {"DA", "20240101\\ ", element("DA", "20240101\\ ")},
        {"DA", "\\20240101 ", element("DA", "\\20240101 ")},
        {"TM", "\\101500 ", element("TM", "\\101500 ")},
        {"DA", "20240307", element("DA", "20240307")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.vr) + " [" + c.file + "]");
        auto node = nodeFromFile(c.vr, c.file);
        std::unique_ptr<KelvoDicomDataElementValue> value(
            KelvoDicomDataElementValueString::createWithVR(c.vr, nullptr));
        ASSERT_TRUE(value->value(node.get()));
        EXPECT_EQ(encoded(*value), c.written);
        // And so are their copies.
        std::unique_ptr<Kelvo_QTObj> clone(value->clone());
        EXPECT_EQ(encoded(*static_cast<KelvoDicomDataElementValue*>(clone.get())), c.written);
    }
}

TEST(Times, TextsOfTimes) {
    struct Case {
        const char* text;
        uint32_t hours, minutes, seconds, microseconds;
        const char* dicom;
    };
    const Case cases[] = {
        {"1015", 10, 15, 0, 0, "101500"},
        {"10", 10, 0, 0, 0, "100000"},
        {"101530.250000", 10, 15, 30, 250000, "101530.250000"},
        {"101530.25", 10, 15, 30, 250000, "101530.250000"}, // a fraction, not 25 microseconds
        {"101530.000001", 10, 15, 30, 1, "101530.000001"},
        {"101530.1234567", 10, 15, 30, 123456, "101530.123456"},
        {"235959.999999", 23, 59, 59, 999999, "235959.999999"},
        {"000000", 0, 0, 0, 0, "000000"},
        {"10:15:30.250000", 10, 15, 30, 250000, "101530.250000"},
        {"10:15:30.5", 10, 15, 30, 500000, "101530.500000"},
        {"10:15:30", 10, 15, 30, 0, "101530"},
        {"", 0, 0, 0, 0, ""},
        {"xyz", 0, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        KelvoDicomDataTime time(c.text);
        EXPECT_EQ(time.hours(), c.hours);
        EXPECT_EQ(time.minutes(), c.minutes);
        EXPECT_EQ(time.seconds(), c.seconds);
        EXPECT_EQ(time.microseconds(), c.microseconds);
        EXPECT_STREQ(time.stringValue(), c.dicom);
        // Written and read again, the time is the same.
        KelvoDicomDataTime again(time.stringValue());
        EXPECT_STREQ(again.stringValue(), c.dicom);
    }
}

TEST(Times, SettersAndTheColonForm) {
    KelvoDicomDataTime time(8, 30, 0);
    EXPECT_STREQ(time.sqlTime(), "08:30:00");
    // With ':' only a complete, in-range text replaces fields; the others stay.
    time.stringValue("25:00:00");
    EXPECT_EQ(time.hours(), 8u);
    EXPECT_EQ(time.minutes(), 0u);
    time.stringValue("10:15");
    EXPECT_STREQ(time.stringValue(), "080000");
    time.microseconds(5);
    time.sqlTime("09:10:11");
    EXPECT_STREQ(time.stringValue(), "091011.000005");
    // A field out of range is refused (-50) and the time stays as it was.
    for (auto set :
         {+[](KelvoDicomDataTime& t) { t.hours(24); }, +[](KelvoDicomDataTime& t) { t.minutes(60); },
          +[](KelvoDicomDataTime& t) { t.seconds(61); },
          +[](KelvoDicomDataTime& t) { t.microseconds(1000000); },
          +[](KelvoDicomDataTime& t) { t.sqlTime("A\\B"); },
          +[](KelvoDicomDataTime& t) { t.sqlTime("24:00:00"); }}) {
        set(time);
        EXPECT_EQ(time.Error(), -50);
        EXPECT_STREQ(time.stringValue(), "091011.000005");
    }
    time.seconds(60); // a leap second
    EXPECT_EQ(time.Error(), 0);
    EXPECT_EQ(time.seconds(), 60u);
    KelvoDicomDataTime past(24, 0, 0);
    EXPECT_EQ(past.Error(), -50);
    EXPECT_STREQ(past.stringValue(), "");
    KelvoDicomDataTime empty;
    EXPECT_STREQ(empty.stringValue(), "");
    empty.hours(0);
    EXPECT_STREQ(empty.stringValue(), "000000"); // midnight, set
    // The current time is a time of the day (not compared with the clock).
    KelvoDicomDataTime now;
    now.useCurrentTime();
    EXPECT_LT(now.hours(), 24u);
    EXPECT_EQ(now.microseconds(), 0u);
    EXPECT_EQ(std::strlen(now.stringValue()), 6u);
}

TEST(DateTimes, NodesOfDateTimes) {
    struct Case {
        const char* file;
        uint32_t year, month, day, hours, minutes, seconds, microseconds;
        int32_t offsetHours;
        uint32_t offsetMinutes;
        const char* dicom;
    };
    const Case cases[] = {
        {"20240307101530.000001+0100", 2024, 3, 7, 10, 15, 30, 1, 1, 0, "20240307101530.000001+0100"},
        {"20240307", 2024, 3, 7, 0, 0, 0, 0, 0, 0, "20240307"},
        {"20240307101530.25-0030", 2024, 3, 7, 10, 15, 30, 250000, 0, 30, "20240307101530.25-0030"},
        // Every precision is kept as given.
        {"2024", 2024, 0, 0, 0, 0, 0, 0, 0, 0, "2024"},
        {"202402", 2024, 2, 0, 0, 0, 0, 0, 0, 0, "202402"},
        {"2024022923", 2024, 2, 29, 23, 0, 0, 0, 0, 0, "2024022923"},
        {"202402292359", 2024, 2, 29, 23, 59, 0, 0, 0, 0, "202402292359"},
        {"20240229235959.000000", 2024, 2, 29, 23, 59, 59, 0, 0, 0, "20240229235959.000000"},
        {"2024+0100", 2024, 0, 0, 0, 0, 0, 0, 1, 0, "2024+0100"},
        {"20240229235959.999999+1400", 2024, 2, 29, 23, 59, 59, 999999, 14, 0, "20240229235959.999999+1400"},
        {"20240307101530-0500", 2024, 3, 7, 10, 15, 30, 0, -5, 0, "20240307101530-0500"},
        {"20240307101530+0000", 2024, 3, 7, 10, 15, 30, 0, 0, 0, "20240307101530+0000"},
        {"20240307101530+0545", 2024, 3, 7, 10, 15, 30, 0, 5, 45, "20240307101530+0545"},
        {"", 0, 0, 0, 0, 0, 0, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string bytes = c.file;
        if (bytes.size() % 2) bytes += ' ';
        auto node = nodeFromFile("DT", bytes);
        KelvoDicomDataDateTime dt(node.get());
        EXPECT_EQ(dt.date().year(), c.year);
        EXPECT_EQ(dt.date().month(), c.month);
        EXPECT_EQ(dt.date().day(), c.day);
        EXPECT_EQ(dt.time().hours(), c.hours);
        EXPECT_EQ(dt.time().minutes(), c.minutes);
        EXPECT_EQ(dt.time().seconds(), c.seconds);
        EXPECT_EQ(dt.time().microseconds(), c.microseconds);
        EXPECT_EQ(dt.utcOffsetHours(), c.offsetHours);
        EXPECT_EQ(dt.utcOffsetMinutes(), c.offsetMinutes);
        EXPECT_STREQ(dt.stringValue(), c.dicom);
        std::string written = c.dicom;
        if (written.size() % 2) written += ' ';
        EXPECT_EQ(encoded(dt), element("DT", written));
        // Copies keep the offset and its sign.
        KelvoDicomDataDateTime copy(dt);
        EXPECT_STREQ(copy.stringValue(), c.dicom);
        KelvoDicomDataDateTime assigned;
        assigned.copy(dt);
        EXPECT_STREQ(assigned.stringValue(), c.dicom);
    }
    // Several values: each keeps its own fields.
    auto node = nodeFromFile("DT", "20240307101530-0030\\19991231235959.5");
    KelvoDicomDataDateTime two(node.get());
    EXPECT_EQ(joined(two), "20240307101530-0030\\19991231235959.5");
    // A value that is no date-time (no such day, an offset beyond +1400, a fraction without
    // seconds) stays empty and says so; the others keep their places.
    for (const char* bad : {"20230229", "20240307+1500", "2024030710.5", "2024-03-07", "20240307 1015"}) {
        SCOPED_TRACE(bad);
        std::string bytes = std::string("2024\\") + bad;
        if (bytes.size() % 2) bytes += ' ';
        auto wrong = nodeFromFile("DT", bytes);
        KelvoDicomDataDateTime dt(wrong.get());
        EXPECT_EQ(dt.Error(), -50);
        EXPECT_EQ(joined(dt), "2024\\");
    }
}

TEST(DateTimes, TextsAndSetters) {
    KelvoDicomDataDateTime dt("2024-03-07 10:15:30");
    EXPECT_EQ(dt.date().day(), 7u);
    EXPECT_EQ(dt.time().seconds(), 30u);
    EXPECT_STREQ(dt.sqlDateTime(), "2024-03-07 10:15:30");
    EXPECT_STREQ(dt.stringValue(), "20240307101530");
    // A plain date replaces the date and leaves the time.
    dt.stringValue("20230101");
    EXPECT_STREQ(dt.stringValue(), "20230101101530");
    // An offset of hours 0 set through the setters is no offset.
    dt.utcOffsetMinutes(30);
    EXPECT_STREQ(dt.stringValue(), "20230101101530");
    dt.utcOffsetHours(-3);
    EXPECT_STREQ(dt.stringValue(), "20230101101530-0330");
    dt.utcOffsetHours(15);
    EXPECT_EQ(dt.Error(), -50);
    dt.utcOffsetMinutes(60);
    EXPECT_EQ(dt.Error(), -50);
    EXPECT_EQ(dt.utcOffsetHours(), -3);
    EXPECT_EQ(dt.utcOffsetMinutes(), 30u);
    dt.utcOffsetHours(0);
    EXPECT_STREQ(dt.stringValue(), "20230101101530");
    // The parts are set in place.
    dt.date().year(2025);
    dt.time().microseconds(250000);
    EXPECT_STREQ(dt.stringValue(), "20250101101530.250000");
    dt.defaultStatus();
    EXPECT_STREQ(dt.stringValue(), "");
    KelvoDicomDataDateTime empty;
    EXPECT_STREQ(empty.stringValue(), "");
    EXPECT_EQ(empty.maxSizeAllowed(), 26u);
}

// Both forms set through the text: the DICOM form replaces the whole value and keeps its
// precision; the SQL-like form replaces the date and the time it gives. A text of neither form,
// or with a field out of range, is refused with -50 and the value stays as it was.
TEST(DateTimes, BothFormsThroughTheText) {
    struct Case {
        const char* text;
        int32_t status;
        const char* dicom; // on a value holding "19991231235958.5+0100"
    };
    const Case cases[] = {
        {"20240229235959.999999+1400", 0, "20240229235959.999999+1400"},
        {"19700101000000+0000", 0, "19700101000000+0000"},
        {"20240229235959.5-0030", 0, "20240229235959.5-0030"},
        {"20240229235959", 0, "20240229235959"},
        {"202402292359", 0, "202402292359"},
        {"2024022923", 0, "2024022923"},
        {"202402", 0, "202402"},
        {"2024", 0, "2024"},
        {"2024-1200", 0, "2024-1200"},
        {"20240229+0530", 0, "20240229+0530"},
        {"20240229235960", 0, "20240229235960"}, // a leap second
        {" 20240229 ", 0, "20240229235958.5+0100"},
        {"20240229", 0, "20240229235958.5+0100"},
        {"2024-02-29", 0, "20240229235958.5+0100"},
        {"2024-02-29 10:15:30", 0, "20240229101530+0100"},
        {"2024-02-29 10:15:30.25", 0, "20240229101530.250000+0100"},
        {"2024.02.29 101530", 0, "20240229101530+0100"},
        {"20240229 10:15:30.5", 0, "20240229101530.500000+0100"},
        {"", 0, ""},
        {"20230229", -50, "19991231235958.5+0100"},
        {"20230229120000", -50, "19991231235958.5+0100"},
        {"21000229", -50, "19991231235958.5+0100"},
        {"20241301", -50, "19991231235958.5+0100"},
        {"20240229240000", -50, "19991231235958.5+0100"},
        {"20240229235959.1234567", -50, "19991231235958.5+0100"},
        {"20240229+1401", -50, "19991231235958.5+0100"},
        {"20240229-1230", -50, "19991231235958.5+0100"},
        {"20240229+0560", -50, "19991231235958.5+0100"},
        {"20240229+01", -50, "19991231235958.5+0100"},
        {"2024022", -50, "19991231235958.5+0100"},
        {"2024-2-29", 0, "20240229235958.5+0100"},
        {"20240229xyz", -50, "19991231235958.5+0100"},
        {"2024-02-29 25:00:00", -50, "19991231235958.5+0100"},
        {"2024-02-30 10:00:00", -50, "19991231235958.5+0100"},
        {"2024-02-29 10:15", -50, "19991231235958.5+0100"},
        {"abc", -50, "19991231235958.5+0100"},
        {"0000", -50, "19991231235958.5+0100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto node = nodeFromFile("DT", "19991231235958.5+0100 ");
        KelvoDicomDataDateTime dt(node.get());
        dt.stringValue(c.text);
        EXPECT_EQ(dt.Error(), c.status);
        EXPECT_STREQ(dt.stringValue(), c.dicom);
        // What is written reads back the same, through a file's node and through the text.
        std::string bytes = dt.stringValue();
        if (bytes.size() % 2) bytes += ' ';
        auto written = nodeFromFile("DT", bytes);
        KelvoDicomDataDateTime again(written.get());
        EXPECT_EQ(again.Error(), 0);
        EXPECT_STREQ(again.stringValue(), c.dicom);
        KelvoDicomDataDateTime fresh;
        fresh.stringValue(c.dicom);
        if (c.status == 0) {
            EXPECT_STREQ(fresh.stringValue(), c.dicom);
        }
    }
    // A fraction keeps its digits until the value needs more of them.
    KelvoDicomDataDateTime dt("20240229235959.5");
    EXPECT_STREQ(dt.stringValue(), "20240229235959.5");
    dt.time().microseconds(510000);
    EXPECT_STREQ(dt.stringValue(), "20240229235959.51");
    dt.time().microseconds(510001);
    EXPECT_STREQ(dt.stringValue(), "20240229235959.510001");
    // A time set on a date-time of the hour gains the components it needs.
    KelvoDicomDataDateTime hour("2024022923");
    hour.time().minutes(30);
    EXPECT_STREQ(hour.stringValue(), "202402292330");
    hour.time().seconds(5);
    EXPECT_STREQ(hour.stringValue(), "20240229233005");
}

TEST(Ages, TextsAndSetters) {
    struct Case {
        const char* text;
        int32_t days, weeks, months, years;
        int32_t status;
        const char* dicom;
    };
    const Case cases[] = {
        {"045Y", 0, 0, 0, 45, 0, "045Y"}, {"001D", 1, 0, 0, 0, 0, "001D"}, {"052W", 0, 52, 0, 0, 0, "052W"},
        {"18M", 0, 0, 18, 0, 0, "018M"},  {"045X", 0, 0, 0, 0, -50, ""},   {"000D", 0, 0, 0, 0, -50, ""},
        {"", 0, 0, 0, 0, 0, ""},          {"  ", 0, 0, 0, 0, 0, ""},       {"Y", 0, 0, 0, 0, -50, ""},
        {"ABC", 0, 0, 0, 0, -50, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        KelvoDicomDataAge age(c.text);
        EXPECT_EQ(age.days(), c.days);
        EXPECT_EQ(age.weeks(), c.weeks);
        EXPECT_EQ(age.months(), c.months);
        EXPECT_EQ(age.years(), c.years);
        EXPECT_EQ(age.Error(), c.status);
        EXPECT_STREQ(age.stringValue(), c.dicom);
        EXPECT_EQ(age.qtObjIsValid(), c.dicom[0] != 0);
    }
    KelvoDicomDataAge age("045Y");
    age.weeks(1000);
    EXPECT_EQ(age.Error(), -50);
    EXPECT_STREQ(age.stringValue(), "045Y");
    age.days(3);
    EXPECT_EQ(age.Error(), 0);
    EXPECT_EQ(age.years(), 0);
    EXPECT_STREQ(age.stringValue(), "003D");
    EXPECT_EQ(encoded(age), element("AS", "003D"));
    std::unique_ptr<Kelvo_QTObj> clone(age.clone());
    EXPECT_STREQ(static_cast<KelvoDicomDataAge*>(clone.get())->stringValue(), "003D");
}

} // namespace
