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

}  // namespace tbtool
