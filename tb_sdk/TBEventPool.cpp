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
    while (m_chunks != nullptr) {
        Chunk* chunk = m_chunks;
        m_chunks = chunk->next;
        delete chunk;
    }
}

bool TBEventPool::Grow() {
    Chunk* chunk = new (std::nothrow) Chunk;
    if (chunk == nullptr) return false;
    chunk->next = m_chunks;
    m_chunks = chunk;
    for (TBEventNode& node : chunk->nodes) Give(&node);
    return true;
}
