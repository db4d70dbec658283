// Tests of the companion plug-in: its root classes, their instance record and the freeing of owned
// objects only.
#include "HostRuntime.h"
#include "KelvoCoreObjects.h"

#include <gtest/gtest.h>

using namespace sylhost;

namespace {

// A toolkit object whose end the test can see.
class Watched : public Kelvo_QTObj {
  public:
    // Writes through the pointer when destroyed, so the test can see whether the companion deleted
    // the object. The flag must outlive the object.
    explicit Watched(bool* gone) : _gone(gone) {}
    ~Watched() override { *_gone = true; }
    const char* qtObjName() const override { return "Watched"; }

  private:
    bool* _gone;
};

// Mirrors the data the companion keeps at the start of each instance: the object pointer, then a
// flag that the free test sets for a borrowed object.
struct Record {
    Kelvo_QTObj* object;
    uint8_t byRef;
};

HostRuntime& companionHost() {
    // A function-local static, so the plugin loads once for every test in this file. The runtime
    // is never deleted, and a load failure is reported but the host is still returned.
    static HostRuntime* host = [] {
        auto* h = new HostRuntime();
        std::string error;
        EXPECT_GE(h->loadPlugin(FENRA_BASE_PLUGIN, error), 0) << error;
        return h;
    }();
    return *host;
}

Record* recordOf(HostRuntime& host, const Value& object) {
    // Looks the data accessor up by name at run time and asks for the FenraObject part of the
    // instance, which every companion class shares.
    auto getData =
        reinterpret_cast<void* (*)(REALobject, REALClassRecord*)>(HostRuntime::resolve("REALGetClassData"));
    return static_cast<Record*>(getData(object.object(), host.findClass("FenraObject")->record));
}

} // namespace

TEST(HostCompanion, RegistersTheRootClassesWithTheInstanceRecord) {
    HostRuntime& host = companionHost();
    // at(0) takes the companion to be the first plugin loaded and throws if no plugin is.
    const PluginInfo& companion = host.plugins().at(0);
    EXPECT_TRUE(companion.problems.empty());
    // 37 equals the number of names listed below, so the loop visits every class the companion
    // registers.
    EXPECT_EQ(companion.classes.size(), 37u);
    for (const char* name : {"FenraObject",
                             "FenraDictionary",
                             "FenraList",
                             "FenraObjectsList",
                             "FenraNumericalRange",
                             "FenraOSType",
                             "FenraProgressCallback",
                             "FenraSize",
                             "FenraPoint",
                             "FenraContour",
                             "FenraRect",
                             "FenraRegion",
                             "FenraTimeRange",
                             "FenraGraphicsContext",
                             "FenraUserData",
                             "FenraDataRef",
                             "FenraSampleDesc",
                             "FenraImageDesc",
                             "FenraImageDescComp",
                             "FenraMediaVideo",
                             "FenraMediaSound",
                             "FenraMediaText",
                             "FenraMediaTimeCode",
                             "FenraMedia",
                             "FenraTrack",
                             "FenraMovie",
                             "FenraImageHistogram",
                             "FenraImageStatistics",
                             "FenraImage",
                             "FenraImageMono8Bit",
                             "FenraImage8Bit",
                             "FenraImage8BitFloat",
                             "FenraImage16Bit",
                             "FenraImageRGB",
                             "FenraImageARGB",
                             "FenraDataPresentation",
                             "FenraVideoPresentation"}) {
        const ClassInfo* cls = host.findClass(name);
        ASSERT_TRUE(cls) << name;
        EXPECT_TRUE(cls->isKindOf("FenraObject")) << name;
        // Every instance has the record at the start of its data.
        EXPECT_EQ(cls->instanceSize, 2 * sizeof(void*)) << name;
    }
    // consoleSafe is expected to differ between a presentation class and an image class.
    EXPECT_FALSE(host.findClass("FenraVideoPresentation")->consoleSafe());
    EXPECT_TRUE(host.findClass("FenraImageRGB")->consoleSafe());
}

TEST(HostCompanion, TheRootClassFreesOwnedObjectsOnly) {
    HostRuntime& host = companionHost();
    bool ownedGone = false, borrowedGone = false;
    Watched borrowed(&borrowedGone);
    {
        Value owner = host.newInstance("FenraImageRGB");
        Value referrer = host.newInstance("FenraDictionary");
        // Fresh instances start zero-filled. The records are then set so that the first instance
        // owns a heap object and the second points at a stack object with the flag set to 1.
        ASSERT_TRUE(recordOf(host, owner) && recordOf(host, referrer));
        EXPECT_EQ(recordOf(host, owner)->object, nullptr); // zero-filled
        *recordOf(host, owner) = Record{new Watched(&ownedGone), 0};
        *recordOf(host, referrer) = Record{&borrowed, 1};
    }
    // The checks below rely on both instances being released as their values left scope. The owned
    // object was deleted, and the borrowed one was left alone, which matters because it lives on
    // the stack.
    EXPECT_TRUE(ownedGone);
    EXPECT_FALSE(borrowedGone);
    EXPECT_EQ(host.liveObjects(), 0u);
}
