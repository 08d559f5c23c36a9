/*
 * Finds a patch's module library. A bare name is looked up as a library file in tbhost's own
 * directory, and anything with a slash or dot is taken as a path from the patch file's folder.
 * When a bare name is not found, the error lists the libraries beside tbhost and suggests the
 * closest name.
 */
#include "host/tool/patch/PatchLibrary.h"

#include "host/loading/ModuleLibrary.h"
#include "host/tool/render/Suggest.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace tbtool {

namespace {

bool FileExists(const std::string& path) {
    struct stat info;
    // Any kind of file counts, a directory included.
    return stat(path.c_str(), &info) == 0;
}

// The module libraries beside tbhost, by module name.
std::vector<std::string> ModulesBesideTbhost() {
    std::vector<std::string> names;
    // The library file name of an empty module name serves as the suffix that entries must end
    // with.
    const std::string suffix = tbhost::LibraryFileName("");
    DIR* directory = opendir(tbhost::ExecutableDirectory().c_str());
    if (directory == nullptr) return names;
    while (const dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        // Longer than the suffix, so an entry that is only the suffix is skipped.
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(name.substr(0, name.size() - suffix.size()));
    }
    closedir(directory);
    // Sorted so that the list in the message comes in a fixed order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::string FindLibrary(const PatchFile& patch, const PatchText& library) {
    // "reelix" counts as a module name, while "./reelix.so" or "lib/x" count as paths.
    if (library.text.find_first_of("/.") == std::string::npos) {
        const std::string path = tbhost::ExecutableDirectory() + tbhost::LibraryFileName(library.text);
        if (FileExists(path)) return path;
        // Listed only when the lookup has failed.
        const std::vector<std::string> known = ModulesBesideTbhost();
        throw patch.Error(library.line, "unknown module library \"" + library.text + "\"" +
                                            DidYouMean(library.text, known) + "; beside tbhost are " +
                                            Listed(known, "") + ", or give a path to the library");
    }
    const std::string path = patch.Resolve(library.text);
    if (!FileExists(path))
        throw patch.Error(library.line, "no module library at " + path + "; give a path from the patch file's folder");
    return path;
}

}  // namespace tbtool
