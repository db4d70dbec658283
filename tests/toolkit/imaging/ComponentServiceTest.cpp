// The component service (connection, properties, settings and their documents, progress events,
// the thread list) and the background thread (runs over a clone, events in order, owners that go
// away while the worker runs).
#include "KelvoComponentService.h"
#include "KelvoCoreObjectsDocument.h"

#include "PlatformAtoms.h"
#include "PlatformEndian.h"
#include "PlatformErrors.h"
#include "PlatformMemory.h"
#include "PlatformMovieThreads.h"
#include "PlatformProperties.h"
#include "PlatformSystem.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
// Upper bound for every wait in these tests. A wait that runs out returns false, so a hung worker
// fails its assertion instead of blocking the whole suite.
constexpr auto kWait = 20s;

// The type that all three test components register under and that TestService connects with.
// kServiceId is what serviceId answers, and the settings document test expects it back as the
// document type.
constexpr OSType kServiceType = FOUR_CHAR_CODE("tsvc");
constexpr OSType kServiceId = FOUR_CHAR_CODE("TSVC");
constexpr OSType kMaker = FOUR_CHAR_CODE("test");
// Returned by openRefused. The connection failure test expects it to surface unchanged as the
// service's Error.
constexpr OSErr kRefusedOpen = -4040;

// ---------------------------------------------------------------------------------------------
// Components the services connect to: a thread-safe one that answers the can-do question, one
// that is not thread-safe, and one that refuses every open.

std::atomic<int> gOpened{0};
// Bumped by the open and close callbacks. Other tests in the process also open components, so
// tests snapshot these counters first and compare only the change.
std::atomic<int> gClosed{0};

OSErr openCounted(void*, Component, ComponentInstance*) {
    ++gOpened;
    return noErr;
}
OSErr closeCounted(void*, ComponentInstance) {
    ++gClosed;
    return noErr;
}
OSErr openRefused(void*, Component, ComponentInstance*) {
    return kRefusedOpen;
}
// Answers only the can-do selector, reading the asked selector as an int16_t from params. It
// returns 1 for 11 and 19 and 0 for anything else; another selector or null params gets
// badComponentSelector. The HasFeature checks depend on exactly these answers.
ComponentResult answerCanDo(void*, ComponentInstance, int32_t selector, void* params) {
    if (selector != kComponentCanDoSelect || !params) return badComponentSelector;
    const int16_t asked = *static_cast<int16_t*>(params);
    return asked == 11 || asked == 19 ? 1 : 0;
}

// Registers the three components for the object's lifetime and unregisters them in the destructor.
// As a fixture member, it gives every ComponentServiceTest its components before the test body
// runs.
class Components {
  public:
    Components() {
        platform::ComponentCallbacks counted;
        counted.open = openCounted;
        counted.close = closeCounted;
        counted.dispatch = answerCanDo;
        platform::ComponentCallbacks refused;
        refused.open = openRefused;
        // The flags include cmpThreadSafe, which the background-threading cases need for "safe".
        // The extra low bits reappear unchanged in the description atom test.
        add({kServiceType, FOUR_CHAR_CODE("safe"), kMaker, cmpThreadSafe | 0x5u, 0}, counted);
        add({kServiceType, FOUR_CHAR_CODE("slow"), kMaker, 0, 0}, counted);
        // Only open is set, and it refuses. Every connection to "shut" therefore fails, which the
        // tests use as a service with no component.
        add({kServiceType, FOUR_CHAR_CODE("shut"), kMaker, 0, 0}, refused);
    }
    ~Components() {
        for (Component c : _added)
            platform::unregisterComponent(c);
    }

  private:
    // A registration that fails is skipped, so the destructor unregisters only components that
    // really exist.
    void add(const ComponentDescription& d, const platform::ComponentCallbacks& callbacks) {
        if (Component c =
                platform::registerComponent(d, "Test service", nullptr, nullptr, callbacks, nullptr))
            _added.push_back(c);
    }
    std::vector<Component> _added;
};

// The smallest concrete service: settings start as an empty container.
class TestService : public Kelvo_ComponentService {
  public:
    // Connects first, then calls InitService. Because InitService creates settings only when the
    // connection is valid, a "shut" service ends up with no settings container.
    explicit TestService(OSType subType = FOUR_CHAR_CODE("safe")) {
        initConnection(new Kelvo_Component(kServiceType, subType));
        InitService();
    }
    // Delegates everything to the base copy constructor. CopyConnectsAgainAndCopiesTheSettings
    // checks which state that carries over and which it resets.
    TestService(const TestService& other) : Kelvo_ComponentService(other) {}

    uint32_t serviceId() override { return kServiceId; }
    void InitService() override {
        // The !_settings guard keeps a container that already exists rather than replacing it.
        if (qtObjIsValid() && !_settings) QTNewAtomContainer(_settings.out());
    }
    bool ShowDialog() override { return false; }
    bool ShowDialogWithin(OpaqueWindowPtr*) override { return false; }
    void settingsToString(char*& text) override { text = nullptr; }
    void ReadSettings(const char*) override {}

    // Writes the base's _settingsTag directly, so the document test can store a tag without a
    // public setter.
    void tag(uint32_t t) { _settingsTag = t; }
    // Leaves the service with null settings, so the tests can reach the paths that need a
    // container.
    void dropSettings() { _settings.reset(); }
};

// A data source whose clones are counted, and whose last clone's end a test can wait for.
class Probe : public Kelvo_QTObj {
  public:
    // Every constructor and the destructor adjust one shared live count. The tests use it to tell
    // when a worker's clone has been deleted.
    explicit Probe(int value) : value(value) { changeLive(+1); }
    Probe(const Probe& other) : Kelvo_QTObj(other), value(other.value) { changeLive(+1); }
    ~Probe() override { changeLive(-1); }
    const char* qtObjName() const override { return "Probe"; }
    // The clone copies value. A worker's clone therefore starts with the original's number, for
    // example 7 in the run test.
    Kelvo_QTObj* clone() override { return new Probe(*this); }

    int value;

    static int live() {
        std::lock_guard<std::mutex> lock(mutex());
        return count();
    }
    // Waits until only `n` probes are left.
    static bool waitUntilLive(int n) {
        std::unique_lock<std::mutex> lock(mutex());
        // The predicate is checked under the lock. The wait returns false if the count has not
        // reached n within kWait.
        return cv().wait_for(lock, kWait, [n] { return count() == n; });
    }

  private:
    // Notifies after every change so that any waiter re-checks its target count.
    static void changeLive(int delta) {
        std::lock_guard<std::mutex> lock(mutex());
        count() += delta;
        cv().notify_all();
    }
    // These function-local statics give all Probes one mutex, condition variable and counter, each
    // created on first use.
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& cv() {
        static std::condition_variable c;
        return c;
    }
    static int& count() {
        static int n = 0;
        return n;
    }
};

// Valid, but nothing can be cloned from it.
class Uncloneable : public Kelvo_QTObj {};

// Invalid, with an error of its own.
class Broken : public Kelvo_QTObj {
  public:
    // Sets the object's own status so the data-source test can see -7777 passed through as the
    // thread's Error.
    Broken() { _status = -7777; }
    bool qtObjIsValid() override { return false; }
};

