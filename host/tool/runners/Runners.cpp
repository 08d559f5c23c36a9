/*
 * Finds the runner executable for a module library's platform and turns the library path into one
 * the runner's process can open. FindRunner tries tbhost's own directory for its own platform,
 * then the --runner path, the platform's environment variable, and fixed install and build-tree
 * places; it throws with the list of places tried. Command puts wine in front of a Win32 runner on
 * a non-Win32 host. RunnerFor pairs that command with PathForRunner's path, which becomes a Z:
 * drive path only in that same wine case.
 */
#include "host/tool/runners/Runners.h"

#include "host/loading/ModuleLibrary.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tbtool {

using tbhost::LibraryPlatform;

// Spells the same order, names and presets that PlacesOf and FindRunner use; a change to either
// should be made here too.
const char kRunnerHelp[] =
    "A library of another platform than tbhost's own (a 32-bit .so, a Win32 .dll) runs in a runner process of its "
    "platform, found by --runner, else by TBHOST_RUNNER_LINUX64, TBHOST_RUNNER_LINUX32 or TBHOST_RUNNER_WIN32, else "
    "beside tbhost as tbrunner-linux64, tbrunner-linux32 or tbrunner-win32.exe, else under that name in the bin "
    "directory of the sibling prefix named for the platform's presets, as scripts/install-sdk lays them out "
    "(PARENT/release or dev, PARENT/x86-release or x86, PARENT/win32-release or win32), else in the build tree's "
    "sibling presets of those names. A Win32 runner starts under wine.";

namespace {

// Where to look for one platform's runner: the environment variable, the installed file name, the
// name a build tree gives it, and two preset folder names tried in order.
struct RunnerPlaces {
    const char* variable;
    const char* installed_name;
    const char* built_name;
    const char* presets[2];
};

// Win32 breaks out of the switch to the final return, which also serves any value outside the
// three cases.
RunnerPlaces PlacesOf(LibraryPlatform platform) {
    switch (platform) {
    case LibraryPlatform::Linux64: return {"TBHOST_RUNNER_LINUX64", "tbrunner-linux64", "tbrunner", {"release", "dev"}};
    case LibraryPlatform::Linux32:
        return {"TBHOST_RUNNER_LINUX32", "tbrunner-linux32", "tbrunner", {"x86-release", "x86"}};
    case LibraryPlatform::Win32: break;
    }
    return {"TBHOST_RUNNER_WIN32", "tbrunner-win32.exe", "tbrunner.exe", {"win32-release", "win32"}};
}

bool IsFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// The third argument 0 leaves a WINEDEBUG the user already set untouched. The host-platform test
// means a Win32 tbhost starts a Win32 runner directly.
std::vector<std::string> Command(LibraryPlatform platform, const std::string& runner) {
    if (platform == LibraryPlatform::Win32 && tbhost::OwnPlatform() != LibraryPlatform::Win32) {
        // wine's own diagnostics would bury the runner's messages.
        setenv("WINEDEBUG", "-all", 0);
        return {"wine", runner};
    }
    return {runner};
}

std::vector<std::string> FindRunner(LibraryPlatform platform, const std::string& option_path) {
    const RunnerPlaces places = PlacesOf(platform);
    // tbhost's own platform always gets the build name beside the executable, with no existence
    // check, before --runner or the variable are consulted.
    if (platform == tbhost::OwnPlatform()) return {tbhost::ExecutableDirectory() + places.built_name};
    if (!option_path.empty()) {
        // A --runner path that is not a regular file is an error here rather than a reason to try
        // the next place; the variable below is treated the same way.
        if (!IsFile(option_path)) throw std::runtime_error("--runner " + option_path + ": no such file");
        return Command(platform, option_path);
    }
    if (const char* variable = std::getenv(places.variable)) {
        if (!IsFile(variable))
            throw std::runtime_error(std::string(places.variable) + "=" + variable + ": no such file");
        return Command(platform, variable);
    }
    const std::filesystem::path tool_directory = tbhost::ExecutableDirectory();
    // Two levels up from the executable's directory: for /opt/sdk/release/bin/ this normalizes to
    // /opt/sdk/, the folder holding the sibling prefixes.
    const std::filesystem::path prefixes = (tool_directory / ".." / "..").lexically_normal();
    // Installed: beside tbhost, or in the bin directory of the sibling prefix
    // of one of the platform's presets (scripts/install-sdk makes
    // PARENT/PRESET); no other folder, so that an unrelated install beside
    // is never taken. In a build tree, tbhost lies in build/PRESET/bin.
    std::vector<std::filesystem::path> candidates = {tool_directory / places.installed_name};
    // All installed names are tried before any build name, and within each group the presets go in
    // PlacesOf's order, so release comes before dev.
    for (const char* preset : places.presets) candidates.push_back(prefixes / preset / "bin" / places.installed_name);
    for (const char* preset : places.presets) candidates.push_back(prefixes / preset / "bin" / places.built_name);
    std::string searched;
    for (const std::filesystem::path& candidate : candidates) {
        const std::filesystem::path runner = candidate.lexically_normal();
        if (IsFile(runner)) return Command(platform, runner.string());
        // Each missed place is added on its own indented line, for the error thrown below.
        searched += "\n  " + runner.string();
    }
    throw std::runtime_error(
        std::string("no runner for ") + tbhost::PlatformName(platform) + " libraries: give --runner PATH, set " +
        places.variable +
        ", install the SDK package of that platform beside this one (scripts/install-sdk PRESET --parent "
        "PARENT), or build its runner "
        "(searched:" +
        searched + ")");
}

// wine reads a Linux path by drive Z:.
std::string PathForRunner(LibraryPlatform platform, const std::string& path) {
    if (platform != LibraryPlatform::Win32 || tbhost::OwnPlatform() == LibraryPlatform::Win32) return path;
    // A relative path is first made absolute against the current directory, so /tmp/m.dll, or
    // m.dll run from /tmp, both become Z:\tmp\m.dll.
    std::string windows_path = "Z:" + std::filesystem::absolute(path).lexically_normal().string();
    for (char& c : windows_path)
        if (c == '/') c = '\\';
    return windows_path;
}

}  // namespace

RunnerLaunch RunnerFor(LibraryPlatform platform, const std::string& library, const std::string& option_path) {
    return {FindRunner(platform, option_path), PathForRunner(platform, library)};
}

// Only builds the message; ChildProcess does the ending. time_limit is text such as
// TimeLimitText's "60 s".
std::string RunnerTimedOut(const std::string& library, const std::string& runner, const std::string& doing,
                           const std::string& time_limit) {
    return library + " timed out: its runner " + runner + " gave no answer within " + time_limit + " while " + doing +
           " and was ended (give --timeout SECONDS to allow longer)";
}

}  // namespace tbtool
