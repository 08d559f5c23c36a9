// Running tbhost as a user runs it, for the tool's tests: a subprocess on
// the built libraries, with its stdout and stderr apart.
#pragma once

#include "host/tool/render/MidiFile.h"

#include <stddef.h>

#include <string>
#include <vector>

namespace tooltest {

struct Result {
    int exit_code;
    std::string output;  // stdout, then stderr
    std::string out;     // stdout alone: what a report parser reads
};

// Shell text around the command: `before` it (an environment), `after` it
// (a redirection of stdout, a pipe into another command).
struct Shell {
    std::string before;
    std::string after;
};

// The directory of the test executable, which holds tbhost and the libraries.
std::string Dir();
std::string Lib(const std::string& module);
std::string Quote(const std::string& text);
Result Tbhost(const std::vector<std::string>& args, const Shell& shell = Shell());
// The same with another copy of tbhost.
Result RunTbhost(const std::string& program, const std::vector<std::string>& args, const Shell& shell = Shell());
// A path in the tests' scratch directory.
std::string Scratch(const std::string& name);
std::vector<std::vector<float>> ReadChannels(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);
bool Contains(const std::string& text, const std::string& part);
void WriteMidiFile(const std::string& path, const std::vector<std::vector<tbtool::TimedMidi>>& tracks, int32_t rate);

// The five modules: the library's name, the name the module describes
// itself by, and its pin count.
struct ShippedModule {
    const char* module;
    const char* name;
    size_t pins;
};
extern const ShippedModule kModules[5];

}  // namespace tooltest
