// The component and codec catalogue: component, search, codec and clock objects and the lists.
#include "KelvoCoreComponents.h"
#include "KelvoCoreObjectsTimeBase.h"

#include "PlatformClock.h"
#include "PlatformErrors.h"
#include "PlatformGWorlds.h"
#include "PlatformTimeBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// kJPEG and kPNG are codec types of the platform catalogue; kTestType is the component type of
// components this file registers itself.
constexpr OSType kJPEG = FOUR_CHAR_CODE("jpeg");
constexpr OSType kPNG = FOUR_CHAR_CODE("png ");
constexpr OSType kTestType = FOUR_CHAR_CODE("tstk");

// Returns the first registered component of that type and subtype, searching from the start of the
// catalogue with no flags mask.
Component codecComponent(OSType componentType, OSType cType) {
    ComponentDescription d{componentType, cType, 0, 0, 0};
    return FindNextComponent(nullptr, &d);
}

// Components registered by a test, taken out again when it ends.
class ComponentCatalogueTest : public ::testing::Test {
  protected:
    // Unregisters every component this fixture registered, so later tests see only the platform's
    // catalogue.
    ~ComponentCatalogueTest() override {
        for (Component c : _registered)
            platform::unregisterComponent(c);
    }
    // Registers a component with manufacturer 'test', which differs from platform::kVendorCode;
    // ListsOfComponentsByKind relies on this to pick out this test's components. Only successful
    // registrations are recorded for removal.
    Component add(OSType type, OSType subType, uint32_t flags, const char* name = "Test") {
        Component c = platform::registerComponent({type, subType, FOUR_CHAR_CODE("test"), flags, 0}, name,
                                                  nullptr, nullptr, {}, nullptr);
        if (c) _registered.push_back(c);
        return c;
    }
    // Registers a codec component from a CodecInfo record and records it like add, so the
    // destructor removes it.
    Component addCodec(OSType componentType, OSType cType, const CodecInfo& info) {
        Component c =
            platform::registerCodecComponent(componentType, cType, "Test codec", info, true, {}, nullptr);
        if (c) _registered.push_back(c);
        return c;
    }
    std::vector<Component> _registered;
};

} // namespace

// A default component describes nothing: it reports paramErr and cannot connect, and closing
// succeeds because there is nothing to close.
TEST_F(ComponentCatalogueTest, DefaultComponentIsInvalid) {
    Kelvo_Component none;
    EXPECT_FALSE(none.qtObjIsValid());
    EXPECT_EQ(none.Error(), paramErr);
    EXPECT_FALSE(none.openConnection());
    EXPECT_FALSE(none.isConnected());
    EXPECT_TRUE(none.closeConnection());
    EXPECT_STREQ(none.Name(), "");
    EXPECT_FALSE(none == none); // invalid objects are never equal
    EXPECT_TRUE(none != none);
    EXPECT_EQ(none.threadSafeInstance(), nullptr);
    // A null description and a description with no match both leave paramErr.
    Kelvo_Component noDescription(static_cast<ComponentDescription*>(nullptr));
    EXPECT_EQ(noDescription.Error(), paramErr);
    Kelvo_Component noMatch(kTestType, FOUR_CHAR_CODE("none"));
    EXPECT_FALSE(noMatch.qtObjIsValid());
    EXPECT_EQ(noMatch.Error(), paramErr);
    Kelvo_Component unknown(reinterpret_cast<Component>(&none)); // not a component: described with an error
    EXPECT_EQ(unknown.Error(), invalidComponentID);
    EXPECT_FALSE(unknown.openConnection());
}

