// Tests of the image pixel view: defaults, windows, photometric and planar rules, sizes, rendering
// decisions and palettes.
#include "KelvoCoreVideoDataDescriptors.h"
#include "KelvoDicomDataImagePixel.h"
#include "KelvoDicomUtils.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::ScratchDir;

// Builds a node of the given VR from 16-bit values, used for the palette descriptors as US or SS.
KelvoDicomDataNode usNode(const char* vr, std::initializer_list<uint16_t> values) {
    KelvoDicomDataNode node(vr);
    for (uint16_t v : values)
        node.numberSet(0, &v);
    return node;
}

// The handle is disposed right after Value(), while the tests read the tables from the node later.
KelvoDicomDataNode owNode(const std::vector<uint8_t>& bytes) {
    KelvoDicomDataNode node("OW");
    Handle h = nullptr;
    PtrToHand(bytes.data(), &h, Size(bytes.size()));
    node.Value(h, 0);
    DisposeHandle(h);
    return node;
}

// A palette-colour view with the given red descriptor (green and blue the same) and tables.
void putPalette(KelvoDicomDataImagePixel& px, const char* vr, std::initializer_list<uint16_t> descriptor,
                const std::vector<uint8_t>& r, const std::vector<uint8_t>& g, const std::vector<uint8_t>& b) {
    // All three colour descriptors (0x1101 to 0x1103) get the same node; the tables go to 0x1201
    // to 0x1203.
    px.PhotoInterpretation("PALETTE COLOR");
    KelvoDicomDataNode d = usNode(vr, descriptor);
    for (uint16_t e : {0x1101, 0x1102, 0x1103})
        px.setProperty(e, vr, d);
    KelvoDicomDataNode red = owNode(r), green = owNode(g), blue = owNode(b);
    px.setProperty(0x1201, "OW", red);
    px.setProperty(0x1202, "OW", green);
    px.setProperty(0x1203, "OW", blue);
}

TEST(ImagePixel, NewViewIsEightBitMonochrome) {
    KelvoDicomDataImagePixel px;
    EXPECT_EQ(px.Error(), 0);
    EXPECT_STREQ(px.PhotoInterpretation(), "MONOCHROME2");
    EXPECT_EQ(px.PixelSamples(), 1);
    EXPECT_EQ(px.getUSValueProperty(0x0100), 8);
    EXPECT_EQ(px.getUSValueProperty(0x0101), 8);
    EXPECT_EQ(px.getUSValueProperty(0x0102), 7);
    EXPECT_FALSE(px.HasKey(0x0006));
    EXPECT_EQ(px.displayQuality(), 512u);
    EXPECT_EQ(px.pixelEncoding(), nullptr);
    EXPECT_FALSE(px.useWindowing());
    EXPECT_TRUE(px.isA("KelvoDicomDataImagePixel"));
    EXPECT_TRUE(px.isA("KelvoDicomDataSet"));
    px.setUSValueProperty(0x0100, 16);
    // 16 bits allocated on a monochrome view turn windowing on; RGB turns it off again.
    EXPECT_TRUE(px.useWindowing());
    px.PhotoInterpretation("RGB");
    EXPECT_FALSE(px.useWindowing());
}

