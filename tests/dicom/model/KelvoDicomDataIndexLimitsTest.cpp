// The indexed getters and setters of the data node at the ends of the index range: the largest
// and smallest integers, -1, 0, the last value, the count and one past it. An index with no value
// behind it reads 0 with a status and changes nothing; -1 appends; nothing overflows (the
// sanitizer build runs this with halt_on_error).
#include "KelvoDicomData.h"
#include "PlatformMemory.h"
#include "PlatformOwned.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace {

// One row per value representation. The getter and setter pass every number as a double, so one
// loop body covers integer, float and tag types, and each test value from 11 to 99 round-trips
// exactly.
struct Accessors {
    const char* vr;
    std::function<double(KelvoDicomDataNode&, int32_t)> get;
    std::function<void(KelvoDicomDataNode&, double, int32_t)> set;
};

// Only the group carries the value and the element is fixed, so the AT getter below compares by
// group alone.
AttributeTagRecord tagOf(double v) {
    return AttributeTagRecord{uint16_t(v), 0x0010};
}

const std::vector<Accessors>& accessors() {
    static const std::vector<Accessors> all = {
        {"UL", [](KelvoDicomDataNode& n, int32_t i) { return double(n.ulValue(i)); },
         [](KelvoDicomDataNode& n, double v, int32_t i) { n.ulValueSet(uint32_t(v), i); }},
        {"US", [](KelvoDicomDataNode& n, int32_t i) { return double(n.usValue(i)); },
         [](KelvoDicomDataNode& n, double v, int32_t i) { n.usValueSet(uint16_t(v), i); }},
        {"SS", [](KelvoDicomDataNode& n, int32_t i) { return double(n.shortValue(i)); },
         [](KelvoDicomDataNode& n, double v, int32_t i) { n.shortValueSet(int16_t(v), i); }},
        {"SL", [](KelvoDicomDataNode& n, int32_t i) { return double(n.longValue(i)); },
         [](KelvoDicomDataNode& n, double v, int32_t i) { n.longValueSet(int32_t(v), i); }},
        {"FL", [](KelvoDicomDataNode& n, int32_t i) { return double(n.floatValue(i)); },
         [](KelvoDicomDataNode& n, double v, int32_t i) { n.floatValueSet(float(v), i); }},
        {"FD", [](KelvoDicomDataNode& n, int32_t i) { return n.doubleValue(i); },
         [](KelvoDicomDataNode& n, double v, int32_t i) { n.doubleValueSet(v, i); }},
        {"AT",
         [](KelvoDicomDataNode& n, int32_t i) {
             // The tag is prefilled with 0xFFFF. A getter that writes nothing therefore reads
             // 65535, not 0, and the zero expected outside the range must come from the node
             // itself.
             AttributeTagRecord t{0xFFFF, 0xFFFF};
             n.atValueGet(&t, i);
             return double(t.group);
         },
         [](KelvoDicomDataNode& n, double v, int32_t i) {
             const AttributeTagRecord t = tagOf(v);
             n.atValueSet(&t, i);
         }},
    };
    return all;
}

// Values 11, 22, 33: the last at index 2, the count 3.
constexpr int32_t kCount = 3;
// These are the indexes with no value behind them for both getters and setters. -1 is left out
// because setters treat it as append.
const std::vector<int32_t> kOutside = {INT_MAX, INT_MIN, -2, kCount, kCount + 1};

// Reads every value back through the getter, so a comparison checks both the contents and the
// count.
std::vector<double> valuesOf(const Accessors& a, KelvoDicomDataNode& node) {
    std::vector<double> v;
    for (int32_t i = 0; i < node.valueCount(); ++i)
        v.push_back(a.get(node, i));
    return v;
}

} // namespace

TEST(KelvoDicomDataIndexLimits, NumberGettersAnswerZeroOutsideTheValues) {
    for (const Accessors& a : accessors()) {
        SCOPED_TRACE(a.vr);
        KelvoDicomDataNode node(a.vr);
        for (double v : {11.0, 22.0, 33.0})
            a.set(node, v, -1);
        ASSERT_EQ(node.valueCount(), kCount);
        EXPECT_EQ(a.get(node, 0), 11.0);
        EXPECT_EQ(node.Error(), noErr);
        EXPECT_EQ(a.get(node, kCount - 1), 33.0);
        // For getters, -1 has no value behind it either, so it joins the outside list here only.
        std::vector<int32_t> outside = kOutside;
        outside.push_back(-1);
        for (int32_t i : outside) {
            SCOPED_TRACE(i);
            EXPECT_EQ(a.get(node, i), 0.0);
            // Any status other than noErr passes here. The setter test below demands paramErr
            // exactly.
            EXPECT_NE(node.Error(), noErr);
        }
    }
}

TEST(KelvoDicomDataIndexLimits, NumberSettersReplaceInsideAppendAtMinusOneAndRefuseTheRest) {
    for (const Accessors& a : accessors()) {
        SCOPED_TRACE(a.vr);
        KelvoDicomDataNode node(a.vr);
        for (double v : {11.0, 22.0, 33.0})
            a.set(node, v, -1);
        for (int32_t i : kOutside) {
            SCOPED_TRACE(i);
            a.set(node, 99.0, i);
            // Each refused set must leave all three values in place, including at kCount, one past
            // the last.
            EXPECT_EQ(node.Error(), paramErr);
            EXPECT_EQ(valuesOf(a, node), (std::vector<double>{11, 22, 33}));
        }
        // Trace from 11, 22, 33: index 0 becomes 44, index 2 becomes 55, and -1 appends 66. The
        // result is 44, 22, 55, 66 with count 4.
        a.set(node, 44.0, 0);
        a.set(node, 55.0, kCount - 1);
        a.set(node, 66.0, -1);
        EXPECT_EQ(valuesOf(a, node), (std::vector<double>{44, 22, 55, 66}));
    }
}

TEST(KelvoDicomDataIndexLimits, ValueHandlesOutsideTheValues) {
    KelvoDicomDataNode node("OB");
    // Only the first of the two bytes is set, and only that byte is checked at the end.
    OwnedHandle bytes(NewHandle(2));
    ASSERT_TRUE(bytes);
    (*bytes.get())[0] = 7;
    node.Value(bytes.get(), 0);
    ASSERT_EQ(node.valueCount(), 1);
    // These reads must return nullptr, but their status is not checked.
    for (int32_t i : {INT_MAX, 1, 2}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(node.Value(i), nullptr);
    }
    for (int32_t i : {INT_MIN, -1}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(node.Value(i), nullptr);
        EXPECT_EQ(node.Error(), paramErr);
        // Setting at a negative index is refused with paramErr, so the count stays 1.
        node.Value(bytes.get(), i);
        EXPECT_EQ(node.Error(), paramErr);
    }
    EXPECT_EQ(node.valueCount(), 1);
    // An index with no value behind it appends one, the largest too.
    node.Value(bytes.get(), INT_MAX);
    EXPECT_EQ(node.Error(), noErr);
    EXPECT_EQ(node.valueCount(), 2);
    // After the append at INT_MAX, the value at index 0 must still hold the byte 7 written before
    // it.
    OwnedHandle first(node.Value(0));
    ASSERT_TRUE(first);
    EXPECT_EQ((*first.get())[0], 7);
}
