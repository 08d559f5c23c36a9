/*
 * Turns a parsed patch file into a PatchPlan before anything runs. PatchPlanner::Plan works in a
 * fixed order: it settles the block size, opens each instance's module and pins, fixes the run's
 * length, checks each instance's values entry by entry, resolves wires and records to pin
 * addresses, and finally plans each instance's own inputs in one RenderRequest. Each instance gets
 * an InstancePlanner at the same index as its PlannedInstance and PatchFileInstance; it looks up
 * pins and builds requests. Errors from render's planner are rethrown as patch errors at the line
 * of the entry that caused them.
 */
#include "host/tool/patch/PatchPlan.h"

#include "host/hosting/HostedModule.h"
#include "host/hosting/LocalModule.h"
#include "host/hosting/PinRules.h"
#include "host/hosting/PinText.h"
#include "host/tool/patch/PatchLibrary.h"
#include "host/tool/render/RenderOptions.h"
#include "host/tool/render/Suggest.h"

#include <algorithm>
#include <map>

namespace tbtool {

namespace {

// Returns everything before the first separator. When there is none, find gives npos and the whole
// text comes back, so "gain" and "gain=0.5" both give "gain".
std::string NameBefore(const std::string& text, char separator) {
    return text.substr(0, text.find(separator));
}

// Plans one instance and resolves the pins its patch names.
class InstancePlanner {
public:
    // Holds the planned instance by reference, so the vector that owns it must not reallocate
    // while this planner lives.
    InstancePlanner(const PatchFile& patch, const PatchFileInstance& source, PlannedInstance* planned)
        : m_patch(patch), m_source(source), m_planned(*planned) {}

    int32_t FindPin(const PinReference& ref, bool input) const { return FindPin(ref.pin, ref.line, input); }

    // Returns the pin's index among the planned pins of the asked direction. When the name exists
    // only in the other direction, the error says so. Otherwise the error lists every pin of the
    // asked direction, with a suggestion from DidYouMean.
    int32_t FindPin(const std::string& name, int64_t line, bool input) const {
        const int32_t pin = Lookup(name, input);
        if (pin >= 0) return pin;
        const char* direction = input ? "input" : "output";
        if (Lookup(name, !input) >= 0)
            throw m_patch.Error(line, "\"" + name + "\" of " + m_source.name.text + " is an " +
                                          (input ? "output" : "input") + ", not an " + direction +
                                          (input ? "; a wire runs from an output to inputs"
                                                 : "; wires run from outputs, and only outputs are recorded"));
        std::vector<std::string> names;
        for (const TBPinInfo& info : m_planned.pins)
            if (tbhost::IsInputPin(info) == input) names.push_back(PinName(info));
        throw m_patch.Error(line, std::string("no ") + direction + " pin named \"" + name + "\" in " +
                                      m_source.name.text + DidYouMean(name, names) + "; its " + direction + "s are " +
                                      Listed(names, "\""));
    }

    // A request that sets only the instance's common settings.
    RenderRequest BaseRequest(int32_t rate, int32_t block, const std::string& length) const {
        RenderRequest request;
        request.library = m_planned.library;
        request.sample_rate = rate;
        request.block_size = block;
        request.length = length;
        // No summary is wanted, because these requests exist only to be planned.
        request.summary = SummaryStyle::None;
        return request;
    }

    // Each entry planned alone, so that an error names its own line.
    template <typename Add>
    void CheckEach(const std::vector<PatchText>& entries, const RenderRequest& base, Add add) const {
        // Each entry gets its own copy of base with only that entry added, so a fault shows up on
        // its own. PlanRender's runtime_error text is kept and rethrown at the entry's line. The
        // resulting plan is thrown away.
        for (const PatchText& entry : entries) {
            RenderRequest request = base;
            add(&request, entry.text);
            try {
                PlanRender(request, m_planned.pins);
            } catch (const std::runtime_error& e) {
                throw m_patch.Error(entry.line, e.what());
            }
        }
    }

