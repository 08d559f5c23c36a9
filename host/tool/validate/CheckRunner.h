// Runs one check of the conformance battery in a check runner process
// (host/runner/RunnerProtocol.h) with a time limit, and turns what the
// process did into the check's result: its result line, or CRASHED or
// TIMEOUT with the check's name and seed.
#pragma once

#include "host/checks/Validator.h"

#include <string>
#include <vector>

namespace tbtool {

struct IsolatedCheck {
    std::vector<std::string> runner;  // RunnerFor(...).command (host/tool/runners/Runners.h)
    std::string library;              // as the runner reads it: RunnerFor(...).library
    std::string check;
    tbhost::ValidationOptions options;
    double time_limit_seconds = 60.0;
};

tbhost::CheckResult RunIsolated(const IsolatedCheck& request);

}  // namespace tbtool
