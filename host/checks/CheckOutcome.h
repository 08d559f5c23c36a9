// What a check body answers: its status and the detail a report shows.
#pragma once

#include "host/checks/Validator.h"

#include <sstream>
#include <string>

namespace tbhost {

struct Outcome {
    CheckStatus status;
    std::string detail;  // why it failed or warned, or what it measured
};

inline Outcome PassIf(bool passed, const std::string& why_not) {
    return passed ? Outcome{CheckStatus::Passed, std::string()} : Outcome{CheckStatus::Failed, why_not};
}

inline Outcome Skip(const std::string& why) {
    return {CheckStatus::Skipped, why};
}

// A number as a detail shows it: the stream's default precision.
inline std::string Printed(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

}  // namespace tbhost
