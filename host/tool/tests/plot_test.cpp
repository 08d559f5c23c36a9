// The plot's recorder and files, fed by hand: how blocks reduce to columns,
// which statuses are kept, the lane scale, and what the files hold.
#include "host/tool/UsageError.h"
#include "host/tool/plot/Plot.h"
#include "tb_sdk/PinStatus.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace tbtool {
namespace {

// A layout whose plot area is `columns` columns wide.
PlotLayout Columns(int32_t columns) {
    // The margins keep their defaults and the width grows by `columns`, so the area between them
    // is exactly that wide. Columns(0) leaves only the margins, which the recorder refuses.
    PlotLayout layout;
    layout.width = layout.left + layout.right + columns;
    return layout;
}

// Feeds `samples` in blocks of the given lengths, in turn.
PlotLane Fed(const std::vector<float>& samples, int64_t length, int32_t columns, const std::vector<int32_t>& blocks) {
    // Every lane made here is titled "m: out" and recorded at 48000 Hz; only the length and the
    // number of columns vary.
    PlotRecorder recorder(length, 48000, Columns(columns));
    const size_t lane = recorder.AddLane("m", "out");
    int64_t first = 0;
    // The block lengths repeat in turn through b % blocks.size(), and the last block is cut to
    // what remains. For example, 7 samples fed as {3, 1, 2} go in as 3, 1, 2, 1.
    for (size_t b = 0; first < static_cast<int64_t>(samples.size()); ++b) {
        const int32_t count = std::min<int32_t>(blocks[b % blocks.size()], static_cast<int32_t>(samples.size() - first));
        // `first` is the run's index of the block's first sample, so each block lands where it
        // would in one long feed.
        recorder.AddSamples(lane, first, samples.data() + first, count);
        first += count;
    }
    // The lane is returned by value, because the recorder it lives in goes out of scope here.
    return recorder.Lanes()[lane];
}

TEST(PlotRecorder, ReducesEachColumnToItsSamplesMinimumAndMaximumForAnySplit) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<float> samples;
        int64_t length;
        int32_t columns;
        std::vector<float> low, high;
    };
    // In each case `low` and `high` list the expected minimum and maximum of each column. Samples
    // at or past `length` and samples that are not finite must not move them.
    const Case cases[] = {
        {"two samples a column", {1, -2, 3, 4, -5, 0.5f}, 6, 3, {-2, 3, -5}, {1, 4, 0.5f}},
        // Column c holds the samples s with s * 3 / 7 == c.
        {"columns of unequal counts", {0, 1, 2, 3, 4, 5, 6}, 7, 3, {0, 3, 5}, {2, 4, 6}},
        {"samples past the length left out", {1, 2, 9, 9}, 2, 2, {1, 2}, {1, 2}},
        {"not finite samples left out", {nan, 1, -INFINITY, 2}, 4, 2, {1, 2}, {1, 2}},
    };
    for (const Case& c : cases) {
        // The same samples are fed as one block of 64, one sample at a time, and in cycling blocks
        // of 3, 1 and 2. Every split must give the same columns.
        for (const std::vector<int32_t>& blocks : {std::vector<int32_t>{64}, {1}, {3, 1, 2}}) {
            // The trace names the case and the first block length, so a failing split can be told
            // apart.
            SCOPED_TRACE(std::string(c.what) + ", blocks from " + std::to_string(blocks[0]));
            const PlotLane lane = Fed(c.samples, c.length, c.columns, blocks);
            EXPECT_EQ(lane.low, c.low);
            EXPECT_EQ(lane.high, c.high);
        }
    }
}

// The two samples go to columns 0 and 2 of five. A column that no sample reached reads with low
// above high, which is how columns 1, 3 and 4 are told apart from filled ones.
TEST(PlotRecorder, LeavesColumnsNoSampleFellInEmptyAndLanesWithoutSamplesWithoutWave) {
    PlotRecorder recorder(2, 48000, Columns(5));
    const size_t wave = recorder.AddLane("m", "out");
    const size_t events = recorder.AddLane("m", "in");
    const float samples[] = {0.25f, -0.25f};
    recorder.AddSamples(wave, 0, samples, 2);
    // This lane gets only a pin event, so it never has columns of levels.
    recorder.AddPinEvent(events, 1, "in = 1 V");
    const PlotLane& lane = recorder.Lanes()[wave];
    for (size_t c : {1, 3, 4}) EXPECT_GT(lane.low[c], lane.high[c]) << "column " << c;
    EXPECT_EQ(lane.low[2], -0.25f);
    EXPECT_TRUE(recorder.Lanes()[events].low.empty());
    // A lane's title joins the two names given to AddLane with ": ".
    EXPECT_EQ(recorder.Lanes()[events].title, "m: in");
}

