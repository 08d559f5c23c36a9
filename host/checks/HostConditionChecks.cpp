#include "host/checks/CheckBodies.h"

#include <algorithm>

namespace tbhost {
namespace checks {

namespace {

// Random blocks and events with wild values: NaN, infinities, huge values,
// signed zeros and denormals. A call that leaves the host's state changed
// throws; a trap ends the check's process.
Outcome DriveWild(CheckContext& context, int32_t blocks) {
    std::unique_ptr<HostedModule> module = context.StartedInstance();
    context.Drive(*module, blocks, InputRange::Wild);
    return PassIf(module->Shutdown() == 1, "DISPATCH_SHUTDOWN did not answer 1");
}

}  // namespace

Outcome HostFloatStateKept(CheckContext& context) {
    HostConditions strict;
    strict.float_state = HostFloatState::Strict;
    context.SetConditions(strict);
    return DriveWild(context, context.Options().random_blocks);
}

Outcome HostStackOffsets(CheckContext& context) {
    if (!StackOffsetsApply())
        return Skip("only a 32-bit x86 host calls with a stack off alignment; this is a " +
                    std::to_string(8 * sizeof(void*)) + "-bit build");
    HostConditions offset = context.Conditions();
    for (int32_t bytes : {4, 8, 12}) {
        offset.stack_offset = bytes;
        context.SetConditions(offset);
        const Outcome outcome = DriveWild(context, std::max(1, context.Options().random_blocks / 3));
        if (outcome.status != CheckStatus::Passed)
            return {outcome.status, "stack +" + std::to_string(bytes) + ": " + outcome.detail};
    }
    return PassIf(true, std::string());
}

}  // namespace checks
}  // namespace tbhost
