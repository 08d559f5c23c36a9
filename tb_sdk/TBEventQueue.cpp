#include "TBEventQueue.h"

#include "TBSampleClock.h"

#include <algorithm>

namespace {

// A singly linked list through `next`, built at its end.
struct Chain {
    TbEvent* first = nullptr;
    TbEvent* last = nullptr;

    void Add(TbEvent* event) {
        event->next = nullptr;
        (last != nullptr ? last->next : first) = event;
        last = event;
    }
    void Join(const Chain& behind) {
        if (behind.first == nullptr) return;
        (last != nullptr ? last->next : first) = behind.first;
        last = behind.last;
    }
};

}  // namespace

// An empty heap counts its keys from the clock anew.
void TBEventQueue::Push(TbEvent* node, uint32_t clock) {
    if (m_size == 0) {
        m_base = clock;
        m_next_tie = 0;
    } else if (clock - m_base >= kBaseReach || m_next_tie == UINT32_MAX) {
        Rekey(clock);
    }
    const uint64_t key = static_cast<uint64_t>(node->time_stamp - m_base) << 32 | m_next_tie++;
    SiftUp(m_pool.Slots(), m_size++, Slot{key, node});
    m_first = Earliest();
}

TbEvent* TBEventQueue::Earliest() const {
    if (m_size == 0) return m_run_first;
    const Slot& top = m_pool.Slots()[0];
    return Ahead(m_run_first->time_stamp) <= Ahead(StampOf(top)) ? m_run_first : top.event;
}

// Moves the hole at `hole` up past every parent that `slot` precedes, and
// fills it with `slot`.
void TBEventQueue::SiftUp(Slot* slots, size_t hole, const Slot& slot) {
    while (hole > 0) {
        const size_t parent = (hole - 1) / kArity;
        if (slot.key >= slots[parent].key) break;
        slots[hole] = slots[parent];
        hole = parent;
    }
    slots[hole] = slot;
}

// TakeFirst while the heap holds events: the first is the run's head or
// the heap's top.
TbEvent* TBEventQueue::TakeBesideHeap() {
    TbEvent* first = m_first;
    if (first == m_run_first) {
        m_run_first = first->next;
        if (m_run_first == nullptr) m_run_last = nullptr;
    } else {
        PopTop();
    }
    m_first = Earliest();
    return first;
}

// The hole the top leaves moves down to a leaf, filled each time by its
// earliest child, and the last slot then rises from there: it came from the
// bottom and mostly belongs there, which spares comparing it on the way
// down. The earliest child is picked without branches, which a shuffled
// burst would mispredict half the time.
namespace {

// The children are compared in two pairs and the pair winners last, so
// that two comparisons, not three, lie on the path to the next level.
size_t EarliestOfFour(const TBEventSlot* slots, size_t first) {
    const size_t a = first + (slots[first + 1].key < slots[first].key ? 1 : 0);
    const size_t b = first + 2 + (slots[first + 3].key < slots[first + 2].key ? 1 : 0);
    return slots[b].key < slots[a].key ? b : a;
}

size_t EarliestOf(const TBEventSlot* slots, size_t first, size_t end) {
    size_t earliest = first;
    for (size_t child = first + 1; child < end; ++child) earliest = slots[child].key < slots[earliest].key ? child : earliest;
    return earliest;
}

}  // namespace

void TBEventQueue::PopTop() {
    static_assert(kArity == 4, "a full set of children is four");
    Slot* slots = m_pool.Slots();
    const Slot last = slots[--m_size];
    size_t hole = 0;
    for (;;) {
        const size_t first_child = kArity * hole + 1;
        if (first_child >= m_size) break;
        const size_t earliest = first_child + kArity <= m_size ? EarliestOfFour(slots, first_child)
                                                               : EarliestOf(slots, first_child, m_size);
        slots[hole] = slots[earliest];
        hole = earliest;
    }
    SiftUp(slots, hole, last);
}

// Counts the keys from `clock`, which no queued stamp lies before, with the
// insertions numbered afresh in their order. Sorted, the slots form a heap
// and give the numbers; a heap that stays filled while the clock moves by
// half its range, or through 2^32 insertions, is the only one that needs it.
void TBEventQueue::Rekey(uint32_t clock) {
    Slot* slots = m_pool.Slots();
    std::sort(slots, slots + m_size, [](const Slot& a, const Slot& b) { return a.key < b.key; });
    for (size_t i = 0; i < m_size; ++i)
        slots[i].key = static_cast<uint64_t>(StampOf(slots[i]) - clock) << 32 | static_cast<uint32_t>(i);
    m_base = clock;
    m_next_tie = static_cast<uint32_t>(m_size);
}

// The events are taken out in their order and sorted into three chains,
// each keeping that order: those stamped before the new clock (restamped
// with it), then those the old order reaches at or after the new clock, then
// those it reaches before it, which the distance from the new clock puts
// last. Which events count as before the clock is decided as everywhere, by
// the signed distance: after a step back, an event stamped more than half
// the clock's range ahead is overdue too. The whole queue becomes the run.
void TBEventQueue::Resync(uint32_t clock) {
    const uint32_t reference = m_reference;
    const uint32_t split = clock - reference;
    Chain overdue, from_clock, wrapped;
    while (!Empty()) {
        TbEvent* event = TakeFirst();
        if (ClockBefore(event->time_stamp, clock)) {
            event->time_stamp = clock;
            overdue.Add(event);
        } else if (event->time_stamp - reference >= split) {
            from_clock.Add(event);
        } else {
            wrapped.Add(event);
        }
    }
    overdue.Join(from_clock);
    overdue.Join(wrapped);
    m_run_first = m_first = overdue.first;
    m_run_last = overdue.last;
    m_reference = clock;
}
