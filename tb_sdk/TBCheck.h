// Checks of the host's obligations and of the SDK's own invariants.
//
// In builds with checks (TB_CHECKS=1) a failed check reports its expression,
// the SDK source and the line on stderr, as the standard assertion facility
// does, and stops the process. In builds without checks it reports nothing
// and evaluates to false, and every caller then takes a sound fallback path:
// a misbehaving host never makes the module run a stretch of wrapped length
// or write through a bad address.
#pragma once

void tb_check_failed(const char* expression, const char* source, int line);

// Whether the module links the build with checks. The SDK's own sources are
// compiled once for both builds, so a check that costs work before its
// condition is known (asking the module for a description) asks this first.
extern const bool tb_checks_enabled;

#define TB_CHECK(condition, expression, source) \
    ((condition) || (tb_check_failed(expression, source, __LINE__), false))
