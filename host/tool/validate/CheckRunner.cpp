#include "host/tool/validate/CheckRunner.h"

#include "host/tool/runners/ChildProcess.h"

#include <nlohmann/json.hpp>

#include <sstream>

namespace tbtool {

namespace {

// The last `count` non-empty lines of a text.
std::string LastLines(const std::string& text, size_t count) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    std::string kept;
    for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        kept += (kept.empty() ? "" : "\n") + lines[i];
    return kept;
}

// What the check's process said before it ended, for the detail: wine's
// report of an unhandled exception and the frame it happened in, where wine
// wrote one (its register and stack dumps and the system description that
// follow are of no use in a line); else the last lines.
std::string LastWords(const std::string& err) {
    std::istringstream in(err);
    std::string exception;
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 20, "Unhandled exception:") == 0) exception = line;
        if (!exception.empty() && line.compare(0, 3, "=>0") == 0) return exception + "\n" + line;
    }
    return exception.empty() ? LastLines(err, 6) : exception;
}

// The result line is the last line the runner printed on stdout.
bool ReadResultLine(const std::string& out, tbhost::CheckResult* result) {
    const std::string line = LastLines(out, 1);
    const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("status") || !parsed["status"].is_string()) return false;
    if (!tbhost::StatusFromWord(parsed["status"].get<std::string>(), &result->status)) return false;
    result->detail = parsed.value("detail", std::string());
    result->cpu_seconds = parsed.value("cpu_seconds", result->cpu_seconds);
    return true;
}

}  // namespace

tbhost::CheckResult RunIsolated(const IsolatedCheck& request) {
    std::vector<std::string> command = request.runner;
    for (const std::string& arg :
         {std::string("run-check"), request.library, request.check, std::string("--seed"),
          std::to_string(request.options.seed), std::string("--blocks"), std::to_string(request.options.random_blocks)})
        command.push_back(arg);
    ChildProcess runner(command, ChildStderr::Captured, request.time_limit_seconds);
    std::string out;
    std::string err;
    runner.ReadToEnd(&out, &err);
    const ChildEnding ending = runner.Wait();
    tbhost::CheckResult result;
    result.name = request.check;
    result.seed = request.options.seed;
    result.cpu_seconds = ending.cpu_seconds;
    const std::string said = LastWords(err);
    if (ending.timed_out) {
        result.status = tbhost::CheckStatus::TimedOut;
        result.detail = "no result within " + runner.TimeLimitText();
    } else if (!(ending.Clean() && ReadResultLine(out, &result))) {
        const std::string how = ending.Clean() ? "exit code 0" : ending.Text();
        result.status = tbhost::CheckStatus::Crashed;
        result.detail =
            "the check's process ended by " + how + " without a result" + (said.empty() ? "" : ":\n" + said);
    }
    return result;
}

}  // namespace tbtool
