// Where a render's output goes, so that no user's file is lost:
// - a file is written as a temporary file beside it and renamed into place
//   by Commit; an output dropped without Commit (a refused or failed render)
//   removes the temporary file and leaves the existing one as it was;
// - "-", or a name for tbhost's own stdout (/dev/stdout), is written to
//   stdout directly;
// - an existing file that is no regular file (/dev/null, a FIFO, a device)
//   is written directly, as a stream.
// A target that is one of the command's input files, compared by file
// identity and not by name, is refused.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

namespace tbtool {

// All `size` bytes to `fd`, across short writes and interruptions; false
// with errno set when the system refuses.
bool WriteAll(int fd, const void* bytes, size_t size);

// True when `target` names tbhost's stdout: "-", or a name of the same file.
bool IsStdout(const std::string& target);

// One output a command writes: the option that names it, and its target.
struct OutputTarget {
    std::string option;
    std::string target;
};

// Throws UsageError when two of `outputs` name one file (by identity for
// files that exist, by their absolute path for the others; stdout counts
// as one file): the one renamed into place last would replace the other.
void RefuseSharedTargets(const std::vector<OutputTarget>& outputs);

class OutputFile {
public:
    // `option` names the option that gave `target` and `what` the kind of
    // file ("audio file"), for errors; `inputs` are the files the command
    // reads. Throws UsageError for a target that is refused, and
    // std::runtime_error when the system refuses; both say what is wrong.
    OutputFile(const std::string& option, const std::string& what, const std::string& target,
               const std::vector<std::string>& inputs);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int Fd() const { return m_fd; }
    // The target as the user gave it, "stdout" for "-".
    const std::string& Name() const { return m_name; }
    bool ToStdout() const { return m_to_stdout; }
    // Closes the temporary file and renames it into place (for a stream:
    // checks that every byte was taken). Throws with the system's reason.
    void Commit();
    // Commit with only system calls a signal handler may make; false when
    // one failed.
    bool CommitFromSignal();
    // Where a render that failed keeps what it wrote: the temporary file,
    // left in place (or the stream's name).
    std::string KeepUnderTemporaryName();
    const std::string& TemporaryName() const { return m_temporary.empty() ? m_name : m_temporary; }

private:
    std::string m_name;
    std::string m_target;     // the file renamed into place; empty for a stream
    std::string m_temporary;  // beside m_target
    int m_fd = -1;
    bool m_to_stdout = false;
    bool m_committed = false;
};

}  // namespace tbtool
