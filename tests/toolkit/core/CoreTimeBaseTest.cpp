// Tests of the toolkit's time base: ranges, stop times, loops, masters, clocks and adoption.
#include "KelvoCoreObjectsTimeBase.h"
#include "PlatformClock.h"
#include "PlatformErrors.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

class CoreTimeBaseTest : public ::testing::Test {
  protected:
    // Sets the scale after construction, since the two-value constructor leaves it at 0.
    static Kelvo_TimeRange64 range(int32_t scale, double start, double duration) {
        Kelvo_TimeRange64 r(start, duration);
        r.scale() = scale;
        return r;
    }
    // A manual clock with a fixed first reading; time moves only through advanceMilliseconds, so
    // results are exact.
    platform::ManualClock clock{2'000'000'000};
    // Declared after clock, so it is built after it and destroyed before it; while alive it serves
    // the manual clock as the system clock for the test.
    platform::ScopedSystemClock scope{clock};
};

} // namespace

TEST_F(CoreTimeBaseTest, BuiltFromARange) {
    Kelvo_TimeBase tb(range(600, 0, 6000));
    ASSERT_TRUE(tb.qtObjIsValid());
    TimeRecord stop{};
    // The stop time is start plus duration, 0 + 6000, in the requested scale 600.
    EXPECT_EQ(GetTimeBaseStopTime(tb, 600, &stop), 6000);
    EXPECT_EQ(stop.scale, 600);
    // timeInfo() returns a new object that the caller owns.
    std::unique_ptr<Kelvo_TimeRange64> info(tb.timeInfo());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->start(), 0.0);
    EXPECT_EQ(info->duration(), 6000.0);
    EXPECT_EQ(info->scale(), 600);
    // A new range replaces the bounds and the scale.
    Kelvo_TimeRange64 other = range(1000, 500, 1500);
    // The current time moves to the new start, 500.
    tb.timeInfo(&other);
    EXPECT_EQ(tb.timeScale(), 1000);
    EXPECT_EQ(tb.currentTime(), 500);
    tb.timeInfo(nullptr);
    // A null range is refused with -108.
    EXPECT_EQ(tb.Error(), -108);
}

TEST_F(CoreTimeBaseTest, PlaysToTheStopTimeAndStops) {
    Kelvo_TimeBase tb(range(600, 0, 6000));
    tb.rate(1.0);
    EXPECT_EQ(tb.rate(), 1.0);
    clock.advanceMilliseconds(5000);
    // Five seconds at rate 1 and scale 600 are 3000 units.
    EXPECT_EQ(tb.currentTime(), 3000);
    EXPECT_FALSE(tb.isDone());
    EXPECT_EQ(tb.effectiveRate(), 1.0);
    // Eleven seconds in all would be 6600 units, but time stops at 6000 and the effective rate
    // drops to 0 while the set rate stays.
    clock.advanceMilliseconds(6000);
    EXPECT_EQ(tb.currentTime(), 6000);
    EXPECT_TRUE(tb.isDone());
    EXPECT_EQ(tb.effectiveRate(), 0.0);
    // Moving the time back inside the range clears the done state without an error.
    tb.currentTime(1200);
    EXPECT_FALSE(tb.isDone());
    EXPECT_EQ(tb.Error(), 0);
}

TEST_F(CoreTimeBaseTest, LoopAndPalindrome) {
    Kelvo_TimeBase tb(range(600, 0, 6000));
    tb.rate(1.0);
    tb.loop(true);
    // Setting loop twice still leaves only the loop flag set.
    tb.loop(true); // the bit is toggled once
    EXPECT_EQ(GetTimeBaseFlags(tb), loopTimeBase);
    EXPECT_TRUE(tb.loop());
    EXPECT_FALSE(tb.palindrome());
    clock.advanceMilliseconds(12000);
    // Twelve seconds are 7200 units; wrapping past 6000 leaves 1200.
    EXPECT_EQ(tb.currentTime(), 1200);
    tb.currentTime(6000);
    // Even at the stop time a looping base is not done.
    EXPECT_FALSE(tb.isDone()); // never done while looping
    tb.currentTime(1200);
    tb.palindrome(true);
    EXPECT_EQ(GetTimeBaseFlags(tb), loopTimeBase | palindromeLoopTimeBase);
    clock.advanceMilliseconds(10000);
    // From 1200, ten seconds are 6000 units: 4800 up to 6000, then 1200 back down, ending at 4800
    // while running backwards.
    EXPECT_EQ(tb.currentTime(), 4800); // to the end and back
    EXPECT_EQ(tb.effectiveRate(), -1.0);
    tb.loop(false);
    // With looping off, sixty more seconds end at the stop time 6000 and the base is done.
    clock.advanceMilliseconds(60000);
    EXPECT_EQ(tb.currentTime(), 6000);
    EXPECT_TRUE(tb.isDone());
}

