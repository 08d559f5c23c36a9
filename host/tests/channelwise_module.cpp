// A sound module that works through its outputs one after the other: over
// each stretch it glides its left output towards its left input, then its
// right output towards its right input, and reports each output's status
// where it changes (Streaming from the sample where it starts to move,
// Changed at the sample where it arrives). The status calls of the two pins come in another
// order when the host splits blocks elsewhere, at the same clocks per pin.
#include "tb_sdk/TBModule_base.h"

#include <cmath>
#include <new>

namespace {

const int32_t kChannels = 2;
const float kMostPerSample = 0.01f;

}  // namespace

class ChannelwiseModule : public TBModule_base {
public:
    explicit ChannelwiseModule(TBHostCallback host) : TBModule_base(host) {
        SelectProcessFunction(&ChannelwiseModule::Process);
    }

    bool DescribeModule(TBModuleInfo* info) override {
        info->name = "Channelwise";
        info->id = "Channelwise test module";
        info->about = "Glides each output towards its input, channel by channel";
        return true;
    }

    bool DescribePin(int32_t index, TBPinInfo* info) override {
        if (index < 0 || index >= 2 * kChannels) return false;
        const TBPinInfo pins[2 * kChannels] = {
            {&channels[0].in, DIR_IN, DT_AUDIO, "In L", "0", nullptr, 0, 0},
            {&channels[1].in, DIR_IN, DT_AUDIO, "In R", "0", nullptr, 0, 0},
            {&channels[0].out, DIR_OUT, DT_AUDIO, "Out L", nullptr, nullptr, 0, 0},
            {&channels[1].out, DIR_OUT, DT_AUDIO, "Out R", nullptr, nullptr, 0, 0},
        };
        *info = pins[index];
        return true;
    }

    void PinChanged(TBPin* pin) override {
        if (pin->Index() >= kChannels) return;
        Channel& channel = channels[pin->Index()];
        channel.input_streaming = pin->Status() == Streaming;
        if (!channel.output_streaming) PinAt(kChannels + pin->Index())->SendStatus(SampleClock(), Streaming);
        channel.output_streaming = true;
    }

    void Process(int32_t buffer_offset, int32_t sampleFrames) {
        for (int32_t c = 0; c < kChannels; ++c) Glide(c, buffer_offset, sampleFrames);
    }

private:
    struct Channel {
        float* in = nullptr;
        float* out = nullptr;
        float level = 0.0f;
        bool input_streaming = false;
        bool output_streaming = false;
    };

    void Glide(int32_t c, int32_t buffer_offset, int32_t sampleFrames) {
        Channel& channel = channels[c];
        if (channel.in == nullptr || channel.out == nullptr) return;
        for (int32_t i = buffer_offset; i < buffer_offset + sampleFrames; ++i) {
            const float target = std::isfinite(channel.in[i]) ? channel.in[i] : 0.0f;
            const float distance = target - channel.level;
            channel.level = std::fabs(distance) > kMostPerSample
                                ? channel.level + (distance > 0.0f ? kMostPerSample : -kMostPerSample)
                                : target;
            channel.out[i] = channel.level;
            // The output moves whenever it is away from its input, even when
            // the input holds a level its status did not announce.
            const bool moving = channel.input_streaming || channel.level != target;
            if (moving != channel.output_streaming) {
                PinAt(kChannels + c)
                    ->SendStatus(SampleClock() + static_cast<uint32_t>(i - buffer_offset),
                                 moving ? Streaming : Changed);
                channel.output_streaming = moving;
            }
        }
    }

    Channel channels[kChannels];
};

TBModule_base* tb_new_module(TBHostCallback host) {
    return new (std::nothrow) ChannelwiseModule(host);
}