    // Files are named from the patch file's folder: audio and MIDI files,
    // and the texts of file-name pins.
    std::string ResolveFiles(const std::string& assignment, bool file_pin_value) const {
        // Splits at the first '='. Text without one comes back unchanged. Only the part after it
        // goes through m_patch.Resolve, so "in=drums.wav" becomes "in=" followed by the resolved
        // path.
        const size_t equals = assignment.find('=');
        if (equals == std::string::npos) return assignment;
        const std::string pin = assignment.substr(0, equals);
        // For set and steps values, only pins flagged PIN_FLAG_FILE_NAME get their value resolved,
        // and other values such as numbers pass through unchanged. Audio and MIDI entries pass
        // false and are always resolved.
        if (file_pin_value && !IsFileNamePin(pin)) return assignment;
        return pin + "=" + m_patch.Resolve(assignment.substr(equals + 1));
    }

    // A linear search by name and direction: the first match wins, and -1 means there is none. The
    // claim lambda in CheckValues calls it directly.
    int32_t Lookup(const std::string& name, bool input) const {
        for (size_t p = 0; p < m_planned.pins.size(); ++p)
            if (tbhost::IsInputPin(m_planned.pins[p]) == input && PinName(m_planned.pins[p]) == name)
                return static_cast<int32_t>(p);
        return -1;
    }

private:
    // The name is looked up as an input only, so an output of the same name never counts.
    bool IsFileNamePin(const std::string& name) const {
        const int32_t pin = Lookup(name, true);
        return pin >= 0 && (m_planned.pins[pin].flags & PIN_FLAG_FILE_NAME) != 0;
    }

    // These are references, so the planner must not outlive the patch, its source instance or the
    // planned instance.
    const PatchFile& m_patch;
    const PatchFileInstance& m_source;
    PlannedInstance& m_planned;
};

// Owns the PatchPlan while it is being built. Plan moves m_plan out, so each PatchPlanner yields
// one plan.
class PatchPlanner {
public:
    PatchPlanner(const PatchFile& patch, const PatchRequest& options) : m_patch(patch), m_options(options) {}

    PatchPlan Plan() {
        m_plan.sample_rate = m_patch.rate;
        m_plan.block_size = m_patch.block;
        // --block overrides the file's block only when it is given. A value that does not parse as
        // an integer is a usage error, not a patch error.
        if (!m_options.block.empty() && !tbhost::ParseInteger(m_options.block, &m_plan.block_size))
            throw UsageError("--block takes a number of samples, not \"" + m_options.block + "\"");
        // The range is checked after the override, so it covers both the file's block and --block.
        // Zero, negative values and anything above kBufferCapacity are refused.
        if (m_plan.block_size <= 0 || m_plan.block_size > tbhost::HostedModule::kBufferCapacity)
            throw UsageError("the block size must lie between 1 and " +
                             std::to_string(tbhost::HostedModule::kBufferCapacity));
        // The order matters. The length needs each instance's pins, values are checked against
        // that length, wires and records need every instance opened, and PlanInstances needs the
        // wires and records to mark connected pins and drop wired levels.
        OpenInstances();
        PlanLength();
        CheckValues();
        ResolveWires();
        ResolveRecords();
        PlanInstances();
        return std::move(m_plan);
    }

private:
    void OpenInstances() {
        // The planners keep the address of their instance.
        m_plan.instances.reserve(m_patch.instances.size());
        for (const PatchFileInstance& source : m_patch.instances) {
            // Each name is checked only against earlier instances, so the second of two equal
            // names is the one reported.
            for (const PlannedInstance& earlier : m_plan.instances)
                if (earlier.name == source.name.text)
                    throw m_patch.Error(source.name.line,
                                        "two instances are named \"" + source.name.text + "\"; give each its own name");
            m_plan.instances.emplace_back();
            PlannedInstance& planned = m_plan.instances.back();
            planned.name = source.name.text;
            planned.library = FindLibrary(m_patch, source.library);
            // Load and pin-description failures arrive as runtime_errors and are rethrown at the
            // library's line.
            try {
                planned.module =
                    OpenModule(planned.library, m_options.runner, m_options.time_limit_seconds, m_options.isolate);
                // Nothing reads the stand-in's check of what each call wrote,
                // and it copies every output buffer whole on every call.
                if (auto* local = dynamic_cast<tbhost::LocalModule*>(planned.module.get())) local->CheckOutputs(false);
                // planned.pins includes the copies add_pins asks for, and every later pin index
                // refers to this list.
                planned.pins = WithPinCopies(planned.module->DescribePins(), source.add_pins);
            } catch (const std::runtime_error& e) {
                throw m_patch.Error(source.library.line, e.what());
            }
            // The module is told the enlarged pin count only when copies were added.
            if (source.add_pins > 0) planned.module->SetPinCount(static_cast<int32_t>(planned.pins.size()));
            // m_planners[i] matches m_plan.instances[i] and m_patch.instances[i], and later steps
            // index all three with one i.
            m_planners.emplace_back(m_patch, source, &planned);
        }
    }

