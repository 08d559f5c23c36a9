// Reading a library's platform from its header: the libraries this build
// makes, and files no module library can be.
#include "host/loading/LibraryFormat.h"
#include "host/loading/ModuleLibrary.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace {

std::string Scratch(const std::string& name, const std::vector<unsigned char>& bytes) {
    // The file is put beside the executable, with a prefix so it cannot collide with a real
    // library.
    const std::string path = tbhost::ExecutableDirectory() + "format_" + name;
    // The temporary stream is flushed and closed at the end of this statement, before the path is
    // returned and read.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Writes the low 16 bits little-endian. For example, 0x14c becomes the bytes 0x4c, 0x01.
void Put16(std::vector<unsigned char>* bytes, size_t at, uint32_t value) {
    (*bytes)[at] = static_cast<unsigned char>(value);
    (*bytes)[at + 1] = static_cast<unsigned char>(value >> 8);
}

// An ELF header: class (1 or 2), byte order (1 little), type, machine.
std::vector<unsigned char> Elf(unsigned char elf_class, unsigned char order, uint32_t type, uint32_t machine) {
    // 64 zeroed bytes cover the identification bytes and the type and machine fields, at 16 and
    // 18.
    std::vector<unsigned char> bytes(64, 0);
    bytes[0] = 0x7f;
    bytes[1] = 'E';
    bytes[2] = 'L';
    bytes[3] = 'F';
    bytes[4] = elf_class;
    bytes[5] = order;
    Put16(&bytes, 16, type);
    Put16(&bytes, 18, machine);
    return bytes;
}

// A DOS stub pointing at a PE header of the given machine and characteristics.
std::vector<unsigned char> Pe(uint32_t machine, uint32_t characteristics) {
    std::vector<unsigned char> bytes(0x80 + 24, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // The word at 0x3c gives the offset of the PE header, here 0x80, and the header starts with P,
    // E and two zero bytes.
    bytes[0x3c] = 0x80;
    bytes[0x80] = 'P';
    bytes[0x81] = 'E';
    // Machine follows the 4-byte signature. Characteristics sits 18 bytes further on, at 0x96,
    // inside the 24-byte buffer tail.
    Put16(&bytes, 0x84, machine);
    Put16(&bytes, 0x96, characteristics);
    return bytes;
}

}  // namespace

// Each library built alongside the test must read as the running platform.
TEST(LibraryFormat, TheLibrariesOfThisBuildAreOfItsOwnPlatform) {
    for (const char* module : {"hushlatch", "reelix"})
        EXPECT_EQ(tbhost::OwnPlatform(),
                  tbhost::ReadLibraryPlatform(tbhost::ExecutableDirectory() + tbhost::LibraryFileName(module)));
}

TEST(LibraryFormat, HeadersOfEachPlatform) {
    EXPECT_EQ(tbhost::LibraryPlatform::Linux64, tbhost::ReadLibraryPlatform(Scratch("elf64", Elf(2, 1, 3, 62))));
    EXPECT_EQ(tbhost::LibraryPlatform::Linux32, tbhost::ReadLibraryPlatform(Scratch("elf32", Elf(1, 1, 3, 3))));
    // Going by the pe_program case, characteristics 0x2102 differ from a program's 0x0102 only in
    // the 0x2000 bit that marks a DLL.
    EXPECT_EQ(tbhost::LibraryPlatform::Win32, tbhost::ReadLibraryPlatform(Scratch("pe32", Pe(0x14c, 0x2102))));
}

TEST(LibraryFormat, AnythingElseIsRefusedSayingWhatItIs) {
    std::vector<unsigned char> truncated_pe = Pe(0x14c, 0x2102);
    // Cut to 0x82 bytes, only "PE" remains, so the case below expects it to be read as a DOS
    // program.
    truncated_pe.resize(0x82);
    std::vector<unsigned char> truncated_elf = Elf(1, 1, 3, 3);
    // 12 bytes is shorter than the 16-byte identification block.
    truncated_elf.resize(12);
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
        const char* says;
    } cases[] = {
        {"empty", {}, "no library (neither ELF nor PE)"},
        {"text", {'h', 'e', 'l', 'l', 'o'}, "no library (neither ELF nor PE)"},
        {"elf_arm64", Elf(2, 1, 3, 183), "a 64-bit ELF library for machine 183"},
        {"elf_x86_64_as_class1", Elf(1, 1, 3, 62), "a 32-bit ELF library for machine 62"},
        {"elf_big_endian", Elf(1, 2, 3, 3), "a big-endian ELF file"},
        {"elf_relocatable", Elf(1, 1, 1, 3), "no shared library (type 1)"},
        {"elf_truncated", truncated_elf, "no library"},
        {"pe64", Pe(0x8664, 0x2022), "a 64-bit Windows (PE x86-64) file"},
        {"pe_arm", Pe(0x1c4, 0x2102), "a Windows file for machine 0x1c4"},
        {"pe_program", Pe(0x14c, 0x0102), "a Windows program, not a DLL"},
        {"pe_truncated", truncated_pe, "a DOS program (no PE header)"},
    };
    for (const auto& c : cases) {
        try {
            tbhost::ReadLibraryPlatform(Scratch(c.name, c.bytes));
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const std::runtime_error& e) {
            const std::string message = e.what();
            EXPECT_NE(std::string::npos, message.find(c.says)) << c.name << ": " << message;
            // Every refusal also names the platform that would be accepted.
            EXPECT_NE(std::string::npos, message.find("Win32 (PE i386)")) << message;
        }
    }
    // A missing file is refused with the same exception type.
    EXPECT_THROW(tbhost::ReadLibraryPlatform(tbhost::ExecutableDirectory() + "no_such_library.so"), std::runtime_error);
}
