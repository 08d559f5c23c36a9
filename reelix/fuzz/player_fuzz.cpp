// libFuzzer target: the player module driven through its factory entry by
// the host stand-in, with a fuzzed file on its file-name pin and fuzzed
// blocks, pin events and values. The input is a little-endian 32-bit length,
// that many bytes of file, then the script the provider reads.
// The module must not crash, must write every output sample of every call
// and nothing outside it (the stand-in throws otherwise, which aborts), and
// must give finite outputs as long as every input it was given is finite and
// no larger than kLargestFiniteLevel.
#include "host/hosting/HostedModule.h"
#include "reelix/PlayerPins.h"
#include "reelix/fuzz/ScratchPath.h"
#include "tb_sdk/TBFactoryRecord.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

extern "C" TBFactoryRecord* makeModule(int32_t index, int32_t type, TBHostCallback host, int32_t host_context);

namespace {

const int kMaxSteps = 48;
const int32_t kMaxFrames = 256;
const uint32_t kStartClock = 0xFFFFF000u;  // the clock wraps within most scripts
// Positions are a level times the file's frames, and a file holds fewer than
// 2^31 frames: a larger level may overflow a float into an infinite "File
// Pos", as that arithmetic does for any such input.
const float kLargestFiniteLevel = 1.0e20f;

const std::string& FilePath() {
    static const std::string path = ScratchPath("player_fuzz");
    return path;
}

void WriteFile(const std::vector<uint8_t>& bytes, size_t length) {
    FILE* file = std::fopen(FilePath().c_str(), "wb");
    if (file == nullptr) std::abort();
    if (length > 0) std::fwrite(bytes.data(), 1, length, file);
    std::fclose(file);
}

class PlayerScript {
public:
    PlayerScript(std::vector<uint8_t> file, const uint8_t* data, size_t size)
        : m_input(data, size), m_file(std::move(file)) {}

    void Run() {
        m_host = tbhost::HostedModule::CreateFactory(makeModule);
        if (!m_host) std::abort();
        m_host->RequireOutputsWritten(true);
        const float rates[] = {44100.0f, 48000.0f, 96000.0f, 8000.0f};
        m_host->SetSampleRate(rates[m_input.ConsumeIntegralInRange(0, 3)]);
        m_host->SetClock(kStartClock);
        m_pins = m_host->DescribePins();
        for (size_t pin = 0; pin < m_pins.size(); ++pin)
            m_host->SetConnected(static_cast<int32_t>(pin), m_input.ConsumeBool());
        m_host->SetText(player::kWaveFileIn, FilePath());
        m_host->Startup();
        for (int step = 0; step < kMaxSteps && m_input.remaining_bytes() > 0; ++step) Step();
        m_host->Shutdown();
    }

private:
    void Step() {
        switch (m_input.ConsumeIntegralInRange(0, 5)) {
        case 0:
        case 1: RunBlock(); break;
        case 2: QueueValue(); break;
        case 3: QueueStatus(); break;
        case 4: ChangeFileName(); break;
        case 5: WriteFile(m_file, m_input.ConsumeIntegralInRange<size_t>(0, m_file.size())); break;
        }
    }

    uint32_t Soon() { return m_host->Clock() + m_input.ConsumeIntegralInRange<uint32_t>(0, 3000); }

    int32_t AnyPin() { return m_input.ConsumeIntegralInRange<int32_t>(0, static_cast<int32_t>(m_pins.size()) - 1); }

    float Level() {
        switch (m_input.ConsumeIntegralInRange(0, 7)) {
        case 0: return 0.0f;
        case 1: return 1.0f;
        case 2: return -1.0f;
        case 3: return std::numeric_limits<float>::denorm_min();
        case 4: return Fed(std::numeric_limits<float>::quiet_NaN());
        case 5: return Fed(std::numeric_limits<float>::infinity());
        case 6: return Fed(m_input.ConsumeFloatingPointInRange(-1.0e30f, 1.0e30f));
        default: return m_input.ConsumeFloatingPointInRange(-2.0f, 2.0f);
        }
    }

    float Fed(float level) {
        if (!(std::fabs(level) <= kLargestFiniteLevel)) m_finite_outputs_owed = false;
        return level;
    }

    void RunBlock() {
        const int32_t frames = m_input.ConsumeIntegralInRange<int32_t>(1, kMaxFrames);
        const int32_t offset = m_input.ConsumeIntegralInRange<int32_t>(0, 64);
        for (size_t pin = 0; pin < m_pins.size(); ++pin) {
            if (m_pins[pin].datatype != DT_AUDIO || m_pins[pin].direction != DIR_IN) continue;
            const float level = Level();
            float* samples = m_host->Buffer(static_cast<int32_t>(pin)) + offset;
            for (int32_t i = 0; i < frames; ++i) samples[i] = level;
        }
        m_host->RunBlock(frames, offset);
        if (m_finite_outputs_owed) RequireFiniteOutputs(offset, frames);
    }

    void RequireFiniteOutputs(int32_t offset, int32_t frames) {
        for (size_t pin = 0; pin < m_pins.size(); ++pin) {
            if (m_pins[pin].datatype != DT_AUDIO || m_pins[pin].direction != DIR_OUT) continue;
            const float* samples = m_host->Buffer(static_cast<int32_t>(pin)) + offset;
            for (int32_t i = 0; i < frames; ++i)
                if (!std::isfinite(samples[i])) std::abort();
        }
    }

    // Any pin, any value: the module must survive values its descriptions
    // do not allow and events for pins that take none.
    void QueueValue() {
        const int32_t pin = AnyPin();
        const int32_t value = m_pins[static_cast<size_t>(pin)].datatype == DT_FLOAT
                                  ? tbhost::FloatBits(Level())
                                  : m_input.ConsumeIntegralInRange<int32_t>(-2, 40);
        m_host->QueuePinEvent(Soon(), pin, Changed, value);
    }

    void QueueStatus() {
        m_host->QueuePinEvent(Soon(), AnyPin(), m_input.ConsumeIntegralInRange<int32_t>(0, 3), 0);
    }

    void ChangeFileName() {
        const std::string names[] = {FilePath(), FilePath() + ".missing", "", "/tmp", std::string(300, 'a')};
        m_host->SetText(player::kWaveFileIn, names[m_input.ConsumeIntegralInRange(0, 4)]);
        m_host->QueuePinEvent(Soon(), player::kWaveFileIn, Changed, 0);
    }

    FuzzedDataProvider m_input;
    std::vector<uint8_t> m_file;
    std::unique_ptr<tbhost::HostedModule> m_host;
    std::vector<TBPinInfo> m_pins;
    bool m_finite_outputs_owed = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    uint32_t declared;
    std::memcpy(&declared, data, 4);
    const size_t file_size = std::min<size_t>(declared, size - 4);
    std::vector<uint8_t> file(data + 4, data + 4 + file_size);
    WriteFile(file, file.size());
    PlayerScript(std::move(file), data + 4 + file_size, size - 4 - file_size).Run();
    return 0;
}
