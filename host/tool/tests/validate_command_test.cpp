// tbhost validate, run as a user runs it: a line per check, reports, and
// the runner processes each check runs in.
#include "host/checks/Validator.h"
#include "host/tool/tests/ToolRun.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>

namespace {

using tooltest::Dir;
using tooltest::kModules;
using tooltest::Lib;
using tooltest::Result;
using tooltest::RunTbhost;
using tooltest::Scratch;
using tooltest::Tbhost;

// Taken from the check registry, so the counts in the expected summaries follow the list of checks
// as it changes.
const size_t kCheckCount = tbhost::Checks().size();

// A check's processor time and the host conditions it ran under, as a
// result line gives them.
const std::string kCpu = "[0-9]+\\.[0-9]{2} s cpu, fp strict, stack \\+0";

// Whether the output holds a match of the regular expression.
bool HasLine(const std::string& output, const std::string& pattern) {
    // The pattern is compiled on each call. Callers escape parentheses, dots and plus signs,
    // because result lines contain them literally.
    return std::regex_search(output, std::regex(pattern));
}

}  // namespace

TEST(Tool, ValidatesEveryModuleInOneRunAndRefusesBrokenOnes) {
    // A single run covers every library, with --seed 5 fixing its random inputs. Each library gets
    // its own summary line prefixed by its path, and the exit code is 0 only because every library
    // passes.
    std::vector<std::string> args = {"validate", "--seed", "5", "--blocks", "100"};
    for (const auto& m : kModules) args.push_back(Lib(m.module));
    const Result all = Tbhost(args);
    EXPECT_EQ(0, all.exit_code) << all.output;
    for (const auto& m : kModules)
        EXPECT_NE(std::string::npos,
                  all.output.find(Lib(m.module) + ": " + std::to_string(kCheckCount) + " checks, 0 failed"))
            << all.output;
    EXPECT_EQ(std::string::npos, all.output.find("FAIL")) << all.output;

    const Result magic = Tbhost({"validate", Lib("tbbroken_magic")});
    EXPECT_EQ(1, magic.exit_code);
    // The record failure gives its cpu time and host conditions in parentheses before the detail.
    EXPECT_TRUE(HasLine(magic.output, "FAIL record \\(" + kCpu + "\\): magic is 0x7b505442")) << magic.output;
    // A check that depends on a passing record is skipped instead of run, and shows 0.00 s cpu
    // because no process ran it.
    EXPECT_TRUE(
        HasLine(magic.output, "SKIP many-instances \\(0\\.00 s cpu, fp strict, stack \\+0\\): not run: record failed"))
        << magic.output;
    const Result no_entry = Tbhost({"validate", Lib("tbbroken_noentry")});
    EXPECT_EQ(1, no_entry.exit_code);
    EXPECT_NE(std::string::npos, no_entry.output.find("exports no module entry")) << no_entry.output;
}

// A module that crashes or hangs costs the checks it crashes or hangs in;
// every other check still reports, and the run ends.
TEST(Tool, ReportsCrashesAndTimeOutsByCheckAndSeed) {
    // The crash is reported against the check and the seed it happened in, with the cause after
    // "ended by ".
    const Result crash = Tbhost({"validate", "--seed", "77", Lib("tbbroken_crash")});
    EXPECT_EQ(1, crash.exit_code);
    EXPECT_TRUE(
        HasLine(crash.output, "CRASHED random-driving \\(seed 77, " + kCpu + "\\): the check's process ended by "))
        << crash.output;
    // The repeat line carries the seed and only the crashed check, so it reproduces that one
    // crash. The trailing newline makes sure the library is the last argument.
    EXPECT_NE(std::string::npos, crash.output.find("repeat with: tbhost validate --seed 77 --include random-driving " +
                                                   Lib("tbbroken_crash") + "\n"))
        << crash.output;
    // A later check still passes after the crash, because each check runs in a process of its own.
    EXPECT_TRUE(HasLine(crash.output, "PASS shutdown-with-events \\(" + kCpu + "\\)")) << crash.output;

    // With --timeout 1, both included checks hang and each is stopped after 1 s; both count as
    // failed, giving "2 checks, 2 failed".
    const Result hang = Tbhost(
        {"validate", "--seed", "3", "--timeout", "1", "--include", "many-instances,midi-burst", Lib("tbbroken_hang")});
    EXPECT_EQ(1, hang.exit_code);
    EXPECT_TRUE(HasLine(hang.output, "TIMEOUT many-instances \\(seed 3, " + kCpu + "\\): no result within 1 s"))
        << hang.output;
    EXPECT_NE(std::string::npos, hang.output.find("TIMEOUT midi-burst (seed 3, ")) << hang.output;
    EXPECT_NE(std::string::npos, hang.output.find(": 2 checks, 2 failed")) << hang.output;
    // The repeat line keeps --timeout, which the run depended on, right after --seed.
    EXPECT_NE(std::string::npos, hang.output.find("repeat with: tbhost validate --seed 3 --timeout 1 --include "
                                                  "midi-burst " +
                                                  Lib("tbbroken_hang")))
        << hang.output;
}

