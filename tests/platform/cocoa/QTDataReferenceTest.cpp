// Tests of QTKit data reference objects: refusals, owned handle copies, files and URLs.
#include "PlatformQTDataReference.h"

#include "PlatformDataRef.h"
#include "PlatformMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Copies the text and its closing NUL into a new handle, which the caller must dispose of.
Handle textHandle(const char* text) {
    Handle h = nullptr;
    PtrToHand(text, &h, Size(std::strlen(text) + 1));
    return h;
}

NSString* str(const char* s) {
    return NSString::stringWithUTF8String(s);
}

} // namespace

TEST(QTDataReference, RefusesWhatIsNotAReference) {
    NSAutoreleasePool pool;
    Handle h = textHandle("/tmp/x");
    // A null handle or null type is refused, and so are type strings of fewer than four characters
    // such as "ali" and "".
    EXPECT_EQ(QTDataReference::dataReferenceWithDataRef(nullptr, str("alis")), nullptr);
    EXPECT_EQ(QTDataReference::dataReferenceWithDataRef(h, nullptr), nullptr);
    EXPECT_EQ(QTDataReference::dataReferenceWithDataRef(h, str("ali")), nullptr);
    EXPECT_EQ(QTDataReference::dataReferenceWithDataRef(h, str("")), nullptr);
    DisposeHandle(h);
}

TEST(QTDataReference, KeepsItsOwnCopyOfTheHandle) {
    NSAutoreleasePool pool;
    Handle h = textHandle("http://example.com/movies/a.mov");
    NSString* type = str("url ");
    // The "url " type gives a reference whose type code is URLDataHandlerSubType.
    QTDataReference* ref = QTDataReference::dataReferenceWithDataRef(h, type);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->dataRefType(), type);
    EXPECT_EQ(ref->dataRefTypeCode(), URLDataHandlerSubType);
    // The reference holds a handle of its own, so its text still reads correctly after the test
    // disposes of h.
    ASSERT_NE(ref->dataRef(), h);
    DisposeHandle(h);
    EXPECT_STREQ(*ref->dataRef(), "http://example.com/movies/a.mov");
    // The pool holds exactly two objects: the type string and the reference, since the handle's
    // copy is not autoreleased.
    EXPECT_EQ(NSAutoreleasePool::innermostCount(), 2u); // the type and the reference
}

TEST(QTDataReference, FileAndURLByKind) {
    NSAutoreleasePool pool;
    Handle alias = nullptr;
    OSType type = 0;
    CFStringRef path = CFStringCreateWithCString(nullptr, "/no/such/dir/a b.dcm", kCFStringEncodingUTF8);
    // An alias reference is built from the POSIX path even though no such file exists, and its
    // type comes back as AliasDataHandlerSubType.
    ASSERT_EQ(QTNewDataReferenceFromFullPathCFString(path, kQTPOSIXPathStyle, 0, &alias, &type), noErr);
    CFRelease(path);
    ASSERT_EQ(type, AliasDataHandlerSubType);

    QTDataReference* file = QTDataReference::dataReferenceWithDataRef(alias, str("alis"));
    ASSERT_NE(file, nullptr);
    ASSERT_NE(file->referenceFile(), nullptr);
    EXPECT_STREQ(file->referenceFile()->UTF8String(), "/no/such/dir/a b.dcm");
    // A second call returns the same NSString object, so the file path is kept rather than made
    // again.
    EXPECT_EQ(file->referenceFile(), file->referenceFile()); // kept, not remade
    ASSERT_NE(file->referenceURL(), nullptr);
    // The file URL built from the alias percent-encodes the space in the path.
    EXPECT_STREQ(file->referenceURL()->absoluteString()->UTF8String(), "file:///no/such/dir/a%20b.dcm");
    DisposeHandle(alias);

    Handle url = textHandle("http://example.com/a.mov");
    QTDataReference* web = QTDataReference::dataReferenceWithDataRef(url, str("url "));
    ASSERT_NE(web, nullptr);
    // A "url " reference has a URL but no file.
    EXPECT_EQ(web->referenceFile(), nullptr);
    ASSERT_NE(web->referenceURL(), nullptr);
    EXPECT_STREQ(web->referenceURL()->absoluteString()->UTF8String(), "http://example.com/a.mov");

    // A 'url ' reference whose text is not a URL has none; memory references have neither.
    Handle notURL = textHandle("not a url");
    // A "url " reference whose text is not a URL is still made but has no URL; a "hndl" memory
    // reference has neither a file nor a URL, even over URL text.
    QTDataReference* bad = QTDataReference::dataReferenceWithDataRef(notURL, str("url "));
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->referenceURL(), nullptr);
    QTDataReference* memory = QTDataReference::dataReferenceWithDataRef(url, str("hndl"));
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->referenceFile(), nullptr);
    EXPECT_EQ(memory->referenceURL(), nullptr);
    // The references hold their own copies of the handles, so these can be disposed of before the
    // pool drains.
    DisposeHandle(url);
    DisposeHandle(notURL);
}
