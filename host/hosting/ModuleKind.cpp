/*
 * Binds a loaded module library to one of two SDK revisions. The constructor looks up the entries,
 * and Load refuses a library that exports neither set. When a load fails, Load explains it by the
 * file's platform. NewInstance and Describe then use the factory entries when both exist, and main
 * otherwise.
 */
#include "host/hosting/ModuleKind.h"

#include "host/loading/LibraryFormat.h"

#include <stdexcept>

namespace tbhost {

ModuleKind::ModuleKind(std::unique_ptr<ModuleLibrary> library) : m_library(std::move(library)) {
    m_main = reinterpret_cast<TBMainEntry>(m_library->Entry("main"));
    m_make = reinterpret_cast<TBMakeModuleEntry>(m_library->Entry("makeModule"));
    m_properties = reinterpret_cast<TBGetModulePropertiesEntry>(m_library->Entry("getModuleProperties"));
    // The factory revision counts only when both of its entries exist. With one missing, m_make is
    // cleared, so IsFactory is false and Load relies on main alone.
    if (m_make == nullptr || m_properties == nullptr) m_make = nullptr;
}

namespace {

// The loader's own words ("invalid ELF header", "wrong ELF class") do not
// say what the file is; its header does.
std::string WhyNotLoaded(const std::string& path, const std::string& loader_error) {
    try {
        const LibraryPlatform platform = ReadLibraryPlatform(path);
        if (platform == OwnPlatform()) return loader_error;
        return path + " is a library for " + PlatformName(platform) + "; this program loads libraries for " +
               PlatformName(OwnPlatform()) + " (tbhost runs the others through a runner of their platform)";
    } catch (const std::runtime_error& e) {
        // When the file's header cannot be read, that failure's message replaces the loader's.
        return e.what();
    }
}

}  // namespace

std::unique_ptr<ModuleKind> ModuleKind::Load(const std::string& path, std::string* error) {
    std::unique_ptr<ModuleLibrary> library = ModuleLibrary::Open(path, error);
    if (!library) {
        *error = WhyNotLoaded(path, *error);
        return nullptr;
    }
    std::unique_ptr<ModuleKind> kind(new ModuleKind(std::move(library)));
    if (kind->m_main == nullptr && kind->m_make == nullptr) {
        *error = path + " exports no module entry (neither main nor getModuleProperties and makeModule)";
        return nullptr;
    }
    return kind;
}

std::unique_ptr<HostedModule> ModuleKind::NewInstance(bool with_callback, const HostConditions& conditions) const {
    // A library that exports both revisions is driven through its factory entries.
    if (IsFactory()) return HostedModule::CreateFactory(m_make, 0, TB_MODULE_TYPE_OBJECT, 0, with_callback, conditions);
    return HostedModule::Create(m_main, with_callback, conditions);
}

bool ModuleKind::Describe(TBModuleInfo* info, const HostConditions& conditions) const {
    // Only a return of 1 counts as success. The single-module revision has no such entry, so a
    // fresh instance with a callback answers instead.
    if (IsFactory()) return CallUnder(conditions, "getModuleProperties", m_properties, 0, info) == 1;
    std::unique_ptr<HostedModule> instance = NewInstance(true, conditions);
    return instance && instance->DescribeModule(info);
}

}  // namespace tbhost
