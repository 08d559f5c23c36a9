// tbrunner: runs one check of the conformance battery in its own process;
// the protocol is in RunnerProtocol.h.
#include "host/bridge/BridgeServer.h"
#include "host/hosting/ModuleDescription.h"
#include "host/loading/PlatformText.h"
#include "host/runner/RunnerProtocol.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// shellapi.h needs what windows.h declares.
#include <shellapi.h>
// The Windows C runtime spells these descriptor calls with a leading underscore; the macros let
// one body serve both platforms.
#define TB_DUP _dup
#define TB_DUP2 _dup2
#define TB_FDOPEN _fdopen
#else
#include <unistd.h>
#define TB_DUP dup
#define TB_DUP2 dup2
#define TB_FDOPEN fdopen
#endif

namespace {

// The exit code the protocol gives a malformed command line.
const int kUsage = 2;

int Usage(const std::string& problem) {
    std::cerr << "tbrunner: " << problem << "\n"
              << "usage: tbrunner list\n"
              << "       tbrunner run-check LIB CHECK [--seed N] [--blocks N]\n"
              << "       tbrunner describe LIB\n"
              << "       tbrunner serve LIB\n";
    return kUsage;
}

bool ParseNumber(const std::string& text, unsigned long long limit, unsigned long long* number) {
    // Digits only, so signs, spaces and prefixes that strtoull would accept are refused; errno
    // catches a value beyond unsigned long long, and limit anything past the option's range.
    // Example: "4294967296" fails as a seed, whose limit is 4294967295.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    *number = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0 && *number <= limit;
}

int ListChecks() {
    for (const tbhost::CheckInfo& check : tbhost::Checks()) std::cout << check.name << "\t" << check.summary << "\n";
    return 0;
}

// The result line goes to the process's original stdout; what the module
// prints meanwhile goes to stderr. Binary, so that Windows adds no carriage
// return to what the bridge sends.
FILE* TakeStdoutForResults() {
    // Flushed first, so text already buffered for stdout reaches the original stdout before
    // descriptor 1 is pointed at stderr.
    std::fflush(stdout);
    // The copy is taken before descriptor 1 is overwritten; afterwards anything written to stdout,
    // by the runner or a module, lands on stderr.
    const int kept = TB_DUP(1);
    TB_DUP2(2, 1);
    if (kept < 0) return nullptr;
#if defined(_WIN32)
    // The descriptor's own mode decides whether line ends are translated.
    _setmode(kept, _O_BINARY);
#endif
    return TB_FDOPEN(kept, "wb");
}

int RunOneCheck(int argc, char** argv) {
    if (argc < 4) return Usage("run-check needs a library and a check name");
    const std::string library = argv[2];
    const std::string check = argv[3];
    // The name is looked up before any option is parsed or library touched, so a wrong name fails
    // at once.
    if (tbhost::FindCheck(check) == nullptr) return Usage("no check is named \"" + check + "\" (see tbrunner list)");
    tbhost::ValidationOptions options;
    for (int i = 4; i < argc; i += 2) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return Usage(option + " needs a value");
        unsigned long long number = 0;
        // Seeds take the full 32-bit range; blocks take 1 .. 100000000, which fits the int32_t it
        // is cast to. A repeated option overrides the earlier one.
        if (option == "--seed" && ParseNumber(argv[i + 1], 0xFFFFFFFFull, &number))
            options.seed = static_cast<uint32_t>(number);
        else if (option == "--blocks" && ParseNumber(argv[i + 1], 100000000ull, &number) && number > 0)
            options.random_blocks = static_cast<int32_t>(number);
        else
            return Usage("unknown option or bad value: " + option + " " + argv[i + 1]);
    }
    // Taken only after the command line is accepted, so whatever RunCheck and the module print
    // goes to stderr and the result line stands alone.
    FILE* results = TakeStdoutForResults();
    if (results == nullptr) return Usage("cannot keep stdout for the result line");
    const tbhost::CheckResult result = tbhost::RunCheck(library, check, options);
    std::fprintf(results, "%s\n", tbhost::ResultLine(result).c_str());
    std::fflush(results);
    return 0;
}

int Describe(const std::string& library) {
    FILE* results = TakeStdoutForResults();
    if (results == nullptr) return Usage("cannot keep stdout for the description");
    std::string error;
    // Loaded after the redirect, so anything the library prints while loading stays out of the
    // JSON.
    const std::unique_ptr<tbhost::ModuleKind> kind = tbhost::ModuleKind::Load(library, &error);
    try {
        // A failed load is thrown so it shares the error path of a failing description.
        if (!kind) throw std::runtime_error(error);
        const std::string json = tbhost::DescriptionToJson(tbhost::Describe(*kind)).dump() + "\n";
        std::fputs(json.c_str(), results);
        std::fflush(results);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "tbrunner: " << e.what() << "\n";
        return 1;
    }
}

int Serve(const std::string& library) {
    FILE* replies = TakeStdoutForResults();
    if (replies == nullptr) return Usage("cannot keep stdout for the bridge");
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    // A read succeeds only when all size bytes arrived; a short read at the end of stdin reports
    // failure.
    const tbhost::ByteMover read = [](void* bytes, size_t size) { return std::fread(bytes, 1, size, stdin) == size; };
    const tbhost::ByteMover write = [replies](void* bytes, size_t size) {
        // Each write is flushed so the peer receives every reply at once rather than when the
        // buffer fills.
        return std::fwrite(bytes, 1, size, replies) == size && std::fflush(replies) == 0;
    };
    tbhost::ServeModule(library, read, write);
    return 0;
}

// The arguments in UTF-8, as the stand-in keeps text. Windows hands narrow
// arguments in the ANSI code page, which cannot hold every library's path.
std::vector<std::string> Utf8Arguments(int argc, char** argv) {
#if defined(_WIN32)
    (void)argc;
    (void)argv;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(tbhost::Utf8Text(wide[i]));
    LocalFree(wide);
    return arguments;
#else
    return std::vector<std::string>(argv, argv + argc);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments = Utf8Arguments(argc, argv);
    std::vector<char*> utf8_argv;
    // These pointers point into arguments, which lives to the end of main, so argv stays valid for
    // every command.
    for (std::string& argument : arguments) utf8_argv.push_back(&argument[0]);
    argc = static_cast<int>(utf8_argv.size());
    argv = utf8_argv.data();
    if (argc < 2) return Usage("no command");
    const std::string command = argv[1];
    if (command == "list") return ListChecks();
    if (command == "run-check") return RunOneCheck(argc, argv);
    // describe and serve take exactly one library; any other count is a usage error.
    if ((command == "describe" || command == "serve") && argc != 3) return Usage(command + " takes one library");
    if (command == "describe") return Describe(argv[2]);
    if (command == "serve") return Serve(argv[2]);
    return Usage("unknown command \"" + command + "\"");
}