// What an events handler heard, in order, with the thread it heard it on.
struct Heard {
    uint32_t code;
    int32_t parameter;
    // Stays zero when an event carries no data.
    QTUUID uid{};
    // -1 marks an event that was not a progress event.
    double progress = -1.0;
    std::thread::id on;
};

class Recorder {
  public:
    // reference is the Recorder. For WorkProgress, data points to a double; otherwise data, if
    // present, is a Kelvo_UUID. The entry is built before the lock is taken, then appended, and
    // waiters are woken.
    static void callback(uint32_t event, void* data, int32_t parameter, void* reference) {
        auto* self = static_cast<Recorder*>(reference);
        Heard h{event, parameter, {}, -1.0, std::this_thread::get_id()};
        if (event == kKelvoEventWorkProgress)
            h.progress = *static_cast<double*>(data);
        else if (data)
            h.uid = static_cast<Kelvo_UUID*>(data)->uuid();
        std::lock_guard<std::mutex> lock(self->_mutex);
        self->_heard.push_back(h);
        self->_cv.notify_all();
    }
    // Replaces the handler's callback with this recorder. ManyWorkersAtOnce points one recorder at
    // several handlers.
    void listenTo(Kelvo_BaseEventsHandler& handler) { handler.setEventsHandler(callback, this); }

    // Waits until an event with that code has been heard.
    bool waitFor(uint32_t code) {
        std::unique_lock<std::mutex> lock(_mutex);
        // Scans the whole list on each wake-up, so an event heard before the call still counts.
        return _cv.wait_for(lock, kWait, [&] {
            for (const Heard& h : _heard)
                if (h.code == code) return true;
            return false;
        });
    }
    // Returns a copy taken under the lock, so callers can read it while workers are still
    // appending.
    std::vector<Heard> heard() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _heard;
    }
    std::vector<uint32_t> codes() {
        std::vector<uint32_t> out;
        for (const Heard& h : heard())
            out.push_back(h.code);
        return out;
    }

  private:
    std::mutex _mutex;
    std::condition_variable _cv;
    std::vector<Heard> _heard;
};

// Compares with QTEqualUUIDs rather than by address, because Heard keeps its own copy of the uuid.
bool sameUid(const QTUUID& a, const Kelvo_UUID& b) {
    return QTEqualUUIDs(&a, &b.uuid());
}

// A gate that blocked procedures wait at; opened once per test.
class Gate {
  public:
    // The gate's state is static and would carry over between tests, so each test starts by
    // closing it and zeroing the waiter count.
    static void reset() {
        std::lock_guard<std::mutex> lock(mutex());
        open() = false;
        waiting() = 0;
    }
    static void release() {
        std::lock_guard<std::mutex> lock(mutex());
        open() = true;
        cv().notify_all();
    }
    // False when nobody opened it in time.
    static bool pass() {
        std::unique_lock<std::mutex> lock(mutex());
        // The arrival is counted and announced before the wait, so waitForWaiters can see that a
        // procedure has reached the gate.
        ++waiting();
        cv().notify_all();
        // Returns false after kWait. waitAtGate returns this value, so a worker that was never
        // released ends its run as a failure.
        return cv().wait_for(lock, kWait, [] { return open(); });
    }
    // Counts arrivals, not current waiters: a value of at least n means n procedures have reached
    // the gate at some point.
    static bool waitForWaiters(int n) {
        std::unique_lock<std::mutex> lock(mutex());
        return cv().wait_for(lock, kWait, [n] { return waiting() >= n; });
    }

  private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& cv() {
        static std::condition_variable c;
        return c;
    }
    static bool& open() {
        static bool o = false;
        return o;
    }
    static int& waiting() {
        static int w = 0;
        return w;
    }
};

// A movie as the movie wrapper shows itself to this library: by its class name and reference.
// A clone holds a new movie of its own, made (and so attached) on the cloning thread.
class MovieProbe : public Probe {
  public:
    // Creates its movie on the constructing thread; the probe's value is 0.
    MovieProbe() : Probe(0), _movie(NewMovie(0)) {}
    ~MovieProbe() override { DisposeMovie(_movie); }
    const char* qtObjName() const override { return "MovieProbe"; }
    // Also answers true for "Kelvo_Movie", so the library handles this object as a movie and takes
    // the Movie from qtObjReference.
    bool isA(const char* name) const override {
        return Kelvo_QTObj::isA(name) || (name && std::strcmp(name, "Kelvo_Movie") == 0);
    }
    void* qtObjReference() override { return _movie; }
    // Builds a fresh MovieProbe rather than a copy, so the clone owns a new movie created on the
    // thread that clones.
    Kelvo_QTObj* clone() override { return new MovieProbe(); }
    Movie movie() const { return _movie; }

  private:
    Movie _movie = nullptr;
};

// Where the movie of the source stood, as the worker saw it.
struct Attachment {
    std::mutex mutex;
    Boolean here = false, any = false;
    // Both start at 1, which is not noErr, so a test can tell whether lookAtTheMovie ran and what
    // its nested calls returned.
    OSErr enterAgain = 1, exitAgain = 1;
};
Attachment gAttachment;

bool lookAtTheMovie(Kelvo_BackgroundThread* t) {
    std::lock_guard<std::mutex> lock(gAttachment.mutex);
    // Reads the attach state of the source's movie as seen from the worker thread.
    GetMovieThreadAttachState(static_cast<Movie>(t->dataSource()->qtObjReference()), &gAttachment.here,
                              &gAttachment.any);
    // The worker has entered the toolbox: its own calls nest inside the run's.
    gAttachment.enterAgain = EnterMoviesOnThread(0);
    gAttachment.exitAgain = ExitMoviesOnThread();
    return true;
}

// What the procedures saw of the thread they were handed.
struct Seen {
    std::mutex mutex;
    const Kelvo_QTObj* source = nullptr;
    int sourceValue = 0;
    bool busy = false;
    bool running = false;
    int32_t refusedSource = 0;
    std::thread::id on;
};
Seen gSeen;

