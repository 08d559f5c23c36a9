/*
 * Runs a fixed set of module instances joined by wires, block by block, over a set length of
 * samples. The constructor checks the options and plans the graph. Start configures every
 * instance, lets single-wire audio inputs read their source's buffer directly, starts the modules
 * and records their buffer addresses. Each RunBlock runs the instances in graph order, feeding
 * their audio inputs and queueing scheduled and forwarded events; EndBlock then stores late audio
 * and reports each output. An idle instance that asked to sleep is skipped while nothing reaches
 * it.
 */
#include "host/patching/Patch.h"

#include "host/hosting/PinRules.h"
#include "host/patching/PatchGraph.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tbhost {

namespace {

// An event on its way along a wire to the instance at its end.
struct Forwarded {
    // The absolute sample the event is due at; an event sent over a late wire lies one block_size
    // later than the moment it was sent.
    int64_t sample;
    size_t wire;
    bool midi;
    int32_t pin;
    int32_t status;
    int32_t value;
};

bool EarlierThan(const Forwarded& a, const Forwarded& b) {
    // Ties on sample go to the lower wire index; Forward inserts with upper_bound, so events that
    // compare equal keep their arrival order.
    return a.sample < b.sample || (a.sample == b.sample && a.wire < b.wire);
}

// Questions a module asks; they tell nothing about what it will do next.
bool IsQuery(int32_t opcode) {
    return opcode == HOST_SAMPLE_CLOCK || opcode == HOST_IS_CONNECTED || opcode == HOST_PIN_BUFFER ||
           opcode == HOST_BUFFER_CLOCK || opcode == HOST_PIN_COUNT || opcode == HOST_GET_TEXT;
}

std::vector<int32_t> PinsWhere(const std::vector<TBPinInfo>& pins, bool (*rule)(const TBPinInfo&)) {
    std::vector<int32_t> found;
    for (size_t p = 0; p < pins.size(); ++p)
        if (rule(pins[p])) found.push_back(static_cast<int32_t>(p));
    return found;
}

}  // namespace

// What the engine keeps of one instance while the patch runs.
struct LiveInstance {
    // The index of the first own event not yet queued; events must be sorted by sample, because
    // QueueEvents stops at the first one past the stretch.
    size_t next_event = 0;
    std::vector<Forwarded> waiting;  // in delivery order
    bool asleep = false;
    std::vector<int32_t> status;  // by pin: an output's latest status
    std::vector<float> held;      // by pin: an audio output's last sample
    std::vector<bool> shared;     // by pin: the input reads its source's buffer
    std::vector<float*> buffers;  // by pin: an audio pin's buffer, from Start on
    std::vector<int32_t> audio_inputs;
    std::vector<int32_t> audio_outputs;
};

struct Patch::State {
    std::vector<PatchInstance> instances;
    std::vector<PatchWire> wires;
    PatchOptions options;
    PatchGraph graph;
    PatchCounters counters;
    std::vector<LiveInstance> live;
    // By wire: for a late audio wire, its source's last block_size samples,
    // sample t at t % block_size.
    std::vector<std::vector<float>> delayed;
    std::vector<size_t> late_audio;  // the wires with a delay line
    bool started = false;
    bool shut_down = false;

    // The addition is unsigned and wraps, so the module clock may roll over while sample indices
    // keep rising; Forward undoes the wrap with a wrapping subtraction.
    uint32_t ClockAt(int64_t sample) const { return options.start_clock + static_cast<uint32_t>(sample); }
    // Known from Start on: buffers stay where they are while the modules live.
    float* Buffer(size_t instance, int32_t pin) { return live[instance].buffers[pin]; }

    void Configure(size_t i);
    void ShareInputs(size_t i);
    void RunInstance(size_t i, int64_t first, int32_t count, PatchObserver& observer);
    void FeedInputs(size_t i, int64_t first, int32_t count);
    void ReadDelayed(size_t wire, int64_t first, int32_t count, float* out, bool add) const;
    bool HasInputStreaming(size_t i) const;
    bool HasEventBefore(size_t i, int64_t end) const;
    void QueueEvents(size_t i, int64_t start, int64_t* stop);
    void TakeCalls(size_t i, int64_t first, int32_t count, PatchObserver& observer);
    void Forward(size_t i, const HostCall& call, int64_t first, int32_t count);
    int32_t InputStatus(size_t wire) const;
    void HoldOutputs(size_t i, int32_t count);
    void EndBlock(int64_t first, int32_t count, PatchObserver& observer);
};

