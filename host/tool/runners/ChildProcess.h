// A program tbhost runs beside itself: a runner that serves a module over the
// bridge, describes one, or runs one validation check. Its stdin and stdout
// are piped to tbhost; its stderr is shared with tbhost's (what the runner
// or its module reports reaches the user) or captured.
//
// Every call that waits on the child waits at most the time limit: a child
// that lets it pass is ended, and the call reports the time-out. On Linux a
// child is also ended when tbhost ends, however it ends (killed, or
// interrupted while it waits), so that no runner hung in a module outlives
// the run. Only the
// child itself is ended: the processes wine starts beside a Win32 runner
// (wineboot, services) serve the whole wine prefix, and one killed halfway
// stalls the next runner's start.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace tbtool {

enum class ChildStderr { Shared, Captured };

// How a child ended.
struct ChildEnding {
    bool timed_out = false;  // it was ended after the time limit passed
    int status = 0;          // as waitpid reports it
    double cpu_seconds = 0.0;

    bool Clean() const;  // it exited with code 0 in time
    // "exit code 3", "signal 11 (Segmentation fault)", "a time-out"; "" when clean.
    std::string Text() const;
};

class ChildProcess {
public:
    static constexpr double kNoTimeLimit = 0.0;

    // Starts argv[0] (searched on PATH when it holds no '/'); with
    // kNoTimeLimit its calls wait as long as it takes.
    // Throws std::runtime_error when it cannot be started.
    ChildProcess(const std::vector<std::string>& argv, ChildStderr stderr_mode, double time_limit_seconds);
    // Closes the pipes and waits for the child (ended first if it timed out).
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // All `size` bytes; false when the child ends, stops reading, or takes
    // longer than the time limit to accept them (then TimedOut()).
    bool Write(const void* data, size_t size);
    // Exactly `size` bytes; false when the child's stdout ends first or no
    // byte comes within the time limit (then TimedOut()).
    bool Read(void* data, size_t size);
    // Closes the child's stdin and collects its stdout (and its stderr when
    // captured) until it ends or closes them; the time limit is on the whole
    // collection. `err` is null when stderr is shared.
    void ReadToEnd(std::string* out, std::string* err);
    // Waits for the child to end; the first call's answer holds after.
    ChildEnding Wait();

    // For the calls that follow.
    void SetTimeLimit(double seconds) { m_time_limit_seconds = seconds; }
    bool TimedOut() const { return m_ending.timed_out; }
    // The time limit as a user gives it: "60 s", "0.5 s".
    std::string TimeLimitText() const;
    const std::string& Program() const { return m_program; }

private:
    // Waits until one of `fds` is ready (or closed) before `deadline_ms` (a
    // CLOCK_MONOTONIC time in milliseconds, or 0 for no limit); on a time-out
    // ends the child and returns false. With `look_ms` >= 0 it returns true
    // after that long even when nothing is ready.
    bool Poll(pollfd* fds, nfds_t count, long long deadline_ms, int look_ms = -1);
    // The child has ended; it is left for Wait() to collect.
    bool HasExited() const;
    long long Deadline() const;
    template <typename Byte, typename Move>
    bool MoveAll(int fd, short events, Byte* bytes, size_t size, Move move);
    void EndForTimeOut();
    void ClosePipes();

    std::string m_program;
    double m_time_limit_seconds;
    pid_t m_pid = -1;
    int m_to_child = -1;
    int m_from_child = -1;
    int m_child_stderr = -1;
    int m_exit_fd = -1;  // readable once the child has ended; -1 where unavailable
    ChildEnding m_ending;
};

}  // namespace tbtool