TEST(ImagePixel, DefaultWindowComesFromBitsStored) {
    KelvoDicomDataImagePixel px;
    px.setUSValueProperty(0x0100, 16);
    px.setUSValueProperty(0x0101, 12);
    Kelvo_NumericalRange window;
    // Worked: 12 stored bits give centre 2^11 = 2048 and width 2^12 - 1 = 4095; windowRange gives
    // centres of ±2048 and widths from 1 to 4095.
    px.getWindowLevelsDefault(window);
    EXPECT_EQ(window.getStart(), 2048.0);
    EXPECT_EQ(window.getEnd(), 4095.0);
    int32_t cMax = 9, cMin = 9, wMax = 9, wMin = 9;
    px.windowRange(cMax, cMin, wMax, wMin);
    EXPECT_EQ(cMax, 2048);
    EXPECT_EQ(cMin, -2048);
    EXPECT_EQ(wMax, 4095);
    EXPECT_EQ(wMin, 1);
    Kelvo_NumericalRange centre, width;
    px.getWindowCenterRange(centre);
    EXPECT_EQ(centre.getStart(), -2048.0);
    EXPECT_EQ(centre.getEnd(), 2048.0);
    px.getWindowWidthRange(width);
    EXPECT_EQ(width.getStart(), 1.0);
    EXPECT_EQ(width.getEnd(), 4095.0);

    // Bits Stored 0, or more than the 16 allocated, counts as 16, as the drawer reads it.
    for (uint16_t stored : {0, 16, 17, 20, 32}) {
        px.setUSValueProperty(0x0101, stored);
        EXPECT_EQ(px.storedBits(), 16) << stored;
        px.getWindowLevelsDefault(window);
        // Counted as 16 bits: centre 2^15 = 32768, width 2^16 - 1 = 65535.
        EXPECT_EQ(window.getStart(), 32768.0) << stored;
        EXPECT_EQ(window.getEnd(), 65535.0) << stored;
        px.windowRange(cMax, cMin, wMax, wMin);
        EXPECT_EQ(cMax, 32768) << stored;
        EXPECT_EQ(cMin, -32768) << stored;
    }
    // 32 bits allocated and stored reach the top of the unsigned range without overflow.
    px.setUSValueProperty(0x0100, 32);
    px.setUSValueProperty(0x0101, 32);
    px.getWindowLevelsDefault(window);
    // 2^31 and 2^32 - 1 as doubles; the int32 outputs clamp to INT32_MAX and its negation.
    EXPECT_EQ(window.getStart(), 2147483648.0);
    EXPECT_EQ(window.getEnd(), 4294967295.0);
    px.windowRange(cMax, cMin, wMax, wMin);
    EXPECT_EQ(cMax, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(cMin, -std::numeric_limits<int32_t>::max());

    // Without windowing every output is reset.
    px.setUSValueProperty(0x0100, 8);
    px.getWindowLevelsDefault(window);
    EXPECT_EQ(window.getStart(), 0.0);
    EXPECT_EQ(window.getEnd(), 0.0);
    px.windowRange(cMax, cMin, wMax, wMin);
    EXPECT_EQ(cMax | cMin | wMax | wMin, 0);
}

TEST(ImagePixel, StoredWindowWidensTheRanges) {
    KelvoDicomDataImagePixel px;
    px.setUSValueProperty(0x0100, 16);
    px.setUSValueProperty(0x0101, 12);
    px.setStringValueProperty(0x1050, "40");
    px.setStringValueProperty(0x1051, "400");
    int32_t cMax, cMin, wMax, wMin;
    // The stored window 40/400 sets centres from -40 to 60 and widths up to 600, 1.5 × 400, in
    // place of the 12-bit defaults.
    px.windowRange(cMax, cMin, wMax, wMin);
    EXPECT_EQ(cMax, 60);
    EXPECT_EQ(cMin, -40);
    EXPECT_EQ(wMax, 600);
    EXPECT_EQ(wMin, 1);
    Kelvo_NumericalRange centre, width;
    px.getWindowCenterRange(centre);
    EXPECT_EQ(centre.getStart(), -40.0);
    EXPECT_EQ(centre.getEnd(), 60.0);
    px.getWindowWidthRange(width);
    EXPECT_EQ(width.getStart(), 1.0);
    EXPECT_EQ(width.getEnd(), 600.0);

    // A centre without a width is no window: the default one, and its ranges.
    px.RemoveKey(0x1051);
    px.windowRange(cMax, cMin, wMax, wMin);
    EXPECT_EQ(cMax, 2048);
    EXPECT_EQ(wMax, 4095);
    px.getWindowCenterRange(centre);
    EXPECT_EQ(centre.getEnd(), 2048.0);
    px.setStringValueProperty(0x1051, "400");

    // Several values: the first one counts.
    px.setStringValueProperty(0x1050, "100\\300");
    Kelvo_NumericalRange window;
    px.getWindowLevelsDefault(window);
    EXPECT_EQ(window.getStart(), 100.0);
}

// Malformed or extreme window texts must give clamped, defined bounds.
TEST(ImagePixel, HostileWindowTextsStayDefined) {
    struct Case {
        const char* centre;
        const char* width;
        int32_t cMax, cMin, wMax;
    };
    const int32_t big = std::numeric_limits<int32_t>::max();
    // A width that is no number or not above 0 is no window: the 8 bits stored give 128 / 255.
    const Case cases[] = {
        {"nan", "nan", 128, -128, 255},
        {"1e300", "1e300", big, -big, big},
        {"-1e300", "-inf", 128, -128, 255},
        {"", "abc", 128, -128, 255},
        {"2147483000", "10", big, -2147483000, 15},
    };
    for (const Case& c : cases) {
        KelvoDicomDataImagePixel px;
        px.setUSValueProperty(0x0100, 16);
        px.setStringValueProperty(0x1050, c.centre);
        px.setStringValueProperty(0x1051, c.width);
        int32_t cMax, cMin, wMax, wMin;
        px.windowRange(cMax, cMin, wMax, wMin);
        EXPECT_EQ(cMax, c.cMax) << c.centre;
        EXPECT_EQ(cMin, c.cMin) << c.centre;
        EXPECT_EQ(wMax, c.wMax) << c.width;
        Kelvo_NumericalRange centre;
        px.getWindowCenterRange(centre); // must not trap under the sanitizers
        px.getWindowWidthRange(centre);
    }
}

// Without a usable window in the file, the default covers the values the samples can take once
// sign-extended and rescaled; empty elements count as absent, a width of 0, less or no number as
// no window, a slope of 0 or no number as no rescale. The ranges for a window user interface keep
// the scale of the stored values.
TEST(ImagePixel, DefaultWindowCoversTheModalityValues) {
    // absent leaves the element unset, unlike "" which sets an empty value.
    const char* absent = nullptr;
    struct Case {
        uint16_t stored;
        bool isSigned;
        const char *slope, *intercept, *centre, *width;
        double expectCentre, expectWidth;
    } cases[] = {
        {12, false, absent, absent, absent, absent, 2048, 4095},
        {16, true, absent, absent, absent, absent, 0, 65535},
        {11, true, absent, absent, absent, absent, 0, 2047},
        {12, false, "1", "-1024", absent, absent, 1024, 4095},
        {13, true, "-3", "500", absent, absent, 500, 3 * 8191.0},
        {12, false, "0.5", "-7", absent, absent, 1017, 2047.5},
        {12, false, "", "", absent, absent, 2048, 4095},
        {12, false, "", "-1024", absent, absent, 1024, 4095},
        {12, false, "0", "-1024", absent, absent, 2048, 4095},
        {12, false, "abc", "-1024", absent, absent, 2048, 4095},
        {12, false, "2", "", absent, absent, 4096, 8190},
        {12, false, absent, absent, "", "", 2048, 4095},
        {12, false, absent, absent, "0", "0", 2048, 4095},
        {16, true, "1", "-1024", "40", "0", -1024, 65535},
        {12, false, absent, absent, "40", "-400", 2048, 4095},
        {12, false, absent, absent, "40", "nan", 2048, 4095},
        {12, false, absent, absent, "40", "abc", 2048, 4095},
        {12, false, absent, absent, "", "400", 2048, 4095},
        {12, false, absent, absent, "nan", "400", 2048, 4095},
        {12, false, absent, absent, absent, "400", 2048, 4095},
        {12, false, absent, absent, "40", "", 2048, 4095},
        {12, false, absent, absent, "40", absent, 2048, 4095},
        {12, false, absent, absent, "inf", "400", 2048, 4095},
        {12, false, absent, absent, "40", "1e309", 2048, 4095},
        {16, false, "1e305", "0", absent, absent, 32768, 65535},
        {16, true, "-1e305", "7", absent, absent, 0, 65535},
        {12, false, absent, absent, "40", "0.5", 40, 0.5},
        {12, true, "2", "100", "40", "400", 40, 400},
    };
    // Worked: 12 unsigned bits with slope 0.5 and intercept -7 give centre 2048 × 0.5 - 7 = 1017
    // and width 4095 × 0.5 = 2047.5; 13 signed bits with slope -3 give centre 0 × -3 + 500 = 500
    // and width 8191 × 3. A usable stored window (40/400, 40/0.5) is used as it is; a slope of
    // ±1e305 leaves the unscaled default.
    for (const Case& c : cases) {
        KelvoDicomDataImagePixel px;
        px.setUSValueProperty(0x0100, 16);
        px.setUSValueProperty(0x0101, c.stored);
        // High bit is set to stored - 1 so the three bit counts agree.
        px.setUSValueProperty(0x0102, uint16_t(c.stored - 1));
        px.isTwoComplement(c.isSigned);
        const std::pair<uint16_t, const char*> texts[] = {
            {0x1053, c.slope}, {0x1052, c.intercept}, {0x1050, c.centre}, {0x1051, c.width}};
        std::string what = std::to_string(c.stored) + (c.isSigned ? " signed" : " unsigned");
        for (const auto& [element, text] : texts) {
            if (text) px.setStringValueProperty(element, text);
            what += std::string(" '") + (text ? text : "-") + "'";
        }
        Kelvo_NumericalRange window;
        px.getWindowLevelsDefault(window);
        EXPECT_DOUBLE_EQ(window.getStart(), c.expectCentre) << what;
        EXPECT_DOUBLE_EQ(window.getEnd(), c.expectWidth) << what;
    }
    // A signed CT without a window: drawn about its intercept, while the ranges offered for the
    // window stay those of 16 stored bits.
    KelvoDicomDataImagePixel ct;
    ct.setUSValueProperty(0x0100, 16);
    ct.setUSValueProperty(0x0101, 16);
    ct.isTwoComplement(true);
    ct.Slope(1.0f);
    ct.Intercept(-1024.0f);
    int32_t cMax, cMin, wMax, wMin;
    // The ranges stay those of 16 stored bits, ±32768 and 65535, although the default window is
    // rescaled.
    ct.windowRange(cMax, cMin, wMax, wMin);
    EXPECT_EQ(cMax, 32768);
    EXPECT_EQ(cMin, -32768);
    EXPECT_EQ(wMax, 65535);
    // 8 bits allocated: not windowed, no default.
    ct.setUSValueProperty(0x0100, 8);
    // The range starts at (1, 2) so that its reset to 0 shows.
    Kelvo_NumericalRange window(1, 2);
    ct.getWindowLevelsDefault(window);
    EXPECT_EQ(window.getEnd(), 0.0);
}

// The modality transform the frames take: the slope's own value and an intercept, or none.
TEST(ImagePixel, ModalityRescaleLeavesOutWhatSaysNothing) {
    struct Case {
        const char *slope, *intercept;
        bool rescale;
        double slopeValue, interceptValue;
    } cases[] = {
        {nullptr, nullptr, false, 1, 0}, {"", "", false, 1, 0},
        {"1", "0", false, 1, 0},         {"", "-1024", true, 1, -1024},
        {nullptr, "5", true, 1, 5},      {"2", nullptr, true, 2, 0},
        {"2", "", true, 2, 0},           {"2", "abc", true, 2, 0},
        {"0", "-1024", false, 1, 0},     {" -0 ", "3", false, 1, 0},
        {"nan", "3", false, 1, 0},       {"inf", "3", false, 1, 0},
        {"abc", "3", false, 1, 0},       {"-0.5", "1e3", true, -0.5, 1000},
    };
    for (const Case& c : cases) {
        KelvoDicomDataImagePixel px;
        px.setUSValueProperty(0x0100, 16);
        if (c.slope) px.setStringValueProperty(0x1053, c.slope);
        if (c.intercept) px.setStringValueProperty(0x1052, c.intercept);
        double slope = 9, intercept = 9;
        // Slope 1 with intercept 0 gives false; an empty slope counts as 1; a zero, negative zero,
        // NaN, infinite or non-numeric slope gives false and outputs 1 and 0 even beside an
        // intercept; an empty or non-numeric intercept counts as 0.
        EXPECT_EQ(px.modalityRescale(slope, intercept), c.rescale) << (c.slope ? c.slope : "-");
        EXPECT_EQ(slope, c.slopeValue) << (c.slope ? c.slope : "-");
        EXPECT_EQ(intercept, c.interceptValue) << (c.intercept ? c.intercept : "-");
        // The accessors keep answering what the elements say.
        EXPECT_EQ(px.useRescaleIntercept(), c.slope || c.intercept);
    }
}

TEST(ImagePixel, SettingTheDefaultWindowStoresWholeNumbersUnlessNarrowerThanOne) {
    KelvoDicomDataImagePixel px;
    px.setWindowLevelsDefault(Kelvo_NumericalRange(7, 7));
    EXPECT_FALSE(px.HasKey(0x1050));
    // Values are cut toward zero, 40.9 to "40" and -400.7 to "-400"; the negative width is stored
    // as given.
    px.setWindowLevelsDefault(Kelvo_NumericalRange(40.9, -400.7));
    EXPECT_STREQ(px.getStringValueProperty(0x1050), "40");
    EXPECT_STREQ(px.getStringValueProperty(0x1051), "-400");
    // A width beyond 32 bits is stored at the largest; a centre or width that is no finite number
    // is refused (-50) and stores nothing.
    px.setWindowLevelsDefault(Kelvo_NumericalRange(-3, 1e20));
    EXPECT_STREQ(px.getStringValueProperty(0x1050), "-3");
    EXPECT_STREQ(px.getStringValueProperty(0x1051), "2147483647");
    // Each refusal leaves the earlier "-3" and "2147483647" in place.
    for (const auto& [centre, width] : {std::pair{std::nan(""), 100.0}, std::pair{5.0, HUGE_VAL}}) {
        px.setWindowLevelsDefault(Kelvo_NumericalRange(centre, width));
        EXPECT_EQ(px.Error(), paramErr);
        EXPECT_STREQ(px.getStringValueProperty(0x1050), "-3");
        EXPECT_STREQ(px.getStringValueProperty(0x1051), "2147483647");
    }
    // A window narrower than 1 (dose units) would truncate to no window: it is kept exactly, and
    // reads back as it was set.
    px.PhotoInterpretation("MONOCHROME2");
    px.setUSValueProperty(0x0100, 16);
    px.setUSValueProperty(0x0101, 12);
    // Every width here is below 1, so each pair is stored with its fractions and reads back equal
    // as doubles.
    const double windows[][2] = {{0.108, 0.215}, {-3.5e-5, 1e-6}, {12.75, 0.999}};
    for (const auto& w : windows) {
        px.setWindowLevelsDefault(Kelvo_NumericalRange(w[0], w[1]));
        Kelvo_NumericalRange back;
        px.getWindowLevelsDefault(back);
        EXPECT_EQ(back.getStart(), w[0]) << px.getStringValueProperty(0x1050);
        EXPECT_EQ(back.getEnd(), w[1]) << px.getStringValueProperty(0x1051);
    }
    EXPECT_STREQ(px.getStringValueProperty(0x1051), "0.999");
}

TEST(ImagePixel, SamplesPlanarAndPhotometricRules) {
    struct Case {
        uint16_t samples;
        uint16_t stored;
        bool planar;
    };
    // Only 1, 3 and 4 samples are taken; 0, 2 and 5 leave 1. With 3 or 4 the planar element is
    // present as 0 despite the earlier PlanarConfiguration(1); with 1 sample it is absent.
    const Case cases[] = {{1, 1, false}, {2, 1, false}, {3, 3, true},
                          {4, 4, true},  {0, 1, false}, {5, 1, false}};
    for (const Case& c : cases) {
        KelvoDicomDataImagePixel px;
        px.PlanarConfiguration(1);
        px.PixelSamples(c.samples);
        EXPECT_EQ(px.PixelSamples(), c.stored) << c.samples;
        EXPECT_EQ(px.HasKey(0x0006), c.planar) << c.samples;
        if (c.planar) {
            EXPECT_EQ(px.PlanarConfiguration(), 0);
        }
    }
    KelvoDicomDataImagePixel px;
    // A planar value of 7 reads back as 0.
    px.PlanarConfiguration(7);
    EXPECT_EQ(px.PlanarConfiguration(), 0);
    px.PhotoInterpretation("RGB");
    EXPECT_EQ(px.PixelSamples(), 3);
    // An unknown name or null is refused with -50, and RGB stays.
    px.PhotoInterpretation("NOT A NAME");
    EXPECT_EQ(px.Error(), -50);
    px.PhotoInterpretation(nullptr);
    EXPECT_EQ(px.Error(), -50);
    EXPECT_STREQ(px.PhotoInterpretation(), "RGB");

    for (const char* ok : {"LIN", "LOG", "DISP"}) {
        px.PixelIntensityRelationShip(ok);
        EXPECT_EQ(px.Error(), 0);
        EXPECT_STREQ(px.PixelIntensityRelationShip(), ok);
    }
    // Only the upper-case names are taken; "lin" is refused and DISP stays.
    px.PixelIntensityRelationShip("lin");
    EXPECT_EQ(px.Error(), -50);
    EXPECT_STREQ(px.PixelIntensityRelationShip(), "DISP");
}

TEST(ImagePixel, FramesRescaleAndRepresentation) {
    KelvoDicomDataImagePixel px;
    EXPECT_EQ(px.FramesCount(), 1);
    // 0 frames is refused and writes nothing; 12 is written as "12"; a stored "0" or "-4" reads
    // back as 1.
    px.FramesCount(0);
    EXPECT_EQ(px.Error(), -50);
    EXPECT_FALSE(px.HasKey(0x0008));
    px.FramesCount(12);
    EXPECT_STREQ(px.getStringValueProperty(0x0008), "12");
    EXPECT_EQ(px.FramesCount(), 12);
    px.setStringValueProperty(0x0008, "0");
    EXPECT_EQ(px.FramesCount(), 1);
    px.setStringValueProperty(0x0008, "-4");
    EXPECT_EQ(px.FramesCount(), 1);

    // With neither element present the accessors read 0 for both intercept and slope.
    EXPECT_FALSE(px.useRescaleIntercept());
    EXPECT_EQ(px.Intercept(), 0.0);
    EXPECT_EQ(px.Slope(), 0.0);
    px.Intercept(-1024.0f);
    // The intercept is written in "%f" form.
    EXPECT_STREQ(px.getStringValueProperty(0x1052), "-1024.000000");
    EXPECT_TRUE(px.useRescaleIntercept());
    EXPECT_EQ(px.Intercept(), -1024.0);
    px.Slope(0.5f);
    EXPECT_EQ(px.Slope(), 0.5);
    // A value whose "%f" form is too long for a decimal string is written shorter.
    px.Slope(1e20f);
    EXPECT_LE(std::strlen(px.getStringValueProperty(0x1053)), 16u);
    EXPECT_NEAR(px.Slope(), 1e20, 1e14);
    // An infinite slope is refused with -50, and the earlier 1e20 stays.
    px.Slope(std::numeric_limits<float>::infinity());
    EXPECT_EQ(px.Error(), -50);
    EXPECT_NEAR(px.Slope(), 1e20, 1e14);

    EXPECT_FALSE(px.isTwoComplement());
    px.isTwoComplement(true);
    EXPECT_TRUE(px.isTwoComplement());
    EXPECT_EQ(px.getUSValueProperty(0x0103), 1);
}

TEST(ImagePixel, NodeAccessorsWantAValidNode) {
    KelvoDicomDataImagePixel px;
    // A null or invalid node is refused with -50.
    px.WindowCenter(nullptr);
    EXPECT_EQ(px.Error(), -50);
    KelvoDicomDataNode invalid;
    px.WindowWidth(&invalid);
    EXPECT_EQ(px.Error(), -50);
    KelvoDicomDataNode ds("DS");
    ds.strValue("100\\200");
    px.WindowCenter(&ds);
    EXPECT_EQ(px.Error(), 0);
    // The DS text keeps its backslash-separated values.
    EXPECT_STREQ(px.getStringValueProperty(0x1050), "100\\200");
    KelvoDicomDataNode at("AT");
    AttributeTagRecord tag{0x0018, 0x1063};
    at.atValueSet(&tag, -1);
    // The AT node goes under element 0x0009 and reads back the same group and element.
    px.FrameIncrementPointer(&at);
    KelvoDicomDataNode back;
    px.getProperty(0x0009, back);
    AttributeTagRecord got{};
    back.atValueGet(&got, 0);
    EXPECT_EQ(got.group, 0x0018);
    EXPECT_EQ(got.element, 0x1063);
}

TEST(ImagePixel, SizesAreCheckedAgainstSixteenAndThirtyTwoBits) {
    KelvoDicomDataImagePixel px;
    Kelvo_Size size(640.7, 480.2);
    // Sizes are cut toward zero: 640.7 × 480.2 gives 640 columns (0x0011) and 480 rows (0x0010);
    // imageSize() returns a new Kelvo_Size that the caller deletes.
    px.imageSize(&size);
    Kelvo_Size* back = px.imageSize();
    EXPECT_EQ(back->width(), 640.0);
    EXPECT_EQ(back->height(), 480.0);
    delete back;
    // 65536 is beyond 16 bits, -1 negative, NaN no number, 1e300 out of range; each is refused
    // with -50 and the columns stay 640.
    for (Kelvo_Size bad :
         {Kelvo_Size(65536, 1), Kelvo_Size(-1, 1), Kelvo_Size(std::nan(""), 1), Kelvo_Size(1, 1e300)}) {
        px.imageSize(&bad);
        EXPECT_EQ(px.Error(), -50);
        EXPECT_EQ(px.getUSValueProperty(0x0011), 640);
    }
    Kelvo_Size edge(65535, 65535);
    px.imageSize(&edge);
    EXPECT_EQ(px.getUSValueProperty(0x0011), 65535);
    // A null size writes zero rows and columns.
    px.imageSize(nullptr);
    EXPECT_EQ(px.getUSValueProperty(0x0011), 0);
    EXPECT_EQ(px.getUSValueProperty(0x0010), 0);

    px.setUSValueProperty(0x0010, 100);
    px.setUSValueProperty(0x0011, 200);
    px.setUSValueProperty(0x0100, 12); // 12 bits allocated count as one byte
    EXPECT_EQ(px.size(), 20000u);
    px.setUSValueProperty(0x0100, 16);
    px.PixelSamples(3);
    // 16 bits and 3 samples: 100 × 200 × 2 × 3 = 120000; size8Bit counts one byte per sample,
    // 60000.
    EXPECT_EQ(px.size(), 120000u);
    EXPECT_EQ(px.size8Bit(), 60000u);
    // Beyond 32 bits there is no frame size.
    px.setUSValueProperty(0x0010, 65535);
    px.setUSValueProperty(0x0011, 65535);
    px.setUSValueProperty(0x0100, 64);
    EXPECT_EQ(px.size(), 0u);
    EXPECT_EQ(px.Error(), -50);
    EXPECT_EQ(px.size8Bit(), 0u);
    px.PixelSamples(1);
    EXPECT_EQ(px.size8Bit(), 65535u * 65535u);
}

TEST(ImagePixel, RenderingDecisionsFollowTheEncoding) {
    struct Case {
        const char* uid; // null: no encoding
        const char* photometric;
        uint16_t bitsAllocated;
        bool invert;
        bool swap;
    };
    // Inversion is expected for MONOCHROME2 drawn here, not for MONOCHROME1 nor for encodings a
    // platform codec draws (4.50, 4.90); byte swapping only for the big-endian 1.2.840.10008.1.2.2
    // with 16 bits allocated, not 8.
    const Case cases[] = {
        {nullptr, "MONOCHROME2", 16, true, false},
        {nullptr, "MONOCHROME1", 16, false, false},
        {"1.2.840.10008.1.2.2", "MONOCHROME2", 16, true, true},
        {"1.2.840.10008.1.2.2", "MONOCHROME2", 8, true, false},
        {"1.2.840.10008.1.2.1", "MONOCHROME2", 16, true, false},
        {"1.2.840.10008.1.2.4.50", "MONOCHROME2", 8, false, false},  // drawn by a platform codec
        {"1.2.840.10008.1.2.4.70", "MONOCHROME2", 16, true, false},  // lossless JPEG is ours
        {"1.2.840.10008.1.2.4.90", "MONOCHROME2", 16, false, false}, // JPEG 2000
    };
    for (const Case& c : cases) {
        KelvoDicomDataImagePixel px;
        px.PhotoInterpretation(c.photometric);
        px.setUSValueProperty(0x0100, c.bitsAllocated);
        // pixelEncoding() returns a reference, so the transfer syntax entry is assigned through
        // it; null means no encoding.
        px.pixelEncoding() = c.uid ? DicmDict_XFerSyntax(c.uid) : nullptr;
        EXPECT_EQ(px.needInversionForPhotoInterpretation(), c.invert) << (c.uid ? c.uid : "none");
        EXPECT_EQ(px.needByteSwapping(), c.swap) << (c.uid ? c.uid : "none");
    }
}

TEST(ImagePixel, PaletteDescriptorOfZeroEntriesRoundTrips) {
    KelvoDicomDataImagePixel px;
    // 65536 entries of 16 bits are 131072 bytes per table; each table gets its own pattern so a
    // mix-up shows.
    std::vector<uint8_t> r(131072), g(131072), b(131072);
    for (size_t i = 0; i < r.size(); ++i) {
        r[i] = uint8_t(i);
        g[i] = uint8_t(i >> 8);
        b[i] = uint8_t(~i);
    }
    // A first descriptor value of 0 stands for 65536 entries, as entries() confirms below.
    putPalette(px, "US", {0, 0, 16}, r, g, b);
    ASSERT_TRUE(px.hasColorPalette());
    KelvoDicomPixelLut* lut = px.colorPalette();
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(px.Error(), 0);
    EXPECT_EQ(lut->entries(), 65536u);
    EXPECT_EQ(lut->bitsPerEntry(), 16);
    EXPECT_EQ(lut->firstMappedValue(), 0u);
    EXPECT_FALSE(lut->hasAlpha());
    EXPECT_EQ(std::memcmp(lut->lutData(kDicomLutBlue), b.data(), b.size()), 0);

    KelvoDicomDataImagePixel out;
    out.PhotoInterpretation("PALETTE COLOR");
    // Written back, the descriptors stay US 0, 0, 16, and with no alpha there is no 0x1104
    // descriptor.
    out.colorPalette(lut);
    EXPECT_EQ(out.Error(), 0);
    for (uint16_t e : {0x1101, 0x1102, 0x1103}) {
        KelvoDicomDataNode d;
        out.getProperty(e, d);
        EXPECT_STREQ(d.VR(), "US");
        ASSERT_EQ(d.valueCount(), 3) << std::hex << e;
        EXPECT_EQ(d.usValue(0), 0);
        EXPECT_EQ(d.usValue(1), 0);
        EXPECT_EQ(d.usValue(2), 16);
    }
    EXPECT_FALSE(out.HasKey(0x1104));
    KelvoDicomPixelLut* again = out.colorPalette();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->entries(), 65536u);
    EXPECT_EQ(std::memcmp(again->lutData(kDicomLutRed), r.data(), r.size()), 0);
    // Both palettes belong to the caller.
    delete again;
    delete lut;
}

