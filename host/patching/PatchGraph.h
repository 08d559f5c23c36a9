// The shape of a patch, worked out once before it runs: which wires are
// sound, the order the instances run in, which wires close a loop, and
// how each input is fed.
#pragma once

#include "host/patching/Patch.h"

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace tbhost {

struct PatchGraph {
    std::vector<size_t> order;
    // By wire: carried one block late because it closes a loop.
    std::vector<bool> late;
    // One text per loop.
    std::vector<std::string> warnings;
    // By instance, then by pin: the indices of the wires reaching the pin,
    // in the order of the wires.
    std::vector<std::vector<std::vector<size_t>>> inputs;
    // By instance, then by pin: the indices of the wires leaving the pin.
    std::vector<std::vector<std::vector<size_t>>> outputs;
};

// "name.pin" for messages.
std::string PinText(const PatchInstance& instance, int32_t pin);

// Throws std::invalid_argument naming the first wire that joins no output
// to an input of its datatype (audio or MIDI).
PatchGraph PlanGraph(const std::vector<PatchInstance>& instances, const std::vector<PatchWire>& wires);

}  // namespace tbhost
