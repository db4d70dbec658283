// Tests of the core idler: timer periods, single installation, willing protocols and deletion
// while idling.
#include "KelvoCoreIdling.h"
#include "PlatformClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

// Records the manual clock's time at each idle call and lets a test set the answers of the two
// permission hooks the base idler consults.
class CountingIdler : public Kelvo_CoreIdler {
  public:
    explicit CountingIdler(const platform::Clock& clock) : _clock(clock) {}
    void idle() override {
        // Integer division turns nanoseconds into whole milliseconds: the fixture's clock starts
        // at 1'000'000'000 ns, so the first recorded time is 1000.
        times.push_back(_clock.nowNanoseconds() / 1'000'000);
        // The callback runs after the time is pushed, so a test can react to an idle call that has
        // already been recorded.
        if (onIdle) onIdle();
    }
    bool canIdleNow() override { return allowed; }
    bool _canChangeIdlingTimeNow() override { return changeable; }

    std::vector<int64_t> times; // milliseconds of the manual clock
    std::function<void()> onIdle;
    bool allowed = true;
    bool changeable = true;

  private:
    const platform::Clock& _clock;
};

class CoreIdlingTest : public ::testing::Test {
  protected:
    // Each test must leave no timer installed, so a timer that outlives its idler fails whichever
    // test leaked it.
    void TearDown() override { EXPECT_EQ(platform::installedTimerCount(), 0); }
    // Starting at one second makes the recorded times begin at 1000 rather than 0.
    platform::ManualClock clock{1'000'000'000};
    // Declared after the clock, so it is built after it and torn down before it, and the clock
    // outlives its use as the system clock.
    platform::ScopedSystemClock scope{clock};
};

} // namespace

TEST_F(CoreIdlingTest, FiresAtOnceThenEveryPeriod) {
    CountingIdler idler(clock);
    idler.idlingTimeInMilliSec(40.0);
    EXPECT_TRUE(idler.autoIdlingEnabled(true));
    EXPECT_TRUE(idler.autoIdlingEnabled());
    // Enabling fires once straight away, so a single loop pass sees exactly one timer run.
    EXPECT_EQ(platform::runOnce(), 1);
    // From 1000 ms, a 100 ms run at a 40 ms period reaches 1040 and 1080; 1120 lies past the end
    // at 1100.
    platform::runFor(0.100);
    EXPECT_EQ(idler.times, (std::vector<int64_t>{1000, 1040, 1080}));
    // The interval is held in seconds, so 40 ms reads as 0.040.
    EXPECT_EQ(*platform::eventLoopTimerInterval(idler.idlingTimer()), 0.040);
}

TEST_F(CoreIdlingTest, ChangingThePeriodChangesTheInterval) {
    CountingIdler idler(clock);
    idler.idlingTimeInMilliSec(40.0);
    idler.autoIdlingEnabled(true);
    platform::runOnce();
    clock.advanceMilliseconds(10);
    // After the fire at 1000, the clock is at 1010, so the fires fall at 1035, 1060 and 1085; the
    // run ends at 1090, before 1110.
    idler.idlingTimeInMilliSec(25.0); // next fire 25 ms from now, then every 25 ms
    platform::runFor(0.080);
    EXPECT_EQ(idler.times, (std::vector<int64_t>{1000, 1035, 1060, 1085}));
    EXPECT_EQ(idler.idlingTimeInMilliSec(), 25.0);
    // Ignored: not positive, NaN, unchanged, or refused by the subclass.
    for (double ms : {-5.0, 0.0, std::nan(""), 25.0}) {
        idler.idlingTimeInMilliSec(ms);
        EXPECT_EQ(idler.idlingTimeInMilliSec(), 25.0);
    }
    // With the subclass refusing changes, a valid new period is ignored, and the installed timer
    // keeps its 25 ms interval.
    idler.changeable = false;
    idler.idlingTimeInMilliSec(10.0);
    EXPECT_EQ(idler.idlingTimeInMilliSec(), 25.0);
    EXPECT_EQ(*platform::eventLoopTimerInterval(idler.idlingTimer()), 0.025);
}