// The repeat line names every option that the check's run depended on.
TEST(Tool, RepeatsACrashWithTheRunnerAndBlocksItRanWith) {
    // --blocks and --runner change how the check ran, so the repeat line must reproduce them, in
    // the order seed, blocks, runner, include.
    const Result crash = Tbhost({"validate", "--seed", "77", "--blocks", "40", "--runner", Dir() + "tbrunner",
                                 "--include", "random-driving", Lib("tbbroken_crash")});
    EXPECT_EQ(1, crash.exit_code);
    EXPECT_NE(std::string::npos,
              crash.output.find("repeat with: tbhost validate --seed 77 --blocks 40 --runner " + Dir() +
                                "tbrunner --include random-driving " + Lib("tbbroken_crash") + "\n"))
        << crash.output;
}

// The faults that only a process of their own shows: a crash on a missing
// file, and allocations that only the runner's allocator counts.
TEST(Tool, RefusesModulesBrokenInWaysOnlyTheRunnerSees) {
    const Result file = Tbhost({"validate", "--seed", "2", "--include", "file-name-pins", Lib("tbbroken_file")});
    EXPECT_EQ(1, file.exit_code);
    EXPECT_NE(std::string::npos, file.output.find("CRASHED file-name-pins (seed 2, ")) << file.output;
    // Two libraries run in one call: the allocating one fails, while reelix passes with 0 heap
    // allocations in 300 processing calls. One failing library is enough to make the exit code 1.
    const Result allocate =
        Tbhost({"validate", "--seed", "2", "--include", "allocations", Lib("tbbroken_allocate"), Lib("reelix")});
    EXPECT_EQ(1, allocate.exit_code);
    EXPECT_TRUE(HasLine(allocate.output, "FAIL allocations \\(" + kCpu + "\\): ")) << allocate.output;
    EXPECT_TRUE(
        HasLine(allocate.output, "PASS allocations \\(" + kCpu + "\\): 0 heap allocations in 300 processing calls"))
        << allocate.output;
}

// The header of an ELF shared library of the other word size than the
// tool's: enough for the tool to look for that platform's runner.
std::string ForeignElfHeader() {
    // 64 zero bytes, the size of a 64-bit ELF header. Only the magic, class, byte order, type and
    // machine are set; the rest stays zero.
    std::string header(64, '\0');
    header.replace(0, 4,
                   "\x7f"
                   "ELF");
    // The header takes the word size opposite to the tool's, so handling the file needs the other
    // platform's runner.
    const bool tool_is_64 = sizeof(void*) == 8;
    header[4] = tool_is_64 ? 1 : 2;    // class: 32 or 64 bits
    header[5] = 1;                     // little-endian
    header[16] = 3;                    // a shared object
    header[18] = tool_is_64 ? 3 : 62;  // i386 or x86-64
    const std::string path = Scratch("other_word_size.so");
    // The unnamed stream closes at the end of the statement, so the file is complete before its
    // path is returned.
    std::ofstream(path, std::ios::binary) << header;
    return path;
}

TEST(Tool, ALibraryWithoutARunnerFailsInTheReportAndTheRunGoesOn) {
    const std::string foreign = ForeignElfHeader();
    // The runner path names no file, so the foreign library cannot be served. Its first check
    // fails with the runner's path in the detail, its second check is skipped, and thresher still
    // runs and passes.
    const Result result = Tbhost({"validate", "--json", "--seed", "3", "--include", "record,pin-descriptions",
                                  "--runner", Dir() + "no_such_runner", foreign, Lib("thresher")});
    EXPECT_EQ(1, result.exit_code) << result.output;
    const nlohmann::json report = nlohmann::json::parse(result.out);
    // Both libraries appear in the report, in the order they were given.
    ASSERT_EQ(2u, report["libraries"].size()) << result.out;
    const nlohmann::json& unserved = report["libraries"][0];
    EXPECT_FALSE(unserved["passed"]);
    EXPECT_EQ("fail", unserved["checks"][0]["status"]);
    EXPECT_NE(std::string::npos,
              unserved["checks"][0]["detail"].get<std::string>().find("no_such_runner: no such file"));
    EXPECT_EQ("skip", unserved["checks"][1]["status"]);
    EXPECT_TRUE(report["libraries"][1]["passed"]) << result.out;
}

