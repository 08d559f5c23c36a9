// The nodes of a module's event queue, recycled so that queueing and
// delivering events never touches the heap in steady state.
#pragma once

#include "TbEvent.h"

#include <stddef.h>

class TBModule_base;
typedef void (TBModule_base::*TBCallFunction)();

// A member function call the module scheduled for itself. Lives in the node
// of its EVENT_CALL event, which points to it until delivery.
struct TBDeferredCall {
    TBModule_base* object;
    TBCallFunction function;
};

// One queue node: the event, and room for the call record a scheduled call's
// event points to, so that a scheduled call takes one node and nothing else.
// The event comes first: a queued TbEvent* is the address of its node.
struct TBEventNode {
    TbEvent event;
    TBDeferredCall call;

    static TBEventNode* Of(TbEvent* event) { return reinterpret_cast<TBEventNode*>(event); }
};

static_assert(offsetof(TBEventNode, event) == 0, "a queued event is the address of its node");

// A slot of the event queue's heap (see TBEventQueue), which holds a queued
// event out of order: the event and the key that orders it.
struct TBEventSlot {
    uint64_t key;
    TbEvent* event;
};

// The memory of a module's event queue: its nodes, and room for one heap
// slot per node, grown together so that the queue never asks for memory of
// its own. Owned by its module; used only on the module's calls, which the
// host makes one at a time.
//
// Memory: the first chunk of 64 nodes and their slots are made with the
// pool, that is when the module is constructed, before any processing call.
// A further chunk is made only when every node is queued at once, so the
// pool holds the largest number of events ever queued at once, rounded up
// to a whole chunk, and asks for memory again only when a burst goes past
// that high-water mark; the slots, when too few, then double in number and
// are copied over. Nodes given back are kept for reuse: no memory goes back
// to the system until the module is destroyed, when every chunk and the
// slots are freed with the pool. So nothing is freed inside a processing
// call, and a module that once held a burst of 100,000 events keeps memory
// for them for its lifetime: a node (36 bytes in a 32-bit build, 56 in a
// 64-bit one) and up to two slots (12 or 16 bytes each) an event, some 6 MB
// to 9 MB.
//
// Order of reuse: nodes given back are taken again first, the last given
// first. Once every node is back, the pool hands them out again from the
// start of its first chunk, in address order, so that the events of a burst
// lie side by side whatever order the previous burst left the nodes in.
class TBEventPool {
public:
    TBEventPool();
    ~TBEventPool();
    TBEventPool(const TBEventPool&) = delete;
    TBEventPool& operator=(const TBEventPool&) = delete;

    // A node with unspecified contents; null only when no node is free and
    // no memory can be had.
    TBEventNode* Take() {
        TBEventNode* node;
        if (m_free != nullptr) {
            node = TBEventNode::Of(m_free);
            m_free = m_free->next;
        } else if (m_unused != m_unused_end) {
            node = m_unused++;
        } else if ((node = TakeFromNextChunk()) == nullptr) {
            return nullptr;
        }
        ++m_taken;
        return node;
    }
    // Returns a node taken from this pool.
    void Give(TBEventNode* node) {
        node->event.next = m_free;
        m_free = &node->event;
        if (--m_taken == 0) {
            m_free = nullptr;
            UseChunk(m_first_chunk);
        }
    }
    // At least one slot per node, with unspecified contents, kept across
    // growth: valid until the next Take.
    TBEventSlot* Slots() const { return m_slots; }

private:
    struct Chunk;
    TBEventNode* TakeFromNextChunk();
    void UseChunk(Chunk* chunk);
    bool Grow();
    bool GrowSlots(size_t nodes);

    Chunk* m_first_chunk = nullptr;  // chunks in the order nodes are handed out
    Chunk* m_last_chunk = nullptr;
    // Nodes not handed out since the last rewind: m_unused up to
    // m_unused_end in m_unused_chunk, and those of every chunk after it.
    Chunk* m_unused_chunk = nullptr;
    TBEventNode* m_unused = nullptr;
    TBEventNode* m_unused_end = nullptr;
    TbEvent* m_free = nullptr;  // given back since the last rewind, linked through `next`
    size_t m_nodes = 0;
    size_t m_taken = 0;
    TBEventSlot* m_slots = nullptr;
    size_t m_slot_count = 0;
};