// A repeat of the current status is dropped, so 10 and 30 add nothing. An unknown value is
// labelled with its number. Everything at sample 100, the run's length, lies outside the run; 99
// is its last sample.
TEST(PlotRecorder, KeepsOnlyStatusChangesAndMarksInsideTheRun) {
    PlotRecorder recorder(100, 48000);
    const size_t lane = recorder.AddLane("m", "out");
    recorder.AddStatus(lane, 0, Static);
    recorder.AddStatus(lane, 10, Static);
    recorder.AddStatus(lane, 20, Streaming);
    recorder.AddStatus(lane, 30, Streaming);
    recorder.AddStatus(lane, 40, 7);
    recorder.AddStatus(lane, 100, Static);  // past the end
    recorder.AddPinEvent(lane, 100, "late");
    recorder.AddMidi(lane, 100, 0x403C90);
    recorder.AddMidi(lane, 99, 0x403C90);
    const PlotLane& kept = recorder.Lanes()[lane];
    ASSERT_EQ(kept.markers.size(), 3u);
    EXPECT_EQ(kept.markers[0].label, "Static");
    EXPECT_EQ(kept.markers[1].sample, 20);
    EXPECT_EQ(kept.markers[1].label, "Streaming");
    EXPECT_EQ(kept.markers[2].label, "status 7");
    ASSERT_EQ(kept.midi.size(), 1u);
    EXPECT_EQ(kept.midi[0].sample, 99);
}

// A run of zero samples, a rate of zero and a plot area zero columns wide are each refused with
// invalid_argument.
TEST(PlotRecorder, RefusesAnEmptyRun) {
    EXPECT_THROW(PlotRecorder(0, 48000), std::invalid_argument);
    EXPECT_THROW(PlotRecorder(10, 0), std::invalid_argument);
    EXPECT_THROW(PlotRecorder(10, 48000, Columns(0)), std::invalid_argument);
}

// The scale is the smallest value of the form 1, 2 or 5 times a power of ten that is at least the
// peak's magnitude. A peak of 0 gives 1, -0.3 gives 0.5, 0.11 gives 0.2, and 0.05 is kept as it
// is.
TEST(PlotScale, IsTheSmallestStepOfOneTwoFiveThatHoldsThePeak) {
    const struct {
        float peak;
        double scale;
    } cases[] = {{0.0f, 1.0}, {1.0f, 1.0}, {0.3f, 0.5}, {-0.3f, 0.5}, {0.11f, 0.2}, {0.05f, 0.05}, {3.0f, 5.0},
                 {0.0009f, 0.001}};
    for (const auto& c : cases) {
        // There are four columns of four samples. Only samples 0 and 1 are given, a zero and the
        // peak, so the peak decides the scale.
        PlotRecorder recorder(4, 48000, Columns(4));
        const size_t lane = recorder.AddLane("m", "out");
        const float samples[] = {0.0f, c.peak};
        recorder.AddSamples(lane, 0, samples, 2);
        // The tolerance is relative, because steps such as 0.05 or 0.001 have no exact binary
        // form.
        EXPECT_NEAR(PlotScale(recorder.Lanes()[lane]), c.scale, c.scale * 1e-9) << "peak " << c.peak;
    }
}

std::string Scratch(const std::string& name) {
    // Every scratch file lies in the test framework's temporary folder with a common prefix. The
    // same name refers to the same path across tests.
    return ::testing::TempDir() + "plot_test_" + name;
}

bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

TEST(PlotFile, RefusesAnotherPictureFormatBeforeCreatingAnything) {
    // These paths have a wrong extension, no extension, .png not at the end, and .png as a folder
    // rather than the file.
    for (const char* name : {"x.jpg", "x", "x.png.txt", "dir.png/x"}) {
        const std::string path = Scratch(name);
        try {
            PlotFile file("--plot", path, {});
            ADD_FAILURE() << name << " was taken";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(".png or .svg"), std::string::npos) << e.what();
        }
        // The file must not exist after the refusal, so the check runs before anything is created.
        EXPECT_FALSE(Exists(path));
    }
}

TEST(PlotFile, WritesAnSvgThatParsesAndNamesItsLanes) {
    // An upper-case extension is accepted. The file from any earlier run is removed, so the load
    // below reads only what this run writes.
    const std::string path = Scratch("lanes.SVG");
    std::remove(path.c_str());
    PlotRecorder recorder(480, 48000);
    const size_t out = recorder.AddLane("thresher", "Out");
    // This title holds XML's special characters. The file parses only if they are escaped, and
    // GetText must give them back unchanged.
    recorder.AddLane("thresher", "Threshold <&>");
    std::vector<float> ramp(480);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 480.0f;
    recorder.AddSamples(out, 0, ramp.data(), 480);
    recorder.AddStatus(out, 0, Streaming);
    {
        PlotFile file("--plot", path, {});
        file.Write(recorder);
    }
    tinyxml2::XMLDocument svg;
    ASSERT_EQ(svg.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS) << svg.ErrorStr();
    ASSERT_NE(svg.RootElement(), nullptr);
    EXPECT_STREQ(svg.RootElement()->Name(), "svg");
    const tinyxml2::XMLElement* description = svg.RootElement()->FirstChildElement("desc");
    ASSERT_NE(description, nullptr);
    const std::string text = description->GetText();
    EXPECT_NE(text.find("thresher: Out"), std::string::npos) << text;
    EXPECT_NE(text.find("thresher: Threshold <&>"), std::string::npos) << text;
}

TEST(PlotFile, LeavesTheExistingFileAloneWhenNotWritten) {
    const std::string path = Scratch("kept.png");
    std::ofstream(path) << "earlier";
    { PlotFile file("--plot", path, {}); }
    std::ifstream in(path);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "earlier");
}

}  // namespace
}  // namespace tbtool