    // The files' own lengths decide "auto": each audio and MIDI input is
    // planned alone, which also checks it at its line.
    void PlanLength() {
        // --length wins over the file's length. `line` stays 0 when the length comes from
        // --length, and errors then become usage errors.
        const std::string length = m_options.length.empty() ? m_patch.length.text : m_options.length;
        const int64_t line = m_options.length.empty() ? m_patch.length.line : 0;
        int64_t longest = 0;
        for (size_t i = 0; i < m_plan.instances.size(); ++i) {
            const PatchFileInstance& source = m_patch.instances[i];
            const InstancePlanner& planner = m_planners[i];
            // Every input file is planned with "auto" even when a fixed length is given, so each
            // file is checked at its own line either way.
            const RenderRequest base = planner.BaseRequest(m_plan.sample_rate, m_plan.block_size, "auto");
            for (const PatchText& entry : source.audio) {
                RenderRequest request = base;
                request.audio.push_back(planner.ResolveFiles(entry.text, false));
                // `longest` keeps the largest planned length in samples. For example, files of
                // 48000 and 96000 samples leave 96000.
                longest = std::max(longest, PlanAlone(request, i, entry.line).length);
            }
            for (const PatchText& entry : source.midi) {
                RenderRequest request = base;
                request.midi.push_back(planner.ResolveFiles(entry.text, false));
                longest = std::max(longest, PlanAlone(request, i, entry.line).length);
            }
        }
        if (length != "auto") {
            try {
                // ParseTime turns the text into a sample count at the plan's rate.
                m_plan.length = ParseTime(length, m_plan.sample_rate);
            } catch (const std::runtime_error& e) {
                if (line == 0) throw UsageError(std::string("--length: ") + e.what());
                throw m_patch.Error(line, e.what());
            }
        } else if (longest == 0) {
            throw m_patch.Error(line == 0 ? 1 : line,
                                "length \"auto\" runs until the longest audio or MIDI input file ends, and the "
                                "patch has none; give a length, as length = \"4s\"");
        } else {
            m_plan.length = longest;
        }
        // The settled length as sample-count text, which every later request uses as its length.
        // For example, 192000 samples becomes "192000".
        m_length_text = std::to_string(m_plan.length);
    }

    // Plans one request against the instance's pins and reports any runtime_error at the given
    // line.
    RenderPlan PlanAlone(const RenderRequest& request, size_t instance, int64_t line) {
        try {
            return PlanRender(request, m_plan.instances[instance].pins);
        } catch (const std::runtime_error& e) {
            throw m_patch.Error(line, e.what());
        }
    }

