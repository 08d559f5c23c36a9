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

// Owned by its module; used only on the module's calls, which the host makes
// one at a time. The first chunk of nodes is made with the pool, that is when
// the module is constructed, before any processing call. A further chunk is
// made only when every node is queued at once, so memory grows with the
// largest burst seen and is never asked for again below it. Nodes given back
// are taken again first. Every chunk is freed with the pool.
class TBEventPool {
public:
    TBEventPool();
    ~TBEventPool();
    TBEventPool(const TBEventPool&) = delete;
    TBEventPool& operator=(const TBEventPool&) = delete;

    // A node with unspecified contents; null only when no node is free and
    // no memory can be had.
    TBEventNode* Take() {
        if (m_free == nullptr && !Grow()) return nullptr;
        TbEvent* event = m_free;
        m_free = event->next;
        return TBEventNode::Of(event);
    }
    // Returns a node taken from this pool.
    void Give(TBEventNode* node) {
        node->event.next = m_free;
        m_free = &node->event;
    }

private:
    struct Chunk;
    bool Grow();

    Chunk* m_chunks = nullptr;
    TbEvent* m_free = nullptr;  // linked through `next`
};
