// One question to the host, bound once and asked many times: a processing
// function that must ask the host something for every sample binds the
// question before its sample loop, so that each sample costs the host call
// itself and nothing more.
#pragma once

#include "TBHostCallback.h"

// Made by TBModuleCore::HostQuery or TBPin's queries; valid while its module
// lives. Asks exactly what AskHost(opcode, index) asks: value 0, ptr null,
// opt 0. A query of a module without a host callback answers 0.
class TBHostQuery {
public:
    TBHostQuery() = default;
    TBHostQuery(TBHostCallback host, TBModuleRecord* record, int32_t opcode, int32_t index)
        : m_host(host), m_record(record), m_opcode(opcode), m_index(index) {}

    intptr_t Ask() const { return m_host != nullptr ? m_host(m_record, m_opcode, m_index, 0, nullptr, 0.0f) : 0; }

private:
    TBHostCallback m_host = nullptr;
    TBModuleRecord* m_record = nullptr;
    int32_t m_opcode = 0;
    int32_t m_index = 0;
};
