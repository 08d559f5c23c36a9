/*
 * Helpers for the tool's tests: paths to tbhost and the built libraries in the test executable's
 * directory, a shell-quoted run of tbhost through popen, and small file utilities for audio, MIDI
 * and raw bytes. RunTbhost reads stdout from the pipe and stderr through a temporary file. Result
 * keeps stdout alone and also joined with stderr, for checking messages.
 */
#include "host/tool/tests/ToolRun.h"

#include "host/loading/ModuleLibrary.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/wait.h>
#include <unistd.h>

namespace tooltest {

std::string Dir() {
    return tbhost::ExecutableDirectory();
}

std::string Lib(const std::string& module) {
    return Dir() + module + ".so";
}

// Single quotes for the shell: an embedded quote closes the quoting, adds an escaped quote and
// reopens it, so it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Stderr is kept apart from stdout, because a runner's platform may print
// there (wine does, the first time it makes its configuration).
Result Tbhost(const std::vector<std::string>& args, const Shell& shell) {
    return RunTbhost(Dir() + "tbhost", args, shell);
}

Result RunTbhost(const std::string& program, const std::vector<std::string>& args, const Shell& shell) {
    std::string command = shell.before + Quote(program);
    for (const std::string& arg : args) command += " " + Quote(arg);
    // The process id in the name keeps concurrent test processes from sharing one stderr file; the
    // file is removed once read.
    const std::string stderr_file = Dir() + "tbhost_stderr_" + std::to_string(getpid()) + ".txt";
    // shell.after comes after the stderr redirection, so a pipe placed there receives only stdout,
    // and what is read below is the output of the whole pipeline.
    FILE* pipe = popen((command + " 2>" + Quote(stderr_file) + " " + shell.after).c_str(), "r");
    Result result{-1, std::string(), std::string()};
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) result.out.append(chunk, n);
    const int status = pclose(pipe);
    // A tbhost ended by a signal gives -1, which no expected exit code matches.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.output = result.out + ReadBytes(stderr_file);
    std::remove(stderr_file.c_str());
    return result;
}

std::string Scratch(const std::string& name) {
    std::filesystem::create_directories(Dir() + "scratch");
    return Dir() + "scratch/" + name;
}

std::vector<std::vector<float>> ReadChannels(const std::string& path) {
    SF_INFO info = SF_INFO();
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(nullptr, file) << path;
    if (file == nullptr) return {};
    // frames times channels floats, because libsndfile hands over frames with one sample per
    // channel, interleaved.
    std::vector<float> interleaved(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    std::vector<std::vector<float>> channels(info.channels);
    // Deinterleaves: sample i goes to channel i % channels, so with two channels L R L R becomes
    // {L, L} and {R, R}.
    for (size_t i = 0; i < interleaved.size(); ++i) channels[i % info.channels].push_back(interleaved[i]);
    return channels;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteMidiFile(const std::string& path, const std::vector<std::vector<tbtool::TimedMidi>>& tracks, int32_t rate) {
    std::ofstream out(path, std::ios::binary);
    tbtool::WriteMidi(out, tracks, rate);
}

const ShippedModule kModules[5] = {{"hushlatch", "Hushlatch", 5},
                                   {"thresher", "JNX Floorcut", 3},
                                   {"sievo", "TZ_Sievo+", 9},
                                   {"fanrout", "Fanrout", 4},
                                   {"reelix", "TZ_Reelix2", 14}};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace tooltest
