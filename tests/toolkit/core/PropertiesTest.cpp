// Tests of typed property access: null objects, selection, reads, writes, sizes and flags.
#include "KelvoProperties.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Tests compare propertyFlags() against this exact pair, so a stored property given both flags
// reads back as readable and writable now.
constexpr uint32_t kReadWrite = kComponentPropertyFlagCanGetNow | kComponentPropertyFlagCanSetNow;

// Any address stands for an object of the later layers: the store keys properties by address.
template <class Obj> Obj fakeObject(void* storage) {
    // The store keys properties by this address, so each distinct storage buffer stands for a
    // distinct object of type Obj; each test removes its entries with removeStoredProperties
    // before the buffer goes out of scope.
    return reinterpret_cast<Obj>(storage);
}

} // namespace

// Each property family built on a null object must fail at construction with its own class status
// and report itself invalid, for example -2010 for a movie property and -108 for an image
// description.
TEST(TypedProperties, NullObjectsReportTheirClassStatus) {
    struct Case {
        std::unique_ptr<Kelvo_QTObj> property;
        const char* name;
        int32_t status;
    };
    // Holding each family through a Kelvo_QTObj unique_ptr lets one loop check them all through
    // the base class and frees every object when the test ends.
    Case cases[] = {
        {std::make_unique<Kelvo_PropertyComponent>(nullptr, FOUR_CHAR_CODE("cpnt")),
         "Kelvo_PropertyComponent", int32_t(0x80008001u)},
        {std::make_unique<Kelvo_PropertyImageDesc>(nullptr), "Kelvo_PropertyImageDesc", -108},
        {std::make_unique<Kelvo_PropertySoundDesc>(nullptr), "Kelvo_PropertySoundDesc", -108},
        {std::make_unique<Kelvo_PropertyMovie>(nullptr, FOUR_CHAR_CODE("mprp")), "Kelvo_PropertyMovie",
         -2010},
        {std::make_unique<Kelvo_PropertyTrack>(nullptr, FOUR_CHAR_CODE("trak")), "Kelvo_PropertyTrack",
         -2009},
        {std::make_unique<Kelvo_PropertyImageCompressionOptions>(nullptr),
         "Kelvo_PropertyImageCompressionOptions", -50},
        {std::make_unique<Kelvo_PropertyImageCompression>(nullptr), "Kelvo_PropertyImageCompression", -50},
        {std::make_unique<Kelvo_PropertySampleTable>(nullptr), "Kelvo_PropertySampleTable", -50},
    };
    for (Case& c : cases) {
        EXPECT_STREQ(c.property->qtObjName(), c.name);
        EXPECT_TRUE(c.property->isA(c.name));
        // Streaming the name makes a failure show which family gave the wrong status.
        EXPECT_EQ(c.property->Error(), c.status) << c.name;
        EXPECT_FALSE(c.property->qtObjIsValid()) << c.name;
    }
    // A separate movie property checks that calls on an object that failed construction do nothing
    // further.
    Kelvo_PropertyMovie movie(nullptr, FOUR_CHAR_CODE("mprp"));
    EXPECT_FALSE(movie.getInfo(FOUR_CHAR_CODE("dura"))); // the platform is not called
    // getInfo leaves the construction status -2010 in place rather than replacing it.
    EXPECT_EQ(movie.Error(), -2010);
    char buf[8];
    // The buffer read copies 0 bytes, the Handle read gives null and the write fails, all on the
    // same invalid object.
    EXPECT_EQ(movie.getValue(buf), 0u);
    EXPECT_EQ(movie.getValue(), nullptr);
    EXPECT_FALSE(movie.setValue(buf, 4));
}

