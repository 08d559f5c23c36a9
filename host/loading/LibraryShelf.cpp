/*
 * Keeps opened module libraries in a function-local static map keyed by module name and hands out
 * typed entry points from them; each entry lookup goes through ShelvedLibrary, so the first lookup
 * loads the library.
 */
#include "host/loading/LibraryShelf.h"

#include <map>
#include <stdexcept>

namespace tbhost {

const ModuleLibrary& ShelvedLibrary(const std::string& module_name) {
    static std::map<std::string, std::unique_ptr<ModuleLibrary>> shelf;
    // operator[] inserts a null slot for a new name; a failed Open leaves the slot null, so the
    // next call tries again and throws again; entries are never removed, so returned references
    // stay valid.
    std::unique_ptr<ModuleLibrary>& library = shelf[module_name];
    if (!library) {
        std::string error;
        library = ModuleLibrary::Open(ExecutableDirectory() + LibraryFileName(module_name), &error);
        if (!library) throw std::runtime_error(error);
    }
    return *library;
}

namespace {

void* ShelvedEntry(const std::string& module_name, const char* entry_name) {
    void* entry = ShelvedLibrary(module_name).Entry(entry_name);
    if (entry == nullptr) throw std::runtime_error(module_name + " exports no entry named " + entry_name);
    return entry;
}

}  // namespace

TBMainEntry ShelvedMainEntry(const std::string& module_name) {
    return reinterpret_cast<TBMainEntry>(ShelvedEntry(module_name, "main"));
}

TBMakeModuleEntry ShelvedMakeModule(const std::string& module_name) {
    return reinterpret_cast<TBMakeModuleEntry>(ShelvedEntry(module_name, "makeModule"));
}

TBGetModulePropertiesEntry ShelvedGetModuleProperties(const std::string& module_name) {
    return reinterpret_cast<TBGetModulePropertiesEntry>(ShelvedEntry(module_name, "getModuleProperties"));
}

}  // namespace tbhost
