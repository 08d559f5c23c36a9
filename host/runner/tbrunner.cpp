// tbrunner: runs one check of the conformance battery in its own process;
// the protocol is in RunnerProtocol.h.
#include "RunnerProtocol.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#if defined(_WIN32)
#include <io.h>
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

const int kUsage = 2;

int Usage(const std::string& problem) {
    std::cerr << "tbrunner: " << problem << "\n"
              << "usage: tbrunner list\n"
              << "       tbrunner run-check LIB CHECK [--seed N] [--blocks N]\n";
    return kUsage;
}

bool ParseNumber(const std::string& text, unsigned long long limit, unsigned long long* number) {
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
// prints meanwhile goes to stderr.
FILE* TakeStdoutForResults() {
    std::fflush(stdout);
    const int kept = TB_DUP(1);
    TB_DUP2(2, 1);
    return kept >= 0 ? TB_FDOPEN(kept, "w") : nullptr;
}

int RunOneCheck(int argc, char** argv) {
    if (argc < 4) return Usage("run-check needs a library and a check name");
    const std::string library = argv[2];
    const std::string check = argv[3];
    if (tbhost::FindCheck(check) == nullptr) return Usage("no check is named \"" + check + "\" (see tbrunner list)");
    tbhost::ValidationOptions options;
    for (int i = 4; i < argc; i += 2) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return Usage(option + " needs a value");
        unsigned long long number = 0;
        if (option == "--seed" && ParseNumber(argv[i + 1], 0xFFFFFFFFull, &number))
            options.seed = static_cast<uint32_t>(number);
        else if (option == "--blocks" && ParseNumber(argv[i + 1], 100000000ull, &number) && number > 0)
            options.random_blocks = static_cast<int32_t>(number);
        else
            return Usage("unknown option or bad value: " + option + " " + argv[i + 1]);
    }
    FILE* results = TakeStdoutForResults();
    if (results == nullptr) return Usage("cannot keep stdout for the result line");
    const tbhost::CheckResult result = tbhost::RunCheck(library, check, options);
    std::fprintf(results, "%s\n", tbhost::ResultLine(result).c_str());
    std::fflush(results);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage("no command");
    const std::string command = argv[1];
    if (command == "list") return ListChecks();
    if (command == "run-check") return RunOneCheck(argc, argv);
    return Usage("unknown command \"" + command + "\"");
}