TEST(ImagePixel, SignedDescriptorsAndAlphaPalettes) {
    KelvoDicomDataImagePixel px;
    std::vector<uint8_t> t(512, 7);
    // uint16_t(-100) puts -100's bit pattern into the SS descriptor; firstMappedValue is compared
    // after a cast to int32_t.
    putPalette(px, "SS", {256, uint16_t(-100), 16}, t, t, t);
    KelvoDicomPixelLut* lut = px.colorPalette();
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(int32_t(lut->firstMappedValue()), -100);

    // Written back from a signed image, the descriptor keeps SS and the signed first value.
    KelvoDicomDataImagePixel out;
    out.PhotoInterpretation("PALETTE COLOR");
    out.isTwoComplement(true);
    // With isTwoComplement set, the descriptor is written as SS.
    out.colorPalette(lut);
    KelvoDicomDataNode d;
    out.getProperty(0x1101, d);
    EXPECT_STREQ(d.VR(), "SS");
    EXPECT_EQ(d.shortValue(1), -100);
    delete lut;

    // An alpha table makes a 32-bit, four-table palette of 8-bit entries.
    std::vector<uint8_t> a(256, 0x80);
    KelvoDicomDataNode alpha = owNode(a);
    px.setProperty(0x1204, "OW", alpha);
    lut = px.colorPalette();
    ASSERT_NE(lut, nullptr);
    EXPECT_TRUE(lut->hasAlpha());
    // 256 alpha bytes give 8-bit entries, and writing the palette back adds a US alpha descriptor
    // of three values and the alpha table.
    EXPECT_EQ(lut->bitsPerEntry(), 8);
    EXPECT_EQ(lut->lutData(kDicomLutAlpha)[255], 0x80);
    KelvoDicomDataImagePixel withAlpha;
    withAlpha.PhotoInterpretation("PALETTE COLOR");
    withAlpha.colorPalette(lut);
    KelvoDicomDataNode ad;
    withAlpha.getProperty(0x1104, ad);
    EXPECT_STREQ(ad.VR(), "US");
    EXPECT_EQ(ad.valueCount(), 3);
    EXPECT_TRUE(withAlpha.HasKey(0x1204));
    delete lut;
}

