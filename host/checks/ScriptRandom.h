// The random numbers a script is made from.
#pragma once

#include <stdint.h>

#include <random>

namespace tbhost {

// The engine's outputs are fixed by the standard; the distributions of the
// standard library are not, so scripts draw through these instead and a
// seed makes the same script on every platform.
class ScriptRandom {
public:
    explicit ScriptRandom(uint32_t seed) : m_engine(seed) {}
    uint32_t Bits() { return static_cast<uint32_t>(m_engine()); }
    int32_t Below(int32_t n) { return n <= 0 ? 0 : static_cast<int32_t>(Bits() % static_cast<uint32_t>(n)); }
    int32_t Between(int32_t low, int32_t high) { return low + Below(high - low + 1); }
    bool Chance(int32_t percent) { return Below(100) < percent; }
    float Uniform(float low, float high) { return low + (high - low) * static_cast<float>(Bits() >> 8) / 16777216.0f; }

private:
    std::mt19937 m_engine;
};

}  // namespace tbhost
