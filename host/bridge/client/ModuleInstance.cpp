/*
 * Chooses where a module object runs. A library of this process's own platform loads in-process
 * unless isolation is asked for. Every other library, and every isolated one, is served by a
 * bridged runner.
 */
#include "host/bridge/client/ModuleInstance.h"

#include "host/bridge/client/BridgedModule.h"
#include "host/hosting/LocalModule.h"
#include "host/loading/LibraryFormat.h"

namespace tbtool {

std::unique_ptr<ModuleInstance> OpenModule(const std::string& path, const std::string& runner,
                                           double time_limit_seconds, bool isolate) {
    const tbhost::LibraryPlatform platform = tbhost::ReadLibraryPlatform(path);
    if (platform == tbhost::OwnPlatform() && !isolate) return std::make_unique<tbhost::LocalModule>(path);
    return std::make_unique<BridgedModule>(platform, path, runner, time_limit_seconds);
}

}  // namespace tbtool
