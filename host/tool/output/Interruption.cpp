/*
 * Process-wide signal handling for renders. InterruptWatch points SIGINT and SIGTERM at a handler
 * that stores the signal number, which Signal returns. CrashWatch points the fatal signals at a
 * handler that calls the stored finish callback and then raises the signal again. Each constructor
 * saves the previous sigaction of every signal it takes over, and its destructor puts those back.
 * The state lives in file-level globals, so every instance shares it.
 */
#include "host/tool/output/Interruption.h"

#include <csignal>

namespace tbtool {

namespace {

// volatile sig_atomic_t is the type a handler may write and the render loop may read without
// tearing.
volatile std::sig_atomic_t g_signal = 0;
struct sigaction g_previous[2];
const int kWatched[2] = {SIGINT, SIGTERM};

void Record(int signal) {
    g_signal = signal;
}

}  // namespace

InterruptWatch::InterruptWatch() {
    // Cleared so that a signal recorded under an earlier watch does not stop this render.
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

namespace {

const int kFatal[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
const int kFatalCount = sizeof kFatal / sizeof kFatal[0];
struct sigaction g_before_crash[kFatalCount];
CrashWatch::Finish g_finish = nullptr;
void* g_finish_context = nullptr;

void FinishAndDie(int signal) {
    if (g_finish != nullptr) g_finish(g_finish_context);
    std::raise(signal);  // the handler is reset: the default action follows
}

}  // namespace

// The callback and its context are stored before the handlers are installed, so a crash can never
// see them unset.
CrashWatch::CrashWatch(Finish finish, void* context) {
    g_finish = finish;
    g_finish_context = context;
    struct sigaction action = {};
    action.sa_handler = FinishAndDie;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (int i = 0; i < kFatalCount; ++i) sigaction(kFatal[i], &action, &g_before_crash[i]);
}

CrashWatch::~CrashWatch() {
    for (int i = 0; i < kFatalCount; ++i) sigaction(kFatal[i], &g_before_crash[i], nullptr);
    g_finish = nullptr;
}

}  // namespace tbtool
