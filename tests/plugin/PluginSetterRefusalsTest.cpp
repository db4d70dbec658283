// Setters and constructors of the host classes given values they cannot take: text that is no
// number, numbers wider than the field, fields out of range, keys past 16 bits, NaN and empty
// text. Each one either stores the value as given, or answers a non-zero errorCode() and keeps
// the value it had; none stores another value with status 0. Driven as a host program drives
// them, through the host with the binding linked in (which can hand over NaN and infinities).
#include "PluginLinkedHost.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using sylhost::Value;

namespace {

using namespace plugintest::linked;

Value integer(int64_t v) {
    return Value::integer(v);
}
Value real(double v) {
    return Value::real(v);
}
Value text(const char* s) {
    return host().newString(s);
}

Value make(const char* hostClass, std::vector<Value> args) {
    sylhost::CallOutcome made = host().construct(hostClass, std::move(args));
    EXPECT_TRUE(made.ok) << hostClass << ": " << made.error;
    return made.result;
}

Value shared(const char* hostClass, const char* method, std::vector<Value> args) {
    sylhost::CallOutcome made = host().callShared(hostClass, method, std::move(args));
    EXPECT_TRUE(made.ok) << method << ": " << made.error;
    return made.result;
}

int64_t errorCode(const Value& object) {
    sylhost::CallOutcome r = host().callMethod(object, "errorCode", {});
    EXPECT_TRUE(r.ok) << r.error;
    return r.result.asInteger();
}

// What a property reads, as the host shows it.
std::string shown(const Value& object, const char* property) {
    return host().describe(host().getProperty(object, property));
}

// A value taken (`after` given) reads back as `after` with status 0; a value refused leaves what
// the object read before, and a non-zero status. The status is read first: a getter sets its own.
void expectTakenOrRefused(const Value& object, const char* after, const std::string& before,
                          const std::function<std::string()>& read) {
    const int64_t status = errorCode(object);
    if (after) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(read(), after);
    } else {
        EXPECT_NE(status, 0);
        EXPECT_EQ(read(), before);
    }
}

