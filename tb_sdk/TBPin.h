// The module-side object of one pin.
#pragma once

#include "TBHostCallback.h"
#include "TBHostQuery.h"
#include "PinStatus.h"
#include "TBPinInfo.h"

class TBModuleCore;

// Pins live in the module's pin table, built by Startup() and destroyed with
// the module. Every host call a pin makes goes through its module's AskHost
// with the pin's index. A pin that is not attached (one the table does not
// hold, or one the host counted past the described pins) is inert: its sends
// do nothing, its reads answer 0 or false, and changes are ignored.
class TBPin {
public:
    TBPin() = default;
    virtual ~TBPin() = default;
    TBPin(const TBPin&) = delete;
    TBPin& operator=(const TBPin&) = delete;

    // Ties the pin to its module. A null value_addr gives storing datatypes
    // the pin's own storage (unless the module is built on the SDK's earlier
    // state), and an audio pin the buffer the host hands out for its index.
    void Attach(TBModuleCore* module, int32_t index, int32_t datatype, void* value_addr);

    // Outputs: the status applies from `sampleclock` on. Answers the host.
    intptr_t SendStatus(uint32_t sampleclock, int32_t status);
    // MIDI outputs: one message at `sampleclock`, never before the module's
    // clock. Answers the host.
    intptr_t SendMidi(uint32_t sampleclock, MidiWord message);

    // Single-module revision: applies a pin event (status and value), stores
    // the value by datatype and notifies the module's PinChanged.
    void ApplyChange(int32_t status, int32_t value);
    // Factory revision: the status alone; the host keeps the value current
    // at the module's variable.
    void ApplyChange(int32_t status);

    bool HasConnection();
    // HasConnection() bound for asking once per sample (TBHostQuery.h): its
    // Ask() answers nonzero when the pin is connected. An inert pin's
    // answers 0.
    TBHostQuery ConnectionQuery() const;
    // Audio pins: the sample at the module's current sample clock; 0.0 for
    // any other pin and for an audio pin without a buffer.
    float ValueAtClock();

    int32_t Datatype() const { return m_datatype; }
    TBModuleCore* Module() const { return m_module; }
    int32_t Status() const { return m_status; }
    int32_t Index() const { return m_index; }
    // Where the value lives: the module's variable or the pin's own storage;
    // null when there is neither.
    const void* Value() const { return m_value_addr; }

private:
    intptr_t AskHost(int32_t opcode, int32_t value, uint32_t sampleclock);
    void StoreValue(int32_t value);
    void Notify(int32_t status);

    void* m_value_addr = nullptr;
    TBModuleCore* m_module = nullptr;
    int32_t m_index = -1;
    int32_t m_status = Static;
    int32_t m_datatype = -1;
    // Own storage: a 16-bit, 8-bit or 32-bit value by datatype, or for an
    // audio pin the host's buffer pointer, which is pointer-wide.
    union {
        int32_t word;
        float* buffer;
    } m_own_value = {0};
};
