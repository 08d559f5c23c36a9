/*
 * Implements the failure path of TB_CHECK: in builds with checks it reports to stderr and aborts,
 * and in builds without checks it returns, so the check yields false.
 */
#include "TBCheck.h"

#include <cstdio>
#include <cstdlib>

const bool tb_checks_enabled = TB_CHECKS != 0;

void tb_check_failed(const char* expression, const TBCheckSite& site, int line) {
#if TB_CHECKS
    std::fprintf(stderr,
                 "Assertion failed: %s, file %s, line %d (in %s)\n"
                 "  to find the call of your own code that led here, break on tb_check_failed in a debugger\n"
                 "  and read the stack (gdb: break tb_check_failed, run, backtrace)\n",
                 expression, site.source, line, site.file);
    // Flushed before abort, because abort may end the process without flushing the stream.
    std::fflush(stderr);
    std::abort();
#else
    (void)expression;
    (void)site;
    (void)line;
#endif
}