TEST_F(CoreTimeBaseTest, MasterTimeBase) {
    Kelvo_TimeBase master, slave;
    // A new time base has no master.
    EXPECT_EQ(slave.timeMaster(), nullptr); // free-running
    master.rate(2.0);
    slave.rate(1.0);
    // += makes master the slave's master; the slave then moves at the product of both rates.
    slave += master;
    EXPECT_EQ(slave.Error(), 0);
    clock.advanceMilliseconds(1000);
    // One second at effective rate 2 gives 1200 units, which matches a scale of 600.
    EXPECT_EQ(slave.currentTime(), 1200);
    EXPECT_EQ(slave.effectiveRate(), 2.0);
    // timeMaster returns a new wrapper the caller owns; destroying it leaves the master alive.
    std::unique_ptr<Kelvo_QTObj> m(slave.timeMaster());
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->isA("Kelvo_TimeBase"));
    EXPECT_EQ(m->qtObjReference(), static_cast<TimeBase>(master));
    m.reset(); // not owned: the master lives on
    EXPECT_EQ(master.rate(), 2.0);
    EXPECT_EQ(GetMoviesError(), noErr);
    Kelvo_TimeBase invalid(nullptr, false);
    // Attaching an invalid time base is refused with kKelvoBadArgumentObject.
    slave.attachTimeBase(invalid);
    EXPECT_EQ(slave.Error(), kKelvoBadArgumentObject);
    master += slave; // a loop of masters is refused
    EXPECT_EQ(master.Error(), paramErr);
}

TEST_F(CoreTimeBaseTest, MasterClockStaysOpenAfterItsWrapperGoes) {
    platform::ManualClock own(0);
    // Opens a clock instance driven by its own manual clock starting at 0, apart from the
    // fixture's system clock.
    ComponentInstance ci = platform::openClock(&own);
    Kelvo_TimeBase tb;
    tb.rate(1.0);
    {
        // With third argument 0 the wrapper leaves the instance open when destroyed, as the check
        // after the block shows.
        Kelvo_Clock clock(ci, 1, 0);
        tb += clock;
        EXPECT_EQ(tb.Error(), 0);
    }
    EXPECT_TRUE(platform::isClockInstance(ci));
    own.advanceMilliseconds(500);
    // Half a second on the master clock at rate 1 is 300 units.
    EXPECT_EQ(tb.currentTime(), 300);
    std::unique_ptr<Kelvo_QTObj> m(tb.timeMaster());
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->isA("Kelvo_Clock"));
    // The master is reported as a Kelvo_Clock that is also a Kelvo_Component.
    EXPECT_TRUE(m->isA("Kelvo_Component"));
    m.reset();
    EXPECT_TRUE(platform::isClockInstance(ci));
    // A clock that owns its instance closes it, and its time bases run free again.
    { Kelvo_Clock owner(ci, 1, 1); }
    EXPECT_FALSE(platform::isClockInstance(ci));
    EXPECT_EQ(tb.timeMaster(), nullptr);
    clock.advanceMilliseconds(500);
    // The base now follows the system clock: another 500 ms adds 300 units to the 300 reached,
    // giving 600.
    EXPECT_EQ(tb.currentTime(), 600);
    // An invalid clock is not attached.
    Kelvo_Clock none(nullptr, 1, 1);
    tb.attachClock(none);
    EXPECT_EQ(tb.timeMaster(), nullptr);
}

TEST_F(CoreTimeBaseTest, InvalidTimeBasesAnswerNeutralValues) {
    Kelvo_TimeBase fromNull(static_cast<Movie>(nullptr));
    int bogus = 0;
    Kelvo_TimeBase fromMovie(reinterpret_cast<Movie>(&bogus)); // no movie layer yet
    // Both invalid bases answer with neutral values: done, time -1, rates 0, no loop, no range, no
    // master, no thread.
    for (Kelvo_TimeBase* tb : {&fromNull, &fromMovie}) {
        EXPECT_FALSE(tb->qtObjIsValid());
        EXPECT_TRUE(tb->isDone());
        EXPECT_EQ(tb->currentTime(), -1);
        EXPECT_EQ(tb->rate(), 0.0);
        EXPECT_EQ(tb->effectiveRate(), 0.0);
        EXPECT_FALSE(tb->loop());
        EXPECT_EQ(tb->timeInfo(), nullptr);
        EXPECT_EQ(tb->timeMaster(), nullptr);
        EXPECT_FALSE(tb->isAttachedToAnyThread());
    }
}

TEST_F(CoreTimeBaseTest, AdoptedTimeBasesAndThreads) {
    TimeBase raw = NewTimeBase();
    // The raw base holds 30 units at scale 30.
    SetTimeBaseValue(raw, 30, 30);
    {
        Kelvo_TimeBase adopted(raw, false);
        EXPECT_EQ(adopted.timeScale(), 30);
        EXPECT_EQ(adopted.currentTime(), 30);
        // An adopted base counts as attached to the thread that made it, and not to another
        // thread.
        EXPECT_TRUE(adopted.isAttachedToCurrentThread());
        bool elsewhere = true;
        std::thread([&] { elsewhere = adopted.isAttachedToCurrentThread(); }).join();
        EXPECT_FALSE(elsewhere);
        EXPECT_TRUE(adopted.isAttachedToAnyThread());
    }
    // Built with false, so leaving the scope did not dispose raw.
    EXPECT_EQ(GetTimeBaseTime(raw, 30, nullptr), 30); // not owned: still there
    EXPECT_EQ(GetMoviesError(), noErr);
    // Built with true, this wrapper takes raw over and disposes it at the end of the test.
    Kelvo_TimeBase owner(raw, true);
}
