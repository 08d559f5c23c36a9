// The runner, tbrunner, loads module libraries for tbhost: each validation
// check runs in one (host/runner/RunnerProtocol.h), and a library of another
// platform than tbhost's own is described and rendered through one. For
// tbhost's own platform it is the tbrunner beside tbhost. For another (a
// 32-bit .so, a Win32 .dll), tbhost looks, in this order:
//   1. the --runner option;
//   2. the environment variable of the library's platform:
//      TBHOST_RUNNER_LINUX64, TBHOST_RUNNER_LINUX32, TBHOST_RUNNER_WIN32;
//   3. beside tbhost, as installed: tbrunner-linux64, tbrunner-linux32,
//      tbrunner-win32.exe;
//   4. under that name in PREFIX/bin, for every sibling PREFIX of tbhost's
//      own install prefix in name order: the packages of each platform
//      installed side by side (cmake/TbInstall.cmake names the runners);
//   5. in the build tree, the bin directory of a sibling preset of the one
//      tbhost was built in: release or dev; x86-release or x86;
//      win32-release or win32.
// A Win32 runner starts under wine on Linux.
#pragma once

#include "host/loading/LibraryFormat.h"

#include <string>
#include <vector>

namespace tbtool {

struct RunnerLaunch {
    std::vector<std::string> command;  // the runner; after "wine" for a Win32 runner on Linux
    std::string library;               // the library's path as the runner's process reads it
};

// The runner for `library`, a library of `platform`; `option_path` is the
// --runner option. Throws std::runtime_error naming the platform and every
// place searched when no runner is found.
RunnerLaunch RunnerFor(tbhost::LibraryPlatform platform, const std::string& library, const std::string& option_path);

// The error for a runner ended by its time limit while it was `doing`
// something for `library`: what, where, and how to allow longer.
std::string RunnerTimedOut(const std::string& library, const std::string& runner, const std::string& doing,
                           const std::string& time_limit);

// How the places above are spelled for the user, for --help and errors.
extern const char kRunnerHelp[];

}  // namespace tbtool
