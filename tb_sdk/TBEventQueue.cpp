#include "TBEventQueue.h"

#include "TBSampleClock.h"

namespace {

uint32_t AheadOf(const TbEvent* event, uint32_t clock) {
    return event->time_stamp - clock;
}

}  // namespace

// Every node is looked at, not only the front ones: a node stamped more
// than half the clock's range ahead counts as overdue too.
void TBEventQueue::BringForward(uint32_t clock) {
    for (TbEvent* e = m_first; e != nullptr; e = e->next) {
        if (!ClockBefore(e->time_stamp, clock)) continue;
        Unindex(e);
        e->time_stamp = clock;
    }
}

// The last queued node stamped at or before `stamp` (`ahead` of the clock),
// null when every one lies after it: found by walking forward from the
// nearest indexed node at or before the stamp, or else from the front.
TbEvent* TBEventQueue::LastAtOrBefore(uint32_t stamp, uint32_t ahead, uint32_t clock) const {
    TbEvent* before = NearestAtOrBefore(stamp, ahead, clock);
    TbEvent* next = before != nullptr ? before->next : m_first;
    while (next != nullptr && AheadOf(next, clock) <= ahead) {
        before = next;
        next = next->next;
    }
    return before;
}

// Searches the slots of `stamp` and of the few stamps before it, no further
// back than the clock, nearest first, for a node stamped no later than
// `stamp`; a slot can hold a later stamp that shares it. In a dense burst
// one lies a stamp or two back; where none lies within kReach stamps, the
// events around are sparse and the search would cost more than the walk
// from the front it spares.
TbEvent* TBEventQueue::NearestAtOrBefore(uint32_t stamp, uint32_t ahead, uint32_t clock) const {
    const uint32_t reach = ahead < kReach ? ahead : kReach - 1;
    for (uint32_t back = 0; back <= reach; ++back) {
        TbEvent* indexed = m_last_at[SlotOf(stamp - back)];
        if (indexed != nullptr && AheadOf(indexed, clock) <= ahead) return indexed;
    }
    return nullptr;
}

// Never at the end: the last node lies after `node`.
void TBEventQueue::LinkAfter(TbEvent* before, TbEvent* node) {
    TbEvent*& link = before != nullptr ? before->next : m_first;
    node->next = link;
    link = node;
}
