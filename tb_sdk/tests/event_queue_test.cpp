// The event queue against a plain sorted list: the probe module driven
// through its real entries by the host stand-in, and the queue on its own
// where the stand-in cannot reach (a clock that runs on for half its range).
#include "host/testing/CallTrace.h"
#include "probe_host.h"
#include "tb_sdk/TBEventQueue.h"
#include "tb_sdk/TBSampleClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using tbhost::Call;
using tbhost::CallsOf;
using tbhost::HostedModule;

namespace {

const uint32_t kHalfRange = 0x80000000u;

std::unique_ptr<HostedModule> StartedProbe(uint32_t clock) {
    auto host = tbhost::CreateModule("tbprobe");
    host->RequireOutputsWritten(false);
    // The probe records every event: the traces hold only what a test sends.
    host->SendDefaultsAtStartup(false);
    tbhost::StartModule(*host, clock);
    return host;
}

std::vector<Call> Deliveries(const HostedModule& host) {
    return CallsOf(host, {probe::MIDI, probe::CALL, probe::PIN_CHANGED});
}

Call Midi(int32_t id, uint32_t clock) { return Call(probe::MIDI, 0, id, clock); }

// What the module should deliver, kept as a list in delivery order: an
// event goes behind every event whose stamp lies no further from the clock,
// a resync moves the overdue events to the front (at the new clock, in
// their order) and orders the others by their distance from it.
class SortedListModel {
public:
    enum Kind { kMidi, kSchedule, kCall };
    struct Event {
        uint32_t stamp;
        Kind kind;
        int32_t value;  // MIDI: the message; schedule: the call's distance
    };

    explicit SortedListModel(uint32_t clock) : m_clock(clock) {}

    uint32_t Clock() const { return m_clock; }
    size_t Queued() const { return m_queue.size() - m_head; }

    // The list is sorted by distance from the clock at all times.
    void Insert(const Event& event) {
        const auto later = std::upper_bound(Front(), m_queue.end(), event.stamp - m_clock,
                                            [&](uint32_t ahead, const Event& e) { return ahead < e.stamp - m_clock; });
        m_queue.insert(later, event);
    }

    void Resync(uint32_t clock) {
        const auto rest = std::stable_partition(Front(), m_queue.end(),
                                                [&](const Event& e) { return ClockBefore(e.stamp, clock); });
        for (auto e = Front(); e != rest; ++e) e->stamp = clock;
        std::stable_sort(rest, m_queue.end(),
                         [&](const Event& a, const Event& b) { return a.stamp - clock < b.stamp - clock; });
        m_clock = clock;
    }

    // The deliveries of a block of `frames` samples, as the probe reports
    // them; a scheduled call is queued when its command is delivered.
    void RunBlock(uint32_t frames, std::vector<Call>* deliveries) {
        const uint32_t start = m_clock;
        while (Queued() > 0 && Front()->stamp - start < frames) {
            const Event e = *Front();
            ++m_head;
            m_clock = e.stamp;
            switch (e.kind) {
            case kMidi: deliveries->push_back(Midi(e.value, m_clock)); break;
            case kCall: deliveries->emplace_back(probe::CALL, 0, 0, m_clock); break;
            case kSchedule:
                deliveries->emplace_back(probe::PIN_CHANGED, probe::COMMAND, Changed, m_clock);
                Insert(Event{m_clock + static_cast<uint32_t>(e.value), kCall, 0});
                break;
            }
        }
        m_queue.erase(m_queue.begin(), Front());
        m_head = 0;
        m_clock = start + frames;
    }

private:
    std::vector<Event>::iterator Front() { return m_queue.begin() + static_cast<ptrdiff_t>(m_head); }

    uint32_t m_clock;
    std::vector<Event> m_queue;  // in delivery order from m_head on
    size_t m_head = 0;
};

struct Random {
    uint32_t state;
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    uint32_t Below(uint32_t bound) { return Next() % bound; }
    bool OneIn(uint32_t n) { return Below(n) == 0; }
};

// How far ahead a burst spreads: mostly within a few blocks; a small one
// sometimes across most of the clock's forward range.
uint32_t Spread(Random& random, uint32_t count) {
    const uint32_t spreads[] = {1, 16, 64, 600, 4096, 20000, 1u << 20, kHalfRange - 1};
    return spreads[random.Below(count > 30 ? 6 : 8)];
}

// A host's clock after a pause or a jump: a little or a lot on either side,
// across the wrap, or half the range away.
uint32_t ResyncTarget(Random& random, uint32_t clock) {
    switch (random.Below(5)) {
    case 0: return clock + random.Below(100);
    case 1: return clock - random.Below(100);
    case 2: return clock + kHalfRange - 50 + random.Below(100);
    case 3: return clock + random.Below(10000) - 5000;
    default: return random.Next();
    }
}

// A burst queued in time order, backwards or shuffled, many of its events
// on equal stamps; some are commands that schedule a call.
void QueueBurst(Random& random, HostedModule& host, SortedListModel& model, int32_t* next_id) {
    const uint32_t count = random.OneIn(8) ? 200 + random.Below(1000) : random.Below(24);
    const uint32_t spread = Spread(random, count);
    const uint32_t distinct = 1 + random.Below(count + 1);
    std::vector<uint32_t> aheads;
    for (uint32_t i = 0; i < count; ++i) aheads.push_back(random.Below(distinct) * (spread / distinct));
    switch (random.Below(3)) {
    case 0: std::sort(aheads.begin(), aheads.end()); break;
    case 1: std::sort(aheads.rbegin(), aheads.rend()); break;
    default: break;
    }
    for (uint32_t ahead : aheads) {
        const uint32_t stamp = model.Clock() + ahead;
        if (random.OneIn(6)) {
            const int32_t distance = static_cast<int32_t>(random.Below(2048));
            probe::Command(host, stamp, probe::SCHEDULE, distance);
            model.Insert({stamp, SortedListModel::kSchedule, distance});
        } else {
            host.QueueMidi(stamp, *next_id);
            model.Insert({stamp, SortedListModel::kMidi, (*next_id)++});
        }
    }
}

// Every event is delivered at its stamp, or at the clock a resync moved it
// to, in the order the model keeps.
TEST(EventQueue, FollowsASortedListThroughBurstsResyncsAndWraps) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        Random random{seed * 2654435761u};
        const uint32_t start = random.OneIn(2) ? 0u - 3000 - random.Below(3000) : random.Next();
        auto host = StartedProbe(start);
        SortedListModel model(start);
        std::vector<Call> expected;
        int32_t next_id = 0;
        for (int round = 0; round < 40; ++round) {
            QueueBurst(random, *host, model, &next_id);
            if (random.OneIn(4)) {
                const uint32_t clock = ResyncTarget(random, model.Clock());
                host->SetClock(clock);
                host->Dispatch(DISPATCH_RESYNC);
                model.Resync(clock);
            }
            for (uint32_t blocks = 1 + random.Below(3); blocks > 0; --blocks) {
                const uint32_t frames = 1 + random.Below(random.OneIn(2) ? 64 : 8192);
                model.RunBlock(frames, &expected);
                host->RunBlock(static_cast<int32_t>(frames));
            }
        }
        // Whatever lies ahead becomes due at a clock as far ahead as any
        // stamp can be, and the calls its commands schedule follow.
        const uint32_t last = model.Clock() + kHalfRange - 1;
        host->SetClock(last);
        host->Dispatch(DISPATCH_RESYNC);
        model.Resync(last);
        model.RunBlock(2048, &expected);
        host->RunBlock(2048);
        ASSERT_EQ(0u, model.Queued());
        EXPECT_EQ(1, host->Dispatch(DISPATCH_IS_IDLE));
        ASSERT_EQ(expected, Deliveries(*host));
    }
}

