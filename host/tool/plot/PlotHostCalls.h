// What a module told its host in a block, onto a plot: the statuses and the
// MIDI messages its outputs sent, at the samples of their clocks.
#pragma once

#include "host/hosting/HostedModule.h"
#include "host/tool/plot/Plot.h"

#include <map>
#include <vector>

namespace tbtool {

// `calls` are one block's requests of one module whose block starts at
// sample `first`, clock `first_clock`; `lanes` gives the lane of each
// output pin that has one (others are left out).
void PlotOutputCalls(PlotRecorder& recorder, const std::map<int32_t, size_t>& lanes,
                     const std::vector<tbhost::HostCall>& calls, int64_t first, uint32_t first_clock);

}  // namespace tbtool
