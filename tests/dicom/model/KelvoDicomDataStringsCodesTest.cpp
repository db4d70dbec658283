// Tests of CS, UI, AE, LO and SH values: admitted texts, padding, maxima, further values and UIDs.
#include "KelvoDicomDataStringsCodes.h"
#include "KelvoDicomDataStringsTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace stringstest;

namespace {

// Each class's reading of a text, its validity and its DICOM bytes.
TEST(CodeStrings, TextsAreAdmittedByEachClassesRule) {
    // Each case gives one class a text and checks three things together: what that class keeps of
    // the text, whether the value is then valid, and the element bytes it writes.
    struct Case {
        const char* vr;
        std::string text;
        // This is the first value after the class's own rule. CS upper-cases it, CS and UI cut at
        // the first backslash, every class truncates to its maximum, and AE, LO and SH put '_' for
        // characters they refuse.
        std::string held;
        bool valid;
        // An odd-length value gets one pad byte. "AXIAL" (5 bytes) becomes "AXIAL " (6), while the
        // 7-byte UID "1.2.000" gains a NUL to make 8.
        std::string written;
    };
    // Twenty characters exceed the 16 allowed for CS and AE, so only "abcdefghijklmnop" is kept,
    // upper-cased for CS.
    const std::string twenty = "abcdefghijklmnopqrst";
    // Seventy digits exceed the 64 a UI allows. The kept 64 are even, so no pad byte follows.
    const std::string seventy(70, '1');
    const Case cases[] = {
        {"CS", "axial", "AXIAL", true, element("CS", "AXIAL ")},
        {"CS", "ab-c", "AB-C", true, element("CS", "AB-C")},
        {"CS", "primary\\secondary", "PRIMARY", true, element("CS", "PRIMARY ")},
        {"CS", twenty, "ABCDEFGHIJKLMNOP", true, element("CS", "ABCDEFGHIJKLMNOP")},
        {"CS", "iso_ir 100", "ISO_IR 100", true, element("CS", "ISO_IR 100")},
        {"CS", "\xe9t\xe9", "\xe9T\xe9", true, element("CS", "\xe9T\xe9 ")}, // ASCII letters only
        {"CS", "", "", false, element("CS", "")},
        {"UI", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.1", true,
         element("UI", std::string("1.2.840.10008.1.2.1\0", 20))},
        {"UI", "1.2.abc", "1.2.000", true, element("UI", std::string("1.2.000\0", 8))},
        {"UI", seventy, std::string(64, '1'), true, element("UI", std::string(64, '1'))},
        {"UI", "1.2\\3.4", "1.2", true, element("UI", std::string("1.2\0", 4))},
        {"AE", "STATION", "STATION", true, element("AE", "STATION ")},
        {"AE", "    ", "    ", false, element("AE", "    ")},
        {"AE", "", "", true, element("AE", "")},
        {"AE",
         "A\x1b"
         "B",
         "A_B", true, element("AE", "A_B ")},
        {"AE", twenty, "abcdefghijklmnop", true, element("AE", "abcdefghijklmnop")},
        {"LO", "line\nfeed", "line_feed", true, element("LO", "line_feed ")},
        {"LO", "keeps\x1b", "keeps\x1b", true, element("LO", "keeps\x1b")},
        {"LO", std::string(70, 'x'), std::string(64, 'x'), true, element("LO", std::string(64, 'x'))},
        {"SH", "a\\b", "a_b", true, element("SH", "a_b ")},
        {"SH", "cr\rff\f", "cr_ff_", true, element("SH", "cr_ff_")},
    };
    for (const Case& c : cases) {
        // The loop shares one set of checks, so the trace names which class and text failed.
        SCOPED_TRACE(std::string(c.vr) + " [" + c.text + "]");
        // Through the constructor from a text and through the setter.
        std::unique_ptr<KelvoDicomDataElementValue> made(
            KelvoDicomDataElementValueString::createWithVR(c.vr, c.text.c_str()));
        // Built from a null text, the value starts empty, and the setter then has to reach the
        // same result as the constructor.
        std::unique_ptr<KelvoDicomDataElementValue> set(
            KelvoDicomDataElementValueString::createWithVR(c.vr, nullptr));
        set->stringValue(c.text.c_str());
        // Both routes face the same expectations, so any difference between them fails here.
        for (KelvoDicomDataElementValue* value : {made.get(), set.get()}) {
            EXPECT_EQ(std::string(value->stringValue()), c.held);
            EXPECT_EQ(value->qtObjIsValid(), c.valid);
            EXPECT_EQ(encoded(*value), c.written);
        }
    }
}

// The expected pad bytes are a space for CS and AE and a NUL for UI. The maxima are 16 characters
// for CS, AE and SH and 64 for UI and LO.
TEST(CodeStrings, PaddingBytesAndMaxima) {
    KelvoDicomDataCodeString cs;
    KelvoDicomDataUID ui;
    KelvoDicomDataApplicationEntity ae;
    KelvoDicomDataLongString lo;
    KelvoDicomDataShortString sh;
    EXPECT_EQ(cs.paddingByte(), ' ');
    EXPECT_EQ(ui.paddingByte(), 0);
    EXPECT_EQ(ae.paddingByte(), ' ');
    EXPECT_EQ(cs.maxSizeAllowed(), 16u);
    EXPECT_EQ(ui.maxSizeAllowed(), 64u);
    EXPECT_EQ(ae.maxSizeAllowed(), 16u);
    EXPECT_EQ(lo.maxSizeAllowed(), 64u);
    EXPECT_EQ(sh.maxSizeAllowed(), 16u);
    // A default LO or SH holding no text still counts as valid, unlike the empty CS in the table
    // above.
    EXPECT_TRUE(lo.qtObjIsValid());
    EXPECT_TRUE(sh.qtObjIsValid());
}

TEST(CodeStrings, SettingATextDropsOrKeepsFurtherValues) {
    // CS and UI start again; AE, LO and SH replace value 0 only.
    auto csNode = nodeFromFile("CS", "A\\B\\C ");
    // The six file bytes are "A\B\C" plus a space pad, read as three values.
    KelvoDicomDataCodeString cs(csNode.get());
    ASSERT_EQ(cs.valuesCount(), 3u);
    // "new" becomes "NEW", and the two other values are dropped, so one value is left.
    cs.stringValue("new");
    EXPECT_EQ(texts(cs), std::vector<std::string>{"NEW"});

    auto loNode = nodeFromFile("LO", "a\\b\\c ");
    KelvoDicomDataLongString lo(loNode.get());
    lo.stringValue("new");
    // "c" comes back without the file's trailing pad space.
    EXPECT_EQ(texts(lo), (std::vector<std::string>{"new", "b", "c"}));
    EXPECT_EQ(joined(lo), "new\\b\\c");
}

TEST(CodeStrings, CopiesAndClones) {
    // The ten bytes are "1.2.3\4.5" plus a NUL pad, which is not part of the second UID.
    auto node = nodeFromFile("UI", std::string("1.2.3\\4.5\0", 10));
    KelvoDicomDataUID ui(node.get());
    KelvoDicomDataUID copy(ui);
    EXPECT_EQ(texts(copy), (std::vector<std::string>{"1.2.3", "4.5"}));
    // The clone is a new object owned by the caller. Its qtObjName shows that it is still a UID.
    std::unique_ptr<Kelvo_QTObj> clone(ui.clone());
    EXPECT_STREQ(static_cast<KelvoDicomDataUID*>(clone.get())->qtObjName(), "KelvoDicomDataUID");
    EXPECT_EQ(joined(*static_cast<KelvoDicomDataUID*>(clone.get())), "1.2.3\\4.5");

    // A text of spaces alone makes an invalid AE, and clone then returns null.
    KelvoDicomDataApplicationEntity spaces("    ");
    EXPECT_EQ(spaces.clone(), nullptr); // not valid
    // Spaces alone make only an application entity invalid.
    KelvoDicomDataLongString blankLong("    ");
    KelvoDicomDataShortString blankShort("    ");
    EXPECT_TRUE(blankLong.qtObjIsValid() && blankShort.qtObjIsValid());
    EXPECT_NE(std::unique_ptr<Kelvo_QTObj>(blankLong.clone()), nullptr);
    EXPECT_NE(std::unique_ptr<Kelvo_QTObj>(blankShort.clone()), nullptr);
    KelvoDicomDataApplicationEntity station("STATION");
    std::unique_ptr<Kelvo_QTObj> ae(station.clone());
    EXPECT_STREQ(static_cast<KelvoDicomDataApplicationEntity*>(ae.get())->stringValue(), "STATION");

    // AE, LO and SH take over any string value through its text and their own rule.
    KelvoDicomDataLongString lo("with\\backslash");
    KelvoDicomDataShortString sh;
    // copy takes the LO's text, and the SH rule turns the backslash into '_'. The resulting 14
    // characters fit within 16.
    sh.copy(lo);
    EXPECT_STREQ(sh.stringValue(), "with_backslash");
}

TEST(CodeStrings, GeneratedUIDs) {
    std::unique_ptr<KelvoDicomDataUID> a(KelvoDicomDataUID::generate("1.2.826.0.1.3680043.2"));
    // Two calls with one root must still yield distinct UIDs.
    std::unique_ptr<KelvoDicomDataUID> b(KelvoDicomDataUID::generate("1.2.826.0.1.3680043.2"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_STRNE(a->stringValue(), b->stringValue());
    // rfind at position 0 checks for a prefix: the root followed by a dot.
    EXPECT_EQ(std::string(a->stringValue()).rfind("1.2.826.0.1.3680043.2.", 0), 0u);
    EXPECT_LE(std::strlen(a->stringValue()), 64u);
    // Only digits and dots may appear in the generated UID.
    EXPECT_EQ(std::string(a->stringValue()).find_first_not_of("0123456789."), std::string::npos);
    // Without a root, generate still returns a UID that is valid.
    std::unique_ptr<KelvoDicomDataUID> rootless(KelvoDicomDataUID::generate(nullptr));
    ASSERT_NE(rootless, nullptr);
    EXPECT_TRUE(rootless->qtObjIsValid());
}

} // namespace
