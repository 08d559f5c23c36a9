// The player's processing: the per-sample algorithm behind the four mode
// functions, the file load at the start of each call, the pitch-controlled
// increment and the idle watch.
#include "FilePlayerModule.h"

#include "PlayerPins.h"

#include <cfloat>
#include <cstring>
#include <new>
#include <stdint.h>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#endif

// The pitch index and its range test, and every position, depend on float
// expressions being rounded to float as written. x87 code keeps excess
// precision and plays other speeds, so such a build must fail here.
#if defined(FLT_EVAL_METHOD)
static_assert(FLT_EVAL_METHOD == 0,
              "float arithmetic carries excess precision: build 32-bit x86 code with -msse2 -mfpmath=sse");
#endif

using namespace player;

namespace {

// Pitch in volts/10 to pitch-table index: 256 entries per 10 volts.
const float pitch_scale = 256.0f;
const int32_t kPitchIntervals = 512;

// One processing call's pin buffers.
struct Buffers {
    const float* gate;
    const float* rewind;
    const float* file_pos;
    const float* start_adj;
    const float* end_adj;
    const float* pitch;
    float* left;
    float* right;
    float* file_pos_out;
};

uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The values against which a sample's inputs are steady: those the player
// last acted on, and the range inputs' bits where the run began.
struct SteadyLevels {
    float rewind;
    float file_pos;
    float pitch;
    uint32_t start_adj_bits;
    uint32_t end_adj_bits;
};

// A sample whose inputs change nothing but the position: Rewind at its last
// value (no edge), File Pos and Pitch equal to the values last acted on,
// Start Adj and End Adj the same bits as where the run began, and, when the
// gate level decides, the gate open.
template <bool kGateLevel>
bool Steady(const Buffers& in, const SteadyLevels& levels, int32_t j) {
    return in.rewind[j] == levels.rewind && in.file_pos[j] == levels.file_pos && in.pitch[j] == levels.pitch &&
           Bits(in.start_adj[j]) == levels.start_adj_bits && Bits(in.end_adj[j]) == levels.end_adj_bits &&
           (!kGateLevel || in.gate[j] > 0.0f);
}

// The first sample from `from` on that is not steady, or `stop`. Four
// samples per step with SSE2 where the compiler targets it.
template <bool kGateLevel>
int32_t SteadyEnd(const Buffers& in, const SteadyLevels& levels, int32_t from, int32_t stop) {
    int32_t j = from;
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
    const __m128 rewind_level = _mm_set1_ps(levels.rewind);
    const __m128 file_pos_level = _mm_set1_ps(levels.file_pos);
    const __m128 pitch_level = _mm_set1_ps(levels.pitch);
    const __m128i start_bits = _mm_set1_epi32(static_cast<int32_t>(levels.start_adj_bits));
    const __m128i end_bits = _mm_set1_epi32(static_cast<int32_t>(levels.end_adj_bits));
    for (; j + 4 <= stop; j += 4) {
        __m128 equal = _mm_and_ps(_mm_cmpeq_ps(_mm_loadu_ps(in.rewind + j), rewind_level),
                                  _mm_cmpeq_ps(_mm_loadu_ps(in.file_pos + j), file_pos_level));
        equal = _mm_and_ps(equal, _mm_cmpeq_ps(_mm_loadu_ps(in.pitch + j), pitch_level));
        if (kGateLevel) equal = _mm_and_ps(equal, _mm_cmpgt_ps(_mm_loadu_ps(in.gate + j), _mm_setzero_ps()));
        __m128i same = _mm_and_si128(
            _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in.start_adj + j)), start_bits),
            _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in.end_adj + j)), end_bits));
        same = _mm_and_si128(same, _mm_castps_si128(equal));
        if (_mm_movemask_epi8(same) != 0xFFFF) break;
    }
#endif
    while (j < stop && Steady<kGateLevel>(in, levels, j)) ++j;
    return j;
}

