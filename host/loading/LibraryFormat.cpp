/*
 * Works out which platform a module library was built for from its header bytes, without loading
 * it. ReadLibraryPlatform reads the first 64 bytes and passes them to the ELF or the PE check
 * according to the magic bytes at the start. The PE check reads a second block through the same
 * open stream, at the offset the DOS header gives. A file that is neither a 32- or 64-bit x86 ELF
 * shared object nor an i386 PE DLL ends in a runtime_error from Unsupported, which names what was
 * found and lists the three accepted platforms.
 */
#include "host/loading/LibraryFormat.h"

#include <stdint.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace tbhost {

namespace {

// Header fields are little-endian in every format accepted here.
uint32_t LittleEndian(const std::vector<unsigned char>& bytes, size_t at, size_t size) {
    // Byte at + i fills bits 8*i and up, so the bytes 0x4c, 0x01 with size 2 give 0x014c; the
    // caller must make sure those bytes exist.
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
    return value;
}

// `size` bytes from `at`, or none when the file ends first.
std::vector<unsigned char> ReadBytes(std::ifstream& file, uint32_t at, size_t size) {
    std::vector<unsigned char> bytes(size);
    // Clearing first resets any eof or fail flag left by an earlier short read, so the later seek
    // on the same stream still works.
    file.clear();
    file.seekg(static_cast<std::streamoff>(at));
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    // A partial read yields an empty vector rather than a short one, so callers test for emptiness
    // instead of checking the size.
    if (static_cast<size_t>(file.gcount()) != size) bytes.clear();
    return bytes;
}

std::runtime_error Unsupported(const std::string& path, const std::string& what) {
    return std::runtime_error(path + " is " + what +
                              "; a module library is built for 64-bit Linux (ELF x86-64), 32-bit Linux (ELF i386) "
                              "or Win32 (PE i386)");
}

std::string Hex(uint32_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

LibraryPlatform ElfPlatform(const std::string& path, const std::vector<unsigned char>& header) {
    enum { kClass32 = 1, kClass64 = 2, kLittleEndian = 1, kSharedObject = 3, kI386 = 3, kX86_64 = 62 };
    // The offsets follow the ELF header layout: byte 4 is the class, byte 5 the data encoding, and
    // bytes 16 and 18 hold the two-byte type and machine fields.
    const uint32_t elf_class = header[4];
    const uint32_t type = LittleEndian(header, 16, 2);
    const uint32_t machine = LittleEndian(header, 18, 2);
    if (header[5] != kLittleEndian) throw Unsupported(path, "a big-endian ELF file");
    if (type != kSharedObject)
        throw Unsupported(path, "an ELF file but no shared library (type " + std::to_string(type) + ")");
    if (elf_class == kClass64 && machine == kX86_64) return LibraryPlatform::Linux64;
    if (elf_class == kClass32 && machine == kI386) return LibraryPlatform::Linux32;
    throw Unsupported(path, std::string("a ") + (elf_class == kClass64 ? "64" : "32") +
                                "-bit ELF library for machine " + std::to_string(machine));
}

LibraryPlatform PePlatform(const std::string& path, std::ifstream& file, const std::vector<unsigned char>& dos_header) {
    enum : uint32_t { kI386 = 0x14c, kAmd64 = 0x8664, kDll = 0x2000 };
    // Offset 0x3c of the DOS header holds the file offset of the PE signature; the 24 bytes read
    // cover the four-byte signature and the 20-byte COFF header, with the machine at 4 and the
    // characteristics at 22.
    const std::vector<unsigned char> pe = ReadBytes(file, LittleEndian(dos_header, 0x3c, 4), 24);
    if (pe.empty() || pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0)
        throw Unsupported(path, "a DOS program (no PE header)");
    const uint32_t machine = LittleEndian(pe, 4, 2);
    const uint32_t characteristics = LittleEndian(pe, 22, 2);
    if (machine == kAmd64) throw Unsupported(path, "a 64-bit Windows (PE x86-64) file");
    if (machine != kI386) throw Unsupported(path, "a Windows file for machine " + Hex(machine));
    if ((characteristics & kDll) == 0) throw Unsupported(path, "a Windows program, not a DLL");
    return LibraryPlatform::Win32;
}

}  // namespace

LibraryPlatform ReadLibraryPlatform(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot load " + path + ": no such file, or it cannot be read");
    const std::vector<unsigned char> header = ReadBytes(file, 0, 64);
    if (header.size() >= 20 && header[0] == 0x7f && header[1] == 'E' && header[2] == 'L' && header[3] == 'F')
        return ElfPlatform(path, header);
    if (header.size() >= 64 && header[0] == 'M' && header[1] == 'Z') return PePlatform(path, file, header);
    throw Unsupported(path, "no library (neither ELF nor PE)");
}

LibraryPlatform OwnPlatform() {
#if defined(_WIN32)
    return LibraryPlatform::Win32;
#else
    return sizeof(void*) == 8 ? LibraryPlatform::Linux64 : LibraryPlatform::Linux32;
#endif
}

const char* PlatformName(LibraryPlatform platform) {
    switch (platform) {
    case LibraryPlatform::Linux64: return "64-bit Linux (ELF x86-64)";
    case LibraryPlatform::Linux32: return "32-bit Linux (ELF i386)";
    case LibraryPlatform::Win32: return "Win32 (PE i386)";
    }
    return "unknown";
}

}  // namespace tbhost
