#include "TBModuleCore.h"

#include "TBCheck.h"

#include <new>

namespace {
const TBCheckSite kCheckSite = {"tb_sdk/TBModule_base", "tb_sdk/TBModuleCore.cpp"};
}

TBModuleCore::TBModuleCore(TBHostCallback host, TBModuleRecord* host_record, TBSdkRevision revision)
    : m_host(host), m_host_record(host_record), m_revision(revision) {}

TBModuleCore::~TBModuleCore() {
    DestroyPinTable();
}

TBPin* TBModuleCore::PinNamedByHost(int32_t index) {
    if (!TB_CHECK(m_pin_table_built, "m_pins != 0", kCheckSite)) return &m_inert_pin;
    if (index < 0 || index >= m_pin_count) return &m_inert_pin;
    return &m_pins[index];
}

TBPin* TBModuleCore::PinAt(int32_t index) {
    TBPin* pin = PinNamedByHost(index);
    // Only on the way to the inert pin: a pin the host did not count but the
    // module describes is fine.
    if (tb_checks_enabled && pin == &m_inert_pin && m_pin_table_built) {
        TBPinInfo info = TBPinInfo();
        TB_CHECK(index >= 0 && DescribePin(index, &info), "DescribePin(index) || index < m_pin_count", kCheckSite);
    }
    return pin;
}

void TBModuleCore::PinChanged(TBPin*) {}
bool TBModuleCore::DescribePin(int32_t, TBPinInfo*) { return false; }
void TBModuleCore::ApplySampleRate(float sample_rate) { m_sample_rate = sample_rate; }
void TBModuleCore::ApplyBlockSize(int32_t block_size) { m_block_size = block_size; }
float TBModuleCore::SampleRate() { return m_sample_rate; }
int32_t TBModuleCore::BlockSize() { return m_block_size; }

void TBModuleCore::DestroyPinTable() {
    delete[] m_pins;
    m_pins = nullptr;
    m_pin_count = 0;
}

// A table that cannot be allocated is left empty: every pin is then inert.
bool TBModuleCore::AllocatePinTable(int32_t count) {
    m_pins = new (std::nothrow) TBPin[count];
    m_pin_count = m_pins != nullptr ? count : 0;
    return m_pins != nullptr;
}

void TBModuleCore::BuildPinTable() {
    DestroyPinTable();
    m_pin_table_built = true;
    int32_t count = static_cast<int32_t>(AskHost(HOST_PIN_COUNT));
    if (count < 0) count = 0;
    if (m_revision == TBSdkRevision::single_module_earlier)
        AttachDescribedPinsEarlier(count);
    else if (count > 0 || m_revision == TBSdkRevision::single_module)
        AttachDescribedPins(count);
}

// The host's count bounds the table. A description is asked before the bound
// is tested, so a module describing `count` pins or more is asked for index
// `count` too. Pins past the described ones are made like the last described
// pin, with own storage, only when it carries PIN_FLAG_AUTO_DUPLICATE.
void TBModuleCore::AttachDescribedPins(int32_t count) {
    if (!AllocatePinTable(count)) return;
    TBPinInfo info;
    int32_t described = 0;
    for (;; ++described) {
        info = TBPinInfo();
        if (!DescribePin(described, &info) || described >= count) break;
        m_pins[described].Attach(this, described, info.datatype, info.variable);
    }
    info = TBPinInfo();
    DescribePin(described - 1, &info);
    if ((info.flags & PIN_FLAG_AUTO_DUPLICATE) == 0) return;
    for (int32_t j = described; j < count; ++j) m_pins[j].Attach(this, j, info.datatype, nullptr);
}

// Earlier state: every described pin gets a table entry whatever the host
// counts, the description record is not cleared between requests, and every
// pin past the described ones copies the last described pin's datatype and
// variable.
void TBModuleCore::AttachDescribedPinsEarlier(int32_t count) {
    TBPinInfo info = TBPinInfo();
    int32_t described = 0;
    while (DescribePin(described, &info)) ++described;
    if (!AllocatePinTable(described > count ? described : count)) return;
    info = TBPinInfo();
    for (int32_t i = 0; i < described; ++i) {
        DescribePin(i, &info);
        m_pins[i].Attach(this, i, info.datatype, info.variable);
    }
    if (described == 0) return;
    for (int32_t j = described; j < m_pin_count; ++j) m_pins[j].Attach(this, j, info.datatype, info.variable);
}
