// Tests of the time base engine: exact times across scales, rates, loops, masters and clocks.
#include "PlatformClock.h"
#include "PlatformErrors.h"
#include "PlatformFixed.h"
#include "PlatformTimeBase.h"

#include <gtest/gtest.h>

namespace {

// Each test gets a fresh time base from SetUp, and it is disposed of in TearDown, which runs
// before the members are destroyed, so the manual clock is still installed when the base goes.
class TimeBaseEngineTest : public ::testing::Test {
  protected:
    void SetUp() override { tb = NewTimeBase(); }
    void TearDown() override { DisposeTimeBase(tb); }

    // Sets the start before the stop, both in the same scale and with no base in the records. For
    // example, bounds(0, 6000, 600) gives a ten-second range at 600 units a second.
    void bounds(int64_t start, int64_t stop, TimeScale scale) {
        TimeRecord a{platform::int64ToWide(start), scale, nullptr};
        TimeRecord b{platform::int64ToWide(stop), scale, nullptr};
        SetTimeBaseStartTime(tb, &a);
        SetTimeBaseStopTime(tb, &b);
    }
    // Reads the time in 600ths of a second with no record to fill. At rate 1, each second of clock
    // time adds 600.
    TimeValue at600() { return GetTimeBaseTime(tb, 600, nullptr); }

