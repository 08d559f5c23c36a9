/*
 * Checks every wire, then lists it under the input pin it reaches and the output pin it leaves, in
 * wire order. Orderer then runs Kahn's algorithm over those lists, taking the lowest ready index
 * each time. When none is ready, the lowest-index instance left is forced next, and every wire
 * into it from an instance not yet run is marked late and gets one warning tracing its loop.
 */
#include "host/patching/PatchGraph.h"

#include "host/hosting/PinRules.h"

#include <stdexcept>

namespace tbhost {

namespace {

// Negative pins are refused before the size comparison, so a pin of -1 never indexes the table.
bool HasPin(const PatchInstance& instance, int32_t pin) {
    return pin >= 0 && pin < static_cast<int32_t>(instance.pins.size());
}

std::string WireText(const std::vector<PatchInstance>& instances, const PatchWire& wire) {
    return PinText(instances[wire.from], wire.output) + " -> " + PinText(instances[wire.to], wire.input);
}

// Each check makes the next one's indexing valid: instance indices first, then pin indices, and
// only then are the pins read and named.
void CheckWire(const std::vector<PatchInstance>& instances, const PatchWire& wire, size_t index) {
    const std::string where = "wire " + std::to_string(index) + ": ";
    if (wire.from >= instances.size() || wire.to >= instances.size())
        throw std::invalid_argument(where + "names no instance of the patch");
    if (!HasPin(instances[wire.from], wire.output) || !HasPin(instances[wire.to], wire.input))
        throw std::invalid_argument(where + "names a pin its instance does not have");
    const TBPinInfo& out = instances[wire.from].pins[wire.output];
    const TBPinInfo& in = instances[wire.to].pins[wire.input];
    const std::string text = WireText(instances, wire);
    if (!IsOutputPin(out)) throw std::invalid_argument(where + text + " starts at no output");
    if (!IsInputPin(in)) throw std::invalid_argument(where + text + " ends at no input");
    // Matching is not enough: both pins must be audio or both MIDI, so two pins sharing any other
    // datatype are refused too.
    if (out.datatype != in.datatype || (out.datatype != DT_AUDIO && out.datatype != DT_MIDI))
        throw std::invalid_argument(where + text + " joins pins of different datatypes (audio to audio, MIDI to MIDI)");
}

// Kahn's order, the lowest index first among the ready. When only a loop is
// left, its lowest-index instance runs next and the wires still reaching it
// from instances yet to run are carried late.
class Orderer {
public:
    Orderer(const std::vector<PatchInstance>& instances, const std::vector<PatchWire>& wires)
        : m_instances(instances), m_wires(wires), m_done(instances.size(), false), m_waiting(instances.size(), 0) {
        // Every wire counts, a wire from an instance into itself included, so such an instance is
        // never ready and is ordered through the loop branch.
        for (const PatchWire& wire : wires) ++m_waiting[wire.to];
    }

    void Order(PatchGraph* graph) {
        graph->late.assign(m_wires.size(), false);
        while (graph->order.size() < m_instances.size()) {
            size_t next = FirstReady();
            if (next == m_instances.size()) {
                next = FirstLeft();
                for (size_t w = 0; w < m_wires.size(); ++w) {
                    // m_done[next] is still false here, so a self wire becomes late too. Example:
                    // a (index 0) and b (1) wired a->b and b->a: neither is ready, a is forced,
                    // b->a turns late, and b becomes ready once a is done.
                    if (m_wires[w].to != next || m_done[m_wires[w].from]) continue;
                    graph->late[w] = true;
                    // Late wires are taken out of the count here because the loop below never
                    // decrements for them.
                    --m_waiting[next];
                    graph->warnings.push_back(LoopText(*graph, w));
                }
            }
            m_done[next] = true;
            graph->order.push_back(next);
            for (const std::vector<size_t>& pin : graph->outputs[next])
                for (size_t w : pin)
                    if (!graph->late[w]) --m_waiting[m_wires[w].to];
        }
    }

private:
    size_t FirstReady() const {
        for (size_t i = 0; i < m_instances.size(); ++i)
            if (!m_done[i] && m_waiting[i] == 0) return i;
        return m_instances.size();
    }

    // Only reached while the order is incomplete, so an instance not done exists and the scan
    // stops inside the vector.
    size_t FirstLeft() const {
        size_t i = 0;
        while (m_done[i]) ++i;
        return i;
    }

    // The loop through the late wire: a path of wires from its destination
    // back to its source, breadth first, then the late wire itself.
    std::string LoopText(const PatchGraph& graph, size_t late_wire) const {
        // Breadth first over wires that are not late; the reported wire is already marked late, so
        // the search cannot use it, and it stops once the source is seen.
        const size_t start = m_wires[late_wire].to, goal = m_wires[late_wire].from;
        std::vector<size_t> via(m_instances.size(), m_wires.size());
        std::vector<size_t> queue{start};
        std::vector<bool> seen(m_instances.size(), false);
        seen[start] = true;
        for (size_t q = 0; q < queue.size() && !seen[goal]; ++q) {
            for (size_t w = 0; w < m_wires.size(); ++w) {
                if (m_wires[w].from != queue[q] || graph.late[w] || seen[m_wires[w].to]) continue;
                seen[m_wires[w].to] = true;
                via[m_wires[w].to] = w;
                queue.push_back(m_wires[w].to);
            }
        }
        std::vector<size_t> path{late_wire};
        // Walks via back from the source, prepending wires; an unreached instance holds the
        // sentinel and ends the walk. Example: late b.out -> a.in with a.out -> b.in gives "a.in
        // -> a.out -> b.in -> b.out -> a.in"; a self wire on a gives "a.in -> a.out -> a.in".
        for (size_t at = goal; at != start && via[at] != m_wires.size(); at = m_wires[via[at]].from)
            path.insert(path.begin(), via[at]);
        const PatchWire& late = m_wires[late_wire];
        std::string text = "a loop is carried one block late: " + PinText(m_instances[late.to], late.input);
        for (size_t w : path)
            text += " -> " + PinText(m_instances[m_wires[w].from], m_wires[w].output) + " -> " +
                    PinText(m_instances[m_wires[w].to], m_wires[w].input);
        return text;
    }

    const std::vector<PatchInstance>& m_instances;
    const std::vector<PatchWire>& m_wires;
    std::vector<bool> m_done;
    std::vector<size_t> m_waiting;  // wires from instances yet to run, not late
};

}  // namespace

std::string PinText(const PatchInstance& instance, int32_t pin) {
    // An unnamed or out-of-range pin is named by its number, as in "osc.3".
    const bool named = HasPin(instance, pin) && instance.pins[pin].name != nullptr;
    return instance.name + "." + (named ? std::string(instance.pins[pin].name) : std::to_string(pin));
}

PatchGraph PlanGraph(const std::vector<PatchInstance>& instances, const std::vector<PatchWire>& wires) {
    PatchGraph graph;
    graph.inputs.resize(instances.size());
    graph.outputs.resize(instances.size());
    for (size_t i = 0; i < instances.size(); ++i) {
        graph.inputs[i].resize(instances[i].pins.size());
        graph.outputs[i].resize(instances[i].pins.size());
    }
    for (size_t w = 0; w < wires.size(); ++w) {
        // CheckWire runs before the pushes, so a bad wire throws instead of indexing past the
        // per-pin lists.
        CheckWire(instances, wires[w], w);
        graph.inputs[wires[w].to][wires[w].input].push_back(w);
        graph.outputs[wires[w].from][wires[w].output].push_back(w);
    }
    Orderer(instances, wires).Order(&graph);
    return graph;
}

}  // namespace tbhost