TEST(ImagePixel, DamagedPalettesAreRefusedOrReported) {
    // A table shorter than its descriptor: the palette is made, its tail is zero, -50 says so.
    KelvoDicomDataImagePixel shortTable;
    std::vector<uint8_t> full(256, 9), half(128, 5);
    // Green has 128 bytes against 256 entries of 8 bits.
    putPalette(shortTable, "US", {256, 0, 8}, full, half, full);
    KelvoDicomPixelLut* lut = shortTable.colorPalette();
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(shortTable.Error(), -50);
    EXPECT_EQ(lut->lutData(kDicomLutGreen)[127], 5);
    EXPECT_EQ(lut->lutData(kDicomLutGreen)[128], 0);
    delete lut;

    struct Case {
        std::initializer_list<uint16_t> descriptor;
    };
    // 12 bits per entry, or a descriptor of only two values, is refused: null and -50.
    const Case cases[] = {{{256, 0, 12}}, {{256, 0}}};
    for (const Case& c : cases) {
        KelvoDicomDataImagePixel px;
        putPalette(px, "US", c.descriptor, full, full, full);
        EXPECT_EQ(px.colorPalette(), nullptr);
        EXPECT_EQ(px.Error(), -50);
    }

    // Not a palette image: nothing is written.
    KelvoDicomDataImagePixel mono;
    KelvoDicomPixelLut table(256, 8, false);
    mono.colorPalette(&table);
    EXPECT_FALSE(mono.HasKey(0x1101));
    // A palette given to a monochrome view is not written, and none reads back.
    EXPECT_EQ(mono.colorPalette(), nullptr);
}

