// Commanding the probe module from the host stand-in.
#pragma once

#include "host/hosting/HostedModule.h"
#include "probe_protocol.h"

namespace probe {

// A change of the COMMAND pin at `stamp`, delivered as Changed.
inline void Command(tbhost::HostedModule& host, uint32_t stamp, int32_t op, int32_t argument = 0) {
    host.QueuePinEvent(stamp, COMMAND, Changed, CommandValue(op, argument));
}

}  // namespace probe
