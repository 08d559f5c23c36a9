// SIGINT and SIGTERM while a render runs: the first is recorded, and the
// render stops after the block it is in, finishes its outputs and says they
// are partial; a second ends tbhost at once, as the signal would.
#pragma once

namespace tbtool {

class InterruptWatch {
public:
    InterruptWatch();   // installs the handlers
    ~InterruptWatch();  // restores what was there
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // 0, or the first signal received.
    static int Signal();
};

// A fatal signal while a render runs in tbhost's process (a module that
// crashed): `finish` runs first, with only calls a signal handler may make,
// then the signal takes its default course.
class CrashWatch {
public:
    using Finish = void (*)(void* context);
    CrashWatch(Finish finish, void* context);
    ~CrashWatch();
    CrashWatch(const CrashWatch&) = delete;
    CrashWatch& operator=(const CrashWatch&) = delete;
};

}  // namespace tbtool
