// Pictures of a run: one lane per pin, each holding the pin's waveform as
// min/max per pixel column, its MIDI messages as note/CC marks and its
// markers (pin events, status changes) at their samples, above a time axis
// in seconds and samples. A run feeds the recorder block by block, so a
// long render keeps only two values per column and lane.
//
// Geometry (PlotLayout, in pixels, origin top left): lane i spans the rows
// [top + i * (lane_height + lane_gap), ... + lane_height); sample s of a run
// of `length` samples falls in column left + s * PlotWidth() / length
// (integer division), so that the run fills PlotWidth() columns exactly. An
// audio lane is scaled to the smallest of 10, 5, 2, 1, 0.5, 0.2, 0.1 ... on
// the sample scale (1.0 is 10 V) that holds its peak: a level v is drawn at
// row LevelRow(lane, v, scale), the scale's ends a tenth of the half-height
// inside the lane's edges. A MIDI message is a mark centred on its column
// and on row MidiRow(lane, its first data byte). A marker is a vertical line of one pixel in
// its kind's colour across its lane at its sample's column.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace tbtool {

class OutputFile;

struct PlotLayout {
    int32_t width = 1200;  // the whole picture
    int32_t left = 170;    // lane titles and scale left of the plot area
    int32_t right = 20;
    int32_t top = 10;
    int32_t lane_height = 110;
    int32_t lane_gap = 14;
    int32_t axis_height = 46;  // the time axis below the last lane

    int32_t PlotWidth() const { return width - left - right; }
    int32_t LaneTop(size_t lane) const { return top + static_cast<int32_t>(lane) * (lane_height + lane_gap); }
    int32_t Height(size_t lanes) const { return LaneTop(lanes) + axis_height; }
    // The column a sample is drawn in, for a run of `length` samples.
    int32_t Column(int64_t sample, int64_t length) const {
        return left + static_cast<int32_t>(sample * PlotWidth() / length);
    }
    // The row of a MIDI mark for note or controller `number` (0 .. 127),
    // from the lane's foot (0) to its head (127), 4 pixels inside them.
    double MidiRow(size_t lane, int32_t number) const {
        return LaneTop(lane) + lane_height - 4 - number * (lane_height - 8) / 127.0;
    }
    // The row of level `value` in an audio lane scaled to +-`scale`.
    double LevelRow(size_t lane, double value, double scale) const {
        return LaneTop(lane) + lane_height * 0.5 * (1.0 - 0.9 * value / scale);
    }
};

struct PlotColour {
    double red, green, blue;
};

const PlotColour kWaveColour = {0.10, 0.35, 0.65};
const PlotColour kPinEventColour = {0.90, 0.45, 0.00};
const PlotColour kStatusColour = {0.60, 0.10, 0.60};
const PlotColour kMidiColour = {0.10, 0.55, 0.20};

enum class MarkerKind { PinEvent, Status };

struct PlotMarker {
    int64_t sample;
    MarkerKind kind;
    std::string label;  // "Threshold = 5 V", "Streaming"
};

struct PlotMidi {
    int64_t sample;
    int32_t word;  // status | data1 << 8 | data2 << 16
};

// What one lane holds when the run has ended.
struct PlotLane {
    std::string title;           // "thresher: Threshold"
    std::vector<float> low;      // per column of the plot area; empty when no samples were fed
    std::vector<float> high;     // low > high in a column no sample fell in
    std::vector<PlotMarker> markers;  // in the order they came
    std::vector<PlotMidi> midi;
};

// "Static", "Changed", "Streaming", or "status N".
std::string PlotStatusName(int32_t status);

// Gathers a run's lanes. Samples are counted from the run's first one;
// anything at or past `length` is left out. Feeding costs no allocation
// once a lane exists, but markers and MIDI messages are kept one by one.
class PlotRecorder {
public:
    // `length` samples at `sample_rate`, over `layout.PlotWidth()` columns.
    // Throws std::invalid_argument for a length, rate or width below 1.
    PlotRecorder(int64_t length, int32_t sample_rate, const PlotLayout& layout = PlotLayout());

    // A lane titled "module: pin"; answers its index.
    size_t AddLane(const std::string& module, const std::string& pin);
    // `count` samples of a lane's waveform, from sample `first` on; not
    // finite samples are left out.
    void AddSamples(size_t lane, int64_t first, const float* samples, int32_t count);
    void AddPinEvent(size_t lane, int64_t sample, const std::string& text);
    // Only a change is kept: the lane's first status, and each one that
    // differs from the one before.
    void AddStatus(size_t lane, int64_t sample, int32_t status);
    void AddMidi(size_t lane, int64_t sample, int32_t word);

    const std::vector<PlotLane>& Lanes() const { return m_lanes; }
    int64_t Length() const { return m_length; }
    int32_t SampleRate() const { return m_sample_rate; }
    const PlotLayout& Layout() const { return m_layout; }

private:
    int64_t m_length;
    int32_t m_sample_rate;
    PlotLayout m_layout;
    std::vector<PlotLane> m_lanes;
    std::vector<int32_t> m_last_status;  // by lane; -1 before the first
};

// The scale an audio lane is drawn at (see the geometry above); 1.0 for a
// lane without samples or with only zeros.
double PlotScale(const PlotLane& lane);

// A picture file: PNG or SVG by the name's extension (.png, .svg, either
// case). Opened before the run, so that a bad name costs no run; written
// beside the target and renamed into place by Write. Throws UsageError for
// another extension or a target OutputFile refuses; `option` names the
// option in errors and `inputs` are the command's input files.
class PlotFile {
public:
    PlotFile(const std::string& option, const std::string& path, const std::vector<std::string>& inputs);
    ~PlotFile();
    PlotFile(const PlotFile&) = delete;
    PlotFile& operator=(const PlotFile&) = delete;

    // Draws the recorder's lanes into the file and puts it in place; throws
    // std::runtime_error with cairo's or the system's reason.
    void Write(const PlotRecorder& recorder);
    const std::string& Name() const;

private:
    bool m_svg;
    std::unique_ptr<OutputFile> m_file;
};

}  // namespace tbtool
