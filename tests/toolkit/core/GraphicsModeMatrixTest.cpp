// Tests of graphics modes, colours and ranges, and of the anchored transformation matrix.
#include "GraphicsTestSupport.h"
#include "KelvoGraphicsMatrix.h"
#include "KelvoGraphicsMode.h"
#include "PlatformMedia.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

TEST(GraphicsModeTest, SourcesOfAMode) {
    ModifierTrackGraphicsModeRecord rec{36, {1, 2, 3}};
    // A mode of 36 with the colour red 1, green 2, blue 3.
    Kelvo_GraphicsMode set(rec);
    // Another mode is copied; a movie or any other class gives mode 0 and black.
    Kelvo_GraphicsMode copied(&set);
    EXPECT_TRUE(copied == set);
    int bogus = 0;
    FakeWrapper movie("Kelvo_Movie", &bogus);
    // A movie wrapper whose pointer is no real movie resets the mode to 0 and the colour to black.
    copied.initWithObject(&movie);
    EXPECT_EQ(copied.mode(), 0);
    EXPECT_TRUE(Kelvo_EqualColor(&copied.color(), &(const RGBColor&)RGBColor{0, 0, 0}));
    // A media without a handler has no drawing mode.
    Media media = platform::newDetachedMedia();
    FakeWrapper mediaWrapper("Kelvo_Media", media);
    // copied is set back to set before each source, so each zero comes from that source and not
    // from the call before it.
    copied = set;
    // The detached media has no handler, so taking the mode from it, whether by initWithMedia or
    // by assigning the Media, gives 0.
    copied.initWithMedia(mediaWrapper);
    EXPECT_EQ(copied.mode(), 0);
    copied = set;
    copied = media;
    EXPECT_EQ(copied.mode(), 0);
    platform::disposeMedia(media);
    // A null source: status -108 and the defaults.
    copied = set;
    copied.initWithObject(nullptr);
    EXPECT_EQ(copied.Error(), -108);
    EXPECT_EQ(copied.mode(), 0);
    // The object is laid out as the platform record.
    auto* r = static_cast<ModifierTrackGraphicsModeRecord*>(set.qtObjReference());
    EXPECT_EQ(r->graphicsMode, 36);
    EXPECT_EQ(r->opColor.blue, 3);
    EXPECT_EQ(static_cast<ModifierTrackGraphicsModeRecord*>(set), r);
}

TEST(GraphicsModeTest, ComparisonAndByteOrder) {
    Kelvo_GraphicsMode a(ModifierTrackGraphicsModeRecord{36, {1, 2, 3}});
    Kelvo_GraphicsMode b(a);
    b.color().blue = 4;
    EXPECT_TRUE(a != b);
    // nativeToBig returns a swapped copy and leaves a unchanged. Each 16-bit colour value has its
    // bytes swapped: 1 becomes 256, 2 becomes 512, 3 becomes 768.
    ModifierTrackGraphicsModeRecord big = a.nativeToBig();
    uint8_t modeBytes[4];
    std::memcpy(modeBytes, &big.graphicsMode, 4);
    int32_t native = 36;
    uint8_t nativeBytes[4];
    std::memcpy(nativeBytes, &native, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(modeBytes[i], nativeBytes[3 - i]);
    EXPECT_EQ(big.opColor.red, 256);
    EXPECT_EQ(big.opColor.green, 512);
    EXPECT_EQ(big.opColor.blue, 768);
    EXPECT_EQ(a.mode(), 36); // unchanged
    // NtoB and then BtoN convert in place, and the pair gives back the original values.
    Kelvo_GraphicsMode::NtoB(a);
    Kelvo_GraphicsMode::BtoN(a);
    EXPECT_EQ(a.mode(), 36);
    EXPECT_EQ(a.color().green, 2);
}

TEST(GraphicsModeTest, ColoursAndRanges) {
    RGBColor black{0, 0, 0}, c{1, 2, 3};
    EXPECT_FALSE(Kelvo_EqualColor(nullptr, &black));
    EXPECT_FALSE(Kelvo_EqualColor(&black, nullptr));
    // ColorCopy returns the destination. With a null source it leaves the destination unchanged
    // and still returns it.
    EXPECT_EQ(Kelvo_ColorCopy(&black, &c), &black);
    EXPECT_TRUE(Kelvo_EqualColor(&black, &c));
    EXPECT_EQ(Kelvo_ColorCopy(&black, nullptr), &black);
    Kelvo_ColorRange range;
    // The default range runs from black to full white, with each channel at 65535.
    EXPECT_EQ(range.start().red, 0);
    EXPECT_EQ(range.end().red, 65535);
    EXPECT_EQ(range.end().blue, 65535);
    range(c, c);
    Kelvo_ColorRange swapped = range.nativeToBig();
    EXPECT_EQ(swapped.start().red, 256);
    EXPECT_EQ(range.start().red, 1);
    EXPECT_TRUE(swapped != range);
    Kelvo_ColorRange::BtoN(swapped);
    EXPECT_TRUE(swapped == range);
    range.defaultStatus();
    EXPECT_TRUE(range == Kelvo_ColorRange());
}

TEST(GraphicsMatrixTest, FlipsScalesAndTranslations) {
    Kelvo_Matrix m;
    // Flip 3 sets both flip bits, so both diagonal entries become -1. getScale still reports a
    // size of 1.0 on each axis.
    m.setFlip(3);
    EXPECT_EQ(m(0, 0), -fixed1);
    EXPECT_EQ(m(1, 1), -fixed1);
    EXPECT_EQ(m.getFlip(), 3);
    double sx = 0, sy = 0;
    m.getScale(sx, sy);
    EXPECT_EQ(sx, 1.0);
    EXPECT_EQ(sy, 1.0);
    // Only the low two bits count. 4 sets neither of them, so the flip stays 3.
    m.setFlip(4); // other bits are ignored
    EXPECT_EQ(m.getFlip(), 3);

    Kelvo_Matrix t;
    t.setTranslation(1, 1);
    Kelvo_Point p(5, 7);
    // += with a point sets the translation to (5, 7). setTranslation then adds to it: 5+5 = 10 and
    // 7+7 = 14.
    t += p; // replaces
    int32_t x = 0, y = 0;
    t.getTranslation(x, y);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 7);
    t.setTranslation(5, 7); // adds
    t.getTranslation(x, y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 14);
    // Beyond the 16.16 range: refused, nothing changes.
    Kelvo_Point far(40000, 0);
    t += far;
    EXPECT_EQ(t.Error(), paramErr);
    t.setTranslation(0, -40000);
    t.getTranslation(x, y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 14);
}