Patch::Patch(std::vector<PatchInstance> instances, std::vector<PatchWire> wires, const PatchOptions& options)
    : m_state(new State) {
    State& s = *m_state;
    // Every block, including those sized by block_lengths, must fit in a module's fixed buffer
    // capacity.
    if (options.block_size < 1 || options.block_size > HostedModule::kBufferCapacity)
        throw std::invalid_argument("the block size must lie in 1 .. " + std::to_string(HostedModule::kBufferCapacity));
    for (size_t i = 0; i < instances.size(); ++i)
        if (!instances[i].module) throw std::invalid_argument("instance " + instances[i].name + " has no module");
    s.graph = PlanGraph(instances, wires);
    s.instances = std::move(instances);
    s.wires = std::move(wires);
    s.options = options;
    s.live.resize(s.instances.size());
    s.delayed.resize(s.wires.size());
    for (size_t w = 0; w < s.wires.size(); ++w)
        if (s.graph.late[w] && s.instances[s.wires[w].from].pins[s.wires[w].output].datatype == DT_AUDIO) {
            s.delayed[w].assign(static_cast<size_t>(options.block_size), 0.0f);
            s.late_audio.push_back(w);
        }
    for (size_t i = 0; i < s.instances.size(); ++i) {
        const std::vector<TBPinInfo>& pins = s.instances[i].pins;
        LiveInstance& live = s.live[i];
        live.status.assign(pins.size(), 0);
        live.held.assign(pins.size(), 0.0f);
        live.shared.assign(pins.size(), false);
        live.audio_inputs = PinsWhere(pins, IsAudioInput);
        live.audio_outputs = PinsWhere(pins, IsAudioOutput);
    }
}

Patch::~Patch() {
    try {
        Shutdown();
    } catch (const std::exception&) {
        // Nothing is left to report to.
    }
}

const std::vector<std::string>& Patch::Warnings() const {
    return m_state->graph.warnings;
}

const std::vector<size_t>& Patch::Order() const {
    return m_state->graph.order;
}

const PatchCounters& Patch::Counters() const {
    return m_state->counters;
}

const PatchInstance& Patch::Instance(size_t index) const {
    return m_state->instances.at(index);
}

void Patch::State::Configure(size_t i) {
    PatchInstance& instance = instances[i];
    ModuleInstance& module = *instance.module;
    module.SetSampleRate(options.sample_rate);
    module.SetBlockSize(options.block_size);
    // The pin count is sent only when the instance's pins differ in number from what the module
    // describes.
    if (instance.pins.size() != module.DescribePins().size())
        module.SetPinCount(static_cast<int32_t>(instance.pins.size()));
    // A pin counts as connected when the instance lists it or when any wire reaches or leaves it.
    for (int32_t pin : instance.connected) module.SetConnected(pin, true);
    for (int32_t pin = 0; pin < static_cast<int32_t>(instance.pins.size()); ++pin)
        if (!graph.inputs[i][pin].empty() || !graph.outputs[i][pin].empty()) module.SetConnected(pin, true);
    module.SetClock(options.start_clock);
}

// A single wire in time from an instance whose buffer this process holds.
void Patch::State::ShareInputs(size_t i) {
    for (int32_t pin : live[i].audio_inputs) {
        const std::vector<size_t>& reaching = graph.inputs[i][pin];
        if (reaching.size() != 1 || graph.late[reaching[0]]) continue;
        const PatchWire& wire = wires[reaching[0]];
        // ShareInput reports whether the module took the source buffer; FeedInputs skips exactly
        // the pins where it did.
        live[i].shared[pin] = instances[i].module->ShareInput(pin, instances[wire.from].module->Buffer(wire.output));
    }
}

