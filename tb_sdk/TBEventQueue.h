// A module's queued events in time order: singly linked through `next`,
// taken from the front only, with O(1) insertion for the usual case (a
// stamp at or after the last one) and a small index that keeps the
// insertion of shuffled events short.
#pragma once

#include "TbEvent.h"

// Owned by its module, which owns every node linked in it (nodes of its
// TBEventPool) from Insert until TakeFirst hands them back. Used only on the
// module's calls, one at a time.
//
// Stamps are compared by their distance from the module's clock, which no
// queued stamp lies before, so that the order holds across a wrap of the
// 32-bit clock. Events with equal stamps stay in the order of insertion.
class TBEventQueue {
public:
    bool Empty() const { return m_first == nullptr; }
    // The event delivered next; null when the queue is empty.
    TbEvent* First() const { return m_first; }

    // Links `node` behind every queued event stamped at or before it.
    // `clock` is the module's clock; the node's stamp is not before it.
    void Insert(TbEvent* node, uint32_t clock) {
        const uint32_t ahead = node->time_stamp - clock;
        if (m_last == nullptr || ahead >= m_last->time_stamp - clock) {
            Append(node);
            return;
        }
        LinkAfter(LastAtOrBefore(node->time_stamp, ahead, clock), node);
        m_last_at[SlotOf(node->time_stamp)] = node;
    }
    // Unlinks the first event and hands it back; the queue must not be empty.
    TbEvent* TakeFirst() {
        TbEvent* first = m_first;
        m_first = first->next;
        if (m_first == nullptr) m_last = nullptr;
        Unindex(first);
        return first;
    }
    // Every event stamped before `clock` is restamped `clock`. Those events
    // lie at the front, so the order stays as it is.
    void BringForward(uint32_t clock);

private:
    // The index: one slot per stamp modulo kSlots (which divides 2^32, so
    // that the slots follow the clock across its wrap), null or holding a
    // queued node of a stamp that maps to it, the last one inserted there
    // out of order. Any queued node stamped at or before a new stamp is a
    // place from which to walk forward to where the new node belongs; when
    // the events of a burst arrive shuffled, the slots of the stamps just
    // before it give one a step or two away. Events appended at the end are
    // not indexed: indexing them too slowed the in-order case, which needs
    // no index, by a fifth, and a walk in a shuffled burst passes only the
    // few of its events that came in order.
    static const uint32_t kSlots = 64;
    static const uint32_t kReach = 8;  // stamps searched back for a place to start

    static uint32_t SlotOf(uint32_t stamp) { return stamp & (kSlots - 1); }
    // A node leaving the queue, or changing its stamp, leaves no slot behind.
    void Unindex(TbEvent* node) {
        TbEvent*& slot = m_last_at[SlotOf(node->time_stamp)];
        if (slot == node) slot = nullptr;
    }
    void Append(TbEvent* node) {
        node->next = nullptr;
        (m_last == nullptr ? m_first : m_last->next) = node;
        m_last = node;
    }
    TbEvent* NearestAtOrBefore(uint32_t stamp, uint32_t ahead, uint32_t clock) const;
    TbEvent* LastAtOrBefore(uint32_t stamp, uint32_t ahead, uint32_t clock) const;
    void LinkAfter(TbEvent* before, TbEvent* node);

    TbEvent* m_first = nullptr;  // delivered first
    TbEvent* m_last = nullptr;   // null when the queue is empty
    TbEvent* m_last_at[kSlots] = {};
};
