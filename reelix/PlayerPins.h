// The player's pins by index, and the values of its enumerations.
#pragma once

namespace player {

enum Pin {
    kGate = 0,
    kRewind = 1,
    kWaveFileIn = 2,
    kFilePosIn = 3,
    kStartAdj = 4,
    kEndAdj = 5,
    kPitch = 6,
    kDirection = 7,
    kRepeat = 8,
    kOutputL = 9,
    kOutputR = 10,
    kFilePosOut = 11,
    kRewindMode = 12,
    kGateMode = 13,
    kPinCount = 14,
    kLastInput = kRepeat  // pins 0 to 8 are the inputs whose statuses count
};

enum Direction { kForward = 0, kReverse = 1 };
enum RewindMode { kFull = 0, kToFilePos = 1 };
enum GateMode { kOffOn = 0, kTrigger = 1 };

}  // namespace player
