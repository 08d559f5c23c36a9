// The conditions a host calls module code in, beyond its arguments: the
// floating-point state it leaves the processor in and the alignment of its
// stack. The stand-in makes every call into a module (entry, dispatcher,
// processing and event entries) under the conditions set for it, so that
// tests and checks meet what a closed 32-bit Windows host hands a module.
#pragma once

#include <stdint.h>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace tbhost {

enum class HostFloatState {
    // What most hosts run with, and the stand-in's own process: every
    // exception masked.
    Masked,
    // What hosts built by some compilers run with: the invalid-operation,
    // divide-by-zero and overflow exceptions unmasked (x87 control word
    // kStrictX87Control, MXCSR kStrictMxcsr). Module code that computes on a
    // NaN or an infinity without masking them traps. After every call the
    // state must be as the host set it.
    Strict,
};

constexpr uint16_t kStrictX87Control = 0x1332;
constexpr uint32_t kStrictMxcsr = 0x1900;

// Bytes by which the stack lies off 16-byte alignment at each call into the
// module (0, 4, 8 or 12): a host built by a compiler that guarantees 4 bytes.
// Only 32-bit x86 builds of the stand-in can offset the stack; elsewhere the
// offset must be 0.
bool StackOffsetsApply();

// The stand-in's default is the strict state: module tests meet it without
// asking for it.
struct HostConditions {
    HostFloatState float_state = HostFloatState::Strict;
    int32_t stack_offset = 0;

    // "fp masked, stack +0", "fp strict, stack +12".
    std::string Describe() const;
};

// Reads a --host-fp value ("masked", "strict"); false for anything else.
bool ParseHostFloatState(const std::string& text, HostFloatState* state);

// Switches the processor to the host's floating-point state for one call
// into module code and back to the stand-in's own afterwards.
class HostFloatScope {
public:
    explicit HostFloatScope(HostFloatState state);
    ~HostFloatScope();
    HostFloatScope(const HostFloatScope&) = delete;
    HostFloatScope& operator=(const HostFloatScope&) = delete;

    // Empty when the state is as the host set it, else what changed, as in
    // "x87 control word 0x037F, MXCSR 0x1F80 (the host's: 0x1332, 0x1900)".
    // Read before the scope ends.
    std::string Change() const;

private:
    HostFloatState m_state;
    uint16_t m_own_x87 = 0;
    uint32_t m_own_mxcsr = 0;
    // As the processor reads back the host's state.
    struct {
        uint16_t x87;
        uint32_t mxcsr;
    } m_host = {};
};

// Calls `function` with `words` (every argument one 32-bit stack word, as in
// the 32-bit C calling convention) on a stack that lies `offset` bytes off
// 16-byte alignment at the call, and answers what it returned in its result
// register. Only where StackOffsetsApply().
uint32_t CallWithStackOffset(const void* function, const uint32_t* words, uint32_t count, uint32_t offset);

template <class Result, class... Args>
Result CallOnStack(int32_t offset, Result (*function)(Args...), Args... args) {
    if constexpr (sizeof(void*) == 4 && ((sizeof(Args) == 4) && ...) &&
                  sizeof(typename std::conditional<std::is_void<Result>::value, int32_t, Result>::type) == 4) {
        if (offset != 0) {
            uint32_t words[sizeof...(Args) + 1] = {};
            size_t next = 0;
            ((std::memcpy(&words[next++], &args, 4)), ...);
            const uint32_t answer =
                CallWithStackOffset(reinterpret_cast<const void*>(function), words, sizeof...(Args), offset);
            if constexpr (!std::is_void<Result>::value) {
                Result result;
                std::memcpy(&result, &answer, sizeof result);
                return result;
            } else {
                return;
            }
        }
    }
    if (offset != 0) throw std::logic_error("the stack can be offset only in a 32-bit x86 build of the stand-in");
    return function(args...);
}

// Throws std::runtime_error naming `what` when the call `scope` was around
// left the host's floating-point state changed.
void RequireFloatStateKept(const HostFloatScope& scope, const char* what);

// One call into module code under `conditions`. Throws std::runtime_error
// naming `what` when the call left the host's floating-point state changed.
template <class Result, class... Args>
Result CallUnder(const HostConditions& conditions, const char* what, Result (*function)(Args...),
                 typename std::common_type<Args>::type... args) {
    HostFloatScope float_state(conditions.float_state);
    if constexpr (std::is_void<Result>::value) {
        CallOnStack(conditions.stack_offset, function, args...);
        RequireFloatStateKept(float_state, what);
    } else {
        const Result result = CallOnStack(conditions.stack_offset, function, args...);
        RequireFloatStateKept(float_state, what);
        return result;
    }
}

}  // namespace tbhost
