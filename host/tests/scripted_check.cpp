// Runs the seeded property scripts on module libraries, for scripts/stress
// and to replay a failing seed:
//   scripted_check [--seed N] [--count K] LIBRARY...
// runs every check with seeds N .. N+K-1 on each library, prints each
// failure with the command that replays it, and ends with the number of
// scripts run. Exit status 1 when any failed, 2 on bad arguments.
#include "host/checks/ScriptedRun.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool ParseCount(const char* text, unsigned long* value) {
    char* end = nullptr;
    *value = std::strtoul(text, &end, 10);
    return end != text && *end == '\0';
}

int Usage(const char* reason) {
    std::fprintf(stderr, "scripted_check: %s\nusage: scripted_check [--seed N] [--count K] LIBRARY...\n", reason);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long seed = 1, count = 1;
    std::vector<std::string> libraries;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--seed" || arg == "--count") && i + 1 < argc) {
            if (!ParseCount(argv[++i], arg == "--seed" ? &seed : &count))
                return Usage((arg + " takes a whole number, not \"" + argv[i] + "\"").c_str());
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage(("unknown option " + arg).c_str());
        } else {
            libraries.push_back(arg);
        }
    }
    if (libraries.empty()) return Usage("no module library named");
    const tbhost::ScriptedCheck checks[] = {tbhost::ScriptedCheck::BlockSplit, tbhost::ScriptedCheck::Determinism,
                                            tbhost::ScriptedCheck::ClockWrap};
    unsigned long scripts = 0, failures = 0;
    for (unsigned long k = 0; k < count; ++k) {
        const uint32_t s = static_cast<uint32_t>(seed + k);
        for (const std::string& library : libraries)
            for (tbhost::ScriptedCheck check : checks) {
                const tbhost::ScriptedVerdict verdict = tbhost::RunScriptedCheck(library, check, s);
                ++scripts;
                if (verdict.passed) continue;
                ++failures;
                std::printf("FAIL %s: %s\n  replay: %s --seed %u %s\n", library.c_str(), verdict.reason.c_str(),
                            argv[0], s, library.c_str());
            }
    }
    std::printf("%lu scripts, %lu failed\n", scripts, failures);
    return failures == 0 ? 0 : 1;
}
