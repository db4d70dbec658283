// Runs a piece of work in a child process of its own and hands back the few numbers it answers
// and its peak resident memory, so that a test can see a crash, an abort or an allocation that
// the work must not make without taking the test process down with it. Header only.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>

namespace testsupport {

template <size_t N> struct ChildAnswers {
    bool exited = false;           // a normal exit with every answer written, not a signal
    std::array<int32_t, N> values; // what the work answered (the defaults when it did not)
    double peakMB = 0;             // the child's peak resident memory
};

// Forks; the child starts from `defaults`, runs `work(values)` and writes its values back
// through a pipe before it exits. The parent waits for it.
template <size_t N, typename Work>
ChildAnswers<N> answersInChild(const std::array<int32_t, N>& defaults, Work&& work) {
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
    if (pid == 0) {
        close(fds[0]);
        std::array<int32_t, N> out = defaults;
        work(out);
        const ssize_t written = write(fds[1], out.data(), sizeof out);
        _exit(written == ssize_t(sizeof out) ? 0 : 3);
    }
    close(fds[1]);
    std::array<int32_t, N> in = defaults;
    const bool got = read(fds[0], in.data(), sizeof in) == ssize_t(sizeof in);
    close(fds[0]);
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return answer;
    answer.exited = got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (got) answer.values = in;
    answer.peakMB = double(usage.ru_maxrss) / 1024.0;
    return answer;
}

} // namespace testsupport
