// The conformance battery on the five module libraries and on broken ones.
#include "host/ModuleLibrary.h"
#include "host/Validator.h"

#include <gtest/gtest.h>

namespace {

std::string LibraryPath(const std::string& module) {
    return tbhost::ExecutableDirectory() + tbhost::LibraryFileName(module);
}

std::string Failures(const std::vector<tbhost::CheckResult>& results) {
    std::string failures;
    for (const tbhost::CheckResult& r : results)
        if (!r.passed) failures += r.name + ": " + r.detail + "\n";
    return failures;
}

}  // namespace

TEST(Validate, EveryModuleLibraryPasses) {
    for (const char* module : {"hushlatch", "thresher", "sievo", "fanrout", "reelix"}) {
        const std::vector<tbhost::CheckResult> results = tbhost::Validate(LibraryPath(module));
        EXPECT_GE(results.size(), 12u) << module;
        EXPECT_EQ("", Failures(results)) << module;
    }
}

TEST(Validate, AWrongMagicFailsTheRecordCheckAndStops) {
    const std::vector<tbhost::CheckResult> results = tbhost::Validate(LibraryPath("tbbroken_magic"));
    ASSERT_FALSE(results.empty());
    EXPECT_EQ("record as the interface fixes it", results.back().name);
    EXPECT_FALSE(results.back().passed);
    EXPECT_NE(std::string::npos, results.back().detail.find("magic is 0x7b505442"));
}

TEST(Validate, AnEnumerationDefaultIsAValueNotALabel) {
    const std::string failures = Failures(tbhost::Validate(LibraryPath("tbbroken_label_default")));
    EXPECT_NE(std::string::npos, failures.find("pin descriptions well formed")) << failures;
    EXPECT_NE(std::string::npos, failures.find("default \"onesample\" is no whole number")) << failures;
}

TEST(Validate, ALibraryWithoutEntryFailsClearly) {
    for (const std::string& path : {LibraryPath("tbbroken_noentry"), LibraryPath("no_such_module")}) {
        const std::vector<tbhost::CheckResult> results = tbhost::Validate(path);
        ASSERT_EQ(1u, results.size()) << path;
        EXPECT_FALSE(results[0].passed);
        EXPECT_NE(std::string::npos, results[0].detail.find(path)) << results[0].detail;
    }
}