// Looks up the system microsecond clock, checks its description, then takes it through a
// connection cycle.
TEST_F(ComponentCatalogueTest, ComponentDescribesAndConnects) {
    Kelvo_Component clock(clockComponentType, systemMicrosecondClock);
    ASSERT_TRUE(clock.qtObjIsValid());
    EXPECT_EQ(clock.Error(), 0);
    EXPECT_STREQ(clock.Name(), "System Clock");
    // PStrName is length-prefixed: byte 0 holds 12, the length of "System Clock", and the
    // characters follow without a terminator.
    EXPECT_EQ(clock.PStrName()[0], 12);
    EXPECT_EQ(std::memcmp(clock.PStrName() + 1, "System Clock", 12), 0);
    EXPECT_EQ(clock.Type(), clockComponentType);
    EXPECT_EQ(clock.SubType(), systemMicrosecondClock);
    EXPECT_EQ(clock.Manufacturer(), platform::kVendorCode);
    EXPECT_TRUE(clock.CheckAttribute(Kelvo_QTObjComponent::kThreadSafeFlag));
    // CheckAttribute needs every bit of the mask to be set, so adding bit 1 to the thread-safe
    // flag fails.
    EXPECT_FALSE(clock.CheckAttribute(Kelvo_QTObjComponent::kThreadSafeFlag | 1));
    EXPECT_TRUE(clock.HasIcon());
    EXPECT_EQ(GetHandleSize(clock.Icon()), kIconSuiteBytes);
    EXPECT_TRUE(clock.isThreadSafe());
    EXPECT_TRUE(clock.isA("Kelvo_QTObjComponent"));

    ASSERT_TRUE(clock.openConnection());
    ComponentInstance ci = clock.instance();
    EXPECT_TRUE(platform::isClockInstance(ci));
    EXPECT_TRUE(clock.isConnected());
    EXPECT_TRUE(clock.openConnection()); // already connected: the same instance
    EXPECT_EQ(clock.instance(), ci);
    EXPECT_EQ(static_cast<ComponentInstance>(clock), ci);

    // A copy describes the same component, without the connection.
    Kelvo_Component copy(clock);
    EXPECT_TRUE(copy == clock);
    EXPECT_FALSE(copy.isConnected());
    EXPECT_STREQ(copy.Name(), "System Clock");
    // The copy's Icon is a handle of its own, not the original's.
    EXPECT_NE(copy.Icon(), clock.Icon());
    std::unique_ptr<Kelvo_QTObj> cloned(clock.clone());
    ASSERT_TRUE(cloned && cloned->isA("Kelvo_Component"));
    EXPECT_TRUE(*static_cast<Kelvo_Component*>(cloned.get()) == clock);

    // Closing disposes of the instance, so the platform no longer knows it as a clock.
    ASSERT_TRUE(clock.closeConnection());
    EXPECT_EQ(clock.instance(), nullptr);
    EXPECT_FALSE(platform::isClockInstance(ci));

    // The destructor closes an open connection; reset does too and forgets the component.
    {
        // Built from the bare id, this object describes the same clock and opens a fresh instance
        // of its own.
        Kelvo_Component scoped(clock.id());
        ASSERT_TRUE(scoped.openConnection());
        ci = scoped.instance();
    }
    EXPECT_FALSE(platform::isClockInstance(ci));
    ASSERT_TRUE(copy.openConnection());
    ci = copy.instance();
    // After reset the error is 0, unlike a default-constructed component, which reports paramErr.
    copy.reset();
    EXPECT_FALSE(platform::isClockInstance(ci));
    EXPECT_FALSE(copy.qtObjIsValid());
    EXPECT_EQ(copy.Error(), 0);
    EXPECT_STREQ(copy.Name(), "");
    EXPECT_FALSE(copy.HasIcon());

    // Copy takes another component object's component.
    Kelvo_Component steady(clockComponentType, systemSteadyClock);
    // Copy replaces this object's description with the other object's component.
    copy.Copy(steady);
    EXPECT_TRUE(copy == steady);
    EXPECT_TRUE(copy != clock);
}

