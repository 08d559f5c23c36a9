// Module libraries kept loaded for the life of the process, found next to
// the running executable by module name ("hushlatch" opens hushlatch.so or
// hushlatch.dll). Tests and tools that create many instances use this.
#pragma once

#include "host/loading/ModuleLibrary.h"
#include "tb_sdk/TBFactoryRecord.h"
#include "tb_sdk/TBModuleRecord.h"

namespace tbhost {

// The library, loaded on first use; throws std::runtime_error when it
// cannot be loaded.
const ModuleLibrary& ShelvedLibrary(const std::string& module_name);
// Its `main` entry; throws when the library exports none.
TBMainEntry ShelvedMainEntry(const std::string& module_name);
// Its factory entries; throw when the library exports none.
TBMakeModuleEntry ShelvedMakeModule(const std::string& module_name);
TBGetModulePropertiesEntry ShelvedGetModuleProperties(const std::string& module_name);

}  // namespace tbhost
