// A pin's stream status, as outputs report it (HOST_OUTPUT_STATUS) and pin
// events deliver it (EVENT_PIN param1). A 32-bit signed integer.
#pragma once

#include "TBAbi.h"

// Larger is more active: modules combine the statuses of their inputs by
// taking the largest.
enum PinStatus : int32_t {
    Static = 0,     // the value holds still
    Changed = 1,    // changed once and now holds; seen only during the notification
    Streaming = 2   // changes from sample to sample
};
