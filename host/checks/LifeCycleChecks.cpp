/*
 * Lifecycle checks, each taking a CheckContext and returning an Outcome. A fresh instance must
 * answer idle, fifty instances started on random clocks must each shut down while the others still
 * run, and an instance made with the false argument must survive wild input. Shutdown must also
 * succeed with events still queued, and a thousand create, drive and shutdown cycles must each end
 * with Shutdown answering 1. Each check makes its own instances through the context's module kind,
 * so nothing passes from one check to the next.
 */
#include "host/checks/CheckBodies.h"

#include <stdexcept>

namespace tbhost {
namespace checks {

Outcome IdleAfterCreation(CheckContext& context) {
    if (context.Kind().IsFactory()) return Skip("the factory revision keeps its events in the host");
    std::unique_ptr<HostedModule> module = context.Kind().NewInstance();
    // No Startup is called, so the idle answer is asked of an instance that has done nothing yet.
    return PassIf(module->Dispatch(DISPATCH_IS_IDLE) == 1, "DISPATCH_IS_IDLE answered 0");
}

Outcome ManyInstances(CheckContext& context) {
    std::vector<std::unique_ptr<HostedModule>> instances;
    for (int i = 0; i < 50; ++i) {
        instances.push_back(context.Kind().NewInstance());
        // The null check has to come before the calls below, which go through the pointer; `i`
        // counts from 0, so the first refusal is reported as instance 0.
        if (!instances.back()) return PassIf(false, "instance " + std::to_string(i) + " was refused");
        instances.back()->SetClock(context.RandomNumber());
        instances.back()->Startup();
        instances.back()->RunBlock(64);
    }
    bool shut = true;
    // Even-indexed instances stop first while odd ones run one more block, so one shutdown is seen
    // not to disturb the others. The call comes before `&& shut`, so every instance is still shut
    // down after an earlier one has failed.
    for (size_t i = 0; i < instances.size(); i += 2) shut = instances[i]->Shutdown() == 1 && shut;
    for (size_t i = 1; i < instances.size(); i += 2) instances[i]->RunBlock(32);
    for (size_t i = 1; i < instances.size(); i += 2) shut = instances[i]->Shutdown() == 1 && shut;
    return PassIf(shut, "DISPATCH_SHUTDOWN did not answer 1");
}

Outcome NullHost(CheckContext& context) {
    // This first instance is only tested for being made and is then discarded; the instance from
    // StartedInstance below is the one driven.
    if (!context.Kind().NewInstance(false)) return PassIf(false, "the entry refused a null callback");
    std::unique_ptr<HostedModule> module = context.StartedInstance(0.0f, 0, 0, false);
    context.Drive(*module, 20, InputRange::Wild);
    return PassIf(module->Shutdown() == 1, "DISPATCH_SHUTDOWN did not answer 1");
}

Outcome ShutdownWithEvents(CheckContext& context) {
    std::unique_ptr<HostedModule> module = context.StartedInstance();
    // No block runs after queuing, so Shutdown is reached with these events still pending.
    context.QueueRandomEvents(*module, 100, 1000, InputRange::Wild);
    return PassIf(module->Shutdown() == 1, "DISPATCH_SHUTDOWN did not answer 1");
}

// Every cycle leaves events queued for later than the block it ran.
Outcome LifeCycles(CheckContext& context) {
    const int cycles = 1000;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        std::unique_ptr<HostedModule> module;
        try {
            // Each cycle starts on a random clock; a refusal arrives as std::runtime_error and is
            // reported with the cycle counted from 1.
            module = context.StartedInstance(0.0f, 0, context.RandomNumber());
        } catch (const std::runtime_error& refused) {
            return PassIf(false, "creation " + std::to_string(cycle + 1) + ": " + refused.what());
        }
        context.Drive(*module, 1, InputRange::Finite, 64);
        // `% 16` gives 0..15, so each cycle queues 1 to 16 events.
        context.QueueRandomEvents(*module, 1 + context.RandomNumber() % 16, 100000, InputRange::Finite);
        if (module->Shutdown() != 1)
            return PassIf(false, "DISPATCH_SHUTDOWN did not answer 1 in cycle " + std::to_string(cycle + 1));
    }
    return {CheckStatus::Passed, std::to_string(cycles) + " cycles"};
}

}  // namespace checks
}  // namespace tbhost
