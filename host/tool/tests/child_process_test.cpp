// Collecting a runner's output: wine's helper processes inherit the pipes of
// the runner that started a wine session and hold them after it ends.
#include "host/tool/runners/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <sys/types.h>

TEST(ChildProcess, OutputIsCollectedWhenTheChildEndsThoughAnotherProcessHoldsItsPipes) {
    // The background sleep keeps stdout and stderr open long after the shell
    // has exited; it prints its process id so that the test can end it.
    tbtool::ChildProcess child({"sh", "-c", "sleep 60 & echo $!; echo said >&2; exit 3"},
                               tbtool::ChildStderr::Captured, 30.0);
    std::string out;
    std::string err;
    child.ReadToEnd(&out, &err);
    const tbtool::ChildEnding ending = child.Wait();
    const pid_t holder = static_cast<pid_t>(std::stol(out));
    kill(holder, SIGKILL);
    EXPECT_FALSE(ending.timed_out);
    EXPECT_EQ("exit code 3", ending.Text());
    EXPECT_EQ("said\n", err);
    EXPECT_EQ(std::to_string(holder) + "\n", out);
}
