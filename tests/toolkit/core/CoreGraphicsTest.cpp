// Tests of ranges, points, sizes, lines, contours and rectangles: conversions, bounds and copies.
#include "KelvoCoreGraphics.h"
#include "FittingReference.h"
#include "KelvoCoreObjectsRange.h"
#include "VUXQTUtils.h"

#include "PlatformFixed.h"
#include "PlatformGeometry.h"
#include "PlatformMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// R takes the platform Rect's field order top, left, bottom, right, while expectRect checks left,
// top, right, bottom: R(1, 2, 3, 4) is expected as 2, 1, 4, 3.
Rect R(int16_t top, int16_t left, int16_t bottom, int16_t right) {
    return Rect{top, left, bottom, right};
}

void expectRect(const Rect& r, int left, int top, int right, int bottom) {
    EXPECT_EQ(r.left, left);
    EXPECT_EQ(r.top, top);
    EXPECT_EQ(r.right, right);
    EXPECT_EQ(r.bottom, bottom);
}

// A contour is flattened into (x, y) pairs so it can be compared with an expected vector in one
// EXPECT_EQ.
std::vector<std::pair<int, int>> pointsOf(Kelvo_Contour& c) {
    std::vector<std::pair<int, int>> out;
    for (int32_t i = 0; i < c.count(); ++i)
        out.emplace_back(c[i].x(), c[i].y());
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Numerical ranges

TEST(NumericalRange, ScaleReexpressesTheStoredValues) {
    Kelvo_NumericalRange r(2, 4);
    EXPECT_EQ(r.getCenter(), 3.0);
    // Setting the scale re-expresses the stored values: start 2 reads back 1, end 4 reads back 2.
    r.setScale(2.0);
    EXPECT_EQ(r.getStart(), 1.0);
    EXPECT_EQ(r.getEnd(), 2.0);
    EXPECT_EQ(r.getScale(), 2.0);
    r.setScale(0.0); // ignored
    EXPECT_EQ(r.getScale(), 2.0);
    EXPECT_EQ(r.getStart(), 1.0);
    // Values set after scaling read back multiplied by the scale 2: 3 gives 6, the pair (1, 5)
    // gives 2 and 10, and a fixed half gives 1.0.
    r.setStart(3);
    EXPECT_EQ(r.getStart(), 6.0);
    r(1, 5);
    EXPECT_EQ(r.getStart(), 2.0);
    EXPECT_EQ(r.getEnd(), 10.0);
    r.setFixedEnd(fixed1 / 2);
    EXPECT_EQ(r.getEnd(), 1.0);
}

TEST(NumericalRange, FixedFormsAndComparisonAreDefinedForEveryDouble) {
    Kelvo_NumericalRange r(1.5, std::numeric_limits<double>::quiet_NaN());
    // In 16.16 fixed, 1.5 is 1.5 * 65536 = 98304, that is 0x18000.
    EXPECT_EQ(r.getFixedStart(), 0x18000);
    EXPECT_EQ(r.getFixedEnd(), 0); // NaN
    Kelvo_NumericalRange huge(1e300, -1e300);
    // Values beyond the fixed range saturate at kFixedMax and kFixedMin rather than overflowing.
    EXPECT_EQ(huge.getFixedStart(), kFixedMax);
    EXPECT_EQ(huge.getFixedEnd(), kFixedMin);
    EXPECT_FALSE(r == r); // a NaN end never compares equal
    EXPECT_TRUE(Kelvo_NumericalRange(1, 2) == Kelvo_NumericalRange(1, 2));

    Kelvo_NumericalRange scaled(2, 4);
    scaled.setScale(4.0);
    Kelvo_NumericalRange copy;
    // Assignment and clone both carry the scale; the clone keeps the class name and compares equal
    // to its source.
    copy = scaled;
    EXPECT_EQ(copy.getScale(), 4.0);
    std::unique_ptr<Kelvo_QTObj> c(scaled.clone());
    ASSERT_TRUE(c);
    EXPECT_STREQ(c->qtObjName(), "Kelvo_NumericalRange");
    EXPECT_TRUE(*static_cast<Kelvo_NumericalRange*>(c.get()) == scaled);
    // defaultStatus resets the scale to 1 and the end to 0.
    copy.defaultStatus();
    EXPECT_EQ(copy.getScale(), 1.0);
    EXPECT_EQ(copy.getEnd(), 0.0);
}

// ---------------------------------------------------------------------------------------------
// Points

TEST(Point, ConversionsFromPlatformForms) {
    // CGPoint coordinates truncate toward zero (-1.7 to -1, 2.9 to 2), fixed ones round (1.25 to
    // 1, 2.75 to 3), and the QuickDraw Point is {v, h}, so {-5, 7} becomes x 7, y -5.
    EXPECT_TRUE(Kelvo_Point(CGPoint{-1.7f, 2.9f}) == Kelvo_Point(-1, 2));
    EXPECT_TRUE(Kelvo_Point(FixedPoint{X2Fix(1.25), X2Fix(2.75)}) == Kelvo_Point(1, 3));
    EXPECT_TRUE(Kelvo_Point(Point{-5, 7}) == Kelvo_Point(7, -5));
    // Floats that are no integer coordinate give defined values.
    Kelvo_Point p(CGPoint{std::numeric_limits<float>::quiet_NaN(), 1e20f});
    // NaN becomes 0 and 1e20 saturates at INT32_MAX.
    EXPECT_EQ(p.x(), 0);
    EXPECT_EQ(p.y(), INT32_MAX);
    // Matches because the CGPoint side truncates to (3, 4), as in the constructor above.
    EXPECT_TRUE((Kelvo_Point(3, 4) == CGPoint{3.9f, 4.2f}));
    FixedPoint fp;
    // toFixed shifts each coordinate into 16.16: 2 gives 0x20000 and -3 gives -0x30000.
    Kelvo_Point(2, -3).toFixed(fp);
    EXPECT_EQ(fp.x, 0x20000);
    EXPECT_EQ(fp.y, -0x30000);
}

TEST(Point, QuickDrawFormNeverWrapsPastSixteenBits) {
    // Keeping only the low 16 bits would put x = 70000 at 4464, on the wrong side of the plane.
    Point qd = Kelvo_Point(70000, -1);
    // Coordinates clamp to the int16 range: 70000 to 32767 and -70000 to -32768.
    EXPECT_EQ(qd.h, 32767);
    EXPECT_EQ(qd.v, -1);
    qd = Kelvo_Point(-70000, 12);
    EXPECT_EQ(qd.h, -32768);

    Kelvo_Point big(70000, 1);
    // A point that does not fit 16 bits is not swapped: status -50 and the coordinates unchanged.
    Kelvo_Point::NtoB(big);
    EXPECT_EQ(big.Error(), -50);
    EXPECT_EQ(big.x(), 70000);

    // 0x0102 swaps to 0x0201 and -2, 0xFFFE, to 0xFEFF; NtoB swaps in place and BtoN swaps back to
    // the original.
    Kelvo_Point p(0x0102, -2);
    Point be = p.nativeToBig();
    EXPECT_EQ(uint16_t(be.h), 0x0201);
    EXPECT_EQ(uint16_t(be.v), 0xFEFF);
    Kelvo_Point::NtoB(p);
    EXPECT_EQ(p.x(), 0x0201);
    EXPECT_EQ(p.y(), int16_t(0xFEFF));
    Kelvo_Point::BtoN(p);
    EXPECT_TRUE(p == Kelvo_Point(0x0102, -2));
}

TEST(Point, ArithmeticDistanceAndMidpoint) {
    Kelvo_Point p(3, 4);
    // Adding or subtracting a point from itself must work with the operand aliased: (3, 4) doubles
    // to (6, 8), then subtracts to zero.
    p += p;
    EXPECT_TRUE(p == Kelvo_Point(6, 8));
    p -= p;
    EXPECT_TRUE(p == Kelvo_Point(0, 0));
    EXPECT_TRUE(Kelvo_Point(1, 2) + Kelvo_Point(3, 4) == Kelvo_Point(4, 6));
    EXPECT_TRUE(Kelvo_Point(1, 2) - Kelvo_Point(3, 4) == Kelvo_Point(-2, -2));
    Kelvo_Point w(INT32_MAX, 0);
    w.move(1, 0); // wraps as 32-bit two's complement, without undefined overflow
    EXPECT_EQ(w.x(), INT32_MIN);

    EXPECT_EQ(Kelvo_Point::distance(Kelvo_Point(0, 0), Kelvo_Point(3, 4)), 5.0f);
    // Far beyond 2^31 for the sum of squares: still the true distance.
    EXPECT_FLOAT_EQ(Kelvo_Point(INT32_MIN, 0).distance(Kelvo_Point(INT32_MAX, 0)), 4294967295.0f);

    // The midpoint of -3 and 0 is -1.5, rounded toward minus infinity to -2; the midpoint of an
    // extreme point with itself must come back unchanged, so the sum cannot overflow.
    EXPECT_TRUE(Kelvo_Point::midPoint(Kelvo_Point(-3, 0), Kelvo_Point(0, 0)) == Kelvo_Point(-2, 0));
    EXPECT_TRUE(Kelvo_Point(INT32_MAX, INT32_MIN).midPoint(Kelvo_Point(INT32_MAX, INT32_MIN)) ==
                Kelvo_Point(INT32_MAX, INT32_MIN));
}

TEST(Point, CopyHasItsOwnIdentityAndStatus) {
    Kelvo_Point a(70000, 0);
    Kelvo_Point::NtoB(a);
    ASSERT_EQ(a.Error(), -50);
    // A copy starts with status 0, not the source's -50, and gets its own objUID.
    Kelvo_Point b(a);
    EXPECT_EQ(b.Error(), 0);
    EXPECT_STRNE(a.objUID(), b.objUID());
    std::unique_ptr<Kelvo_QTObj> c(b.clone());
    EXPECT_TRUE(c->isA("Kelvo_Point"));
    EXPECT_TRUE(*static_cast<Kelvo_Point*>(c.get()) == b);
}

// ---------------------------------------------------------------------------------------------
// Sizes and lines

TEST(Size, ComparisonsAndValidity) {
    // < and > need both width and height strictly smaller or larger, and <= and >= add only exact
    // equality, so 2x3 against 3x3 and 1x2 against 1x3, which share one dimension, satisfy no
    // ordering.
    struct Case {
        double w1, h1, w2, h2;
        bool lt, le, gt, ge, eq;
    };
    const Case cases[] = {
        {2, 3, 3, 4, true, true, false, false, false},   {2, 3, 3, 3, false, false, false, false, false},
        {1, 2, 1, 3, false, false, false, false, false}, {3, 4, 2, 3, false, false, true, true, false},
        {2, 3, 2, 3, false, true, false, true, true},
    };
    for (const Case& c : cases) {
        Kelvo_Size a(c.w1, c.h1), b(c.w2, c.h2);
        SCOPED_TRACE(testing::Message() << c.w1 << "x" << c.h1 << " vs " << c.w2 << "x" << c.h2);
        EXPECT_EQ(a < b, c.lt);
        EXPECT_EQ(a <= b, c.le);
        EXPECT_EQ(a > b, c.gt);
        EXPECT_EQ(a >= b, c.ge);
        EXPECT_EQ(a == b, c.eq);
    }
    Kelvo_Size nan(std::nan(""), 1);
    EXPECT_FALSE(nan == nan);

    // A zero width makes the size invalid and uncloneable; ratio is width over height (4 / 2 = 2)
    // and 0 when the height is 0.
    Kelvo_Size zero(0, 5);
    EXPECT_FALSE(zero.qtObjIsValid());
    EXPECT_EQ(zero.clone(), nullptr);
    EXPECT_EQ(Kelvo_Size(4, 0).ratio(), 0.0);
    EXPECT_EQ(Kelvo_Size(4, 2).ratio(), 2.0);

    Kelvo_Size s(CGSize{1.5f, 2.5f});
    EXPECT_TRUE((s == CGSize{1.5f, 2.5f}));
    Kelvo_Point notASize(1, 1);
    // Copying from a point leaves the size as it was; copying from a size takes its values, so the
    // height becomes 8.
    s.copy(notASize);
    EXPECT_EQ(s.width(), 1.5);
    Kelvo_Size other(7, 8);
    s.copy(other);
    EXPECT_EQ(s.height(), 8.0);
}

TEST(Line, LengthCenterAndValidity) {
    Kelvo_Line line(Kelvo_Point(0, 0), Kelvo_Point(3, 4));
    EXPECT_EQ(line.length(), 5.0f);
    Kelvo_Point c(9, 9);
    // The centre of (0, 0) to (3, 4) truncates (1.5, 2) to (1, 2).
    line.center(c);
    EXPECT_TRUE(c == Kelvo_Point(1, 2));

    Kelvo_Line dot(Kelvo_Point(2, 2), Kelvo_Point(2, 2));
    EXPECT_FALSE(dot.qtObjIsValid());
    EXPECT_EQ(dot.clone(), nullptr);
    // A zero-length line is invalid, cannot be cloned, and writes (0, 0) as its centre over the
    // previous value.
    dot.center(c);
    EXPECT_TRUE(c == Kelvo_Point(0, 0));

    Kelvo_Line copy;
    copy = line;
    EXPECT_TRUE(copy == line);
    std::unique_ptr<Kelvo_QTObj> cl(line.clone());
    EXPECT_TRUE(*static_cast<Kelvo_Line*>(cl.get()) == line);
}

// ---------------------------------------------------------------------------------------------
// Contours

TEST(Contour, PointsAreOwnedCopies) {
    Kelvo_Contour c;
    EXPECT_EQ(c.count(), 0);
    // Indexing an empty contour still yields a reference, to a spare point at (-1, -1).
    Kelvo_Point& spare = c[0];
    EXPECT_TRUE(spare == Kelvo_Point(-1, -1));

    Kelvo_Point a(0, 0), b(1, 0), d(2, 1);
    // add returns 0 on success; add and += both store copies.
    EXPECT_EQ(c.add(&a), 0);
    c += b;
    c += d;
    ASSERT_EQ(c.count(), 3);
    a(50, 50); // the contour holds its own copy
    EXPECT_TRUE(c[0] == Kelvo_Point(0, 0));
    Kelvo_Point center;
    // The centre of (0, 0), (1, 0) and (2, 1) is x = 3 / 3 = 1, y = 1 / 3 truncated to 0.
    c.center(center);
    EXPECT_TRUE(center == Kelvo_Point(1, 0));

    // A null point is refused with 9 and the count stays 3.
    EXPECT_EQ(c.add(nullptr), 9);
    EXPECT_EQ(c.count(), 3);

    {
        // Replacing a point takes a copy: the caller's stack object stays the caller's.
        Kelvo_Point local(7, 7);
        EXPECT_EQ(c.point(1, &local), 0);
        local(8, 8);
    }
    EXPECT_TRUE(c[1] == Kelvo_Point(7, 7));
    // Index 5 is out of range for three points and answers 320.
    EXPECT_EQ(c.point(5, &b), 320);

    // point(index) returns a new heap copy that the caller owns; past the end it returns null and
    // sets status 320.
    std::unique_ptr<Kelvo_Point> got(c.point(2));
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got == Kelvo_Point(2, 1));
    EXPECT_EQ(c.point(3), nullptr);
    EXPECT_EQ(c.Error(), 320);

    // isClosed returns a reference, so it can be assigned; the copy carries the flag and holds
    // points at distinct addresses.
    c.isClosed() = true;
    Kelvo_Contour copy(c);
    EXPECT_TRUE(copy.isClosed());
    EXPECT_EQ(copy.count(), 3);
    EXPECT_NE(&copy[0], &c[0]);

    // c + c builds a new six-point contour and leaves the operands as they were.
    std::unique_ptr<Kelvo_Contour> sum(c + c);
    ASSERT_TRUE(sum);
    EXPECT_EQ(sum->count(), 6);
    EXPECT_EQ(c.count(), 3);

    EXPECT_EQ(c.remove(0), 0);
    EXPECT_EQ(c.count(), 2);
    EXPECT_EQ(c.clear(), 0);
    EXPECT_EQ(c.count(), 0);
    EXPECT_EQ(copy.count(), 3);

    Kelvo_Point p;
    // The copy takes status 10 and keeps its three points.
    copy.copy(p); // another type: status 10, nothing copied
    EXPECT_EQ(copy.Error(), 10);
    EXPECT_EQ(copy.count(), 3);
}

