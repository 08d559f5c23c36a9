/*
 * Runs a program beside tbhost: tbhost writes the program's stdin and reads its stdout through two
 * pipes, while stderr stays shared. The constructor spawns it with posix_spawnp and keeps the
 * parent's ends of both pipes. Write and Read move exact byte counts through MoveAll. ReadToEnd
 * first closes the child's input, then drains its stdout. Wait, which the destructor also calls,
 * closes both ends, reaps the child once and keeps how it ended, so later calls return the same
 * text.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tbtool {

namespace {

void CloseQuietly(int* fd) {
    // The descriptor is set to -1 afterwards, so closing again does nothing and MoveAll sees the
    // end as closed.
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

// A pipe whose ends the children started later do not inherit.
void OpenPipe(int ends[2]) {
    // The pipe descriptors close on exec. The spawn's dup2 copies on 0 and 1 lack that flag, so
    // the child keeps only those.
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
}

// All `size` bytes through `move` (read or write), across short moves and
// interruptions; false when the pipe ends or fails first.
template <typename Byte, typename Move>
bool MoveAll(int fd, Byte* bytes, size_t size, Move move) {
    // On a closed end (fd -1) nothing moves, so the result is false unless `size` was 0.
    while (size > 0 && fd >= 0) {
        const ssize_t n = move(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        // 0 means the pipe ended. A failure other than EINTR also stops the loop with false.
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return size == 0;
}

}  // namespace

// argv.at(0) throws std::out_of_range on an empty argv, before any pipe is opened.
ChildProcess::ChildProcess(const std::vector<std::string>& argv) : m_program(argv.at(0)) {
    // A child that ends while tbhost writes to it is reported as an error,
    // not by a signal that ends tbhost.
    std::signal(SIGPIPE, SIG_IGN);
    int input[2];
    int output[2];
    OpenPipe(input);
    OpenPipe(output);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // posix_spawnp returns its error number instead of setting errno, hence strerror(failed)
    // below.
    const int failed = posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends at once, so each side sees end of file when the other
    // closes its end.
    close(input[0]);
    close(output[1]);
    m_to_child = input[1];
    m_from_child = output[0];
    if (failed != 0) {
        // The constructor throws, so no destructor runs, and the parent's ends are closed here by
        // hand.
        CloseInput();
        CloseOutput();
        throw std::runtime_error("cannot start " + m_program + ": " + std::strerror(failed));
    }
}

ChildProcess::~ChildProcess() {
    Wait();
}

bool ChildProcess::Write(const void* data, size_t size) {
    return MoveAll(m_to_child, static_cast<const char*>(data), size, ::write);
}

bool ChildProcess::Read(void* data, size_t size) {
    return MoveAll(m_from_child, static_cast<char*>(data), size, ::read);
}

std::string ChildProcess::ReadToEnd() {
    // Closing stdin first lets a child that reads until end of input finish and close its stdout,
    // which ends the loop below.
    CloseInput();
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(m_from_child, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    return text;
}

std::string ChildProcess::Wait() {
    CloseInput();
    CloseOutput();
    // After the first reap m_pid is -1, so a later call, such as the destructor's after an
    // explicit Wait, returns the stored text without waiting again.
    if (m_pid < 0) return m_ending;
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    // A zero exit code leaves m_ending empty, which is what callers take as success.
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) m_ending = "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) m_ending = "signal " + std::to_string(WTERMSIG(status));
    return m_ending;
}

void ChildProcess::CloseInput() {
    CloseQuietly(&m_to_child);
}

void ChildProcess::CloseOutput() {
    CloseQuietly(&m_from_child);
}

}  // namespace tbtool
