// Tests of audio channel descriptions, layouts, stream descriptions and sound sample descriptions.
#include "KelvoAudio.h"
#include "PcmKinds.h"

#include "PlatformAtoms.h"
#include "PlatformCF.h"
#include "PlatformEndian.h"
#include "PlatformMemory.h"
#include "PlatformProperties.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// Property flags for values stored through SoundProperties: readable and settable now; the summary
// text adds the release flag on top.
constexpr uint32_t kReadWrite = kComponentPropertyFlagCanGetNow | kComponentPropertyFlagCanSetNow;

using namespace pcmkinds;

// Value-initialization zeroes the whole struct before the five fields are set, so the whole-struct
// memcmp checks against the layout's copies compare only what was set here.
AudioChannelDescription channel(uint32_t label, uint32_t flags, float x, float y, float z) {
    AudioChannelDescription d{};
    d.mChannelLabel = label;
    d.mChannelFlags = flags;
    d.mCoordinates[0] = x;
    d.mCoordinates[1] = y;
    d.mCoordinates[2] = z;
    return d;
}

// Copies GetHandleSize bytes starting at the handle's master pointer, so handles can be compared
// by content; a null handle yields an empty vector.
std::vector<uint8_t> bytesOf(Handle h) {
    if (!h) return {};
    const uint8_t* p = reinterpret_cast<const uint8_t*>(*h);
    return std::vector<uint8_t>(p, p + GetHandleSize(h));
}

// Owns one atom container for a test: it is created in the constructor and disposed in the
// destructor, so a failing ASSERT still frees it.
struct Container {
    QTAtomContainer c = nullptr;
    Container() { QTNewAtomContainer(&c); }
    ~Container() { QTDisposeAtomContainer(c); }
    // Inserts the sound settings atom (kQTSettingsSound, id 1) at the container's top level and
    // returns it; FillQTAtomSettings answers -2101 until this parent exists.
    QTAtom addSound() {
        QTAtom a = 0;
        QTInsertChild(c, kParentAtomIsContainer, kQTSettingsSound, 1, 0, 0, nullptr, &a);
        return a;
    }
    // Returns a copy of the data of the first child of the given type under parent, or an empty
    // vector when there is none, which then differs from any expected bytes.
    std::vector<uint8_t> data(QTAtom parent, QTAtomType type) {
        QTAtom a = QTFindChildByIndex(c, parent, type, 1, nullptr);
        if (!a) return {};
        int32_t size = 0;
        Ptr p = nullptr;
        QTGetAtomDataPtr(c, a, &size, &p);
        return std::vector<uint8_t>(p, p + size);
    }
};

