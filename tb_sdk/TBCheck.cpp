#include "TBCheck.h"

#include <cstdio>
#include <cstdlib>

const bool tb_checks_enabled = TB_CHECKS != 0;

void tb_check_failed(const char* expression, const char* source, int line) {
#if TB_CHECKS
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, source, line);
    std::fflush(stderr);
    std::abort();
#else
    (void)expression;
    (void)source;
    (void)line;
#endif
}
