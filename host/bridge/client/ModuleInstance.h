// Opening a module object for tbhost's commands: in this process for a
// library of tbhost's own platform (host/hosting/LocalModule.h), or over the
// bridge (host/bridge/BridgeProtocol.h) in a runner of the library's platform
// for any other.
#pragma once

#include "host/hosting/ModuleInstance.h"

#include <memory>
#include <string>

namespace tbtool {

using tbhost::ModuleInstance;

// A new module object of the library at `path` (kind 0, type 1 in the
// factory revision). `runner` is the --runner option (see host/tool/runners/Runners.h);
// `time_limit_seconds` bounds each call into a module served by a runner.
// A library of tbhost's own platform runs in this process, or in a runner
// of its own when `isolate` (so that a crash or a hang costs the runner).
// Throws std::runtime_error when the library cannot be loaded or refuses.
std::unique_ptr<ModuleInstance> OpenModule(const std::string& path, const std::string& runner,
                                           double time_limit_seconds, bool isolate);

}  // namespace tbtool