// Properties are kept per description by address; each test removes what it gave.
struct SoundProperties {
    // The handle whose address keys the stored properties; the tests declare the description
    // before this object, so it is destroyed first and removes the properties while the handle is
    // still alive.
    SoundDescriptionHandle desc;
    explicit SoundProperties(SoundDescriptionHandle d) : desc(d) {}
    // Removes the properties stored for this handle, so a later description that gets the same
    // address starts without them.
    ~SoundProperties() { platform::removeStoredProperties(desc); }
    // ASSERT_EQ returns only from this helper, so on failure the calling test continues but is
    // already marked failed.
    void give(OSType id, const void* value, uint32_t size, uint32_t flags = kReadWrite) {
        ASSERT_EQ(
            platform::setStoredProperty(desc, kQTPropertyClass_SoundDescription, id, 0, flags, value, size),
            0);
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Channel descriptions

TEST(AudioChannelDescription, DefaultsResetAndUse) {
    // A default channel description is valid with label 100 and flags 5, which read back as
    // coordinate type 1, unit meters, coordinates enabled and in use, with every coordinate zero.
    Kelvo_AudioChannelDescription d;
    ASSERT_TRUE(d.qtObjIsValid());
    EXPECT_EQ(d.label(), 100u);
    EXPECT_EQ(d.flags(), 5u);
    EXPECT_EQ(d.coordinateType(), 1);
    EXPECT_TRUE(d.isCoordinatesUnitMeters());
    EXPECT_TRUE(d.coordinatesEnabled());
    EXPECT_TRUE(d.isUsed());
    for (int i = 0; i < d.coordinatesCount(); ++i)
        EXPECT_EQ(d.coordinate(i), 0.0f);

    // reset sets the label to all ones, clears the flags and the coordinate type, and marks it
    // unused.
    d.reset();
    EXPECT_EQ(d.label(), 0xFFFFFFFFu);
    EXPECT_EQ(d.flags(), 0u);
    EXPECT_FALSE(d.isUsed());
    EXPECT_EQ(d.coordinateType(), 0);
    // isUsed(true) brings the label back to 100 and isUsed(false) sets it to 0;
    // coordinatesEnabled(true) also restores label 100.
    d.isUsed(true);
    EXPECT_EQ(d.label(), 100u);
    d.isUsed(false);
    EXPECT_EQ(d.label(), 0u);
    EXPECT_FALSE(d.isUsed());
    d.coordinatesEnabled(true);
    EXPECT_EQ(d.label(), 100u);
}

TEST(AudioChannelDescription, CoordinatesAreBoundedAndClearedOnTypeChange) {
    Kelvo_AudioChannelDescription d;
    // -1, 3 and 100 all lie outside the three coordinates. Each case uses fresh objects, so
    // Error() reflects only that one bad read or write: the read answers 0.0 with -50, and the
    // write also sets -50.
    for (int bad : {-1, 3, 100}) {
        Kelvo_AudioChannelDescription fresh;
        EXPECT_EQ(fresh.coordinate(bad), 0.0f) << bad;
        EXPECT_EQ(fresh.Error(), -50) << bad;
        Kelvo_AudioChannelDescription set;
        set.coordinate(bad, 1.0f);
        EXPECT_EQ(set.Error(), -50) << bad;
    }
    // Valid indices 0 and 2 store their values and leave Error() at 0.
    d.coordinate(0, 1.5f);
    d.coordinate(2, -2.0f);
    EXPECT_EQ(d.coordinate(0), 1.5f);
    EXPECT_EQ(d.coordinate(2), -2.0f);
    EXPECT_EQ(d.Error(), 0);

    d.coordinateType(1); // already rectangular: the coordinates stay
    EXPECT_EQ(d.coordinate(0), 1.5f);
    // The coordinate type occupies the low flag bits while bit 4 means meters. Switching from 1 to
    // 2 turns flags 5 (1|4) into 6 (2|4) and clears every coordinate.
    d.coordinateType(2);
    EXPECT_EQ(d.coordinateType(), 2);
    EXPECT_EQ(d.flags(), 2u | 4u);
    EXPECT_EQ(d.coordinate(0), 0.0f);
    EXPECT_EQ(d.coordinate(2), 0.0f);

    // Type 3 is refused with -50: the type stays 2, and the coordinate set just before is not
    // cleared.
    d.coordinate(1, 3.0f);
    d.coordinateType(3);
    EXPECT_EQ(d.Error(), -50);
    EXPECT_EQ(d.coordinateType(), 2);
    EXPECT_EQ(d.coordinate(1), 3.0f);

    // Turning meters off removes only bit 4: 6 becomes 2.
    d.isCoordinatesUnitMeters(false);
    EXPECT_EQ(d.flags(), 2u);
}

TEST(AudioChannelDescription, CopiesTakeTheValues) {
    // Flags 2 in the raw description make the copy report coordinate type 2.
    const AudioChannelDescription raw = channel(7, 2, 30.0f, -10.0f, 1.0f);
    Kelvo_AudioChannelDescription d(&raw);
    EXPECT_EQ(d.label(), 7u);
    EXPECT_EQ(d.coordinateType(), 2);
    EXPECT_EQ(d.coordinate(1), -10.0f);

    Kelvo_AudioChannelDescription fromNull(nullptr); // the defaults stay
    EXPECT_EQ(fromNull.label(), 100u);

    // clone returns a new heap object that the caller owns; its description lives at another
    // address but holds the same bytes as raw.
    std::unique_ptr<Kelvo_QTObj> clone(d.clone());
    ASSERT_NE(clone, nullptr);
    auto* c = static_cast<Kelvo_AudioChannelDescription*>(clone.get());
    EXPECT_NE(c->description(), d.description());
    EXPECT_EQ(std::memcmp(c->description(), &raw, sizeof raw), 0);

    Kelvo_AudioChannelDescription assigned;
    assigned = d;
    // Self-assignment is checked too; the bytes still match raw afterwards.
    assigned = assigned;
    EXPECT_EQ(std::memcmp(assigned.description(), &raw, sizeof raw), 0);
}

// ---------------------------------------------------------------------------------------------
// Channel layouts

TEST(AudioChannelLayout, ChannelsCountFollowsTheTag) {
    // A default layout has tag 0x650002 and two channels.
    Kelvo_AudioChannelLayout layout;
    EXPECT_EQ(layout.channelLayoutTag(), 0x650002u);
    EXPECT_EQ(layout.channelsCount(), 2u);

    struct Case {
        uint32_t tag;
        uint32_t bitmap;
        uint32_t channels;
    } cases[] = {
        {0x650002, 0, 2}, {0x10000, 0xFF, 2}, {0x10000, 0, 2},
        {0x10003, 0, 3},  {0x6C0006, 0, 6},   {0x10001, 0x3F, 1},
    };
    // In every case whose tag has non-zero low 16 bits, the count equals those bits whatever the
    // bitmap: 0x10001 with bitmap 0x3F still gives 1, and 0x6C0006 gives 6. For tag 0x10000 the
    // table expects 2 with either bitmap.
    for (const Case& c : cases) {
        layout.channelLayoutTag(c.tag);
        layout.channelBitmap(c.bitmap);
        EXPECT_EQ(layout.channelsCount(), c.channels) << std::hex << c.tag;
    }

    // Turning bitmap mapping off restores the default tag. Turning description mapping on sets tag
    // 0, and the count then comes from the descriptions: 0 until one is added, and addDescription
    // returns the new count.
    layout.useBitmapForMapping(true);
    EXPECT_TRUE(layout.useBitmapForMapping());
    layout.useBitmapForMapping(false);
    EXPECT_EQ(layout.channelLayoutTag(), 0x650002u);
    layout.useDescriptionsForMapping(true);
    EXPECT_EQ(layout.channelLayoutTag(), 0u);
    EXPECT_EQ(layout.channelsCount(), 0u);
    const AudioChannelDescription left = channel(1, 0, 0, 0, 0);
    EXPECT_EQ(layout.addDescription(left), 1u);
    EXPECT_EQ(layout.channelsCount(), 1u);
}

TEST(AudioChannelLayout, HandRoundTripPinsThePlatformLayout) {
    Kelvo_AudioChannelLayout layout;
    layout.useDescriptionsForMapping(true);
    // The bitmap is still written to the flattened header in description mode, as words[1] shows
    // below.
    layout.channelBitmap(0x3);
    const AudioChannelDescription left = channel(1, 1, -1.0f, 0.0f, 0.0f);
    // right starts from the defaults (flags 5) and changes only its label and first coordinate.
    Kelvo_AudioChannelDescription right;
    right.label(2);
    right.coordinate(0, 1.0f);
    EXPECT_EQ(layout.addDescription(left), 1u);
    EXPECT_EQ(layout.addDescription(right), 2u);
    right.label(99); // the layout holds its own copy
    EXPECT_EQ(layout.channelsCount(), 2u);

    // channelLayout returns a new handle that the caller disposes, as done at the end of the test.
    Handle h = layout.channelLayout();
    ASSERT_NE(h, nullptr);
    const std::vector<uint8_t> bytes = bytesOf(h);
    // The flat form is a 12-byte header of three 32-bit words followed by one 20-byte description
    // per channel (label, flags, three floats). Two channels give 12 + 40 = 52 bytes, with the
    // first description at offset 12 and the second at 12 + 20 = 32.
    ASSERT_EQ(bytes.size(), 12u + 2 * 20u);
    uint32_t words[3];
    std::memcpy(words, bytes.data(), sizeof words);
    // The header holds tag 0 for description mapping, bitmap 3 as set, and count 2.
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], 3u);
    EXPECT_EQ(words[2], 2u);
    AudioChannelDescription second{};
    std::memcpy(&second, bytes.data() + 32, sizeof second);
    EXPECT_EQ(second.mChannelLabel, 2u);
    // Flags 5 are right's defaults, so the whole description was copied when added, not only the
    // label.
    EXPECT_EQ(second.mChannelFlags, 5u);
    EXPECT_EQ(second.mCoordinates[0], 1.0f);
    AudioChannelDescription first{};
    std::memcpy(&first, bytes.data() + 12, sizeof first);
    EXPECT_EQ(std::memcmp(&first, &left, sizeof left), 0);

    // Back from the bytes: the same layout.
    Kelvo_AudioChannelLayout back(reinterpret_cast<const AudioChannelLayout*>(*h));
    // Built from the raw bytes, the layout reads two descriptions back and flattens to identical
    // bytes.
    EXPECT_EQ(back.channelsCount(), 2u);
    Handle again = back.channelLayout();
    EXPECT_EQ(bytesOf(again), bytes);
    DisposeHandle(again);
    DisposeHandle(h);

