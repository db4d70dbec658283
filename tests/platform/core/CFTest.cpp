// Tests of the Core Foundation stand-in's strings and four-character codes.
#include "PlatformCF.h"

#include <gtest/gtest.h>

namespace {

TEST(CFLite, StringsConvertAndCount) {
    // The four bytes give a string of four characters. Each conversion below writes into the same
    // 16-byte buffer, which is large enough for every form except the one cut short on purpose.
    CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, "caf\xE9", kCFStringEncodingISOLatin1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(CFStringGetLength(s), 4);
    char buf[16];
    EXPECT_TRUE(CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8));
    EXPECT_STREQ(buf, "caf\xC3\xA9");
    // The last byte is above 127, so the string has no ASCII form and the conversion reports
    // failure.
    EXPECT_FALSE(CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingASCII));
    EXPECT_FALSE(CFStringGetCString(s, buf, 4, kCFStringEncodingISOLatin1)); // no room for the terminator
    // After one retain the count is 2, and the two releases then balance the create and the
    // retain.
    CFRetain(s);
    EXPECT_EQ(CFGetRetainCount(s), 2);
    CFRelease(s);
    CFRelease(s);
    // A lone lead byte is incomplete UTF-8, so creation returns nullptr rather than a partial
    // string.
    EXPECT_EQ(CFStringCreateWithCString(nullptr, "\xC3", kCFStringEncodingUTF8), nullptr);
    // A second malformed UTF-8 sequence is also refused with nullptr.
    EXPECT_EQ(CFStringCreateWithCString(nullptr, "\xED\xA0\x80", kCFStringEncodingUTF8), nullptr);
}

TEST(CFLite, FourCharCodes) {
    // A code turned into a string reads back as the same number.
    CFStringRef s = UTCreateStringForOSType(0x6D6F6F76);
    EXPECT_EQ(UTGetOSTypeFromString(s), 0x6D6F6F76u);
    CFRelease(s);
    CFStringRef five = CFStringCreateWithCString(nullptr, "moovy", kCFStringEncodingUTF8);
    // Five characters do not make a four-character code, so the answer is 0, as it is for a null
    // string.
    EXPECT_EQ(UTGetOSTypeFromString(five), 0u);
    CFRelease(five);
    EXPECT_EQ(UTGetOSTypeFromString(nullptr), 0u);
}

} // namespace
