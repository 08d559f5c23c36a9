// The WAV player: plays a 16-bit PCM WAV file named on its text pin, with
// gated or triggered start, rewind, a play range, a position input and
// output, pitch in volts per octave, forward or reverse play and repeat.
#pragma once

#include "PlayerPins.h"
#include "WavFile.h"
#include "WindowFrames.h"
#include "tb_sdk/TBFactoryModule_base.h"

#include <stdint.h>

class FilePlayerModule : public tb_factory::TBModule_base {
public:
    FilePlayerModule(TBHostCallback host, int32_t host_context);
    ~FilePlayerModule() override;

    void PinChanged(TBPin* pin) override;
    void Startup() override;
    bool DescribePin(int32_t index, TBPinInfo* info) override;

    // The four mode functions: one per gate mode and repeat switch.
    void process_trigger_once(int32_t buffer_offset, int32_t sampleFrames);
    void process_trigger_repeat(int32_t buffer_offset, int32_t sampleFrames);
    void process_onoff_once(int32_t buffer_offset, int32_t sampleFrames);
    void process_onoff_repeat(int32_t buffer_offset, int32_t sampleFrames);
    // Runs the mode function and, after more than a block of silence,
    // reports the outputs settled and lets the module sleep.
    void process_watch_idle(int32_t buffer_offset, int32_t sampleFrames);

private:
    // What the sample loop changes from sample to sample and keeps from call
    // to call. The loop works on a copy in locals: a store to an output
    // buffer might alias a member, so members would be reloaded after every
    // sample. The copy is stored back at the end of the call and before a
    // refill, the one call in the loop that reads or writes any of it.
    struct Playhead {
        double position = 0.0;
        float increment = 1.0f;
        float start_frame = 0.0f;
        float end_frame = 1.0f;
        float last_gate = 0.0f;
        float last_rewind = 0.0f;
        float last_file_pos = 0.0f;
        float last_pitch = 0.5f;
        int32_t idle_samples = 0;
        bool armed = false;
    };

    // The per-sample algorithm shared by the four mode functions. Trigger:
    // a gate edge arms playback instead of the gate level holding it. Repeat:
    // the position wraps at the end of the play range.
    template <bool kTrigger, bool kRepeat>
    void play(int32_t buffer_offset, int32_t sampleFrames);
    void run_mode_function(int32_t buffer_offset, int32_t sampleFrames);
    void select_processing();
    void report_outputs(int32_t status);
    void load_file(bool trigger);
    float increment_for(float pitch_value, float increment) const;
    double jump_target(const Playhead& head, float file_pos) const;
    bool ready() const;
    // Saturates rather than wrapping, whatever block size the host gave.
    static void add_idle_sample(int32_t& count) {
        if (count < INT32_MAX) ++count;
    }
    player::WindowFrames window_frames() const {
        return player::WindowFrames{static_cast<double>(window_start), static_cast<double>(window_end), window_left,
                                    window_right};
    }
    void fetch_frame(double p, float& left, float& right);
    bool refill_forward(double p, float& left, float& right);
    bool refill_backward(double p, float& left, float& right);
    void end_file_at(int32_t end);
    void fetch_file_name();
    bool reverse() const { return play_direction == player::kReverse; }

    float* gate = nullptr;
    float* rewind = nullptr;
    float* out_left = nullptr;
    float* out_right = nullptr;
    float* file_pos_in = nullptr;
    float* start_adj = nullptr;
    float* end_adj = nullptr;
    float* pitch = nullptr;
    float* file_pos_out = nullptr;
    float* pitch_table = nullptr;
    Playhead playhead;
    int32_t file_name_pin = 0;  // the text pin's variable; the host's, never read
    char file_name[300] = {};
    WavFile* reader = nullptr;
    float host_rate = 44100.0f;
    float rate_ratio = 1.0f;
    float* window_left = nullptr;
    float* window_right = nullptr;
    int32_t frame_count = 0;
    float span = 0.0f;
    float inv_span = 0.0f;
    int32_t window_start = 0;
    int32_t window_end = 0;
    int32_t input_status = Static;
    int32_t block_size = 0;
    int16_t play_direction = 0;
    int16_t repeat = 0;
    int16_t rewind_mode = 0;
    int16_t gate_mode = 0;
};
