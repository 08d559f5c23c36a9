// The frame window: up to 1023 consecutive file frames plus one carried
// frame, from which fetch_frame interpolates the output at a fractional
// position, refilling ahead of the position in forward play and behind it
// in reverse play.
#include "FilePlayerModule.h"

#include <algorithm>

using player::WindowFrames;

namespace {

const int32_t kWindowRun = 1023;
const int32_t kLastSlot = 1023;
const int32_t kBackwardReach = 1022;

}  // namespace

void FilePlayerModule::fetch_frame(double p, float& left, float& right) {
    const WindowFrames window = window_frames();
    if (window.Holds(p)) {
        window.Interpolate(p, left, right);
        playhead.idle_samples = 0;
        return;
    }
    // Outside the file; a NaN position counts as outside too, so that it
    // never reaches a conversion or a seek.
    if (!(p >= 0.0 && p < frame_count)) {
        left = right = 0.0f;
        add_idle_sample(playhead.idle_samples);
        return;
    }
    const bool filled = playhead.increment > 0.0f ? refill_forward(p, left, right) : refill_backward(p, left, right);
    if (filled) return;
    // No frame for this position: silence, and the file ends here.
    end_file_at(static_cast<int32_t>(p));
    left = right = 0.0f;
}

// The window is [f, f + n): slot k holds frame f + k − 1, so the output
// trails the position by one frame; slot 0 carries the previous window's
// last slot.
bool FilePlayerModule::refill_forward(double p, float& left, float& right) {
    window_left[0] = window_left[kLastSlot];
    window_right[0] = window_right[kLastSlot];
    const int32_t f = static_cast<int32_t>(p);
    const double t = p - f;
    reader->seek_frame(f);
    const int32_t n = reader->read_frames(window_left + 1, window_right + 1, kWindowRun);
    if (n <= 0) return false;
    window_start = f;
    window_end = f + n;
    left = WindowFrames::Slots(window_left, 0, t);
    right = WindowFrames::Slots(window_right, 0, t);
    playhead.idle_samples = 0;
    return true;
}

// The window is [s, f): slot k holds frame s + k with no lag; slot 1023
// carries the previous window's first slot. A read that delivers fewer
// frames than the window holds (a data chunk that declares more than the
// file holds) bounds the window at the last frame it delivered, with
// silence after it to interpolate toward; a position beyond the delivered
// frames finds the file's end there, silent.
bool FilePlayerModule::refill_backward(double p, float& left, float& right) {
    window_left[kLastSlot] = window_left[0];
    window_right[kLastSlot] = window_right[0];
    const int32_t f = static_cast<int32_t>(p);
    const double t = p - f;
    const int32_t s = f > kBackwardReach ? f - kBackwardReach : 0;
    reader->seek_frame(s);
    const int32_t n = reader->read_frames(window_left, window_right, kWindowRun);
    if (n <= 0) return false;
    if (n < kWindowRun) window_left[n] = window_right[n] = 0.0f;
    window_start = s;
    window_end = std::min(f, s + n - 1);
    if (f >= s + n) {
        end_file_at(s + n);
        left = right = 0.0f;
        return true;
    }
    left = WindowFrames::Slots(window_left, f - s, t);
    right = WindowFrames::Slots(window_right, f - s, t);
    playhead.idle_samples = 0;
    return true;
}

// A refill found no data: the file is taken to end here. The "File Pos"
// scale follows the shorter file; with one frame or none left it is 0, so
// the output reads 0.0 rather than an infinite value.
void FilePlayerModule::end_file_at(int32_t end) {
    frame_count = end;
    inv_span = frame_count > 1 ? 1.0f / static_cast<float>(frame_count - 1) : 0.0f;
}
