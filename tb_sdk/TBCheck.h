// Checks of the host's obligations and of the SDK's own invariants.
//
// In builds with checks (TB_CHECKS=1) a failed check reports its expression,
// the SDK source and the line on stderr, as the standard assertion facility
// does, with the file that holds the line (a source spans several files)
// and how to find the module's own call, and stops the process. In builds without checks it reports nothing
// and evaluates to false, and every caller then takes a sound fallback path:
// a misbehaving host never makes the module run a stretch of wrapped length
// or write through a bad address.
#pragma once

// Where a check lies: the SDK source its report names (tb_sdk/TBModule_base
// or tb_sdk/TBPin) and the file of that source that holds the check. Each
// SDK file defines one, constant, for its own checks. Written out rather
// than taken from __FILE__, which would put the build machine's folders
// into every module library.
struct TBCheckSite {
    const char* source;
    const char* file;
};

// Called on the failing call's own path: a debugger's breakpoint on it
// shows, up the stack, the module code that led there.
void tb_check_failed(const char* expression, const TBCheckSite& site, int line);

// Whether the module links the build with checks. The SDK's own sources are
// compiled once for both builds, so a check that costs work before its
// condition is known (asking the module for a description) asks this first.
extern const bool tb_checks_enabled;

#define TB_CHECK(condition, expression, site) \
    ((condition) || (tb_check_failed(expression, site, __LINE__), false))
