/*
 * Keeps each module library open for the rest of the process, keyed by module name, and resolves
 * its main entry.
 */
#include "LibraryShelf.h"

#include <map>
#include <stdexcept>

namespace tbhost {

const ModuleLibrary& ShelvedLibrary(const std::string& module_name) {
    static std::map<std::string, std::unique_ptr<ModuleLibrary>> shelf;
    // operator[] inserts an empty slot on the first lookup. A failed open leaves the slot empty,
    // so the next call tries again.
    std::unique_ptr<ModuleLibrary>& library = shelf[module_name];
    if (!library) {
        std::string error;
        library = ModuleLibrary::Open(ExecutableDirectory() + LibraryFileName(module_name), &error);
        if (!library) throw std::runtime_error(error);
    }
    return *library;
}

TBMainEntry ShelvedMainEntry(const std::string& module_name) {
    void* entry = ShelvedLibrary(module_name).Entry("main");
    if (entry == nullptr) throw std::runtime_error(module_name + " exports no entry named main");
    return reinterpret_cast<TBMainEntry>(entry);
}

}  // namespace tbhost
