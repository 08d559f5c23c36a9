/*
 * Runs the selected checks on each library in turn, each check in a runner process of its own
 * through RunIsolated, and prints a line per result to the progress stream as it finishes while
 * collecting the results into one LibraryReport per library. ValidateLibraries resolves the
 * include and exclude patterns through SelectChecks first, so a bad pattern throws before any
 * library runs. It then calls ValidateLibrary for each library, and only after all of them are
 * done writes the JSON report to out and the JUnit file. Within one library, a failed gate check
 * or a runner that cannot be started stops every later check from running. Each write to progress
 * is checked, so a closed stream ends the run with an exception.
 */
#include "host/tool/validate/ValidateCommand.h"

#include "host/tool/output/OutputFile.h"
#include "host/tool/output/ReportText.h"
#include "host/tool/runners/Runners.h"
#include "host/tool/validate/CheckRunner.h"

#include <tinyxml2.h>
#include <nlohmann/json.hpp>

#include <fnmatch.h>

#include <cerrno>
#include <cstring>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace tbtool {

namespace {

// The page that explains each check, with an anchor per check name.
const char kChecksPage[] = "docs/checks.md";

// One library's results in the order its checks ran; Passed, Count and Failures are worked out
// from results on every call, not stored.
struct LibraryReport {
    std::string library;
    std::vector<tbhost::CheckResult> results;

