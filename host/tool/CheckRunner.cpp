/*
 * Runs one named check in a runner process of its own, under a time limit, and turns what that
 * process left behind into a CheckResult. RunIsolated adds "run-check", the library, the check and
 * the seed and block options to the runner command. RunRunner starts it with StartRunner, stdout
 * and stderr each on a pipe, and Collect drains both pipes until they close or the deadline
 * passes. wait4 then gives the exit status and CPU time. A clean exit whose last stdout line is a
 * JSON object with a known status gives that status and detail; a time-out gives TimedOut, and
 * anything else Crashed with the tail of stderr.
 */
#include "CheckRunner.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tbtool {

namespace {

// What a finished runner process left behind.
struct RunnerExit {
    std::string out;
    std::string err;
    // Set only by Collect, when the deadline passed and the whole process group was sent SIGKILL.
    bool timed_out = false;
    int status = 0;  // as waitpid reports it
    // User plus system time of the reaped runner, from the rusage that wait4 fills.
    double cpu_seconds = 0.0;
};

double Seconds(const timeval& t) {
    // Whole seconds plus microseconds as a fraction: 2 s and 500000 us give 2.5.
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// The child runs in a process group of its own, so that a time-out ends
// whatever the runner started too (wine starts several processes).
pid_t StartRunner(const std::vector<std::string>& command, int out_pipe[2], int err_pipe[2]) {
    std::vector<char*> argv;
    // The pointers point into `command`, which lives until exec or _exit, and the list ends with
    // the null that execvp needs.
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // With a group id equal to its pid, the parent's kill(-pid, ...) reaches the runner and
        // every process it started.
        setpgid(0, 0);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        // After dup2 only descriptors 1 and 2 are needed, and the child holds no read end of its
        // own pipes.
        close(out_pipe[0]);
        close(err_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[1]);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. The message goes into the stderr pipe so the parent's
        // stderr tail shows it, and _exit skips the atexit handlers and stdio buffers copied from
        // the parent.
        const std::string why = std::string("cannot start ") + argv[0] + ": " + std::strerror(errno) + "\n";
        const ssize_t ignored = write(STDERR_FILENO, why.data(), why.size());
        (void)ignored;
        _exit(127);
    }
    return pid;
}

// Reads both pipes until they close or the time limit passes.
void Collect(pid_t pid, int out_fd, int err_fd, double limit_seconds, RunnerExit* exit) {
    // steady_clock, so changes to the wall clock do not move the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_seconds);
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&exit->out, &exit->err};
    // Counts pipes not yet at end of file. The loop ends only when both have closed, so stderr is
    // still read after the runner closes its stdout.
    int open_count = 2;
    while (open_count > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Once the deadline has passed, the group is killed and reading stops. Output read so far
        // stays in `exit` for the caller.
        if (left.count() <= 0) {
            exit->timed_out = true;
            kill(-pid, SIGKILL);
            return;
        }
        // Each wait lasts at most one second and never past the deadline, so the deadline is
        // checked at least once a second.
        const int ready = poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        // A poll error other than EINTR ends collection without marking a time-out.
        if (ready < 0 && errno != EINTR) return;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR also lead to a read, because only a read that returns 0 or an
            // error shows that the pipe is done.
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char chunk[4096];
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

RunnerExit RunRunner(const std::vector<std::string>& command, double limit_seconds) {
    int out_pipe[2];
    int err_pipe[2];
    // dup2 in the child clears close-on-exec on descriptors 1 and 2, so only those survive exec;
    // the original pipe descriptors close on exec.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    const pid_t pid = StartRunner(command, out_pipe, err_pipe);
    // The parent's copies of the write ends must go, or reads would never see end of file while
    // the parent itself holds a writer.
    close(out_pipe[1]);
    close(err_pipe[1]);
    RunnerExit exit;
    // A failed fork skips Collect, and both read ends are still closed before the throw.
    if (pid > 0) Collect(pid, out_pipe[0], err_pipe[0], limit_seconds, &exit);
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (pid < 0) throw std::runtime_error(std::string("cannot start a check runner: ") + std::strerror(errno));
    rusage usage = rusage();
    // Retried on EINTR. This also reaps a runner that a time-out killed.
    while (wait4(pid, &exit.status, 0, &usage) < 0 && errno == EINTR) {
    }
    // A time-out has killed the whole group; the runner alone may also leave
    // children behind when it crashes.
    kill(-pid, SIGKILL);
    exit.cpu_seconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    return exit;
}

// The last `count` non-empty lines of a text.
std::string LastLines(const std::string& text, size_t count) {
    // Blank lines are dropped before counting: "a\n\nb\nc\n" with count 2 gives "b\nc".
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    std::string kept;
    // The start index stays at 0 when there are fewer lines than `count`, so the subtraction
    // cannot wrap.
    for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        kept += (kept.empty() ? "" : "\n") + lines[i];
    return kept;
}

// The result line is the last line the runner printed on stdout.
bool ReadResultLine(const std::string& out, tbhost::CheckResult* result) {
    const std::string line = LastLines(out, 1);
    // With exceptions off, bad JSON parses to a discarded value, which is no object, so the line
    // is refused instead of throwing.
    const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("status") || !parsed["status"].is_string()) return false;
    if (!tbhost::StatusFromWord(parsed["status"].get<std::string>(), &result->status)) return false;
    result->detail = parsed.value("detail", std::string());
    // RunIsolated stores the wait4 figure first, so that figure stays unless the runner reports
    // its own cpu_seconds.
    result->cpu_seconds = parsed.value("cpu_seconds", result->cpu_seconds);
    return true;
}

std::string HowItEnded(int status) {
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    // Used only when no result line was accepted, so a runner that exits with 0 but prints an
    // unreadable line also reads "exit code 0 without a result".
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status)) + " without a result";
    return "an unknown end";
}

}  // namespace

tbhost::CheckResult RunIsolated(const IsolatedCheck& request) {
    std::vector<std::string> command = request.runner;
    for (const std::string& arg :
         {std::string("run-check"), request.library, request.check, std::string("--seed"),
          std::to_string(request.options.seed), std::string("--blocks"), std::to_string(request.options.random_blocks)})
        command.push_back(arg);
    const RunnerExit exit = RunRunner(command, request.time_limit_seconds);
    tbhost::CheckResult result;
    result.name = request.check;
    result.seed = request.options.seed;
    result.cpu_seconds = exit.cpu_seconds;
    // The last six non-empty stderr lines go into a crash detail, where the runner or module may
    // say what went wrong.
    const std::string said = LastLines(exit.err, 6);
    if (exit.timed_out) {
        result.status = tbhost::CheckStatus::TimedOut;
        // The limit is shown cut to whole seconds: 2.9 shows as "2 s".
        result.detail = "no result within " + std::to_string(static_cast<int>(request.time_limit_seconds)) + " s";
    } else if (!(WIFEXITED(exit.status) && WEXITSTATUS(exit.status) == 0 && ReadResultLine(exit.out, &result))) {
        result.status = tbhost::CheckStatus::Crashed;
        result.detail = "the check's process ended by " + HowItEnded(exit.status) + (said.empty() ? "" : ":\n" + said);
    }
    return result;
}

}  // namespace tbtool
