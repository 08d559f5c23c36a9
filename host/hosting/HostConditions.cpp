#include "host/hosting/HostConditions.h"

#include "tb_sdk/TBHostFloatState.h"

#include <cstdio>
#include <stdexcept>

#if (defined(__GNUC__) || defined(__clang__)) && defined(__i386__)
// Offsetting the stack needs the i386 assembly thunk below, written in GCC/Clang syntax.
#define TB_STACK_OFFSETS 1
#else
#define TB_STACK_OFFSETS 0
#endif

namespace tbhost {

bool StackOffsetsApply() {
    return TB_STACK_OFFSETS != 0;
}

// Strict with offset 12 gives "fp strict, stack +12".
std::string HostConditions::Describe() const {
    return std::string("fp ") + (float_state == HostFloatState::Strict ? "strict" : "masked") + ", stack +" +
           std::to_string(stack_offset);
}

// Leaves *state as it was for an unknown word.
bool ParseHostFloatState(const std::string& text, HostFloatState* state) {
    if (text == "masked")
        *state = HostFloatState::Masked;
    else if (text == "strict")
        *state = HostFloatState::Strict;
    else
        return false;
    return true;
}

#if TB_FLOAT_CONTROL_X86

HostFloatScope::HostFloatScope(HostFloatState state) : m_state(state) {
    if (m_state != HostFloatState::Strict) return;
    const TBFloatControl own = TBFloatControl::Read();
    m_own_x87 = own.x87;
    m_own_mxcsr = own.mxcsr;
    // Flags the stand-in's own code raised would trap at once.
    TBFloatControl::ClearX87Exceptions();
    TBFloatControl::LoadX87(kStrictX87Control);
    TBFloatControl::LoadMxcsr(kStrictMxcsr);
    // The processor keeps reserved bits its own way (0x1332 reads 0x1372).
    const TBFloatControl host = TBFloatControl::Read();
    // Change compares against this read-back rather than the constants, so reserved bits the
    // processor sets itself do not count as a change by the module.
    m_host = {host.x87, host.mxcsr};
}

HostFloatScope::~HostFloatScope() {
    if (m_state != HostFloatState::Strict) return;
    TBFloatControl::ClearX87Exceptions();
    TBFloatControl::LoadX87(m_own_x87);
    TBFloatControl::LoadMxcsr(m_own_mxcsr);
}

std::string HostFloatScope::Change() const {
    if (m_state != HostFloatState::Strict) return "";
    const TBFloatControl now = TBFloatControl::Read();
    // Equal to the read-back taken at construction means the module kept the host's state.
    if (now.x87 == m_host.x87 && now.mxcsr == m_host.mxcsr) return "";
    // snprintf cuts the text to the buffer's 96 bytes rather than writing past it.
    char text[96];
    std::snprintf(text, sizeof text, "x87 control word 0x%04X, MXCSR 0x%04X (the host's: 0x%04X, 0x%04X)",
                  static_cast<unsigned>(now.x87), static_cast<unsigned>(now.mxcsr), static_cast<unsigned>(m_host.x87),
                  static_cast<unsigned>(m_host.mxcsr));
    return text;
}

#else

// Without direct access to the control registers the stand-in cannot set a
// host's state: the strict state is refused where it is asked for.
HostFloatScope::HostFloatScope(HostFloatState state) : m_state(state) {
    // Only the strict state is refused; masked scopes work on any build.
    if (m_state == HostFloatState::Strict)
        throw std::runtime_error("the strict host floating-point state needs an x86 build of the stand-in");
}
HostFloatScope::~HostFloatScope() {}
std::string HostFloatScope::Change() const {
    return "";
}

#endif

#if TB_STACK_OFFSETS

#if defined(_WIN32)
// On 32-bit Windows, C symbols carry a leading underscore, so the assembly label must match the
// name the C declaration below links to.
#define TB_CALL_THUNK "_tb_call_with_stack_offset"
#else
#define TB_CALL_THUNK "tb_call_with_stack_offset"
#endif

// The thunk saves the callee-saved registers, then reserves count words plus 16 bytes below the
// current stack. It rounds that address down to 16, adds offset, copies the words there and calls,
// then restores esp from ebp. With 3 words and offset 4, it reserves 28 bytes, and esp at the call
// is a 16-byte boundary plus 4.
extern "C" uint32_t tb_call_with_stack_offset(const void* function, const uint32_t* words, uint32_t count,
                                              uint32_t offset);

// Copies the words below a frame aligned to 16 bytes and moved up by
// `offset`, so that the stack pointer at the call is `offset` off alignment.
// clang-format off
__asm__(".text\n"
        ".globl " TB_CALL_THUNK "\n" TB_CALL_THUNK ":\n"
        "  pushl %ebp\n"
        "  movl %esp, %ebp\n"
        "  pushl %esi\n"
        "  pushl %edi\n"
        "  pushl %ebx\n"
        "  movl 8(%ebp), %ebx\n"
        "  movl 12(%ebp), %esi\n"
        "  movl 16(%ebp), %ecx\n"
        "  leal 16(,%ecx,4), %eax\n"
        "  movl %esp, %edi\n"
        "  subl %eax, %edi\n"
        "  andl $-16, %edi\n"
        "  addl 20(%ebp), %edi\n"
        "  movl %edi, %esp\n"
        "  xorl %edx, %edx\n"
        "1:\n"
        "  cmpl %ecx, %edx\n"
        "  jae 2f\n"
        "  movl (%esi,%edx,4), %eax\n"
        "  movl %eax, (%esp,%edx,4)\n"
        "  incl %edx\n"
        "  jmp 1b\n"
        "2:\n"
        "  call *%ebx\n"
        "  leal -12(%ebp), %esp\n"
        "  popl %ebx\n"
        "  popl %edi\n"
        "  popl %esi\n"
        "  popl %ebp\n"
        "  ret\n");
// clang-format on

uint32_t CallWithStackOffset(const void* function, const uint32_t* words, uint32_t count, uint32_t offset) {
    return tb_call_with_stack_offset(function, words, count, offset);
}

#else

// Any call throws, so a non-zero offset on these builds stops the call instead of running it on an
// aligned stack.
uint32_t CallWithStackOffset(const void*, const uint32_t*, uint32_t, uint32_t) {
    throw std::logic_error("the stack can be offset only in a 32-bit x86 build of the stand-in");
}

#endif

void RequireFloatStateKept(const HostFloatScope& scope, const char* what) {
    const std::string change = scope.Change();
    if (!change.empty())
        throw std::runtime_error(std::string("the module left the host's floating-point state changed after ") + what +
                                 ": " + change);
}

}  // namespace tbhost
