// The player's processing: the per-sample algorithm behind the four mode
// functions, the file load at the start of each call, the pitch-controlled
// increment and the idle watch.
#include "FilePlayerModule.h"

#include "PlayerPins.h"

#include <cfloat>
#include <new>
#include <stdint.h>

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
    const float* const gate_in = gate;
    const float* const rewind_in = rewind;
    const float* const file_pos_at = file_pos_in;
    const float* const start_in = start_adj;
    const float* const end_in = end_adj;
    const float* const pitch_in = pitch;
    float* const left_out = out_left;
    float* const right_out = out_right;
    float* const file_pos_to = file_pos_out;
    const bool reverse_play = reverse();
    const bool hold_in_range = rewind_mode == kFull;
    const float range = span;
    WindowFrames window = window_frames();
    double last_frame = static_cast<double>(frame_count) - 1.0;
    double position_scale = inv_span;
    for (int32_t i = buffer_offset; i < buffer_offset + sampleFrames; ++i) {
        // Every input of the sample is read before any output is written, so
        // a host that hands one buffer for an input and an output still gets
        // each input as it gave it.
        const float gate_value = gate_in[i];
        const float rewind_value = rewind_in[i];
        const float file_pos = file_pos_at[i];
        const float pitch_value = pitch_in[i];
        head.start_frame = start_in[i] * range;
        if (head.start_frame < 0.0f) head.start_frame = 0.0f;
        head.end_frame = end_in[i] * range;
        if (head.end_frame > range) head.end_frame = range;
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
                window.Interpolate(head.position, left_out[i], right_out[i]);
                head.idle_samples = 0;
            } else {
                playhead = head;
                fetch_frame(head.position, left_out[i], right_out[i]);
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
            left_out[i] = right_out[i] = 0.0f;
            add_idle_sample(head.idle_samples);
            if (head.idle_samples > block_size) SelectProcessFunction<&FilePlayerModule::process_watch_idle>();
        }
        file_pos_to[i] = static_cast<float>(position_scale * head.position);
    }
    playhead = head;
}