// Records what the worker sees, checks that replacing the source is refused, changes the clone,
// then sends progress 0.25 and 0.75. It returns true, which the run test expects to end in
// WorkEnded.
bool succeedWithProgress(Kelvo_BackgroundThread* t) {
    auto* source = static_cast<Probe*>(t->dataSource());
    {
        std::lock_guard<std::mutex> lock(gSeen.mutex);
        gSeen.source = source;
        gSeen.sourceValue = source ? source->value : 0;
        gSeen.busy = t->isBusy();
        gSeen.running = t->qtObjIsValid();
        gSeen.on = std::this_thread::get_id();
        // A local probe that adds one to the live count only while this block runs.
        Probe other(1);
        t->dataSource(&other); // the data source cannot change under a running worker
        // The refused replacement leaves its status in the thread's Error. The run test expects
        // kKelvoThreadActive here.
        gSeen.refusedSource = t->Error();
    }
    if (source) source->value = 42; // the clone is the worker's to change
    for (double p : {0.25, 0.75})
        t->eventsHandler().notifyEvent(kKelvoEventWorkProgress, &p, 0);
    return true;
}
// Returning false gives Started followed by WorkFailed in the outcome cases.
bool fail(Kelvo_BackgroundThread*) {
    return false;
}
bool abortInside(Kelvo_BackgroundThread* t) {
    // Ending the run through abort gives only Started, with no closing event.
    t->abort();
    return true;
}
bool stopInside(Kelvo_BackgroundThread* t) {
    // Stopping from inside still gives Started and then Ended.
    t->_stop();
    return true;
}
bool waitAtGate(Kelvo_BackgroundThread*) {
    return Gate::pass();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Component service

class ComponentServiceTest : public ::testing::Test {
  protected:
    // Registered before each test body and unregistered after it, because fixture members are
    // constructed in order and destroyed in reverse.
    Components _components;
    testsupport::ScratchDir _dir{"tki-service"};
};

TEST_F(ComponentServiceTest, ConnectionOpensAndClosesWithTheService) {
    // Snapshots taken so that opens and closes from earlier tests do not count.
    const int opened = gOpened, closed = gClosed;
    {
        TestService service;
        ASSERT_TRUE(service.qtObjIsValid());
        EXPECT_EQ(service.Error(), 0);
        EXPECT_EQ(service.qtObjReference(), service.component()->instance());
        EXPECT_NE(service.qtObjReference(), nullptr);
        EXPECT_EQ(gOpened, opened + 1);
        // A new connection closes the old one.
        service.initConnection(new Kelvo_Component(kServiceType, FOUR_CHAR_CODE("slow")));
        EXPECT_TRUE(service.qtObjIsValid());
        EXPECT_EQ(service.component()->SubType(), FOUR_CHAR_CODE("slow"));
        EXPECT_EQ(gOpened, opened + 2);
        EXPECT_EQ(gClosed, closed + 1);
        EXPECT_TRUE(service.isA("Kelvo_ComponentService"));
        EXPECT_TRUE(service.isA("Kelvo_QTObj"));
    }
    // Leaving the scope closes the second connection as well.
    EXPECT_EQ(gClosed, closed + 2);
}

TEST_F(ComponentServiceTest, ConnectionFailuresLeaveNoComponentAndAStatus) {
    // A component that was created and then reset: it is invalid but carries no error, and the
    // case expects paramErr.
    auto reset = [] {
        auto* c = new Kelvo_Component(kServiceType, FOUR_CHAR_CODE("safe"));
        c->reset(); // invalid, with no error of its own
        return c;
    };
    struct Case {
        const char* name;
        std::function<Kelvo_Component*()> make;
        int32_t status;
    } cases[] = {
        {"null", [] { return static_cast<Kelvo_Component*>(nullptr); }, -108},
        {"no component", [] { return new Kelvo_Component(); }, paramErr},
        {"invalid without error", reset, paramErr},
        {"open refused", [] { return new Kelvo_Component(kServiceType, FOUR_CHAR_CODE("shut")); },
         kRefusedOpen},
    };
    // Each case starts from a connected service and then replaces its connection. Whatever the
    // failure, the component, the reference and ServiceInfo must all be gone, with the case's
    // status left in Error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestService service;
        service.initConnection(c.make());
        EXPECT_FALSE(service.qtObjIsValid());
        EXPECT_EQ(service.component(), nullptr);
        EXPECT_EQ(service.qtObjReference(), nullptr);
        EXPECT_EQ(service.Error(), c.status);
        EXPECT_EQ(service.ServiceInfo(), nullptr);
    }
}

TEST_F(ComponentServiceTest, PropertiesOfTheComponent) {
    TestService service;
    ComponentInstance instance = service.component()->instance();
    const OSType cls = FOUR_CHAR_CODE("clss");
    const uint32_t four = 0x01020304u;
    // Installs stored values on the connected instance. "four" can be read and set, while "read"
    // can only be read, which drives the read-only failure below.
    platform::setStoredProperty(instance, cls, FOUR_CHAR_CODE("four"), FOUR_CHAR_CODE("long"),
                                kComponentPropertyFlagCanGetNow | kComponentPropertyFlagCanSetNow, &four, 4);
    platform::setStoredProperty(instance, cls, FOUR_CHAR_CODE("read"), FOUR_CHAR_CODE("long"),
                                kComponentPropertyFlagCanGetNow, &four, 4);

    uint32_t value = 0;
    // The buffer form returns the number of bytes written. The handle form returns a new handle of
    // the value's size, which the caller disposes.
    EXPECT_EQ(service.getProperty(cls, FOUR_CHAR_CODE("four"), &value, 4), 4u);
    EXPECT_EQ(value, four);
    Handle h = service.getProperty(cls, FOUR_CHAR_CODE("four"));
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(GetHandleSize(h), 4);
    EXPECT_EQ(std::memcmp(*h, &four, 4), 0);
    DisposeHandle(h);

    // A buffer too small for the value is never written past.
    uint16_t small = 0xBEEF;
    // A 2-byte buffer for a 4-byte value returns 0 and sets kQTPropertyBadValueSizeErr. The
    // sentinel 0xBEEF shows nothing was written.
    EXPECT_EQ(service.getProperty(cls, FOUR_CHAR_CODE("four"), &small, 2), 0u);
    EXPECT_EQ(service.Error(), kQTPropertyBadValueSizeErr);
    EXPECT_EQ(small, 0xBEEF);
    EXPECT_EQ(service.getProperty(cls, FOUR_CHAR_CODE("none"), &value, 4), 0u);
    EXPECT_EQ(service.Error(), kQTPropertyNotSupportedErr);
    EXPECT_EQ(service.getProperty(cls, FOUR_CHAR_CODE("none")), nullptr);
    EXPECT_EQ(service.Error(), kQTPropertyNotSupportedErr);

    const uint32_t changed = 0xCAFEF00Du;
    EXPECT_TRUE(service.setProperty(cls, FOUR_CHAR_CODE("four"), &changed, 4));
    EXPECT_EQ(service.Error(), 0);
    EXPECT_EQ(service.getProperty(cls, FOUR_CHAR_CODE("four"), &value, 4), 4u);
    EXPECT_EQ(value, changed);
    // Failures answer false, never a status that reads as true.
    EXPECT_FALSE(service.setProperty(cls, FOUR_CHAR_CODE("read"), &changed, 4));
    EXPECT_EQ(service.Error(), kQTPropertyReadOnlyErr);
    EXPECT_FALSE(service.setProperty(cls, FOUR_CHAR_CODE("none"), &changed, 4));
    EXPECT_EQ(service.Error(), kQTPropertyNotSupportedErr);
    // Clears the stored values from the instance so they do not outlive this test.
    platform::removeStoredProperties(instance);

    // With no instance, property calls fail with badComponentInstance.
    TestService none(FOUR_CHAR_CODE("shut"));
    EXPECT_EQ(none.getProperty(cls, FOUR_CHAR_CODE("four"), &value, 4), 0u);
    EXPECT_EQ(none.Error(), badComponentInstance);
    EXPECT_FALSE(none.setProperty(cls, FOUR_CHAR_CODE("four"), &changed, 4));
}

