/*
 * Implements ModuleLibrary with LoadLibraryW and GetProcAddress on Windows and with dlopen and
 * dlsym elsewhere; only Open builds one, and its destructor releases the handle, so entry pointers
 * stay usable only while the object lives.
 */
#include "host/loading/ModuleLibrary.h"

#include "host/loading/PlatformText.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace tbhost {

#if defined(_WIN32)

std::unique_ptr<ModuleLibrary> ModuleLibrary::Open(const std::string& path, std::string* error) {
    // The UTF-8 path is converted to UTF-16 so that names outside the ANSI code page still open;
    // WideText throws on text that is not UTF-8.
    HMODULE handle = LoadLibraryW(WideText(path).c_str());
    if (handle == nullptr) {
        *error = "cannot load " + path + " (Windows error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    return std::unique_ptr<ModuleLibrary>(new ModuleLibrary(handle, path));
}

ModuleLibrary::~ModuleLibrary() {
    FreeLibrary(static_cast<HMODULE>(m_handle));
}

void* ModuleLibrary::Entry(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name));
}

std::string ExecutableDirectory() {
    wchar_t path[32768];
    const DWORD length = GetModuleFileNameW(nullptr, path, 32768);
    const std::string full = Utf8Text(std::wstring(path, length));
    // Keeps everything up to and including the last slash or backslash; with no separator, npos +
    // 1 wraps to 0 and the result is empty.
    return full.substr(0, full.find_last_of("\\/") + 1);
}

std::string LibraryFileName(const std::string& module_name) {
    return module_name + ".dll";
}

#else

std::unique_ptr<ModuleLibrary> ModuleLibrary::Open(const std::string& path, std::string* error) {
    // A bare file name would make dlopen search the system's library path.
    const std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW resolves every symbol at load time, so an unresolved dependency makes Open fail
    // with dlerror's text; RTLD_LOCAL keeps the library's symbols from serving libraries loaded
    // later.
    void* handle = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        *error = "cannot load " + path + (reason != nullptr ? std::string(": ") + reason : std::string());
        return nullptr;
    }
    return std::unique_ptr<ModuleLibrary>(new ModuleLibrary(handle, path));
}

ModuleLibrary::~ModuleLibrary() {
    dlclose(m_handle);
}

void* ModuleLibrary::Entry(const char* name) const {
    return dlsym(m_handle, name);
}

std::string ExecutableDirectory() {
    char path[PATH_MAX];
    // readlink writes no terminating NUL, so the returned length bounds the string.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0) return "./";
    std::string full(path, static_cast<size_t>(length));
    return full.substr(0, full.find_last_of('/') + 1);
}

std::string LibraryFileName(const std::string& module_name) {
    return module_name + ".so";
}

#endif

}  // namespace tbhost