void Patch::Start() {
    State& s = *m_state;
    if (s.started) return;
    s.started = true;
    // Every instance is configured and shared before any Startup, and buffer addresses are read
    // only after Startup.
    for (size_t i = 0; i < s.instances.size(); ++i) s.Configure(i);
    for (size_t i = 0; i < s.instances.size(); ++i) s.ShareInputs(i);
    for (size_t i = 0; i < s.instances.size(); ++i) {
        s.instances[i].module->Startup();
        s.live[i].buffers.assign(s.instances[i].pins.size(), nullptr);
        for (int32_t pin = 0; pin < static_cast<int32_t>(s.instances[i].pins.size()); ++pin)
            if (s.instances[i].pins[pin].datatype == DT_AUDIO)
                s.live[i].buffers[pin] = s.instances[i].module->Buffer(pin);
    }
}

bool Patch::RunBlock(PatchObserver& observer) {
    State& s = *m_state;
    // RunBlock may be called without Start; once shut down, or once past length, it returns false
    // and runs nothing.
    if (!s.started) Start();
    const int64_t first = s.counters.samples;
    if (first >= s.options.length || s.shut_down) return false;
    int32_t count = s.options.block_size;
    if (s.options.block_lengths) {
        count = s.options.block_lengths(s.counters.blocks);
        if (count < 1 || count > s.options.block_size)
            throw std::invalid_argument("a block length of " + std::to_string(count) + " lies outside 1 .. " +
                                        std::to_string(s.options.block_size));
    }
    // The last block is cut to what remains: with length 1000 and block_size 256, the blocks run
    // 256, 256, 256 and 232 samples.
    count = static_cast<int32_t>(std::min<int64_t>(count, s.options.length - first));
    observer.BlockStarted(first, count, s.ClockAt(first));
    // Instances run one after another in the planned order, and each reads the buffers of its
    // non-late sources as they stand at that moment.
    for (size_t i : s.graph.order) s.RunInstance(i, first, count, observer);
    s.EndBlock(first, count, observer);
    return true;
}

void Patch::Run(PatchObserver& observer) {
    Start();
    while (RunBlock(observer)) {
    }
    Shutdown();
}

void Patch::Shutdown() {
    State& s = *m_state;
    if (!s.started || s.shut_down) return;
    s.shut_down = true;
    for (PatchInstance& instance : s.instances) instance.module->Shutdown();
}

void Patch::State::RunInstance(size_t i, int64_t first, int32_t count, PatchObserver& observer) {
    LiveInstance& state = live[i];
    ModuleInstance& module = *instances[i].module;
    const int64_t end = first + count;
    FeedInputs(i, first, count);
    if (state.asleep) {
        // The instance keeps sleeping only while no event is due in this block and no input it
        // reads reports Streaming.
        if (!HasEventBefore(i, end) && !HasInputStreaming(i)) {
            HoldOutputs(i, count);
            ++counters.calls_saved;
            return;
        }
        module.Resync(ClockAt(first));
        state.asleep = false;
    }
    // The block splits into stretches wherever QueueEvents stops at a text change: with first 0,
    // count 64 and a text event at 20, the module runs 20 samples at offset 0 and then 44 at
    // offset 20.
    for (int64_t start = first; start < end;) {
        int64_t stop = end;
        QueueEvents(i, start, &stop);
        module.RunBlock(static_cast<int32_t>(stop - start), static_cast<int32_t>(start - first));
        ++counters.calls;
        start = stop;
    }
    TakeCalls(i, first, count, observer);
}