    // A layout without descriptions flattens to the 12-byte header alone.
    Kelvo_AudioChannelLayout empty;
    Handle header = empty.channelLayout();
    EXPECT_EQ(GetHandleSize(header), 12);
    DisposeHandle(header);
}

TEST(AudioChannelLayout, CopiesOwnTheirDescriptions) {
    Kelvo_AudioChannelLayout layout;
    layout.useDescriptionsForMapping(true);
    layout.addDescription(channel(1, 0, 0, 0, 0));
    layout.addDescription(channel(2, 0, 0, 0, 0));

    // Copy construction, clone and assignment (including self-assignment) each own separate
    // descriptions. getObjValueByRef(1) is the second entry, so indexing is zero-based, and
    // relabeling it in a copy leaves the original at 2.
    Kelvo_AudioChannelLayout copy(layout);
    std::unique_ptr<Kelvo_QTObj> clone(layout.clone());
    Kelvo_AudioChannelLayout assigned;
    assigned = layout;
    assigned = assigned;
    for (Kelvo_AudioChannelLayout* l :
         {&copy, static_cast<Kelvo_AudioChannelLayout*>(clone.get()), &assigned}) {
        ASSERT_EQ(l->channelDescriptions().count(), 2);
        EXPECT_EQ(l->channelsCount(), 2u);
        auto* d = static_cast<Kelvo_AudioChannelDescription*>(l->channelDescriptions().getObjValueByRef(1));
        EXPECT_EQ(d->label(), 2u);
        d->label(50); // the original keeps its own
    }
    auto* original =
        static_cast<Kelvo_AudioChannelDescription*>(layout.channelDescriptions().getObjValueByRef(1));
    EXPECT_EQ(original->label(), 2u);

    // Lists of other objects: only channel descriptions are taken, the stored count stays.
    Kelvo_QTObjectsList mixed;
    Kelvo_AudioChannelDescription one;
    Kelvo_AudioStreamDescriptor notAChannel;
    // one is added twice around a stream descriptor; the layout ends with two entries, dropping
    // the object that is not a channel description.
    mixed.addObjValue(&one);
    mixed.addObjValue(&notAChannel);
    mixed.addObjValue(&one);
    layout.channelDescriptions(mixed);
    EXPECT_EQ(layout.channelDescriptions().count(), 2);
    // Passing the layout its own list keeps its two entries instead of emptying it.
    layout.channelDescriptions(layout.channelDescriptions());
    EXPECT_EQ(layout.channelDescriptions().count(), 2);
    EXPECT_EQ(layout.channelsCount(), 2u);

    // reset drops the descriptions and restores the default tag.
    layout.reset();
    EXPECT_EQ(layout.channelDescriptions().count(), 0);
    EXPECT_EQ(layout.channelLayoutTag(), 0x650002u);
}

// ---------------------------------------------------------------------------------------------
// Stream descriptions

TEST(AudioStreamDescriptor, ExclusiveFlagPairs) {
    // Each case starts from the bits in start, calls one setter and expects exact bits. The table
    // shows 1 float, 2 big-endian, 4 signed integer, 8 packed, 16 aligned high and 32
    // non-interleaved. Setting float clears signed integer and the reverse, packed and
    // aligned-high clear each other, and turning a flag off clears only its own bit.
    struct Case {
        uint32_t start;
        void (Kelvo_AudioStreamDescriptor::*set)(bool);
        bool on;
        uint32_t expected;
    } cases[] = {
        {4, &Kelvo_AudioStreamDescriptor::isDataFloat, true, 1},
        {1, &Kelvo_AudioStreamDescriptor::isDataSignedInteger, true, 4},
        {16, &Kelvo_AudioStreamDescriptor::isDataPacked, true, 8},
        {8, &Kelvo_AudioStreamDescriptor::isDataAlignedHigh, true, 16},
        {5, &Kelvo_AudioStreamDescriptor::isDataFloat, false, 4},
        {6, &Kelvo_AudioStreamDescriptor::isDataBigEndian, false, 4},
        {4, &Kelvo_AudioStreamDescriptor::isDataBigEndian, true, 6},
        {0, &Kelvo_AudioStreamDescriptor::isDataInterleaved, false, 32},
        {32, &Kelvo_AudioStreamDescriptor::isDataInterleaved, true, 0},
    };
    for (const Case& c : cases) {
        AudioStreamBasicDescription raw{};
        raw.mFormatFlags = c.start;
        // The descriptor keeps its own copy of raw, so each case starts from its own flags.
        Kelvo_AudioStreamDescriptor s(&raw);
        (s.*c.set)(c.on);
        EXPECT_EQ(s.streamDescription()->mFormatFlags, c.expected) << c.start << " " << c.on;
    }

    // Built from null, the descriptor is invalid. Its getters answer as for zero flags
    // (interleaved, not float), and clone returns null.
    Kelvo_AudioStreamDescriptor none(nullptr);
    EXPECT_FALSE(none.qtObjIsValid());
    EXPECT_TRUE(none.isDataInterleaved());
    EXPECT_FALSE(none.isDataFloat());
    none.isDataFloat(true);
    EXPECT_EQ(none.clone(), nullptr);
}

