// A module library loaded by path, with the entries of whichever SDK
// revision it was built on: `main` (single-module) or getModuleProperties
// and makeModule (factory).
#pragma once

#include "host/hosting/HostedModule.h"
#include "host/loading/ModuleLibrary.h"

#include <memory>
#include <string>

namespace tbhost {

class ModuleKind {
public:
    // Null, with the reason in *error, when the library cannot be loaded or
    // exports the entries of neither revision.
    static std::unique_ptr<ModuleKind> Load(const std::string& path, std::string* error);

    bool IsFactory() const { return m_make != nullptr; }
    // True when the library exports entries of both revisions.
    bool ExportsBoth() const { return m_main != nullptr && m_make != nullptr; }
    // A new module object (kind 0, type 1 in the factory revision); null
    // when the entry refuses.
    std::unique_ptr<HostedModule> NewInstance(bool with_callback = true,
                                              const HostConditions& conditions = HostConditions()) const;
    // The module's name, identifier and help text, as the host reads them.
    bool Describe(TBModuleInfo* info, const HostConditions& conditions = HostConditions()) const;
    TBGetModulePropertiesEntry Properties() const { return m_properties; }
    TBMakeModuleEntry Make() const { return m_make; }
    const std::string& Path() const { return m_library->Path(); }

private:
    explicit ModuleKind(std::unique_ptr<ModuleLibrary> library);
    std::unique_ptr<ModuleLibrary> m_library;
    TBMainEntry m_main = nullptr;
    TBMakeModuleEntry m_make = nullptr;
    TBGetModulePropertiesEntry m_properties = nullptr;
};

}  // namespace tbhost
