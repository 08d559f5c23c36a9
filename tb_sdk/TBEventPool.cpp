#include "TBEventPool.h"

#include <new>

// 64 nodes cover the events of many blocks of an ordinary patch; a larger
// burst adds chunks of the same size.
struct TBEventPool::Chunk {
    static const int kNodes = 64;
    Chunk* next;
    TBEventNode nodes[kNodes];
};

TBEventPool::TBEventPool() {
    Grow();
}

TBEventPool::~TBEventPool() {
    delete[] m_slots;
    while (m_first_chunk != nullptr) {
        Chunk* chunk = m_first_chunk;
        m_first_chunk = chunk->next;
        delete chunk;
    }
}

// Nothing given back and the current chunk handed out: the next chunk,
// made when every chunk has been handed out.
TBEventNode* TBEventPool::TakeFromNextChunk() {
    if (m_unused_chunk != nullptr && m_unused_chunk->next != nullptr)
        UseChunk(m_unused_chunk->next);
    else if (!Grow())
        return nullptr;
    return m_unused++;
}

void TBEventPool::UseChunk(Chunk* chunk) {
    m_unused_chunk = chunk;
    m_unused = chunk->nodes;
    m_unused_end = chunk->nodes + Chunk::kNodes;
}

bool TBEventPool::Grow() {
    if (!GrowSlots(m_nodes + Chunk::kNodes)) return false;
    Chunk* chunk = new (std::nothrow) Chunk;
    if (chunk == nullptr) return false;
    chunk->next = nullptr;
    (m_last_chunk != nullptr ? m_last_chunk->next : m_first_chunk) = chunk;
    m_last_chunk = chunk;
    UseChunk(chunk);
    m_nodes += Chunk::kNodes;
    return true;
}

// Doubling keeps the copying to a constant per node over any growth.
bool TBEventPool::GrowSlots(size_t nodes) {
    if (nodes <= m_slot_count) return true;
    const size_t count = nodes > 2 * m_slot_count ? nodes : 2 * m_slot_count;
    TBEventSlot* slots = new (std::nothrow) TBEventSlot[count];
    if (slots == nullptr) return false;
    for (size_t i = 0; i < m_slot_count; ++i) slots[i] = m_slots[i];
    delete[] m_slots;
    m_slots = slots;
    m_slot_count = count;
    return true;
}