// An installed tbhost looks for a runner beside it and in the sibling
// prefixes named for the platform's presets, and nowhere else.
TEST(Tool, FindsRunnersOnlyInTheDocumentedLayoutAndSaysWhereItLooked) {
    namespace fs = std::filesystem;
    // The layout is removed and rebuilt on each run, so files left by an earlier run cannot
    // satisfy the lookup.
    const fs::path parent = Scratch("layout");
    fs::remove_all(parent);
    for (const char* folder : {"release/bin", "unrelated/bin"}) fs::create_directories(parent / folder);
    const fs::path tbhost = parent / "release/bin/tbhost";
    // tbhost is copied under release/bin, so that location decides where it looks for a runner.
    fs::copy_file(Dir() + "tbhost", tbhost);
    // The runner for the word size the tool does not have.
    const std::string runner_name = sizeof(void*) == 8 ? "tbrunner-linux32" : "tbrunner-linux64";
    // The tbhost binary is copied under this name into an unrelated prefix; only its name and
    // place matter. The test fails if the tool finds it there, because lookup is limited to beside
    // the tool and the preset siblings.
    fs::copy_file(Dir() + "tbhost", parent / "unrelated/bin" / runner_name);
    // env -u clears both runner override variables, so the search cannot be sent elsewhere.
    const Result result = RunTbhost(tbhost.string(), {"describe", ForeignElfHeader()},
                                    {"env -u TBHOST_RUNNER_LINUX32 -u TBHOST_RUNNER_LINUX64 ", ""});
    // No runner is found, so describe fails and its message lists the paths it tried.
    EXPECT_NE(0, result.exit_code) << result.output;
    EXPECT_EQ(std::string::npos, result.output.find("unrelated")) << result.output;
    // A 64-bit tool looks for the 32-bit runner under parent/x86/bin. A 32-bit tool looks for the
    // 64-bit runner under parent/release/bin, which is beside the tool.
    const std::string preset = sizeof(void*) == 8 ? "x86" : "release";
    EXPECT_NE(std::string::npos, result.output.find((parent / preset / "bin" / runner_name).string())) << result.output;
}

TEST(Tool, WritesJsonAndJUnitReports) {
    const std::string junit = Scratch("validate.xml");
    // Removing any old report makes sure the load below reads the file that this run wrote.
    std::remove(junit.c_str());
    // --exclude random-* drops random-driving, and the count of kCheckCount − 1 expects that to be
    // the only check matched. The crashing library makes the run exit 1.
    const Result result = Tbhost({"validate", "--json", "--junit", junit, "--seed", "9", "--blocks", "20", "--exclude",
                                  "random-*", Lib("thresher"), Lib("tbbroken_crash")});
    EXPECT_EQ(1, result.exit_code);
    // Text lines come before the report, so parsing starts at the first line that begins with "{".
    const std::string json_text = result.out.substr(result.out.find("\n{") + 1);
    const nlohmann::json report = nlohmann::json::parse(json_text);
    EXPECT_EQ(9, report["seed"]);
    EXPECT_FALSE(report["passed"]);
    ASSERT_EQ(2u, report["libraries"].size());
    EXPECT_TRUE(report["libraries"][0]["passed"]);
    EXPECT_EQ(Lib("thresher"), report["libraries"][0]["library"]);
    const nlohmann::json& checks = report["libraries"][1]["checks"];
    ASSERT_EQ(kCheckCount - 1, checks.size());
    std::map<std::string, std::string> statuses;
    for (const auto& c : checks) statuses[c["check"]] = c["status"];
    EXPECT_EQ(0u, statuses.count("random-driving"));
    EXPECT_EQ("crashed", statuses["finite-outputs"]);
    EXPECT_EQ("pass", statuses["record"]);
    EXPECT_EQ("skip", statuses["factory-entries"]);

    tinyxml2::XMLDocument doc;
    ASSERT_EQ(tinyxml2::XML_SUCCESS, doc.LoadFile(junit.c_str()));
    // The library suites appear in the order given: thresher first, with no failures or errors,
    // then the crashing library.
    const tinyxml2::XMLElement* suite = doc.FirstChildElement("testsuites")->FirstChildElement("testsuite");
    ASSERT_NE(nullptr, suite);
    EXPECT_EQ(Lib("thresher"), suite->Attribute("name"));
    EXPECT_EQ(0, suite->IntAttribute("failures") + suite->IntAttribute("errors"));
    suite = suite->NextSiblingElement("testsuite");
    ASSERT_NE(nullptr, suite);
    EXPECT_EQ(static_cast<int>(kCheckCount - 1), suite->IntAttribute("tests"));
    // A crash counts as a JUnit error, so the crashed check gives at least one.
    EXPECT_LE(1, suite->IntAttribute("errors"));
    std::map<std::string, std::string> outcomes;
    for (const tinyxml2::XMLElement* test = suite->FirstChildElement("testcase"); test != nullptr;
         test = test->NextSiblingElement("testcase")) {
        // A passed testcase begins with its properties element. A failed or skipped one begins
        // with an element named for its outcome, such as error or skipped, and that name becomes
        // the recorded outcome.
        const tinyxml2::XMLElement* first = test->FirstChildElement();
        const bool passed = std::string(first->Name()) == "properties";
        outcomes[test->Attribute("name")] = passed ? "passed" : first->Name();
        // Every testcase carries a host conditions property with the fp and stack settings,
        // whatever its outcome.
        const tinyxml2::XMLElement* property = test->FirstChildElement("properties")->FirstChildElement("property");
        EXPECT_STREQ("host conditions", property->Attribute("name"));
        EXPECT_NE(nullptr, std::strstr(property->Attribute("value"), "fp strict, stack +"));
    }
    EXPECT_EQ("error", outcomes["finite-outputs"]);
    EXPECT_EQ("passed", outcomes["record"]);
    EXPECT_EQ("skipped", outcomes["factory-entries"]);
    const char* message = suite->FirstChildElement("testcase")->Attribute("name");
    ASSERT_NE(nullptr, message);
}

