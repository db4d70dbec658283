// Tests of Foundation strings and URLs bridged to Core Foundation.
#include "PlatformCocoaString.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <string>

// The pool takes the autoreleased strings made below and releases them when it goes or drains.
TEST(CocoaString, MadeFromTextOrBridgedFromCoreFoundation) {
    NSAutoreleasePool pool;
    NSString* s = NSString::stringWithUTF8String("d\xC3\xA9j\xC3\xA0 \xF0\x9D\x84\x9E"); // "déjà 𝄞"
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->UTF8String(), "d\xC3\xA9j\xC3\xA0 \xF0\x9D\x84\x9E");
    // length counts UTF-16 units: d, é, j, à and the space give 5, and the clef needs a surrogate
    // pair, so 7.
    EXPECT_EQ(s->length(), 7u); // UTF-16 units: the clef takes two
    EXPECT_EQ(NSString::stringWithUTF8String(nullptr), nullptr);
    // Text that is not valid UTF-8 gives no string, the same as a null pointer.
    EXPECT_EQ(NSString::stringWithUTF8String("\xC3("), nullptr);

    // Bridging shares the Core Foundation string rather than copying it.
    CFStringRef cf = CFStringCreateWithCString(nullptr, "abc", kCFStringEncodingUTF8);
    NSString* bridged = NSString::stringWithCFString(cf);
    ASSERT_NE(bridged, nullptr);
    EXPECT_EQ(bridged->cfString(), cf);
    // The count of 2 is the test's own reference plus the one the bridged NSString holds; draining
    // the pool releases the NSString and brings it back to 1.
    EXPECT_EQ(CFGetRetainCount(cf), 2);
    EXPECT_TRUE(bridged->isEqualToString(NSString::stringWithUTF8String("abc")));
    EXPECT_FALSE(bridged->isEqualToString(NSString::stringWithUTF8String("abd")));
    EXPECT_FALSE(bridged->isEqualToString(nullptr));
    pool.drain();
    EXPECT_EQ(CFGetRetainCount(cf), 1);
    CFRelease(cf);

    // Only strings bridge.
    int32_t n = 5;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &n);
    ASSERT_NE(number, nullptr);
    // A Core Foundation object of another type, or null, gives no NSString.
    EXPECT_EQ(NSString::stringWithCFString(number), nullptr);
    EXPECT_EQ(NSString::stringWithCFString(nullptr), nullptr);
    CFRelease(number);
}

TEST(CocoaString, URLs) {
    NSAutoreleasePool pool;
    // The percent escape is kept as written in the absolute string, and a URL not of the file
    // scheme has no path.
    NSURL* web = NSURL::URLWithString(NSString::stringWithUTF8String("http://example.com/a%20b/c.mov"));
    ASSERT_NE(web, nullptr);
    EXPECT_STREQ(web->absoluteString()->UTF8String(), "http://example.com/a%20b/c.mov");
    EXPECT_FALSE(web->isFileURL());
    EXPECT_EQ(web->path(), nullptr);
    // Text that does not parse as a URL gives nil, as does a null string.
    EXPECT_EQ(NSURL::URLWithString(NSString::stringWithUTF8String("not a url")), nullptr);
    EXPECT_EQ(NSURL::URLWithString(nullptr), nullptr);

    testsupport::ScratchDir dir("cocoa-url");
    // The path keeps its space, while the absolute URL percent-encodes it as %20.
    NSURL* file = NSURL::fileURLWithPath(NSString::stringWithUTF8String((dir.file("a b.dcm")).c_str()));
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->isFileURL());
    EXPECT_EQ(std::string(file->path()->UTF8String()), dir.file("a b.dcm"));
    EXPECT_NE(std::string(file->absoluteString()->UTF8String()).find("a%20b.dcm"), std::string::npos);
    // An existing folder's URL ends with a slash.
    NSURL* folder = NSURL::fileURLWithPath(NSString::stringWithUTF8String(dir.path().c_str()));
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(std::string(folder->absoluteString()->UTF8String()).back(), '/');
    // An empty or null path gives no URL.
    EXPECT_EQ(NSURL::fileURLWithPath(NSString::stringWithUTF8String("")), nullptr);
    EXPECT_EQ(NSURL::fileURLWithPath(nullptr), nullptr);
}