// Samples at whole positions, one frame apart: the interpolation weight is
// 0 throughout, and the loops run over the slots in order, which the
// compiler turns into vector code. The expressions are those of every other
// sample, so the bits are too; positions stay whole numbers, exact in
// double.
void PlayWholeFrames(const WindowFrames& frames, double position, double step, double scale, int32_t n,
                     float* left, float* right, float* file_pos_out) {
    const int32_t first = static_cast<int32_t>(position - frames.start);
    if (step > 0.0) {
        for (int32_t m = 0; m < n; ++m) left[m] = WindowFrames::Slots(frames.left, first + m, 0.0);
        for (int32_t m = 0; m < n; ++m) right[m] = WindowFrames::Slots(frames.right, first + m, 0.0);
    } else {
        for (int32_t m = 0; m < n; ++m) left[m] = WindowFrames::Slots(frames.left, first - m, 0.0);
        for (int32_t m = 0; m < n; ++m) right[m] = WindowFrames::Slots(frames.right, first - m, 0.0);
    }
    for (int32_t m = 0; m < n; ++m) file_pos_out[m] = static_cast<float>(scale * (position + step * (m + 1)));
}

}  // namespace

void FilePlayerModule::process_trigger_once(int32_t buffer_offset, int32_t sampleFrames) {
    play<true, false>(buffer_offset, sampleFrames);
}

void FilePlayerModule::process_trigger_repeat(int32_t buffer_offset, int32_t sampleFrames) {
    play<true, true>(buffer_offset, sampleFrames);
}

void FilePlayerModule::process_onoff_once(int32_t buffer_offset, int32_t sampleFrames) {
    play<false, false>(buffer_offset, sampleFrames);
}

void FilePlayerModule::process_onoff_repeat(int32_t buffer_offset, int32_t sampleFrames) {
    play<false, true>(buffer_offset, sampleFrames);
}

void FilePlayerModule::run_mode_function(int32_t buffer_offset, int32_t sampleFrames) {
    if (gate_mode == kTrigger)
        repeat == 0 ? process_trigger_once(buffer_offset, sampleFrames)
                    : process_trigger_repeat(buffer_offset, sampleFrames);
    else
        repeat == 0 ? process_onoff_once(buffer_offset, sampleFrames) : process_onoff_repeat(buffer_offset, sampleFrames);
}

void FilePlayerModule::process_watch_idle(int32_t buffer_offset, int32_t sampleFrames) {
    run_mode_function(buffer_offset, sampleFrames);
    if (playhead.idle_samples <= BlockSize()) return;
    playhead.idle_samples = 0;
    report_outputs(Changed);
    AskHost(HOST_SLEEP);
}

// A module that the host never gave buffers, or whose start-up found no
// memory, produces nothing rather than touching a null array.
bool FilePlayerModule::ready() const {
    return gate != nullptr && rewind != nullptr && file_pos_in != nullptr && start_adj != nullptr &&
           end_adj != nullptr && pitch != nullptr && out_left != nullptr && out_right != nullptr &&
           file_pos_out != nullptr && window_left != nullptr && window_right != nullptr && pitch_table != nullptr;
}

// Loads the named file when none is loaded. A file that fails to open stays
// failed (frame_count 0: every sample silent) until the name changes.
void FilePlayerModule::load_file(bool trigger) {
    if (reader != nullptr) return;
    if (trigger) playhead.armed = false;
    span = inv_span = 0.0f;
    frame_count = 0;
    playhead.last_pitch = 0.0f;
    reader = new (std::nothrow) WavFile;
    if (reader == nullptr || file_name[0] == '\0' || reader->open(file_name) != wav_ok) return;
    frame_count = reader->count_frames();
    if (frame_count > 1) {
        span = static_cast<float>(frame_count) - 1.0f;
        inv_span = 1.0f / span;
    }
    rate_ratio = 1.0f;
    if (host_rate != 0.0f) rate_ratio = static_cast<float>(reader->Header().sample_rate) / host_rate;
}

