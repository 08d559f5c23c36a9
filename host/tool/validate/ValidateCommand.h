// tbhost validate: the conformance battery on one or more libraries, each
// check in a check runner process of its own, results printed as they
// finish, with JSON and JUnit reports.
#pragma once

#include "host/checks/Validator.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace tbtool {

struct ValidateRequest {
    std::vector<std::string> libraries;
    tbhost::ValidationOptions options;  // options.seed as chosen for the run
    double time_limit_seconds = 60.0;   // per check
    // Check names, or patterns with * and ?; none included means all.
    std::vector<std::string> include;
    std::vector<std::string> exclude;
    bool json = false;       // the report on stdout as JSON; progress on stderr
    std::string junit_file;  // when set, a JUnit XML report written there
    std::string runner;      // --runner: for libraries of another platform (host/tool/runners/Runners.h)
};

// The checks a run takes, in order; throws std::invalid_argument when a
// pattern names no check, or when nothing is left.
std::vector<tbhost::CheckInfo> SelectChecks(const std::vector<std::string>& include,
                                            const std::vector<std::string>& exclude);

void ListChecks(std::ostream& out);

// 0 when every library passed, 1 when one failed.
int ValidateLibraries(const ValidateRequest& request, std::ostream& out, std::ostream& progress);

}  // namespace tbtool
