// `tbhost describe`: a module's name, identifier, help text and pins.
#pragma once

#include "host/ModuleKind.h"

#include <ostream>

namespace tbtool {

void DescribeAsText(const tbhost::ModuleKind& kind, std::ostream& out);
void DescribeAsJson(const tbhost::ModuleKind& kind, std::ostream& out);

const char* DirectionName(int32_t direction);
const char* DatatypeName(int32_t datatype);

}  // namespace tbtool
