// A conformance battery for module libraries of either SDK revision: the
// entries and the record as the interface fixes them, well-formed
// descriptions, many instances, a null host callback, random block sizes,
// offsets, pin values and events (NaN, infinities and huge values
// included), MIDI bursts, shutdown with events still queued, and finite
// outputs for finite inputs. A module that crashes ends the run with it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace tbhost {

struct CheckResult {
    std::string name;
    bool passed;
    std::string detail;  // why it failed, or what was covered
};

struct ValidationOptions {
    uint32_t seed = 1;
    int32_t random_blocks = 300;
};

std::vector<CheckResult> Validate(const std::string& library_path, const ValidationOptions& options = {});

}  // namespace tbhost