TEST_F(ComponentServiceTest, ComponentDescriptionAtomInTheSettings) {
    TestService service;
    ComponentDescription d{};
    // Returns the atom on success and 0 when there is no description atom yet.
    EXPECT_EQ(service.GetComponentDescFromSetting(&d), 0); // no atom yet
    const QTAtom atom = service.SetComponentDescToSetting();
    ASSERT_NE(atom, 0);
    EXPECT_TRUE(service.SettingsExist(kKelvoComponentDescAtom));
    // Five big-endian words.
    int32_t size = 0;
    Ptr bytes = nullptr;
    ASSERT_EQ(QTGetAtomDataPtr(service.settings(), atom, &size, &bytes), noErr);
    // 20 bytes: five 4-byte words.
    ASSERT_EQ(size, 20);
    // The expected string is built with an explicit length of 20, so its embedded zero bytes are
    // compared too.
    EXPECT_EQ(std::string(bytes, 20), std::string("tsvcsafetest\x10\0\0\x05\0\0\0\0", 20));

    EXPECT_EQ(service.GetComponentDescFromSetting(&d), atom);
    EXPECT_EQ(d.componentType, kServiceType);
    EXPECT_EQ(d.componentSubType, FOUR_CHAR_CODE("safe"));
    EXPECT_EQ(d.componentManufacturer, kMaker);
    EXPECT_EQ(d.componentFlags, cmpThreadSafe | 0x5u);
    EXPECT_EQ(d.componentFlagsMask, 0u);
    // A null output pointer also answers 0.
    EXPECT_EQ(service.GetComponentDescFromSetting(nullptr), 0);

    // A description of another size is refused and leaves the output alone.
    const uint8_t sixteen[16] = {1, 2, 3, 4};
    // Adds a second 16-byte atom of the description type at index 1. The getter then answers 0
    // with paramErr and leaves the output's fields at their sentinel 7s.
    QTInsertChild(service.settings(), 0, kKelvoComponentDescAtom, 0, 1, 16, sixteen, nullptr);
    ComponentDescription untouched{7, 7, 7, 7, 7};
    EXPECT_EQ(service.GetComponentDescFromSetting(&untouched), 0);
    EXPECT_EQ(service.Error(), paramErr);
    EXPECT_EQ(untouched.componentType, 7u);

    // With settings dropped, setting the description fails with paramErr, and both getting it and
    // SettingsExist report nothing.
    service.dropSettings();
    EXPECT_EQ(service.SetComponentDescToSetting(), 0);
    EXPECT_EQ(service.Error(), paramErr);
    EXPECT_EQ(service.GetComponentDescFromSetting(&d), 0);
    EXPECT_FALSE(service.SettingsExist(kKelvoComponentDescAtom));
}

TEST_F(ComponentServiceTest, SettingsDocumentIsWrittenAndReadBack) {
    TestService service;
    service.SetComponentDescToSetting();
    const char payload[] = "quality 0.75";
    QTInsertChild(service.settings(), 0, FOUR_CHAR_CODE("qual"), 0, 0, sizeof payload, payload, nullptr);
    // Tags are stored so that their bytes read as the subtype's characters.
    uint32_t tag = 0;
    // The tag is copied byte for byte in host order. The read-back compares flags with memcmp
    // against the same four bytes, so the check holds on either byte order.
    std::memcpy(&tag, "PNGf", 4);
    service.tag(tag);
    service.Description("Quality settings");
    const std::string path = _dir.file("settings.kdoc");
    service.WriteSettings(path.c_str());
    ASSERT_EQ(service.Error(), 0);

    const std::string file = testsupport::readFile(path);
    // The document starts with 512 zero bytes followed by the "KELV" marker, so a file must be
    // longer than 516 bytes.
    ASSERT_GT(file.size(), 516u);
    EXPECT_EQ(file.substr(0, 512), std::string(512, '\0'));
    EXPECT_EQ(file.substr(512, 4), "KELV");

    Kelvo_QTObjDocument document(path.c_str());
    ASSERT_EQ(document.Error(), 0);
    EXPECT_EQ(document.DocType(), kServiceId);
    ASSERT_EQ(document.NodesCount(), 1);
    QTAtomContainer read = nullptr;
    uint32_t flags = 0;
    char* description = nullptr;
    // Node 1 yields the container, the tag as flags and a description allocated with new[], which
    // the caller must delete[].
    document.Doc_NodeDataToAtomContainer(&read, &flags, &description, 1);
    ASSERT_EQ(document.Error(), 0);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(std::memcmp(&flags, "PNGf", 4), 0);
    ASSERT_NE(description, nullptr);
    EXPECT_STREQ(description, "Quality settings");
    delete[] description;
    Handle original = nullptr, copy = nullptr;
    // Flattening both containers and comparing the bytes checks the whole settings tree, not just
    // one atom.
    ASSERT_EQ(QTFlattenAtomContainer(service.settings(), &original), noErr);
    ASSERT_EQ(QTFlattenAtomContainer(read, &copy), noErr);
    EXPECT_EQ(std::string(*copy, GetHandleSize(copy)), std::string(*original, GetHandleSize(original)));
    DisposeHandle(original);
    DisposeHandle(copy);
    QTDisposeAtomContainer(read);

    // Without tag or description the node carries neither.
    TestService plain;
    const std::string plainPath = _dir.file("plain.kdoc");
    plain.WriteSettings(plainPath.c_str());
    ASSERT_EQ(plain.Error(), 0);
    Kelvo_QTObjDocument plainDocument(plainPath.c_str());
    ASSERT_EQ(plainDocument.NodesCount(), 1);
    // Flags is preset to all ones, so the check shows it is left alone when no tag was stored.
    flags = 0xFFFFFFFFu;
    description = nullptr;
    plainDocument.Doc_NodeDataToAtomContainer(&read, &flags, &description, 1);
    EXPECT_EQ(plainDocument.Error(), 0);
    EXPECT_EQ(flags, 0xFFFFFFFFu);
    EXPECT_EQ(description, nullptr);
    EXPECT_EQ(QTCountChildren(read, 0), 0);
    QTDisposeAtomContainer(read);

    // A folder that does not exist; a service without component writes nothing.
    plain.WriteSettings(_dir.file("missing/settings.kdoc").c_str());
    EXPECT_EQ(plain.Error(), kKelvoCannotOpenForWriting);
    TestService none(FOUR_CHAR_CODE("shut"));
    const std::string nonePath = _dir.file("none.kdoc");
    // A service with no component writes no file at all.
    none.WriteSettings(nonePath.c_str());
    EXPECT_FALSE(std::filesystem::exists(nonePath));
}

TEST_F(ComponentServiceTest, SettingsAsDictionary) {
    TestService service;
    const char payload[] = "abc";
    QTInsertChild(service.settings(), 0, FOUR_CHAR_CODE("abcd"), 0, 0, sizeof payload, payload, nullptr);
    // The caller owns the returned dictionary, which holds a copy of the settings. Clearing it
    // leaves the service's own settings intact.
    std::unique_ptr<Kelvo_Dictionary> properties(service.Properties());
    ASSERT_NE(properties, nullptr);
    EXPECT_NE(properties->Dictionary(), service.settings()); // a copy
    EXPECT_EQ(properties->childCount(FOUR_CHAR_CODE("abcd")), 1);
    properties->clear();
    EXPECT_TRUE(service.SettingsExist(FOUR_CHAR_CODE("abcd")));

    // A null dictionary fails with -108. An empty one fails with paramErr and leaves the current
    // settings in place.
    service.Properties(nullptr);
    EXPECT_EQ(service.Error(), -108);
    Kelvo_Dictionary empty;
    service.Properties(&empty);
    EXPECT_EQ(service.Error(), paramErr);
    EXPECT_TRUE(service.SettingsExist(FOUR_CHAR_CODE("abcd")));

    Kelvo_Dictionary replacement;
    QTInsertChild(replacement.Dictionary(), 0, FOUR_CHAR_CODE("wxyz"), 0, 0, sizeof payload, payload,
                  nullptr);
    // The replacement's contents are copied into a container of the service's own and replace the
    // old contents entirely: "abcd" is gone and "wxyz" is present.
    service.Properties(&replacement);
    EXPECT_EQ(service.Error(), 0);
    EXPECT_NE(service.settings(), replacement.Dictionary());
    EXPECT_TRUE(service.SettingsExist(FOUR_CHAR_CODE("wxyz")));
    EXPECT_FALSE(service.SettingsExist(FOUR_CHAR_CODE("abcd")));

    service.dropSettings();
    // Without a settings container, Properties returns null.
    EXPECT_EQ(service.Properties(), nullptr);
}

