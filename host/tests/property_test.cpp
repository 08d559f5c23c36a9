// Seeded property scripts on the five module libraries: the block split,
// a second run and the clock's 32-bit wrap change nothing the module
// produces. A few fixed seeds; scripts/stress runs fresh ones.
#include "host/checks/ScriptedRun.h"
#include "host/loading/ModuleLibrary.h"

#include <gtest/gtest.h>

namespace {

const char* const kModules[] = {"hushlatch", "thresher", "sievo", "fanrout", "reelix"};
const tbhost::ScriptedCheck kChecks[] = {tbhost::ScriptedCheck::BlockSplit, tbhost::ScriptedCheck::Determinism,
                                         tbhost::ScriptedCheck::ClockWrap};
const uint32_t kSeeds[] = {1, 2, 3, 4, 5, 6};

std::string LibraryPath(const std::string& module) {
    return tbhost::ExecutableDirectory() + tbhost::LibraryFileName(module);
}

}  // namespace

TEST(ScriptedProperties, HoldForEveryModule) {
    for (const char* module : kModules)
        for (tbhost::ScriptedCheck check : kChecks)
            for (uint32_t seed : kSeeds) {
                const tbhost::ScriptedVerdict verdict = tbhost::RunScriptedCheck(LibraryPath(module), check, seed);
                EXPECT_TRUE(verdict.passed) << module << ": " << verdict.reason;
            }
}
