// `tbhost describe`: a module's name, identifier, help text and pins.
#pragma once

#include "host/hosting/ModuleDescription.h"

#include <ostream>

namespace tbtool {

// The description of the library at `path`: read in this process when the
// library is of tbhost's own platform, else printed as JSON by the runner of
// its platform (`tbrunner describe LIB`, see host/tool/runners/Runners.h for where it is
// found; `runner` is the --runner option, and the runner is ended after
// `time_limit_seconds`). With `isolate`, a library of tbhost's own platform
// is described by tbhost's own runner too.
tbhost::ModuleDescription DescribeLibrary(const std::string& path, const std::string& runner, double time_limit_seconds,
                                          bool isolate);

void DescribeAsText(const tbhost::ModuleDescription& description, std::ostream& out);
void DescribeAsJson(const tbhost::ModuleDescription& description, std::ostream& out);

}  // namespace tbtool