TEST_F(ComponentServiceTest, CopyConnectsAgainAndCopiesTheSettings) {
    TestService service;
    Recorder recorder;
    recorder.listenTo(service.eventsHandler());
    service.SetComponentDescToSetting();
    service.Description("not copied");
    service.tag(7);
    service.FileType(FOUR_CHAR_CODE("PNGf"));
    Kelvo_ProgressNotifier notifier([](double, void*, int32_t) {}, nullptr);
    service.Callback(&notifier);
    service.backgroundTaskEnabled(true);
    ASSERT_TRUE(service.backgroundTaskEnabled());

    const int opened = gOpened;
    // The copy opens its own connection to the same component, so the open count moves by one and
    // the instances differ.
    TestService copy(service);
    EXPECT_EQ(copy.Error(), 0);
    ASSERT_TRUE(copy.qtObjIsValid());
    EXPECT_EQ(gOpened, opened + 1);
    EXPECT_NE(copy.component()->instance(), service.component()->instance());
    EXPECT_EQ(copy.component()->id(), service.component()->id());
    // What a copy keeps: the background flag, a valid events handler and its own copy of the
    // settings.
    EXPECT_TRUE(copy.backgroundTaskEnabled());
    EXPECT_TRUE(copy.eventsHandler().qtObjIsValid());
    ASSERT_NE(copy.settings(), nullptr);
    EXPECT_NE(copy.settings(), service.settings());
    EXPECT_TRUE(copy.SettingsExist(kKelvoComponentDescAtom));
    // What a copy resets: the description, tag, file type and notifier, and it gets a fresh uid.
    EXPECT_STREQ(copy.Description(), "");
    EXPECT_EQ(copy.settingsTag(), 0u);
    EXPECT_EQ(copy.FileType(), 0u);
    EXPECT_EQ(copy.Callback(), nullptr);
    EXPECT_FALSE(copy.uid() == service.uid());

    TestService none(FOUR_CHAR_CODE("shut"));
    // Copying a service that has no component leaves the copy invalid with paramErr.
    TestService noCopy(none);
    EXPECT_FALSE(noCopy.qtObjIsValid());
    EXPECT_EQ(noCopy.Error(), paramErr);
}

