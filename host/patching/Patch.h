// A patch: module instances wired together, run block by block as the host
// runs them. The caller opens the modules and plans each one's own inputs;
// the engine starts them, routes audio, statuses and MIDI along the wires,
// lets idle instances sleep, and hands every block's outputs to an observer.
//
// How a patch runs:
// - Connection. An input that a wire reaches, or that the caller lists in
//   `connected` (fed from outside), is connected: HOST_IS_CONNECTED answers
//   1. Any other input carries its own value or default. Outputs a wire
//   leaves are connected too.
// - Order. Inside each block the instances run one after the other in
//   dependency order: an instance runs after every instance wired into it.
//   Among instances that do not depend on each other, the order is the
//   order of `instances`.
// - Loops. A wire that closes a loop (its source would have to run after
//   its destination) is carried one block late, by exactly `block_size`
//   samples: its input reads the output as it was `block_size` samples
//   earlier (0.0 before the start), and its statuses and MIDI arrive
//   `block_size` samples after the clock they were sent at. Being a fixed
//   number of samples, the delay does not depend on how blocks are split.
//   Each loop is reported once, as a warning naming it:
//   "a.out -> b.in -> a.in".
// - Audio. A single wire from an output to an input of instances in this
//   process shares the output's buffer: the input reads it in place.
//   Several audio wires into one input are summed into a buffer of the
//   host's (in the order of `wires`); a module in another process gets a
//   copy.
// - Statuses. HOST_OUTPUT_STATUS from an output reaches every input wired
//   to it as a pin event (EVENT_PIN, param1 the status, param2 the
//   output's sample at that clock as float bits, 0 for MIDI) at the same
//   clock, in the same block. An input wired from several outputs gets the
//   largest of their latest statuses whenever one of them changes. A
//   status already on its way to an input at the same clock is not sent
//   twice, so statuses that a loop feeds back cannot multiply.
// - MIDI. HOST_OUTPUT_MIDI reaches every MIDI input wired to the output at
//   its clock. Messages into one input from several wires merge in clock
//   order; equal clocks keep the order of `wires`, then the order sent.
//   An instance's own events at a clock come before forwarded ones.
// - Sleep. An instance whose last request in its block (questions to the
//   host aside) was HOST_SLEEP, that is idle (ModuleInstance::IsIdle) and
//   that has no audio input whose source streams (an output whose latest
//   status is Streaming, or an own source that Streams()) is not called in the blocks that bring it no event. Its
//   audio outputs meanwhile hold their last sample, so what reads them
//   sees the same values as before. The first block that brings it an
//   event (its own, or a forwarded status or message) wakes it: the host's
//   clock is set to that block's first clock and DISPATCH_RESYNC sent,
//   then the block's events are queued and it runs. With `sleep` false,
//   every instance runs every block.
// - Texts. An instance's block is split at each change of one of its text
//   pins, so HOST_GET_TEXT answers the text held at the asked sample.
// - Clock. The host's clock starts at `start_clock` and wraps at 2^32.
//   Samples are counted from the patch's start (sample 0 is clock
//   `start_clock`).
// - Blocks. DISPATCH_BLOCK_SIZE tells every module `block_size`; a block
//   has `block_size` samples, or the length `block_lengths` gives it
//   (1 .. block_size; the last block ends at `length`).
#pragma once