class PluginSetterRefusals : public ::testing::Test {
    Balance balance;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Property setters. A value refused leaves every property the case reads as it was; a value
// taken reads back as `after` with status 0.
TEST_F(PluginSetterRefusals, PropertySettersTakeAValueAsGivenOrRefuseIt) {
    struct Case {
        std::function<Value()> object;
        const char* property;
        Value given;
        const char* read;  // the property that shows the value
        const char* after; // null: refused, the value as before
    };
    auto tag = [] { return make("FenraDicomAttributeTag", {integer(0x0028), integer(0x0010)}); };
    auto ob = [] { return shared("FenraDicomBinaryValue", "createWithBytes", {Value::nil()}); };
    auto uid = [] { return make("FenraDicomUID", {text("1.2.3")}); };
    const std::string longestUID(64, '1');
    auto is = [] { return make("FenraDicomIntegerString", {integer(42)}); };
    auto ds = [] { return make("FenraDicomDecimalString", {real(0.5)}); };
    auto tm = [] { return make("FenraDicomTime", {integer(12), integer(0), integer(0)}); };
    auto da = [] { return make("FenraDicomDate", {integer(2024), integer(2), integer(29)}); };
    auto dt = [] { return make("FenraDicomDateTime", {text("2024-03-07 10:15:30")}); };
    auto as = [] { return make("FenraDicomAge", {text("045Y")}); };
    auto ss = [] { return shared("FenraDicomNumber", "createWithShort", {integer(-3)}); };
    auto us = [] { return shared("FenraDicomNumber", "createWithUnsignedShort", {integer(7)}); };
    auto fl = [] { return shared("FenraDicomNumber", "createWithSingle", {real(1.5)}); };
    auto fd = [] { return shared("FenraDicomNumber", "createWithDouble", {real(0.25)}); };
    auto ul = [] { return shared("FenraDicomNumber", "createWithUInt32", {integer(5)}); };
    auto pixel = [] { return make("FenraDicomImagePixel", {}); };
    auto lut = [] { return make("FenraDicomPixelLut", {integer(256), integer(16), Value::boolean(false)}); };
    const Case cases[] = {
        // Attribute tags: the text form "gggg,eeee" and nothing else.
        {tag, "stringValue", text("1.2.3.4"), "stringValue", nullptr},
        {tag, "stringValue", text(""), "stringValue", nullptr},
        {tag, "stringValue", text("0x7FE0,0x0010"), "stringValue", nullptr},
        {tag, "stringValue", text("10000,0010"), "stringValue", nullptr},
        {tag, "stringValue", text("7fe0,0010"), "stringValue", "0x7FE0,0x0010"},
        // UIDs: digits and dots, 64 at most.
        {uid, "stringValue", text("1.2.3a"), "stringValue", nullptr},
        {uid, "stringValue", text(std::string(65, '1').c_str()), "stringValue", nullptr},
        {uid, "stringValue", text("1.2.3\\4"), "stringValue", nullptr},
        {uid, "stringValue", text(longestUID.c_str()), "stringValue", longestUID.c_str()},
        // Binary values have no text form.
        {ob, "stringValue", text("ABC"), "data", nullptr},
        // Integer strings: one integer of 32 bits.
        {is, "stringValue", text("ABC"), "integerValue", nullptr},
        {is, "stringValue", text(""), "integerValue", nullptr},
        {is, "stringValue", text("12ABC"), "integerValue", nullptr},
        {is, "stringValue", text("1\\2"), "integerValue", nullptr},
        {is, "stringValue", text("1.5"), "integerValue", nullptr},
        {is, "stringValue", text("2147483648"), "integerValue", nullptr},
        {is, "stringValue", text(" -7 "), "integerValue", "-7"},
        // Decimal strings: one finite number.
        {ds, "stringValue", text("abc"), "stringValue", nullptr},
        {ds, "stringValue", text("1e999"), "stringValue", nullptr},
        {ds, "stringValue", text("nan"), "stringValue", nullptr},
        {ds, "stringValue", text(""), "stringValue", nullptr},
        {ds, "doubleValue", real(kNaN), "stringValue", nullptr},
        {ds, "doubleValue", real(-kInfinity), "stringValue", nullptr},
        {ds, "stringValue", text("-2.5e3"), "stringValue", "-2500"},
        // Times: every field in range, texts that are times.
        {tm, "hours", integer(65535), "sqlTime", nullptr},
        {tm, "hours", integer(24), "sqlTime", nullptr},
        {tm, "hours", integer(-1), "sqlTime", nullptr},
        {tm, "minutes", integer(60), "sqlTime", nullptr},
        {tm, "seconds", integer(61), "sqlTime", nullptr},
        {tm, "microseconds", integer(1000000), "stringValue", nullptr},
        {tm, "sqlTime", text("A\\B"), "sqlTime", nullptr},
        {tm, "sqlTime", text("25:00:00"), "sqlTime", nullptr},
        {tm, "stringValue", text("1261"), "sqlTime", nullptr},
        {tm, "seconds", integer(60), "sqlTime", "12:00:60"}, // a leap second
        {tm, "sqlTime", text("23:59:59"), "sqlTime", "23:59:59"},
        // Dates: a day of the calendar.
        {da, "day", integer(70000), "sqlDate", nullptr},
        {da, "day", integer(-1), "sqlDate", nullptr},
        {da, "month", integer(13), "sqlDate", nullptr},
        {da, "year", integer(-2024), "sqlDate", nullptr},
        {da, "year", integer(2023), "sqlDate", nullptr}, // 29 February would go
        {da, "sqlDate", text("2024-02-30"), "sqlDate", nullptr},
        {da, "day", integer(1), "sqlDate", "2024-02-01"},
        // Date-times: offsets of a time zone.
        {dt, "utcOffsetHours", integer(15), "stringValue", nullptr},
        {dt, "utcOffsetHours", integer(-13), "stringValue", nullptr},
        {dt, "utcOffsetMinutes", integer(60), "stringValue", nullptr},
        {dt, "utcOffsetMinutes", integer(-1), "stringValue", nullptr},
        {dt, "sqlDateTime", text("2024-03-07 24:00:00"), "stringValue", nullptr},
        {dt, "utcOffsetHours", integer(-12), "stringValue", "20240307101530-1200"},
        // Ages: 1 to 999 of a unit.
        {as, "years", integer(1000), "stringValue", nullptr},
        {as, "stringValue", text("ABC"), "stringValue", nullptr},
        {as, "stringValue", text("045X"), "stringValue", nullptr},
        {as, "weeks", integer(0), "stringValue", nullptr},
        {as, "days", integer(-1), "stringValue", nullptr},
        // Numbers: what the accessor's type and the number's own representation both hold.
        {ss, "shortValue", integer(70000), "stringValue", nullptr},
        {ss, "shortValue", integer(-40000), "stringValue", nullptr},
        {ss, "UInt16Value", integer(65535), "stringValue", nullptr},
        {ss, "integerValue", integer(32768), "stringValue", nullptr},
        {ss, "doubleValue", real(1.5), "stringValue", nullptr},
        {ss, "doubleValue", real(kNaN), "stringValue", nullptr},
        {ss, "stringValue", text("abc"), "stringValue", nullptr},
        {ss, "stringValue", text("40000"), "stringValue", nullptr},
        {ss, "integerValue", integer(-32768), "stringValue", "-32768"},
        {us, "UInt16Value", integer(65536), "stringValue", nullptr},
        {us, "UInt16Value", integer(-1), "stringValue", nullptr},
        {us, "shortValue", integer(-1), "stringValue", nullptr},
        {us, "UInt32Value", integer(70000), "stringValue", nullptr},
        {us, "stringValue", text("1e3"), "stringValue", nullptr},
        {us, "stringValue", text("12.0"), "stringValue", nullptr},
        {us, "stringValue", text(" +12 "), "stringValue", "12"},
        {us, "UInt16Value", integer(65535), "stringValue", "65535"},
        {ul, "integerValue", integer(-1), "stringValue", nullptr},
        {ul, "UInt32Value", integer(4000000000), "stringValue", "4000000000"},
        {fl, "singleValue", real(1e300), "stringValue", nullptr},
        {fl, "integerValue", integer(16777217), "stringValue", nullptr}, // no float holds it
        {fl, "integerValue", integer(16777216), "stringValue", "16777216.000000"},
        {fl, "doubleValue", real(-1e39), "stringValue", nullptr},
        {fd, "doubleValue", real(1e300), "doubleValue", "1e+300"},
        {fd, "stringValue", text("-2.5e-3"), "doubleValue", "-0.0025"},
        // The image pixel view: 16-bit elements, the samples and arrangements there are.
        {pixel, "width", integer(65536), "width", nullptr},
        {pixel, "height", integer(-1), "height", nullptr},
        {pixel, "samplesPerPixel", integer(2), "samplesPerPixel", nullptr},
        {pixel, "samplesPerPixel", integer(65539), "samplesPerPixel", nullptr},
        {pixel, "planarType", integer(2), "planarType", nullptr},
        {pixel, "highBit", integer(70000), "highBit", nullptr},
        {pixel, "bitsStored", integer(-8), "bitsStored", nullptr},
        {pixel, "posterFrame", integer(65536), "posterFrame", nullptr},
        {pixel, "framesCount", integer(0), "framesCount", nullptr},
        {pixel, "intercept", real(kNaN), "intercept", nullptr},
        {pixel, "slope", real(kInfinity), "slope", nullptr},
        {pixel, "photoInterpretation", text("GREEN"), "photoInterpretation", nullptr},
        {pixel, "width", integer(65535), "width", "65535"},
        // Lookup tables: first mapped values of the 16-bit descriptor.
        {lut, "firstMappedValue", integer(65536), "firstMappedValue", nullptr},
        {lut, "firstMappedValue", integer(-1), "firstMappedValue", nullptr},
        {lut, "firstMappedValue", integer(65535), "firstMappedValue", "65535"},
    };
    for (const Case& c : cases) {
        Value object = c.object();
        std::string given = host().describe(c.given);
        SCOPED_TRACE(object.className() + "." + c.property + " = " + given);
        ASSERT_TRUE(object.object());
        ASSERT_EQ(errorCode(object), 0);
        const std::string before = shown(object, c.read);
        std::string why;
        ASSERT_TRUE(host().setProperty(object, c.property, c.given, why)) << why;
        expectTakenOrRefused(object, c.after, before, [&] { return shown(object, c.read); });
    }
}

// Setters of methods (`object.method(arguments) = value`): raw values by format and index,
// values of data sets by key.
TEST_F(PluginSetterRefusals, MethodSettersTakeAValueAsGivenOrRefuseIt) {
    struct Case {
        const char* format;
        const char* method;
        int64_t index;
        Value given;
        const char* after; // null: refused
    };
    const Case cases[] = {
        {"US", "integerValue", 0, integer(70000), nullptr},
        {"US", "integerValue", 0, integer(-1), nullptr},
        {"US", "integerValue", -2, integer(1), nullptr},
        {"US", "integerValue", 5, integer(1), nullptr},
        {"US", "doubleValue", 0, real(1.0), nullptr},
        {"SS", "integerValue", 0, integer(65535), nullptr},
        {"SS", "integerValue", 0, integer(-32768), "-32768"},
        {"FL", "doubleValue", 0, real(1e300), nullptr},
        {"FL", "integerValue", 0, integer(1), nullptr},
        {"FD", "doubleValue", 0, real(kNaN), "nan"},
        {"US", "integerValue", 0, integer(65535), "65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.method + "(" + std::to_string(c.index) +
                     ") = " + host().describe(c.given));
        Value raw = make("FenraDicomValue", {text(c.format)});
        // One value to start from.
        const bool floating = std::string(c.format) == "FL" || std::string(c.format) == "FD";
        sylhost::CallOutcome first =
            floating ? host().assignMethod(raw, "doubleValue", {integer(-1)}, real(2.0))
                     : host().assignMethod(raw, "integerValue", {integer(-1)}, integer(2));
        ASSERT_TRUE(first.ok) << first.error;
        ASSERT_EQ(errorCode(raw), 0);
        const char* getter = floating ? "doubleValue" : "integerValue";
        auto read = [&] { return host().describe(host().callMethod(raw, getter, {integer(0)}).result); };
        const std::string before = read();
        sylhost::CallOutcome set = host().assignMethod(raw, c.method, {integer(c.index)}, c.given);
        ASSERT_TRUE(set.ok) << set.error;
        expectTakenOrRefused(raw, c.after, before, read);
    }

    // An attribute tag's raw value takes blocks of one tag, 4 bytes; a typed value's items count
    // its values from 1.
    {
        sylhost::HostRuntime::Scope active(&host());
        auto newBlock = reinterpret_cast<REALmemoryBlock (*)(RBInteger)>(
            sylhost::HostRuntime::resolve("REALNewMemoryBlock"));
        Value at = make("FenraDicomValue", {text("AT")});
        Value four = Value::adoptObject(newBlock(4));
        ASSERT_TRUE(host().assignMethod(at, "pointerValue", {integer(-1)}, four).ok);
        ASSERT_EQ(errorCode(at), 0);
        Value three = Value::adoptObject(newBlock(3));
        ASSERT_TRUE(host().assignMethod(at, "pointerValue", {integer(0)}, three).ok);
        EXPECT_NE(errorCode(at), 0);
        EXPECT_EQ(shown(host().callMethod(at, "pointerValue", {integer(0)}).result, "Size"), "4");
    }
    Value codes = make("FenraDicomCodeString", {text("ORIGINAL")});
    Value other = make("FenraDicomCodeString", {text("PRIMARY")});
    ASSERT_TRUE(host().assignMethod(codes, "item", {integer(2)}, other).ok);
    EXPECT_NE(errorCode(codes), 0);
    ASSERT_TRUE(host().assignMethod(codes, "item", {integer(1)}, make("FenraDicomUID", {text("1.2")})).ok);
    EXPECT_NE(errorCode(codes), 0);
    EXPECT_EQ(shown(codes, "concatStringValues"), "ORIGINAL");
    ASSERT_TRUE(host().assignMethod(codes, "item", {integer(1)}, other).ok);
    EXPECT_EQ(errorCode(codes), 0);
    EXPECT_EQ(shown(codes, "concatStringValues"), "PRIMARY");

    // A data set's keys are element numbers of 16 bits: a whole tag is no key, and nothing of it
    // is stored under its low half.
    Value study = make("FenraDicomDataSet", {integer(0x0008)});
    Value uid = make("FenraDicomUID", {text("1.2.840.10008.5.1.4.1.1.7")});
    ASSERT_TRUE(host().assignMethod(study, "value", {integer(0x00081150)}, uid).ok);
    EXPECT_NE(errorCode(study), 0);
    EXPECT_TRUE(host().callMethod(study, "value", {integer(0x1150)}).result.isNil());
    EXPECT_TRUE(host().callMethod(study, "value", {integer(0x00081150)}).result.isNil());
    ASSERT_TRUE(host().assignMethod(study, "value", {integer(0x1150)}, uid).ok);
    EXPECT_EQ(errorCode(study), 0);
    Value stored = host().callMethod(study, "value", {integer(0x1150)}).result;
    ASSERT_FALSE(stored.isNil());
    EXPECT_EQ(shown(stored, "valueFormat"), "UI");
}

// Containers given what they cannot hold: keys and indexes out of range, objects of another
// kind. Each answers a non-zero errorCode() and holds what it held.
TEST_F(PluginSetterRefusals, ContainersRefuseWhatTheyCannotHold) {
    sylhost::CallOutcome opened = host().callModule(
        "FenraDicomSystem", "openFile", {host().newFolderItem(testsupport::corpusFile("CT_small.dcm"))});
    ASSERT_TRUE(opened.ok) << opened.error;
    Value document = opened.result;
    ASSERT_EQ(errorCode(document), 0);
    Value patient = host().getProperty(document, "patient");
    Value study = host().getProperty(document, "study");
    std::string why;

    // A group under another group's key, or under a key past 16 bits, is no group of the tree.
    const std::string before = shown(host().callMethod(document, "value", {integer(0x0010)}).result, "name");
    ASSERT_TRUE(host().assignMethod(document, "value", {integer(0x0008)}, patient).ok);
    EXPECT_NE(errorCode(document), 0);
    ASSERT_TRUE(host().assignMethod(document, "value", {integer(0x10010)}, patient).ok);
    EXPECT_NE(errorCode(document), 0);
    EXPECT_EQ(shown(host().getProperty(document, "study"), "modality"), "CT");
    EXPECT_EQ(shown(host().callMethod(document, "value", {integer(0x0010)}).result, "name"), before);
    // The group under its own key is stored.
    ASSERT_TRUE(host().setProperty(patient, "name", text("Doe^Jane"), why)) << why;
    ASSERT_TRUE(host().setProperty(document, "patient", patient, why)) << why;
    EXPECT_EQ(shown(host().getProperty(document, "patient"), "name"), "Doe^Jane");

    // The chunk table's indexes count its chunks.
    Value chunks = host().getProperty(document, "dataSamplesInfo");
    ASSERT_EQ(shown(chunks, "count"), "1");
    for (int64_t i : {-1, 1, 2147483647}) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(host().assignMethod(chunks, "chunkEnabled", {integer(i)}, Value::boolean(false)).ok);
        EXPECT_NE(errorCode(chunks), 0);
        EXPECT_EQ(host().describe(host().callMethod(chunks, "chunkEnabled", {integer(0)}).result), "true");
    }

    // Sequences count their items from 1 and name an element of 16 bits.
    Value sequence = make("FenraDicomItemSequence", {integer(0x1220)});
    Value item = make("FenraDicomItem", {});
    for (int64_t index : {0, 2, -1}) {
        ASSERT_TRUE(host().assignMethod(sequence, "value", {integer(index)}, item).ok);
        EXPECT_NE(errorCode(sequence), 0);
    }
    ASSERT_TRUE(host().setProperty(sequence, "elementID", integer(0x11220), why)) << why;
    EXPECT_NE(errorCode(sequence), 0);
    EXPECT_EQ(shown(sequence, "elementID"), std::to_string(0x1220));
    ASSERT_TRUE(host().assignMethod(sequence, "value", {integer(1)}, item).ok);
    EXPECT_EQ(errorCode(sequence), 0);
    EXPECT_EQ(shown(sequence, "elementID"), std::to_string(0x1220));
    // Nil is no item: the one in place stays and the sequence says so.
    ASSERT_TRUE(host().assignMethod(sequence, "value", {integer(1)}, Value::nil()).ok);
    EXPECT_NE(errorCode(sequence), 0);
    EXPECT_FALSE(host().callMethod(sequence, "value", {integer(1)}).result.isNil());

    // A data element takes a value of its own kind, a typed value a raw value of its own.
    Value name =
        make("FenraDicomDataElement", {make("FenraDicomAttributeTag", {integer(0x0010), integer(0x0010)}),
                                       make("FenraDicomPersonName", {text("Jane"), text("Doe")})});
    ASSERT_TRUE(host().setProperty(name, "value", make("FenraDicomUID", {text("1.2.3")}), why)) << why;
    EXPECT_NE(errorCode(name), 0);
    EXPECT_EQ(shown(host().getProperty(name, "value"), "stringValue"), "Doe^Jane");
    Value date = make("FenraDicomDate", {integer(2024), integer(3), integer(7)});
    Value us = make("FenraDicomValue", {text("US")});
    ASSERT_TRUE(host().setProperty(date, "value", us, why)) << why;
    EXPECT_NE(errorCode(date), 0);
    EXPECT_EQ(shown(date, "stringValue"), "20240307");

    // A private value under a representation other than its own, or a key past 16 bits.
    Value raw = make("FenraDicomValue", {text("LO")});
    ASSERT_TRUE(host().assignMethod(raw, "stringValue", {}, text("kept")).ok);
    ASSERT_TRUE(host().callMethod(study, "privateValue", {integer(0x10010), text("LO"), raw}).ok);
    EXPECT_NE(errorCode(study), 0);
    ASSERT_TRUE(host().callMethod(study, "privateValue", {integer(0x1001), text("SH"), raw}).ok);
    EXPECT_NE(errorCode(study), 0);
    EXPECT_TRUE(host().callMethod(study, "value", {integer(0x1001)}).result.isNil());
}

// Constructors given what they cannot make a value of: the host object says so in errorCode()
// (a table left empty, a value left empty), where one given what they can make answers 0.
TEST_F(PluginSetterRefusals, ConstructorsSayWhatTheyCouldNotMake) {
    struct Case {
        const char* hostClass;
        std::vector<Value> args;
        bool made;
    };
    Value nameTag = make("FenraDicomAttributeTag", {integer(0x0010), integer(0x0010)});
    const Case cases[] = {
        {"FenraDicomPixelLut", {integer(2147483647), integer(16), Value::boolean(true)}, false},
        {"FenraDicomPixelLut", {integer(-1), integer(16), Value::boolean(false)}, false},
        {"FenraDicomPixelLut", {integer(256), integer(70000), Value::boolean(false)}, false},
        {"FenraDicomPixelLut", {integer(65536), integer(16), Value::boolean(false)}, true},
        {"FenraDicomTime", {integer(25), integer(0), integer(0)}, false},
        {"FenraDicomTime", {integer(-1), integer(0), integer(0)}, false},
        {"FenraDicomTime", {integer(23), integer(59), integer(60)}, true},
        {"FenraDicomTime", {text("12:99:00")}, false},
        {"FenraDicomDate", {integer(-1), integer(-1), integer(-1)}, false},
        {"FenraDicomDate", {integer(2023), integer(2), integer(29)}, false},
        {"FenraDicomDate", {integer(0), integer(0), integer(0)}, true}, // the empty date
        {"FenraDicomDataElement", {nameTag, make("FenraDicomUID", {text("1.2.3")})}, false},
        {"FenraDicomDataElement", {nameTag, make("FenraDicomPersonName", {text("Jane"), text("Doe")})}, true},
        {"FenraDicomUID", {text("1.2.840.10008.a")}, false},
        {"FenraDicomUID", {text("")}, true},
        {"FenraDicomIntegerString", {text("ABC")}, false},
        {"FenraDicomIntegerString", {text("")}, false},
        {"FenraDicomIntegerString", {text("-2147483648")}, true},
        {"FenraDicomDecimalString", {text("abc")}, false},
        {"FenraDicomDecimalString", {real(kNaN)}, false},
        {"FenraDicomDecimalString", {text("1e-3")}, true},
        {"FenraDicomAge", {text("1000Y")}, false},
        {"FenraDicomValue", {integer(0x10008), integer(0x0020)}, false},
        {"FenraDicomValue", {integer(0x0008), integer(-1)}, false},
        {"FenraDicomValue", {integer(0x0008), integer(0x0020)}, true},
        {"FenraDicomDataSet", {integer(70000)}, false},
        {"FenraDicomDataSet", {integer(-1)}, false},
        {"FenraDicomDataSet", {integer(0xFFFF)}, true},
        {"FenraDicomItemSequence", {integer(70000)}, false},
        {"FenraDicomItemSequence", {integer(0x1115)}, true},
    };
    for (const Case& c : cases) {
        std::string args;
        for (const Value& a : c.args)
            args += host().describe(a) + ",";
        SCOPED_TRACE(std::string(c.hostClass) + "(" + args + ")");
        Value object = make(c.hostClass, c.args);
        ASSERT_TRUE(object.object());
        if (c.made)
            EXPECT_EQ(errorCode(object), 0);
        else
            EXPECT_NE(errorCode(object), 0);
    }
    // A table that could not be made holds nothing.
    Value huge = make("FenraDicomPixelLut", {integer(2147483647), integer(16), Value::boolean(true)});
    EXPECT_EQ(shown(huge, "entries"), "0");

    // A data set or sequence that could not be made holds nothing and stands in for nothing: it
    // reads as empty (no group or element 0000), takes no values, and a tree, a data set or an
    // item given it refuses it and keeps what it held. A copy of it could not be made either.
    Value noSet = make("FenraDicomDataSet", {integer(70000)});
    Value noSequence = make("FenraDicomItemSequence", {integer(70000)});
    EXPECT_EQ(shown(noSet, "groupID"), "0");
    EXPECT_EQ(shown(noSet, "keys"), "nil");
    EXPECT_EQ(shown(noSequence, "elementID"), "0");
    ASSERT_TRUE(host()
                    .assignMethod(noSet, "value", {integer(0x0010)},
                                  make("FenraDicomPersonName", {text("Jane"), text("Doe")}))
                    .ok);
    EXPECT_NE(errorCode(noSet), 0);
    EXPECT_TRUE(host().callMethod(noSet, "value", {integer(0x0010)}).result.isNil());
    EXPECT_NE(errorCode(make("FenraDicomDataSet", {noSet})), 0);
    EXPECT_NE(errorCode(make("FenraDicomItemSequence", {noSequence})), 0);

    sylhost::CallOutcome opened = host().callModule(
        "FenraDicomSystem", "openFile", {host().newFolderItem(testsupport::corpusFile("CT_small.dcm"))});
    ASSERT_TRUE(opened.ok) << opened.error;
    Value tree = opened.result;
    Value set = make("FenraDicomDataSet", {integer(0x0008)});
    Value item = make("FenraDicomItem", {});
    struct Store {
        const char* what;
        Value container;
        int64_t key;
        Value given;
    };
    const Store stores[] = {
        {"tree, group 0000", tree, 0, noSet},
        {"tree, group 0008", tree, 0x0008, noSet},
        {"data set", set, 0x1115, noSequence},
        {"item", item, 0x1115, noSequence},
    };
    for (const Store& st : stores) {
        SCOPED_TRACE(st.what);
        const std::string before =
            host().describe(host().callMethod(st.container, "value", {integer(st.key)}).result);
        ASSERT_TRUE(host().assignMethod(st.container, "value", {integer(st.key)}, st.given).ok);
        EXPECT_EQ(errorCode(st.container), -50);
        EXPECT_EQ(host().describe(host().callMethod(st.container, "value", {integer(st.key)}).result),
                  before);
    }
}

} // namespace
