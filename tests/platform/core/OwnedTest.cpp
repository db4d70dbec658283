// The resource owners: each releases exactly once, moves hand the duty on, and release() gives it
// up to the caller.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <vector>

#include "PlatformOwned.h"

namespace {

std::vector<int> gReleased;
void recordRelease(int value) {
    gReleased.push_back(value);
}
using OwnedNumber = Owned<int, &recordRelease, 0>;

TEST(Owned, ReleasesOnceThroughEveryPath) {
    gReleased.clear();
    {
        OwnedNumber a(7);
        OwnedNumber b(std::move(a)); // the duty moves; a holds nothing
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), 7);
        OwnedNumber c(9);
        c = std::move(b); // c's 9 is released when it takes 7
        EXPECT_EQ(gReleased, std::vector<int>({9}));
        *c.out() = 11; // out() releases 7 before the call fills it
        EXPECT_EQ(gReleased, std::vector<int>({9, 7}));
        OwnedNumber d(13);
        EXPECT_EQ(d.release(), 13); // given up: never released here
        OwnedNumber empty;
        empty.reset();
    }
    EXPECT_EQ(gReleased, std::vector<int>({9, 7, 11}));
}

TEST(Owned, PlatformResourcesAreFreedAndFilesCloseChecked) {
    OwnedHandle handle(NewHandle(64));
    ASSERT_TRUE(handle);
    EXPECT_EQ(GetHandleSize(handle.get()), 64);
    OwnedAtomContainer container;
    ASSERT_EQ(QTNewAtomContainer(container.out()), noErr);
    EXPECT_TRUE(container);

    OwnedFile file(std::tmpfile());
    ASSERT_TRUE(file);
    EXPECT_GE(std::fputs("bytes", file.get()), 0);
    EXPECT_TRUE(closeChecked(file));
    EXPECT_FALSE(file);
    EXPECT_FALSE(closeChecked(file)); // nothing left to close is not a clean close

    CFStringRef kept = nullptr;
    {
        OwnedCFRef<CFStringRef> text(
            CFStringCreateWithCString(kCFAllocatorDefault, "kept", kCFStringEncodingUTF8));
        ASSERT_TRUE(text);
        kept = static_cast<CFStringRef>(CFRetain(text.get()));
        EXPECT_EQ(CFGetRetainCount(kept), 2);
    }
    EXPECT_EQ(CFGetRetainCount(kept), 1); // the owner let its reference go
    CFRelease(kept);

    OwnedDescriptor fd(::open("/dev/null", O_RDONLY));
    EXPECT_GE(fd.get(), 0);
    const int raw = fd.get();
    EXPECT_TRUE(closeChecked(fd));
    EXPECT_FALSE(fd);
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1); // closed, not merely let go
    EXPECT_FALSE(closeChecked(fd));
    OwnedDescriptor none;
    EXPECT_FALSE(none);
}

TEST(Owned, MakeOwnedAnswersAStatus) {
    std::unique_ptr<std::vector<int>> made;
    EXPECT_EQ(makeOwned(made, 3, 5), noErr);
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, std::vector<int>({5, 5, 5}));
}

} // namespace