// A component object built on an open instance takes the instance pointer as its id; the second
// argument decides whether it adopts the connection.
TEST_F(ComponentCatalogueTest, ComponentFromAnInstance) {
    platform::ManualClock own(0);
    ComponentInstance ci = platform::openClock(&own);
    {
        // Not adopted: the object reports no connection, and destroying it leaves ci open.
        Kelvo_Component described(ci, false);
        EXPECT_EQ(described.id(), reinterpret_cast<Component>(ci));
        EXPECT_EQ(described.Type(), clockComponentType);
        EXPECT_FALSE(described.isConnected());
    }
    EXPECT_TRUE(platform::isClockInstance(ci));
    {
        Kelvo_Component adopted(ci, true);
        EXPECT_TRUE(adopted.isConnected());
        EXPECT_EQ(adopted.instance(), ci);
    }
    EXPECT_FALSE(platform::isClockInstance(ci)); // adopted connections are closed
}

// A clock built from an instance owns it only when its third argument is 1; with 0 it closes the
// instance neither on reset nor on destruction.
TEST_F(ComponentCatalogueTest, ClocksOwnTheirConnectionsOrNot) {
    Kelvo_Clock system(systemMicrosecondClock);
    ASSERT_TRUE(system.qtObjIsValid());
    EXPECT_TRUE(system.isA("Kelvo_Clock"));
    EXPECT_STREQ(system.qtObjName(), "Kelvo_Clock");
    ASSERT_TRUE(system.openConnection());
    ComponentInstance opened = system.instance();

    platform::ManualClock own(0);
    ComponentInstance ci = platform::openClock(&own);
    {
        Kelvo_Clock borrowed(ci, 1, 0);
        EXPECT_EQ(borrowed.instance(), ci);
        EXPECT_EQ(borrowed.SubType(), systemMicrosecondClock);
        borrowed.reset(); // forgets, never closes, what it does not own
        EXPECT_TRUE(platform::isClockInstance(ci));
        // Re-initialising from the instance after reset still does not take ownership: ci stays
        // open once the scope ends.
        borrowed.initComponent(reinterpret_cast<Component>(ci));
    }
    EXPECT_TRUE(platform::isClockInstance(ci));
    { Kelvo_Clock owner(ci, 1, 1); }
    EXPECT_FALSE(platform::isClockInstance(ci));
    // A null instance makes an invalid clock that reports paramErr.
    Kelvo_Clock none(nullptr, 1, 1);
    EXPECT_FALSE(none.qtObjIsValid());
    EXPECT_EQ(none.Error(), paramErr);
    // Nothing above touched the connection opened on the system clock at the start.
    EXPECT_TRUE(platform::isClockInstance(opened));
}

