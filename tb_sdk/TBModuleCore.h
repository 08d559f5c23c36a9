// What both SDK revisions' module base classes share: the host callback, the
// sample rate and block size, and the pin table with its building rules.
#pragma once

#include "TBHostCallback.h"
#include "TBHostQuery.h"
#include "TBPin.h"
#include "TBPinInfo.h"

struct TBModuleRecord;

// Which SDK a module is built on. The revisions differ in a few rules that
// the shared code follows:
// - single_module: `main` entry, the pin table bounded by the host's pin
//   count, own storage for pins the module names no variable for.
// - single_module_earlier: the earlier state of that revision: the table
//   holds every described pin and at least the host's count, extra pins copy
//   the last described pin, and pins have no own storage.
// - factory: `makeModule` entry; the clock is the host's, asked anew each
//   time, and no table exists when the host counts no pins.
enum class TBSdkRevision { single_module, single_module_earlier, factory };

class TBModuleCore {
public:
    TBModuleCore(const TBModuleCore&) = delete;
    TBModuleCore& operator=(const TBModuleCore&) = delete;

    // Every request of the SDK and of module code to the host goes through
    // here. Answers 0 without a call when the module has no host callback.
    // Defined here, like SampleClock(), because both run for every event and
    // some modules' samples.
    intptr_t AskHost(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr, float opt = 0.0f) {
        if (m_host == nullptr) return 0;
        return m_host(m_host_record, opcode, index, value, ptr, opt);
    }

    // The pin with this index. Using pins before Startup() is a programming
    // error ("m_pins != 0"). An index the table does not hold yields an inert
    // pin, so that module code never crashes on a host that counts fewer pins
    // than the module describes (or on a null host callback). An index the
    // module does not even describe is its own miscount: builds with checks
    // report it.
    TBPin* PinAt(int32_t index);

    // AskHost(opcode, index), bound for asking again and again.
    TBHostQuery HostQuery(int32_t opcode, int32_t index) const {
        return TBHostQuery(m_host, m_host_record, opcode, index);
    }

    // The sample clock of the sample being produced.
    uint32_t SampleClock() {
        if (m_revision == TBSdkRevision::factory) return static_cast<uint32_t>(AskHost(HOST_SAMPLE_CLOCK));
        return m_sample_clock;
    }

    // A pin event was applied to `pin` (its Status() and value are the new
    // ones); runs on the path that delivered the event. The base does nothing.
    virtual void PinChanged(TBPin* pin);
    // DISPATCH_DESCRIBE_PIN, and Startup() while it builds the pin table:
    // fills the fields of `info` its pin uses for pin `index` and answers
    // true, or answers false for an index the module has not, negative ones
    // included. `info` is the caller's: zeroed when the SDK asks, as the host
    // left it when the host asks. Texts are constant strings of the library.
    virtual bool DescribePin(int32_t index, TBPinInfo* info);
    // DISPATCH_SAMPLE_RATE and DISPATCH_BLOCK_SIZE, before or after
    // Startup(): the base stores the value for SampleRate() and BlockSize().
    virtual void ApplySampleRate(float sample_rate);
    virtual void ApplyBlockSize(int32_t block_size);
    // 44100 and 1024 until the host sets them.
    virtual float SampleRate();
    virtual int32_t BlockSize();

    bool PinsKeepOwnValues() const { return m_revision != TBSdkRevision::single_module_earlier; }
    bool ChecksMidiClock() const { return m_revision != TBSdkRevision::factory; }

protected:
    TBModuleCore(TBHostCallback host, TBModuleRecord* host_record, TBSdkRevision revision);
    virtual ~TBModuleCore();

    TBSdkRevision Revision() const { return m_revision; }
    void StoreSampleClock(uint32_t clock) { m_sample_clock = clock; }
    bool HasPinTable() const { return m_pin_table_built; }
    // The pin a host event names: as PinAt, but a bad index is the host's,
    // and its event is dropped on the inert pin without a report.
    TBPin* PinNamedByHost(int32_t index);
    // Asks the host for its pin count and the module for its pin
    // descriptions, and attaches one pin per table entry. A second call
    // replaces the first table.
    void BuildPinTable();

    TBHostCallback m_host;

private:
    void DestroyPinTable();
    bool AllocatePinTable(int32_t count);
    void AttachDescribedPins(int32_t count);
    void AttachDescribedPinsEarlier(int32_t count);

    TBModuleRecord* m_host_record;   // passed first in every host call
    TBSdkRevision m_revision;
    float m_sample_rate = 44100.0f;
    int32_t m_block_size = 1024;
    uint32_t m_sample_clock = 0;
    TBPin* m_pins = nullptr;
    int32_t m_pin_count = 0;
    bool m_pin_table_built = false;
    TBPin m_inert_pin;
};
