// glide: follows its input at a limited speed, and jumps to it on a Note On
// of channel 1. The module writers' guide quotes it: a float parameter and
// its default in volts, the MidiWord layout, and the statuses of an output
// that keeps moving after its input has settled.
#include "tb_sdk/TBModule_base.h"

#include <cmath>
#include <new>

namespace {

enum Pins { kIn = 0, kRate = 1, kReset = 2, kOut = 3, kPinCount = 4 };

// [snippet midi-word]
// A MidiWord holds one message: the status byte in bits 0-7 (the kind in
// its high nibble, the channel 0-15 in its low one), the first data byte in
// bits 8-15 (a note's number), the second in bits 16-23 (its velocity).
// Bits 24-31 are no part of the message.
int KindOf(MidiWord message) { return message & 0xF0; }
int ChannelOf(MidiWord message) { return message & 0x0F; }
int SecondDataByteOf(MidiWord message) { return (message >> 16) & 0x7F; }

// A Note On of velocity 0 is a Note Off.
bool IsNoteOnOfChannel1(MidiWord message) {
    return KindOf(message) == 0x90 && ChannelOf(message) == 0 && SecondDataByteOf(message) != 0;
}
// [end midi-word]

}  // namespace

class GlideModule : public TBModule_base {
public:
    explicit GlideModule(TBHostCallback host) : TBModule_base(host) {
        SelectProcessFunction(&GlideModule::Process);
    }

    bool DescribeModule(TBModuleInfo* info) override {
        info->name = "glide";
        info->id = "guide glide";
        info->about = "glide\nFollows In, moving by at most Rate per sample;\n"
                      "a Note On of channel 1 on Reset jumps to In.";
        return true;
    }

    // [snippet float-pin]
    bool DescribePin(int32_t index, TBPinInfo* info) override {
        if (index < 0 || index >= kPinCount) return false;
        const TBPinInfo pins[kPinCount] = {
            {&in, DIR_IN, DT_AUDIO, "In", "0", nullptr, 0, 0},
            // "1" is one volt: the member receives 0.1, on the sample scale.
            {&rate, DIR_PARAMETER, DT_FLOAT, "Rate", "1", nullptr, 0, 0},
            {nullptr, DIR_IN, DT_MIDI, "Reset", nullptr, nullptr, 0, 0},
            {&out, DIR_OUT, DT_AUDIO, "Out", nullptr, nullptr, 0, 0},
        };
        *info = pins[index];
        return true;
    }
    // [end float-pin]

    void MidiReceived(uint32_t, MidiWord message, int16_t) override {
        if (IsNoteOnOfChannel1(message)) jump_to_input = true;  // at the next sample, the message's own
    }

    // [snippet moving-output]
    // The output streams while it moves: while the input streams, and after
    // the input has settled, until the output arrives at it. Only then, at
    // the sample where it arrives, does it report Changed. Passing on the
    // input's status would tell the host that the output holds still while
    // it is still moving.
    void PinChanged(TBPin* pin) override {
        if (pin->Index() != kIn) return;
        input_streaming = pin->Status() == Streaming;
        if (!output_streaming) PinAt(kOut)->SendStatus(SampleClock(), Streaming);
        output_streaming = true;
    }

    virtual void Process(int32_t buffer_offset, int32_t sampleFrames) {
        if (in == nullptr || out == nullptr) return;
        const float most = std::fabs(rate);
        for (int32_t i = buffer_offset; i < buffer_offset + sampleFrames; ++i) {
            const float distance = in[i] - level;
            if (jump_to_input || !(std::fabs(distance) > most)) {
                level = in[i];
            } else {
                level += distance > 0.0f ? most : -most;
            }
            jump_to_input = false;
            out[i] = level;
            if (output_streaming && !input_streaming && level == in[i]) {
                PinAt(kOut)->SendStatus(SampleClock() + static_cast<uint32_t>(i - buffer_offset), Changed);
                output_streaming = false;
            }
        }
    }
    // [end moving-output]

private:
    float* in = nullptr;
    float* out = nullptr;
    // [snippet float-member]
    // Starts at the described default, in the same scale: a host need not
    // send the default before the first block.
    float rate = 0.1f;
    // [end float-member]
    float level = 0.0f;
    bool input_streaming = false;
    bool output_streaming = false;
    bool jump_to_input = false;
};

TBModule_base* tb_new_module(TBHostCallback host) {
    return new (std::nothrow) GlideModule(host);
}
