// Directory records found by where their items started in the file they were read from: the
// offsets a directory's records hold to one another name those starts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// The first entry of `sorted` (ordered by `startOf`) whose item started at `start`; null when none
// did, or `start` is 0 or less (no start at all).
template <class T, class StartOf>
const T* DicomDir_FirstAtStart(const std::vector<T>& sorted, int64_t start, StartOf startOf) {
    if (start <= 0) return nullptr;
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), start,
                                     [&](const T& e, int64_t at) { return startOf(e) < at; });
    return it != sorted.end() && startOf(*it) == start ? &*it : nullptr;
}

class KelvoDicomRecordStarts {
  public:
    // A record by the start of its item (0 or less: it has none) and its place in the caller's list.
    void add(int64_t start, size_t index) {
        if (start > 0) byStart_.emplace_back(start, index);
    }
    // Once every record is added.
    void sort() { std::sort(byStart_.begin(), byStart_.end()); }

    // The first record in the caller's order whose item started at `start`; -1 when none did.
    long first(int64_t start) const {
        const Entry* e = at(start);
        return e ? long(e->second) : -1;
    }
    // Whether the items of more than one record started there.
    bool shared(int64_t start) const {
        const Entry* e = at(start);
        return e && e + 1 != byStart_.data() + byStart_.size() && (e + 1)->first == start;
    }

  private:
    using Entry = std::pair<int64_t, size_t>;

    const Entry* at(int64_t start) const {
        return DicomDir_FirstAtStart(byStart_, start, [](const Entry& e) { return e.first; });
    }

    std::vector<Entry> byStart_;
};