TEST_F(ComponentServiceTest, FeaturesAndBackgroundThreading) {
    TestService service;
    // These answers come from answerCanDo. An unconnected service answers false for every feature.
    EXPECT_TRUE(service.HasFeature(11));
    EXPECT_TRUE(service.HasFeature(19));
    EXPECT_FALSE(service.HasFeature(5));
    EXPECT_FALSE(service.hasGUI());
    TestService none(FOUR_CHAR_CODE("shut"));
    EXPECT_FALSE(none.HasFeature(11));
    EXPECT_FALSE(none.hasBackgroundThreading());

    // Statics, because the capture-less lambda must convert to a plain handler and can only reach
    // globals or statics.
    static SInt32 version;
    static OSErr answer;
    // Returns the previous handler, which is restored at the end so that later tests see the
    // normal system answer.
    auto previous = platform::setGestaltHandler([](OSType selector, SInt32* r) -> OSErr {
        if (selector != gestaltSystemVersion) return gestaltUndefSelectorErr;
        *r = version;
        return answer;
    });
    struct Case {
        SInt32 version;
        OSErr answer;
        OSType subType;
        bool enabled;
    } cases[] = {
        {0x1030, noErr, FOUR_CHAR_CODE("safe"), true},
        {0x1068, noErr, FOUR_CHAR_CODE("safe"), true},
        {0x102F, noErr, FOUR_CHAR_CODE("safe"), false}, // system too old
        {0x1068, noErr, FOUR_CHAR_CODE("slow"), false}, // component not thread-safe
        {0x1068, gestaltUndefSelectorErr, FOUR_CHAR_CODE("safe"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        version = c.version;
        answer = c.answer;
        TestService s(c.subType);
        EXPECT_EQ(s.hasBackgroundThreading(), c.enabled);
        // Asking to enable background tasks only takes effect when hasBackgroundThreading is true.
        s.backgroundTaskEnabled(true);
        EXPECT_EQ(s.backgroundTaskEnabled(), c.enabled);
    }
    platform::setGestaltHandler(previous);
}

TEST_F(ComponentServiceTest, DescriptionNotifierTypesAndInfo) {
    TestService service;
    service.Description("first");
    // A null description fails with paramErr and keeps the previous text.
    service.Description(nullptr);
    EXPECT_EQ(service.Error(), paramErr);
    EXPECT_STREQ(service.Description(), "first");

    service.FileType(FOUR_CHAR_CODE("JPEG"));
    // A zero file type or creator is ignored, so the earlier values stay.
    service.FileType(0);
    service.FileCreator(FOUR_CHAR_CODE("ogle"));
    service.FileCreator(0);
    EXPECT_EQ(service.FileType(), FOUR_CHAR_CODE("JPEG"));
    EXPECT_EQ(service.FileCreator(), FOUR_CHAR_CODE("ogle"));
    service.DefaultCallback(true);
    EXPECT_TRUE(service.DefaultCallback());

    Kelvo_ProgressNotifier notifier([](double, void*, int32_t) {}, &service);
    // The service stores its own notifier, at a different address but with the same reference.
    // Passing an unset notifier clears it without an error.
    service.Callback(&notifier);
    ASSERT_NE(service.Callback(), nullptr);
    EXPECT_NE(service.Callback(), &notifier);
    EXPECT_EQ(service.Callback()->reference(), &service);
    Kelvo_ProgressNotifier unset;
    service.Callback(&unset);
    EXPECT_EQ(service.Callback(), nullptr);
    EXPECT_EQ(service.Error(), 0);

    // The caller owns the returned component. It describes the same component id but is not
    // connected.
    std::unique_ptr<Kelvo_Component> info(service.ServiceInfo());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->id(), service.component()->id());
    EXPECT_FALSE(info->isConnected());

    TestService none(FOUR_CHAR_CODE("shut"));
    none.Callback(&notifier); // nothing on an invalid service
    EXPECT_EQ(none.Callback(), nullptr);
}

TEST_F(ComponentServiceTest, ProgressProceduresSendEventsAndCallTheNotifier) {
    TestService service;
    Recorder recorder;
    recorder.listenTo(service.eventsHandler());
    static std::vector<double> notified;
    notified.clear();
    Kelvo_ProgressNotifier notifier([](double p, void*, int32_t) { notified.push_back(p); }, nullptr);
    service.Callback(&notifier);

    // The progress procedures find the service through this refcon, which is the service's
    // address.
    const auto refcon = reinterpret_cast<intptr_t>(&service);
    // Message 0 starts the work, 1 reports Fixed progress, 2 ends it, and 7 is ignored. In 16.16
    // Fixed, 0x8000 is 0.5 and 0x4000 is 0.25. The notifier hears 0.5 and 0.25, and then 1.0 on
    // the end message.
    EXPECT_EQ(Kelvo_ComponentServiceICMEventsProc(0, 0, refcon), noErr);
    EXPECT_EQ(Kelvo_ComponentServiceICMEventsProc(1, 0x8000, refcon), noErr);
    EXPECT_EQ(Kelvo_ComponentServiceMovieEventsProc(nullptr, 1, 0, 0x4000, refcon), noErr);
    EXPECT_EQ(Kelvo_ComponentServiceICMEventsProc(7, 0x8000, refcon), noErr); // not a progress message
    EXPECT_EQ(Kelvo_ComponentServiceICMEventsProc(2, 0, refcon), noErr);
    // With a zero refcon, the ICM procedure answers paramErr and the movie procedure answers
    // noErr. Neither records an event.
    EXPECT_EQ(Kelvo_ComponentServiceICMEventsProc(1, 0x8000, 0), paramErr);
    EXPECT_EQ(Kelvo_ComponentServiceMovieEventsProc(nullptr, 1, 0, 0x8000, 0), noErr);

    const std::vector<Heard> heard = recorder.heard();
    ASSERT_EQ(heard.size(), 4u);
    EXPECT_EQ(heard[0].code, kKelvoEventWorkStarted);
    EXPECT_TRUE(sameUid(heard[0].uid, service.uid()));
    EXPECT_EQ(heard[0].parameter, 0);
    EXPECT_EQ(heard[1].code, kKelvoEventWorkProgress);
    EXPECT_EQ(heard[1].progress, 0.5);
    EXPECT_EQ(heard[2].code, kKelvoEventWorkProgress);
    EXPECT_EQ(heard[2].progress, 0.25);
    EXPECT_EQ(heard[3].code, kKelvoEventWorkEnded);
    EXPECT_TRUE(sameUid(heard[3].uid, service.uid()));
    EXPECT_EQ(notified, (std::vector<double>{0.5, 0.25, 1.0}));

    // Without a handler the notifier still hears progress.
    service.eventsHandler().setEventsHandler(nullptr, nullptr);
    // 0x10000 is 1.0. With the handler cleared, it reaches only the notifier.
    Kelvo_ComponentServiceICMEventsProc(1, 0x10000, refcon);
    EXPECT_EQ(recorder.heard().size(), 4u);
    EXPECT_EQ(notified.back(), 1.0);
}

// The platform may report progress on a thread of its own while the owner changes the listener
// and the notifier.
TEST_F(ComponentServiceTest, ProgressFromAnotherThreadWhileTheOwnerChangesListeners) {
    TestService service;
    Recorder recorder;
    // A static atomic, because the capture-less lambda cannot capture and the platform thread
    // increments it concurrently.
    static std::atomic<int> notified{0};
    notified = 0;
    Kelvo_ProgressNotifier notifier([](double, void*, int32_t) { ++notified; }, nullptr);
    const auto refcon = reinterpret_cast<intptr_t>(&service);
    std::atomic<bool> done{false};
    std::thread platformThread([&] {
        for (int i = 0; i < 2000; ++i)
            Kelvo_ComponentServiceICMEventsProc(int16_t(i % 3), Fixed(i), refcon);
        done = true;
    });
    int swaps = 0;
    // Runs at least 10 swaps and keeps going until the platform thread has finished, so the
    // listener and the notifier are toggled throughout the race.
    while (!done || swaps < 10) {
        recorder.listenTo(service.eventsHandler());
        service.Callback(&notifier);
        service.eventsHandler().setEventsHandler(nullptr, nullptr);
        service.Callback(nullptr);
        ++swaps;
    }
    platformThread.join();
    recorder.listenTo(service.eventsHandler());
    service.Callback(&notifier);
    // An end message sent after the join, with both listeners set, so the last recorded code must
    // be WorkEnded.
    Kelvo_ComponentServiceICMEventsProc(2, 0, refcon);
    EXPECT_EQ(recorder.codes().back(), kKelvoEventWorkEnded);
    EXPECT_GT(notified.load(), 0);
}

TEST_F(ComponentServiceTest, ThreadListKeepsOneEntryPerUid) {
    const int before = Probe::live();
    TestService service;
    Probe probe(1);
    // Each thread clones the probe when given it as a source, so the live count rises to before +
    // 3.
    auto* first = new Kelvo_BackgroundThread(fail);
    auto* second = new Kelvo_BackgroundThread(fail);
    first->dataSource(&probe);
    second->dataSource(&probe);
    // A null thread and a repeated uid are both ignored, leaving two entries in the order they
    // were added.
    service._addThread(nullptr);
    service._addThread(first);
    service._addThread(second);
    service._addThread(first);
    EXPECT_EQ(service.countOfActiveThreads(), 2);
    EXPECT_EQ(service._indexOfThread(first->uid()), 0);
    EXPECT_EQ(service._indexOfThread(second->uid()), 1);
    EXPECT_EQ(service._indexOfThread(Kelvo_UUID()), -1);

    // Removing an entry deletes the thread and its clone. That leaves the probe and the second
    // thread's clone, before + 2. The second thread is deleted with the service.
    service._removeThread(first->uid()); // deleted with its clone
    EXPECT_EQ(service.countOfActiveThreads(), 1);
    EXPECT_EQ(service._indexOfThread(second->uid()), 0);
    EXPECT_EQ(Probe::live(), before + 2);
    // An unknown uid changes nothing.
    service._removeThread(Kelvo_UUID());
    EXPECT_EQ(service.countOfActiveThreads(), 1);
}

// ---------------------------------------------------------------------------------------------
// Background thread

class BackgroundThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The gate is static, so each test closes it again and records how many probes already
        // exist.
        Gate::reset();
        _live = Probe::live();
    }
    // Every run has ended once its clone is gone.
    void TearDown() override { EXPECT_TRUE(Probe::waitUntilLive(_live)); }
    int _live = 0;
};