TEST(AudioStreamDescriptor, FieldsRefuseZeroAndAnswerZeroWhenInvalid) {
    // Stereo 16-bit gives 4 bytes per frame (2 channels × 2 bytes), and the descriptor holds its
    // own copy rather than the given pointer.
    AudioStreamBasicDescription raw = pcm(44100.0, 2, 16);
    Kelvo_AudioStreamDescriptor s(&raw);
    EXPECT_NE(s.streamDescription(), &raw);
    EXPECT_EQ(s.dataFormat(), FOUR_CHAR_CODE("lpcm"));
    EXPECT_EQ(s.sampleRate(), 44100.0);
    EXPECT_EQ(s.channelsPerFrame(), 2u);
    EXPECT_EQ(s.bytesPerFrame(), 4u);

    using Setter = void (Kelvo_AudioStreamDescriptor::*)(uint32_t);
    using Getter = uint32_t (Kelvo_AudioStreamDescriptor::*)() const;
    const std::pair<Setter, Getter> fields[] = {
        {&Kelvo_AudioStreamDescriptor::dataFormat, &Kelvo_AudioStreamDescriptor::dataFormat},
        {&Kelvo_AudioStreamDescriptor::bytesPerPacket, &Kelvo_AudioStreamDescriptor::bytesPerPacket},
        {&Kelvo_AudioStreamDescriptor::framesPerPacket, &Kelvo_AudioStreamDescriptor::framesPerPacket},
        {&Kelvo_AudioStreamDescriptor::bytesPerFrame, &Kelvo_AudioStreamDescriptor::bytesPerFrame},
        {&Kelvo_AudioStreamDescriptor::channelsPerFrame, &Kelvo_AudioStreamDescriptor::channelsPerFrame},
        {&Kelvo_AudioStreamDescriptor::bitsPerChannel, &Kelvo_AudioStreamDescriptor::bitsPerChannel},
    };
    Kelvo_AudioStreamDescriptor none(nullptr);
    // For each 32-bit field, 0 is refused with -50 and the previous value kept, while 24 is
    // accepted. On the invalid descriptor the setter has no effect and the getter reads 0, and no
    // error is set, as the check after the loop shows.
    for (auto [set, get] : fields) {
        Kelvo_AudioStreamDescriptor t(&raw);
        const uint32_t before = (t.*get)();
        (t.*set)(0);
        EXPECT_EQ(t.Error(), -50);
        EXPECT_EQ((t.*get)(), before);
        (t.*set)(24);
        EXPECT_EQ((t.*get)(), 24u);
        (none.*set)(24);
        EXPECT_EQ((none.*get)(), 0u);
    }
    EXPECT_EQ(none.Error(), 0);
    // Sample rates of zero, negative or NaN are each refused with -50, and the earlier 44100
    // stays.
    for (double bad : {0.0, -8000.0, std::nan("")}) {
        Kelvo_AudioStreamDescriptor t(&raw);
        t.sampleRate(bad);
        EXPECT_EQ(t.Error(), -50);
        EXPECT_EQ(t.sampleRate(), 44100.0);
    }
    EXPECT_EQ(none.sampleRate(), 0.0);

    // Unlike a null source, default construction gives a valid descriptor whose rate and format
    // read zero.
    Kelvo_AudioStreamDescriptor zeroed;
    ASSERT_TRUE(zeroed.qtObjIsValid());
    EXPECT_EQ(zeroed.sampleRate(), 0.0);
    EXPECT_EQ(zeroed.dataFormat(), 0u);
}