TEST(ImagePixel, RealPaletteMatchesTheReferenceReader) {
    // The "hot iron" colour palette shipped with pydicom: its descriptor, tables and pydicom's
    // own colour for each of the 256 indices.
    const std::string palette = "/usr/lib/python3/dist-packages/pydicom/data/palettes/hotiron.dcm";
    // Skips when the pydicom palette file is absent.
    if (!std::ifstream(palette).good()) GTEST_SKIP() << "pydicom palettes not installed";
    ScratchDir dir("kelvo-palette");
    const std::string blob = dir.file("palette.bin");
    // The script writes the descriptor as three little-endian 16-bit values, then for red, green
    // and blue a 32-bit length and that many bytes, then pydicom's RGB bytes for indices 0 to 255.
    const std::string script =
        "import struct,sys,numpy as np,pydicom\n"
        "from pydicom.pixel_data_handlers.util import apply_color_lut\n"
        "ds=pydicom.dcmread(sys.argv[1]); out=open(sys.argv[2],'wb')\n"
        "out.write(struct.pack('<3H',*ds.RedPaletteColorLookupTableDescriptor))\n"
        "for k in ('Red','Green','Blue'):\n"
        "  d=ds[k+'PaletteColorLookupTableData'].value; out.write(struct.pack('<I',len(d))+d)\n"
        "out.write(apply_color_lut(np.arange(256,dtype=np.uint8),ds).astype(np.uint8).tobytes())\n";
    testsupport::writeFile(dir.file("p.py"), script);
    int status = 0;
    testsupport::run("/usr/bin/python3 " + dir.file("p.py") + " " + palette + " " + blob, &status);
    // Any python failure stops the test here.
    ASSERT_EQ(status, 0);
    const std::string bytes = testsupport::readFile(blob);
    ASSERT_GE(bytes.size(), 6u);
    uint16_t descriptor[3];
    std::memcpy(descriptor, bytes.data(), 6);
    size_t at = 6;
    std::vector<uint8_t> tables[3];
    for (auto& t : tables) {
        uint32_t n = 0;
        std::memcpy(&n, bytes.data() + at, 4);
        t.assign(bytes.begin() + long(at + 4), bytes.begin() + long(at + 4 + n));
        at += 4 + n;
    }
    // at now points at the RGB triples, so 256 × 3 bytes must remain.
    ASSERT_EQ(bytes.size(), at + 256 * 3);

    KelvoDicomDataImagePixel px;
    putPalette(px, "US", {descriptor[0], descriptor[1], descriptor[2]}, tables[0], tables[1], tables[2]);
    KelvoDicomPixelLut* lut = px.colorPalette();
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(px.Error(), 0);
    uint8_t indices[256], rgb[256 * 3];
    for (int i = 0; i < 256; ++i)
        indices[i] = uint8_t(i);
    // With no alpha table each index gives three bytes, the layout pydicom wrote.
    lut->applyLutsToDataARGB(indices, rgb, 256);
    EXPECT_EQ(std::memcmp(rgb, bytes.data() + at, sizeof rgb), 0);
    delete lut;
}

