#include "host/runner/RunnerProtocol.h"

#include <cstdio>
#include <sstream>

namespace tbhost {

namespace {

// A JSON string; control characters and non-ASCII bytes are escaped one
// byte each, so that any bytes a module's text holds give valid JSON.
std::string JsonString(const std::string& text) {
    std::string quoted = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            quoted += escaped;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + "\"";
}

}  // namespace

std::string ResultLine(const CheckResult& result) {
    std::ostringstream line;
    line << "{\"check\":" << JsonString(result.name) << ",\"status\":" << JsonString(StatusWord(result.status))
         << ",\"detail\":" << JsonString(result.detail) << ",\"seed\":" << result.seed
         << ",\"cpu_seconds\":" << result.cpu_seconds << "}";
    return line.str();
}

}  // namespace tbhost
