// The runner's end of the bridge (BridgeProtocol.h): serves one module
// object of the library at `path` to the requests read from `read`,
// replying through `write`, until the requests end.
#pragma once

#include "host/bridge/BridgeProtocol.h"

namespace tbhost {

void ServeModule(const std::string& path, const ByteMover& read, const ByteMover& write);

}  // namespace tbhost