TEST(ImagePixel, ImageDescriptionByPhotometricAndEncoding) {
    struct Case {
        const char* photometric;
        uint16_t planar;
        uint16_t bitsAllocated;
        const char* uid;
        uint32_t format;
        int16_t depth;
    };
    const Case cases[] = {
        {"MONOCHROME2", 0, 8, nullptr, FOUR_CHAR_CODE("raw "), 40},
        {"MONOCHROME1", 0, 16, nullptr, FOUR_CHAR_CODE("raw "), 40},
        {"RGB", 1, 8, nullptr, FOUR_CHAR_CODE("8BPS"), 24},
        {"RGB", 0, 8, nullptr, FOUR_CHAR_CODE("raw "), 24},
        {"CMYK", 0, 8, nullptr, FOUR_CHAR_CODE("cmyk"), 32},
        {"YBR_FULL_422", 0, 8, nullptr, FOUR_CHAR_CODE("2vuy"), 24},
        {"YBR_FULL_422", 0, 16, nullptr, FOUR_CHAR_CODE("v216"), 24},
        {"YBR_FULL", 0, 8, nullptr, FOUR_CHAR_CODE("raw "), 24},
        {"RGB", 1, 8, "1.2.840.10008.1.2.4.50", FOUR_CHAR_CODE("jpeg"), 24},
        {"MONOCHROME2", 0, 16, "1.2.840.10008.1.2.4.90", FOUR_CHAR_CODE("mjp2"), 40},
        {"MONOCHROME2", 0, 16, "1.2.840.10008.1.2.4.91", FOUR_CHAR_CODE("mjp2"), 40},
        {"RGB", 1, 8, "1.2.840.10008.1.2.5", FOUR_CHAR_CODE("8BPS"), 24}, // RLE is not a platform codec
    };
    for (const Case& c : cases) {
        KelvoDicomDataImagePixel px;
        px.PhotoInterpretation(c.photometric);
        px.PlanarConfiguration(c.planar);
        px.setUSValueProperty(0x0100, c.bitsAllocated);
        px.setUSValueProperty(0x0010, 3);
        px.setUSValueProperty(0x0011, 5);
        // displayQuality goes into qtSpatialQuality; width comes from columns (5), height from
        // rows (3).
        px.displayQuality() = 700;
        px.pixelEncoding() = c.uid ? DicmDict_XFerSyntax(c.uid) : nullptr;
        Kelvo_ImgDesc* desc = px.ImageParams();
        ASSERT_NE(desc, nullptr) << c.photometric;
        // Planar RGB gives "8BPS", interleaved "raw ", YBR_FULL_422 "2vuy" at 8 bits and "v216" at
        // 16, baseline JPEG "jpeg", JPEG 2000 "mjp2"; RLE keeps "8BPS".
        EXPECT_EQ(desc->dataFormat(), c.format) << c.photometric << " " << (c.uid ? c.uid : "");
        EXPECT_EQ(desc->qtDepth(), c.depth) << c.photometric;
        EXPECT_EQ(desc->qtWidth(), 5);
        EXPECT_EQ(desc->qtHeight(), 3);
        EXPECT_EQ(desc->qtSpatialQuality(), 700u);
        EXPECT_EQ(desc->qtFrameCount(), 1);
        // 15 pixels times the samples: one byte per sample even at 16 bits allocated.
        EXPECT_EQ(desc->qtDataSize(), int32_t(px.PixelSamples()) * 15);
        delete desc;
    }
}

