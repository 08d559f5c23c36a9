#include "TBEventQueue.h"

#include "TBSampleClock.h"

namespace {

uint32_t AheadOf(const TbEvent* event, uint32_t clock) {
    return event->time_stamp - clock;
}

// The position of the highest set bit of a word that is not zero.
int HighestBit(uint64_t bits) {
#if defined(__GNUC__)
    return 63 - __builtin_clzll(bits);
#else
    int position = 0;
    for (int shift = 32; shift > 0; shift >>= 1)
        if (bits >> shift != 0) {
            bits >>= shift;
            position += shift;
        }
    return position;
#endif
}

// Bit n of `bits` moves to bit (n + by) modulo 64.
uint64_t RotateLeft(uint64_t bits, uint32_t by) {
    return (bits << by) | (bits >> ((64 - by) & 63));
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

// Looks through the indexed slots of `stamp` and of the stamps before it,
// no further back than the clock, nearest first, for a node stamped no
// later than `stamp`; a slot can hold a later stamp that shares it. The
// slots are turned so that the one of `stamp` lands on the top bit, and the
// one `back` stamps before it on the bit `back` below.
TbEvent* TBEventQueue::NearestAtOrBefore(uint32_t stamp, uint32_t ahead, uint32_t clock) const {
    const uint32_t reach = ahead < kSlots ? ahead : kSlots - 1;
    SlotBits candidates = RotateLeft(m_indexed, kSlots - 1 - SlotOf(stamp)) & (~SlotBits(0) << (kSlots - 1 - reach));
    while (candidates != 0) {
        const int top = HighestBit(candidates);
        TbEvent* indexed = m_last_at[SlotOf(stamp - (kSlots - 1 - top))];
        if (AheadOf(indexed, clock) <= ahead) return indexed;
        candidates &= ~(SlotBits(1) << top);
    }
    return nullptr;
}

void TBEventQueue::LinkAfter(TbEvent* before, TbEvent* node) {
    TbEvent*& link = before != nullptr ? before->next : m_first;
    node->next = link;
    link = node;
    if (node->next == nullptr) m_last = node;
}