// Each accessor of the codec object is compared with the record GetCodecInfo returns for the same
// type and any codec.
TEST_F(ComponentCatalogueTest, CodecDescribesItsRecord) {
    Kelvo_Codec jpeg(kJPEG, anyCodec);
    ASSERT_TRUE(jpeg.qtObjIsValid());
    EXPECT_EQ(jpeg.Error(), 0);
    EXPECT_STREQ(jpeg.Name(), "Photo - JPEG");
    EXPECT_EQ(jpeg.Type(), kJPEG);
    EXPECT_EQ(jpeg.Manufacturer(), platform::kVendorCode);
    CodecInfo info{};
    ASSERT_EQ(GetCodecInfo(&info, kJPEG, anyCodec), noErr);
    EXPECT_EQ(jpeg.Properties(), info.formatFlags);
    EXPECT_TRUE(jpeg.HasIcon());
    EXPECT_EQ(jpeg.CompVers(), info.version);
    EXPECT_EQ(jpeg.CodecVers(), info.revisionLevel);
    EXPECT_EQ(jpeg.CmpAccuracy(), info.compressionAccuracy);
    EXPECT_EQ(jpeg.DcmpSpeed(), info.decompressionSpeed);
    EXPECT_EQ(jpeg.CmpLevel(), info.compressionLevel);
    EXPECT_EQ(jpeg.MinWidth(), info.minimumWidth);
    EXPECT_FALSE(jpeg.CodecDoesLossless());
    EXPECT_FALSE(jpeg.CodecDoesEffect());
    EXPECT_TRUE(jpeg.isThreadSafeForCompression());
    EXPECT_TRUE(jpeg.isThreadSafeForDecompression());
    // CodecCheckProperty tests the compress or decompress flags chosen by its first argument and
    // is true only when every bit asked for is set.
    EXPECT_TRUE(jpeg.CodecCheckProperty(Kelvo_Codec::kCompressFlags, codecInfoDoes32));
    EXPECT_TRUE(jpeg.CodecCheckProperty(Kelvo_Codec::kDecompressFlags, codecInfoDoes8 | codecInfoDoes32));
    EXPECT_FALSE(jpeg.CodecCheckProperty(Kelvo_Codec::kCompressFlags, codecInfoDoesTemporal));
    // Selector 2 gives false even when no bits are asked for.
    EXPECT_FALSE(jpeg.CodecCheckProperty(2, 0));
    EXPECT_TRUE(Kelvo_Codec(kPNG, anyCodec).CodecDoesLossless());
    // The record's type name is a Str31.
    EXPECT_STREQ(Kelvo_Codec(FOUR_CHAR_CODE("v216"), anyCodec).Name(), "Component Y'CbCr 10,12,14,16-bi");

    // A codec of another layer with every capability.
    CodecInfo all{};
    // typeName is a Pascal string: byte 0 holds the length 3, and the characters follow.
    all.typeName[0] = 3;
    std::memcpy(all.typeName + 1, "All", 3);
    all.compressFlags = codecInfoDoesTemporal | codecInfoDoesReorder | codecInfoDoesMultiPass |
                        codecInfoDoesRecompress | codecInfoDoesRateConstrain;
    all.decompressFlags = codecInfoDoesEffect;
    all.formatFlags = codecInfoDoesLossless;
    // Registered only as a decompressor, so the compression thread-safety check below is false.
    ASSERT_TRUE(addCodec(decompressorComponentType, FOUR_CHAR_CODE("tall"), all));
    Kelvo_Codec capable(FOUR_CHAR_CODE("tall"), anyCodec);
    ASSERT_TRUE(capable.qtObjIsValid());
    // Each getter reads one bit of the record set above: temporal, reorder, multipass, recompress
    // and rate-constrain from compressFlags, effect from decompressFlags, lossless from
    // formatFlags.
    for (bool does : {capable.CodecDoesTemporal(), capable.CodecDoesReorder(), capable.CodecDoesMultiPass(),
                      capable.CodecDoesRecompress(), capable.CodecDoesDataRate(), capable.CodecDoesEffect(),
                      capable.CodecDoesLossless()})
        EXPECT_TRUE(does);
    EXPECT_FALSE(capable.isThreadSafeForCompression()); // no compressor
    EXPECT_TRUE(capable.isThreadSafeForDecompression());

    // Invalid codecs answer false to every capability.
    Kelvo_Codec unknown(FOUR_CHAR_CODE("zzzz"), anyCodec);
    // An unknown type is refused with noCodecErr rather than paramErr.
    EXPECT_FALSE(unknown.qtObjIsValid());
    EXPECT_EQ(unknown.Error(), noCodecErr);
    Kelvo_Codec empty;
    for (const Kelvo_Codec* c : {&unknown, &empty}) {
        EXPECT_FALSE(c->CodecDoesTemporal() || c->CodecDoesEffect() || c->CodecDoesLossless() ||
                     c->isThreadSafeForCompression() || c->isThreadSafeForDecompression());
    }
    // codecExists gives false for type 0 and for types with no registered codec.
    EXPECT_FALSE(Kelvo_Codec::codecExists(0));
    EXPECT_FALSE(Kelvo_Codec::codecExists(FOUR_CHAR_CODE("zzzz")));
    EXPECT_TRUE(Kelvo_Codec::codecExists(kPNG));
}