// The instance's own events before `*stop`, then those forwarded to it; a
// text change after `start` ends the stretch there, so that the host holds
// the new text only from its sample on.
void Patch::State::QueueEvents(size_t i, int64_t start, int64_t* stop) {
    PatchInstance& instance = instances[i];
    LiveInstance& state = live[i];
    for (; state.next_event < instance.events.size(); ++state.next_event) {
        const PatchEvent& event = instance.events[state.next_event];
        if (event.sample >= *stop) break;
        // An event due before `start` is stamped at `start`, the earliest sample the module can
        // still act on.
        const uint32_t stamp = ClockAt(std::max(event.sample, start));
        if (event.midi) {
            instance.module->QueueMidi(stamp, event.value);
            continue;
        }
        if (instance.pins[event.pin].datatype == DT_TEXT) {
            // next_event is not advanced on this break, so the same text event comes first in the
            // next stretch, where it sits exactly at start.
            if (event.sample > start) {
                *stop = event.sample;
                break;
            }
            instance.module->SetText(event.pin, event.text);
        }
        instance.module->QueuePinEvent(stamp, event.pin, event.status, event.value);
    }
    size_t taken = 0;
    // Forwarded events are kept sorted, so the due ones form a prefix that is erased in one step;
    // they never split the stretch.
    for (; taken < state.waiting.size() && state.waiting[taken].sample < *stop; ++taken) {
        const Forwarded& event = state.waiting[taken];
        const uint32_t stamp = ClockAt(std::max(event.sample, start));
        if (event.midi)
            instance.module->QueueMidi(stamp, event.value);
        else
            instance.module->QueuePinEvent(stamp, event.pin, event.status, event.value);
    }
    state.waiting.erase(state.waiting.begin(), state.waiting.begin() + static_cast<std::ptrdiff_t>(taken));
}

bool Patch::State::HasEventBefore(size_t i, int64_t end) const {
    const LiveInstance& state = live[i];
    const std::vector<PatchEvent>& own = instances[i].events;
    return (state.next_event < own.size() && own[state.next_event].sample < end) ||
           (!state.waiting.empty() && state.waiting.front().sample < end);
}

bool Patch::State::HasInputStreaming(size_t i) const {
    for (int32_t pin : live[i].audio_inputs) {
        const std::vector<size_t>& reaching = graph.inputs[i][pin];
        for (size_t w : reaching)
            if (live[wires[w].from].status[wires[w].output] == Streaming) return true;
        const auto source = instances[i].audio.find(pin);
        if (reaching.empty() && source != instances[i].audio.end() && source->second->Streams()) return true;
    }
    return false;
}

void Patch::State::FeedInputs(size_t i, int64_t first, int32_t count) {
    const size_t bytes = sizeof(float) * static_cast<size_t>(count);
    for (int32_t pin : live[i].audio_inputs) {
        if (live[i].shared[pin]) continue;
        const std::vector<size_t>& reaching = graph.inputs[i][pin];
        float* out = Buffer(i, pin);
        if (reaching.empty()) {
            const auto source = instances[i].audio.find(pin);
            if (source != instances[i].audio.end()) source->second->Fill(out, first, count);
            continue;
        }
        for (size_t k = 0; k < reaching.size(); ++k) {
            const size_t w = reaching[k];
            if (graph.late[w]) {
                // With k > 0 the delayed samples are added, so several wires into one input are
                // summed whether they are late or not.
                ReadDelayed(w, first, count, out, k > 0);
                continue;
            }
            const float* in = Buffer(wires[w].from, wires[w].output);
            // The first wire overwrites the buffer and later ones add to it: sources giving 0.5
            // and 0.25 at one sample yield 0.75.
            if (k == 0)
                std::memcpy(out, in, bytes);
            else
                for (int32_t j = 0; j < count; ++j) out[j] += in[j];
        }
    }
}

void Patch::State::ReadDelayed(size_t wire, int64_t first, int32_t count, float* out, bool add) const {
    const std::vector<float>& ring = delayed[wire];
    const int64_t size = static_cast<int64_t>(ring.size());
    for (int32_t j = 0; j < count; ++j) {
        // With block_size 4, sample 10 reads slot 2, which EndBlock last wrote for sample 6,
        // giving a delay of exactly one block_size.
        const float sample = ring[static_cast<size_t>((first + j) % size)];
        out[j] = add ? out[j] + sample : sample;
    }
}

void Patch::State::HoldOutputs(size_t i, int32_t count) {
    // A sleeping instance's audio outputs repeat the last sample they held when it fell asleep.
    for (int32_t pin : live[i].audio_outputs) std::fill_n(Buffer(i, pin), count, live[i].held[pin]);
}

int32_t Patch::State::InputStatus(size_t wire) const {
    int32_t status = Static;
    // An input's status is the highest status value among all outputs wired to it, starting from
    // Static.
    for (size_t w : graph.inputs[wires[wire].to][wires[wire].input])
        status = std::max(status, live[wires[w].from].status[wires[w].output]);
    return status;
}

