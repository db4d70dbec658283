// The table of a media's samples: runs of samples alike, in decode order, numbered from 0 and
// timed from 0 in the media's time scale. Media, movies read from files, and the sample tables
// handed to callers all keep their samples in this one record.
//
// Costs, for a table of n runs: appending a run is O(1) amortised; the run of a sample number
// or of a decode time is O(log n); the sample shown at a display time, and the searches for the
// sample starts nearest one, are O(log n) plus the runs decoding within the span of the table's
// display offsets around it (display offsets may reorder samples), after an index brought up to
// date in O(runs appended since the last search), under the registry's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace platform::movie {

// A run of samples alike: `count` samples of `size` bytes each, one after another from
// `dataOffset`, each `duration` long and shown `displayOffset` after its decode time.
struct SampleRun {
    int64_t firstNumber = 0; // 0-based number of the first sample
    int64_t firstDecodeTime = 0;
    int64_t count = 0;
    int64_t duration = 0;
    int64_t displayOffset = 0;
    int64_t dataOffset = 0;
    uint32_t size = 0;
    uint32_t flags = 0;
    uint32_t description = 0; // 1-based
    bool reference = false;   // bytes in a data reference rather than the media's memory
};

// What the searches for the samples near a time need of a table's runs, folded in as runs are
// appended (a table's runs are only ever appended to, or set whole on a new table): the least
// and greatest display offsets, and the indexes of the runs of sync samples in decode order.
struct RunIndex {
    size_t upto = 0;
    int64_t minOffset = 0, maxOffset = 0;
    std::vector<size_t> syncRuns;
};

struct SampleTable {
    std::vector<SampleRun> runs;
    int64_t sampleCount = 0;
    int64_t decodeEnd = 0;
    int64_t displayEnd = 0;    // the end of the latest display interval
    mutable RunIndex runIndex; // brought up to date by the searches, under the registry's lock
};

// Appends `run.count` samples after the table's last one (the run's number and decode time are
// set here). appendRun joins them to the last run when they continue it, in their bytes too;
// appendRunApart keeps them a run of their own, for copies whose runs are seen as they were.
void appendRun(SampleTable& table, SampleRun run);
void appendRunApart(SampleTable& table, SampleRun run);

// The run holding the 0-based sample number, or the run at the decode time; null when none.
const SampleRun* runOfNumber(const SampleTable& table, int64_t number);
const SampleRun* runAtDecodeTime(const SampleTable& table, int64_t time);

// The first sample in decode order whose display interval holds the time: its run and its
// index in the run. Runs of samples lasting nothing show nothing.
struct SampleInRun {
    const SampleRun* run = nullptr;
    int64_t index = 0;
};
SampleInRun sampleAtDisplayTime(const SampleTable& table, int64_t time);

// The least display time in [lo, hi) at or after `time` where a sample (or a sync sample) starts,
// and the greatest one in [lo, hi) at or before `time`.
std::optional<int64_t> sampleStartAfter(const SampleTable& table, bool syncOnly, int64_t lo, int64_t hi,
                                        int64_t time);
std::optional<int64_t> sampleStartBefore(const SampleTable& table, bool syncOnly, int64_t lo, int64_t hi,
                                         int64_t time);

} // namespace platform::movie
