// The conformance battery on the five module libraries and on broken ones.
#include "host/checks/BlockTimes.h"
#include "host/checks/Validator.h"
#include "host/loading/ModuleLibrary.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Module libraries are looked up in the test executable's own directory, under the platform's
// library file name for each module.
std::string LibraryPath(const std::string& module) {
    return tbhost::ExecutableDirectory() + tbhost::LibraryFileName(module);
}

// Builds one "name: detail" line for each result whose status LetsLibraryPass refuses. An empty
// string means the library passed, and comparing to "" prints every failing check in one message.
std::string Failures(const std::vector<tbhost::CheckResult>& results) {
    std::string failures;
    for (const tbhost::CheckResult& r : results)
        if (!tbhost::LetsLibraryPass(r.status)) failures += r.name + ": " + r.detail + "\n";
    return failures;
}

// The result of the named check in a run.
const tbhost::CheckResult& Result(const std::vector<tbhost::CheckResult>& results, const std::string& check) {
    // The first result with that name wins.
    for (const tbhost::CheckResult& r : results)
        if (r.name == check) return r;
    // A throw, not a default result, so a check missing from the run fails the test loudly.
    throw std::runtime_error("no result for " + check);
}

}  // namespace

// Each shipped library must give one result per registered check, and no status LetsLibraryPass
// refuses. A status it accepts, such as a warning it lets through, still passes.
TEST(Validate, EveryModuleLibraryPasses) {
    for (const char* module : {"hushlatch", "thresher", "sievo", "fanrout", "reelix"}) {
        const std::vector<tbhost::CheckResult> results = tbhost::Validate(LibraryPath(module));
        EXPECT_EQ(tbhost::Checks().size(), results.size()) << module;
        EXPECT_EQ("", Failures(results)) << module;
    }
}

TEST(Validate, AWrongMagicFailsTheRecordCheckAndSkipsTheRest) {
    // Results still number one per check. Only the last is examined for the Skipped status and the
    // reason that names the failed record check.
    const std::vector<tbhost::CheckResult> results = tbhost::Validate(LibraryPath("tbbroken_magic"));
    ASSERT_EQ(tbhost::Checks().size(), results.size());
    const tbhost::CheckResult& record = Result(results, "record");
    EXPECT_EQ(tbhost::CheckStatus::Failed, record.status);
    EXPECT_NE(std::string::npos, record.detail.find("magic is 0x7b505442")) << record.detail;
    EXPECT_EQ(tbhost::CheckStatus::Skipped, results.back().status);
    EXPECT_EQ("not run: record failed", results.back().detail);
}

TEST(Validate, AnEnumerationDefaultIsAValueNotALabel) {
    // An enumeration default written as a label must be caught by pin-descriptions, which names
    // the pin and says the text is no whole number.
    const std::string failures = Failures(tbhost::Validate(LibraryPath("tbbroken_label_default")));
    EXPECT_NE(std::string::npos, failures.find("pin-descriptions: pin 0: default")) << failures;
    EXPECT_NE(std::string::npos, failures.find("default \"onesample\" is no whole number")) << failures;
}

// An enumeration's default is one of its values; a variable that starts
// elsewhere than its default is reported.
TEST(Validate, PinDefaultsAreValuesTheVariablesStartAt) {
    // Each case names a module, the status pin-descriptions must give it and a piece of the
    // detail. A default that is no item fails, while a variable starting away from its default
    // only warns.
    const struct {
        const char* module;
        tbhost::CheckStatus status;
        const char* says;
    } cases[] = {
        {"tbbroken_enum_default", tbhost::CheckStatus::Failed,
         "pin 0: default \"2\" is the value of none of the items (Linear=0, Exponential=1)"},
        {"tbbroken_start_value", tbhost::CheckStatus::Warned,
         "pin 0 \"Rate\": the variable starts at 1 while the default \"1\" is 0.1"},
    };
    for (const auto& c : cases) {
        const tbhost::CheckResult result = tbhost::RunCheck(LibraryPath(c.module), "pin-descriptions", {});
        // Status words are compared rather than enum values, so a mismatch prints readable text.
        EXPECT_EQ(tbhost::StatusWord(c.status), std::string(tbhost::StatusWord(result.status))) << c.module;
        EXPECT_NE(std::string::npos, result.detail.find(c.says)) << c.module << ": " << result.detail;
    }
}

