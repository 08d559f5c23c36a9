/*
 * Collects what a plot needs, lane by lane, for a run of m_length samples: each lane's lowest and
 * highest finite sample in each pixel column, plus status and pin-event markers and MIDI words at
 * their samples. AddLane hands out the index that every Add call takes. Anything outside [0,
 * m_length) is dropped. PlotScale then reads a finished lane to pick its vertical scale.
 */
#include "host/tool/plot/Plot.h"

#include "tb_sdk/PinStatus.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tbtool {

std::string PlotStatusName(int32_t status) {
    switch (status) {
    case Static: return "Static";
    case Changed: return "Changed";
    case Streaming: return "Streaming";
    default: return "status " + std::to_string(status);
    }
}

PlotRecorder::PlotRecorder(int64_t length, int32_t sample_rate, const PlotLayout& layout)
    : m_length(length), m_sample_rate(sample_rate), m_layout(layout) {
    // These checks also keep the column arithmetic in AddSamples from dividing by zero.
    if (length < 1) throw std::invalid_argument("a plot needs a run of at least one sample");
    if (sample_rate < 1) throw std::invalid_argument("a plot needs a sample rate of at least 1 Hz");
    if (layout.PlotWidth() < 1) throw std::invalid_argument("the plot is too narrow for its margins");
}

size_t PlotRecorder::AddLane(const std::string& module, const std::string& pin) {
    PlotLane lane;
    lane.title = module + ": " + pin;
    m_lanes.push_back(std::move(lane));
    // -1 stands for no status yet; AddStatus keeps this vector in step with m_lanes.
    m_last_status.push_back(-1);
    return m_lanes.size() - 1;
}

void PlotRecorder::AddSamples(size_t lane, int64_t first, const float* samples, int32_t count) {
    PlotLane& target = m_lanes.at(lane);
    const int32_t columns = m_layout.PlotWidth();
    if (target.low.empty()) {
        // An empty column has low above high, which no sample leaves so.
        target.low.assign(static_cast<size_t>(columns), std::numeric_limits<float>::infinity());
        target.high.assign(static_cast<size_t>(columns), -std::numeric_limits<float>::infinity());
    }
    // Only samples in [0, m_length) count; a block starting before 0 is read from index -first on.
    const int64_t end = std::min<int64_t>(first + count, m_length);
    // Column by column, so that a sample costs a comparison and no division.
    for (int64_t sample = std::max<int64_t>(first, 0); sample < end;) {
        // The next line is the first sample of the next column, rounded up. With m_length 1000 and
        // 300 columns, sample 5 is in column 1, and column 2 starts at (2*1000+299)/300 = 7.
        const int64_t column = sample * columns / m_length;
        const int64_t next_column_start = ((column + 1) * m_length + columns - 1) / columns;
        const int64_t stop = std::min(next_column_start, end);
        float low = target.low[column];
        float high = target.high[column];
        for (; sample < stop; ++sample) {
            const float x = samples[sample - first];
            // A non-finite sample is ignored, so a column of only such samples stays empty.
            if (!std::isfinite(x)) continue;
            low = std::min(low, x);
            high = std::max(high, x);
        }
        target.low[column] = low;
        target.high[column] = high;
    }
}

void PlotRecorder::AddPinEvent(size_t lane, int64_t sample, const std::string& text) {
    if (sample >= 0 && sample < m_length) m_lanes.at(lane).markers.push_back({sample, MarkerKind::PinEvent, text});
}

void PlotRecorder::AddStatus(size_t lane, int64_t sample, int32_t status) {
    // A status equal to the lane's last one adds no marker, so only changes are shown.
    if (sample < 0 || sample >= m_length || m_last_status.at(lane) == status) return;
    m_last_status[lane] = status;
    m_lanes[lane].markers.push_back({sample, MarkerKind::Status, PlotStatusName(status)});
}

void PlotRecorder::AddMidi(size_t lane, int64_t sample, int32_t word) {
    if (sample >= 0 && sample < m_length) m_lanes.at(lane).midi.push_back({sample, word});
}

double PlotScale(const PlotLane& lane) {
    float peak = 0.0f;
    for (size_t c = 0; c < lane.low.size(); ++c) {
        // Empty columns still have low above high and are left out.
        if (lane.low[c] > lane.high[c]) continue;
        peak = std::max(peak, std::max(std::fabs(lane.low[c]), std::fabs(lane.high[c])));
    }
    // A silent or empty lane gets scale 1.
    if (peak == 0.0f) return 1.0;
    // 10, 5, 2, 1, 0.5, ... on the sample scale: the smallest that holds
    // the peak, down to a millionth of a volt. A float peak of 0.05 is a
    // little above the double 0.05 and still fits it.
    double scale = 10.0;
    for (int step = 0; scale * 1e7 > 1.0; ++step) {
        const double next = scale / (step % 3 == 1 ? 2.5 : 2.0);
        // For a peak of 3, 5 is kept and 2 is too small, so the scale is 5.
        if (next * (1.0 + 1e-6) < peak) break;
        scale = next;
    }
    return scale;
}

}  // namespace tbtool
