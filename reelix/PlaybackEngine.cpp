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
    if (idle_samples <= BlockSize()) return;
    idle_samples = 0;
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
    if (trigger) armed = false;
    span = inv_span = 0.0f;
    frame_count = 0;
    last_pitch = 0.0f;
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
void FilePlayerModule::compute_increment(float pitch_value) {
    const float x = (pitch_value + 1.0f) * pitch_scale;
    if (!(x > -1.0f && x < static_cast<float>(kPitchIntervals))) return;
    const int32_t n = static_cast<int32_t>(x);
    const float t = x - static_cast<float>(n);
    float r = pitch_table[n] + (pitch_table[n + 1] - pitch_table[n]) * t;
    if (reverse()) r = -r;
    increment = rate_ratio * r;
}

// Where Rewind and the repeat wrap send the position.
double FilePlayerModule::jump_target(float file_pos) const {
    if (rewind_mode == kToFilePos) return static_cast<double>(file_pos) * span;
    return reverse() ? end_frame : start_frame;
}

// Saturates rather than wrapping, whatever block size the host gave.
void FilePlayerModule::add_idle_sample() {
    if (idle_samples < INT32_MAX) ++idle_samples;
}

void FilePlayerModule::count_idle_sample() {
    add_idle_sample();
    if (idle_samples > block_size) SelectProcessFunction<&FilePlayerModule::process_watch_idle>();
}

template <bool kTrigger, bool kRepeat>
void FilePlayerModule::play(int32_t buffer_offset, int32_t sampleFrames) {
    load_file(kTrigger);
    if (!ready()) return;
    for (int32_t i = buffer_offset; i < buffer_offset + sampleFrames; ++i) {
        start_frame = start_adj[i] * span;
        if (start_frame < 0.0f) start_frame = 0.0f;
        end_frame = end_adj[i] * span;
        if (end_frame > span) end_frame = span;
        const float file_pos = file_pos_in[i];
        if (rewind[i] != 0.0f && last_rewind == 0.0f) position = jump_target(file_pos);
        last_rewind = rewind[i];
        if (kTrigger) {
            if (gate[i] != 0.0f && last_gate == 0.0f) armed = true;
            last_gate = gate[i];
        }
        const bool gate_open = kTrigger ? armed : gate[i] > 0.0f;
        if (position <= end_frame && position >= start_frame && file_pos == last_file_pos && gate_open) {
            if (pitch[i] != last_pitch) {
                last_pitch = pitch[i];
                compute_increment(pitch[i]);
            }
            fetch_frame(position, out_left[i], out_right[i]);
            position += increment;
            if (kRepeat && (reverse() ? position <= start_frame : position >= end_frame)) position = jump_target(file_pos);
        } else {
            if (file_pos != last_file_pos) {
                // Only process_trigger_repeat maps the File Pos input through
                // span; the others through frame_count − 1, which a refill
                // that finds the file's end lowers within a call.
                position = (kTrigger && kRepeat ? span : static_cast<double>(frame_count) - 1.0) * file_pos;
                last_file_pos = file_pos;
            }
            if (rewind_mode == kFull) {
                if (position < start_frame) position = start_frame;
                if (position > end_frame) position = end_frame;
            }
            if (kTrigger && !kRepeat) armed = false;
            out_left[i] = out_right[i] = 0.0f;
            count_idle_sample();
        }
        file_pos_out[i] = static_cast<float>(inv_span * position);
    }
}
