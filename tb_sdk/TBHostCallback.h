// The host callback: the one way a module talks to its host.
#pragma once

#include "TBAbi.h"

struct TBModuleRecord;

// Supplied by the host when it creates a module (single-module entry `main`,
// or `makeModule` in the factory revision); valid for the module's whole life.
// Called on whichever path the module is running (processing or dispatcher
// call). `record` is always the calling module's own record; `opt` is always
// 0 from the modules of this SDK. A module whose callback is null treats every
// request as answered with 0.
typedef intptr_t (*TBHostCallback)(struct TBModuleRecord* record, int32_t opcode, int32_t index,
                                   int32_t value, void* ptr, float opt);

// Requests a module sends through TBHostCallback. Arguments not named are 0.
enum HostOpcode {
    // index: output pin; value: new PinStatus; ptr: sample clock it applies from.
    HOST_OUTPUT_STATUS = 0,
    // index: pin. Answer: nonzero when the pin is connected.
    HOST_IS_CONNECTED = 1,
    // index: text pin; value: the pin event's value. No answer used.
    HOST_TEXT_CHANGED = 2,
    // Answer: the host's current sample clock (unsigned 32-bit).
    HOST_SAMPLE_CLOCK = 3,
    // index: MIDI output pin; value: MidiWord; ptr: sample clock it is sent at.
    HOST_OUTPUT_MIDI = 4,
    // index: audio pin. Answer: pointer to the pin's float sample buffer.
    HOST_PIN_BUFFER = 7,
    // index: audio pin. Answer: sample clock of element 0 of the pin's buffer.
    HOST_BUFFER_CLOCK = 8,
    // The module has nothing to process until its next event.
    HOST_SLEEP = 10,
    // Answer: the number of pins the host holds for this module, including
    // the pins it added for PIN_FLAG_AUTO_DUPLICATE.
    HOST_PIN_COUNT = 14,
    // Factory revision only. index: text pin; value: buffer size in bytes;
    // ptr: the module's buffer, which the host fills with the pin's text,
    // zero-terminated within the size.
    HOST_GET_TEXT = 16,
    // Factory revision only. ptr: a TbEvent built by the module, valid only
    // during this call; the host keeps a copy and hands it back later
    // through the record's event entry.
    HOST_POST_EVENT = 19,
    // Factory revision only. The module selected another processing
    // function; the host calls the record's `process` field from now on.
    HOST_PROCESS_CHANGED = 22
};

// One MIDI message: bits 0-7 status byte (high nibble kind 8..F, low nibble
// channel 0..15), bits 8-15 first data byte, bits 16-23 second data byte.
// Bits 24-31 are carried unchanged.
typedef int32_t MidiWord;
