// A module's queued events in time order. Events that arrive in order (a
// stamp at or after the last one so queued, the usual case) are appended to
// a run linked through `next`, in O(1); events that arrive out of order go
// into a heap beside it, in O(log n). The event delivered next is the
// earlier of the run's head and the heap's top.
#pragma once

#include "TBEventPool.h"
#include "TbEvent.h"

#include <stddef.h>
#include <stdint.h>

// Owned by its module, which owns every node linked in it (nodes of its
// TBEventPool) from Insert until TakeFirst hands them back. Used only on the
// module's calls, one at a time.
//
// Stamps are compared by their distance from a reference clock that no
// queued stamp lies before, so that the order holds across a wrap of the
// 32-bit clock: the module's clock at the last insertion. Every queued
// event was queued at or before it, less than half the clock's range ahead
// of the clock then, so no queued stamp lies more than that ahead of it.
//
// Events with equal stamps stay in the order of insertion: in the run by
// their place, in the heap by the insertion number in their key, and
// between the two because a run event that ties with a heap event was
// queued first. An event goes into the heap only when it lies before the
// run's last event, which stays queued until the heap has emptied: whatever
// joins the run meanwhile lies after it. So the heap is empty whenever the
// run is.
//
// The heap lives in the pool's slots, which grow with its nodes.
class TBEventQueue {
public:
    explicit TBEventQueue(const TBEventPool& pool) : m_pool(pool) {}
    TBEventQueue(const TBEventQueue&) = delete;
    TBEventQueue& operator=(const TBEventQueue&) = delete;

    bool Empty() const { return m_first == nullptr; }
    // The event delivered next; null when the queue is empty.
    TbEvent* First() const { return m_first; }

    // Queues `node` behind every queued event stamped at or before it.
    // `clock` is the module's clock; the node's stamp is not before it.
    void Insert(TbEvent* node, uint32_t clock) {
        m_reference = clock;
        if (m_run_last == nullptr || node->time_stamp - clock >= m_run_last->time_stamp - clock)
            Append(node);
        else
            Push(node, clock);
    }
    // Unlinks the first event and hands it back; the queue must not be empty.
    TbEvent* TakeFirst() {
        TbEvent* first = m_first;
        if (m_size != 0) return TakeBesideHeap();
        m_first = m_run_first = first->next;
        if (m_first == nullptr) m_run_last = nullptr;
        return first;
    }
    // The module's clock has been set to `clock`. Every event stamped before
    // it becomes due at it, in the order it had and ahead of the others;
    // the others follow by their distance from it.
    void Resync(uint32_t clock);

private:
    // A heap slot's key orders the heap as one unsigned comparison: the
    // high word is the stamp's distance from m_base, the low word the
    // number of the insertion since then, which keeps equal stamps first in,
    // first out. Sifting reads only the slots.
    using Slot = TBEventSlot;
    static const size_t kArity = 4;  // children per slot: half the levels of two, read side by side
    // How far the clock may move past m_base before the keys are counted
    // afresh: every stamp then stays within 2^32 of it.
    static const uint32_t kBaseReach = 0x80000000u;

    uint32_t Ahead(uint32_t stamp) const { return stamp - m_reference; }
    uint32_t StampOf(const Slot& slot) const { return static_cast<uint32_t>(slot.key >> 32) + m_base; }
    // The earlier of the run's head and the heap's top, the run's on a tie.
    TbEvent* Earliest() const;
    void Append(TbEvent* node) {
        node->next = nullptr;
        if (m_run_last == nullptr)
            m_run_first = m_first = node;  // the heap is empty too
        else
            m_run_last->next = node;
        m_run_last = node;
    }
    void Push(TbEvent* node, uint32_t clock);
    void SiftUp(Slot* slots, size_t hole, const Slot& slot);
    TbEvent* TakeBesideHeap();
    void PopTop();
    void Rekey(uint32_t clock);

    const TBEventPool& m_pool;
    TbEvent* m_first = nullptr;      // m_run_first or the heap's top
    TbEvent* m_run_first = nullptr;  // null when the run is empty
    TbEvent* m_run_last = nullptr;
    size_t m_size = 0;               // of the heap, in the pool's slots: the first is its top
    uint32_t m_reference = 0;        // the module's clock at the last insertion
    uint32_t m_base = 0;             // the clock the heap's keys count from
    uint32_t m_next_tie = 0;         // the low word of the next key
};