TEST_F(CoreIdlingTest, EnablingTwiceInstallsOneTimer) {
    CountingIdler idler(clock);
    idler.idlingTimeInMilliSec(10.0);
    EXPECT_TRUE(idler.autoIdlingEnabled(true));
    EventLoopTimerRef timer = idler.idlingTimer();
    // A second enable still reports success but reuses the installed timer instead of adding
    // another.
    EXPECT_TRUE(idler.autoIdlingEnabled(true));
    EXPECT_EQ(idler.idlingTimer(), timer);
    EXPECT_EQ(platform::installedTimerCount(), 1);
    // The protocol's slots answer for the same object.
    Kelvo_IdleProtocol& protocol = idler;
    EXPECT_TRUE(protocol.autoIdlingEnabled());
    EXPECT_EQ(protocol.idlingTimeInMilliSec(), 10.0);
    EXPECT_TRUE(protocol.autoIdlingEnabled(false)); // the stop succeeded
    EXPECT_FALSE(idler.autoIdlingEnabled());
    // Stopping clears the timer reference as well as the enabled state.
    EXPECT_EQ(idler.idlingTimer(), nullptr);
}

TEST_F(CoreIdlingTest, ValidityAndTypeNames) {
    CountingIdler idler(clock);
    // A new idler has a period of 0.0, and validity needs a positive period.
    EXPECT_FALSE(idler.qtObjIsValid()); // period 0.0
    idler.idlingTimeInMilliSec(1.0);
    EXPECT_TRUE(idler.qtObjIsValid());
    EXPECT_STREQ(idler.qtObjName(), "Kelvo_CoreIdler");
    for (const char* name : {"Kelvo_IdleProtocol", "Kelvo_CoreIdler", "Kelvo_QTObj"})
        EXPECT_TRUE(idler.isA(name));
    EXPECT_FALSE(idler.isA("Kelvo_Region"));
    EXPECT_FALSE(idler.isA(nullptr));
}

TEST_F(CoreIdlingTest, TimerProcedureIdlesOnlyWillingProtocols) {
    CountingIdler idler(clock);
    idler.allowed = false;
    // The timer reference is unused here; the object is passed as the base pointer, which the
    // procedure must map back to the idle protocol.
    PresentationDefaultIdlingTimer(nullptr, static_cast<Kelvo_QTObj*>(&idler));
    EXPECT_TRUE(idler.times.empty());
    idler.allowed = true;
    PresentationDefaultIdlingTimer(nullptr, static_cast<Kelvo_QTObj*>(&idler));
    EXPECT_EQ(idler.times.size(), 1u);
    Kelvo_QTObj plain;
    // Neither an object without the protocol nor a null one may be idled or crash the procedure.
    PresentationDefaultIdlingTimer(nullptr, &plain); // not an idle protocol: nothing
    PresentationDefaultIdlingTimer(nullptr, nullptr);
}

TEST_F(CoreIdlingTest, FailedStartLeavesTheIdlerStopped) {
    struct BadPeriod : CountingIdler {
        using CountingIdler::CountingIdler;
        // The negative period makes starting fail with paramErr, and the idler stays stopped with
        // no timer, which TearDown also checks.
        double idlingTimeInMilliSec() override { return -1.0; }
    } idler(clock);
    EXPECT_FALSE(idler.autoIdlingEnabled(true));
    EXPECT_EQ(idler.Error(), paramErr);
    EXPECT_FALSE(idler.autoIdlingEnabled());
    EXPECT_EQ(idler.idlingTimer(), nullptr);
}

TEST_F(CoreIdlingTest, AnIdlerMayDeleteItselfWhileIdling) {
    // Allocated on the heap because the callback deletes it; there is no other delete.
    auto* idler = new CountingIdler(clock);
    idler->idlingTimeInMilliSec(5.0);
    idler->autoIdlingEnabled(true);
    int calls = 0;
    idler->onIdle = [&] {
        ++calls;
        delete idler; // its destructor removes the timer that is firing
    };
    platform::runFor(0.050);
    // At a 5 ms period, 50 ms would allow about ten calls, so one call shows the deleted idler's
    // timer never fired again.
    EXPECT_EQ(calls, 1);
}

TEST_F(CoreIdlingTest, DestroyingARunningIdlerRemovesItsTimer) {
    {
        CountingIdler idler(clock);
        idler.idlingTimeInMilliSec(5.0);
        idler.autoIdlingEnabled(true);
        EXPECT_EQ(platform::installedTimerCount(), 1);
    }
    // The destructor removed the timer, so nothing fires during the run.
    EXPECT_EQ(platform::runFor(0.050), 0);
}
