// The checks of the battery, in the order a run takes them: one row each,
// naming the check, its body and what it needs before it can run.
#pragma once

#include "host/checks/CheckContext.h"
#include "host/checks/CheckOutcome.h"
#include "host/checks/Validator.h"

#include <string>
#include <vector>

namespace tbhost {

// What must hold before a check's body runs; when it does not, the check
// fails with the reason.
enum class Precondition {
    None,           // the body judges the library's loading itself
    LibraryLoaded,  // the library loaded and exports a module entry
};

struct CheckEntry {
    CheckInfo info;
    Outcome (*run)(CheckContext& context);
    Precondition precondition;
};

const std::vector<CheckEntry>& CheckTable();
// Null for an unknown name.
const CheckEntry* FindEntry(const std::string& name);

}  // namespace tbhost
