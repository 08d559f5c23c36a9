// The frames the player's window holds, as its sample loop reads them: the
// window's bounds as 64-bit floats and its two channel arrays. The loop
// keeps one of these in locals and takes a refreshed copy after every
// refill, so that a position the window already holds costs no call and no
// integer-to-float conversion of the bounds.
#pragma once

#include <stdint.h>

namespace player {

struct WindowFrames {
    double start;  // first frame index held
    double end;    // bound, exclusive
    const float* left;
    const float* right;

    bool Holds(double p) const { return start <= p && p < end; }

    // The frame at p, interpolated between slots k and k + 1 with the weight
    // of p's fraction; the difference of the two slots is taken in float and
    // scaled and added in double, rounding once to float at the end.
    void Interpolate(double p, float& out_left, float& out_right) const {
        const double d = p - start;
        const int32_t k = static_cast<int32_t>(d);
        const double t = d - k;
        out_left = Slots(left, k, t);
        out_right = Slots(right, k, t);
    }

    static float Slots(const float* slots, int32_t k, double t) {
        return static_cast<float>(slots[k] + (slots[k + 1] - slots[k]) * t);
    }
};

}  // namespace player