// Equality compares the component behind the codec, so the compressor and decompressor of one type
// differ.
TEST_F(ComponentCatalogueTest, CodecEqualityFollowsTheComponent) {
    const Component compressor = codecComponent(compressorComponentType, kJPEG);
    const Component decompressor = codecComponent(decompressorComponentType, kJPEG);
    Kelvo_Codec a(kJPEG, compressor), b(kJPEG, decompressor), c(kJPEG, compressor);
    ASSERT_TRUE(a.qtObjIsValid() && b.qtObjIsValid());
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(a == c);
    EXPECT_FALSE(a == Kelvo_Codec(kPNG, anyCodec));
    // The type may come from the component.
    Kelvo_Codec fromComponent(0, decompressor);
    EXPECT_EQ(fromComponent.Type(), kJPEG);
    EXPECT_TRUE(fromComponent == b);
    // Copies keep the record and the component.
    Kelvo_Codec copy(b);
    EXPECT_TRUE(copy == b);
    EXPECT_STREQ(copy.Name(), "Photo - JPEG");
    // Assignment takes a's component along with its record, so codec() now gives the compressor.
    copy = a;
    EXPECT_TRUE(copy == a);
    EXPECT_EQ(copy.codec(), compressor);
    std::unique_ptr<Kelvo_QTObj> cloned(a.clone());
    ASSERT_TRUE(cloned && cloned->isA("Kelvo_Codec"));
    EXPECT_TRUE(*static_cast<Kelvo_Codec*>(cloned.get()) == a);
    Kelvo_Codec other;
    // copy works through the base-class object that clone returned.
    other.copy(*cloned);
    EXPECT_TRUE(other == a);
    Kelvo_Codec invalid1, invalid2;
    // Two invalid codecs are never equal, as with invalid components.
    EXPECT_FALSE(invalid1 == invalid2);
    copy.reset();
    EXPECT_FALSE(copy.qtObjIsValid());
    EXPECT_EQ(copy.codec(), nullptr);
    // reset clears the record as well, so its fields read 0.
    EXPECT_EQ(copy.CmpLevel(), 0);
}