// An event queued half the clock's range ahead counts as overdue once the
// clock steps back: it comes first, at the new clock, before the event that
// still lies ahead.
TEST(EventQueue, ResyncBackMakesAnEventHalfTheRangeAheadDueFirst) {
    auto host = StartedProbe(1000);
    host->QueueMidi(1000 + kHalfRange - 1, 1);
    host->QueueMidi(1010, 2);
    host->SetClock(995);
    host->Dispatch(DISPATCH_RESYNC);
    host->RunBlock(20);
    EXPECT_EQ((std::vector<Call>{Midi(1, 995), Midi(2, 1010)}), Deliveries(*host));
}

// A jump by more than half the range is a step back: what lay just after the
// old clock now lies almost half the range ahead, after everything else.
TEST(EventQueue, ResyncAcrossHalfTheRangeOrdersByTheNewClock) {
    auto host = StartedProbe(1000);
    host->QueueMidi(1002, 1);
    host->QueueMidi(1010, 2);
    host->QueueMidi(1001, 3);
    const uint32_t jump = 1000 + kHalfRange + 5;
    host->SetClock(jump);
    host->Dispatch(DISPATCH_RESYNC);
    host->RunBlock(1);
    EXPECT_EQ((std::vector<Call>{Midi(2, jump)}), Deliveries(*host));
    host->ClearCalls();
    host->SetClock(1000 + 0u - 1);
    host->Dispatch(DISPATCH_RESYNC);
    host->RunBlock(4);
    EXPECT_EQ((std::vector<Call>{Midi(3, 1001), Midi(1, 1002)}), Deliveries(*host));
}

// Nodes for the queue tested on its own.
class Nodes {
public:
    TbEvent* Make(uint32_t stamp, int32_t id) {
        TBEventNode* node = m_pool.Take();
        node->event = TbEvent{stamp, EVENT_MIDI, id, 0, nullptr, nullptr};
        return &node->event;
    }
    void Give(TbEvent* event) { m_pool.Give(TBEventNode::Of(event)); }
    const TBEventPool& Pool() const { return m_pool; }

private:
    TBEventPool m_pool;
};

// The clock runs on through more than its whole range in quarter steps
// while out-of-order events stay queued all along. At each step one event
// goes in order (into the run) almost half the range ahead, one just before
// it out of order (into the heap), and one out of order on the stamp of the
// previous step's heap event; then the previous step's events are taken.
TEST(EventQueueOnItsOwn, KeepsOrderWhileTheClockRunsOnThroughTheWrap) {
    Nodes nodes;
    TBEventQueue queue(nodes.Pool());
    const uint32_t step = kHalfRange / 2;
    uint32_t clock = 12345;
    int32_t next_id = 0;
    std::vector<int32_t> expected, taken;
    int32_t previous_heap_id = -1, previous_run_id = -1;
    for (int round = 0; round < 12; ++round, clock += step) {
        const uint32_t far = clock + kHalfRange - 1;
        const int32_t run_id = next_id++, heap_id = next_id++;
        queue.Insert(nodes.Make(far, run_id), clock);
        queue.Insert(nodes.Make(far - 1, heap_id), clock);
        if (previous_run_id >= 0) {
            const int32_t tie_id = next_id++;
            queue.Insert(nodes.Make(clock + step - 2, tie_id), clock);
            expected.insert(expected.end(), {previous_heap_id, tie_id, previous_run_id});
            for (int i = 0; i < 3; ++i) {
                TbEvent* first = queue.TakeFirst();
                taken.push_back(first->param1);
                nodes.Give(first);
            }
        }
        previous_heap_id = heap_id;
        previous_run_id = run_id;
    }
    EXPECT_EQ(expected, taken);
}

}  // namespace
