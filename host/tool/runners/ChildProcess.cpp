#include "host/tool/runners/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tbtool {

namespace {

void CloseQuietly(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

// A pipe whose ends the children started later do not inherit.
void OpenPipe(int ends[2]) {
    if (pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
}

// tbhost's ends never block, so that a time limit holds even for a write
// larger than the room left in the pipe.
void MakeNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

long long NowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

bool WouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

// A descriptor that becomes readable when the child ends; -1 where the
// kernel has none to give, and then the collection looks every few
// milliseconds instead.
int OpenExitDescriptor(pid_t pid) {
#if defined(SYS_pidfd_open)
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
#else
    (void)pid;
    return -1;
#endif
}
const int kExitLookMilliseconds = 5;

// Appends what `fd` holds now to `sink`; closes (sets to -1) an `fd` whose
// writers have all closed it.
void ReadAvailable(int* fd, std::string* sink) {
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(*fd, chunk, sizeof chunk);
        if (n > 0) {
            sink->append(chunk, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || !WouldBlock()) *fd = -1;
        return;
    }
}


// Starts `args` with the given ends as its stdin, stdout and stderr (-1:
// tbhost's own); 0 or the errno of what failed. The child is ended when
// tbhost ends, however it ends, so that a runner hung in a module never
// outlives the run (nor keeps a wine session alive) when tbhost is killed.
int StartChild(char* const* args, int stdin_end, int stdout_end, int stderr_end, pid_t* pid) {
    int exec_error[2];
    OpenPipe(exec_error);
    const pid_t parent = getpid();
    *pid = fork();
    if (*pid < 0) {
        const int error = errno;
        close(exec_error[0]);
        close(exec_error[1]);
        return error;
    }
    if (*pid == 0) {
#if defined(__linux__)
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);  // tbhost ended before the line above
#else
        (void)parent;
#endif
        dup2(stdin_end, STDIN_FILENO);
        dup2(stdout_end, STDOUT_FILENO);
        if (stderr_end >= 0) dup2(stderr_end, STDERR_FILENO);
        execvp(args[0], args);
        const int error = errno;
        (void)!write(exec_error[1], &error, sizeof error);
        _exit(127);
    }
    close(exec_error[1]);
    int error = 0;
    ssize_t n;
    while ((n = read(exec_error[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(exec_error[0]);
    if (n <= 0) return 0;  // the exec closed the pipe
    while (waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return error;
}

}  // namespace

bool ChildEnding::Clean() const {
    return !timed_out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ChildEnding::Text() const {
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return "exit code " + std::to_string(WEXITSTATUS(status));
    return std::string();
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, ChildStderr stderr_mode, double time_limit_seconds)
    : m_program(argv.at(0)), m_time_limit_seconds(time_limit_seconds) {
    // A child that ends while tbhost writes to it is reported as an error,
    // not by a signal that ends tbhost.
    std::signal(SIGPIPE, SIG_IGN);
    int input[2];
    int output[2];
    int errors[2] = {-1, -1};
    OpenPipe(input);
    OpenPipe(output);
    if (stderr_mode == ChildStderr::Captured) OpenPipe(errors);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const int failed = StartChild(args.data(), input[0], output[1], errors[1], &m_pid);
    close(input[0]);
    close(output[1]);
    if (errors[1] >= 0) close(errors[1]);
    m_to_child = input[1];
    m_from_child = output[0];
    m_child_stderr = errors[0];
    if (failed != 0) {
        m_pid = -1;
        ClosePipes();
        throw std::runtime_error("cannot start " + m_program + ": " + std::strerror(failed));
    }
    m_exit_fd = OpenExitDescriptor(m_pid);
    for (int fd : {m_to_child, m_from_child, m_child_stderr})
        if (fd >= 0) MakeNonBlocking(fd);
}

ChildProcess::~ChildProcess() {
    Wait();
}

std::string ChildProcess::TimeLimitText() const {
    std::ostringstream text;
    text << m_time_limit_seconds << " s";
    return text.str();
}

long long ChildProcess::Deadline() const {
    if (m_time_limit_seconds <= kNoTimeLimit) return 0;
    return NowMs() + static_cast<long long>(m_time_limit_seconds * 1000.0);
}

bool ChildProcess::Poll(pollfd* fds, nfds_t count, long long deadline_ms, int look_ms) {
    for (;;) {
        int wait_ms = look_ms;
        if (deadline_ms != 0) {
            const long long left = deadline_ms - NowMs();
            if (left <= 0) {
                EndForTimeOut();
                return false;
            }
            const int until_deadline = static_cast<int>(std::min<long long>(left, INT_MAX));
            wait_ms = wait_ms < 0 ? until_deadline : std::min(wait_ms, until_deadline);
        }
        const int n = poll(fds, count, wait_ms);
        // Ready, or ended, or time to look: the move that follows tells.
        if (n > 0 || (n == 0 && look_ms >= 0)) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

bool ChildProcess::HasExited() const {
    siginfo_t info = siginfo_t();
    return m_pid > 0 && waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == m_pid;
}

// All `size` bytes through `move` (read or write), across short moves,
// interruptions and waits for the child; false when the pipe ends or fails
// first, or the time limit passes.
template <typename Byte, typename Move>
bool ChildProcess::MoveAll(int fd, short events, Byte* bytes, size_t size, Move move) {
    const long long deadline = Deadline();
    while (size > 0 && fd >= 0) {
        const ssize_t n = move(fd, bytes, size);
        if (n < 0 && (errno == EINTR || WouldBlock())) {
            pollfd ready = {fd, events, 0};
            if (!Poll(&ready, 1, deadline)) return false;
            continue;
        }
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return size == 0;
}

bool ChildProcess::Write(const void* data, size_t size) {
    return !TimedOut() && MoveAll(m_to_child, POLLOUT, static_cast<const char*>(data), size, ::write);
}

bool ChildProcess::Read(void* data, size_t size) {
    return !TimedOut() && MoveAll(m_from_child, POLLIN, static_cast<char*>(data), size, ::read);
}

// Ends when the child has ended and its output is read, even while other
// processes still hold the pipes: wine's helper processes inherit them from
// the first runner of a wine session and keep them open for seconds after
// it ends.
void ChildProcess::ReadToEnd(std::string* out, std::string* err) {
    CloseQuietly(&m_to_child);
    const long long deadline = Deadline();
    pollfd fds[3] = {{m_from_child, POLLIN, 0},
                     {err != nullptr ? m_child_stderr : -1, POLLIN, 0},
                     {m_exit_fd, POLLIN, 0}};
    std::string* sinks[2] = {out, err};
    const int look_ms = m_exit_fd >= 0 ? -1 : kExitLookMilliseconds;
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (!Poll(fds, 3, deadline, look_ms)) break;
        const bool exited = HasExited();
        for (int i = 0; i < 2; ++i)
            if (fds[i].fd >= 0 && (exited || fds[i].revents != 0)) ReadAvailable(&fds[i].fd, sinks[i]);
        if (exited) break;
    }
}

ChildEnding ChildProcess::Wait() {
    ClosePipes();
    if (m_pid < 0) return m_ending;
    rusage usage = rusage();
    while (wait4(m_pid, &m_ending.status, 0, &usage) < 0 && errno == EINTR) {
    }
    m_ending.cpu_seconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    m_pid = -1;
    return m_ending;
}

void ChildProcess::EndForTimeOut() {
    m_ending.timed_out = true;
    if (m_pid > 0) kill(m_pid, SIGKILL);
}

void ChildProcess::ClosePipes() {
    CloseQuietly(&m_to_child);
    CloseQuietly(&m_from_child);
    CloseQuietly(&m_child_stderr);
    CloseQuietly(&m_exit_fd);
}

}  // namespace tbtool
