#include "host/tool/plot/PlotHostCalls.h"

namespace tbtool {

void PlotOutputCalls(PlotRecorder& recorder, const std::map<int32_t, size_t>& lanes,
                     const std::vector<tbhost::HostCall>& calls, int64_t first, uint32_t first_clock) {
    for (const tbhost::HostCall& call : calls) {
        if (call.opcode != HOST_OUTPUT_STATUS && call.opcode != HOST_OUTPUT_MIDI) continue;
        const auto lane = lanes.find(call.index);
        if (lane == lanes.end()) continue;
        // The clock wraps at 2^32; its distance from the block's first clock
        // does not, for any clock inside or near the block.
        const int64_t sample =
            first + static_cast<int32_t>(static_cast<uint32_t>(call.ptr) - first_clock);
        if (call.opcode == HOST_OUTPUT_STATUS)
            recorder.AddStatus(lane->second, sample, call.value);
        else
            recorder.AddMidi(lane->second, sample, call.value);
    }
}

}  // namespace tbtool
