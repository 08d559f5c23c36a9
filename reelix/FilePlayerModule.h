// The WAV player: plays a 16-bit PCM WAV file named on its text pin, with
// gated or triggered start, rewind, a play range, a position input and
// output, pitch in volts per octave, forward or reverse play and repeat.
#pragma once

#include "WavFile.h"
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
    // The per-sample algorithm shared by the four mode functions. Trigger:
    // a gate edge arms playback instead of the gate level holding it. Repeat:
    // the position wraps at the end of the play range.
    template <bool kTrigger, bool kRepeat>
    void play(int32_t buffer_offset, int32_t sampleFrames);
    void run_mode_function(int32_t buffer_offset, int32_t sampleFrames);
    void select_processing();
    void report_outputs(int32_t status);
    void load_file(bool trigger);
    void compute_increment(float pitch_value);
    double jump_target(float file_pos) const;
    void count_idle_sample();
    void add_idle_sample();
    bool ready() const;
    void fetch_frame(double p, float& left, float& right);
    bool refill_forward(double p, float& left, float& right);
    bool refill_backward(double p, float& left, float& right);
    void end_file_at(int32_t end);
    void fetch_file_name();
    bool reverse() const;

    float* gate = nullptr;
    float last_gate = 0.0f;
    float* rewind = nullptr;
    float last_rewind = 0.0f;
    float* out_left = nullptr;
    float* out_right = nullptr;
    float* file_pos_in = nullptr;
    float last_file_pos = 0.0f;
    float* start_adj = nullptr;
    float* end_adj = nullptr;
    float* pitch = nullptr;
    float last_pitch = 0.5f;
    float* file_pos_out = nullptr;
    float* pitch_table = nullptr;
    double position = 0.0;
    float start_frame = 0.0f;
    float end_frame = 1.0f;
    float increment = 1.0f;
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
    int32_t idle_samples = 0;
    int32_t block_size = 0;
    int16_t play_direction = 0;
    int16_t repeat = 0;
    int16_t rewind_mode = 0;
    int16_t gate_mode = 0;
    bool armed = false;
};
