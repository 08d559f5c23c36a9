// A request that cannot be carried out as given: a bad option or value, a
// pin or file that is not there, a request that would do nothing. tbhost
// exits with 2 for it, and with 1 for what fails while carrying a request
// out.
#pragma once

#include <stdexcept>

namespace tbtool {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tbtool