// A search object carries a whole ComponentDescription; PropertiesMask returns a reference, so
// assigning through it sets the flags mask used in searches.
TEST_F(ComponentCatalogueTest, SearchObjectsAndThreadSafety) {
    Kelvo_ComponentForSearch search(kTestType, FOUR_CHAR_CODE("safe"), 0, 0, 0);
    search.PropertiesMask() = Kelvo_QTObjComponent::kMissingFlag;
    ComponentDescription d{};
    search.getDescription(d);
    EXPECT_EQ(d.componentType, kTestType);
    EXPECT_EQ(d.componentSubType, FOUR_CHAR_CODE("safe"));
    EXPECT_EQ(d.componentFlagsMask, Kelvo_QTObjComponent::kMissingFlag);
    Kelvo_ComponentForSearch copy;
    copy.Copy(search);
    ComponentDescription c{};
    copy.getDescription(c);
    EXPECT_EQ(std::memcmp(&c, &d, sizeof c), 0);
    // The five values fill type, subtype, manufacturer, flags and mask in that order, as the
    // getters show.
    copy.setDescription({1, 2, 3, 4, 5});
    EXPECT_EQ(copy.Manufacturer(), 3u);
    EXPECT_EQ(copy.Properties(), 4u);
    EXPECT_EQ(copy.PropertiesMask(), 5u);
    copy.reset();
    EXPECT_EQ(copy.PropertiesMask(), 0u);
    EXPECT_EQ(copy.Type(), 0u);

    // Unsafe first, a missing safe one, then a safe one: lookups pick the safe one present.
    Component unsafe = add(kTestType, FOUR_CHAR_CODE("safe"), 0, "Unsafe");
    add(kTestType, FOUR_CHAR_CODE("safe"),
        Kelvo_QTObjComponent::kThreadSafeFlag | Kelvo_QTObjComponent::kMissingFlag, "Missing");
    EXPECT_FALSE(Kelvo_QTObjComponent::isThreadSafe(kTestType, FOUR_CHAR_CODE("safe")));
    Kelvo_Component first(unsafe);
    EXPECT_FALSE(first.isThreadSafe());
    EXPECT_EQ(first.threadSafeInstance(), nullptr);
    Component safe = add(kTestType, FOUR_CHAR_CODE("safe"), Kelvo_QTObjComponent::kThreadSafeFlag, "Safe");
    // The answer is found at call time: first now reports thread safety because a safe component
    // of its type and subtype has since been registered.
    EXPECT_TRUE(first.isThreadSafe());
    // d still has flags 0 under the kMissingFlag mask, so the missing component is excluded and
    // the safe one is chosen.
    EXPECT_EQ(Kelvo_QTObjComponent::threadSafeComponent(d), safe);
    // threadSafeInstance returns a new object that the caller owns, here through the unique_ptr.
    std::unique_ptr<Kelvo_Component> instance(first.threadSafeInstance());
    ASSERT_TRUE(instance);
    EXPECT_EQ(instance->id(), safe);
    EXPECT_STREQ(instance->Name(), "Safe");

    int32_t err = -1;
    // The search has flags 0 under the mask kMissingFlag, so of the three registered components
    // only the unsafe and the safe one match.
    std::unique_ptr<Kelvo_QTObjectsList> list(Kelvo_GetListOfComponents(&search, err));
    ASSERT_TRUE(list);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(list->count(), 2); // the missing one is masked out
    EXPECT_EQ(Kelvo_GetListOfComponents(static_cast<Kelvo_ComponentForSearch*>(nullptr), err), nullptr);
    EXPECT_EQ(err, paramErr);
}

// The list holds each available codec type in a fixed order, each object bound to the compressor
// component found first for its type.
TEST_F(ComponentCatalogueTest, ListOfAvailableCodecsInOrder) {
    int32_t err = -1;
    std::unique_ptr<Kelvo_QTObjectsList> list(Kelvo_GetListOfAvailableCodecs(err));
    ASSERT_TRUE(list);
    EXPECT_EQ(err, 0);
    const OSType expected[] = {FOUR_CHAR_CODE("raw "), kJPEG,
                               FOUR_CHAR_CODE("mjp2"), kPNG,
                               FOUR_CHAR_CODE("WRLE"), FOUR_CHAR_CODE("8BPS"),
                               FOUR_CHAR_CODE("cmyk"), FOUR_CHAR_CODE("2vuy"),
                               FOUR_CHAR_CODE("v216"), FOUR_CHAR_CODE("b16g"),
                               FOUR_CHAR_CODE("b48r")};
    // A count mismatch stops the test before the loop could index past the end of expected.
    ASSERT_EQ(list->count(), int32_t(std::size(expected)));
    for (int i = 0; i < list->count(); ++i) {
        Kelvo_QTObj* object = list->getObjValueByRef(i);
        ASSERT_TRUE(object && object->isA("Kelvo_Codec"));
        auto* codec = static_cast<Kelvo_Codec*>(object);
        EXPECT_EQ(codec->Type(), expected[i]);
        EXPECT_EQ(codec->codec(), codecComponent(compressorComponentType, expected[i]));
    }
    EXPECT_STREQ(static_cast<Kelvo_Codec*>(list->getObjValueByRef(1))->Name(), "Photo - JPEG");
}

