// Directory records found by where their items started in the file they were read from: the
// offsets a directory's records hold to one another name those starts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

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
        const auto it = at(start);
        return it != byStart_.end() ? long(it->second) : -1;
    }
    // Whether the items of more than one record started there.
    bool shared(int64_t start) const {
        const auto it = at(start);
        return it != byStart_.end() && it + 1 != byStart_.end() && (it + 1)->first == start;
    }

  private:
    std::vector<std::pair<int64_t, size_t>>::const_iterator at(int64_t start) const {
        if (start <= 0) return byStart_.end();
        const auto it = std::lower_bound(byStart_.begin(), byStart_.end(), std::make_pair(start, size_t(0)));
        return it != byStart_.end() && it->first == start ? it : byStart_.end();
    }

    std::vector<std::pair<int64_t, size_t>> byStart_;
};
