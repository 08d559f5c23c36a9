// tbhost: describe, render and validate module libraries of either SDK
// revision from the command line.
#include "host/tool/describe/Describe.h"
#include "host/tool/output/OutputFile.h"
#include "host/tool/patch/PatchCommand.h"
#include "host/tool/render/Render.h"
#include "host/tool/runners/Runners.h"
#include "host/tool/validate/ValidateCommand.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace {

// Exit code for a failed check, render or module, and for output that did not reach stdout.
const int kFailed = 1;
const int kUsage = 2;
// As a shell reports a command a signal ended: 130 for SIGINT.
const int kInterrupted = 128;
// Shown in the main help footer, after the runner help.
const char kExitCodes[] =
    "Exit codes: 0 success; 1 a check or render failed (a module or runner failed, a file could not be written); "
    "2 bad usage (an option, value, pin or input file that does not fit, a request that would do nothing); 130 or "
    "143 a render stopped by SIGINT or SIGTERM (its outputs hold what was rendered).";

// A run without --seed takes a fresh one; every report gives it, so any
// run can be repeated.
uint32_t FreshSeed() {
    // One 32-bit draw from a temporary device; called only when --seed was not given.
    return std::random_device()();
}

// --list returns before any other check, so it works without a library.
int RunValidate(const tbtool::ValidateRequest& request, bool list_checks) {
    if (list_checks) {
        tbtool::ListChecks(std::cout);
        return 0;
    }
    try {
        if (request.libraries.empty()) throw std::invalid_argument("validate needs a module library (or --list)");
        // A bad include or exclude pattern is reported before any library runs; an
        // invalid_argument from here or from the empty check exits with code 2.
        tbtool::SelectChecks(request.include, request.exclude);
    } catch (const std::invalid_argument& e) {
        std::cerr << "tbhost: error: " << e.what() << "\n";
        return kUsage;
    }
    // ValidateLibraries' result is the exit code; with --json its second stream is stderr, so
    // stdout holds only the JSON report.
    return tbtool::ValidateLibraries(request, std::cout, request.json ? std::cerr : std::cout);
}

// What went to stdout must have arrived: a full disk or a closed pipe
// fails the command.
int StdoutWritten(int code) {
    // Flushing first makes a failed write of buffered text set the stream's error state before it
    // is tested.
    std::cout.flush();
    if (std::cout) return code;
    std::cerr << "tbhost: error: cannot write to stdout: " << std::strerror(errno) << "\n";
    return kFailed;
}

// A file name that is given must name something: "" is no file.
const CLI::Validator kNonEmpty(
    [](std::string& name) { return name.empty() ? std::string("give a file name, or - for stdout") : std::string(); },
    "FILE");

// Shared by describe and render; patch gives its flag a text of its own.
const char kIsolateHelp[] =
    "Run a library of tbhost's own platform in a runner too, with the time limit (the default); --no-isolate loads "
    "it into tbhost, where a crash or hang of the module is tbhost's";

// Accepts 1 to 9 digits or "auto": "48000" passes, while "48k", "" and the 10-digit "1000000000"
// fail. Nine digits stay below 2147483647, so the later std::stol and the int32_t cast cannot
// overflow.
const CLI::Validator kRate(
    [](std::string& rate) {
        const bool hertz =
            !rate.empty() && rate.size() <= 9 && rate.find_first_not_of("0123456789") == std::string::npos;
        return hertz || rate == "auto" ? std::string() : "give a rate in Hz, such as 48000, or auto";
    },
    "HZ|auto");

// The summary goes to `out`, or into the --json file; `inputs` are files
// the summary may not overwrite. `run(summary)` writes it.
template <typename Run>
void WithSummary(const std::string& json_file, const std::vector<std::string>& inputs, std::ostream& out, Run run) {
    // Without a --json file the summary goes straight to `out`, unbuffered.
    if (json_file.empty() || json_file == "-") {
        run(out);
        return;
    }
    // With a file, the summary is held in memory and written only at the end through an
    // OutputFile, which refuses a target that is one of the inputs.
    std::ostringstream summary;
    // The file is opened only inside save, so a run that is not saved never touches the target.
    const auto save = [&] {
        tbtool::OutputFile file("--json", "summary", json_file, inputs);
        const std::string text = summary.str();
        if (!tbtool::WriteAll(file.Fd(), text.data(), text.size()))
            throw std::runtime_error("cannot write " + file.Name() + ": " + std::strerror(errno));
        file.Commit();
    };
    try {
        run(summary);
    } catch (const tbtool::RenderInterrupted&) {
        save();
        throw;
    } catch (const std::runtime_error&) {
        if (!summary.str().empty()) save();  // a run that failed after its summary
        throw;
    }
    save();
}

