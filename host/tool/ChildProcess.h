// A program tbhost runs beside itself (a runner of another word size), with
// its stdin and stdout piped to tbhost and its stderr shared, so that what
// the runner or its module reports reaches the user.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tbtool {

class ChildProcess {
public:
    // Starts argv[0], searched on PATH when it holds no '/'. Throws
    // std::runtime_error when it cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv);
    // Closes the pipes and waits for the child.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False when the child no longer reads (it ended).
    bool Write(const void* data, size_t size);
    // Exactly `size` bytes; false when the child's stdout ends first.
    bool Read(void* data, size_t size);
    // Everything up to the end of the child's stdout.
    std::string ReadToEnd();
    // Waits for the child to end: "" when it exited with code 0, else how it
    // ended ("exit code 3", "signal 11").
    std::string Wait();
    const std::string& Program() const { return m_program; }

private:
    void CloseInput();
    void CloseOutput();

    std::string m_program;
    pid_t m_pid = -1;
    int m_to_child = -1;
    int m_from_child = -1;
    std::string m_ending;
};

}  // namespace tbtool