TEST(Contour, CenterSumsDoNotOverflow) {
    // Two points at the extremes must average back to the same point, so the sums must be wider
    // than 32 bits.
    Kelvo_Contour c;
    Kelvo_Point p(INT32_MAX, INT32_MIN);
    c += p;
    c += p;
    Kelvo_Point m;
    c.center(m);
    EXPECT_TRUE(m == p);
}

TEST(Contour, DigitalLine) {
    struct Case {
        Kelvo_Point a, b;
        std::vector<std::pair<int, int>> expected;
    };
    // One point per step along the longer axis, max(|dx|, |dy|) + 1 points, with the other
    // coordinate rounded to nearest: for (0, 0) to (3, 1) y steps 1/3 to 0 and 2/3 to 1, and the
    // negative case mirrors it.
    const Case cases[] = {
        {Kelvo_Point(0, 0), Kelvo_Point(3, 1), {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {Kelvo_Point(0, 0), Kelvo_Point(-3, -1), {{0, 0}, {-1, 0}, {-2, -1}, {-3, -1}}},
        {Kelvo_Point(2, 5), Kelvo_Point(2, 2), {{2, 5}, {2, 4}, {2, 3}, {2, 2}}},
        {Kelvo_Point(0, 0), Kelvo_Point(1, 1), {{0, 0}, {1, 1}}},
    };
    for (const Case& c : cases) {
        Kelvo_Point a(c.a), b(c.b);
        std::unique_ptr<Kelvo_Contour> line(Kelvo_CreateInterpolatedLineDDA(a, b));
        ASSERT_TRUE(line);
        EXPECT_EQ(pointsOf(*line), c.expected);
    }
    Kelvo_Point o(0, 0), o2(0, 0);
    // Identical endpoints give no line.
    EXPECT_EQ(Kelvo_CreateInterpolatedLineDDA(o, o2), nullptr);
    // A line whose step count no 16-bit plane holds is refused instead of exhausting memory.
    Kelvo_Point far1(INT32_MIN, 0), far2(INT32_MAX, 0);
    EXPECT_EQ(Kelvo_CreateInterpolatedLineDDA(far1, far2), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Rectangles

TEST(Rect, ConstructionFromEverySource) {
    // The origin and the size truncate, and the far edge is origin plus size: 10 + 100 = 110 and
    // 20 + 50 = 70; for negatives -1.5 gives -1, and -1 + 3 = 2.
    Kelvo_Rect cg(CGRectMake(10.9f, 20.2f, 100.7f, 50.5f));
    expectRect(*cg.rPtr(), 10, 20, 110, 70);
    Kelvo_Rect neg(CGRectMake(-1.5f, -2.5f, 3.9f, 4.9f));
    expectRect(*neg.rPtr(), -1, -2, 2, 2);

    Kelvo_Rect wh(640, 480);
    expectRect(*wh.rPtr(), 0, 0, 640, 480);
    // The size truncates 10.9 by 20.9 to 10 by 20, placed at the origin.
    Kelvo_Rect sz(Kelvo_Size(10.9, 20.9));
    expectRect(*sz.rPtr(), 0, 0, 10, 20);

    Rect qd = R(1, 2, 3, 4);
    expectRect(*Kelvo_Rect(qd).rPtr(), 2, 1, 4, 3);
    expectRect(*Kelvo_Rect(&qd).rPtr(), 2, 1, 4, 3);
    // A null Rect pointer gives the empty rect.
    Kelvo_Rect fromNull(static_cast<const Rect*>(nullptr));
    expectRect(*fromNull.rPtr(), 0, 0, 0, 0);
    Kelvo_Rect self(qd);
    self.rPtr(self.rPtr()); // its own field as source: nothing
    expectRect(*self.rPtr(), 2, 1, 4, 3);

    // An image description: width and height of its record.
    Handle h = NewHandleClear(Size(sizeof(ImageDescription)));
    auto desc = reinterpret_cast<ImageDescriptionHandle>(h);
    (*desc)->width = 512;
    (*desc)->height = 256;
    expectRect(*Kelvo_Rect(desc).rPtr(), 0, 0, 512, 256);
    // A handle too short to hold them is not read.
    SetHandleSize(h, 20);
    Kelvo_Rect shortDesc(desc);
    EXPECT_EQ(shortDesc.Error(), -50);
    expectRect(*shortDesc.rPtr(), 0, 0, 0, 0);
    DisposeHandle(h);

    // A picture: its frame.
    Handle ph = NewHandleClear(Size(sizeof(Picture)));
    auto pic = reinterpret_cast<PicHandle>(ph);
    (*pic)->picFrame = R(5, 6, 7, 8);
    expectRect(*Kelvo_Rect(pic).rPtr(), 6, 5, 8, 7);
    DisposeHandle(ph);
    // Unlike a null port, description or importer, which answer -50, a null picture leaves status
    // 0.
    Kelvo_Rect noPic(static_cast<PicHandle>(nullptr));
    EXPECT_EQ(noPic.Error(), 0);

    EXPECT_EQ(Kelvo_Rect(static_cast<CGrafPtr>(nullptr)).Error(), -50);
    EXPECT_EQ(Kelvo_Rect(static_cast<ImageDescriptionHandle>(nullptr)).Error(), -50);
    EXPECT_EQ(Kelvo_Rect(static_cast<GraphicsImportComponent>(nullptr)).Error(), -50);

    // Null movies, tracks and media reset the rect without a status.
    for (int i = 0; i < 3; ++i) {
        Kelvo_Rect r(qd);
        if (i == 0) r = static_cast<Movie>(nullptr);
        if (i == 1) r = static_cast<Track>(nullptr);
        if (i == 2) r = static_cast<Media>(nullptr);
        expectRect(*r.rPtr(), 0, 0, 0, 0);
        EXPECT_EQ(r.Error(), 0);
    }
}

TEST(Rect, EdgesThatWouldLeaveSixteenBitsAreRefused) {
    // Each source gives -50 and leaves the rect as it was rather than keeping the low 16 bits.
    EXPECT_EQ(Kelvo_Rect(70000, 10).Error(), -50);
    // The refused rect stays all zeros.
    expectRect(*Kelvo_Rect(70000, 10).rPtr(), 0, 0, 0, 0);
    EXPECT_EQ(Kelvo_Rect(10, -40000).Error(), -50);
    EXPECT_EQ(Kelvo_Rect(Kelvo_Size(1e12, 1)).Error(), -50);
    EXPECT_EQ(Kelvo_Rect(Kelvo_Size(std::nan(""), 1)).Error(), -50);
    // 30000 + 5000 = 35000 exceeds 32767.
    EXPECT_EQ(Kelvo_Rect(CGRectMake(30000, 0, 5000, 1)).Error(), -50);
    EXPECT_EQ(Kelvo_Rect(CGRectMake(std::numeric_limits<float>::infinity(), 0, 1, 1)).Error(), -50);

    Kelvo_Rect r(R(0, 30000, 10, 30010));
    // Setting width 5000 would put the right edge at 35000, so the call is refused and right stays
    // 30010; height -5000 would put the bottom at -35000.
    r.width(5000);
    EXPECT_EQ(r.Error(), -50);
    EXPECT_EQ(r.right(), 30010);
    Kelvo_Rect h(R(-30000, 0, 0, 10));
    h.height(-5000);
    EXPECT_EQ(h.Error(), -50);
    EXPECT_EQ(h.bottom(), 0);

    Kelvo_Rect m(R(0, 0, 10, 20));
    // With true, move places the top-left corner at (32760, 0), which would need right = 32780, so
    // the call is refused and the rect unchanged; with false it places the bottom-right corner at
    // -32760, which would need left = -32780.
    m.move(32760, 0, true);
    EXPECT_EQ(m.Error(), -50);
    expectRect(*m.rPtr(), 0, 0, 20, 10);
    Kelvo_Rect m2(R(0, 0, 10, 20));
    m2.move(-32760, 0, false);
    EXPECT_EQ(m2.Error(), -50);

    Kelvo_Rect c(R(0, 0, 10, 10));
    Kelvo_Point farCorner(40000, 5);
    c.setBottomCorner(farCorner);
    EXPECT_EQ(c.Error(), -50);
    expectRect(*c.rPtr(), 0, 0, 10, 10);
    // A point beyond the plane is outside, not folded back into it (its low 16 bits are 5).
    EXPECT_FALSE(Kelvo_Rect(R(-30000, -30000, 10, 10)).isInRect(Kelvo_Point(-65536 + 5, 0)));

    // Width and height of a rect spanning the whole plane are kept in 32 bits.
    Kelvo_Rect whole(R(-32768, -32768, 32767, 32767));
    // 32767 - (-32768) = 65535 does not fit int16.
    EXPECT_EQ(whole.width(), 65535);
    EXPECT_EQ(whole.height(), 65535);
}

TEST(Rect, SizeCornersAndMove) {
    Kelvo_Rect r(R(0, 0, 10, 20));
    // false places the bottom-right corner at (100, 100) and keeps the 20 x 10 size, so left is 80
    // and top 90; true then places the top-left corner at (5, 6).
    r.move(100, 100, false);
    expectRect(*r.rPtr(), 80, 90, 100, 100);
    r.move(5, 6, true);
    expectRect(*r.rPtr(), 5, 6, 25, 16);
    // The call form moves only one corner: with true the top-left, keeping (25, 16); with false
    // the bottom-right.
    r(1, 2, true);
    expectRect(*r.rPtr(), 1, 2, 25, 16);
    r(30, 40, false);
    expectRect(*r.rPtr(), 1, 2, 30, 40);

    Kelvo_Rect c(R(0, 0, 5, 5));
    int32_t h = 0, v = 0;
    c.center(&h, &v);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(v, 2);
    // A null h pointer is skipped and only v is written.
    c.center(nullptr, &v);
    Kelvo_Rect inverted(R(0, 0, -3, -3)); // arithmetic shift rounds toward minus infinity
    inverted.center(&h, &v);
    EXPECT_EQ(h, -2);

    Kelvo_Point p(3, 4);
    // setTopCorner moves the top-left corner only; the bottom-right stays at (5, 5).
    c.setTopCorner(p);
    Kelvo_Point q;
    c.getTopCorner(q);
    EXPECT_TRUE(q == Kelvo_Point(3, 4));
    c.getBottomCorner(q);
    EXPECT_TRUE(q == Kelvo_Point(5, 5));

    Kelvo_Rect s(R(10, 10, 20, 50));
    EXPECT_EQ(s.size().width(), 40.0);
    // Width 40 over height 10 gives 4.
    EXPECT_EQ(s.rRatio(), 4.0);
    // Setting a size truncates 5.9 by 6.9 to 5 by 6, measured from the top-left corner.
    s.size(Kelvo_Size(5.9, 6.9));
    expectRect(*s.rPtr(), 10, 10, 15, 16);
    s.width(100);
    s.height(200);
    expectRect(*s.rPtr(), 10, 10, 110, 210);
    EXPECT_EQ(s.widthAsFixed(), 100 << 16);

    Kelvo_Rect flat(R(0, 0, 0, 10));
    EXPECT_FALSE(flat.qtObjIsValid());
    EXPECT_EQ(flat.clone(), nullptr);
    EXPECT_EQ(flat.rRatio(), 0.0);

    // The CGRect origin is (left, top) = (2, 1), and its size is 20 by 10.
    CGRect cg = Kelvo_Rect(R(1, 2, 11, 22));
    EXPECT_EQ(cg.origin.x, 2.0f);
    EXPECT_EQ(cg.origin.y, 1.0f);
    EXPECT_EQ(cg.size.width, 20.0f);
    EXPECT_EQ(cg.size.height, 10.0f);
}

TEST(Rect, ContainmentAndComparison) {
    struct Case {
        Rect inner, outer;
        bool strict, loose;
    };
    // Strict containment needs every edge strictly inside, loose allows shared edges, and an empty
    // inner or an invalid outer is never contained.
    const Case cases[] = {
        {R(1, 1, 9, 9), R(0, 0, 10, 10), true, true},
        {R(0, 0, 10, 10), R(0, 0, 10, 10), false, true},
        {R(0, 0, 11, 10), R(0, 0, 10, 10), false, false},
        {R(5, 5, 5, 9), R(0, 0, 10, 10), false, false}, // empty inner
        {R(1, 1, 9, 9), R(0, 0, 0, 10), false, false},  // invalid outer
    };
    for (const Case& c : cases) {
        Kelvo_Rect in(c.inner), out(c.outer);
        EXPECT_EQ(in.isInRect(out, true), c.strict);
        EXPECT_EQ(in.isInRect(out, false), c.loose);
    }
    Kelvo_Rect r(R(0, 0, 10, 10));
    // Points are tested half-open: left and top are inside, right and bottom are not.
    EXPECT_TRUE(r.isInRect(Kelvo_Point(0, 0)));
    EXPECT_TRUE(r.isInRect(Kelvo_Point(9, 9)));
    EXPECT_FALSE(r.isInRect(Kelvo_Point(10, 5)));
    EXPECT_FALSE(r.isInRect(Kelvo_Point(5, 10)));

    Kelvo_Rect square(10, 10), tall(5, 20);
    // < compares heights (10 < 20) and > compares widths (10 > 5), so both hold at once.
    EXPECT_TRUE(square < tall); // lower
    EXPECT_TRUE(square > tall); // wider
    EXPECT_TRUE(Kelvo_Rect(R(1, 2, 3, 4)) == Kelvo_Rect(R(1, 2, 3, 4)));
    EXPECT_TRUE(Kelvo_Rect(R(1, 2, 3, 4)) != Kelvo_Rect(R(1, 2, 3, 5)));
}

TEST(Rect, ByteOrder) {
    Kelvo_Rect r(R(0x0102, 0x0304, 0x0506, 0x0708));
    Rect be = r.nativeToBig();
    EXPECT_EQ(uint16_t(be.top), 0x0201);
    EXPECT_EQ(uint16_t(be.left), 0x0403);
    EXPECT_EQ(uint16_t(be.bottom), 0x0605);
    EXPECT_EQ(uint16_t(be.right), 0x0807);
    Kelvo_Rect::NtoB(r);
    EXPECT_EQ(uint16_t(r.top()), 0x0201);
    Kelvo_Rect invalid(R(5, 5, 5, 5));
    // A zero-size rect is left unswapped by NtoB.
    Kelvo_Rect::NtoB(invalid);
    EXPECT_EQ(invalid.top(), 5);
    Rect raw = R(1, 2, 3, 4);
    // BtoN on a raw Rect swaps it in place, so 1 becomes 0x0100.
    Kelvo_Rect::BtoN(raw);
    EXPECT_EQ(raw.top, 0x0100);
}

TEST(Rect, FittingKeepsProportionsCentred) {
    struct Case {
        Rect area, shape;
        int left, top, right, bottom;
    };
    // In the first case the shape is 200 wide and 100 tall, so width limits it: scaled to 100 by
    // 50 and centred with 25 above.
    const Case cases[] = {
        // A 200 x 100 shape in a 100 x 100 area, and a 100 x 200 one.
        {R(0, 0, 100, 100), R(0, 0, 100, 200), 0, 25, 100, 75},
        {R(0, 0, 100, 100), R(0, 0, 200, 100), 25, 0, 75, 100},
        // Offset area, equal proportions: the area itself.
        {R(10, 20, 110, 220), R(0, 0, 50, 100), 20, 10, 220, 110},
        // 4:3 into 16:9 (height limits, w = trunc(1.3333334f * 1080) = 1440).
        {R(0, 0, 1080, 1920), R(0, 0, 480, 640), 240, 0, 1680, 1080},
        // 3:1 into 10 x 10: h = trunc((1 / 3.0f) * 10) = 3, dy = 3.
        {R(0, 0, 10, 10), R(0, 0, 1, 3), 0, 3, 10, 6},
        // An area spanning the whole plane still centres (sizes are kept in 32 bits).
        {R(-32768, -32768, 32767, 32767), R(0, 0, 10, 10), -32768, -32768, 32767, 32767},
    };
    for (const Case& c : cases) {
        Rect out{};
        Kelvo_RectScaleInRect(&c.area, &c.shape, &out);
        SCOPED_TRACE(testing::Message()
                     << "area " << c.area.right - c.area.left << "x" << c.area.bottom - c.area.top);
        expectRect(out, c.left, c.top, c.right, c.bottom);
    }

    // These constructors take width then height; fitToRect returns a new heap rect, and scaleToFit
    // takes the shape first and gives the same fit.
    Kelvo_Rect area(100, 100), shape(200, 100);
    std::unique_ptr<Kelvo_Rect> fitted(area.fitToRect(shape));
    ASSERT_TRUE(fitted);
    expectRect(*fitted->rPtr(), 0, 25, 100, 75);
    Kelvo_Rect result;
    Kelvo_Rect::scaleToFit(shape, area, result);
    EXPECT_TRUE(result == *fitted);

    Kelvo_Rect empty;
    // An empty shape gives null and status 9 on the area.
    EXPECT_EQ(area.fitToRect(empty), nullptr);
    EXPECT_EQ(area.Error(), 9);

    Rect dst = R(1, 1, 1, 1);
    // A null source zeroes the destination; a null destination is ignored.
    Kelvo_RectCopy(&dst, nullptr);
    expectRect(dst, 0, 0, 0, 0);
    Rect src = R(1, 2, 3, 4);
    Kelvo_RectCopy(&dst, &src);
    expectRect(dst, 2, 1, 4, 3);
    Kelvo_RectCopy(nullptr, &src);
}

// The toolkit's fitting is exact too: a frame fits its own size line for line (13 x 11 lost a
// column when the proportion was a float), and every other fit is the exact quotient rounded down.
TEST(Rect, FittingIsExact) {
    int lostLines = 0;
    // The sweep reports every wrong fit as text, so an empty string means all fits were right; the
    // count it fills must exceed 10000.
    const std::string wrong = fittingtest::sweepRandomRectangles(
        [](Rect const& area, Rect const& shape, Rect& result) {
            Kelvo_RectScaleInRect(&area, &shape, &result);
        },
        &lostLines);
    EXPECT_EQ(wrong, "");
    EXPECT_GT(lostLines, 10000);
    // A 13 x 11 frame fitted to the same size must keep every column and row.
    Kelvo_Rect area(13, 11), shape(13, 11);
    std::unique_ptr<Kelvo_Rect> fitted(area.fitToRect(shape));
    ASSERT_TRUE(fitted);
    expectRect(*fitted->rPtr(), 0, 0, 13, 11);
}

// The three fitting entry points give one answer for every shape and area, those without width or
// height and those turned inside out included: nothing fits a shape without width or height, nor an
// inverted area (the empty rectangle, -50 where a status is answered); an area without width or
// height takes the empty rectangle at its centre.
TEST(Rect, TheFittingEntryPointsAgreeOnEmptyAndInvertedShapesAndAreas) {
    // err is the status expected from the VUXQTUtils entry point; canFitRectInRect must be true
    // exactly when it is 0.
    struct Case {
        Rect area, shape, expected;
        int32_t err;
    } cases[] = {
        // Rects are top, left, bottom, right.
        {R(0, 0, 100, 100), R(0, 0, 100, 0), R(0, 0, 0, 0), -50},  // shape of no width
        {R(0, 0, 100, 100), R(7, 3, 7, 50), R(0, 0, 0, 0), -50},   // shape of no height
        {R(0, 0, 100, 100), R(5, 5, 5, 5), R(0, 0, 0, 0), -50},    // shape of neither
        {R(0, 0, 100, 100), R(0, 10, 20, 0), R(0, 0, 0, 0), -50},  // shape inverted across
        {R(0, 0, 100, 100), R(20, 0, 0, 10), R(0, 0, 0, 0), -50},  // shape inverted upwards
        {R(-9, -9, -50, -60), R(0, 0, 3, 4), R(0, 0, 0, 0), -50},  // area inverted both ways
        {R(0, 10, 10, 0), R(0, 0, 10, 10), R(0, 0, 0, 0), -50},    // area inverted across
        {R(10, 0, 0, 10), R(0, 0, 10, 10), R(0, 0, 0, 0), -50},    // area inverted upwards
        {R(4, 6, 4, 6), R(0, 0, 0, 0), R(0, 0, 0, 0), -50},        // nothing at all
        {R(10, 20, 110, 20), R(0, 0, 3, 4), R(60, 20, 60, 20), 0}, // area of no width
        {R(10, 20, 10, 121), R(0, 0, 3, 4), R(10, 70, 10, 70), 0}, // area of no height
        {R(-3, -3, -3, -3), R(0, 0, 3, 4), R(-3, -3, -3, -3), 0},  // area of neither
        {R(0, 0, 1, 97), R(0, 0, 1, 2), R(0, 47, 1, 49), 0},       // a thin area still fits
        {R(0, 0, 97, 1), R(0, 0, 89, 1), R(4, 0, 93, 1), 0},
        {R(0, 0, 1, 1), R(0, 0, 1, 1000), R(0, 0, 0, 1), 0}, // a line too thin to show
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "area " << c.area.left << "," << c.area.top << " to " << c.area.right << ","
                     << c.area.bottom << ", shape " << c.shape.left << "," << c.shape.top << " to "
                     << c.shape.right << "," << c.shape.bottom);
        const Rect platformFit = platform::fitRectInRect(c.area, c.shape);
        expectRect(platformFit, c.expected.left, c.expected.top, c.expected.right, c.expected.bottom);
        EXPECT_EQ(platform::canFitRectInRect(c.area, c.shape), c.err == 0);
        // Both outputs start non-empty, so the checks prove each entry point writes its result,
        // the empty rect included.
        Rect utils{1, 2, 3, 4};
        EXPECT_EQ(VUX::VUXQT::VUXQTUtils::scaleRectInRect(c.area, c.shape, utils), c.err);
        expectRect(utils, c.expected.left, c.expected.top, c.expected.right, c.expected.bottom);
        Rect toolkit{1, 2, 3, 4};
        Kelvo_RectScaleInRect(&c.area, &c.shape, &toolkit);
        expectRect(toolkit, c.expected.left, c.expected.top, c.expected.right, c.expected.bottom);
    }
}

TEST(Rect, CopyCloneAndTypeTests) {
    Kelvo_Rect a(R(1, 2, 3, 4));
    Kelvo_Rect b;
    b.copy(a);
    EXPECT_TRUE(a == b);
    Kelvo_Point p;
    b.copy(p); // not a rect: nothing
    EXPECT_TRUE(a == b);
    std::unique_ptr<Kelvo_QTObj> c(a.clone());
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->isA("Kelvo_Rect"));
    EXPECT_FALSE(c->isA("Kelvo_Point"));
    // qtObjReference is the address of the rect's own Rect field.
    EXPECT_EQ(a.qtObjReference(), static_cast<void*>(a.rPtr()));
    a.defaultStatus();
    // defaultStatus zeroes every edge.
    expectRect(*a.rPtr(), 0, 0, 0, 0);
}
