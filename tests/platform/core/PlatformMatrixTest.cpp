// Tests of transformation matrices: order of operations, rotations, mapping and inversion.
#include "PlatformFixed.h"
#include "PlatformMatrix.h"

#include <gtest/gtest.h>

namespace {

// Returns a fresh identity, since SetIdentityMatrix fills a MatrixRecord rather than constructing
// one.
MatrixRecord identity() {
    MatrixRecord m;
    SetIdentityMatrix(&m);
    return m;
}

// Maps an integer point as Fixed values and checks the transform status inside the helper.
FixedPoint apply(const MatrixRecord& m, int32_t x, int32_t y) {
    FixedPoint p{Long2Fix(x), Long2Fix(y)};
    EXPECT_EQ(TransformFixedPoints(&m, &p, 1), noErr);
    return p;
}

// A macro rather than a function, so failures report the caller's line. Results are compared
// exactly, so each mapped point must land on whole numbers.
#define EXPECT_MAPS(m, fromX, fromY, toX, toY)                                                               \
    do {                                                                                                     \
        FixedPoint q = apply(m, fromX, fromY);                                                               \
        EXPECT_EQ(q.x, Long2Fix(toX));                                                                       \
        EXPECT_EQ(q.y, Long2Fix(toY));                                                                       \
    } while (0)

} // namespace

// The type widens as operations are appended: translate, then scale, then general linear after a
// rotation. A nonzero matrix[0][2] makes it perspective. matrix[2][2] holds fract1 while the
// others hold fixed1.
TEST(MatrixTest, IdentityAndTypes) {
    MatrixRecord m = identity();
    EXPECT_EQ(m.matrix[0][0], fixed1);
    EXPECT_EQ(m.matrix[2][2], fract1);
    EXPECT_EQ(GetMatrixType(&m), identityMatrixType);
    TranslateMatrix(&m, Long2Fix(3), 0);
    EXPECT_EQ(GetMatrixType(&m), translateMatrixType);
    ScaleMatrix(&m, Long2Fix(2), fixed1, 0, 0);
    EXPECT_EQ(GetMatrixType(&m), scaleTranslateMatrixType);
    RotateMatrix(&m, Long2Fix(30), 0, 0);
    EXPECT_EQ(GetMatrixType(&m), linearTranslateMatrixType);
    m.matrix[0][2] = 1;
    EXPECT_EQ(GetMatrixType(&m), perspectiveMatrixType);
}

TEST(MatrixTest, OperationsAppendInOrder) {
    // Scale by 2 then move by (10, 0): x' = 2x + 10.
    MatrixRecord m = identity();
    ScaleMatrix(&m, Long2Fix(2), Long2Fix(2), 0, 0);
    TranslateMatrix(&m, Long2Fix(10), 0);
    // (5, 1) scales to (10, 2), then moves to (20, 2).
    EXPECT_MAPS(m, 5, 1, 20, 2);
    // ConcatMatrix(a, b) leaves a-then-b in b.
    MatrixRecord move = identity(), twice = identity();
    TranslateMatrix(&move, Long2Fix(10), 0);
    ScaleMatrix(&twice, Long2Fix(2), Long2Fix(2), 0, 0);
    ConcatMatrix(&move, &twice);
    // Moving first and then scaling gives (15, 1) and then (30, 2), so the concatenation applied
    // move before twice.
    EXPECT_MAPS(twice, 5, 1, 30, 2);
}

TEST(MatrixTest, RotationsAboutAPoint) {
    struct Case {
        int32_t degrees;
        int32_t x, y; // where (12, 10) lands turning about (10, 10)
    };
    // (12, 10) turns about (10, 10). -90 equals 270, and 360 and 450 reduce to 0 and 90.
    const Case cases[] = {{90, 10, 12}, {180, 8, 10},  {270, 10, 8},
                          {-90, 10, 8}, {360, 12, 10}, {450, 10, 12}};
    for (const Case& c : cases) {
        MatrixRecord m = identity();
        RotateMatrix(&m, Long2Fix(c.degrees), Long2Fix(10), Long2Fix(10));
        EXPECT_MAPS(m, 12, 10, c.x, c.y);
    }
    MatrixRecord m = identity();
    RotateMatrix(&m, Long2Fix(90), 0, 0);
    // A quarter turn gives exact entries: matrix[0][1] is the sine and matrix[1][0] its negation.
    EXPECT_EQ(m.matrix[0][0], 0);
    EXPECT_EQ(m.matrix[0][1], fixed1);
    EXPECT_EQ(m.matrix[1][0], -fixed1);
    EXPECT_EQ(m.matrix[1][1], 0);
    // Not a quarter turn: rounded to the nearest 16.16 value.
    RotateMatrix(&(m = identity()), Long2Fix(45), 0, 0);
    // cos 45 times 65536 is 46340.95, which rounds to 46341.
    EXPECT_EQ(m.matrix[0][0], 46341);
    EXPECT_EQ(m.matrix[1][0], -46341);
}