TEST(Tool, ListsAndFiltersChecksAndRefusesRunsThatTestNothing) {
    // --list needs no library and exits 0.
    const Result list = Tbhost({"validate", "--list"});
    EXPECT_EQ(0, list.exit_code);
    EXPECT_NE(std::string::npos, list.output.find("midi-burst ")) << list.output;
    // The summary expects exactly one check, so the include and exclude patterns together leave
    // record alone for sievo.
    const Result some =
        Tbhost({"validate", "--include", "record,pin-*", "--exclude", "pin-descriptions", Lib("sievo")});
    EXPECT_EQ(0, some.exit_code) << some.output;
    EXPECT_TRUE(HasLine(some.output, "PASS record \\(" + kCpu + "\\)\n")) << some.output;
    EXPECT_EQ(std::string::npos, some.output.find("pin-descriptions")) << some.output;
    EXPECT_NE(std::string::npos, some.output.find(": 1 checks, 0 failed")) << some.output;

    const struct {
        std::vector<std::string> args;
        const char* says;
    } refused[] = {
        {{"validate", "--blocks", "0", Lib("sievo")}, "--blocks: Value 0 not in range"},
        {{"validate", "--include", "no-such-check", Lib("sievo")}, "--include no-such-check names no check"},
        {{"validate", "--include", "record", "--exclude", "rec*", Lib("sievo")}, "leave no check to run"},
        {{"validate"}, "validate needs a module library"},
    };
    for (const auto& r : refused) {
        const Result result = Tbhost(r.args);
        // Each refusal is a usage error: exit 2, with a message naming the problem.
        EXPECT_EQ(2, result.exit_code) << result.output;
        EXPECT_NE(std::string::npos, result.output.find(r.says)) << result.output;
    }
}

// Every check has its entry in the checks page, and each line of a check
// that fails the library points to it; passed and skipped lines do not.
TEST(Tool, AFailedCheckPointsToItsEntryInTheChecksPage) {
    // Each check needs a heading line of the form "## name" on a line of its own.
    std::ifstream page(std::string(TB_SOURCE_DIR) + "/docs/checks.md");
    ASSERT_TRUE(page.good());
    const std::string text((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
    for (const tbhost::CheckInfo& check : tbhost::Checks())
        EXPECT_NE(std::string::npos, text.find("\n## " + std::string(check.name) + "\n")) << check.name;

    const Result magic = Tbhost({"validate", Lib("tbbroken_magic")});
    // The record failure's detail ends with a semicolon, followed by an indented second line that
    // points to the record entry.
    EXPECT_NE(std::string::npos, magic.output.find("magic is 0x7b505442;\n  see docs/checks.md#record\n"))
        << magic.output;
    // find equals rfind only when the pointer appears exactly once, so the skipped checks in this
    // run carry no pointer.
    EXPECT_EQ(magic.output.find("see docs/checks.md"), magic.output.rfind("see docs/checks.md")) << magic.output;

    const Result crash = Tbhost({"validate", "--seed", "77", "--include", "random-driving", Lib("tbbroken_crash")});
    // For a crash, the pointer comes right after the repeat line.
    EXPECT_TRUE(HasLine(crash.output, "repeat with: [^\n]*\n  see docs/checks\\.md#random-driving\n")) << crash.output;
}
