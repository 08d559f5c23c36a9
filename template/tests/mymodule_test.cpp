// mymodule through its real entry, driven by the host stand-in, as the host
// drives it. Works for a module of either SDK revision.
// [snippet test]
#include "host/hosting/ModuleKind.h"
#include "host/checks/Validator.h"

#include <gtest/gtest.h>

namespace {

enum { kIn = 0, kOut = 1 };

// The library the build put beside this test.
std::string LibraryPath() {
    return tbhost::ExecutableDirectory() + tbhost::LibraryFileName("mymodule");
}

class MyModuleTest : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        kind = tbhost::ModuleKind::Load(LibraryPath(), &error);
        ASSERT_TRUE(kind) << error;
        module = kind->NewInstance();
        ASSERT_TRUE(module);
        module->Startup();
    }

    std::unique_ptr<tbhost::ModuleKind> kind;      // keeps the library loaded
    std::unique_ptr<tbhost::HostedModule> module;  // goes first
};

TEST_F(MyModuleTest, HalvesItsInput) {
    const float input[4] = {1.0f, -0.5f, 0.0f, 0.25f};
    for (int i = 0; i < 4; ++i) module->Buffer(kIn)[i] = input[i];
    module->RunBlock(4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(0.5f * input[i], module->Buffer(kOut)[i]) << "sample " << i;
}

TEST_F(MyModuleTest, OutputStatusFollowsTheInput) {
    module->QueuePinEvent(3, kIn, Streaming, 0);
    module->RunBlock(8);
    const std::vector<tbhost::HostCall> statuses = module->CallsWith(HOST_OUTPUT_STATUS);
    ASSERT_EQ(1u, statuses.size());
    EXPECT_EQ(kOut, statuses[0].index);
    EXPECT_EQ(Streaming, statuses[0].value);
    EXPECT_EQ(3, statuses[0].ptr);  // at the event's sample
}

// The checks tbhost validate runs, in this build's word size and platform.
TEST(MyModule, PassesTheConformanceBattery) {
    for (const tbhost::CheckResult& check : tbhost::Validate(LibraryPath()))
        EXPECT_TRUE(tbhost::LetsLibraryPass(check.status)) << check.name << ": " << check.detail;
}

}  // namespace
// [end test]