TEST(ImagePixel, ImageDescriptionOfPalettesAndOversizedFrames) {
    KelvoDicomDataImagePixel px;
    std::vector<uint8_t> t(256, 1);
    putPalette(px, "US", {256, 0, 8}, t, t, t);
    px.setUSValueProperty(0x0010, 10);
    px.setUSValueProperty(0x0011, 20);
    Kelvo_ImgDesc* desc = px.ImageParams();
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc->qtDepth(), 24);
    // 10 rows × 20 columns is 200 pixels at 3 bytes, 600; with the alpha table below, 4 bytes
    // each, 800.
    EXPECT_EQ(desc->qtDataSize(), 600);
    delete desc;
    KelvoDicomDataNode alpha = owNode(t);
    px.setProperty(0x1204, "OW", alpha);
    desc = px.ImageParams();
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc->qtDepth(), 32);
    EXPECT_EQ(desc->qtDataSize(), 800);
    delete desc;
    // Three samples that come with a palette are the colour they hold: the palette maps indices.
    for (const char* colour : {"RGB", "YBR_FULL"}) {
        px.PhotoInterpretation(colour);
        desc = px.ImageParams();
        ASSERT_NE(desc, nullptr);
        EXPECT_EQ(desc->qtDepth(), 24) << colour;
        EXPECT_EQ(desc->qtDataSize(), 600) << colour;
        delete desc;
    }

    // Edges beyond the description's 16-bit fields cannot be described.
    KelvoDicomDataImagePixel wide;
    // 40000 columns exceed 32767, so no description is made and -50 is set.
    wide.setUSValueProperty(0x0011, 40000);
    wide.setUSValueProperty(0x0010, 10);
    EXPECT_EQ(wide.ImageParams(), nullptr);
    EXPECT_EQ(wide.Error(), -50);
}