TEST(GraphicsMatrixTest, EntriesBoundsAndInverse) {
    Kelvo_Matrix m;
    // An index outside 0..2 reads as 0. Entry (2,2) holds fract1, as in the identity.
    EXPECT_EQ(m(3, 0), 0);
    EXPECT_EQ(m(-1, 0), 0);
    EXPECT_EQ(m(0, 3), 0);
    EXPECT_EQ(m(2, 2), fract1);
    EXPECT_EQ(m.getType(), identityMatrixType);
    Kelvo_Rect empty(Rect{0, 0, 0, 10}), to(Rect{0, 0, 20, 20});
    // A source with zero height has no scale to map from, so the matrix stays the identity.
    m.bounds(empty, to);
    EXPECT_EQ(m.getType(), identityMatrixType);
    Kelvo_Rect from(Rect{0, 0, 10, 10});
    m.bounds(from, to);
    EXPECT_EQ(m(0, 0), 2 * fixed1);
    // operator! returns the inverse and leaves m unchanged: a scale of 2 becomes 1/2.
    MatrixRecord inv = !m;
    EXPECT_EQ(inv.matrix[0][0], fixed1 / 2);
    EXPECT_EQ(m(0, 0), 2 * fixed1); // unchanged
    Kelvo_Matrix flat;
    flat.setScale(0.0, 1.0);
    MatrixRecord id;
    SetIdentityMatrix(&id);
    // A zero x scale cannot be inverted, so the result is the identity.
    MatrixRecord none = !flat;
    EXPECT_TRUE(EqualMatrix(&none, &id));
}

TEST(GraphicsMatrixTest, RotationTurnsAboutTheAnchor) {
    Kelvo_Matrix m;
    m.anchorPoint()(30, 20);
    m.setRotation(90.0);
    FixedPoint p{Long2Fix(31), Long2Fix(20)};
    // A quarter turn about (30, 20) moves the point one to the right of the anchor to one below
    // it.
    TransformFixedPoints(m, &p, 1);
    EXPECT_EQ(p.x, Long2Fix(30));
    EXPECT_EQ(p.y, Long2Fix(21));
}

TEST(GraphicsMatrixTest, SourcesAndCopies) {
    Kelvo_Matrix m;
    m.setScale(2.0, 3.0);
    m.anchorPoint()(4, 5);
    Kelvo_Point outOfRange(40000, 0);
    m += outOfRange; // status -50
    // An object of another class changes nothing, and the status becomes 0.
    Kelvo_Rect unrelated(Rect{0, 0, 1, 1});
    MatrixRecord before = *static_cast<MatrixRecord*>(m);
    // The out-of-range point leaves a status on m. initWithObject with another class clears that
    // status and leaves the entries and the anchor as they were.
    m.initWithObject(&unrelated);
    EXPECT_EQ(m.Error(), 0);
    EXPECT_TRUE(m == before);
    EXPECT_EQ(m.anchorPoint(), Kelvo_Point(4, 5));
    Kelvo_Matrix copy;
    copy = m;
    EXPECT_TRUE(copy == m);
    EXPECT_EQ(copy.anchorPoint(), Kelvo_Point(4, 5));
    std::unique_ptr<Kelvo_QTObj> c(m.clone());
    ASSERT_TRUE(c);
    EXPECT_TRUE(static_cast<Kelvo_Matrix&>(*c) == m);
    // Movies without a movie layer: the matrix stays; a null movie resets it.
    int bogus = 0;
    FakeWrapper movie("Kelvo_Movie", &bogus);
    copy.initWithObject(&movie);
    EXPECT_TRUE(copy == m);
    // A null Movie resets the matrix to the identity and the anchor to (0, 0).
    copy = static_cast<Movie>(nullptr);
    EXPECT_EQ(copy.getType(), identityMatrixType);
    EXPECT_EQ(copy.anchorPoint(), Kelvo_Point(0, 0));
    // Concatenation and byte order.
    Kelvo_Matrix shift;
    shift.setTranslation(1, 0);
    // m scales x by 2 and the shift then adds 1. So entry (0,0) is 2 and entry (0,2) is 1, and x =
    // 3 maps to 7.
    shift += m; // m's scale first, then the shift: x' = 2x + 1
    EXPECT_EQ(shift(0, 0), 2 * fixed1);
    EXPECT_EQ(shift(0, 2), fixed1);
    MatrixRecord big = m.nativeToBig();
    EXPECT_EQ(big.matrix[0][0], Fixed(0x00000200)); // 2.0 = 0x00020000 reversed
    // Converting the big record back in place gives values equal to m again.
    Kelvo_Matrix::NtoB(big);
    EXPECT_TRUE(m == big);
}