TEST_F(ComponentCatalogueTest, ListsOfComponentsByKind) {
    int32_t err = -1;
    // Kinds not handled give no list and paramErr; err is reset to 0 each round, so each call is
    // shown to set it.
    for (int kind : {0, 7, 8, 10, -1}) {
        err = 0;
        EXPECT_EQ(Kelvo_GetListOfComponents(kind, err), nullptr) << kind;
        EXPECT_EQ(err, paramErr) << kind;
    }
    Component importer = add(GraphicsImporterComponentType, FOUR_CHAR_CODE("tpng"), 0, "Importer");
    // Flags 1 keeps this exporter out of the kind-2 list, which expects only the exporter with
    // flags 2.
    add(GraphicsExporterComponentType, FOUR_CHAR_CODE("tpng"), 1, "Exporter with bit 0");
    Component exporter = add(GraphicsExporterComponentType, FOUR_CHAR_CODE("tjpg"), 2, "Exporter");
    CodecInfo effect{};
    effect.decompressFlags = codecInfoDoesEffect;
    // A decompressor whose record sets codecInfoDoesEffect is what kind 9 lists.
    Component wipe = addCodec(decompressorComponentType, FOUR_CHAR_CODE("twip"), effect);
    struct Case {
        int kind;
        std::vector<Component> expected;
    } cases[] = {{1, {importer}}, {2, {exporter}}, {9, {wipe}}, {3, {}}, {4, {}}, {5, {}}, {6, {}}};
    for (const Case& c : cases) {
        std::unique_ptr<Kelvo_QTObjectsList> list(Kelvo_GetListOfComponents(c.kind, err));
        ASSERT_TRUE(list) << c.kind;
        EXPECT_EQ(err, 0);
        // The platform's own importers and effects are listed too: only this test's are compared.
        std::vector<Component> got;
        for (int i = 0; i < list->count(); ++i) {
            auto* component = static_cast<Kelvo_Component*>(list->getObjValueByRef(i));
            // Platform components carry platform::kVendorCode, so skipping them leaves only the
            // components this test registered.
            if (component->Manufacturer() != platform::kVendorCode) got.push_back(component->id());
        }
        EXPECT_EQ(got, c.expected) << c.kind;
    }

    // The overload without a search lists every component, as many as CountComponents(nullptr)
    // counts, with a clock first.
    std::unique_ptr<Kelvo_QTObjectsList> all(Kelvo_GetListOfComponents(err));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->count(), CountComponents(nullptr));
    auto* firstOfAll = static_cast<Kelvo_Component*>(all->getObjValueByRef(0));
    EXPECT_EQ(firstOfAll->Type(), clockComponentType);
    EXPECT_EQ(Kelvo_GetListOfComponents(static_cast<ComponentDescription*>(nullptr), err), nullptr);
    EXPECT_EQ(err, paramErr);
}

// The PNG codec's icon is drawn into a new 32 by 32 world, whose pixels are then compared with the
// icon's own bytes.
TEST_F(ComponentCatalogueTest, IconImageDrawsTheIcon) {
    Kelvo_Codec png(kPNG, anyCodec);
    ASSERT_TRUE(png.HasIcon());
    GWorldPtr world = png.IconImage();
    ASSERT_NE(world, nullptr) << png.Error();
    Rect bounds{};
    GetPortBounds(world, &bounds);
    EXPECT_EQ(bounds.right - bounds.left, 32);
    EXPECT_EQ(bounds.bottom - bounds.top, 32);
    // The world holds the icon's pixels, row for row.
    PixMapHandle map = GetGWorldPixMap(world);
    const auto* pixels = reinterpret_cast<const uint8_t*>(GetPixBaseAddr(map));
    const int32_t rowBytes = GetPixRowBytes(map);
    const auto* icon = reinterpret_cast<const uint8_t*>(*png.Icon());
    // Icon rows are 128 bytes, 4 bytes for each of 32 pixels; the world's rows lie rowBytes apart,
    // which need not be 128, so each row is compared at its own offset.
    for (int row = 0; row < 32; ++row)
        EXPECT_EQ(std::memcmp(pixels + row * rowBytes, icon + row * 128, 128), 0) << row;
    // The caller disposes of the world that IconImage returns.
    DisposeGWorld(world);
    // Without an icon there is no image, and no error either.
    Kelvo_Codec none;
    EXPECT_EQ(none.IconImage(), nullptr);
    EXPECT_EQ(none.Error(), 0);
    // An icon suite is drawn only whole.
    Rect r{0, 0, 32, 32};
    // A 16-byte handle is smaller than a whole suite, so it is refused with paramErr, as is a null
    // rectangle.
    Handle tooSmall = NewHandle(16);
    EXPECT_EQ(PlotIconSuite(&r, kAlignNone, kTransformNone, tooSmall), paramErr);
    EXPECT_EQ(PlotIconSuite(nullptr, kAlignNone, kTransformNone, png.Icon()), paramErr);
    DisposeHandle(tooSmall);
}

