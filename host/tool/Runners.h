// Where tbhost finds the runner that loads a library of another platform
// than its own (a 32-bit .so, a Win32 .dll), in this order:
//   1. the --runner option;
//   2. the environment variable of the library's platform:
//      TBHOST_RUNNER_LINUX64, TBHOST_RUNNER_LINUX32, TBHOST_RUNNER_WIN32;
//   3. beside tbhost, as installed: tbrunner-linux64, tbrunner-linux32,
//      tbrunner-win32.exe;
//   4. in the build tree, the bin directory of a sibling preset of the one
//      tbhost was built in: release or dev; x86-release or x86;
//      win32-release or win32.
// A Win32 runner starts under wine on Linux.
#pragma once

#include "host/LibraryFormat.h"

#include <string>
#include <vector>

namespace tbtool {

// The command line that starts the runner (the program, then "wine" and the
// runner's path for a Win32 runner). Throws std::runtime_error naming the
// library's platform and every place searched when no runner is found.
std::vector<std::string> FindRunner(tbhost::LibraryPlatform platform, const std::string& option_path);

// A library path as the runner's process reads it: wine's drive Z: for a
// Win32 runner, the path itself otherwise.
std::string PathForRunner(tbhost::LibraryPlatform platform, const std::string& path);

// How the places above are spelled for the user, for --help and errors.
extern const char kRunnerHelp[];

}  // namespace tbtool
