/*
 * Opens output files so that a finished output replaces its target in one step. A new or regular
 * target is written to a hidden temporary in its directory, and Commit renames that temporary over
 * the target. Stdout and existing non-regular files, such as a pipe or a device, are written in
 * place. Targets are checked by device and inode against stdout, against each other and against
 * the run's inputs. An OutputFile destroyed before it is committed unlinks its temporary, so the
 * target keeps its old contents.
 */
#include "host/tool/output/OutputFile.h"

#include "host/tool/UsageError.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tbtool {

namespace {

// False for an empty path or a failed stat, such as a file that does not exist, so a missing file
// never matches another.
bool Identity(const std::string& path, struct stat* info) {
    return !path.empty() && stat(path.c_str(), info) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What a new file gets: the existing target's permissions, or what the
// umask leaves of read and write for all, as a plain open would give.
mode_t ModeFor(const struct stat* existing) {
    // 07777 keeps the setuid, setgid and sticky bits as well as the permissions.
    if (existing != nullptr) return existing->st_mode & 07777;
    // The umask can only be read by setting it, so it is set to 0 and put back at once; with a
    // umask of 022 the new file gets 0666 & ~022 = 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

bool WriteAll(int fd, const void* bytes, size_t size) {
    const char* at = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = write(fd, at, size);
        // An interrupted write is retried; a write of 0 bytes counts as failure, so the loop
        // cannot spin forever.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool IsStdout(const std::string& target) {
    struct stat out, named;
    // "-" is always stdout; any other path counts when it stats to the file on fd 1, such as
    // /dev/stdout or the file stdout is redirected to.
    return target == "-" || (fstat(STDOUT_FILENO, &out) == 0 && Identity(target, &named) && SameFile(out, named));
}

namespace {

bool SameTarget(const std::string& a, const std::string& b) {
    if (IsStdout(a) || IsStdout(b)) return IsStdout(a) && IsStdout(b);
    struct stat first, second;
    if (Identity(a, &first) && Identity(b, &second)) return SameFile(first, second);
    // When either file does not exist yet, normalised absolute paths are compared, so "out.wav"
    // and "x/../out.wav" name the same target.
    std::error_code error;
    return std::filesystem::weakly_canonical(std::filesystem::absolute(a), error) ==
           std::filesystem::weakly_canonical(std::filesystem::absolute(b), error);
}

}  // namespace

// Every pair is compared, and the first clash found is reported as a usage error.
void RefuseSharedTargets(const std::vector<OutputTarget>& outputs) {
    for (size_t i = 0; i < outputs.size(); ++i)
        for (size_t j = i + 1; j < outputs.size(); ++j)
            if (SameTarget(outputs[i].target, outputs[j].target))
                throw UsageError(outputs[i].option + " " + outputs[i].target + " and " + outputs[j].option + " " +
                                 outputs[j].target + " name the same file; give each output a file of its own");
}

OutputFile::OutputFile(const std::string& option, const std::string& what, const std::string& target,
                       const std::vector<std::string>& inputs)
    : m_name(target == "-" ? "stdout" : target) {
    const std::string where = option + " " + target;
    if (target.empty()) throw UsageError(option + " \"\": give a file name, or - for stdout");
    if (IsStdout(target)) {
        m_fd = STDOUT_FILENO;
        m_to_stdout = true;
        return;
    }
    struct stat existing;
    const bool exists = Identity(target, &existing);
    if (exists) {
        for (const std::string& input : inputs) {
            struct stat read;
            if (Identity(input, &read) && SameFile(existing, read))
                throw UsageError(where + ": that file is also an input of this render (" + input +
                                 "); write the output to another file");
        }
        if (S_ISDIR(existing.st_mode)) throw UsageError(where + " is a directory; give a file name");
        if (!S_ISREG(existing.st_mode)) {
            // Opened without O_CREAT or O_TRUNC and with no temporary, so Commit only closes it.
            m_fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
            if (m_fd < 0) throw std::runtime_error("cannot write " + what + " " + target + ": " + std::strerror(errno));
            return;
        }
    }
    // A link is followed, so that the file it names is replaced and the
    // link kept.
    m_target = exists ? std::filesystem::canonical(target).string() : target;
    const std::filesystem::path path(m_target);
    // The temporary lies in the target's directory, so the rename stays within one filesystem;
    // out/a.wav is written as out/.a.wav.tbhost-XXXXXX, and mkostemp fills in the X's.
    m_temporary = (path.parent_path() / ("." + path.filename().string() + ".tbhost-XXXXXX")).string();
    m_fd = mkostemp(&m_temporary[0], O_CLOEXEC);
    if (m_fd < 0) throw std::runtime_error("cannot write " + what + " " + target + ": " + std::strerror(errno));
    fchmod(m_fd, ModeFor(exists ? &existing : nullptr));
}

OutputFile::~OutputFile() {
    // Descriptors 0 to 2 are never closed, so a stdout output leaves stdout open; Commit sets m_fd
    // to -1 after closing.
    if (m_fd > STDERR_FILENO) close(m_fd);
    if (!m_committed && !m_temporary.empty()) unlink(m_temporary.c_str());
}

bool OutputFile::CommitFromSignal() {
    // Stdout and in-place files have nothing to rename, and a second call after success does
    // nothing; only rename is called, so a signal handler can use this too.
    if (m_committed || m_temporary.empty()) return true;
    m_committed = rename(m_temporary.c_str(), m_target.c_str()) == 0;
    return m_committed;
}

std::string OutputFile::KeepUnderTemporaryName() {
    // Marking the file committed keeps the destructor from unlinking the temporary.
    m_committed = true;
    return TemporaryName();
}

void OutputFile::Commit() {
    if (m_fd > STDERR_FILENO) {
        // A write error can first show up at close, so a failed close fails the output.
        const int closed = close(m_fd);
        m_fd = -1;
        if (closed != 0) throw std::runtime_error("cannot write " + m_name + ": " + std::strerror(errno));
    }
    if (!CommitFromSignal())
        throw std::runtime_error("cannot move the finished output into place as " + m_name + ": " +
                                 std::strerror(errno));
}

}  // namespace tbtool
