// Loads a module library by path and finds its exported entries.
#pragma once

#include <memory>
#include <string>

namespace tbhost {

class ModuleLibrary {
public:
    // Null, with a message in *error, when the library cannot be loaded.
    static std::unique_ptr<ModuleLibrary> Open(const std::string& path, std::string* error);
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    // The exported entry of that name, or null.
    void* Entry(const char* name) const;
    const std::string& Path() const { return m_path; }

private:
    ModuleLibrary(void* handle, std::string path) : m_handle(handle), m_path(std::move(path)) {}
    void* m_handle;
    std::string m_path;
};

// The directory of the running executable, with a trailing separator.
std::string ExecutableDirectory();
// The file name of a module library on this platform: "hushlatch.so" or
// "hushlatch.dll".
std::string LibraryFileName(const std::string& module_name);

}  // namespace tbhost
