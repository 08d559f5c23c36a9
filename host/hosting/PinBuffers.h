// The host's sample buffers of one module object's pins, and the check of
// what each processing call wrote into them. Every buffer lies between two
// guard zones; before a call the call's range of every audio output holds a
// sentinel, and after it every sample of that range must have been written
// and nothing else changed.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace tbhost {

// What a processing call did wrong with an output buffer: an output sample
// of the call's range it left unwritten, or a write outside that range (a
// sample of the buffer before or after it, or a guard zone beyond either end
// of any pin's buffer).
struct OutputFault {
    enum Kind { Unwritten, WrittenOutside };
    Kind kind;
    int32_t pin;
    // Into the pin's buffer; negative, or kBufferCapacity and above, in a
    // guard zone.
    int32_t index;
    // The host's clock of that buffer element in the block.
    uint32_t clock;
    // The processing call, as the host made it.
    int32_t call_offset;
    int32_t call_frames;
};

std::string DescribeOutputFault(const OutputFault& fault);

class PinBuffers {
public:
    // Samples each pin buffer holds; a processing call must stay inside.
    static constexpr int32_t kCapacity = 8192;
    // Samples beyond each end of every pin buffer that nothing may write.
    static constexpr int32_t kGuardSamples = 64;
    // Bits of a signalling NaN that no arithmetic produces: before every
    // processing call the call's range of each audio output holds it, and
    // every guard zone holds it always, so a sample left unwritten shows,
    // and so does a write outside the call (the rest of an output buffer
    // must keep its bits).
    static constexpr uint32_t kSentinelBits = 0x7FBADBADu;
    // The faults kept for reading; all are counted.
    static constexpr size_t kKeptFaults = 16;

    // Makes buffers for pins up to the size of `is_audio`, which tells which
    // pins are audio pins (only they have a buffer); `is_output` tells
    // which of them are audio outputs, whose writes are checked.
    void Ensure(const std::vector<bool>& is_audio, const std::vector<bool>& is_output);
    size_t Count() const { return m_buffers.size(); }
    // Null for a pin that is no audio pin.
    float* At(int32_t pin) {
        std::vector<float>& buffer = m_buffers.at(static_cast<size_t>(pin));
        return buffer.empty() ? nullptr : buffer.data() + kGuardSamples;
    }

    // Around one processing call of `frames` samples from buffer index
    // `offset`, whose first sample is at `buffer_clock` + `offset`. An empty
    // or negative call still reaches the module, which must cope.
    void BeforeCall(int32_t offset, int32_t frames);
    void AfterCall(int32_t offset, int32_t frames, uint32_t buffer_clock);
    // Only the sentinel in the call's range of each output, which a sample
    // left unwritten then shows as a NaN: what BeforeCall does, without
    // keeping the buffers for AfterCall's comparison.
    void MarkCallRange(int32_t offset, int32_t frames);

    const std::vector<OutputFault>& Faults() const { return m_faults; }
    size_t FaultCount() const { return m_fault_count; }
    void ClearFaults();

private:
    void NoteFault(const OutputFault& fault);

    std::vector<std::vector<float>> m_buffers;
    std::vector<bool> m_is_output;
    std::vector<float> m_before_call;
    std::vector<OutputFault> m_faults;
    size_t m_fault_count = 0;
};

}  // namespace tbhost