#include "host/hosting/ModuleInstance.h"

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tbhost {

// An audio input's samples from outside the patch (a file, constant levels).
// Owned by the caller; must outlive the run. Called on the engine's thread.
class SampleSource {
public:
    virtual ~SampleSource() = default;
    // Writes the samples [first, first + count) of the patch into `samples`.
    virtual void Fill(float* samples, int64_t first, int32_t count) = 0;
    // True when the samples change from sample to sample (a file), so the
    // instance it feeds never sleeps; false for constant levels, whose
    // steps come with pin events.
    virtual bool Streams() const = 0;
};

// A change the host delivers to an instance at a sample of the patch: a pin
// event (status, value, and for a text pin the text it then holds) or a
// MIDI message into MIDI input `pin` (`value` the MidiWord).
struct PatchEvent {
    int64_t sample = 0;
    int32_t pin = 0;
    bool midi = false;
    int32_t status = 0;
    int32_t value = 0;
    std::string text;
};

struct PatchInstance {
    // For messages and the loop warning ("name.pin").
    std::string name;
    // Opened by the caller, not started; the engine starts it, runs it and
    // shuts it down. Owned by the engine from here on.
    std::unique_ptr<ModuleInstance> module;
    // The pin table the host holds for the module: its described pins, and
    // copies of an auto-duplicating last pin (then HOST_PIN_COUNT answers
    // their number).
    std::vector<TBPinInfo> pins;
    // Inputs fed from outside the patch (connected although no wire reaches
    // them) and outputs recorded.
    std::vector<int32_t> connected;
    // Its own events, in the order it gets them (by sample).
    std::vector<PatchEvent> events;
    // Its own audio input sources by pin, not owned. An input that a wire
    // reaches takes the wire's samples instead.
    std::map<int32_t, SampleSource*> audio;
};

// From an output pin of one instance to an input pin of another (or the
// same); indices into the patch's instances.
struct PatchWire {
    size_t from = 0;
    int32_t output = 0;
    size_t to = 0;
    int32_t input = 0;
};

struct PatchOptions {
    float sample_rate = 44100.0f;
    int32_t block_size = 64;  // 1 .. HostedModule::kBufferCapacity
    int64_t length = 0;       // samples
    bool sleep = true;
    uint32_t start_clock = 0;
    // The length of block number `block` (from 0), 1 .. block_size; every
    // block is block_size long when empty.
    std::function<int32_t(int64_t block)> block_lengths;
};

// What one block gave, handed to the observer after every instance ran.
// Pointers valid during the call only.
class PatchObserver {
public:
    virtual ~PatchObserver() = default;
    // Samples [first, first + count) of the patch, clock `clock` at `first`.
    virtual void BlockStarted(int64_t /*first*/, int32_t /*count*/, uint32_t /*clock*/) {}
    // Audio output `pin` of instance `instance`: `count` samples of the block.
    virtual void Audio(size_t /*instance*/, int32_t /*pin*/, const float* /*samples*/) {}
    // Every request the instance made through the host callback in the
    // block, in arrival order (statuses and MIDI carry their clock in
    // `ptr`); not called when it made none, or slept.
    virtual void Calls(size_t /*instance*/, const std::vector<HostCall>& /*calls*/) {}
};

struct PatchCounters {
    int64_t blocks = 0;
    int64_t samples = 0;
    // An instance run for one block counts one call (more when a text
    // change splits its block); one left asleep counts a call saved.
    int64_t calls = 0;
    int64_t calls_saved = 0;
    int64_t sleep_requests = 0;
};

class Patch {
public:
    // Checks the wires (indices, pin directions and datatypes: audio output
    // to audio input, MIDI to MIDI) and orders the instances. Throws
    // std::invalid_argument naming the wire and what is wrong with it.
    Patch(std::vector<PatchInstance> instances, std::vector<PatchWire> wires, const PatchOptions& options);
    ~Patch();
    Patch(const Patch&) = delete;
    Patch& operator=(const Patch&) = delete;

    // One per loop, known from construction on.
    const std::vector<std::string>& Warnings() const;
    // Instance indices in the order each block runs them.
    const std::vector<size_t>& Order() const;

    // Gives every module the sample rate, block size, pin count,
    // connections, start clock and shared buffers, and starts it.
    void Start();
    // Runs the next block; false (and nothing run) once `length` is done.
    // Throws std::runtime_error when a module fails a call.
    bool RunBlock(PatchObserver& observer);
    // Start (when not started), then every block to the end, then Shutdown.
    void Run(PatchObserver& observer);
    // Shuts every module down; done by the destructor when not called.
    void Shutdown();

    const PatchCounters& Counters() const;
    const PatchInstance& Instance(size_t index) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace tbhost
