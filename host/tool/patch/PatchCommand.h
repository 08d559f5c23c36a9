// `tbhost patch FILE`: runs module instances wired together as the host
// runs them, from a patch file (docs/patch.md), and records the outputs it
// names.
//
// Native libraries are loaded into tbhost by default, unlike render: there
// a wire's buffer is shared, so that a patch costs what it costs in the
// host. --isolate serves them from runners instead, each input wired to them
// then getting a copy.
#pragma once

#include "host/tool/patch/PatchPlan.h"

#include <ostream>

namespace tbtool {

// Throws UsageError (PatchError with the file and line) for a patch that
// cannot run as written, before anything runs; std::runtime_error when a
// module fails or an output sample is not finite (after the summary);
// RenderInterrupted after the summary when a signal stopped the run.
void RunPatch(const PatchRequest& request, std::ostream& summary);

}  // namespace tbtool