TEST(AudioStreamDescriptor, CopiesCarryTheCookie) {
    AudioStreamBasicDescription raw = pcm(48000.0, 1, 24);
    Kelvo_AudioStreamDescriptor s(&raw);
    // sizeof counts the terminating zero, so the cookie is 14 bytes.
    const char cookie[] = "codec-private";
    s.formatMagicCookie(cookie, sizeof cookie);
    ASSERT_NE(s.formatMagicCookie(), nullptr);
    s.formatMagicCookie(s.formatMagicCookie()); // its own cookie stays
    ASSERT_NE(s.formatMagicCookie(), nullptr);

    // Copy construction, clone and assignment each get their own cookie handle holding the same
    // bytes.
    Kelvo_AudioStreamDescriptor copy(s);
    std::unique_ptr<Kelvo_QTObj> clone(s.clone());
    Kelvo_AudioStreamDescriptor assigned;
    assigned = s;
    for (Kelvo_AudioStreamDescriptor* t :
         {&copy, static_cast<Kelvo_AudioStreamDescriptor*>(clone.get()), &assigned}) {
        ASSERT_NE(t->formatMagicCookie(), nullptr);
        EXPECT_NE(t->formatMagicCookie(), s.formatMagicCookie());
        EXPECT_EQ(bytesOf(t->formatMagicCookie()), bytesOf(s.formatMagicCookie()));
        EXPECT_EQ(t->sampleRate(), 48000.0);
    }
    // Assigning an invalid one empties it.
    Kelvo_AudioStreamDescriptor none(nullptr);
    assigned = none;
    EXPECT_FALSE(assigned.qtObjIsValid());
    EXPECT_EQ(assigned.formatMagicCookie(), nullptr);
    // A null pointer with size 0 removes the cookie.
    s.formatMagicCookie(nullptr, 0);
    EXPECT_EQ(s.formatMagicCookie(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Sound descriptions: fields by version

TEST(SoundDescription, Version1RateIsUnsignedFixed) {
    // A default sound description is version 1 and 52 bytes long, and it also answers isA for its
    // base class name.
    Kelvo_SndDesc d;
    ASSERT_TRUE(d.qtObjIsValid());
    EXPECT_EQ(d.descVersion(), 1);
    EXPECT_EQ(d.descSize(), 52);
    EXPECT_STREQ(d.qtObjName(), "Kelvo_SndDesc");
    EXPECT_TRUE(d.isA("Kelvo_SmpDescriptor"));

    // The rate is stored as unsigned 16.16 fixed point with the integer part in the high half.
    // 44100 becomes 44100 << 16. 32768 becomes 0x80000000, which would read negative if taken as
    // signed. 65535 gives 0xFFFF0000, the largest rate that fits.
    struct Case {
        int32_t rate;
        uint32_t fixed;
    } cases[] = {{44100, 44100u << 16},
                 {32768, 0x80000000u},
                 {32769, 32769u << 16},
                 {65535, 0xFFFF0000u},
                 {8000, 8000u << 16}};
    for (const Case& c : cases) {
        d.qtSndRate(c.rate);
        EXPECT_EQ(d.qtFixSndRate(), c.fixed) << c.rate;
        EXPECT_EQ(d.qtSndRate(), c.rate);
        // The raw sampleRate field in the handle holds exactly that fixed value.
        EXPECT_EQ((**d.handle()).sampleRate, c.fixed);
    }
    EXPECT_EQ(d.Error(), 0);
    // A rate the field cannot hold would wrap into another one: refused.
    for (int32_t bad : {65536, 70000, -1}) {
        // 65536 << 16 needs 33 bits and -1 is negative; each is refused with -50, and the last
        // accepted rate, 8000, stays.
        d.qtSndRate(bad);
        EXPECT_EQ(d.Error(), -50);
        EXPECT_EQ(d.qtSndRate(), 8000);
    }
    d.qtFixSndRate(0x56220000u); // 22050
    EXPECT_EQ(d.qtSndRate(), 22050);

    // The channel and bit setters write straight into the handle's numChannels and sampleSize
    // fields.
    d.qtSndChannels(2);
    d.qtSndBits(16);
    EXPECT_EQ((**d.handle()).numChannels, 2);
    EXPECT_EQ((**d.handle()).sampleSize, 16);
    // The four version-1 values follow the 36-byte base (52 − 4 × 4). Bytes per frame is the third
    // of them, at offset 36 + 8 = 44, read here in host order to show that the setter wrote the
    // handle itself.
    d.qtSamplesPerPacket(1);
    d.qtBytesPerPacket(2);
    d.qtBytesPerFrame(4);
    d.qtBytesPerSample(2);
    EXPECT_EQ(d.qtSamplesPerPacket(), 1u);
    EXPECT_EQ(d.qtBytesPerPacket(), 2u);
    EXPECT_EQ(d.qtBytesPerFrame(), 4u);
    EXPECT_EQ(d.qtBytesPerSample(), 2u);
    uint32_t perFrame = 0;
    std::memcpy(&perFrame, reinterpret_cast<char*>(*d.handle()) + 44, 4);
    EXPECT_EQ(perFrame, 4u);
}

TEST(SoundDescription, MadeFromStreamAndLayoutByVersion) {
    // Stereo at 44.1 kHz fits version 1; six channels at 96 kHz need version 2.
    AudioStreamBasicDescription stereo = pcm(44100.0, 2, 16);
    Kelvo_AudioStreamDescriptor s1(&stereo);
    const uint8_t cookie[] = {1, 2, 3, 4, 5};
    // The cookie becomes a 'wave' extension and the layout a 'chan' extension, both read back
    // below.
    s1.formatMagicCookie(cookie, sizeof cookie);
    Kelvo_AudioChannelLayout layout;
    layout.useDescriptionsForMapping(true);
    layout.addDescription(channel(1, 0, 0, 0, 0));
    layout.addDescription(channel(2, 0, 0, 0, 0));
    // From this stream the description is version 1 with format 'sowt' and 4 bytes per frame.
    // descSize equals the handle size, so the appended extensions are counted in it.
    Kelvo_SndDesc v1(&s1, &layout);
    ASSERT_EQ(v1.Error(), 0);
    EXPECT_EQ(v1.descVersion(), 1);
    EXPECT_EQ(v1.dataFormat(), FOUR_CHAR_CODE("sowt"));
    EXPECT_EQ(v1.qtSndChannels(), 2);
    EXPECT_EQ(v1.qtSndBits(), 16);
    EXPECT_EQ(v1.qtSndRate(), 44100);
    EXPECT_EQ(v1.qtBytesPerFrame(), 4u);
    EXPECT_EQ(v1.descSize(), GetHandleSize(reinterpret_cast<Handle>(v1.handle())));

    Handle wave = nullptr;
    // GetSoundDescriptionExtension hands back a new handle that the caller disposes.
    ASSERT_EQ(GetSoundDescriptionExtension(v1.handle(), &wave, FOUR_CHAR_CODE("wave")), 0);
    EXPECT_EQ(bytesOf(wave), std::vector<uint8_t>(cookie, cookie + sizeof cookie));
    DisposeHandle(wave);
    Handle chan = nullptr;
    ASSERT_EQ(GetSoundDescriptionExtension(v1.handle(), &chan, FOUR_CHAR_CODE("chan")), 0);
    Handle expected = layout.channelLayout();
    EXPECT_EQ(bytesOf(chan), bytesOf(expected));
    DisposeHandle(expected);
    DisposeHandle(chan);
    // The handle starts non-null so the test sees the failed lookup write null back; a missing
    // extension gives -2101.
    Handle missing = reinterpret_cast<Handle>(1);
    EXPECT_EQ(GetSoundDescriptionExtension(v1.handle(), &missing, FOUR_CHAR_CODE("esds")), -2101);
    EXPECT_EQ(missing, nullptr);

    AudioStreamBasicDescription surround = pcm(96000.0, 6, 24);
    Kelvo_AudioStreamDescriptor s2(&surround);
    // Without a layout, version 2 holds 6 channels, 24 bits and 96000 directly in its own fields.
    Kelvo_SndDesc v2(&s2, nullptr);
    ASSERT_EQ(v2.Error(), 0);
    EXPECT_EQ(v2.descVersion(), 2);
    EXPECT_EQ(v2.qtSndChannels(), 6);
    EXPECT_EQ(v2.qtSndBits(), 24);
    EXPECT_EQ(v2.qtSndRate(), 96000);
    EXPECT_EQ(v2.qtFixSndRate(), 0xFFFFFFFFu); // beyond unsigned 16.16: the largest value
    // In version 2, bytes per frame reads 0 and setting it has no effect. Rates above 65535 and 8
    // channels are accepted, and the fixed-point setter still sets the integer rate.
    EXPECT_EQ(v2.qtBytesPerFrame(), 0u);
    v2.qtBytesPerFrame(9);
    EXPECT_EQ(v2.qtBytesPerFrame(), 0u);
    v2.qtSndRate(192000);
    EXPECT_EQ(v2.qtSndRate(), 192000);
    v2.qtFixSndRate(48000u << 16);
    EXPECT_EQ(v2.qtSndRate(), 48000);
    v2.qtSndChannels(8);
    EXPECT_EQ(v2.qtSndChannels(), 8);
    Handle none = reinterpret_cast<Handle>(1);
    // No cookie was given, so there is no 'wave' extension either.
    EXPECT_EQ(GetSoundDescriptionExtension(v2.handle(), &none, FOUR_CHAR_CODE("wave")), -2101);

    // A null stream gives -50 and an invalid description whose version reads -1 and rate 0; an
    // invalid stream object is refused the same way.
    Kelvo_SndDesc noStream(nullptr, &layout);
    EXPECT_EQ(noStream.Error(), -50);
    EXPECT_FALSE(noStream.qtObjIsValid());
    EXPECT_EQ(noStream.descVersion(), -1);
    EXPECT_EQ(noStream.qtSndRate(), 0);
    Kelvo_AudioStreamDescriptor invalid(nullptr);
    Kelvo_SndDesc fromInvalid(&invalid, nullptr);
    EXPECT_EQ(fromInvalid.Error(), -50);
    EXPECT_FALSE(fromInvalid.qtObjIsValid());
}

// Every kind of linear PCM comes back from its description as it went in: version 1 says the
// kind by its format (and the codec data's byte order), version 2 by its flags. A description
// made again from what was read back is the same description.
TEST(SoundDescription, LinearPcmKeepsItsKindInEveryVersion) {
    // Each kind gives its bits, flags and version-1 format, where 0 means the kind has none.
    std::vector<Kind> kinds(std::begin(kKinds), std::end(kKinds));
    // No older format says this one either, nor does ffmpeg name it.
    kinds.push_back({"u8 marked big-endian", 8, kAudioFormatFlagIsPacked | kBig, 0});
    const struct Shape {
        double rate;
        uint32_t channels;
    } shapes[] = {{44100.0, 2}, {8000.0, 1}, {65535.0, 2}, {96000.0, 2}, {22050.0, 3}};
    for (const Kind& k : kinds)
        for (const Shape& sh : shapes) {
            SCOPED_TRACE(std::string(k.format) + " at " + std::to_string(sh.rate) + " x" +
                         std::to_string(sh.channels));
            const AudioStreamBasicDescription in = pcm(sh.rate, sh.channels, k.bits, k.flags);
            Kelvo_AudioStreamDescriptor stream(&in);
            Kelvo_SndDesc desc(&stream, nullptr);
            ASSERT_EQ(desc.Error(), 0);
            // For example, 8000 × 1 gives version 1 for a kind with an older format, while 22050 ×
            // 3 gives version 2 for any kind.
            const bool older = k.version1 && sh.channels <= 2 && sh.rate < 65536.0;
            EXPECT_EQ(desc.descVersion(), older ? 1 : 2);
            EXPECT_EQ(desc.dataFormat(), older ? k.version1 : FOUR_CHAR_CODE("lpcm"));
            EXPECT_EQ(desc.qtSndBits(), int32_t(k.bits));
            EXPECT_EQ(desc.qtSndChannels(), int32_t(sh.channels));

            // dataStreamDesc returns a new descriptor owned by the caller, or null with the reason
            // in Error(). The stream read back must match the input's flags, sizes and rate, with
            // one frame per packet.
            std::unique_ptr<Kelvo_AudioStreamDescriptor> out(desc.dataStreamDesc());
            ASSERT_NE(out, nullptr) << desc.Error();
            EXPECT_EQ(out->dataFormat(), kAudioFormatLinearPCM);
            EXPECT_EQ(out->streamDescription()->mFormatFlags, k.flags);
            EXPECT_EQ(out->bitsPerChannel(), k.bits);
            EXPECT_EQ(out->channelsPerFrame(), sh.channels);
            EXPECT_EQ(out->sampleRate(), sh.rate);
            EXPECT_EQ(out->bytesPerFrame(), in.mBytesPerFrame);
            EXPECT_EQ(out->bytesPerPacket(), in.mBytesPerPacket);
            EXPECT_EQ(out->framesPerPacket(), 1u);

            // Rebuilding from the stream read back gives a byte-identical handle, so writing and
            // reading stay inverse for every kind and shape.
            Kelvo_SndDesc again(out.get(), nullptr);
            ASSERT_EQ(again.Error(), 0);
            EXPECT_EQ(bytesOf(reinterpret_cast<Handle>(again.handle())),
                      bytesOf(reinterpret_cast<Handle>(desc.handle())));
        }

    // Codec data given with a little-endian stream is kept as given; when it does not say
    // little-endian the stream's order is kept by the flags of version 2 instead.
    const uint8_t other[] = {0, 0, 0, 8, 'x', 'x', 'x', 'x'};
    // The cookie is a single 8-byte atom header, size 8 and type 'xxxx', with no data; it is read
    // back unchanged.
    const AudioStreamBasicDescription s24le = pcm(44100.0, 2, 24);
    Kelvo_AudioStreamDescriptor withOther(&s24le);
    withOther.formatMagicCookie(other, sizeof other);
    Kelvo_SndDesc kept(&withOther, nullptr);
    ASSERT_EQ(kept.Error(), 0);
    EXPECT_EQ(kept.descVersion(), 2);
    std::unique_ptr<Kelvo_AudioStreamDescriptor> keptOut(kept.dataStreamDesc());
    ASSERT_NE(keptOut, nullptr);
    EXPECT_EQ(keptOut->streamDescription()->mFormatFlags, kInt);
    EXPECT_EQ(bytesOf(keptOut->formatMagicCookie()), std::vector<uint8_t>(other, other + sizeof other));
}

TEST(SoundDescription, CopiesKeepTheCodecData) {
    AudioStreamBasicDescription stereo = pcm(22050.0, 2, 8);
    Kelvo_AudioStreamDescriptor s(&stereo);
    const char cookie[] = "kuki";
    // Only the four characters are given, without the terminating zero.
    s.formatMagicCookie(cookie, 4);
    Kelvo_SndDesc made(&s, nullptr);
    ASSERT_TRUE(made.qtObjIsValid());

    Kelvo_SndDesc copy;
    // copy takes a raw sample description handle and reports success; the codec data comes back
    // through hdescExtension.
    ASSERT_TRUE(copy.copy(reinterpret_cast<SampleDescriptionHandle>(made.handle())));
    EXPECT_EQ(copy.qtSndRate(), 22050);
    ASSERT_TRUE(copy.hasExtension());
    EXPECT_EQ(bytesOf(copy.hdescExtension()), std::vector<uint8_t>(cookie, cookie + 4));

    // A description without codec data leaves no extension and no error.
    Kelvo_SndDesc plain;
    // Copying from a plain description clears the earlier extension and returns the version to 1.
    ASSERT_TRUE(copy.copy(reinterpret_cast<SampleDescriptionHandle>(plain.handle())));
    EXPECT_FALSE(copy.hasExtension());
    EXPECT_EQ(copy.Error(), 0);
    EXPECT_EQ(copy.descVersion(), 1);

    // Only sound descriptions are copied from.
    Kelvo_SmpDescriptor generic(16);
    // A generic sample descriptor is refused, while a sound description passed as the base type is
    // accepted.
    EXPECT_FALSE(copy.copy(static_cast<const Kelvo_SmpDescriptor&>(generic)));
    EXPECT_TRUE(copy.copy(static_cast<const Kelvo_SmpDescriptor&>(made)));
    EXPECT_EQ(copy.qtSndRate(), 22050);

    // clone keeps the dynamic type. handleCopy returns a separate handle that the caller disposes.
    std::unique_ptr<Kelvo_QTObj> clone(made.clone());
    ASSERT_NE(clone, nullptr);
    EXPECT_TRUE(clone->isA("Kelvo_SndDesc"));
    SoundDescriptionHandle h = made.handleCopy();
    ASSERT_NE(h, nullptr);
    EXPECT_NE(h, made.handle());
    DisposeHandle(reinterpret_cast<Handle>(h));
}

TEST(SoundDescription, MediaWithoutSoundIsRefused) {
    // Both a null media and an arbitrary non-null one give -2008 and an invalid description.
    Kelvo_SndDesc none(static_cast<Media>(nullptr), 1);
    EXPECT_EQ(none.Error(), -2008);
    EXPECT_FALSE(none.qtObjIsValid());
    char storage[8] = {};
    Kelvo_SndDesc other(reinterpret_cast<Media>(storage), 1);
    EXPECT_EQ(other.Error(), -2008);
    EXPECT_FALSE(other.qtObjIsValid());
}

TEST(SoundDescription, CorruptExtensionsAreRefused) {
    Kelvo_SndDesc d;
    // The handle is edited directly to append malformed extensions after the 52-byte version-1
    // body.
    Handle h = reinterpret_cast<Handle>(d.handle());
    // An extension whose size runs past the description.
    const uint8_t ext[] = {0, 0, 0, 40, 'w', 'a', 'v', 'e', 1, 2};
    ASSERT_EQ(PtrAndHand(ext, h, sizeof ext), 0);
    // Writing the grown handle size, in host order, into the description's first four bytes makes
    // the appended bytes count as extensions. The atom's own big-endian size of 40 runs past the
    // 10 bytes present, so the lookup fails with -50 and leaves out null.
    int32_t size = GetHandleSize(h);
    std::memcpy(*h, &size, 4);
    Handle out = nullptr;
    EXPECT_EQ(GetSoundDescriptionExtension(d.handle(), &out, FOUR_CHAR_CODE("wave")), -50);
    EXPECT_EQ(out, nullptr);
    // A declared size beyond the handle.
    size += 100;
    // Here the description's declared size exceeds the handle itself.
    std::memcpy(*h, &size, 4);
    EXPECT_EQ(GetSoundDescriptionExtension(d.handle(), &out, FOUR_CHAR_CODE("wave")), -50);
    // An extension of a size below its own header.
    const uint8_t tiny[] = {0, 0, 0, 4, 'w', 'a', 'v', 'e'};
    // Shrinking back to 52 drops the earlier atom, so only the tiny one follows; its size 4 is
    // below the 8-byte size-and-type header.
    SetHandleSize(h, 52);
    ASSERT_EQ(PtrAndHand(tiny, h, sizeof tiny), 0);
    size = GetHandleSize(h);
    std::memcpy(*h, &size, 4);
    EXPECT_EQ(GetSoundDescriptionExtension(d.handle(), &out, FOUR_CHAR_CODE("wave")), -50);
}

// ---------------------------------------------------------------------------------------------
// Sound settings atoms

TEST(SoundSettings, RoundTripThroughTheContainer) {
    Kelvo_SndDesc d;
    // These four values are what FillQTAtomSettings writes out.
    d.dataFormat(FOUR_CHAR_CODE("twos"));
    d.qtSndRate(44100);
    d.qtSndBits(16);
    d.qtSndChannels(2);

    Container settings;
    EXPECT_EQ(d.FillQTAtomSettings(settings.c), -2101); // no 'soun' yet
    const QTAtom sound = settings.addSound();
    ASSERT_EQ(d.FillQTAtomSettings(settings.c), 0);
    EXPECT_EQ(settings.data(sound, FOUR_CHAR_CODE("ssct")), (std::vector<uint8_t>{'t', 'w', 'o', 's'}));
    // The rate is written as big-endian 16.16: 44100 is 0xAC44, shifted to 0xAC440000, giving
    // bytes AC 44 00 00. Bits and channels are two-byte big-endian values, and the format is its
    // four characters.
    EXPECT_EQ(settings.data(sound, FOUR_CHAR_CODE("ssrt")), (std::vector<uint8_t>{0xAC, 0x44, 0x00, 0x00}));
    EXPECT_EQ(settings.data(sound, FOUR_CHAR_CODE("ssss")), (std::vector<uint8_t>{0x00, 0x10}));
    EXPECT_EQ(settings.data(sound, FOUR_CHAR_CODE("sscc")), (std::vector<uint8_t>{0x00, 0x02}));

    // Writing again replaces the values in place.
    d.qtSndChannels(1);
    ASSERT_EQ(d.FillQTAtomSettings(settings.c), 0);
    // One 'sscc' child remains, so the second call overwrote the atom rather than appending
    // another.
    EXPECT_EQ(QTCountChildrenOfType(settings.c, sound, FOUR_CHAR_CODE("sscc")), 1);
    EXPECT_EQ(settings.data(sound, FOUR_CHAR_CODE("sscc")), (std::vector<uint8_t>{0x00, 0x01}));

    // Reading the container back builds a version-1 description with the values just written,
    // including the changed channel count.
    Kelvo_SndDesc back(settings.c);
    EXPECT_EQ(back.Error(), 0);
    EXPECT_EQ(back.descVersion(), 1);
    EXPECT_EQ(back.dataFormat(), FOUR_CHAR_CODE("twos"));
    EXPECT_EQ(back.qtSndRate(), 44100);
    EXPECT_EQ(back.qtSndBits(), 16);
    EXPECT_EQ(back.qtSndChannels(), 1);

    // A null container is refused with -50.
    EXPECT_EQ(d.FillQTAtomSettings(nullptr), -50);
    Kelvo_SndDesc none(static_cast<Media>(nullptr), 1);
    EXPECT_EQ(none.FillQTAtomSettings(settings.c), -2008); // nothing happens without a description
}

TEST(SoundSettings, MissingValuesReadAsZero) {
    Container settings;
    const QTAtom sound = settings.addSound();
    uint8_t rate[4];
    // Only the rate atom is present, written by hand as big-endian 16.16 for 8000; every other
    // value reads back as zero.
    platform::storeBE32(rate, 8000u << 16);
    ASSERT_EQ(QTInsertChild(settings.c, sound, FOUR_CHAR_CODE("ssrt"), 0, 1, 4, rate, nullptr), 0);
    Kelvo_SndDesc d(settings.c);
    EXPECT_EQ(d.Error(), 0);
    EXPECT_EQ(d.dataFormat(), 0u);
    EXPECT_EQ(d.qtSndBits(), 0);
    EXPECT_EQ(d.qtSndChannels(), 0);
    EXPECT_EQ(d.qtSndRate(), 8000);

    // A value longer than its field is read only up to the field's size.
    const uint8_t longChannels[] = {0x00, 0x06, 0xEE, 0xEE};
    ASSERT_EQ(QTInsertChild(settings.c, sound, FOUR_CHAR_CODE("sscc"), 0, 1, 4, longChannels, nullptr), 0);
    Kelvo_SndDesc six(settings.c);
    // The four-byte 'sscc' value is read only as far as its first two bytes, 0x0006, giving 6.
    EXPECT_EQ(six.qtSndChannels(), 6);

    Container empty;
    Kelvo_SndDesc noSound(empty.c);
    // A container without the sound atom reports -2101.
    EXPECT_EQ(noSound.Error(), -2101);
    EXPECT_TRUE(noSound.qtObjIsValid()); // the new description stays
}

// ---------------------------------------------------------------------------------------------
// Sound descriptions through their properties

TEST(SoundDescriptionProperties, StreamAndCookieComeOut) {
    Kelvo_SndDesc d;
    SoundProperties props(d.handle());
    const AudioStreamBasicDescription asbd = pcm(32000.0, 2, 16);
    const uint8_t cookie[] = {9, 8, 7};
    // The stream description, cookie and bit rate are stored as 'asbd', 'kuki' and 'brat'.
    // dataStreamDesc joins the first two into one new descriptor, and bitRate reads the third.
    props.give(FOUR_CHAR_CODE("asbd"), &asbd, sizeof asbd);
    props.give(FOUR_CHAR_CODE("kuki"), cookie, sizeof cookie);
    const uint32_t bitRate = 1024000;
    props.give(FOUR_CHAR_CODE("brat"), &bitRate, sizeof bitRate);

    std::unique_ptr<Kelvo_AudioStreamDescriptor> s(d.dataStreamDesc());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::memcmp(s->streamDescription(), &asbd, sizeof asbd), 0);
    EXPECT_EQ(bytesOf(s->formatMagicCookie()), std::vector<uint8_t>(cookie, cookie + 3));
    EXPECT_EQ(d.bitRate(), bitRate);

    // Applying a stream sets the fields and the cookie.
    AudioStreamBasicDescription other = pcm(11025.0, 1, 8);
    other.mFormatID = FOUR_CHAR_CODE("raw ");
    Kelvo_AudioStreamDescriptor in(&other);
    const uint8_t newCookie[] = {1, 1, 1};
    in.formatMagicCookie(newCookie, 3);
    // Given a stream, dataStreamDesc applies it and returns 0: the description's fields change,
    // and the new cookie comes back through the getter.
    EXPECT_EQ(d.dataStreamDesc(&in), 0);
    EXPECT_EQ(d.dataFormat(), FOUR_CHAR_CODE("raw "));
    EXPECT_EQ(d.qtSndRate(), 11025);
    EXPECT_EQ(d.qtSndChannels(), 1);
    EXPECT_EQ(d.qtSndBits(), 8);
    std::unique_ptr<Kelvo_AudioStreamDescriptor> again(d.dataStreamDesc());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(bytesOf(again->formatMagicCookie()), std::vector<uint8_t>(newCookie, newCookie + 3));

    // An invalid stream changes nothing.
    Kelvo_AudioStreamDescriptor invalid(nullptr);
    // An invalid stream gives -50 with the fields unchanged, and a null pointer gives -108.
    EXPECT_EQ(d.dataStreamDesc(&invalid), -50);
    EXPECT_EQ(d.dataFormat(), FOUR_CHAR_CODE("raw "));
    EXPECT_EQ(d.qtSndRate(), 11025);
    EXPECT_EQ(d.dataStreamDesc(nullptr), -108);
}

TEST(SoundDescriptionProperties, LayoutAndSummary) {
    Kelvo_SndDesc d;
    SoundProperties props(d.handle());
    Kelvo_AudioChannelLayout layout;
    layout.useDescriptionsForMapping(true);
    layout.addDescription(channel(1, 0, 0, 0, 0));
    layout.addDescription(channel(2, 0, 0, 0, 0));
    Handle bytes = layout.channelLayout();
    // The layout's flat bytes are stored as 'clay'; the handle stays with the test and is disposed
    // at the end.
    props.give(FOUR_CHAR_CODE("clay"), *bytes, uint32_t(GetHandleSize(bytes)));

    std::unique_ptr<Kelvo_AudioChannelLayout> out(d.channelLayout());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->channelsCount(), 2u);
    Handle outBytes = out->channelLayout();
    // The layout read back flattens to the same bytes that were stored.
    EXPECT_EQ(bytesOf(outBytes), bytesOf(bytes));
    DisposeHandle(outBytes);

    // Setting a layout of the same size replaces it.
    auto* second =
        static_cast<Kelvo_AudioChannelDescription*>(layout.channelDescriptions().getObjValueByRef(1));
    second->label(42);
    // channelLayout(&layout) stores the layout's current bytes, so the relabeled second
    // description reads back as 42.
    EXPECT_EQ(d.channelLayout(&layout), 0);
    std::unique_ptr<Kelvo_AudioChannelLayout> replaced(d.channelLayout());
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(static_cast<Kelvo_AudioChannelDescription*>(replaced->channelDescriptions().getObjValueByRef(1))
                  ->label(),
              42u);

    // A value that counts more descriptions than it holds is refused, not read past its end.
    uint32_t lying[3] = {0, 0, 1000};
    // These 12 bytes hold only the header, but the count asks for 1000 descriptions of 20 bytes
    // each.
    props.give(FOUR_CHAR_CODE("clay"), lying, sizeof lying);
    EXPECT_EQ(d.channelLayout(), nullptr);
    EXPECT_EQ(d.Error(), kQTPropertyBadValueSizeErr);
    // So is a stream description of another size.
    const uint8_t shortAsbd[8] = {};
    // Eight bytes is shorter than a stream description, so it is refused with the same size error.
    props.give(FOUR_CHAR_CODE("asbd"), shortAsbd, sizeof shortAsbd);
    EXPECT_EQ(d.dataStreamDesc(), nullptr);
    EXPECT_EQ(d.Error(), kQTPropertyBadValueSizeErr);

    CFStringRef text =
        CFStringCreateWithCString(nullptr, "16-bit Integer, Stereo, 44.100 kHz", kCFStringEncodingMacRoman);
    // The summary is stored as a CFString under 'text', with the release flag added to read/write.
    props.give(FOUR_CHAR_CODE("text"), &text, sizeof text,
               kReadWrite | kComponentPropertyFlagValueMustBeReleased);
    char* summary = nullptr;
    // settingsToString fills a new[] buffer with the summary text; the caller frees it with
    // delete[].
    EXPECT_EQ(d.settingsToString(summary), 0);
    ASSERT_NE(summary, nullptr);
    EXPECT_STREQ(summary, "16-bit Integer, Stereo, 44.100 kHz");
    delete[] summary;
    DisposeHandle(bytes);
}

TEST(SoundDescriptionProperties, MissingPropertiesGiveTheirStatus) {
    Kelvo_SndDesc d;
    EXPECT_EQ(d.dataStreamDesc(), nullptr);
    // With nothing stored, each query reports kQTPropertyNotSupportedErr.
    EXPECT_EQ(d.Error(), kQTPropertyNotSupportedErr);
    EXPECT_EQ(d.channelLayout(), nullptr);
    // The pointer starts non-null so the test sees the failed call set it to null.
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(d.settingsToString(text), kQTPropertyNotSupportedErr);
    EXPECT_EQ(text, nullptr);
    // With no 'brat' property stored, the bit rate reads 0.
    EXPECT_EQ(d.bitRate(), 0u);

    Kelvo_SndDesc none(static_cast<Media>(nullptr), 1);
    // An invalid description returns no stream.
    EXPECT_EQ(none.dataStreamDesc(), nullptr);
    EXPECT_EQ(none.Error(), invalidMedia); // why there is no description to ask
}
