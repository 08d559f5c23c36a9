// Where a patch's module library lies: a name without a slash or a dot
// ("sievo") is the library of that name beside tbhost; anything else a
// path from the patch file's folder.
#pragma once

#include "host/tool/patch/PatchFile.h"

#include <string>

namespace tbtool {

// The library's path. Throws PatchError at the library's line when there is
// none, naming the modules beside tbhost.
std::string FindLibrary(const PatchFile& patch, const PatchText& library);

}  // namespace tbtool
