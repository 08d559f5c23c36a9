// The check bodies, by topic; each runs one check on a context whose library
// loaded (unless its row in CheckTable.cpp says otherwise) and answers its
// outcome. A body may throw: the run reports the exception as a failure.
#pragma once

#include "host/checks/CheckContext.h"
#include "host/checks/CheckOutcome.h"

namespace tbhost {
namespace checks {

// The library and its entries: LibraryChecks.cpp.
Outcome LibraryLoads(CheckContext& context);
Outcome OneRevision(CheckContext& context);
Outcome Record(CheckContext& context);
Outcome FactoryEntries(CheckContext& context);
Outcome LoadUnload(CheckContext& context);

// The module's and its pins' descriptions: DescriptionChecks.cpp.
Outcome ModuleDescription(CheckContext& context);
Outcome PinDescriptions(CheckContext& context);
Outcome NoPinBelowZero(CheckContext& context);

// Creating, starting and shutting down instances: LifeCycleChecks.cpp.
Outcome IdleAfterCreation(CheckContext& context);
Outcome ManyInstances(CheckContext& context);
Outcome NullHost(CheckContext& context);
Outcome ShutdownWithEvents(CheckContext& context);
Outcome LifeCycles(CheckContext& context);

// Processing calls and what they write: ProcessingChecks.cpp.
Outcome RandomDriving(CheckContext& context);
Outcome FiniteOutputs(CheckContext& context);
Outcome DenormalOutputs(CheckContext& context);
Outcome OutputsWritten(CheckContext& context);
Outcome MidiBurst(CheckContext& context);
Outcome FileNamePins(CheckContext& context);

// Seeded scripts rendered two ways that must agree: ScriptedChecks.cpp.
Outcome BlockSplit(CheckContext& context);
Outcome Determinism(CheckContext& context);
Outcome ClockWrap(CheckContext& context);

// The host's floating-point state and stack: HostConditionChecks.cpp.
Outcome HostFloatStateKept(CheckContext& context);
Outcome HostStackOffsets(CheckContext& context);

// Time and memory in processing calls: TimingChecks.cpp.
Outcome RealTime(CheckContext& context);
Outcome Allocations(CheckContext& context);

}  // namespace checks
}  // namespace tbhost
