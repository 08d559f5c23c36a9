// How the probe test module reports what the SDK made it do, and how a test
// configures and commands it. Reports are host calls with private opcodes, so
// they land in the host stand-in's call log in order with everything else.
#pragma once

#include "tb_sdk/TBHostCallback.h"

namespace probe {

enum Report {
    PROCESS = 1000,       // index: buffer offset, value: frames, ptr: clock
    PROCESS_ALT = 1001,   // the same, from the alternate processing function
    PIN_CHANGED = 1002,   // index: pin, value: Status(), ptr: clock
    PIN_VALUE = 1003,     // index: pin, value: the stored value's bits (0 when none)
    MIDI = 1004,          // index: extra value, value: message, ptr: clock
    CALL = 1005,          // a scheduled call ran; ptr: clock
    DESCRIBE_PIN = 1006,  // index: the pin asked for
    READ = 1007,          // index: pin, value: bits of ValueAtClock(), ptr: HasConnection()
    STATUS = 1008,        // index: pin, value: Status()
    SETTINGS = 1009       // index: BlockSize(), value: bits of SampleRate(), ptr: clock
};

// Pins as the probe describes them.
enum Pin {
    COMMAND = 0,  // DT_ENUM: a change runs a command (below)
    AUDIO_IN = 1,
    AUDIO_OUT = 2,
    MIDI_OUT = 3,
    BOOL = 4,
    FLOAT = 5,
    TEXT = 6,
    MIDI_IN = 7,
    ENUM = 8,
    PIN_TOTAL = 9
};

// A command is the value of the COMMAND pin: op + 16 * argument.
enum Command {
    SELECT_ALT = 1,      // alternate processing function from the next stretch
    SELECT_MAIN = 2,
    SCHEDULE = 3,        // ScheduleCall at clock + argument
    SEND_MIDI = 4,       // SendMidi on MIDI_OUT at clock + argument (may be negative)
    READ_PIN = 5,        // report READ and STATUS for pin `argument`
    SEND_STATUS = 6,     // SendStatus(clock, Streaming) on pin `argument`
    SEND_MIDI_PAST = 7,  // SendMidi on MIDI_OUT one sample before the clock
    REPORT_SETTINGS = 8  // report SETTINGS
};

inline int32_t CommandValue(int32_t op, int32_t argument) { return op + 16 * argument; }

// Handed over with DISPATCH_SPARE_QUERY_4 before DISPATCH_STARTUP: the probe
// then describes only the first `described` pins, and the last of them
// carries PIN_FLAG_AUTO_DUPLICATE when `auto_duplicate` is set.
struct Config {
    int32_t described;
    int32_t auto_duplicate;
};

const MidiWord kSentMidi = 0x12407F90;

}  // namespace probe
