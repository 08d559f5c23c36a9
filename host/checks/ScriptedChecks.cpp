#include "host/checks/CheckBodies.h"
#include "host/checks/ScriptedRun.h"

#include <algorithm>

namespace tbhost {
namespace checks {

namespace {

// The scripts of a check follow from the run's seed: one per 100 random
// blocks asked for, at least one.
Outcome ScriptsAgree(CheckContext& context, ScriptedCheck check) {
    const int32_t scripts = std::max(1, context.Options().random_blocks / 100);
    ScriptedVerdict verdict{true, std::string()};
    for (int32_t k = 0; k < scripts && verdict.passed; ++k)
        verdict = RunScriptedCheck(context.Kind(), check, context.Options().seed + static_cast<uint32_t>(k));
    if (!verdict.passed) return PassIf(false, verdict.reason);
    return {CheckStatus::Passed, std::to_string(scripts) + " script(s) alike, the last: " + verdict.reason};
}

}  // namespace

Outcome BlockSplit(CheckContext& context) {
    return ScriptsAgree(context, ScriptedCheck::BlockSplit);
}

Outcome Determinism(CheckContext& context) {
    return ScriptsAgree(context, ScriptedCheck::Determinism);
}

Outcome ClockWrap(CheckContext& context) {
    return ScriptsAgree(context, ScriptedCheck::ClockWrap);
}

}  // namespace checks
}  // namespace tbhost
