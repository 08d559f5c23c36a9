#include "host/tool/plot/PlotDrawing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace tbtool {

namespace {

const PlotColour kText = {0.15, 0.15, 0.15};
const PlotColour kLaneBackground = {0.96, 0.96, 0.96};
const PlotColour kGrid = {0.80, 0.80, 0.80};
// Labels closer than this to the last one drawn in a lane are left out, so
// that dense events stay readable; their marks are still drawn.
const int32_t kLabelSpacing = 36;

void SetColour(cairo_t* cr, const PlotColour& colour) {
    cairo_set_source_rgb(cr, colour.red, colour.green, colour.blue);
}

void FillRectangle(cairo_t* cr, double x, double y, double width, double height, const PlotColour& colour) {
    SetColour(cr, colour);
    cairo_rectangle(cr, x, y, width, height);
    cairo_fill(cr);
}

void Text(cairo_t* cr, double x, double y, double size, const std::string& text, const PlotColour& colour,
          bool bold = false) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    SetColour(cr, colour);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
}

double TextWidth(cairo_t* cr, double size, const std::string& text) {
    cairo_set_font_size(cr, size);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    return extents.x_advance;
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The title and the scale in the left margin, clipped to it.
void DrawLaneHeading(cairo_t* cr, const PlotLayout& layout, size_t index, const PlotLane& lane) {
    const int32_t top = layout.LaneTop(index);
    cairo_save(cr);
    cairo_rectangle(cr, 0, top, layout.left - 8, layout.lane_height);
    cairo_clip(cr);
    Text(cr, 8, top + 16, 12, lane.title, kText, true);
    if (!lane.low.empty()) {
        const std::string volts = Number(PlotScale(lane) * 10.0);
        Text(cr, 8, top + 32, 10, "\u00b1" + volts + " V", kText);
    } else if (!lane.midi.empty()) {
        Text(cr, 8, top + 32, 10, "MIDI: note/CC 0-127", kText);
    }
    cairo_restore(cr);
}

void DrawWave(cairo_t* cr, const PlotLayout& layout, size_t index, const PlotLane& lane) {
    if (lane.low.empty()) return;
    const double scale = PlotScale(lane);
    FillRectangle(cr, layout.left, std::floor(layout.LevelRow(index, 0.0, scale)), layout.PlotWidth(), 1, kGrid);
    for (size_t c = 0; c < lane.low.size(); ++c) {
        if (lane.low[c] > lane.high[c]) continue;
        const double from = std::floor(layout.LevelRow(index, lane.high[c], scale));
        const double to = std::floor(layout.LevelRow(index, lane.low[c], scale));
        FillRectangle(cr, layout.left + static_cast<double>(c), from, 1, to - from + 1, kWaveColour);
    }
}

// A mark per message at the height of its first data byte (the note or the
// controller): a filled square for a note on, an open one for a note off, a
// diamond for a control change, a tick at the foot for anything else.
void DrawMidi(cairo_t* cr, const PlotLayout& layout, size_t index, const PlotLane& lane, int64_t length) {
    const int32_t top = layout.LaneTop(index);
    int32_t last_label = -kLabelSpacing;
    for (const PlotMidi& message : lane.midi) {
        const int32_t kind = message.word & 0xF0;
        const int32_t data1 = (message.word >> 8) & 0x7F;
        const int32_t data2 = (message.word >> 16) & 0x7F;
        const double x = layout.Column(message.sample, length) + 0.5;
        const double y = layout.MidiRow(index, data1);
        SetColour(cr, kMidiColour);
        std::string label;
        if (kind == 0x90 && data2 > 0) {
            cairo_rectangle(cr, x - 2, y - 2, 4, 4);
            cairo_fill(cr);
            label = Number(data1);
        } else if (kind == 0x80 || kind == 0x90) {
            cairo_rectangle(cr, x - 1.5, y - 1.5, 3, 3);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
        } else if (kind == 0xB0) {
            cairo_move_to(cr, x, y - 3);
            cairo_line_to(cr, x + 3, y);
            cairo_line_to(cr, x, y + 3);
            cairo_line_to(cr, x - 3, y);
            cairo_close_path(cr);
            cairo_fill(cr);
            label = "cc" + Number(data1) + "=" + Number(data2);
        } else {
            cairo_rectangle(cr, x - 0.5, top + layout.lane_height - 6, 1, 6);
            cairo_fill(cr);
        }
        if (!label.empty() && x - last_label >= kLabelSpacing) {
            Text(cr, x + 4, y + 3, 9, label, kMidiColour);
            last_label = static_cast<int32_t>(x);
        }
    }
}

// A line across the lane at the marker's column. Markers of one kind in one
// column share a label ("Changed, Streaming"); the labels step down through
// three rows so that neighbours overlap less.
void DrawMarkers(cairo_t* cr, const PlotLayout& layout, size_t index, const PlotLane& lane, int64_t length) {
    const int32_t top = layout.LaneTop(index);
    int32_t last_label = -kLabelSpacing;
    int row = 0;
    for (size_t m = 0; m < lane.markers.size();) {
        const PlotMarker& marker = lane.markers[m];
        const PlotColour& colour = marker.kind == MarkerKind::PinEvent ? kPinEventColour : kStatusColour;
        const int32_t x = layout.Column(marker.sample, length);
        FillRectangle(cr, x, top, 1, layout.lane_height, colour);
        std::string label = marker.label;
        for (++m; m < lane.markers.size() && lane.markers[m].kind == marker.kind &&
                  layout.Column(lane.markers[m].sample, length) == x;
             ++m)
            label += ", " + lane.markers[m].label;
        if (x - last_label < kLabelSpacing / 3) continue;
        Text(cr, x + 3, top + 11 + 11 * row, 9, label, colour);
        row = (row + 1) % 3;
        last_label = x;
    }
}

// A step of 1, 2 or 5 times a power of ten that gives about eight ticks.
double TickStep(double seconds) {
    const double rough = seconds / 8.0;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double factor : {1.0, 2.0, 5.0})
        if (factor * power >= rough) return factor * power;
    return 10.0 * power;
}