// The summary goes to stdout, or to stderr when stdout carries an output
// file.
void RunRender(const tbtool::RenderRequest& request, const std::string& json_file) {
    // IsStdout also counts a path naming the same file as stdout, not only "-".
    const bool output_on_stdout = (!request.audio_output.empty() && tbtool::IsStdout(request.audio_output)) ||
                                  (!request.midi_output.empty() && tbtool::IsStdout(request.midi_output));
    // The library is passed as an input, so --json FILE cannot overwrite it; stderr takes the
    // render's second stream.
    WithSummary(json_file, {request.library}, output_on_stdout ? std::cerr : std::cout,
                [&](std::ostream& summary) { tbtool::Render(request, summary, std::cerr); });
}

void AddTimeLimit(CLI::App* command, double* seconds, const std::string& help) {
    // The range is 0.1 s to 86400 s. capture_default_str puts the current value of *seconds into
    // the help, so the caller sets the default before this call.
    command->add_option("--timeout", *seconds, help)->check(CLI::Range(0.1, 86400.0))->capture_default_str();
}

void AddPlotOptions(CLI::App* command, std::string* plot, bool* plot_inputs, const std::string& run,
                    const std::string& all_inputs) {
    command
        ->add_option("--plot", *plot,
                     "PNG or SVG picture (by the name's extension) of the " + run +
                         ": a lane per output with its waveform (min/max per pixel column), MIDI notes/CCs and "
                         "status changes; a lane per input whose value changes, with its pin events; a time axis "
                         "in seconds and samples")
        ->check(kNonEmpty);
    // --plot-inputs without --plot is a CLI11 parse error, which exits with code 2.
    command->add_flag("--plot-inputs", *plot_inputs, "The --plot picture shows " + all_inputs)->needs("--plot");
}

}  // namespace

