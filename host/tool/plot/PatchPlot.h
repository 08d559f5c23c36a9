// The picture of a patch run (tbhost patch --plot): the lanes of each
// instance in the patch's order, as InstancePlot plans them, for the
// outputs the patch records. It watches the run as an observer and hands
// every block on to the observer that records the files.
#pragma once

#include "host/patching/Patch.h"
#include "host/tool/plot/InstancePlot.h"
#include "host/tool/plot/Plot.h"
#include "host/tool/patch/PatchPlan.h"

#include <memory>
#include <string>
#include <vector>

namespace tbtool {

class PatchPlot : public tbhost::PatchObserver {
public:
    // Opens the picture file at `path` (--plot), so that a bad name costs no
    // run. `plan` must outlive this; its instances' pins and own plans are
    // read, not their modules. `inputs`: files the picture may not replace.
    PatchPlot(const PatchPlan& plan, const std::string& path, bool all_inputs, const std::vector<std::string>& inputs,
              tbhost::PatchObserver& next);

    void BlockStarted(int64_t first, int32_t count, uint32_t clock) override;
    void Audio(size_t instance, int32_t pin, const float* samples) override;
    void Calls(size_t instance, const std::vector<tbhost::HostCall>& calls) override;

    // Draws what was recorded and puts the file in place.
    void Write();

private:
    tbhost::PatchObserver& m_next;
    PlotRecorder m_recorder;
    PlotFile m_file;
    std::vector<std::unique_ptr<InstancePlot>> m_instances;
    std::vector<std::vector<bool>> m_drawn_audio;  // by instance and pin: an output with a lane
    int64_t m_first = 0;
    int32_t m_count = 0;
    uint32_t m_clock = 0;
};

}  // namespace tbtool