void DrawTimeAxis(cairo_t* cr, const PlotLayout& layout, size_t lanes, int64_t length, int32_t rate) {
    const int32_t y = layout.LaneTop(lanes) - layout.lane_gap + 4;
    FillRectangle(cr, layout.left, y, layout.PlotWidth(), 1, kText);
    Text(cr, 8, y + 16, 10, "time (s)", kText);
    Text(cr, 8, y + 30, 10, "(samples)", kText);
    const double seconds = static_cast<double>(length) / rate;
    const double step = TickStep(seconds);
    for (int64_t k = 0; k * step <= seconds * (1.0 + 1e-12); ++k) {
        const int64_t sample = std::min<int64_t>(std::llround(k * step * rate), length);
        const int32_t x = sample == length ? layout.left + layout.PlotWidth() : layout.Column(sample, length);
        FillRectangle(cr, x, y, 1, 5, kText);
        const std::string time = Number(k * step) + " s";
        const std::string samples = std::to_string(sample);
        Text(cr, x - TextWidth(cr, 10, time) / 2, y + 16, 10, time, kText);
        Text(cr, x - TextWidth(cr, 9, samples) / 2, y + 30, 9, samples, kText);
    }
}

}  // namespace

void DrawPlot(cairo_t* cr, const PlotRecorder& recorder) {
    const PlotLayout& layout = recorder.Layout();
    const std::vector<PlotLane>& lanes = recorder.Lanes();
    // Whole-pixel rectangles stay whole pixels, so that a read-back finds a
    // mark at its column and nowhere beside it.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    FillRectangle(cr, 0, 0, layout.width, layout.Height(lanes.size()), {1.0, 1.0, 1.0});
    for (size_t i = 0; i < lanes.size(); ++i) {
        FillRectangle(cr, layout.left, layout.LaneTop(i), layout.PlotWidth(), layout.lane_height, kLaneBackground);
        DrawLaneHeading(cr, layout, i, lanes[i]);
        DrawWave(cr, layout, i, lanes[i]);
        DrawMidi(cr, layout, i, lanes[i], recorder.Length());
        DrawMarkers(cr, layout, i, lanes[i], recorder.Length());
    }
    DrawTimeAxis(cr, layout, lanes.size(), recorder.Length(), recorder.SampleRate());
}

}  // namespace tbtool