TEST(MatrixTest, ScaleSkewAndMap) {
    MatrixRecord m = identity();
    ScaleMatrix(&m, -fixed1, fixed1, Long2Fix(50), 0);
    // Flipping x about x = 50 gives x' = 100 - x, so 0 maps to 100.
    EXPECT_MAPS(m, 0, 7, 100, 7);
    m = identity();
    SkewMatrix(&m, fixed1 / 2, 0, 0, 0);
    // The skew adds half of y to x: 4 + 10 / 2 = 9.
    EXPECT_MAPS(m, 4, 10, 9, 10);
    Rect from{0, 0, 100, 100}, to{10, 20, 110, 220}; // top, left, bottom, right
    m = identity();
    MapMatrix(&m, &from, &to);
    // The target is 200 wide and 100 high at left 20 and top 10. So x scales by 2 and y by 1, and
    // (100, 100) maps to (220, 110).
    EXPECT_MAPS(m, 0, 0, 20, 10);
    EXPECT_MAPS(m, 100, 100, 220, 110);
    Rect empty{0, 0, 0, 10};
    MatrixRecord before = m;
    // A source with no height leaves the matrix unchanged.
    MapMatrix(&m, &empty, &to);
    EXPECT_TRUE(EqualMatrix(&m, &before));
}

TEST(MatrixTest, InverseUndoesAndRefusesSingular) {
    MatrixRecord m = identity(), inv;
    ScaleMatrix(&m, Long2Fix(4), Long2Fix(2), 0, 0);
    TranslateMatrix(&m, Long2Fix(8), Long2Fix(-6));
    ASSERT_TRUE(InverseMatrix(&m, &inv));
    // x' = 4x + 8 and y' = 2y - 6 invert to x = x'/4 - 2 and y = y'/2 + 3.
    EXPECT_EQ(inv.matrix[0][0], fixed1 / 4);
    EXPECT_EQ(inv.matrix[1][1], fixed1 / 2);
    EXPECT_EQ(inv.matrix[2][0], -2 * fixed1);
    EXPECT_EQ(inv.matrix[2][1], 3 * fixed1);
    MatrixRecord flat = identity();
    flat.matrix[1][1] = 0;
    MatrixRecord untouched = identity();
    // A singular matrix returns false and leaves the output as it was.
    EXPECT_FALSE(InverseMatrix(&flat, &untouched));
    EXPECT_TRUE(EqualMatrix(&untouched, &(flat = identity())));
    // A perspective matrix goes through the general inverse.
    MatrixRecord p = identity();
    p.matrix[0][2] = fract1 / 2;
    ASSERT_TRUE(InverseMatrix(&p, &inv));
    EXPECT_EQ(inv.matrix[0][2], -fract1 / 2);
    EXPECT_EQ(inv.matrix[0][0], fixed1);
    EXPECT_EQ(inv.matrix[2][2], fract1);
}

TEST(MatrixTest, TransformRectReportsUprightness) {
    MatrixRecord m = identity();
    RotateMatrix(&m, Long2Fix(90), 0, 0);
    Rect r{0, 0, 10, 20}; // 20 wide, 10 high
    EXPECT_TRUE(TransformRect(&m, &r, nullptr));
    // The quarter turn maps (x, y) to (-y, x), so x from 0 to 20 and y from 0 to 10 become -10 to
    // 0 and 0 to 20. The call returns true because the result stays axis-aligned, whereas at 30
    // degrees it does not.
    EXPECT_EQ(r.left, -10);
    EXPECT_EQ(r.right, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.bottom, 20);
    RotateMatrix(&(m = identity()), Long2Fix(30), 0, 0);
    Rect s{0, 0, 10, 10};
    EXPECT_FALSE(TransformRect(&m, &s, nullptr));
}
