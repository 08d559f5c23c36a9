/*
 * Describes a module library and prints that description as an aligned text table or as JSON.
 * DescribeLibrary reads the library's platform first: a library for another platform, or any
 * library when isolation is asked for, is described by a runner child process, whose JSON output
 * is parsed back into a ModuleDescription. Otherwise the library is loaded in this process. The
 * text form turns pin flags and enumeration texts into readable words.
 */
#include "host/tool/describe/Describe.h"

#include "host/hosting/PinText.h"
#include "host/tool/output/ReportText.h"
#include "host/tool/runners/ChildProcess.h"
#include "host/tool/runners/Runners.h"

#include <nlohmann/json.hpp>

#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace tbtool {

namespace {

using tbhost::PinDescription;

// Named flags are listed first and any leftover bits as one number. substr(1) drops the leading
// space, so one flag alone prints as "file-name".
std::string FlagNames(int32_t flags) {
    std::string names;
    if (flags & PIN_FLAG_AUTO_DUPLICATE) names += " auto-duplicate";
    if (flags & PIN_FLAG_FILE_NAME) names += " file-name";
    const int32_t other = flags & ~(PIN_FLAG_AUTO_DUPLICATE | PIN_FLAG_FILE_NAME);
    if (other != 0) names += " other:" + std::to_string(other);
    return names.empty() ? std::string() : names.substr(1);
}

// The values a pin takes, as the host reads its enumeration text.
std::string ValuesText(const PinDescription& pin) {
    // A pin that is not an enumeration shows its extra text as it is, or nothing when it has none.
    const std::string extra = pin.datatype_extra.value_or("");
    if (pin.datatype != DT_ENUM) return extra;
    tbhost::EnumDomain domain;
    std::string error;
    // Unreadable enumeration text is shown raw rather than failing the whole description.
    if (!pin.datatype_extra || !tbhost::ParseEnumText(extra, &domain, &error)) return "(unreadable: " + extra + ")";
    // A range prints as its bounds, such as "0 to 7"; a list prints label=value pairs separated by
    // commas.
    if (domain.is_range) return std::to_string(domain.low) + " to " + std::to_string(domain.high);
    std::string items;
    for (const tbhost::EnumItem& item : domain.items)
        items += (items.empty() ? "" : ", ") + item.label + "=" + std::to_string(item.value);
    return items;
}

tbhost::ModuleDescription DescribeThroughRunner(tbhost::LibraryPlatform platform, const std::string& path,
                                                const std::string& runner, double time_limit_seconds) {
    RunnerLaunch launch = RunnerFor(platform, path, runner);
    // The runner's own path is the last element of the command, so it is taken before the
    // arguments are appended.
    const std::string runner_path = launch.command.back();
    launch.command.insert(launch.command.end(), {"describe", launch.library});
    // The runner's stderr goes straight to the user, which is why the error below does not repeat
    // its reason.
    ChildProcess child(launch.command, ChildStderr::Shared, time_limit_seconds);
    std::string printed;
    // All of stdout is read before Wait, so the runner cannot stall on a full pipe.
    child.ReadToEnd(&printed, nullptr);
    const ChildEnding ending = child.Wait();
    if (ending.timed_out)
        throw std::runtime_error(RunnerTimedOut(path, runner_path, "describing the module", child.TimeLimitText()));
    // The runner has said why on stderr.
    if (!ending.Clean() || printed.empty())
        throw std::runtime_error("the runner " + runner_path + " could not describe " + path + " (" +
                                 (ending.Clean() ? "it printed nothing" : ending.Text()) + ")");
    // A JSON parse error becomes a runtime_error that names the library.
    try {
        return tbhost::DescriptionFromJson(nlohmann::json::parse(printed));
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error("the runner's description of " + path + " is no JSON: " + e.what());
    }
}

}  // namespace

tbhost::ModuleDescription DescribeLibrary(const std::string& path, const std::string& runner, double time_limit_seconds,
                                          bool isolate) {
    // The platform is read from the library file itself.
    const tbhost::LibraryPlatform platform = tbhost::ReadLibraryPlatform(path);
    if (platform != tbhost::OwnPlatform() || isolate)
        return DescribeThroughRunner(platform, path, runner, time_limit_seconds);
    std::string error;
    const std::unique_ptr<tbhost::ModuleKind> kind = tbhost::ModuleKind::Load(path, &error);
    if (!kind) throw std::runtime_error(error);
    // Loaded in this process, so the module's code runs inside tbhost.
    return tbhost::Describe(*kind);
}

void DescribeAsText(const tbhost::ModuleDescription& d, std::ostream& out) {
    out << "Name:       " << d.name << "\n"
        << "Identifier: \"" << d.id << "\"\n"
        << "SDK:        " << (d.factory ? "factory revision" : "single-module revision") << "\n"
        << "Help:\n";
    // Each help line is indented by two spaces.
    std::istringstream about(d.about);
    for (std::string line; std::getline(about, line);) out << "  " << line << "\n";
    out << "Pins:\n"
        << "  " << std::left << std::setw(4) << "#" << std::setw(16) << "name" << std::setw(11) << "direction"
        << std::setw(7) << "type" << std::setw(9) << "default"
        << "values / flags\n";
    bool has_enumeration = false;
    for (size_t i = 0; i < d.pins.size(); ++i) {
        const PinDescription& p = d.pins[i];
        const std::string flags = FlagNames(p.flags);
        // std::left, set in the header, stays in effect, while setw applies only to the next
        // field. The values column has no width because it comes last.
        out << "  " << std::setw(4) << i << std::setw(16) << p.name << std::setw(11)
            << tbhost::DirectionName(p.direction) << std::setw(7) << tbhost::DatatypeName(p.datatype) << std::setw(9)
            << p.default_value.value_or("-") << ValuesText(p) << (flags.empty() ? "" : "  [" + flags + "]") << "\n";
        has_enumeration = has_enumeration || p.datatype == DT_ENUM;
    }
    // The note is printed only when some pin is an enumeration, since only those pins show
    // label=value items.
    if (has_enumeration)
        out << "An enumeration's default is a value, not a label; its items are listed as label=value.\n";
}

void DescribeAsJson(const tbhost::ModuleDescription& d, std::ostream& out) {
    out << DumpReport(tbhost::DescriptionToJson(d)) << "\n";
}

}  // namespace tbtool
