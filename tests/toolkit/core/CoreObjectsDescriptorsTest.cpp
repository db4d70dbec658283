// Tests of sample descriptors: sizes, independent copies and their sources.
#include "KelvoCoreObjectsDescriptors.h"

#include "PlatformMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// A description with an extension, as the image and sound descriptions make them.
class ExtendedDescriptor : public Kelvo_SmpDescriptor {
  public:
    // Copies the extension bytes without their terminating NUL, so "ext-bytes" gives a 9-byte
    // extension handle.
    explicit ExtendedDescriptor(const char* extension) {
        PtrToHand(extension, &_extension, Size(std::strlen(extension)));
    }
};

} // namespace

TEST(SampleDescriptor, NewDescriptionHoldsItsSize) {
    Kelvo_SmpDescriptor d(16);
    ASSERT_TRUE(d.qtObjIsValid());
    // The handle has the requested 16 bytes, and the size field inside it also reads 16.
    EXPECT_EQ(GetHandleSize(d.hdesc()), 16);
    EXPECT_EQ(d.descSize(), 16);
    EXPECT_EQ(d.dataFormat(), 0u);
    EXPECT_EQ(d.descIndex(), 0);
    // Starts at 4 because the first four bytes hold the non-zero size; the remaining bytes must be
    // zero.
    for (int i = 4; i < 16; ++i)
        EXPECT_EQ((*d.hdesc())[i], 0);
    d.dataFormat(FOUR_CHAR_CODE("jpeg"));
    EXPECT_EQ(d.dataFormat(), FOUR_CHAR_CODE("jpeg"));
    EXPECT_EQ(d.descVersion(), 0);
    EXPECT_FALSE(d.hasExtension());
    // The object's reference is the description handle itself.
    EXPECT_EQ(d.qtObjReference(), static_cast<void*>(d.hdesc()));
    EXPECT_TRUE(d.isA("Kelvo_MediaDataDescriptor"));
    EXPECT_TRUE(d.isA("Kelvo_SmpDescriptor"));
    EXPECT_FALSE(d.isA("Kelvo_ImgDesc"));

    // Re-initialising releases the old description (the sanitizer build would see a leak).
    d.init();
    EXPECT_EQ(d.dataFormat(), 0u);

    // Sizes that leave no room for a field read as 0 and are never written past.
    Kelvo_SmpDescriptor tiny(2);
    EXPECT_EQ(GetHandleSize(tiny.hdesc()), 2);
    EXPECT_EQ(tiny.descSize(), 0);
    // Two bytes cannot hold the format field, so the write is dropped and the read gives 0.
    tiny.dataFormat(FOUR_CHAR_CODE("jpeg"));
    EXPECT_EQ(tiny.dataFormat(), 0u);
    // A negative size yields no description, so the object is invalid and has nothing to clone.
    Kelvo_SmpDescriptor none(-1);
    EXPECT_FALSE(none.qtObjIsValid());
    EXPECT_EQ(none.clone(), nullptr);
    EXPECT_EQ(none.dataFormat(), 0u);
}

TEST(SampleDescriptor, CopiesAreIndependent) {
    ExtendedDescriptor src("ext-bytes");
    src.dataFormat(FOUR_CHAR_CODE("raw "));
    Kelvo_SmpDescriptor copy(src);
    ASSERT_TRUE(copy.hasExtension());
    // The copy owns new handles for both the description and the extension, so later changes to
    // the source do not reach it.
    EXPECT_NE(copy.hdesc(), src.hdesc());
    EXPECT_NE(copy.hdescExtension(), src.hdescExtension());
    EXPECT_EQ(std::string(*copy.hdescExtension(), 9), "ext-bytes");
    src.dataFormat(FOUR_CHAR_CODE("jpeg"));
    EXPECT_EQ(copy.dataFormat(), FOUR_CHAR_CODE("raw "));

    // The caller owns the clone; the cast assumes that cloning a sample descriptor returns one.
    std::unique_ptr<Kelvo_QTObj> clone(src.clone());
    auto* c = static_cast<Kelvo_SmpDescriptor*>(clone.get());
    EXPECT_EQ(c->dataFormat(), FOUR_CHAR_CODE("jpeg"));
    EXPECT_TRUE(c->hasExtension());

    Kelvo_SmpDescriptor assigned;
    assigned = src;
    EXPECT_EQ(assigned.dataFormat(), FOUR_CHAR_CODE("jpeg"));
    // The returned handle is a new one the caller must dispose.
    Handle ext = assigned.hdescExtensionCopy();
    ASSERT_NE(ext, nullptr);
    EXPECT_NE(ext, assigned.hdescExtension());
    DisposeHandle(ext);

    Kelvo_SmpDescriptor invalid(-1);
    Kelvo_SmpDescriptor target;
    // The cast picks the copy from another descriptor over the copy from a handle; an invalid
    // source fails with status 9.
    EXPECT_FALSE(target.copy(static_cast<const Kelvo_SmpDescriptor&>(invalid)));
    EXPECT_EQ(target.Error(), 9);
    // Copying a descriptor onto itself is refused.
    EXPECT_FALSE(target.copy(static_cast<const Kelvo_SmpDescriptor&>(target)));
}

TEST(SampleDescriptor, FromHandlesMediaAndChannels) {
    Kelvo_SmpDescriptor d;
    EXPECT_FALSE(d.copy(static_cast<SampleDescriptionHandle>(nullptr)));
    EXPECT_EQ(d.Error(), 79);
    SampleDescriptionHandle own = d.hSampleDesc();
    // Copying its own handle is refused and leaves the handle in place.
    EXPECT_FALSE(d.copy(own));
    EXPECT_EQ(d.hSampleDesc(), own); // unchanged

    // Builds a 24-byte description in native byte order, with the size at offset 0 and the data
    // reference index at offset 14.
    Handle h = NewHandleClear(24);
    int32_t size = 24;
    std::memcpy(*h, &size, 4);
    int16_t index = 3;
    std::memcpy(*h + 14, &index, 2);
    Kelvo_SmpDescriptor fromHandle(reinterpret_cast<SampleDescriptionHandle>(h));
    EXPECT_EQ(fromHandle.descSize(), 24);
    EXPECT_EQ(fromHandle.descIndex(), 3);
    EXPECT_EQ(fromHandle.descriptorSize(), 24);
    // The constructor copies the handle rather than taking it, so the test still disposes h
    // itself.
    EXPECT_NE(fromHandle.hdesc(), h);
    SampleDescriptionHandle copy = fromHandle.hSampleDescCopy();
    EXPECT_EQ((*copy)->dataRefIndex, 3);
    DisposeHandle(reinterpret_cast<Handle>(copy));
    DisposeHandle(h);

    // A null media fails with -2008; a media that has no description at index 1 leaves the object
    // invalid with a non-zero status.
    Kelvo_SmpDescriptor noMedia(static_cast<Media>(nullptr), 1);
    EXPECT_EQ(noMedia.Error(), -2008);
    Media media = platform::newDetachedMedia();
    Kelvo_SmpDescriptor detached(media, 1); // a media without descriptions
    EXPECT_FALSE(detached.qtObjIsValid());
    EXPECT_NE(detached.Error(), 0);
    platform::disposeMedia(media);

    Kelvo_SmpDescriptor noChannel(static_cast<SGChannel>(nullptr));
    EXPECT_EQ(noChannel.Error(), -50);
}