    // Every value alone at its line, then two values for one pin at one
    // sample, which no single entry shows.
    void CheckValues() {
        for (size_t i = 0; i < m_plan.instances.size(); ++i) {
            const PatchFileInstance& source = m_patch.instances[i];
            const InstancePlanner& planner = m_planners[i];
            const RenderRequest base = planner.BaseRequest(m_plan.sample_rate, m_plan.block_size, m_length_text);
            planner.CheckEach(source.set, base, [&](RenderRequest* r, const std::string& text) {
                r->constants.push_back(planner.ResolveFiles(text, true));
            });
            planner.CheckEach(source.steps, base, [&](RenderRequest* r, const std::string& text) {
                r->steps.push_back(planner.ResolveFiles(text, true));
            });
            // Connect entries name pins, not files, so they are not resolved.
            planner.CheckEach(source.connect, base,
                              [&](RenderRequest* r, const std::string& text) { r->connected.push_back(text); });
            // Keyed by (input pin index, sample). The first entry to claim a key keeps it, so the
            // later of two clashing entries is reported, naming the earlier one's line.
            std::map<std::pair<int32_t, int64_t>, const PatchText*> values;
            const auto claim = [&](const PatchText& entry, const std::string& pin_name, int64_t sample) {
                const int32_t pin = planner.Lookup(pin_name, true);
                const auto earlier = values.emplace(std::make_pair(pin, sample), &entry);
                if (!earlier.second)
                    throw m_patch.Error(entry.line, "\"" + pin_name + "\" of " + source.name.text +
                                                        " gets two values at sample " + std::to_string(sample) +
                                                        " (the other at line " +
                                                        std::to_string(earlier.first->second->line) + "); keep one");
            };
            // A set value claims sample 0, so it clashes with a step of the same pin at time 0.
            for (const PatchText& entry : source.set) claim(entry, NameBefore(entry.text, '='), 0);
            // A step's time is the text after its last '@'. For example, "gain=0.5@1s" claims the
            // sample that ParseTime gives for "1s".
            for (const PatchText& entry : source.steps)
                claim(entry, NameBefore(entry.text, '='),
                      ParseTime(entry.text.substr(entry.text.rfind('@') + 1), m_plan.sample_rate));
        }
    }

    // A wire has one output and one or more inputs. Each input becomes its own PlannedWire, in the
    // file's order.
    void ResolveWires() {
        for (const PatchFileWire& wire : m_patch.wires) {
            const PinAddress from = Resolve(wire.from, false);
            for (const PinReference& to_ref : wire.to) {
                const PinAddress to = Resolve(to_ref, true);
                const TBPinInfo& out = PinOf(from);
                const TBPinInfo& in = PinOf(to);
                // A matching datatype is not enough: both ends must also be audio or MIDI, so two
                // text pins are refused too.
                if (out.datatype != in.datatype || (in.datatype != DT_AUDIO && in.datatype != DT_MIDI))
                    throw m_patch.Error(to_ref.line, "a wire joins pins of one kind, audio to audio or MIDI to MIDI; " +
                                                         m_plan.Name(from) + " is " + KindOf(out) + " and " +
                                                         m_plan.Name(to) + " is " + KindOf(in));
                // Only an exact repeat of the same output and input pair is refused. One output to
                // many inputs passes this check.
                for (const PlannedWire& earlier : m_plan.wires)
                    if (earlier.from.instance == from.instance && earlier.from.pin == from.pin &&
                        earlier.to.instance == to.instance && earlier.to.pin == to.pin)
                        throw m_patch.Error(
                            to_ref.line, m_plan.Name(from) + " is wired to " + m_plan.Name(to) + " twice; remove one");
                // Each wired input is checked against the instance's own values as soon as its
                // wire is resolved.
                RefuseExternalInput(to, to_ref.line);
                m_plan.wires.push_back(PlannedWire{from, to});
            }
        }
    }