void Patch::State::Forward(size_t i, const HostCall& call, int64_t first, int32_t count) {
    // A call that names no pin of the instance is dropped.
    if (call.index < 0 || call.index >= static_cast<int32_t>(instances[i].pins.size())) return;
    const int32_t pin = call.index;
    const bool midi = call.opcode == HOST_OUTPUT_MIDI;
    // call.ptr is treated as a clock stamp. Subtracting in uint32 and reading the result as int32
    // survives a clock wrap: with the block's clock at 0x10 and a stamp of 0x14, ahead is 4.
    // Stamps before the block give a negative value, which is clamped to first.
    const int32_t ahead = static_cast<int32_t>(static_cast<uint32_t>(call.ptr) - ClockAt(first));
    const int64_t sample = first + std::max(ahead, 0);
    int32_t value = call.value;
    if (!midi) {
        live[i].status[pin] = call.value;
        const bool audio = instances[i].pins[pin].datatype == DT_AUDIO;
        // A status from an audio pin carries, as float bits, the output's sample at its stamp; a
        // stamp outside this block, or a non-audio pin, carries 0.
        value = audio && ahead >= 0 && ahead < count ? FloatBits(Buffer(i, pin)[ahead]) : 0;
    }
    for (size_t w : graph.outputs[i][pin]) {
        const PatchWire& wire = wires[w];
        const Forwarded event{graph.late[w] ? sample + options.block_size : sample,
                              w,
                              midi,
                              wire.input,
                              midi ? 0 : InputStatus(w),
                              value};
        std::vector<Forwarded>& waiting = live[wire.to].waiting;
        // A status event matching one already waiting in sample, pin and status is dropped, so
        // several wires into one input report a shared change only once.
        if (!midi && std::any_of(waiting.begin(), waiting.end(), [&](const Forwarded& other) {
                return !other.midi && other.sample == event.sample && other.pin == event.pin &&
                       other.status == event.status;
            }))
            continue;
        waiting.insert(std::upper_bound(waiting.begin(), waiting.end(), event, EarlierThan), event);
    }
}

// Forwards what the instance sent, hands its calls to the observer, and
// lets it sleep when its last word in the block asked for that.
void Patch::State::TakeCalls(size_t i, int64_t first, int32_t count, PatchObserver& observer) {
    ModuleInstance& module = *instances[i].module;
    const std::vector<HostCall>& calls = module.Calls();
    // It ran, so it is awake; without a word it stays so.
    if (calls.empty()) return;
    bool asked_sleep = false;
    for (const HostCall& call : calls) {
        // Only status and MIDI outputs travel along wires; all other calls reach only the
        // observer.
        if (call.opcode == HOST_OUTPUT_STATUS || call.opcode == HOST_OUTPUT_MIDI) Forward(i, call, first, count);
        if (call.opcode == HOST_SLEEP) ++counters.sleep_requests;
        // Queries leave the last judgement unchanged, so a HOST_SLEEP followed only by queries
        // still counts as a request to sleep.
        if (!IsQuery(call.opcode)) asked_sleep = call.opcode == HOST_SLEEP;
    }
    observer.Calls(i, calls);
    module.ClearCalls();
    live[i].asleep = options.sleep && asked_sleep && module.IsIdle();
    if (!live[i].asleep) return;
    // The block's last sample is what HoldOutputs repeats while the instance sleeps.
    for (int32_t pin : live[i].audio_outputs) live[i].held[pin] = Buffer(i, pin)[count - 1];
}

void Patch::State::EndBlock(int64_t first, int32_t count, PatchObserver& observer) {
    // Late sources are stored only after every instance has run, so readers in this block received
    // the samples from one block earlier.
    for (size_t w : late_audio) {
        const float* in = Buffer(wires[w].from, wires[w].output);
        const int64_t size = static_cast<int64_t>(delayed[w].size());
        for (int32_t j = 0; j < count; ++j) delayed[w][static_cast<size_t>((first + j) % size)] = in[j];
    }
    for (size_t i = 0; i < instances.size(); ++i) {
        for (int32_t pin : live[i].audio_outputs) observer.Audio(i, pin, Buffer(i, pin));
    }
    counters.samples += count;
    ++counters.blocks;
}

}  // namespace tbhost