TEST(TypedProperties, SelectReadAndWrite) {
    char storage[16] = {};
    Movie movie = fakeObject<Movie>(storage);
    const OSType cls = FOUR_CHAR_CODE("mprp");
    const OSType id = FOUR_CHAR_CODE("dura");
    int32_t value = 600;
    // The store now holds a 4-byte 'long' with value 600 under this address, class 'mprp' and id
    // 'dura'; every read and write below depends on this entry.
    ASSERT_EQ(platform::setStoredProperty(movie, cls, id, FOUR_CHAR_CODE("long"), kReadWrite, &value, 4), 0);

    Kelvo_PropertyMovie p(movie, cls);
    ASSERT_TRUE(p.qtObjIsValid());
    int32_t v = 1;
    // Before any getInfo call no property is selected, so both the write and the read do nothing
    // and the status stays 0.
    EXPECT_FALSE(p.setValue(&v, 0)); // no property selected yet: nothing, no status
    EXPECT_EQ(p.Error(), 0);
    EXPECT_EQ(p.getValue(&v), 0u);

    // getInfo selects 'dura' and caches its type, size and flags; the later getValue and setValue
    // calls rely on these cached values.
    ASSERT_TRUE(p.getInfo(id));
    EXPECT_EQ(p.propertyType(), FOUR_CHAR_CODE("long"));
    EXPECT_EQ(p.valueSize(), 4u);
    EXPECT_EQ(p.propertyFlags(), kReadWrite);
    EXPECT_EQ(p.getValue(&v), 4u);
    EXPECT_EQ(v, 600);
    // A null buffer is refused with status -50 instead of receiving the 4 bytes.
    EXPECT_EQ(p.getValue(nullptr), 0u);
    EXPECT_EQ(p.Error(), -50);

    int32_t next = 1200;
    // With size 0 the write uses the 4 bytes cached by getInfo, so the stored value becomes 1200,
    // and the following Handle read shows it.
    EXPECT_TRUE(p.setValue(&next, 0)); // 0: the size getInfo reported
    // The Handle overload returns a new handle holding valueSize bytes, and the caller must
    // dispose of it.
    Handle h = p.getValue();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(GetHandleSize(h), 4);
    std::memcpy(&v, *h, 4);
    EXPECT_EQ(v, 1200);
    DisposeHandle(h);
    EXPECT_FALSE(p.setValue(&next, 2)); // the platform's size check
    EXPECT_EQ(p.Error(), kQTPropertyBadValueSizeErr);
    EXPECT_FALSE(p.setValue(nullptr, 4));
    EXPECT_EQ(p.Error(), -50);

    // An unknown property: the 16-bit result is kept sign-extended, and no property stays
    // selected, so a later write cannot land on the earlier one.
    EXPECT_FALSE(p.getInfo(FOUR_CHAR_CODE("none")));
    EXPECT_EQ(p.Error(), kQTPropertyNotSupportedErr);
    EXPECT_EQ(p.propertyID(), 0u);
    EXPECT_FALSE(p.setValue(&next, 0));

    // After reset, getInfo fails even for 'dura', which the store still holds, because the wrapper
    // no longer has a movie.
    p.reset();
    EXPECT_FALSE(p.qtObjIsValid());
    EXPECT_FALSE(p.getInfo(id));
    // Removing this address's entries keeps them from matching a later test whose stack buffer
    // lands at the same address.
    platform::removeStoredProperties(movie);
}

// Three entries differ only in size and flags: 'empt' has size 0 and both flags, 'ro  ' can only
// be read now, and 'late' can only be read later.
TEST(TypedProperties, SizesAndFlagsOfTheStoredValue) {
    char storage[16] = {};
    auto desc = fakeObject<Movie>(storage);
    const OSType cls = FOUR_CHAR_CODE("mvie");
    platform::setStoredProperty(desc, cls, FOUR_CHAR_CODE("empt"), FOUR_CHAR_CODE("none"), kReadWrite,
                                nullptr, 0);
    platform::setStoredProperty(desc, cls, FOUR_CHAR_CODE("ro  "), FOUR_CHAR_CODE("long"),
                                kComponentPropertyFlagCanGetNow, "abcd", 4);
    platform::setStoredProperty(desc, cls, FOUR_CHAR_CODE("late"), FOUR_CHAR_CODE("long"),
                                kComponentPropertyFlagCanGetLater, "abcd", 4);

    Kelvo_PropertyMovie p(desc, cls);
    ASSERT_TRUE(p.getInfo(FOUR_CHAR_CODE("empt")));
    // A reported size of 0 gives no handle and sets status -50 rather than allocating an empty
    // one.
    EXPECT_EQ(p.getValue(), nullptr); // reported size 0
    EXPECT_EQ(p.Error(), -50);

    ASSERT_TRUE(p.getInfo(FOUR_CHAR_CODE("ro  ")));
    Handle h = p.getValue();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::string(*h, 4), "abcd");
    DisposeHandle(h);
    // 'ro  ' lacks the set-now flag, so the write is refused with kQTPropertyReadOnlyErr.
    EXPECT_FALSE(p.setValue("wxyz", 0));
    EXPECT_EQ(p.Error(), kQTPropertyReadOnlyErr);

    ASSERT_TRUE(p.getInfo(FOUR_CHAR_CODE("late")));
    h = p.getValue(); // a failed read gives an empty handle
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetHandleSize(h), 0);
    // 'late' only has the get-later flag, so the read reports kQTPropertyAskLaterErr.
    EXPECT_EQ(p.Error(), kQTPropertyAskLaterErr);
    DisposeHandle(h);

    // Every family reads the same store through its own calls.
    char other[4] = {};
    // A second buffer is keyed as a sample table under class 'qtst' and holds the count 1.
    auto table = fakeObject<QTSampleTableRef>(other);
    platform::setStoredProperty(table, FOUR_CHAR_CODE("qtst"), FOUR_CHAR_CODE("cnt "), FOUR_CHAR_CODE("long"),
                                kReadWrite, "\1\0\0\0", 4);
    // The sample table family takes no class argument, yet its getInfo finds the 'qtst' entry, so
    // the family supplies that class itself.
    Kelvo_PropertySampleTable t(table);
    EXPECT_TRUE(t.getInfo(FOUR_CHAR_CODE("cnt ")));
    // This is the same address seen as a movie, but it asks under class 'mvie' and so misses the
    // 'qtst' entry.
    Kelvo_PropertyMovie wrongObject(fakeObject<Movie>(other), cls);
    EXPECT_FALSE(wrongObject.getInfo(FOUR_CHAR_CODE("cnt "))); // another class
    platform::removeStoredProperties(desc);
    platform::removeStoredProperties(table);
    // The lookup that succeeded above now fails, which shows the entries for this address are
    // gone.
    EXPECT_FALSE(t.getInfo(FOUR_CHAR_CODE("cnt ")));
}
