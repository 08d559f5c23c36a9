// What a module library file is built for, read from its header: the
// platform whose process can load it. A library of another platform than
// the running program's is served by a runner process of that platform.
#pragma once

#include <string>

namespace tbhost {

enum class LibraryPlatform {
    Linux64,  // ELF, 64-bit, x86-64
    Linux32,  // ELF, 32-bit, i386
    Win32     // PE, i386 (loaded under wine on Linux)
};

// The platform of the library at `path`; throws std::runtime_error saying
// what the file is and which platforms a module library may be built for
// when it is none of them (a 64-bit DLL, an ARM build, no library at all).
LibraryPlatform ReadLibraryPlatform(const std::string& path);

// The platform this program is built for: the libraries it loads itself.
LibraryPlatform OwnPlatform();

// "64-bit Linux (ELF x86-64)", "32-bit Linux (ELF i386)", "Win32 (PE i386)".
const char* PlatformName(LibraryPlatform platform);

}  // namespace tbhost
