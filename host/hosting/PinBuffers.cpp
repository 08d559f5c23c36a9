/*
 * Keeps each audio pin's samples between two guard zones of sentinel bits and checks each
 * processing call against them. BeforeCall snapshots every output buffer into one flat vector and
 * writes the sentinel over the call's range. AfterCall then compares each buffer with that
 * snapshot, or with the sentinel, and records faults. NoteFault counts every fault but keeps only
 * the first few for Faults().
 */
#include "host/hosting/PinBuffers.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace tbhost {

namespace {

// 8192 usable samples plus 64 guard samples at each end make 8320 floats per audio pin.
const int32_t kBufferSpan = PinBuffers::kCapacity + 2 * PinBuffers::kGuardSamples;

// Copied by bits: on x87 a signalling NaN loaded as a float comes out quiet.
void FillSentinel(float* samples, int32_t count) {
    const uint32_t bits = PinBuffers::kSentinelBits;
    for (int32_t i = 0; i < count; ++i) std::memcpy(samples + i, &bits, sizeof bits);
}

// Compared by bits: a NaN compares unequal to itself.
bool IsSentinel(const float& sample) {
    uint32_t bits;
    std::memcpy(&bits, &sample, sizeof bits);
    return bits == PinBuffers::kSentinelBits;
}

bool SameBits(const float& a, const float& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Built once: a whole buffer's span of sentinel bits, so that a non-output buffer's guard zones
// compare against it at the same offsets.
const float* SentinelSpan() {
    static const std::vector<float> span = [] {
        std::vector<float> samples(kBufferSpan);
        FillSentinel(samples.data(), kBufferSpan);
        return samples;
    }();
    return span.data();
}

}  // namespace

// An index below zero, or at or past kCapacity, names a guard zone. Index -3 reads "3 sample(s)
// before" and index 8192 reads "1 sample(s) after".
std::string DescribeOutputFault(const OutputFault& fault) {
    std::ostringstream text;
    text << "pin " << fault.pin << ": ";
    if (fault.kind == OutputFault::Unwritten)
        text << "sample " << fault.index << " (clock " << fault.clock << ") left unwritten";
    else if (fault.index < 0)
        text << "written at " << -fault.index << " sample(s) before the buffer (guard zone)";
    else if (fault.index >= PinBuffers::kCapacity)
        text << "written at " << fault.index - PinBuffers::kCapacity + 1 << " sample(s) after the buffer (guard zone)";
    else
        text << "sample " << fault.index << " (clock " << fault.clock << ") written outside the call";
    text << " by the processing call (offset " << fault.call_offset << ", " << fault.call_frames << " samples)";
    return text.str();
}

void PinBuffers::Ensure(const std::vector<bool>& is_audio, const std::vector<bool>& is_output) {
    // Ensure only appends, so existing buffers keep their samples, while the output flags are
    // overwritten from the front and never shrink. The checks index m_is_output by each buffer's
    // pin, so the flags must cover every buffer made.
    m_is_output.resize(std::max(m_is_output.size(), is_output.size()));
    std::copy(is_output.begin(), is_output.end(), m_is_output.begin());
    while (m_buffers.size() < is_audio.size()) {
        // A pin that is no audio pin gets an empty vector, which keeps buffer indices equal to pin
        // numbers. At answers null for it, and AfterCall skips it.
        if (!is_audio[m_buffers.size()]) {
            m_buffers.emplace_back();
            continue;
        }
        m_buffers.emplace_back(kBufferSpan, 0.0f);
        FillSentinel(m_buffers.back().data(), kGuardSamples);
        FillSentinel(m_buffers.back().data() + kGuardSamples + kCapacity, kGuardSamples);
    }
}

void PinBuffers::BeforeCall(int32_t offset, int32_t frames) {
    m_before_call.clear();
    for (size_t pin = 0; pin < m_buffers.size(); ++pin)
        if (m_is_output[pin]) m_before_call.insert(m_before_call.end(), m_buffers[pin].begin(), m_buffers[pin].end());
    MarkCallRange(offset, frames);
}

void PinBuffers::MarkCallRange(int32_t offset, int32_t frames) {
    for (size_t pin = 0; pin < m_buffers.size(); ++pin)
        if (m_is_output[pin]) FillSentinel(At(static_cast<int32_t>(pin)) + offset, std::max(frames, 0));
}

// Whole regions are compared with memcmp, which stays fast in unoptimised
// builds; samples are looked at one by one only to name a fault.
void PinBuffers::AfterCall(int32_t offset, int32_t call_frames, uint32_t buffer_clock) {
    const float* before = m_before_call.data();
    // Indices here include the leading guard: offset 10 with 100 frames gives the call range 74 up
    // to 174, exclusive.
    const int32_t call_start = kGuardSamples + offset, call_end = call_start + std::max(call_frames, 0);
    for (size_t pin = 0; pin < m_buffers.size(); ++pin) {
        if (m_buffers[pin].empty()) continue;
        const float* buffer = m_buffers[pin].data();
        const bool output = m_is_output[pin];
        const auto fault = [&](OutputFault::Kind kind, int32_t k) {
            const int32_t index = k - kGuardSamples;
            NoteFault({kind, static_cast<int32_t>(pin), index, buffer_clock + static_cast<uint32_t>(index), offset,
                       call_frames});
        };
        // Outputs: the samples outside the call against their bits before
        // it; other buffers: their guard zones against the sentinel.
        const float* expected = output ? before : SentinelSpan();
        // For an output, the compared regions are every sample before and after the call's range.
        // For any other audio pin, only the two guard zones are compared (0 to 63 and 8256 to
        // 8319), so its usable samples may change.
        const int32_t inner_end = output ? call_start : kGuardSamples;
        const int32_t outer_start = output ? call_end : kGuardSamples + kCapacity;
        const bool kept = std::memcmp(buffer, expected, sizeof(float) * static_cast<size_t>(inner_end)) == 0 &&
                          std::memcmp(buffer + outer_start, expected + outer_start,
                                      sizeof(float) * static_cast<size_t>(kBufferSpan - outer_start)) == 0;
        // The sample-by-sample pass runs only when a memcmp found a difference.
        for (int32_t k = 0; !kept && k < kBufferSpan; ++k)
            if ((k < inner_end || k >= outer_start) && !SameBits(buffer[k], expected[k]))
                fault(OutputFault::WrittenOutside, k);
        if (!output) continue;
        // A sample in the call's range that still holds the sentinel bits was never written.
        for (int32_t k = call_start; k < call_end; ++k)
            if (IsSentinel(buffer[k])) fault(OutputFault::Unwritten, k);
        // Advanced only past outputs, matching how BeforeCall packed the snapshot. An output
        // without a buffer added nothing to it and was skipped above.
        before += kBufferSpan;
    }
}

void PinBuffers::NoteFault(const OutputFault& fault) {
    ++m_fault_count;
    // Every fault is counted; only the first kKeptFaults are kept.
    if (m_faults.size() < kKeptFaults) m_faults.push_back(fault);
}

void PinBuffers::ClearFaults() {
    m_faults.clear();
    m_fault_count = 0;
}

}  // namespace tbhost