// v volts play at rate_ratio × 2^(v − 5) frames per sample, interpolated
// between table points 10/256 volt apart. A Pitch outside the table (at or
// above 10 volts, far below −10 volts, NaN, infinite) keeps the increment:
// it never reaches the integer conversion.
float FilePlayerModule::increment_for(float pitch_value, float increment) const {
    const float x = (pitch_value + 1.0f) * pitch_scale;
    if (!(x > -1.0f && x < static_cast<float>(kPitchIntervals))) return increment;
    const int32_t n = static_cast<int32_t>(x);
    const float t = x - static_cast<float>(n);
    float r = pitch_table[n] + (pitch_table[n + 1] - pitch_table[n]) * t;
    if (reverse()) r = -r;
    return rate_ratio * r;
}

// Where Rewind and the repeat wrap send the position.
double FilePlayerModule::jump_target(const Playhead& head, float file_pos) const {
    if (rewind_mode == kToFilePos) return static_cast<double>(file_pos) * span;
    return reverse() ? head.end_frame : head.start_frame;
}

template <bool kTrigger, bool kRepeat>
void FilePlayerModule::play(int32_t buffer_offset, int32_t sampleFrames) {
    load_file(kTrigger);
    if (!ready()) return;
    Playhead head = playhead;
    // The buffers and everything else the loop reads, in locals too: none of
    // them changes within the call, except the last three, which a refill
    // that finds the file's end lowers.
    const Buffers in = {gate, rewind, file_pos_in, start_adj, end_adj, pitch, out_left, out_right, file_pos_out};
    const bool reverse_play = reverse();
    const bool hold_in_range = rewind_mode == kFull;
    const float range = span;
    WindowFrames window = window_frames();
    double last_frame = static_cast<double>(frame_count) - 1.0;
    double position_scale = inv_span;
    const int32_t stop = buffer_offset + sampleFrames;

    auto take_range = [&](int32_t i) {
        head.start_frame = in.start_adj[i] * range;
        if (head.start_frame < 0.0f) head.start_frame = 0.0f;
        head.end_frame = in.end_adj[i] * range;
        if (head.end_frame > range) head.end_frame = range;
    };

    // One sample, every step as written.
    auto play_sample = [&](int32_t i) {
        // Every input of the sample is read before any output is written, so
        // a host that hands one buffer for an input and an output still gets
        // each input as it gave it.
        const float gate_value = in.gate[i];
        const float rewind_value = in.rewind[i];
        const float file_pos = in.file_pos[i];
        const float pitch_value = in.pitch[i];
        take_range(i);
        if (rewind_value != 0.0f && head.last_rewind == 0.0f) head.position = jump_target(head, file_pos);
        head.last_rewind = rewind_value;
        if (kTrigger) {
            if (gate_value != 0.0f && head.last_gate == 0.0f) head.armed = true;
            head.last_gate = gate_value;
        }
        const bool gate_open = kTrigger ? head.armed : gate_value > 0.0f;
        if (head.position <= head.end_frame && head.position >= head.start_frame && file_pos == head.last_file_pos &&
            gate_open) {
            if (pitch_value != head.last_pitch) {
                head.last_pitch = pitch_value;
                head.increment = increment_for(pitch_value, head.increment);
            }
            if (window.Holds(head.position)) {
                window.Interpolate(head.position, in.left[i], in.right[i]);
                head.idle_samples = 0;
            } else {
                playhead = head;
                fetch_frame(head.position, in.left[i], in.right[i]);
                head.idle_samples = playhead.idle_samples;
                window = window_frames();
                last_frame = static_cast<double>(frame_count) - 1.0;
                position_scale = inv_span;
            }
            head.position += head.increment;
            if (kRepeat && (reverse_play ? head.position <= head.start_frame : head.position >= head.end_frame))
                head.position = jump_target(head, file_pos);
        } else {
            if (file_pos != head.last_file_pos) {
                // Only process_trigger_repeat maps the File Pos input through
                // span; the others through frame_count − 1, which a refill
                // that finds the file's end lowers within a call.
                head.position = (kTrigger && kRepeat ? range : last_frame) * file_pos;
                head.last_file_pos = file_pos;
            }
            if (hold_in_range) {
                if (head.position < head.start_frame) head.position = head.start_frame;
                if (head.position > head.end_frame) head.position = head.end_frame;
            }
            if (kTrigger && !kRepeat) head.armed = false;
            in.left[i] = in.right[i] = 0.0f;
            add_idle_sample(head.idle_samples);
            if (head.idle_samples > block_size) SelectProcessFunction<&FilePlayerModule::process_watch_idle>();
        }
        in.file_pos_out[i] = static_cast<float>(position_scale * head.position);
    };

    // The samples before `steady_until`, from the last scan on, change
    // nothing but the position (SteadyEnd). Playing a sample as written keeps
    // that true for the samples after it, so the inputs are scanned once per
    // run, whatever breaks the run.
    int32_t steady_until = buffer_offset;
    auto scan_steady = [&](int32_t from) {
        const SteadyLevels levels = {head.last_rewind, head.last_file_pos, head.last_pitch, Bits(in.start_adj[from]),
                                     Bits(in.end_adj[from])};
        steady_until = SteadyEnd<!kTrigger>(in, levels, from, stop);
    };

    // Plays the steady samples from `from` on while the position lies in
    // the play range and in the window: the steps of play_sample that
    // remain, with the range taken once. Answers the first sample it left.
    auto play_steady_run = [&](int32_t from) {
        // In Trigger mode the player plays while armed, which nothing in a
        // run clears: the gate only sets it.
        if (kTrigger && !head.armed) return from;
        if (from >= steady_until) scan_steady(from);
        if (from == steady_until) return from;
        take_range(from);
        // Copies, not the captured variables: the compiler keeps copies in
        // registers across the output stores.
        const double start = head.start_frame;
        const double end = head.end_frame;
        const double step = head.increment;
        const double scale = position_scale;
        const bool backward = reverse_play;
        const WindowFrames frames = window;
        const Buffers buffers = in;
        const int32_t until = steady_until;
        double position = head.position;
        int32_t j = from;
        if ((step == 1.0 || step == -1.0) && frames.Holds(position) &&
            position - frames.start == static_cast<double>(static_cast<int32_t>(position - frames.start))) {
            // The samples that play at whole positions one frame apart, up
            // to the first that leaves the range or the window or wraps.
            int32_t n = 0;
            for (double q = position; from + n < until; q += step, ++n) {
                if (!(q <= end && q >= start && frames.Holds(q))) break;
                if (kRepeat && (backward ? q + step <= start : q + step >= end)) break;
            }
            // A position of -0.0 that plays no sample here keeps its sign:
            // adding 0 * step would make it +0.0 and the File Pos output
            // would depend on where the host split the block.
            if (n > 0) {
                PlayWholeFrames(frames, position, step, scale, n, buffers.left + from, buffers.right + from,
                                buffers.file_pos_out + from);
                position += step * n;
                j = from + n;
            }
        }
        for (; j < until; ++j) {
            if (!(position <= end && position >= start && frames.Holds(position))) break;
            const float file_pos = buffers.file_pos[j];
            frames.Interpolate(position, buffers.left[j], buffers.right[j]);
            position += step;
            if (kRepeat && (backward ? position <= start : position >= end)) position = jump_target(head, file_pos);
            buffers.file_pos_out[j] = static_cast<float>(scale * position);
        }
        head.position = position;
        if (j > from) {
            head.idle_samples = 0;
            head.last_rewind = in.rewind[j - 1];
            if (kTrigger) head.last_gate = in.gate[j - 1];
        }
        return j;
    };

    for (int32_t i = buffer_offset; i < stop;) {
        i = play_steady_run(i);
        if (i < stop) play_sample(i++);
    }
    playhead = head;
}
