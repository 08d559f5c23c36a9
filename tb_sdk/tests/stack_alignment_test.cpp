// A host built by a compiler that keeps the stack only 4-byte aligned at a
// call: the stand-in calls every entry with the stack 4, 8 or 12 bytes off.
#include "host/hosting/HostedModule.h"
#include "host/loading/LibraryShelf.h"

#include <gtest/gtest.h>

using tbhost::HostConditions;
using tbhost::HostedModule;

namespace {

// The output of one processing call of `library` under a stack `offset`
// bytes off alignment.
float MisalignmentSeen(const char* library, int32_t offset) {
    HostConditions conditions;
    conditions.stack_offset = offset;
    auto host = HostedModule::CreateFactory(tbhost::ShelvedMakeModule(library), 0, TB_MODULE_TYPE_OBJECT, 0, true,
                                            conditions);
    host->Startup();
    host->RunBlock(4);
    return host->Buffer(0)[0];
}

TEST(StackAlignment, AModuleAlignsItsOwnFrameWhateverTheHostsStack) {
    for (int32_t offset : {0, 4, 8, 12}) EXPECT_EQ(0.0f, MisalignmentSeen("tbstack_probe", offset)) << offset;
}

// Without the option the same code trusts the host's stack: the stand-in's
// offsets do reach the module, whose aligned stores into such a slot (a
// zeroed local array, an SSE spill) would fault.
TEST(StackAlignment, WithoutTheOptionTheFrameFollowsTheHostsStack) {
    EXPECT_EQ(0.0f, MisalignmentSeen("tbstack_probe_trusting", 0));
    for (int32_t offset : {4, 8, 12}) EXPECT_NE(0.0f, MisalignmentSeen("tbstack_probe_trusting", offset)) << offset;
}

}  // namespace
