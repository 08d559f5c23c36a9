/*
 * Connects one pin to its module and the host. Attach fixes the pin's index, datatype and value
 * address; after that every host request goes through the private AskHost with that index and a
 * sample clock. ApplyChange records an incoming status, stores or forwards the value by datatype,
 * and lets the module's PinChanged see the pin before a Changed status falls back to Static.
 * Attach must run first, and Notify and ValueAtClock use the module without checking it.
 */
#include "TBPin.h"

#include "TBCheck.h"
#include "TBModuleCore.h"
#include "TBSampleClock.h"

#include <cstring>

namespace {
// Names this file in the reports of failed TB_CHECKs.
const TBCheckSite kCheckSite = {"tb_sdk/TBPin", "tb_sdk/TBPin.cpp"};
}

void TBPin::Attach(TBModuleCore* module, int32_t index, int32_t datatype, void* value_addr) {
    m_module = module;
    m_index = index;
    m_datatype = datatype;
    m_value_addr = value_addr;
    // Re-attaching clears the previous status and any buffer pointer left in the pin's own
    // storage.
    m_status = Static;
    m_own_value.buffer = nullptr;
    // The module is dereferenced only when value_addr is null, so a null module is allowed only
    // together with a module-supplied variable.
    if (value_addr != nullptr || !module->PinsKeepOwnValues()) return;
    switch (datatype) {
    case DT_ENUM:
    case DT_BOOL:
    case DT_FLOAT:
        m_value_addr = &m_own_value;
        break;
    case DT_AUDIO:
        // The module and index are assigned above, so this request already carries the pin's own
        // index.
        m_own_value.buffer = reinterpret_cast<float*>(AskHost(HOST_PIN_BUFFER, 0, 0));
        m_value_addr = &m_own_value;
        break;
    default:
        break;
    }
}

// The sample clock travels in the pointer argument; for example, clock 500 becomes the pointer
// value 500.
intptr_t TBPin::AskHost(int32_t opcode, int32_t value, uint32_t sampleclock) {
    if (m_module == nullptr) return 0;
    return m_module->AskHost(opcode, m_index, value, reinterpret_cast<void*>(static_cast<uintptr_t>(sampleclock)));
}

intptr_t TBPin::SendStatus(uint32_t sampleclock, int32_t status) {
    return AskHost(HOST_OUTPUT_STATUS, status, sampleclock);
}

intptr_t TBPin::SendMidi(uint32_t sampleclock, MidiWord message) {
    if (m_module == nullptr) return 0;
    // Distances wrap: with now at 0xFFFFFFF0, a stamp of 5 lies 21 samples ahead and is kept.
    if (m_module->ChecksMidiClock()) {
        const uint32_t now = m_module->SampleClock();
        // Without checks a message into the past goes out at the module's clock.
        if (!TB_CHECK(!ClockBefore(sampleclock, now), "sampleclock >= m_module->SampleClock()", kCheckSite))
            sampleclock = now;
    }
    return AskHost(HOST_OUTPUT_MIDI, message, sampleclock);
}

// memcpy writes the value without assuming anything about the alignment of the target. For
// example, value 0x10005 stores 5 on an enum pin, and any nonzero value stores 1 on a bool pin.
void TBPin::StoreValue(int32_t value) {
    if (m_value_addr == nullptr) return;
    switch (m_datatype) {
    case DT_ENUM: {
        const int16_t low = static_cast<int16_t>(value);
        std::memcpy(m_value_addr, &low, sizeof low);
        break;
    }
    case DT_BOOL: {
        const uint8_t flag = value != 0 ? 1 : 0;
        std::memcpy(m_value_addr, &flag, sizeof flag);
        break;
    }
    case DT_FLOAT:
        std::memcpy(m_value_addr, &value, sizeof value);
        break;
    default:
        break;
    }
}

// PinChanged still sees Changed through Status(); other statuses, such as Streaming, stay after it
// returns.
void TBPin::Notify(int32_t status) {
    m_module->PinChanged(this);
    if (status == Changed) m_status = Static;
}

void TBPin::ApplyChange(int32_t status, int32_t value) {
    if (m_module == nullptr) return;
    m_status = status;
    // Text values go to the host with the pin index rather than into storage.
    if (m_datatype == DT_TEXT)
        AskHost(HOST_TEXT_CHANGED, value, 0);
    else
        StoreValue(value);
    Notify(status);
}

void TBPin::ApplyChange(int32_t status) {
    if (m_module == nullptr) return;
    m_status = status;
    Notify(status);
}

bool TBPin::HasConnection() {
    return ConnectionQuery().Ask() != 0;
}

TBHostQuery TBPin::ConnectionQuery() const {
    return m_module != nullptr ? m_module->HostQuery(HOST_IS_CONNECTED, m_index) : TBHostQuery();
}

// The buffer pointer is read through the value address, whichever storage it names. The index is
// the clock minus the buffer's start, in wrapping arithmetic: with start 0xFFFFFFFE and clock 1,
// the index is 3.
float TBPin::ValueAtClock() {
    if (m_datatype != DT_AUDIO || m_value_addr == nullptr) return 0.0f;
    const float* buffer;
    std::memcpy(&buffer, m_value_addr, sizeof buffer);
    if (buffer == nullptr) return 0.0f;
    const uint32_t start = static_cast<uint32_t>(AskHost(HOST_BUFFER_CLOCK, 0, 0));
    return buffer[static_cast<uint32_t>(m_module->SampleClock() - start)];
}