// Six threads each run 150 rounds of codec look-ups and clock connections, 900 in all; failures
// are counted in an atomic and checked once, after every thread has joined.
TEST_F(ComponentCatalogueTest, ConcurrentLookupsAndConnections) {
    constexpr int kThreads = 6, kRounds = 150;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                Kelvo_Codec codec(kJPEG, anyCodec);
                if (!codec.qtObjIsValid() || std::strcmp(codec.Name(), "Photo - JPEG") != 0) ++failures;
                if (!codec.isThreadSafeForDecompression()) ++failures;
                Kelvo_Clock clock(systemMicrosecondClock);
                if (!clock.openConnection() || !clock.closeConnection()) ++failures;
                if (!Kelvo_Codec::codecExists(kPNG)) ++failures;
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

// A presentation makes a clock component, attaches it to its time base and lets the wrapper go:
// the clock instance the time base opened keeps driving it, and goes with its last time base.
TEST_F(ComponentCatalogueTest, AClockComponentDrivesATimeBaseAfterItsWrapperGoes) {
    // While the scoped clock lives, the system clock follows manual, so time moves only when the
    // test advances it.
    platform::ManualClock manual(0);
    platform::ScopedSystemClock scoped(manual);
    Kelvo_TimeBase tb;
    tb.rate(1.0);
    {
        Kelvo_Clock clock(systemMicrosecondClock);
        ASSERT_TRUE(clock.qtObjIsValid());
        EXPECT_FALSE(clock.isConnected());
        // isConnected was false, so the wrapper never opened a connection itself; the master clock
        // found below is the time base's own instance.
        tb.attachClock(clock);
        EXPECT_EQ(tb.Error(), 0);
    }
    // The raw TimeBase behind the wrapper, for the platform calls below.
    auto base = static_cast<TimeBase>(tb.qtObjReference());
    ComponentInstance master = GetTimeBaseMasterClock(base);
    ASSERT_NE(master, nullptr);
    EXPECT_TRUE(platform::isClockInstance(master));
    manual.advanceMilliseconds(500);
    EXPECT_EQ(tb.currentTime(), 300);

    // The same clock again keeps it; another master closes it.
    SetTimeBaseMasterClock(base, reinterpret_cast<Component>(master), nullptr);
    EXPECT_EQ(GetMoviesError(), noErr);
    EXPECT_TRUE(platform::isClockInstance(master));
    SetTimeBaseMasterClock(base, nullptr, nullptr);
    EXPECT_FALSE(platform::isClockInstance(master));

    // A component that is not a clock is refused.
    Kelvo_Component png(FOUR_CHAR_CODE("imdc"), FOUR_CHAR_CODE("png "));
    ASSERT_TRUE(png.qtObjIsValid());
    SetTimeBaseMasterClock(base, png.id(), nullptr);
    EXPECT_EQ(GetMoviesError(), paramErr);
}