    // A wired input takes what its wires carry, and nothing else.
    void RefuseExternalInput(const PinAddress& to, int64_t wire_line) const {
        // Compares the wired pin's name with the text before '=' in every set, steps, audio and
        // midi entry. The error points at the value's line and names the wire's line.
        const PatchFileInstance& source = m_patch.instances[to.instance];
        const std::string pin = PinName(PinOf(to));
        for (const auto* entries : {&source.set, &source.steps, &source.audio, &source.midi})
            for (const PatchText& entry : *entries)
                if (NameBefore(entry.text, '=') == pin)
                    throw m_patch.Error(entry.line, m_plan.Name(to) + " is wired (line " + std::to_string(wire_line) +
                                                        ") and takes its input from the wire; remove this value "
                                                        "or the wire");
    }

    // Outputs are resolved with input=false. A record's first pin decides whether the record is
    // MIDI, and each later pin must be of the same kind.
    void ResolveRecords() {
        for (const PatchFileRecord& record : m_patch.records) {
            PlannedRecord planned;
            planned.file = m_patch.Resolve(record.file.text);
            for (const PinReference& ref : record.pins) {
                const PinAddress pin = Resolve(ref, false);
                const bool midi = PinOf(pin).datatype == DT_MIDI;
                if (!midi && PinOf(pin).datatype != DT_AUDIO)
                    throw m_patch.Error(ref.line, m_plan.Name(pin) + " carries no audio or MIDI to record");
                // The empty check skips the first pin, whose kind sets planned.midi just below.
                if (!planned.pins.empty() && midi != planned.midi)
                    throw m_patch.Error(ref.line,
                                        "a record holds audio outputs (a WAV file) or MIDI outputs (a MIDI "
                                        "file), not both; give " +
                                            m_plan.Name(pin) + " a [[record]] of its own");
                planned.midi = midi;
                planned.pins.push_back(pin);
            }
            // The extension is checked on the text as the user wrote it, while duplicates are
            // compared by resolved path.
            CheckRecordFile(record, planned);
            m_plan.records.push_back(planned);
        }
    }

    void CheckRecordFile(const PatchFileRecord& record, const PlannedRecord& planned) const {
        const std::string& name = record.file.text;
        const size_t dot = name.rfind('.');
        // The extension runs from the last dot, including the dot, and is compared
        // case-sensitively. "take.WAV" or a name with no dot is refused for audio.
        const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
        const bool fits = planned.midi ? extension == ".mid" || extension == ".midi" : extension == ".wav";
        if (!fits)
            throw m_patch.Error(record.file.line, std::string("a record of ") + (planned.midi ? "MIDI" : "audio") +
                                                      " outputs is written as a " +
                                                      (planned.midi ? "Standard MIDI File" : "WAV file") +
                                                      "; name it " + (planned.midi ? ".mid" : ".wav"));
        // This runs before the record is pushed, so only earlier records are compared, and the
        // later of two is the one reported.
        for (const PlannedRecord& earlier : m_plan.records)
            if (earlier.file == planned.file)
                throw m_patch.Error(record.file.line, name + " is recorded twice; give each record its own file");
    }

