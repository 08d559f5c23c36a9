// A host as lean as a real host's audio path, for timing modules: it answers
// the module's requests from plain arrays, counts what the module sends and
// records nothing else, so that a timing shows the module's own cost. (The
// host stand-in of the tests logs every request, which costs more than some
// modules' whole sample loop.) One BenchHost exists at a time; its callback
// finds it without a look-up.
#pragma once

#include "tb_sdk/TBFactoryRecord.h"
#include "tb_sdk/TBModuleRecord.h"
#include "tb_sdk/TBPinInfo.h"
#include "tb_sdk/TbEvent.h"

#include <memory>
#include <string>
#include <vector>

namespace bench {

class BenchHost {
public:
    static constexpr int32_t kBufferCapacity = 8192;

    // The module of the library next to the benchmark program, made through
    // its `main` entry or, for a factory-revision library, `makeModule`.
    static std::unique_ptr<BenchHost> Single(const std::string& library);
    static std::unique_ptr<BenchHost> Factory(const std::string& library);
    ~BenchHost();
    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;

    void SetSampleRate(float rate);
    void SetBlockSize(int32_t frames);
    void SetConnected(int32_t pin, bool connected) { m_connected.at(pin) = connected ? 1 : 0; }
    void SetText(const std::string& text) { m_text = text; }
    // Hands every audio pin its buffer and starts the module at `clock`.
    void Start(uint32_t clock = 0);

    float* Buffer(int32_t pin) { return m_buffers.at(pin).data(); }
    uint32_t Clock() const { return m_clock; }
    int64_t MidiSent() const { return m_midi_sent; }

    // Single-module revision: DISPATCH_QUEUE_EVENT with the host's own
    // record, as a host hands it over. Factory revision: the event is
    // delivered at once (an enumeration value written first).
    void QueueEvent(TbEvent& event) {
        if (m_factory == nullptr)
            m_record->dispatcher(m_record, DISPATCH_QUEUE_EVENT, 0, 0, &event, 0.0f);
        else
            DeliverToFactory(event);
    }
    void QueuePinEvent(int32_t pin, int32_t status, int32_t value);
    // One processing call of `frames` samples from buffer index 0.
    void Process(int32_t frames);

    // What the module's requests reach, for the floors measured beside it.
    static intptr_t Callback(TBModuleRecord* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                             float opt);
    TBModuleRecord* HostRecord() const;

private:
    BenchHost(TBModuleRecord* record, TBFactoryRecord* factory);
    intptr_t Dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr, float opt = 0.0f);
    intptr_t Answer(int32_t opcode, int32_t index, int32_t value, void* ptr);
    void DescribePins();
    void DeliverToFactory(TbEvent& event);

    TBModuleRecord* m_record;
    TBFactoryRecord* m_factory;
    std::vector<TBPinInfo> m_pins;
    std::vector<std::vector<float>> m_buffers;
    std::vector<uint8_t> m_connected;
    std::string m_text;
    uint32_t m_clock = 0;
    int64_t m_midi_sent = 0;
};

}  // namespace bench