TEST_F(BackgroundThreadTest, RunsOnACloneAndReportsInOrder) {
    Probe original(7);
    Kelvo_BackgroundThread thread(succeedWithProgress);
    Recorder recorder;
    recorder.listenTo(thread.eventsHandler());
    // Before a run the thread is neither valid nor busy.
    EXPECT_FALSE(thread.qtObjIsValid());
    EXPECT_FALSE(thread.isBusy());
    thread.dataSource(&original);
    ASSERT_EQ(thread.Error(), 0);
    // Setting the source stores a clone, not the original.
    const Kelvo_QTObj* clone = thread.dataSource();
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone, &original);

    thread.run();
    ASSERT_EQ(thread.Error(), 0);
    // run hands the clone to the worker, so the thread holds no source afterwards.
    EXPECT_EQ(thread.dataSource(), nullptr); // the run took it
    ASSERT_TRUE(recorder.waitFor(kKelvoEventWorkEnded));
    // Only the original probe remains, which shows the worker deleted its clone.
    ASSERT_TRUE(Probe::waitUntilLive(_live + 1)); // the clone is gone, the original stays
    EXPECT_FALSE(thread.qtObjIsValid());
    EXPECT_FALSE(thread.isBusy());

    // The worker set the clone's value to 42; the original keeps 7.
    EXPECT_EQ(original.value, 7);
    {
        std::lock_guard<std::mutex> lock(gSeen.mutex);
        EXPECT_EQ(gSeen.source, clone);
        EXPECT_EQ(gSeen.sourceValue, 7);
        EXPECT_TRUE(gSeen.busy);
        EXPECT_TRUE(gSeen.running);
        EXPECT_EQ(gSeen.refusedSource, kKelvoThreadActive);
        EXPECT_NE(gSeen.on, std::this_thread::get_id());
    }
    const std::vector<Heard> heard = recorder.heard();
    ASSERT_EQ(heard.size(), 4u);
    const uint32_t order[] = {kKelvoEventWorkStarted, kKelvoEventWorkProgress, kKelvoEventWorkProgress,
                              kKelvoEventWorkEnded};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(heard[i].code, order[i]);
        EXPECT_EQ(heard[i].parameter, 0);
        // Every event is delivered on the worker thread, the same one the procedure ran on.
        EXPECT_EQ(heard[i].on, gSeen.on);
    }
    EXPECT_TRUE(sameUid(heard[0].uid, thread.uid()));
    EXPECT_TRUE(sameUid(heard[3].uid, thread.uid()));
    EXPECT_EQ(heard[1].progress, 0.25);
    EXPECT_EQ(heard[2].progress, 0.75);

    // The data source went with the run.
    thread.run();
    // Running again without setting a new source is refused.
    EXPECT_EQ(thread.Error(), kKelvoBadArgumentObject);
}