    // Each instance's own inputs in one plan; wired inputs and outputs, and
    // recorded outputs, are connected.
    void PlanInstances() {
        for (size_t i = 0; i < m_plan.instances.size(); ++i) {
            const PatchFileInstance& source = m_patch.instances[i];
            const InstancePlanner& planner = m_planners[i];
            PlannedInstance& planned = m_plan.instances[i];
            RenderRequest request = planner.BaseRequest(m_plan.sample_rate, m_plan.block_size, m_length_text);
            for (const PatchText& entry : source.set)
                request.constants.push_back(planner.ResolveFiles(entry.text, true));
            for (const PatchText& entry : source.steps) request.steps.push_back(planner.ResolveFiles(entry.text, true));
            for (const PatchText& entry : source.audio)
                request.audio.push_back(planner.ResolveFiles(entry.text, false));
            for (const PatchText& entry : source.midi) request.midi.push_back(planner.ResolveFiles(entry.text, false));
            for (const PatchText& entry : source.connect) request.connected.push_back(entry.text);
            // The whole instance is planned once, with errors at the instance's line. The
            // per-entry checks have already reported each entry's own faults.
            planned.plan = PlanAlone(request, i, source.line);
            // Runs after PlanAlone, because it edits the audio entries that PlanAlone filled.
            DropWiredLevels(i);
            // Each wire end and each recorded output in this instance is marked connected. Connect
            // skips pins already listed, so an output that is both wired and recorded appears
            // once.
            for (const PlannedWire& wire : m_plan.wires) {
                if (wire.from.instance == i) Connect(&planned.plan, wire.from.pin);
                if (wire.to.instance == i) Connect(&planned.plan, wire.to.pin);
            }
            for (const PlannedRecord& record : m_plan.records)
                for (const PinAddress& pin : record.pins)
                    if (pin.instance == i) Connect(&planned.plan, pin.pin);
            // Each warning is prefixed with its instance's name, as in "player: " followed by the
            // warning.
            for (std::string& warning : planned.plan.warnings) m_plan.warnings.push_back(planned.name + ": " + warning);
            m_plan.input_files.insert(m_plan.input_files.end(), planned.plan.input_files.begin(),
                                      planned.plan.input_files.end());
            // Both an instance's input files and its library path join input_files.
            m_plan.input_files.push_back(planned.library);
        }
    }

    // An unwired audio input carries its default as a level; a wired one
    // carries its wires.
    void DropWiredLevels(size_t instance) {
        for (const PlannedWire& wire : m_plan.wires)
            if (wire.to.instance == instance) m_plan.instances[instance].plan.audio.erase(wire.to.pin);
    }

    // Adds the pin to `connected` only once, keeping the order in which pins were first seen.
    static void Connect(RenderPlan* plan, int32_t pin) {
        if (std::find(plan->connected.begin(), plan->connected.end(), pin) == plan->connected.end())
            plan->connected.push_back(pin);
    }

    // Finds the instance by name, then its pin in the asked direction. An unknown instance gets an
    // error listing every instance name, with a suggestion.
    PinAddress Resolve(const PinReference& ref, bool input) const {
        for (size_t i = 0; i < m_plan.instances.size(); ++i)
            if (m_plan.instances[i].name == ref.instance) return PinAddress{i, m_planners[i].FindPin(ref, input)};
        std::vector<std::string> names;
        for (const PlannedInstance& instance : m_plan.instances) names.push_back(instance.name);
        throw m_patch.Error(ref.line, "no instance named \"" + ref.instance + "\"" + DidYouMean(ref.instance, names) +
                                          "; the instances are " + Listed(names, ""));
    }

    // Indexes without bounds checks. Every address comes from Resolve, which only returns indices
    // that exist.
    const TBPinInfo& PinOf(const PinAddress& pin) const { return m_plan.instances[pin.instance].pins[pin.pin]; }

    // Words for error messages. Datatypes not listed read as "a value".
    static std::string KindOf(const TBPinInfo& pin) {
        switch (pin.datatype) {
        case DT_AUDIO: return "audio";
        case DT_MIDI: return "MIDI";
        case DT_TEXT: return "a text";
        case DT_ENUM: return "an enumeration";
        case DT_FLOAT: return "a number";
        default: return "a value";
        }
    }

    const PatchFile& m_patch;
    const PatchRequest& m_options;
    // Built up by the steps of Plan and moved out at its end.
    PatchPlan m_plan;
    std::vector<InstancePlanner> m_planners;
    // Set by PlanLength; CheckValues and PlanInstances read it.
    std::string m_length_text;
};

}  // namespace

// Joins the instance's name and the pin's name with a dot. `pin` must be a valid address in this
// plan.
std::string PatchPlan::Name(const PinAddress& pin) const {
    return instances[pin.instance].name + "." + PinName(instances[pin.instance].pins[pin.pin]);
}

// Uses a temporary planner for each call, and the plan is moved out of it.
PatchPlan PlanPatch(const PatchFile& patch, const PatchRequest& options) {
    return PatchPlanner(patch, options).Plan();
}

}  // namespace tbtool
