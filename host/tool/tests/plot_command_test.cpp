// tbhost render --plot, run as a user runs it; the PNG is read back and
// checked where the documented geometry puts the known events and levels.
#include "host/tool/plot/Plot.h"
#include "host/tool/tests/ToolRun.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/stat.h>

namespace {

using tbtool::PlotColour;
using tbtool::PlotLayout;
using tooltest::Lib;
using tooltest::Result;
using tooltest::Scratch;
using tooltest::Tbhost;

// Runs tbhost's render and patch commands with --plot and checks the picture each writes. A PNG is
// loaded through cairo into Picture and probed pixel by pixel at columns and rows that PlotLayout
// computes from sample positions, levels and MIDI numbers. An SVG is parsed with tinyxml2, and its
// lane titles are read from the root's desc element. The refusal test checks that bad plot options
// exit with 2 before any WAV is rendered.
class Picture {
public:
    // The unique_ptr owns the surface and frees it with cairo_surface_destroy. A PNG that fails to
    // load still gives an error surface, so callers check Read before reading the size or the
    // pixels.
    explicit Picture(const std::string& path)
        : m_surface(cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy) {}
    bool Read() const { return cairo_surface_status(m_surface.get()) == CAIRO_STATUS_SUCCESS; }
    int Width() const { return cairo_image_surface_get_width(m_surface.get()); }
    int Height() const { return cairo_image_surface_get_height(m_surface.get()); }
    // True when the pixel is `colour`, to a step of rounding.
    bool Is(int x, int y, const PlotColour& colour) const {
        // The row starts at y times the stride, because cairo may pad a row beyond 4 times the
        // width.
        const unsigned char* row = cairo_image_surface_get_data(m_surface.get()) +
                                   static_cast<size_t>(y) * cairo_image_surface_get_stride(m_surface.get());
        uint32_t pixel;
        // memcpy reads the 32-bit pixel without an aligned load. In native byte order, red sits in
        // bits 16 to 23, green in 8 to 15 and blue in 0 to 7; the alpha byte is ignored.
        std::memcpy(&pixel, row + 4 * x, sizeof pixel);
        // Each channel may miss by one step. For example, wanted 0.5 becomes int(128.0) = 128, so
        // 127 to 129 match.
        const auto near = [](uint32_t channel, double wanted) { return std::abs(int(channel) - int(wanted * 255 + 0.5)) <= 1; };
        return near((pixel >> 16) & 0xFF, colour.red) && near((pixel >> 8) & 0xFF, colour.green) &&
               near(pixel & 0xFF, colour.blue);
    }

private:
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> m_surface;
};

// Two runs whose picture has two lanes: an input stepped at the middle
// sample, then an output that is 0.5 until that sample and 0 from it on.
// thresher passes Input (5 V) while it lies above Threshold; in a patch,
// hushlatch passes what thresher gives it while its gate is closed.
TEST(Plot, DrawsTheStepAtItsColumnAndTheOutputAtItsLevel) {
    const std::string patch = Scratch("plot-patch.toml");
    // hushlatch's gate steps to 5V at sample 2400, the middle of 4800, which matches the render
    // case's step at 24000 of 48000.
    tooltest::WriteBytes(patch,
                         "length = 4800\n"
                         "[[module]]\nname = \"cut\"\nlibrary = \"thresher\"\n"
                         "set = { Input = \"5V\", Threshold = \"1V\" }\n"
                         "[[module]]\nname = \"hold\"\nlibrary = \"hushlatch\"\nconnect = [\"gate\"]\n"
                         "steps = [\"gate=5V@2400\"]\n"
                         "[[wire]]\nfrom = \"cut.Output\"\nto = \"hold.in\"\n"
                         "[[record]]\npins = [\"hold.Output\"]\nfile = \"plot-patch.wav\"\n");
    const std::string png = Scratch("step.png");
    const struct {
        std::vector<std::string> run;
        int64_t length;
        // Only the render case expects a status mark at the step column; the patch case expects
        // none there.
        bool status_at_step;  // thresher's output reports each change
    } cases[] = {
        {{"render", Lib("thresher"), "--length", "48000", "--set", "Input=5V", "--step", "Threshold=8V@24000"},
         48000,
         true},
        {{"patch", patch}, 4800, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.run[0]);
        std::vector<std::string> args = c.run;
        // Both cases write the same PNG path, so each run replaces the previous picture before it
        // is read.
        args.insert(args.end(), {"--plot", png, "-q"});
        const Result result = Tbhost(args);
        ASSERT_EQ(0, result.exit_code) << result.output;
        const Picture picture(png);
        ASSERT_TRUE(picture.Read());
        const PlotLayout layout;
        EXPECT_EQ(picture.Width(), layout.width);
        EXPECT_EQ(picture.Height(), layout.Height(2));

        // The step column is the middle sample: 24000 of 48000, or 2400 of 4800.
        const int step = layout.Column(c.length / 2, c.length);
        // The probe sits two pixels above the bottom of the first lane, clear of the labels at its
        // top.
        const int below_labels = layout.LaneTop(0) + layout.lane_height - 2;
        EXPECT_TRUE(picture.Is(step, below_labels, tbtool::kPinEventColour));
        // Requiring the neighbouring columns not to carry the event colour pins the mark to
        // exactly one column.
        for (int beside : {step - 1, step + 1})
            EXPECT_FALSE(picture.Is(beside, below_labels, tbtool::kPinEventColour));

        // The output peaks at 0.5: its lane is scaled to +-0.5.
        const int high = static_cast<int>(std::floor(layout.LevelRow(1, 0.5, 0.5)));
        const int zero = static_cast<int>(std::floor(layout.LevelRow(1, 0.0, 0.5)));
        // A quarter and three quarters of the length fall before and after the step, where the
        // output should be 0.5 and 0 respectively.
        const int before = layout.Column(c.length / 4, c.length);
        const int after = layout.Column(c.length * 3 / 4, c.length);
        EXPECT_TRUE(picture.Is(before, high, tbtool::kWaveColour));
        EXPECT_FALSE(picture.Is(before, zero, tbtool::kWaveColour));
        EXPECT_TRUE(picture.Is(after, zero, tbtool::kWaveColour));
        EXPECT_FALSE(picture.Is(after, high, tbtool::kWaveColour));
        EXPECT_EQ(c.status_at_step,
                  picture.Is(step, layout.LaneTop(1) + layout.lane_height - 2, tbtool::kStatusColour));
    }
    // Adding --plot leaves the patch's record intact: it still holds all 4800 samples.
    EXPECT_EQ(4800u, tooltest::ReadChannels(Scratch("plot-patch.wav"))[0].size());
}

// sievo passes channel 2 by default: the output lane marks the note
// and the controller at their samples and at the heights of their numbers.
TEST(Plot, MarksMidiAtItsSampleAndNumber) {
    const std::string in = Scratch("plot-notes.mid");
    // Two events are written, at samples 1000 and 3000, both on channel 2, so sievo passes both to
    // its output.
    tooltest::WriteMidiFile(in, {{{1000, 0x643C91}, {3000, 0x4007B1}}}, 48000);
    const std::string png = Scratch("midi.png");
    const Result result =
        Tbhost({"render", Lib("sievo"), "--length", "4000", "--midi", "MIDI In=" + in, "--plot", png, "-q"});
    ASSERT_EQ(0, result.exit_code) << result.output;
    const Picture picture(png);
    ASSERT_TRUE(picture.Read());
    const PlotLayout layout;
    // Only sievo's MIDI output is drawn; its input gets no lane without --plot-inputs.
    ASSERT_EQ(picture.Height(), layout.Height(1));  // MIDI Out alone
    const int note = layout.Column(1000, 4000);
    const int controller = layout.Column(3000, 4000);
    // MIDI rows are rounded to the nearest pixel, whereas the level rows above are floored.
    const int row_60 = static_cast<int>(std::lround(layout.MidiRow(0, 60)));
    const int row_7 = static_cast<int>(std::lround(layout.MidiRow(0, 7)));
    EXPECT_TRUE(picture.Is(note, row_60, tbtool::kMidiColour));
    EXPECT_TRUE(picture.Is(controller, row_7, tbtool::kMidiColour));
    // Each event is also checked as absent at the other event's row, so a mark cannot pass by
    // being tall.
    EXPECT_FALSE(picture.Is(note, row_7, tbtool::kMidiColour));
    EXPECT_FALSE(picture.Is(controller, row_60, tbtool::kMidiColour));
}

TEST(Plot, WritesAnSvgNamingTheLanesWithEveryInputOnRequest) {
    const std::string svg = Scratch("lanes.svg");
    // --plot-inputs adds lanes for hushlatch's inputs, so the titles must include in, gate, Kill
    // value and Mode as well as Output.
    const Result result = Tbhost({"render", Lib("hushlatch"), "--length", "0.1s", "--set", "in=5V", "--step",
                                  "gate=5V@100", "--plot", svg, "--plot-inputs", "-q"});
    ASSERT_EQ(0, result.exit_code) << result.output;
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.LoadFile(svg.c_str()), tinyxml2::XML_SUCCESS) << document.ErrorStr();
    // The lane titles are expected as text in a desc element directly under the SVG root.
    const tinyxml2::XMLElement* description = document.RootElement()->FirstChildElement("desc");
    ASSERT_NE(description, nullptr);
    const std::string titles = description->GetText();
    for (const char* lane : {"hushlatch: in", "hushlatch: gate", "hushlatch: Output", "hushlatch: Kill value",
                             "hushlatch: Mode"})
        EXPECT_TRUE(tooltest::Contains(titles, lane)) << lane << " in " << titles;
}

TEST(Plot, RefusesWhatItCannotDrawBeforeRendering) {
    const std::string jpg = Scratch("plot.jpg");
    const struct {
        std::vector<std::string> options;
        const char* says;
    } cases[] = {
        {{"--plot", jpg}, "name the file .png or .svg"},
        {{"--plot-inputs"}, "--plot"},
        {{"--plot", Scratch("empty.png"), "--length", "0"}, "no samples"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"render", Lib("thresher"), "-o", Scratch("never.wav")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result result = Tbhost(args);
        EXPECT_EQ(2, result.exit_code) << result.output;
        EXPECT_TRUE(tooltest::Contains(result.output, c.says)) << result.output;
        struct stat info;
        // stat failing on never.wav shows that the refusal came before anything was rendered.
        EXPECT_NE(0, stat(Scratch("never.wav").c_str(), &info)) << "rendered for " << c.says;
    }
}

}  // namespace
