// A conformance battery for module libraries of either SDK revision, made of
// named checks that each run on their own: each loads the library afresh,
// so that a check can run in a process of its own (see
// host/runner/RunnerProtocol.h) and a module that crashes or hangs in one
// check costs that check only.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace tbhost {

enum class CheckStatus {
    Passed,
    Warned,  // passed, with something the module's author should look at
    Failed,
    Skipped,   // does not apply to this library, or a check it needs failed
    Crashed,   // the check's process ended abnormally (set by the isolating parent)
    TimedOut,  // the check's process ran out of time (set by the isolating parent)
};

// "pass", "warn", "fail", "skip", "crashed", "timeout": the words reports use.
const char* StatusWord(CheckStatus status);
// False for an unknown word.
bool StatusFromWord(const std::string& word, CheckStatus* status);
// Passed, warned and skipped checks let a library pass.
bool LetsLibraryPass(CheckStatus status);

struct CheckResult {
    std::string name;
    CheckStatus status = CheckStatus::Failed;
    std::string detail;  // why it failed or warned, or what it measured
    uint32_t seed = 0;
    double cpu_seconds = 0.0;
};

struct ValidationOptions {
    // Every random choice of a check follows from this seed alone.
    uint32_t seed = 1;
    int32_t random_blocks = 300;
};

struct CheckInfo {
    const char* name;     // stable identifier: --include, --exclude, run-check
    const char* summary;  // what the check does, in a line
    // A library that fails a gate check is not put through the checks after
    // it: they would only crash on what the gate found broken.
    bool gate;
    // The host conditions the check calls the module under: every check
    // calls as a strict host does (the invalid-operation, divide-by-zero and
    // overflow exceptions unmasked, see host/hosting/HostConditions.h).
    const char* conditions = "fp strict, stack +0";
};

// Every check, in the order a run takes them.
const std::vector<CheckInfo>& Checks();
const CheckInfo* FindCheck(const std::string& name);

// Runs one check in this process. An unknown name fails.
CheckResult RunCheck(const std::string& library_path, const std::string& check, const ValidationOptions& options);

// Runs every check in this process, in order; after a failed gate check the
// rest are reported as skipped. A module that crashes ends the run with it.
std::vector<CheckResult> Validate(const std::string& library_path, const ValidationOptions& options = {});

}  // namespace tbhost
