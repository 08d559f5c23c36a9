// The check runner, `tbrunner`: the process a check runs in, so that a
// module that crashes or hangs ends that check only. It links the host
// stand-in and the checks, nothing else, and builds in every preset, so a
// runner of the library's own word size and platform exists for every
// library we ship (under wine for a .dll).
//
//   tbrunner list
//       Prints the name of every check, one a line, in the order a run
//       takes them, then a tab and the check's summary. Exit code 0.
//
//   tbrunner run-check LIB CHECK [--seed N] [--blocks N]
//       Runs the named check on the module library LIB with the given
//       seed (default 1) and random blocks (default 300) and prints one
//       result line on stdout, a JSON object:
//         {"check":"record","status":"fail","detail":"magic is 0x7b505442",
//          "seed":1,"cpu_seconds":0.004}
//       status is one of "pass", "warn", "fail", "skip"; detail is the reason
//       or what was measured (may be empty); cpu_seconds is the processor time
//       the check took in this process. Exit code 0 whenever a result line was
//       printed, whatever the status; 2 for a malformed command line (with the
//       reason on stderr). Anything the module writes to stdout goes to stderr
//       instead, so stdout holds the result line only.
//
//   tbrunner describe LIB
//       Prints the module's description as one JSON object (the form of
//       host/hosting/ModuleDescription.h, as `tbhost describe --json` prints it).
//       Exit code 0; 1 with the reason on stderr when the library cannot be
//       loaded or gives no description.
//
//   tbrunner serve LIB
//       Serves one module object of LIB over stdin and stdout until stdin
//       ends: the bridge of host/bridge/BridgeProtocol.h. Exit code 0.
//
// The parent (tbhost validate) gives each run-check a time limit and kills
// the runner itself when it runs out (TIMEOUT); a runner that ends
// without a result line, by a signal or with another exit code, has CRASHED.
// The parent never needs anything else from the runner, so any process that
// speaks this protocol can serve: a native runner, a 32-bit one, or
// `wine tbrunner.exe`.
#pragma once

#include "host/checks/Validator.h"

#include <string>

namespace tbhost {

// The result line of one check, without the line end.
std::string ResultLine(const CheckResult& result);

}  // namespace tbhost