TEST(ImagePixel, DescriptionBackIntoTheView) {
    struct Case {
        int16_t depth;
        uint16_t samples;
        uint16_t bits;
    };
    // Each depth maps back to samples and bits: 40 to 1 × 8 MONOCHROME2, 24 to 3 × 8, 32 to 4 × 8,
    // 16 to 1 × 16, 8 to 1 × 8.
    const Case cases[] = {{40, 1, 8}, {24, 3, 8}, {32, 4, 8}, {16, 1, 16}, {8, 1, 8}};
    for (const Case& c : cases) {
        Kelvo_ImgDesc desc;
        desc.qtWidth(64);
        desc.qtHeight(32);
        desc.qtDepth(c.depth);
        desc.qtSpatialQuality(300);
        KelvoDicomDataImagePixel px;
        px.ImageParams(&desc);
        EXPECT_EQ(px.Error(), 0);
        EXPECT_EQ(px.getUSValueProperty(0x0011), 64);
        EXPECT_EQ(px.getUSValueProperty(0x0010), 32);
        EXPECT_EQ(px.PixelSamples(), c.samples) << c.depth;
        EXPECT_EQ(px.getUSValueProperty(0x0100), c.bits) << c.depth;
        EXPECT_EQ(px.getUSValueProperty(0x0101), c.bits) << c.depth;
        // High bit is always bits - 1.
        EXPECT_EQ(px.getUSValueProperty(0x0102), c.bits - 1) << c.depth;
        EXPECT_EQ(px.displayQuality(), 300u);
        if (c.depth == 40) {
            EXPECT_STREQ(px.PhotoInterpretation(), "MONOCHROME2");
        }
        // Colour reads back as the same depth.
        if (c.samples != 1) {
            // Only colour depths are read back, after choosing RGB or CMYK to match the samples.
            px.PhotoInterpretation(c.samples == 3 ? "RGB" : "CMYK");
            Kelvo_ImgDesc* again = px.ImageParams();
            ASSERT_NE(again, nullptr);
            EXPECT_EQ(again->qtDepth(), c.depth);
            delete again;
        }
    }
    KelvoDicomDataImagePixel px;
    px.ImageParams(nullptr);
    EXPECT_EQ(px.Error(), -50);
    Kelvo_ImgDesc negative;
    negative.qtWidth(-5);
    negative.qtDepth(24);
    // A negative width is refused with -50 and the columns stay 0.
    px.ImageParams(&negative);
    EXPECT_EQ(px.Error(), -50);
    EXPECT_EQ(px.getUSValueProperty(0x0011), 0);
}

TEST(ImagePixel, ViewsOfAtomsCopiesAndReset) {
    // A group atom without a photometric interpretation gets MONOCHROME2.
    KelvoDicomDataSet plain(0x0028);
    plain.setUSValueProperty(0x0010, 4);
    // The view works on the set's dictionary and root of items.
    KelvoDicomDataImagePixel fromAtom(plain.Dictionary(), plain.getRootOfItems());
    EXPECT_EQ(fromAtom.Error(), 0);
    EXPECT_STREQ(fromAtom.PhotoInterpretation(), "MONOCHROME2");
    EXPECT_EQ(fromAtom.getUSValueProperty(0x0010), 4);

    // Another group gives an empty view of group 0028.
    KelvoDicomDataSet other(0x0010);
    other.setStringValueProperty(0x0010, "Name");
    KelvoDicomDataImagePixel empty(other.Dictionary(), other.getRootOfItems());
    EXPECT_EQ(empty.count(), 0);
    EXPECT_EQ(empty.groupID(), 0x0028);

    KelvoDicomDataImagePixel px;
    px.displayQuality() = 100;
    px.pixelEncoding() = DicmDict_XFerSyntax("1.2.840.10008.1.2.2");
    px.setUSValueProperty(0x0010, 9);
    // The copy constructor carries displayQuality and pixelEncoding with the elements, and Copy
    // does the same.
    KelvoDicomDataImagePixel copy(px);
    EXPECT_EQ(copy.displayQuality(), 100u);
    EXPECT_EQ(copy.pixelEncoding(), px.pixelEncoding());
    Kelvo_QTObj* clone = px.clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_STREQ(clone->qtObjName(), "KelvoDicomDataImagePixel");
    delete clone;
    KelvoDicomDataImagePixel target;
    target.Copy(px);
    EXPECT_EQ(target.getUSValueProperty(0x0010), 9);
    EXPECT_EQ(target.displayQuality(), 100u);
    target.Copy(plain); // not an image pixel view: nothing happens
    EXPECT_EQ(target.getUSValueProperty(0x0010), 9);
    target.setUSValueProperty(0x0011, 3); // still writes into its own group
    EXPECT_EQ(target.getUSValueProperty(0x0011), 3);

    // defaultStatus drops the elements and comes back to MONOCHROME2 with 8 bits allocated.
    px.defaultStatus();
    EXPECT_FALSE(px.HasKey(0x0010));
    EXPECT_STREQ(px.PhotoInterpretation(), "MONOCHROME2");
    EXPECT_EQ(px.getUSValueProperty(0x0100), 8);
}

} // namespace

// A group read without Photometric Interpretation reads as MONOCHROME2 without being given the
// element, so that dumps and writes show the group as it was.
TEST(ImagePixelFromAtom, AnAbsentPhotometricIsNotInvented) {
    KelvoDicomDataSet plain(0x0028);
    plain.setUSValueProperty(0x0010, 4);
    KelvoDicomDataImagePixel view(plain.Dictionary(), plain.getRootOfItems());
    EXPECT_STREQ(view.PhotoInterpretation(), "MONOCHROME2");
    // The photometric is answered without writing 0x0004, so the view holds only the rows element.
    EXPECT_FALSE(view.HasKey(0x0004));
    EXPECT_EQ(view.count(), 1);
}