TEST_F(BackgroundThreadTest, OutcomesOfTheProcedure) {
    struct Case {
        const char* name;
        Kelvo_BackgroundThread::UserProcedure procedure;
        std::vector<uint32_t> codes;
    } cases[] = {
        {"fails", fail, {kKelvoEventWorkStarted, kKelvoEventWorkFailed}},
        {"aborts", abortInside, {kKelvoEventWorkStarted}},
        {"stops itself", stopInside, {kKelvoEventWorkStarted, kKelvoEventWorkEnded}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Probe original(1);
        Kelvo_BackgroundThread thread(c.procedure);
        Recorder recorder;
        recorder.listenTo(thread.eventsHandler());
        thread.dataSource(&original);
        thread.run();
        ASSERT_EQ(thread.Error(), 0);
        // The clone's deletion is the signal that each run has finished, whatever its outcome.
        ASSERT_TRUE(Probe::waitUntilLive(_live + 1));
        EXPECT_EQ(recorder.codes(), c.codes);
        for (const Heard& h : recorder.heard()) {
            EXPECT_TRUE(sameUid(h.uid, thread.uid()));
            EXPECT_EQ(h.parameter, 0);
        }
        EXPECT_FALSE(thread.qtObjIsValid());
    }
}

TEST_F(BackgroundThreadTest, DataSourceAndRunRefusals) {
    Recorder recorder;
    Kelvo_BackgroundThread thread(fail);
    recorder.listenTo(thread.eventsHandler());
    // Running without a source fails with kKelvoBadArgumentObject and sends a single WorkFailed
    // that carries the status. It is read back straight away without waiting.
    thread.run();
    EXPECT_EQ(thread.Error(), kKelvoBadArgumentObject);
    ASSERT_EQ(recorder.heard().size(), 1u);
    EXPECT_EQ(recorder.heard()[0].code, kKelvoEventWorkFailed);
    EXPECT_EQ(recorder.heard()[0].parameter, kKelvoBadArgumentObject);
    EXPECT_TRUE(sameUid(recorder.heard()[0].uid, thread.uid()));

    Uncloneable uncloneable;
    Broken broken;
    Probe probe(3);
    struct Case {
        const char* name;
        Kelvo_BackgroundThread::UserProcedure procedure;
        Kelvo_QTObj* source;
        int32_t status;
    } cases[] = {
        {"null source", fail, nullptr, -108},
        {"invalid source", fail, &broken, -7777},
        {"cannot be cloned", fail, &uncloneable, kKelvoBadArgumentObject},
        {"no procedure", nullptr, &probe, kKelvoThreadActive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Kelvo_BackgroundThread t(c.procedure);
        t.dataSource(c.source);
        EXPECT_EQ(t.Error(), c.status);
        EXPECT_EQ(t.dataSource(), nullptr);
    }
    // The calls that belong to the worker do nothing elsewhere.
    EXPECT_FALSE(thread._begin());
    thread._stop();
    thread.abort();
    EXPECT_EQ(thread.Error(), kKelvoThreadActive);
    Kelvo_BackgroundThread::defaultServiceProcedure(&thread);
    Kelvo_BackgroundThread::defaultServiceProcedure(nullptr);
    EXPECT_EQ(recorder.heard().size(), 1u);
    EXPECT_FALSE(thread.isBusy());
}

TEST_F(BackgroundThreadTest, RefusesChangesWhileRunning) {
    Probe original(5);
    Kelvo_BackgroundThread thread(waitAtGate);
    Recorder recorder;
    recorder.listenTo(thread.eventsHandler());
    thread.dataSource(&original);
    thread.run();
    ASSERT_EQ(thread.Error(), 0);
    // Once a procedure has reached the gate, the worker is inside its run, so it must be valid and
    // busy.
    ASSERT_TRUE(Gate::waitForWaiters(1));
    EXPECT_TRUE(thread.qtObjIsValid());
    EXPECT_TRUE(thread.isBusy());

    thread.dataSource(&original);
    EXPECT_EQ(thread.Error(), kKelvoThreadActive);
    thread.run();
    EXPECT_EQ(thread.Error(), kKelvoThreadActive);
    thread.abort(); // only the worker may end its run
    EXPECT_EQ(thread.Error(), kKelvoThreadActive);
    // A listener set now is for the next run.
    Recorder later;
    later.listenTo(thread.eventsHandler());

    Gate::release();
    ASSERT_TRUE(recorder.waitFor(kKelvoEventWorkEnded));
    ASSERT_TRUE(Probe::waitUntilLive(_live + 1));
    EXPECT_FALSE(thread.qtObjIsValid());
    EXPECT_FALSE(thread.isBusy());
    EXPECT_EQ(recorder.codes(), (std::vector<uint32_t>{kKelvoEventWorkStarted, kKelvoEventWorkEnded}));
    EXPECT_TRUE(later.heard().empty());

    // Idle again: the data source may change and a new run starts.
    thread.dataSource(&original);
    EXPECT_EQ(thread.Error(), 0);
    thread.run();
    EXPECT_EQ(thread.Error(), 0);
    ASSERT_TRUE(later.waitFor(kKelvoEventWorkEnded));
}

// The worker runs on its own state: neither the thread object nor the service that lists it has
// to outlive it.
TEST_F(BackgroundThreadTest, OwnerDestroyedWhileTheWorkerRuns) {
    for (bool throughService : {true, false}) {
        SCOPED_TRACE(throughService ? "service" : "thread object");
        Gate::reset();
        // Created per iteration because this fixture registers no components and TestService needs
        // "safe".
        Components components;
        Recorder recorder;
        Probe original(9);
        auto* thread = new Kelvo_BackgroundThread(waitAtGate);
        recorder.listenTo(thread->eventsHandler());
        thread->dataSource(&original);
        // Copies the uid first, because the thread object may be deleted while its worker is still
        // blocked.
        const Kelvo_UUID uid(thread->uid());
        auto* service = new TestService();
        service->_addThread(thread);
        thread->run();
        ASSERT_EQ(thread->Error(), 0);
        ASSERT_TRUE(Gate::waitForWaiters(1));
        ASSERT_TRUE(recorder.waitFor(kKelvoEventWorkStarted));
        if (throughService) {
            // The worker is held at the gate here, so the thread and the service are deleted while
            // it runs.
            delete service; // deletes the listed thread too
        } else {
            // Removing the entry deletes the thread object; the service is then deleted
            // separately.
            service->_removeThread(uid);
            EXPECT_EQ(service->countOfActiveThreads(), 0);
            delete service;
        }
        // Released only after the owners are gone. The worker still sends Ended under the saved
        // uid.
        Gate::release();
        ASSERT_TRUE(recorder.waitFor(kKelvoEventWorkEnded));
        ASSERT_TRUE(Probe::waitUntilLive(_live + 1));
        const std::vector<Heard> heard = recorder.heard();
        ASSERT_EQ(heard.size(), 2u);
        EXPECT_TRUE(sameUid(heard[1].uid, uid));
        EXPECT_EQ(original.value, 9);
    }
}

TEST_F(BackgroundThreadTest, ManyWorkersAtOnce) {
    constexpr int kThreads = 8;
    Recorder recorder;
    Probe original(2);
    std::vector<std::unique_ptr<Kelvo_BackgroundThread>> threads;
    for (int i = 0; i < kThreads; ++i) {
        // Odd workers finish on their own, while even workers wait at the gate until it is
        // released.
        threads.push_back(std::make_unique<Kelvo_BackgroundThread>(i % 2 ? succeedWithProgress : waitAtGate));
        recorder.listenTo(threads.back()->eventsHandler());
        threads.back()->dataSource(&original);
        threads.back()->run();
        ASSERT_EQ(threads.back()->Error(), 0);
    }
    // All four gated workers must have arrived before the gate opens.
    ASSERT_TRUE(Gate::waitForWaiters(kThreads / 2));
    Gate::release();
    ASSERT_TRUE(Probe::waitUntilLive(_live + 1));
    // Each worker's events arrive in its own order.
    const std::vector<Heard> heard = recorder.heard();
    for (const auto& t : threads) {
        std::vector<uint32_t> codes;
        for (const Heard& h : heard)
            if (h.code != kKelvoEventWorkProgress && sameUid(h.uid, t->uid())) codes.push_back(h.code);
        EXPECT_EQ(codes, (std::vector<uint32_t>{kKelvoEventWorkStarted, kKelvoEventWorkEnded}));
        EXPECT_FALSE(t->qtObjIsValid());
    }
    // Each of the 8 workers sends Started and Ended (16 events), and each of the 4 odd workers
    // adds two progress events (8 more), 24 in all.
    EXPECT_EQ(heard.size(), size_t(kThreads * 2 + kThreads / 2 * 2));
}

// A movie data source moves to the worker: detached from the thread that starts the run,
// attached to the worker (which has entered the toolbox) while the procedure runs.
TEST_F(BackgroundThreadTest, AMovieSourceIsAttachedToTheWorker) {
    MovieProbe original;
    Kelvo_BackgroundThread thread(lookAtTheMovie);
    Recorder recorder;
    recorder.listenTo(thread.eventsHandler());
    thread.dataSource(&original);
    ASSERT_EQ(thread.Error(), 0);
    // The clone's movie was created on this thread during cloning, so it starts out attached here.
    const Movie clone = static_cast<MovieProbe*>(thread.dataSource())->movie();
    Boolean here = false, any = false;
    ASSERT_EQ(GetMovieThreadAttachState(clone, &here, &any), noErr);
    EXPECT_TRUE(here); // made here, by the clone

    // The run detaches the movie from this thread and attaches it to the worker before the
    // procedure runs.
    thread.run();
    ASSERT_EQ(thread.Error(), 0);
    ASSERT_TRUE(recorder.waitFor(kKelvoEventWorkEnded));
    ASSERT_TRUE(Probe::waitUntilLive(_live + 1));
    EXPECT_EQ(recorder.codes(), (std::vector<uint32_t>{kKelvoEventWorkStarted, kKelvoEventWorkEnded}));
    {
        std::lock_guard<std::mutex> lock(gAttachment.mutex);
        EXPECT_TRUE(gAttachment.here);
        EXPECT_TRUE(gAttachment.any);
        EXPECT_EQ(gAttachment.enterAgain, noErr);
        EXPECT_EQ(gAttachment.exitAgain, noErr);
    }
    // The owner's own movie stays where it was.
    ASSERT_EQ(GetMovieThreadAttachState(original.movie(), &here, &any), noErr);
    EXPECT_TRUE(here);
}

// A movie attached to a third thread cannot be taken: the run reports the refusal and never
// starts the procedure.
TEST_F(BackgroundThreadTest, AMovieAttachedElsewhereIsRefused) {
    MovieProbe original;
    Kelvo_BackgroundThread thread(lookAtTheMovie);
    Recorder recorder;
    recorder.listenTo(thread.eventsHandler());
    thread.dataSource(&original);
    const Movie clone = static_cast<MovieProbe*>(thread.dataSource())->movie();
    // A third thread takes the clone's movie and keeps it until the run is over.
    ASSERT_EQ(DetachMovieFromCurrentThread(clone), noErr);
    std::mutex m;
    std::condition_variable cv;
    bool held = false, done = false;
    OSErr attached = 1;
    // Enters the toolbox, attaches the movie and signals held, then keeps the movie until done.
    // After that it detaches and exits.
    std::thread holder([&] {
        EnterMoviesOnThread(0);
        std::unique_lock<std::mutex> lock(m);
        attached = AttachMovieToCurrentThread(clone);
        held = true;
        cv.notify_all();
        cv.wait_for(lock, kWait, [&] { return done; });
        DetachMovieFromCurrentThread(clone);
        ExitMoviesOnThread();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, kWait, [&] { return held; });
    }
    ASSERT_EQ(attached, noErr);
    {
        std::lock_guard<std::mutex> lock(gAttachment.mutex);
        // gAttachment persists from the previous test, so enterAgain is reset to 1 to show whether
        // the procedure runs now.
        gAttachment.enterAgain = 1;
    }
    thread.run();
    // run itself reports no error. The refusal arrives as a WorkFailed event carrying
    // kQTMovieAttachedToOtherThreadErr.
    EXPECT_EQ(thread.Error(), 0);
    EXPECT_TRUE(recorder.waitFor(kKelvoEventWorkFailed));
    {
        std::lock_guard<std::mutex> lock(m);
        // The holder is released only after the failure is heard, so the movie stays attached
        // elsewhere for the whole attempt.
        done = true;
        cv.notify_all();
    }
    holder.join();
    // Even a refused run deletes its clone.
    ASSERT_TRUE(Probe::waitUntilLive(_live + 1));
    const std::vector<Heard> heard = recorder.heard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].code, kKelvoEventWorkFailed);
    EXPECT_EQ(heard[0].parameter, kQTMovieAttachedToOtherThreadErr);
    std::lock_guard<std::mutex> lock(gAttachment.mutex);
    EXPECT_EQ(gAttachment.enterAgain, 1); // the procedure did not run
}