    // The clock is declared before the scope, which refers to it, so it is built first and
    // destroyed last. The time base, made later in SetUp, reads only this clock, which moves only
    // when a test advances it.
    platform::ManualClock clock{5'000'000'000};
    platform::ScopedSystemClock scope{clock};
    TimeBase tb = nullptr;
};

} // namespace

TEST_F(TimeBaseEngineTest, NewTimeBaseDefaults) {
    ASSERT_NE(tb, nullptr);
    TimeRecord tr{};
    // Scale 0 with a record asks for the natural scale: the call fills the record with that scale
    // and with the base itself.
    EXPECT_EQ(GetTimeBaseTime(tb, 0, &tr), 0);
    EXPECT_EQ(tr.scale, kTimeBaseDefaultScale);
    EXPECT_EQ(tr.base, tb);
    EXPECT_EQ(GetTimeBaseRate(tb), 0);
    GetTimeBaseStopTime(tb, 600, &tr);
    EXPECT_EQ(platform::wideToInt64(tr.value), kTimeBaseNoStopTime);
    EXPECT_EQ(GetTimeBaseMasterClock(tb), nullptr);
    EXPECT_EQ(GetTimeBaseMasterTimeBase(tb), nullptr);
    Boolean current = false, any = false;
    // A new base counts as attached both to the current thread and to any thread.
    EXPECT_EQ(GetTimeBaseThreadAttachState(tb, &current, &any), noErr);
    EXPECT_TRUE(current);
    EXPECT_TRUE(any);
}

TEST_F(TimeBaseEngineTest, TimesAreExactAcrossScales) {
    // Setting 1 at scale 600 reads exactly 2 at scale 1200, with no rounding drift.
    SetTimeBaseValue(tb, 1, 600);
    EXPECT_EQ(GetTimeBaseTime(tb, 600, nullptr), 1);
    EXPECT_EQ(GetTimeBaseTime(tb, 1200, nullptr), 2);
    EXPECT_EQ(GetTimeBaseTime(tb, 1000, nullptr), 1); // 1.67 rounds down
    TimeRecord tr{};
    GetTimeBaseTime(tb, 0, &tr);
    EXPECT_EQ(tr.scale, 600); // the last scale given became the natural one
    // Scale 3 becomes the natural scale, so a read with scale 0 returns 7 and reports scale 3.
    SetTimeBaseValue(tb, 7, 3);
    EXPECT_EQ(GetTimeBaseTime(tb, 3, nullptr), 7);
    EXPECT_EQ(GetTimeBaseTime(tb, 0, &tr), 7);
    EXPECT_EQ(tr.scale, 3);
    // A negative scale is refused: paramErr is set and the stored 7 at scale 3 is left as it was.
    SetTimeBaseValue(tb, 5, -1);
    EXPECT_EQ(GetMoviesError(), paramErr);
    EXPECT_EQ(GetTimeBaseTime(tb, 3, nullptr), 7);
}

TEST_F(TimeBaseEngineTest, RunsAtItsRateAndStopsAtTheEnd) {
    bounds(0, 6000, 600);
    SetTimeBaseRate(tb, fixed1);
    // 5000 ms at rate 1 is 5 × 600 = 3000 units.
    clock.advanceMilliseconds(5000);
    EXPECT_EQ(at600(), 3000);
    EXPECT_EQ(GetTimeBaseEffectiveRate(tb), fixed1);
    // A further 6000 ms would reach 6600, but the time is held at the stop of 6000. The effective
    // rate drops to 0 while the set rate stays fixed1.
    clock.advanceMilliseconds(6000);
    EXPECT_EQ(at600(), 6000);
    EXPECT_EQ(GetTimeBaseEffectiveRate(tb), 0);
    EXPECT_EQ(GetTimeBaseRate(tb), fixed1);
    // Reversed from the end, it runs back from there at once and stops at the start.
    SetTimeBaseRate(tb, -2 * fixed1);
    clock.advanceMilliseconds(1000);
    // 1000 ms at rate −2 is 1200 units back: 6000 − 1200 = 4800.
    EXPECT_EQ(at600(), 4800);
    // 10000 ms would take it 12000 back, so it is held at the start, 0.
    clock.advanceMilliseconds(10000);
    EXPECT_EQ(at600(), 0);
}

TEST_F(TimeBaseEngineTest, LoopAndPalindrome) {
    bounds(0, 6000, 600);
    SetTimeBaseRate(tb, fixed1);
    SetTimeBaseFlags(tb, loopTimeBase);
    clock.advanceMilliseconds(12000); // 7200 = one lap and 1200
    EXPECT_EQ(at600(), 1200);
    SetTimeBaseFlags(tb, loopTimeBase | palindromeLoopTimeBase);
    clock.advanceMilliseconds(10000); // 1200 + 6000: to the end and 1200 back
    EXPECT_EQ(at600(), 4800);
    EXPECT_EQ(GetTimeBaseEffectiveRate(tb), -fixed1);
    clock.advanceMilliseconds(9000); // 4800 - 5400: to the start and 600 forward
    EXPECT_EQ(at600(), 600);
    EXPECT_EQ(GetTimeBaseEffectiveRate(tb), fixed1);
    // With the flags cleared, it runs forward from 600 at rate 1. Another 20000 ms would add 12000
    // units, so it is held at 6000.
    SetTimeBaseFlags(tb, 0);
    clock.advanceMilliseconds(20000);
    EXPECT_EQ(at600(), 6000);
}

// The rate is set before the bounds, so time 0 lies outside [600, 1200] and is moved to the start,
// 600. Then 500 ms adds 300, giving 900.
TEST_F(TimeBaseEngineTest, StartTimeMovesATimeOutsideTheBounds) {
    SetTimeBaseRate(tb, fixed1);
    bounds(600, 1200, 600);
    EXPECT_EQ(at600(), 600);
    clock.advanceMilliseconds(500);
    EXPECT_EQ(at600(), 900);
}

TEST_F(TimeBaseEngineTest, MasterTimeBasesAndClocks) {
    TimeBase master = NewTimeBase();
    SetTimeBaseRate(master, 2 * fixed1);
    SetTimeBaseRate(tb, fixed1 / 2);
    SetTimeBaseMasterTimeBase(tb, master, nullptr);
    EXPECT_EQ(GetMoviesError(), noErr);
    EXPECT_EQ(GetTimeBaseMasterTimeBase(tb), master);
    clock.advanceMilliseconds(1000); // master +1200, slave +600
    EXPECT_EQ(GetTimeBaseTime(master, 600, nullptr), 1200);
    EXPECT_EQ(at600(), 600);
    // The effective rate is the slave's rate times the master's: ½ × 2 = 1.
    EXPECT_EQ(GetTimeBaseEffectiveRate(tb), fixed1);
    // A stopped master stops its slave.
    SetTimeBaseRate(master, 0);
    clock.advanceMilliseconds(1000);
    // The slave keeps its own rate of ½ but does not move while its master is stopped.
    EXPECT_EQ(at600(), 600);
    // A master chain must not loop back to the slave.
    SetTimeBaseMasterTimeBase(master, tb, nullptr);
    // The refused call leaves the master with no master at all.
    EXPECT_EQ(GetMoviesError(), paramErr);
    EXPECT_EQ(GetTimeBaseMasterTimeBase(master), nullptr);
    // Disposing of the master leaves the slave free-running from where it was.
    SetTimeBaseRate(master, fixed1);
    DisposeTimeBase(master);
    EXPECT_EQ(GetTimeBaseMasterTimeBase(tb), nullptr);
    // Once free, the slave runs at its own rate of ½: 1000 ms adds 300 units, so 600 becomes 900.
    clock.advanceMilliseconds(1000);
    EXPECT_EQ(at600(), 900);

    // A clock of its own, independent of the system clock.
    platform::ManualClock own(0);
    ComponentInstance ci = platform::openClock(&own);
    SetTimeBaseMasterClock(tb, reinterpret_cast<Component>(ci), nullptr);
    EXPECT_EQ(GetTimeBaseMasterClock(tb), ci);
    clock.advanceMilliseconds(1000);
    // Under its own clock, the base ignores the system clock. Two seconds of the own clock at rate
    // ½ then add 600, so 900 becomes 1500.
    EXPECT_EQ(at600(), 900);
    own.advanceMilliseconds(2000);
    EXPECT_EQ(at600(), 1500);
    TimeRecord tr{};
    EXPECT_EQ(ClockGetTime(ci, &tr), noErr);
    // The own clock, started at 0 and advanced 2000 ms, reports 2,000,000,000 in kClockTimeScale.
    EXPECT_EQ(platform::wideToInt64(tr.value), 2'000'000'000);
    EXPECT_EQ(tr.scale, kClockTimeScale);
    // Closing the clock detaches it from the base and keeps the time at 1500. Later calls through
    // ci fail with badComponentInstance.
    EXPECT_EQ(platform::closeClock(ci), noErr);
    EXPECT_EQ(GetTimeBaseMasterClock(tb), nullptr);
    EXPECT_EQ(at600(), 1500);
    EXPECT_EQ(ClockGetTime(ci, &tr), badComponentInstance);
}

// A pointer to an int is not a time base. A read through it returns 0 and every call sets
// paramErr, as do a null start record and a bogus component given as a master clock.
TEST_F(TimeBaseEngineTest, RefusesUnknownTimeBases) {
    int bogus = 0;
    auto* fake = reinterpret_cast<TimeBase>(&bogus);
    EXPECT_EQ(GetTimeBaseTime(fake, 600, nullptr), 0);
    EXPECT_EQ(GetMoviesError(), paramErr);
    SetTimeBaseRate(fake, fixed1);
    EXPECT_EQ(GetMoviesError(), paramErr);
    SetTimeBaseMasterClock(tb, reinterpret_cast<Component>(&bogus), nullptr);
    EXPECT_EQ(GetMoviesError(), paramErr);
    SetTimeBaseStartTime(tb, nullptr);
    EXPECT_EQ(GetMoviesError(), paramErr);
    DisposeTimeBase(fake);
    EXPECT_EQ(GetMoviesError(), paramErr);
}

// A clock reading that shares no factor with a second leaves the fraction's denominator near
// 10^9, where saturation tests once overflowed.
TEST_F(TimeBaseEngineTest, ClockReadingsOfAnyNanosecondRunTheTimeBase) {
    // One nanosecond before the rate is set keeps the readings off whole seconds. Then
    // 1,000,000,003 ns × 600 / 10⁹ is 600.0000018 units, which reads as 600.
    clock.advanceNanoseconds(1);
    SetTimeBaseRate(tb, fixed1);
    clock.advanceNanoseconds(1'000'000'003);
    EXPECT_EQ(at600(), 600);
    EXPECT_EQ(GetTimeBaseEffectiveRate(tb), fixed1);
}
