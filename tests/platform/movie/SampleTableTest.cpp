// The sample table: runs appended (joined only when asked and when they continue the last one),
// and samples found by number, decode time and display time.
#include "PlatformSampleTable.h"

#include <gtest/gtest.h>

using namespace platform::movie;

namespace {

SampleRun run(int64_t count, int64_t duration, int64_t dataOffset, uint32_t size, int64_t displayOffset = 0) {
    SampleRun r;
    r.count = count;
    r.duration = duration;
    r.dataOffset = dataOffset;
    r.size = size;
    r.displayOffset = displayOffset;
    r.description = 1;
    return r;
}

} // namespace

TEST(SampleTable, AppendJoinsOnlyRunsThatContinueTheLastOne) {
    struct Case {
        const char* name;
        SampleRun second;
        bool apart;
        size_t runs;
    } cases[] = {
        {"continues", run(2, 10, 40, 10), false, 1},
        {"continues, kept apart", run(2, 10, 40, 10), true, 2},
        {"gap in the bytes", run(2, 10, 41, 10), false, 2},
        {"other duration", run(2, 11, 40, 10), false, 2},
        {"other size", run(2, 10, 40, 11), false, 2},
        {"other display offset", run(2, 10, 40, 10, 5), false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleTable t;
        appendRun(t, run(4, 10, 0, 10));
        if (c.apart)
            appendRunApart(t, c.second);
        else
            appendRun(t, c.second);
        ASSERT_EQ(t.runs.size(), c.runs);
        EXPECT_EQ(t.sampleCount, 6);
        EXPECT_EQ(t.decodeEnd, 40 + 2 * c.second.duration);
        EXPECT_EQ(t.displayEnd, t.decodeEnd + c.second.displayOffset);
        // Numbers and decode times run on from the first run, joined or not.
        const SampleRun& last = t.runs.back();
        EXPECT_EQ(last.firstNumber, c.runs == 1 ? 0 : 4);
        EXPECT_EQ(last.firstDecodeTime, c.runs == 1 ? 0 : 40);
    }
}

TEST(SampleTable, FindsSamplesByNumberDecodeTimeAndDisplayTime) {
    SampleTable t;
    appendRun(t, run(3, 10, 0, 4));      // decode 0..30, shown from 0
    appendRun(t, run(2, 20, 100, 4, 5)); // decode 30..70, shown from 35
    appendRun(t, run(1, 0, 200, 4));     // a sample lasting nothing, at 70

    EXPECT_EQ(runOfNumber(t, -1), nullptr);
    EXPECT_EQ(runOfNumber(t, 0), &t.runs[0]);
    EXPECT_EQ(runOfNumber(t, 3), &t.runs[1]);
    EXPECT_EQ(runOfNumber(t, 5), &t.runs[2]);
    EXPECT_EQ(runOfNumber(t, 6), nullptr);

    EXPECT_EQ(runAtDecodeTime(t, -1), nullptr);
    EXPECT_EQ(runAtDecodeTime(t, 29), &t.runs[0]);
    EXPECT_EQ(runAtDecodeTime(t, 30), &t.runs[1]);
    EXPECT_EQ(runAtDecodeTime(t, 69), &t.runs[1]);
    EXPECT_EQ(runAtDecodeTime(t, 70), nullptr);

    struct Case {
        int64_t time;
        const SampleRun* run;
        int64_t index;
    } cases[] = {
        {-1, nullptr, 0},    {0, &t.runs[0], 0},  {29, &t.runs[0], 2},
        {30, nullptr, 0}, // between the first run's end and the second's display start
        {35, &t.runs[1], 0}, {74, &t.runs[1], 1}, {75, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        const SampleInRun found = sampleAtDisplayTime(t, c.time);
        EXPECT_EQ(found.run, c.run);
        if (c.run) {
            EXPECT_EQ(found.index, c.index);
        }
    }
}

// Display offsets that reorder samples (negative, zero and large, runs of samples lasting
// nothing among them): the search through the runs near a time finds what a scan of every run
// finds, the first sample in decode order whose display interval holds the time.
TEST(SampleTable, TheDisplayTimeSearchFindsWhatAScanOfEveryRunFinds) {
    uint64_t seed = 0x2545F4914F6CDD1Dull;
    auto next = [&](int64_t below) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return int64_t(seed % uint64_t(below));
    };
    for (int table = 0; table < 40; ++table) {
        SampleTable t;
        const int64_t spread = table % 4 == 0 ? 1 : 1 + next(500);
        const int runs = 1 + int(next(60));
        for (int i = 0; i < runs; ++i)
            appendRunApart(
                t, run(1 + next(5), next(8) == 0 ? 0 : 1 + next(40), 0, 4, next(spread) - spread / 3));
        for (int64_t time = -700; time < t.displayEnd + 700; time += 1 + next(7)) {
            SampleInRun scanned;
            for (const SampleRun& r : t.runs) {
                const int64_t first = r.firstDecodeTime + r.displayOffset;
                if (r.duration <= 0 || time < first || time >= first + r.count * r.duration) continue;
                scanned = {&r, (time - first) / r.duration};
                break;
            }
            const SampleInRun found = sampleAtDisplayTime(t, time);
            ASSERT_EQ(found.run, scanned.run) << "table " << table << " time " << time;
            ASSERT_EQ(found.index, scanned.index) << "table " << table << " time " << time;
        }
    }
}