TEST(Validate, ALibraryWithoutEntryFailsClearly) {
    // Both a library lacking the entry and a path with no file must fail the first check, with the
    // path in its detail, and skip every later check.
    for (const std::string& path : {LibraryPath("tbbroken_noentry"), LibraryPath("no_such_module")}) {
        const std::vector<tbhost::CheckResult> results = tbhost::Validate(path);
        EXPECT_EQ(tbhost::CheckStatus::Failed, results[0].status);
        EXPECT_NE(std::string::npos, results[0].detail.find(path)) << results[0].detail;
        // Starts at 1 because results[0] is the failed first check.
        for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(tbhost::CheckStatus::Skipped, results[i].status);
        // Run alone, a later check says why it cannot run.
        EXPECT_EQ(results[0].detail, tbhost::RunCheck(path, "record", {}).detail);
    }
}

TEST(Validate, EachCheckRunsAloneAndAnUnknownNameFails) {
    for (const tbhost::CheckInfo& check : tbhost::Checks()) {
        // Each registered check must run alone on sievo and keep its name, and the seed given
        // first in the options (7) must come back in the result.
        const tbhost::CheckResult result = tbhost::RunCheck(LibraryPath("sievo"), check.name, {7, 20});
        EXPECT_TRUE(tbhost::LetsLibraryPass(result.status)) << check.name << ": " << result.detail;
        EXPECT_EQ(7u, result.seed);
        EXPECT_EQ(check.name, result.name);
    }
    const tbhost::CheckResult unknown = tbhost::RunCheck(LibraryPath("sievo"), "no-such-check", {});
    // An unknown name gives a Failed result with a fixed message, not an exception.
    EXPECT_EQ(tbhost::CheckStatus::Failed, unknown.status);
    EXPECT_EQ("no check is named \"no-such-check\"", unknown.detail);
}

// Each check shown failing (or warning) on a module broken for it, in this
// process: the faults that neither crash nor hang.
TEST(Validate, EachDepthCheckRefusesAModuleBrokenForIt) {
    // Statuses are compared exactly, so the two warning cases must warn and not fail.
    const struct {
        const char* module;
        const char* check;
        tbhost::CheckStatus status;
        const char* says;
    } cases[] = {
        {"tbbroken_nan", "finite-outputs", tbhost::CheckStatus::Failed, "gave a non-finite sample (nan)"},
        {"tbbroken_denormal", "denormal-outputs", tbhost::CheckStatus::Warned, "gave a denormal sample"},
        {"tbbroken_nondeterministic", "determinism", tbhost::CheckStatus::Failed, "\"Out\" differs first at sample"},
        {"tbbroken_clock_wrap", "clock-wrap", tbhost::CheckStatus::Failed, "\"Out\" differs first at sample"},
        {"tbbroken_call_ramp", "block-split", tbhost::CheckStatus::Failed, "\"Out\" differs first at sample"},
        {"tbbroken_status_per_call", "block-split", tbhost::CheckStatus::Failed,
         "output call 1 of pin 1 is \"status pin 1 2 @"},
        {"tbbroken_fpstate", "host-fp-state", tbhost::CheckStatus::Failed,
         "left the host's floating-point state changed after a processing call"},
        {"tbbroken_unwritten", "outputs-written", tbhost::CheckStatus::Failed, "left unwritten by the processing call"},
        {"tbbroken_overrun", "outputs-written", tbhost::CheckStatus::Failed, "written outside the call"},
        {"tbbroken_stuck_events", "midi-burst", tbhost::CheckStatus::Failed,
         "MIDI events stayed queued after their time"},
        {"tbbroken_sleep", "real-time", tbhost::CheckStatus::Failed, ": the module waits"},
        {"tbbroken_lumpy", "real-time", tbhost::CheckStatus::Warned, "the slowest block ("},
        {"tbbroken_instance_leak", "life-cycles", tbhost::CheckStatus::Failed,
         "creation 501: the module entry answered null"},
#if !defined(_WIN32)
        {"tbbroken_handle_leak", "load-unload", tbhost::CheckStatus::Failed, "90 more open handles after 90 loads"},
        // Counted here as in tbrunner: this test program replaces operator new.
        {"tbbroken_allocate", "allocations", tbhost::CheckStatus::Failed, "heap allocations in 300 processing calls"},
#endif
    };
    for (const auto& c : cases) {
        // The same options are used on the broken and the sound module, so a different outcome
        // comes from the module, not from the script.
        const tbhost::CheckResult result = tbhost::RunCheck(LibraryPath(c.module), c.check, {3, 50});
        EXPECT_EQ(tbhost::StatusWord(c.status), std::string(tbhost::StatusWord(result.status))) << c.module;
        EXPECT_NE(std::string::npos, result.detail.find(c.says)) << c.module << ": " << result.detail;
        // The same check passes on a sound module.
        const tbhost::CheckResult sound = tbhost::RunCheck(LibraryPath("thresher"), c.check, {3, 50});
        EXPECT_EQ(tbhost::CheckStatus::Passed, sound.status) << c.check << ": " << sound.detail;
    }
}

