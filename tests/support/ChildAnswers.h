// Runs a piece of work in a child process of its own and hands back the few numbers it answers
// and its peak resident memory, so that a test can see a crash, an abort or an allocation that
// the work must not make without taking the test process down with it. Header only.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define SYLMARK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SYLMARK_TEST_ASAN 1
#endif
#endif

#ifdef SYLMARK_TEST_ASAN
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
#endif

namespace testsupport {

// Whether this build runs under AddressSanitizer, which reserves its shadow memory as address
// space and adds its own bookkeeping to every peak.
#ifdef SYLMARK_TEST_ASAN
inline constexpr bool kAddressSanitized = true;
#else
inline constexpr bool kAddressSanitized = false;
#endif

template <size_t N> struct ChildAnswers {
    bool exited = false;           // a normal exit with every answer written, not a signal
    std::array<int32_t, N> values; // what the work answered (the defaults when it did not)
    double peakMB = 0;             // the child's peak resident memory
    // Under a memory limit: whether the work kept within it. Without AddressSanitizer the limit
    // is one of address space and an allocation past it fails in the child, which the work's
    // answers show; under it (its shadow leaves no address space to limit) the largest block the
    // work asked for is held against the limit here.
    bool withinLimit = true;
};

namespace childdetail {

inline std::atomic<uint64_t> largestBlock{0};

inline void noteBlock(const volatile void*, size_t size) {
    uint64_t seen = largestBlock.load(std::memory_order_relaxed);
    while (size > seen && !largestBlock.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

inline void noteFree(const volatile void*) {}

// Bounds the memory of the child that calls it (see ChildAnswers::withinLimit).
inline void limitMemory([[maybe_unused]] size_t megabytes) {
#ifdef SYLMARK_TEST_ASAN
    largestBlock = 0;
    __sanitizer_install_malloc_and_free_hooks(noteBlock, noteFree);
#else
    const rlimit limit{rlim_t(megabytes) << 20, rlim_t(megabytes) << 20};
    setrlimit(RLIMIT_AS, &limit);
#endif
}

} // namespace childdetail

// Forks; the child starts from `defaults`, runs `work(values)` and writes its values back
// through a pipe before it exits. The parent waits for it. With `memoryLimitMB`, the child's
// memory is bounded before the work starts.
template <size_t N, typename Work>
ChildAnswers<N> answersInChild(const std::array<int32_t, N>& defaults, Work&& work,
                               size_t memoryLimitMB = 0) {
    ChildAnswers<N> answer;
    answer.values = defaults;
    int fds[2];
    if (pipe(fds) != 0) return answer;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return answer;
    }
    struct Report {
        std::array<int32_t, N> values;
        uint64_t largestBlock;
    };
    if (pid == 0) {
        close(fds[0]);
        if (memoryLimitMB > 0) childdetail::limitMemory(memoryLimitMB);
        Report out{defaults, 0};
        work(out.values);
        out.largestBlock = childdetail::largestBlock.load();
        const ssize_t written = write(fds[1], &out, sizeof out);
        _exit(written == ssize_t(sizeof out) ? 0 : 3);
    }
    close(fds[1]);
    Report in{defaults, 0};
    const bool got = read(fds[0], &in, sizeof in) == ssize_t(sizeof in);
    close(fds[0]);
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return answer;
    answer.exited = got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (got) answer.values = in.values;
    answer.peakMB = double(usage.ru_maxrss) / 1024.0;
    answer.withinLimit = memoryLimitMB == 0 || in.largestBlock <= uint64_t(memoryLimitMB) << 20;
    return answer;
}

} // namespace testsupport
