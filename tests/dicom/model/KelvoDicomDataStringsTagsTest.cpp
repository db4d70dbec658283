// Tests of AT values: text forms and nodes with several tags.
#include "KelvoDicomDataStringsCodes.h"
#include "KelvoDicomDataStringsTags.h"
#include "KelvoDicomDataStringsTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace stringstest;

namespace {

// The written form carries 0x prefixes, but parsing takes bare hex pairs, so the text stringValue
// returns is refused as input (the fourth case below).
TEST(AttributeTags, TextForms) {
    KelvoDicomDataAttributeTag tag(0x0028, 0x0010);
    EXPECT_STREQ(tag.stringValue(), "0x0028,0x0010");
    AttributeTagRecord record = tag;
    EXPECT_EQ(record.group, 0x0028);
    EXPECT_EQ(record.element, 0x0010);
    // group() returns a reference, so assigning through it changes the tag, and the next
    // stringValue reflects the new group.
    tag.group() = 0x7FE0;
    EXPECT_STREQ(tag.stringValue(), "0x7FE0,0x0010");

    // Text that is no tag is refused: the tag stays as it was and the status says so.
    struct Case {
        const char* text;
        uint16_t group, element;
        int32_t status;
    };
    // Status 0 is success; -50 means refused, and the tag keeps the 0x1234,0x5678 it was built
    // with. A trailing space is accepted, a third part is not. A null text is not refused: it
    // zeroes both halves with status 0.
    const Case cases[] = {
        {"0028,0010", 0x0028, 0x0010, 0},
        {"7fe0,0010", 0x7FE0, 0x0010, 0},
        {"FFFE,E000 ", 0xFFFE, 0xE000, 0},
        {"0x0028,0x0010", 0x1234, 0x5678, -50}, // the written form does not read back
        {"0028", 0x1234, 0x5678, -50},
        {"garbage", 0x1234, 0x5678, -50},
        {"", 0x1234, 0x5678, -50},
        {"-001,0010", 0x1234, 0x5678, -50},
        {"0028,0010,0020", 0x1234, 0x5678, -50},
        {nullptr, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        // Each case starts from the same known pair, so a refused text shows up as that pair
        // unchanged.
        KelvoDicomDataAttributeTag parsed(0x1234, 0x5678);
        parsed.stringValue(c.text);
        EXPECT_EQ(parsed.group(), c.group);
        EXPECT_EQ(parsed.element(), c.element);
        EXPECT_EQ(parsed.Error(), c.status);
    }
}

TEST(AttributeTags, NodesWithSeveralTags) {
    // Three little-endian tags of four bytes each, group then element: (0028,0010), (0008,0016),
    // (0020,000D).
    const std::string bytes("\x28\x00\x10\x00\x08\x00\x16\x00\x20\x00\x0D\x00", 12);
    auto node = nodeFromFile("AT", bytes);
    KelvoDicomDataAttributeTag tag(node.get());
    // The first tag is the value itself; the other two are its further values, reached through
    // getValue(0) and getValue(1).
    ASSERT_EQ(tag.valuesCount(), 3u);
    EXPECT_STREQ(tag.stringValue(), "0x0028,0x0010");
    EXPECT_STREQ(tag.getValue(0)->stringValue(), "0x0008,0x0016");
    EXPECT_STREQ(tag.getValue(1)->stringValue(), "0x0020,0x000D");
    // lengthForDicom covers all three tags (3 × 4 = 12), while _dataLengthForDicom below counts
    // only the first (4).
    EXPECT_EQ(tag.lengthForDicom(), 12u);
    EXPECT_EQ(encoded(tag), element("AT", bytes));

    // Clones and copies hold every tag.
    std::unique_ptr<Kelvo_QTObj> clone(tag.clone());
    EXPECT_EQ(encoded(*static_cast<KelvoDicomDataAttributeTag*>(clone.get())), element("AT", bytes));
    KelvoDicomDataAttributeTag copied(1, 2);
    copied.copy(tag);
    EXPECT_EQ(encoded(copied), element("AT", bytes));
    KelvoDicomDataAttributeTag own(tag);
    // Copying from one of its own further values leaves only that tag: the copy does not keep the
    // rest of the list.
    own.copy(*own.getValue(1)); // one of its own further values
    EXPECT_STREQ(own.stringValue(), "0x0020,0x000D");
    EXPECT_EQ(own.valuesCount(), 1u);
    KelvoDicomDataAttributeTag single(0x0010, 0x0010);
    // A source without further values drops the three tags copied in before, leaving
    // 0x0010,0x0010.
    copied.copy(single);
    EXPECT_EQ(copied.valuesCount(), 1u);
    // Other kinds of values are not taken over.
    KelvoDicomDataCodeString cs("X");
    copied.copy(cs);
    EXPECT_STREQ(copied.stringValue(), "0x0010,0x0010");

    EXPECT_EQ(tag._dataLengthForDicom(), 4u);
    EXPECT_EQ(tag.paddingByte(), 0);
    EXPECT_TRUE(tag.multipleValuesAllowed());
    // A US node does not match AT, so value() fails with kKelvoWrongType.
    auto wrong = nodeFromFile("US", std::string("\x01\x00", 2));
    EXPECT_FALSE(copied.value(wrong.get()));
    EXPECT_EQ(copied.Error(), kKelvoWrongType);
}

} // namespace