// Each pin's calls are compared on their own: a module that works through
// its outputs one after the other sends them at the same clocks per pin, in
// an order across pins that follows the block split.
TEST(Validate, OutputCallsOfDifferentPinsMayInterleaveInAnyOrder) {
    // Forty seeds give forty block splits, and tbchannelwise must pass them all.
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        const tbhost::CheckResult result = tbhost::RunCheck(LibraryPath("tbchannelwise"), "block-split", {seed, 50});
        EXPECT_EQ(tbhost::CheckStatus::Passed, result.status) << "seed " << seed << ": " << result.detail;
    }
}

// A module that keeps a call of its own queued is never idle; the burst's
// events are judged by an instance run alike without them.
TEST(Validate, AModuleKeepingACallOfItsOwnQueuedPassesTheMidiBurst) {
    // The module's own queued call must not count as stuck events, and the detail must say that it
    // keeps calls of its own queued.
    const tbhost::CheckResult result = tbhost::RunCheck(LibraryPath("tbbroken_periodic_call"), "midi-burst", {3, 50});
    EXPECT_EQ(tbhost::CheckStatus::Passed, result.status) << result.detail;
    EXPECT_NE(std::string::npos, result.detail.find("keeps calls of its own queued")) << result.detail;
}

TEST(Validate, PlaysRealWavFilesThroughTheFileNamePin) {
    // The detail must report pin 2 playing a short WAV with the given peak and name the "Output R"
    // pin.
    const tbhost::CheckResult result = tbhost::RunCheck(LibraryPath("reelix"), "file-name-pins", {3, 50});
    EXPECT_EQ(tbhost::CheckStatus::Passed, result.status) << result.detail;
    EXPECT_NE(std::string::npos, result.detail.find("pin 2 played a short WAV, peaks 0.49")) << result.detail;
    EXPECT_NE(std::string::npos, result.detail.find("on \"Output R\"")) << result.detail;
    // On sievo, with default options, the check must come back Skipped rather than Failed.
    EXPECT_EQ(tbhost::CheckStatus::Skipped, tbhost::RunCheck(LibraryPath("sievo"), "file-name-pins", {}).status);
}

// A block counts with its shortest time over runs of the same blocks: a
// delay in one run is the machine's, a delay in every run the module's.
TEST(Validate, ABlockIsSlowOnlyWhenItIsSlowInEveryRun) {
    // Each block keeps its shortest time over the runs: block 1 is min(9000000, 2000, 2100) =
    // 2000, and block 4 is min(5000000, 6000000, 4000000) = 4000000. The 3000 that only the third
    // run has is not in the result.
    const std::vector<uint64_t> fastest = tbhost::FastestOfRuns({{2000, 9000000, 2100, 2000, 5000000},
                                                                 {9000000, 2000, 2000, 2200, 6000000},
                                                                 {2100, 2100, 9000000, 2000, 4000000, 3000}});
    EXPECT_EQ((std::vector<uint64_t>{2000, 2000, 2000, 2000, 4000000}), fastest);
    // Over {2000, 2000, 2000, 2000, 4000000}, the median is 2000 and the slowest is 4000000, at
    // index 4.
    const tbhost::BlockTimes times = tbhost::SummariseBlockTimes(fastest);
    EXPECT_EQ(4000000u, times.slowest);
    EXPECT_EQ(4u, times.slowest_block);
    EXPECT_EQ(2000u, times.median);
    // The times are in nanoseconds, as the detail's microseconds show, in the order slowest,
    // slowest block, median.
    const struct {
        tbhost::BlockTimes times;
        bool far_slower;
        const char* says;
    } cases[] = {
        {{5000000, 7, 20000}, true, "the slowest block (7) took 5000.0 us, the median 20.0 us (250.0 times)"},
        {{300000, 7, 20000}, false, "the median 20.0 us (15.0 times)"},
        {{90000, 7, 1000}, false, "the slowest block (7) took 90.0 us"},  // under the floor
        {{0, 0, 0}, false, "the slowest block (0) took 0.0 us, the median 0.0 us"},
    };
    for (const auto& c : cases) {
        // With a factor of 50 and a floor of 100000: 5000000/20000 = 250 is far slower;
        // 300000/20000 = 15 is not; 90000/1000 = 90 exceeds the factor but stays under the floor;
        // all zeros is not, and still prints.
        EXPECT_EQ(c.far_slower, tbhost::IsFarSlowerThanMedian(c.times, 50, 100000)) << c.says;
        EXPECT_NE(std::string::npos, tbhost::DescribeBlockTimes(c.times).find(c.says))
            << tbhost::DescribeBlockTimes(c.times);
    }
}
