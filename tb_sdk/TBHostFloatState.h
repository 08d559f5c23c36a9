// The floating-point state module code runs in, whatever state the host
// calls in with.
#pragma once

#include <stdint.h>

// Hosts leave the floating-point unit as their compiler and their own code
// set it: some unmask the invalid-operation, divide-by-zero and overflow
// exceptions (a NaN compared, an infinity converted, and the whole patch
// traps), some round another way or flush denormals to zero. Module code runs
// in one state of its own, the module state, so that it never traps and
// computes the same bits under every host:
// - SSE (MXCSR): every exception masked, round to nearest, no flush-to-zero,
//   denormals kept (TB_MODULE_MXCSR);
// - x87 (control word): every exception masked, round to nearest, 64-bit
//   precision, which the C library's x87 code expects (TB_MODULE_X87_CONTROL).
#define TB_MODULE_MXCSR 0x1F80u
#define TB_MODULE_X87_CONTROL 0x037Fu

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__i386__) || defined(__x86_64__))
#define TB_FLOAT_CONTROL_X86 1
#else
#define TB_FLOAT_CONTROL_X86 0
#include <cfenv>
#endif

#if TB_FLOAT_CONTROL_X86
// The two control registers of an x86 processor's floating-point units, read
// and loaded as they are. "memory" keeps the compiler from moving memory
// accesses, and so a call, across a switch.
struct TBFloatControl {
    static const uint32_t kMxcsrFlags = 0x3Fu;
    static const uint16_t kX87Exceptions = 0x3Fu;

    uint16_t x87;
    uint32_t mxcsr;

    static TBFloatControl Read() { return TBFloatControl{ReadX87(), ReadMxcsr()}; }
    static uint16_t ReadX87() {
        uint16_t word;
        __asm__ __volatile__("fnstcw %0" : "=m"(word) : : "memory");
        return word;
    }
    static void LoadX87(uint16_t word) { __asm__ __volatile__("fldcw %0" : : "m"(word) : "memory"); }
    static uint16_t ReadX87Status() {
        uint16_t word;
        __asm__ __volatile__("fnstsw %0" : "=m"(word) : : "memory");
        return word;
    }
    static void ClearX87Exceptions() { __asm__ __volatile__("fnclex" : : : "memory"); }
    static uint32_t ReadMxcsr() {
        uint32_t word;
        __asm__ __volatile__("stmxcsr %0" : "=m"(word) : : "memory");
        return word;
    }
    static void LoadMxcsr(uint32_t word) { __asm__ __volatile__("ldmxcsr %0" : : "m"(word) : "memory"); }
};
#endif

// Lives for one call from the host into module code: made first thing in
// every plain-C entry the SDK gives the host (`main`, `getModuleProperties`,
// `makeModule`, the dispatcher, the processing entries and the event entry),
// it switches to the module state; going out of scope, it gives the host back
// its x87 control word and its MXCSR, status flags included, exactly as it
// found them. Calls back into the host (TBHostCallback) run in the module
// state. Where the host's state already is the module state, the guard reads
// the two words and compares them, nothing more. Not for module code: every
// path into it is guarded already.
class TBHostFloatGuard {
public:
    TBHostFloatGuard(const TBHostFloatGuard&) = delete;
    TBHostFloatGuard& operator=(const TBHostFloatGuard&) = delete;

#if TB_FLOAT_CONTROL_X86
    TBHostFloatGuard() : m_host(TBFloatControl::Read()) {
        if (m_host.x87 != TB_MODULE_X87_CONTROL) TBFloatControl::LoadX87(TB_MODULE_X87_CONTROL);
        if ((m_host.mxcsr & ~TBFloatControl::kMxcsrFlags) != TB_MODULE_MXCSR) TBFloatControl::LoadMxcsr(TB_MODULE_MXCSR);
    }
    ~TBHostFloatGuard() {
        if (m_host.x87 != TB_MODULE_X87_CONTROL) {
            // A flag module code raised would trap at the host's next x87
            // instruction once the host's control word unmasks it.
            if ((TBFloatControl::ReadX87Status() & ~m_host.x87 & TBFloatControl::kX87Exceptions) != 0)
                TBFloatControl::ClearX87Exceptions();
            TBFloatControl::LoadX87(m_host.x87);
        }
        if (TBFloatControl::ReadMxcsr() != m_host.mxcsr) TBFloatControl::LoadMxcsr(m_host.mxcsr);
    }

private:
    TBFloatControl m_host;
#else
    // Elsewhere the standard environment functions do the same, more slowly:
    // the environment saved with every exception masked, round to nearest.
    TBHostFloatGuard() {
        std::feholdexcept(&m_host_environment);
        std::fesetround(FE_TONEAREST);
    }
    ~TBHostFloatGuard() { std::fesetenv(&m_host_environment); }

private:
    std::fenv_t m_host_environment;
#endif
};
