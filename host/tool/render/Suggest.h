// "Did you mean" for a misspelled pin name or enumeration label.
#pragma once

#include <string>
#include <vector>

namespace tbtool {

// " (did you mean \"Candidate\"?)" for the candidate closest to `typed` (by
// edits, ignoring case), or nothing when none is close.
std::string DidYouMean(const std::string& typed, const std::vector<std::string>& candidates);

}  // namespace tbtool
