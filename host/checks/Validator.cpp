/*
 * Runs the checks of the check table and turns their outcomes into results for reports. Checks()
 * copies each table entry's info once into a static list, and FindCheck looks names up in the same
 * table. RunCheck builds a fresh CheckContext from the library path and options for each check, so
 * checks share no state and can run alone. It also turns a missing loaded library or a thrown
 * exception into a failure. Validate walks Checks() in order and, once a gate check fails, records
 * every later check as skipped without running it.
 */
#include "host/checks/Validator.h"

#include "host/checks/CheckTable.h"

#include <ctime>

namespace tbhost {

namespace {

// std::clock counts processor time used by the whole process, not wall time, so a check that waits
// adds little to its cpu_seconds.
double ProcessCpuSeconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

}  // namespace

const char* StatusWord(CheckStatus status) {
    switch (status) {
    case CheckStatus::Passed: return "pass";
    case CheckStatus::Warned: return "warn";
    case CheckStatus::Failed: return "fail";
    case CheckStatus::Skipped: return "skip";
    case CheckStatus::Crashed: return "crashed";
    case CheckStatus::TimedOut: return "timeout";
    }
    // Reached only for a value outside the enumerators, which is reported as a failure.
    return "fail";
}

// Tries each status's word in turn; *status is left as it was when no word matches.
bool StatusFromWord(const std::string& word, CheckStatus* status) {
    for (CheckStatus s : {CheckStatus::Passed, CheckStatus::Warned, CheckStatus::Failed, CheckStatus::Skipped,
                          CheckStatus::Crashed, CheckStatus::TimedOut}) {
        if (word == StatusWord(s)) {
            *status = s;
            return true;
        }
    }
    return false;
}

bool LetsLibraryPass(CheckStatus status) {
    return status == CheckStatus::Passed || status == CheckStatus::Warned || status == CheckStatus::Skipped;
}

const std::vector<CheckInfo>& Checks() {
    // Built on the first call and kept, so every caller sees the table's order and the same
    // CheckInfo objects.
    static const std::vector<CheckInfo> checks = [] {
        std::vector<CheckInfo> infos;
        for (const CheckEntry& entry : CheckTable()) infos.push_back(entry.info);
        return infos;
    }();
    return checks;
}

const CheckInfo* FindCheck(const std::string& name) {
    const CheckEntry* entry = FindEntry(name);
    return entry != nullptr ? &entry->info : nullptr;
}

// An unknown name still yields a result carrying the name and seed, with status Failed.
CheckResult RunCheck(const std::string& library_path, const std::string& check, const ValidationOptions& options) {
    CheckResult result;
    result.name = check;
    result.seed = options.seed;
    // Timing starts before the lookup, so the context's loading of the library counts toward
    // cpu_seconds.
    const double start = ProcessCpuSeconds();
    const CheckEntry* entry = FindEntry(check);
    Outcome outcome{CheckStatus::Failed, "no check is named \"" + check + "\""};
    if (entry != nullptr) {
        try {
            CheckContext context(library_path, options);
            // A check that needs a loaded library fails with the load error rather than running on
            // a context whose library did not load.
            if (entry->precondition == Precondition::LibraryLoaded && !context.Loaded())
                outcome = {CheckStatus::Failed, context.LoadError()};
            else
                outcome = entry->run(context);
        } catch (const std::exception& e) {
            // Any std::exception from building the context or running the check becomes a failure
            // carrying its message.
            outcome = {CheckStatus::Failed, e.what()};
        }
    }
    result.status = outcome.status;
    result.detail = outcome.detail;
    result.cpu_seconds = ProcessCpuSeconds() - start;
    return result;
}

std::vector<CheckResult> Validate(const std::string& library_path, const ValidationOptions& options) {
    std::vector<CheckResult> results;
    std::string failed_gate;
    for (const CheckInfo& check : Checks()) {
        if (!failed_gate.empty()) {
            CheckResult skipped;
            skipped.name = check.name;
            skipped.status = CheckStatus::Skipped;
            skipped.detail = "not run: " + failed_gate + " failed";
            skipped.seed = options.seed;
            results.push_back(skipped);
            continue;
        }
        results.push_back(RunCheck(library_path, check.name, options));
        // Only a Failed gate stops the run; its name is kept, and every later check, gate or not,
        // is recorded as skipped with it.
        if (check.gate && results.back().status == CheckStatus::Failed) failed_gate = check.name;
    }
    return results;
}

}  // namespace tbhost
