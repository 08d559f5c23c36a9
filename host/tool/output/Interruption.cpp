#include "host/tool/output/Interruption.h"

#include <csignal>

namespace tbtool {

namespace {

volatile std::sig_atomic_t g_signal = 0;
struct sigaction g_previous[2];
const int kWatched[2] = {SIGINT, SIGTERM};

void Record(int signal) {
    g_signal = signal;
}

}  // namespace

InterruptWatch::InterruptWatch() {
    g_signal = 0;
    struct sigaction action = {};
    action.sa_handler = Record;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // the second signal takes its default course
    for (int i = 0; i < 2; ++i) sigaction(kWatched[i], &action, &g_previous[i]);
}

InterruptWatch::~InterruptWatch() {
    for (int i = 0; i < 2; ++i) sigaction(kWatched[i], &g_previous[i], nullptr);
}

int InterruptWatch::Signal() {
    return g_signal;
}

}  // namespace tbtool