// Parsing fills the locals and requests below. Exactly one subcommand is then set, and it is
// dispatched in the order describe, render, patch, with validate last.
int main(int argc, char** argv) {
    CLI::App app{"Runs module libraries of the Tonbrick SDK (either revision) outside the host."};
    // Exactly one subcommand; none, or two, is a parse error.
    app.require_subcommand(1);
    // CLI11 reports --version through a parse exception whose exit code is 0, which the parse
    // handler below keeps as 0.
    app.set_version_flag("--version", std::string("tbhost ") + TB_VERSION);
    app.footer(std::string(tbtool::kRunnerHelp) + "\n\n" + kExitCodes);

    // Used only by describe; render and patch bind into their request structs.
    std::string library;
    std::string runner;
    const char* runner_help = "Runner for a library of another platform (see below)";
    bool json = false;
    CLI::App* describe = app.add_subcommand("describe", "Show a module's name, identifier, help text and pins");
    describe->add_option("LIB", library, "Module library (.so or .dll)")->required();
    describe->add_flag("--json", json, "Print JSON instead of text");
    describe->add_option("--runner", runner, runner_help);
    // Set before AddTimeLimit so that the help shows 60.
    double describe_time_limit = 60.0;
    AddTimeLimit(describe, &describe_time_limit, "Seconds a runner may take to describe the module");
    bool describe_isolated = true;
    // The "!--no-isolate" form sets the same bool to false; the true above is the default.
    describe->add_flag("--isolate,!--no-isolate", describe_isolated, kIsolateHelp);

    // Render options bind straight into the request, and the defaults the help shows are the
    // request's initial values.
    tbtool::RenderRequest render_request;
    // quiet and json_summary are bound by both render and patch; only one subcommand runs, so they
    // never clash.
    bool quiet = false;
    std::string json_summary;
    CLI::App* render = app.add_subcommand("render", "Run a module and write its outputs");
    render->footer(
        "Connection: an input fed from a file (--audio, --midi) or named by --connect is connected; a constant, a "
        "step and a default are the level of an unconnected input (with \"gate\" unconnected, hushlatch's \"in\" "
        "serves as its gate). A pin's default holds until its first value; one pin takes one value per sample.\n"
        "Enumerations: a text that is a label means that label's item (sievo's Channel Min=1 is the first channel, "
        "value 0); a number that is no label is one of the values; value:N is always the value N, as a default "
        "gives it (Channel Max=value:16).");
    render->add_option("LIB", render_request.library, "Module library")->required();
    render->add_option("--runner", render_request.runner, runner_help);
    AddTimeLimit(render, &render_request.time_limit_seconds,
                 "Seconds one call into a module served by a runner may take (each block is a call)");
    render->add_flag("--isolate,!--no-isolate", render_request.isolate, kIsolateHelp);
    // Kept as text so that "auto" can be given; it is converted after parsing.
    std::string rate = "48000";
    render->add_option("--rate", rate, "Sample rate in Hz, or auto: the rate of the --audio files")
        ->check(kRate)
        ->capture_default_str();
    render->add_flag("--resample", render_request.resample,
                     "Convert an --audio file of another rate to the render's rate (else it is an error)");
    render->add_option("--block", render_request.block_size, "Samples per processing call")->capture_default_str();
    render
        ->add_option("--length", render_request.length,
                     "How long: 1m30s, 1:30, 2s, 250ms, a count of samples (a bare number is samples, not "
                     "seconds), or auto (until the longest input file ends)")
        ->capture_default_str();
    // Vector options such as --set, --step, --audio and --midi may be repeated, one entry each.
    render->add_option("--set", render_request.constants,
                       "PIN=VALUE: a constant input (volts as 5 or 5V, raw:0.5, an enumeration label or value:N, "
                       "on/off, or a text)");
    render->add_option("--step", render_request.steps,
                       "PIN=VALUE@TIME: a value from a time on (1m30s, 1:30, 2s, 250ms, or a bare number of samples)");
    render->add_option("--audio", render_request.audio,
                       "PIN=FILE[#CHANNEL]: an audio input from a file (channel from 1)");
    render->add_option("--midi", render_request.midi, "PIN=FILE: a MIDI input from a Standard MIDI File");
    render->add_option("--connect", render_request.connected,
                       "PIN: an input that a cable feeds, with its constant or steps");
    render
        ->add_option("-o,--output", render_request.audio_output,
                     "WAV file for the audio outputs, one channel each; - for stdout (the summary then goes to "
                     "stderr)")
        ->check(kNonEmpty);
    render
        ->add_option("--add-pins", render_request.pin_copies,
                     "N: copies of the module's last pin when it is auto-duplicating, as the host adds them "
                     "(fanrout's \"spare\": N more MIDI outputs, so that Select 3 and up route somewhere)")
        ->check(CLI::Range(0, 1000));
    render->add_option("--wav-pin", render_request.wav_pins,
                       "PIN: an audio output that goes into the -o file, in the order given (all when not given)");
    render->add_option("--midi-output", render_request.midi_output, "Standard MIDI File for the MIDI outputs")
        ->check(kNonEmpty);
    AddPlotOptions(render, &render_request.plot, &render_request.plot_inputs, "render",
                   "every input: audio inputs with their samples, MIDI inputs with their messages");
    render->add_flag("--allow-non-finite", render_request.allow_non_finite,
                     "Accept NaN or infinite output samples instead of failing the render");
    render->add_flag("-q,--quiet", quiet, "No summary and no progress; errors only");
    render
        ->add_option("--json", json_summary,
                     "The summary as JSON, on stdout (stderr when an output goes to stdout), "
                     "or into FILE with --json=FILE")
        ->expected(0, 1)
        ->default_str("-");

    tbtool::PatchRequest patch_request;
    bool no_sleep = false;
    CLI::App* patch = app.add_subcommand("patch", "Run module instances wired together, as a patch file describes");
    patch->footer("The patch file's form and how a patch runs: docs/patch.md.");
    patch->add_option("FILE", patch_request.file, "Patch file (TOML)")->required();
    patch->add_option("--block", patch_request.block, "Samples per processing call, instead of the file's block");
    patch->add_option("--length", patch_request.length, "How long, instead of the file's length (as render takes it)");
    patch->add_flag("--no-sleep", no_sleep, "Run every instance every block, even one that asked to sleep");
    AddPlotOptions(patch, &patch_request.plot, &patch_request.plot_inputs, "run (the recorded outputs)",
                   "every input of every instance, with the events the patch file gives it");
    patch->add_option("--runner", patch_request.runner, runner_help);
    AddTimeLimit(patch, &patch_request.time_limit_seconds,
                 "Seconds one call into a module served by a runner may take (each block is a call)");
    patch->add_flag("--isolate,!--no-isolate", patch_request.isolate,
                    "Run libraries of tbhost's own platform in runners too; by default they run in tbhost, where "
                    "wired buffers are shared");
    patch->add_flag("-q,--quiet", quiet, "No summary; errors only");
    patch->add_option("--json", json_summary, "The summary as JSON, on stdout, or into FILE with --json=FILE")
        ->expected(0, 1)
        ->default_str("-");

    tbtool::ValidateRequest validation;
    bool list_checks = false;
    CLI::App* validate = app.add_subcommand("validate",
                                            "Run the conformance battery on module libraries, each check "
                                            "in a process of its own");
    validate->add_option("LIB", validation.libraries, "Module libraries");
    // The Option is kept so that its count can show whether --seed was given, since every value, 0
    // too, is a valid seed.
    CLI::Option* seed = validate->add_option("--seed", validation.options.seed,
                                             "Seed of the random checks (default: a fresh one, reported)");
    validate->add_option("--blocks", validation.options.random_blocks, "Random blocks per check")
        ->check(CLI::Range(1, 100000000))
        ->capture_default_str();
    AddTimeLimit(validate, &validation.time_limit_seconds, "Seconds each check may take");
    validate->add_option("--include", validation.include, "Run only these checks (names or patterns with *)")
        ->delimiter(',')
        ->allow_extra_args(false);
    validate->add_option("--exclude", validation.exclude, "Leave out these checks (names or patterns with *)")
        ->delimiter(',')
        ->allow_extra_args(false);
    validate->add_flag("--json", validation.json, "Print a JSON report on stdout (progress goes to stderr)");
    validate->add_option("--junit", validation.junit_file, "Write a JUnit XML report to this file")->check(kNonEmpty);
    validate->add_flag("--list", list_checks, "List the checks and stop");
    validate->add_option("--runner", validation.runner, runner_help);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help, version or error and returns CLI11's code; every nonzero code
        // becomes 2.
        const int code = app.exit(e);
        return code == 0 ? 0 : kUsage;
    }

    try {
        // A subcommand object converts to true when the command line used it.
        if (*describe) {
            const tbhost::ModuleDescription description =
                tbtool::DescribeLibrary(library, runner, describe_time_limit, describe_isolated);
            json ? tbtool::DescribeAsJson(description, std::cout) : tbtool::DescribeAsText(description, std::cout);
            return StdoutWritten(0);
        }
        if (*render) {
            // --quiet wins over --json; a nonempty json_summary means --json was given, with or
            // without a file.
            render_request.summary = quiet                   ? tbtool::SummaryStyle::None
                                     : !json_summary.empty() ? tbtool::SummaryStyle::Json
                                                             : tbtool::SummaryStyle::Text;
            // Progress only goes to a terminal, so stderr redirected to a log gets none.
            render_request.progress = !quiet && isatty(STDERR_FILENO) != 0;
            render_request.rate_from_inputs = rate == "auto";
            // kRate already limited the text to at most nine digits, so std::stol cannot throw
            // here.
            if (!render_request.rate_from_inputs) render_request.sample_rate = static_cast<int32_t>(std::stol(rate));
            RunRender(render_request, json_summary);
            return StdoutWritten(0);
        }
        if (*patch) {
            patch_request.summary = quiet                   ? tbtool::SummaryStyle::None
                                    : !json_summary.empty() ? tbtool::SummaryStyle::Json
                                                            : tbtool::SummaryStyle::Text;
            patch_request.sleep = !no_sleep;
            // The patch file counts as an input, so --json FILE cannot overwrite it; this summary
            // always goes to stdout or the file.
            WithSummary(json_summary, {patch_request.file}, std::cout,
                        [&](std::ostream& summary) { tbtool::RunPatch(patch_request, summary); });
            return StdoutWritten(0);
        }
        // A fresh seed is drawn before RunValidate so that the reports can give it.
        if (seed->count() == 0) validation.options.seed = FreshSeed();
        // Validate is the only subcommand left once the others are ruled out.
        return StdoutWritten(RunValidate(validation, list_checks));
    } catch (const tbtool::UsageError& e) {
        std::cerr << "tbhost: error: " << e.what() << "\n";
        return kUsage;
    } catch (const tbtool::RenderInterrupted& e) {
        std::cerr << "tbhost: " << e.what() << "\n";
        return StdoutWritten(kInterrupted + e.Signal());
    } catch (const std::exception& e) {
        std::cerr << "tbhost: error: " << e.what() << "\n";
        return kFailed;
    }
}