    // A library with no results passes, since it then has zero failures.
    bool Passed() const { return Failures() == 0; }
    size_t Count(tbhost::CheckStatus status) const {
        size_t n = 0;
        for (const tbhost::CheckResult& r : results) n += r.status == status ? 1 : 0;
        return n;
    }
    // Counts by LetsLibraryPass rather than by the Failed status alone, so it can include other
    // statuses; this is the "failed" figure in the summary line and the verdict behind Passed.
    size_t Failures() const {
        size_t n = 0;
        for (const tbhost::CheckResult& r : results) n += tbhost::LetsLibraryPass(r.status) ? 0 : 1;
        return n;
    }
};

// fnmatch with no flags returns 0 on a match; a pattern without * or ? matches only the identical
// name.
bool Matches(const std::string& pattern, const char* name) {
    return fnmatch(pattern.c_str(), name, 0) == 0;
}

bool MatchesAny(const std::vector<std::string>& patterns, const char* name) {
    for (const std::string& pattern : patterns)
        if (Matches(pattern, name)) return true;
    return false;
}

// Each pattern is tested against the whole battery, not against what the other option leaves, so a
// mistyped --include or --exclude is rejected before anything runs instead of quietly selecting
// nothing.
void RequireEachPatternMatches(const std::vector<std::string>& patterns, const char* option) {
    for (const std::string& pattern : patterns) {
        bool found = false;
        for (const tbhost::CheckInfo& check : tbhost::Checks()) found = found || Matches(pattern, check.name);
        if (!found)
            throw std::invalid_argument(std::string(option) + " " + pattern +
                                        " names no check (tbhost validate --list shows them)");
    }
}

// std::toupper is given the char as unsigned char, because passing a negative char value is
// undefined; this is how status words print in capitals.
std::string Upper(const char* word) {
    std::string upper = word;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// A closed stdout (`validate | head -1`) ends the run at once.
void RequireWritten(std::ostream& out) {
    if (!out) throw std::runtime_error(std::string("cannot write the results: ") + std::strerror(errno));
}

// A word the shell reads back as it is: as it stands when it holds only
// characters the shell takes literally, else in single quotes.
std::string ShellQuoted(const std::string& word) {
    // Any character outside this set, such as a space, a quote, $ or *, makes the word quoted; an
    // empty word is quoted too, to '', so that it stays an argument.
    const char* plain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-+=.,/:@%";
    if (!word.empty() && word.find_first_not_of(plain) == std::string::npos) return word;
    std::string quoted = "'";
    // A single quote cannot stand inside single quotes, so each one closes the quote, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The command that runs one check of the request again as it ran: the same
// seed, and every option that changes what the check does or where it runs.
std::string RepeatCommand(const ValidateRequest& request, const std::string& library, const std::string& check) {
    // A default-constructed request supplies the defaults, so --blocks and --timeout appear only
    // when the run changed them, while the seed is always written; with the default 60 s limit, a
    // run at 120 adds " --timeout 120".
    const ValidateRequest defaults;
    std::ostringstream command;
    command << "tbhost validate --seed " << request.options.seed;
    if (request.options.random_blocks != defaults.options.random_blocks)
        command << " --blocks " << request.options.random_blocks;
    if (request.time_limit_seconds != defaults.time_limit_seconds)
        command << " --timeout " << request.time_limit_seconds;
    if (!request.runner.empty()) command << " --runner " << ShellQuoted(request.runner);
    // The check's own name is given as the --include pattern, and the library is quoted because it
    // is a path.
    command << " --include " << check << " " << ShellQuoted(library);
    return command.str();
}

// The host conditions a check calls the module under, as reports name them.
std::string ConditionsOf(const std::string& check) {
    // Gives an empty string when the name is no check in the battery, rather than failing.
    const tbhost::CheckInfo* info = tbhost::FindCheck(check);
    return info != nullptr ? info->conditions : "";
}

// One line per result, as it comes in, with the processor time the check
// took and the host conditions it ran under; a crash or time-out says how to
// repeat just that check, and every result that fails the library points to
// the check's entry in the checks page of the docs.
void PrintResult(const ValidateRequest& request, const std::string& library, const tbhost::CheckResult& r,
                 std::ostream& progress) {
    // Only crashes and time-outs show their seed and a repeat command.
    const bool abnormal = r.status == tbhost::CheckStatus::Crashed || r.status == tbhost::CheckStatus::TimedOut;
    std::ostringstream line;
    line << Upper(tbhost::StatusWord(r.status)) << " " << r.name << " (";
    if (abnormal) line << "seed " << r.seed << ", ";
    // Processor time is printed with two decimals, so 1.5 s shows as "1.50 s cpu".
    line << std::fixed << std::setprecision(2) << r.cpu_seconds << " s cpu, " << ConditionsOf(r.name) << ")";
    if (!r.detail.empty()) line << ": " << r.detail;
    if (abnormal) line << "\n  repeat with: " << RepeatCommand(request, library, r.name);
    if (!tbhost::LetsLibraryPass(r.status)) line << "\n  see " << kChecksPage << "#" << r.name;
    // std::endl flushes the line, so each result shows as soon as its check ends, even when
    // progress is a pipe or a file.
    progress << line.str() << std::endl;
}

// The runner of the library's platform. A file of no platform a module
// library is built for goes to tbhost's own runner, whose first check
// reports what the file is.
RunnerLaunch RunnerForChecks(const std::string& library, const std::string& runner_option) {
    // Only a runtime_error from reading the platform falls back to tbhost's own platform; an error
    // thrown by RunnerFor still reaches the caller, where ValidateLibrary catches it.
    tbhost::LibraryPlatform platform = tbhost::OwnPlatform();
    try {
        platform = tbhost::ReadLibraryPlatform(library);
    } catch (const std::runtime_error&) {
    }
    return RunnerFor(platform, library, runner_option);
}

// A result for a check that never ran, so cpu_seconds keeps its default value.
tbhost::CheckResult ResultNotRun(const tbhost::CheckInfo& check, tbhost::CheckStatus status, const std::string& detail,
                                 uint32_t seed) {
    tbhost::CheckResult result;
    result.name = check.name;
    result.status = status;
    result.detail = detail;
    result.seed = seed;
    return result;
}

// A library whose runner cannot be found or started fails its first check
// with the reason and skips the rest, so that a run over several libraries
// still reports every one of them.
LibraryReport ValidateLibrary(const ValidateRequest& request, const std::string& library,
                              const std::vector<tbhost::CheckInfo>& checks, std::ostream& progress) {
    LibraryReport report{library, {}};
    progress << "validating " << library << " (seed " << request.options.seed << ")" << std::endl;
    RequireWritten(progress);
    // If RunnerForChecks throws, runner stays default-constructed; it is then never used, because
    // runner_unusable is set.
    RunnerLaunch runner;
    std::string runner_unusable;
    try {
        runner = RunnerForChecks(library, request.runner);
    } catch (const std::runtime_error& error) {
        runner_unusable = error.what();
    }
    // Names what stopped the library's run: a gate check's name, or "starting its runner".
    std::string failed_gate;
    for (const tbhost::CheckInfo& check : checks) {
        tbhost::CheckResult result;
        bool ran = false;
        // RunIsolated can also throw runtime_error, for instance when the process cannot be
        // started; that case is handled like an unusable runner, so neither this check nor any
        // later one runs.
        if (failed_gate.empty() && runner_unusable.empty()) {
            try {
                result = RunIsolated(
                    {runner.command, runner.library, check.name, request.options, request.time_limit_seconds});
                ran = true;
                // Only checks marked as gates stop the rest; any status that LetsLibraryPass
                // rejects counts as a failed gate.
                if (check.gate && !tbhost::LetsLibraryPass(result.status)) failed_gate = check.name;
            } catch (const std::runtime_error& error) {
                runner_unusable = error.what();
            }
        }
        // The first unrun check after the runner fails takes the error as a Failed result and sets
        // failed_gate, so every later check falls into the Skipped branch: with checks A, B and C
        // and no runner, A fails with the error and B and C read "not run: starting its runner
        // failed".
        if (!ran && failed_gate.empty()) {
            result = ResultNotRun(check, tbhost::CheckStatus::Failed, runner_unusable, request.options.seed);
            failed_gate = "starting its runner";
        } else if (!ran) {
            result = ResultNotRun(check, tbhost::CheckStatus::Skipped, "not run: " + failed_gate + " failed",
                                  request.options.seed);
        }
        PrintResult(request, library, result, progress);
        RequireWritten(progress);
        report.results.push_back(result);
    }
    // Summary line, e.g. "lib.dll: 12 checks, 1 failed, 2 warned, 3 skipped"; the failed figure
    // comes from Failures, not from Count(Failed).
    progress << library << ": " << report.results.size() << " checks, " << report.Failures() << " failed, "
             << report.Count(tbhost::CheckStatus::Warned) << " warned, " << report.Count(tbhost::CheckStatus::Skipped)
             << " skipped" << std::endl;
    RequireWritten(progress);
    return report;
}

// The top-level "passed" is true only when every library passed, which includes the case of no
// libraries at all.
nlohmann::json JsonReport(const ValidateRequest& request, const std::vector<LibraryReport>& reports) {
    nlohmann::json libraries = nlohmann::json::array();
    bool all_passed = true;
    for (const LibraryReport& report : reports) {
        nlohmann::json checks = nlohmann::json::array();
        for (const tbhost::CheckResult& r : report.results)
            checks.push_back({{"check", r.name},
                              {"status", tbhost::StatusWord(r.status)},
                              {"detail", r.detail},
                              {"seed", r.seed},
                              {"cpu_seconds", r.cpu_seconds},
                              {"conditions", ConditionsOf(r.name)}});
        libraries.push_back({{"library", report.library}, {"passed", report.Passed()}, {"checks", checks}});
        all_passed = all_passed && report.Passed();
    }
    return {{"seed", request.options.seed}, {"passed", all_passed}, {"libraries", libraries}};
}

// JUnit: a test suite per library, a test case per check. Failed checks
// are failures, crashes and time-outs errors, skipped checks skipped;
// warnings go to the case's system-out.
void WriteJUnit(const std::string& path, const std::vector<std::string>& libraries,
                const std::vector<LibraryReport>& reports) {
    tinyxml2::XMLDocument doc;
    doc.InsertEndChild(doc.NewDeclaration());
    tinyxml2::XMLElement* suites = doc.NewElement("testsuites");
    doc.InsertEndChild(suites);
    for (const LibraryReport& report : reports) {
        tinyxml2::XMLElement* suite = suites->InsertNewChildElement("testsuite");
        // The suite time is the sum of the checks' processor seconds, not the wall time of the
        // run.
        double seconds = 0.0;
        for (const tbhost::CheckResult& r : report.results) seconds += r.cpu_seconds;
        suite->SetAttribute("name", Utf8ForXml(report.library).c_str());
        suite->SetAttribute("tests", static_cast<unsigned>(report.results.size()));
        suite->SetAttribute("failures", static_cast<unsigned>(report.Count(tbhost::CheckStatus::Failed)));
        // Crashes and time-outs are reported together as errors; warned checks count only toward
        // tests.
        suite->SetAttribute("errors", static_cast<unsigned>(report.Count(tbhost::CheckStatus::Crashed) +
                                                            report.Count(tbhost::CheckStatus::TimedOut)));
        suite->SetAttribute("skipped", static_cast<unsigned>(report.Count(tbhost::CheckStatus::Skipped)));
        suite->SetAttribute("time", seconds);
        for (const tbhost::CheckResult& r : report.results) {
            tinyxml2::XMLElement* test = suite->InsertNewChildElement("testcase");
            test->SetAttribute("classname", Utf8ForXml(report.library).c_str());
            test->SetAttribute("name", r.name.c_str());
            test->SetAttribute("time", r.cpu_seconds);
            const char* element = nullptr;
            switch (r.status) {
            case tbhost::CheckStatus::Failed: element = "failure"; break;
            case tbhost::CheckStatus::Crashed:
            case tbhost::CheckStatus::TimedOut: element = "error"; break;
            case tbhost::CheckStatus::Skipped: element = "skipped"; break;
            case tbhost::CheckStatus::Warned: element = "system-out"; break;
            case tbhost::CheckStatus::Passed: break;
            }
            if (element != nullptr) {
                tinyxml2::XMLElement* outcome = test->InsertNewChildElement(element);
                // A warning becomes the case's text; every other outcome carries a message
                // attribute built from the capitalised status word, the seed and the detail.
                if (r.status == tbhost::CheckStatus::Warned)
                    outcome->SetText(Utf8ForXml("warning: " + r.detail).c_str());
                else
                    outcome->SetAttribute("message", Utf8ForXml(Upper(tbhost::StatusWord(r.status)) + " (seed " +
                                                                std::to_string(r.seed) + "): " + r.detail)
                                                         .c_str());
            }
            // After the outcome, which readers take as the case's first child.
            tinyxml2::XMLElement* property =
                test->InsertNewChildElement("properties")->InsertNewChildElement("property");
            // Every case carries its host conditions as a property, whatever its outcome.
            property->SetAttribute("name", "host conditions");
            property->SetAttribute("value", ConditionsOf(r.name).c_str());
        }
    }
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    // The document is printed to memory in full first, so a failure while building it never
    // touches the file; Commit runs only after the whole text has been written.
    OutputFile file("--junit", "the JUnit report", path, libraries);
    // CStrSize counts the terminating NUL, hence the -1.
    if (!WriteAll(file.Fd(), printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1)))
        throw std::runtime_error("cannot write the JUnit report " + path + ": " + std::strerror(errno));
    file.Commit();
}

}  // namespace

// The selection keeps the battery's order, not the order of the patterns, and exclusion wins over
// inclusion: with include "mem*" and exclude "mem_big", every other check whose name starts with
// mem runs.
std::vector<tbhost::CheckInfo> SelectChecks(const std::vector<std::string>& include,
                                            const std::vector<std::string>& exclude) {
    RequireEachPatternMatches(include, "--include");
    RequireEachPatternMatches(exclude, "--exclude");
    std::vector<tbhost::CheckInfo> selected;
    for (const tbhost::CheckInfo& check : tbhost::Checks())
        if ((include.empty() || MatchesAny(include, check.name)) && !MatchesAny(exclude, check.name))
            selected.push_back(check);
    if (selected.empty()) throw std::invalid_argument("--include and --exclude leave no check to run");
    return selected;
}

// Names are left-aligned in 24 columns; a longer name pushes its summary to the right instead of
// being cut.
void ListChecks(std::ostream& out) {
    for (const tbhost::CheckInfo& check : tbhost::Checks())
        out << std::left << std::setw(24) << check.name << " " << check.summary << "\n";
}

// A failing library does not stop the ones after it; the reports are written only once every
// library has run, so a JUnit write error is thrown after all the progress lines.
int ValidateLibraries(const ValidateRequest& request, std::ostream& out, std::ostream& progress) {
    const std::vector<tbhost::CheckInfo> checks = SelectChecks(request.include, request.exclude);
    std::vector<LibraryReport> reports;
    bool all_passed = true;
    for (const std::string& library : request.libraries) {
        reports.push_back(ValidateLibrary(request, library, checks, progress));
        all_passed = all_passed && reports.back().Passed();
    }
    if (request.json) out << DumpReport(JsonReport(request, reports)) << "\n";
    if (!request.junit_file.empty()) WriteJUnit(request.junit_file, request.libraries, reports);
    return all_passed ? 0 : 1;
}

}  // namespace tbtool
