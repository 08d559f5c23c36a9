// What tbhost owes a user's files and streams: reports that are written
// whatever happens to a library, that parse whatever bytes a path holds,
// and write errors that fail the command.
#include "host/tool/tests/ToolRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tinyxml2.h>

#include <filesystem>
#include <fstream>

namespace {

using tooltest::Dir;
using tooltest::Lib;
using tooltest::ReadBytes;
using tooltest::Result;
using tooltest::Scratch;
using tooltest::Shell;
using tooltest::Tbhost;
using tooltest::WriteBytes;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Enough of a Win32 DLL for tbhost to send it to a Win32 runner.
std::string Win32DllHeader() {
    std::string header(64 + 24, '\0');
    header.replace(0, 2, "MZ");
    header[0x3c] = 64;                         // where the PE header starts
    header.replace(64, 4, std::string("PE\0\0", 4));
    header[64 + 4] = '\x4c';                   // machine i386 (0x14c)
    header[64 + 5] = '\x01';
    header[64 + 23] = '\x20';                  // characteristics: a DLL (0x2000)
    const std::string path = Scratch("unserved.dll");
    WriteBytes(path, header);
    return path;
}

// A 32-bit ELF shared library header for this 64-bit tbhost.
std::string Linux32Header() {
    std::string header(64, '\0');
    header.replace(0, 4, "\x7f" "ELF");
    header[4] = 1;   // 32-bit
    header[5] = 1;   // little-endian
    header[16] = 3;  // a shared object
    header[18] = 3;  // i386
    const std::string path = Scratch("unserved32.so");
    WriteBytes(path, header);
    return path;
}

std::string NonExecutableFile() {
    const std::string path = Scratch("not_a_program");
    WriteBytes(path, "#!/bin/sh\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return path;
}

}  // namespace

// A runner that cannot start costs its library's checks, with the reason;
// the next library is still checked and both reports are written.
TEST(OutputSafety, ARunnerThatCannotStartFailsItsLibraryAndTheRunGoesOn) {
    const struct {
        const char* label;
        std::string library;
        std::vector<std::string> runner;
        Shell shell;
        const char* reason;
    } cases[] = {
        {"no wine on PATH", Win32DllHeader(), {"--runner", Dir() + "tbrunner"}, {"PATH=/nonexistent ", ""},
         "cannot start wine"},
        {"a runner that is no program", Linux32Header(), {"--runner", NonExecutableFile()}, {}, "cannot start "},
    };
    for (const auto& c : cases) {
        const std::string junit = Scratch("unstartable.xml");
        std::remove(junit.c_str());
        std::vector<std::string> args = {"validate", "--json", "--junit", junit, "--seed", "4", "--include",
                                         "record,pin-descriptions"};
        args.insert(args.end(), c.runner.begin(), c.runner.end());
        args.insert(args.end(), {c.library, Lib("thresher")});
        const Result result = Tbhost(args, c.shell);
        EXPECT_EQ(1, result.exit_code) << c.label << ": " << result.output;
        const nlohmann::json report = nlohmann::json::parse(result.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << c.label << ": " << result.output;
        ASSERT_EQ(2u, report["libraries"].size()) << c.label;
        const nlohmann::json& checks = report["libraries"][0]["checks"];
        EXPECT_EQ("fail", checks[0]["status"]) << c.label;
        EXPECT_TRUE(Contains(checks[0]["detail"].get<std::string>(), c.reason)) << c.label << ": " << checks[0];
        EXPECT_EQ("skip", checks[1]["status"]) << c.label;
        EXPECT_TRUE(report["libraries"][1]["passed"]) << c.label;
        tinyxml2::XMLDocument doc;
        ASSERT_EQ(tinyxml2::XML_SUCCESS, doc.LoadFile(junit.c_str())) << c.label;
    }
}

// Reports hold any path: bytes that are no UTF-8 and control characters
// are escaped, and both reports parse.
TEST(OutputSafety, ReportsParseWhateverBytesAPathHolds) {
    const std::string odd = Scratch("caf\xE9 \x01.so");
    std::filesystem::copy_file(Lib("thresher"), odd, std::filesystem::copy_options::overwrite_existing);
    const std::string junit = Scratch("odd_path.xml");
    const Result result = Tbhost({"validate", "--json", "--junit", junit, "--include", "record", odd});
    ASSERT_EQ(0, result.exit_code) << result.output;
    const nlohmann::json report = nlohmann::json::parse(result.out);
    EXPECT_EQ(Scratch("caf\\xE9 \x01.so"), report["libraries"][0]["library"]);  // JSON holds control characters
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(tinyxml2::XML_SUCCESS, doc.LoadFile(junit.c_str())) << ReadBytes(junit);
    const tinyxml2::XMLElement* suite = doc.FirstChildElement("testsuites")->FirstChildElement("testsuite");
    EXPECT_EQ(Scratch("caf\\xE9 \\x01.so"), suite->Attribute("name"));
}

// A full disk or a closed pipe fails the command with a message; a closed
// stdout ends a validation at once instead of running every check.
TEST(OutputSafety, WriteErrorsFailTheCommand) {
    const struct {
        std::vector<std::string> args;
        std::string after;
        const char* says;
    } cases[] = {
        {{"validate", "--include", "record", Lib("thresher")}, ">/dev/full", "cannot write the results: No space left"},
        {{"validate", "--json", "--include", "record", Lib("thresher")}, ">/dev/full",
         "cannot write to stdout: No space left"},
        {{"validate", "--junit", "/dev/full", "--include", "record", Lib("thresher")}, "",
         "cannot write the JUnit report /dev/full: No space left"},
        {{"describe", Lib("sievo")}, ">/dev/full", "cannot write to stdout: No space left"},
    };
    for (const auto& c : cases) {
        const Result result = Tbhost(c.args, {"", c.after});
        EXPECT_EQ(1, result.exit_code) << result.output;
        EXPECT_TRUE(Contains(result.output, c.says)) << result.output;
    }
    const std::string status = Scratch("head_status.txt");
    const Result headed = Tbhost({"validate", Lib("hushlatch"), Lib("sievo"), Lib("reelix")},
                                 {"{ ", "; echo $? >" + tooltest::Quote(status) + "; } | head -1"});
    EXPECT_EQ("1\n", ReadBytes(status)) << headed.output;
    EXPECT_TRUE(Contains(headed.output, "cannot write the results: Broken pipe")) << headed.output;
}

TEST(OutputSafety, TheRepeatLineReadsBackInTheShell) {
    const std::string folder = Scratch("it's here/");
    std::filesystem::create_directories(folder);
    const std::string crash = folder + "crash.so";
    std::filesystem::copy_file(Lib("tbbroken_crash"), crash, std::filesystem::copy_options::overwrite_existing);
    const Result result = Tbhost({"validate", "--seed", "77", "--include", "random-driving", crash});
    EXPECT_EQ(1, result.exit_code);
    EXPECT_TRUE(Contains(result.output, "--include random-driving '" + Scratch("it'\\''s here/crash.so") + "'\n"))
        << result.output;
}
