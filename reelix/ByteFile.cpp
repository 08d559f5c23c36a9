// Implements ByteFile twice, chosen at compile time: on Win32 handles and on POSIX descriptors.
// The define makes off_t 64-bit on 32-bit glibc builds, so lseek can reach offsets past 2 GiB.
// Open resets the cached position to 0, Read advances it by the bytes delivered, and SeekTo skips
// the system call when that cache matches the target. A failed read clears m_offset_known, so the
// next SeekTo always goes to the system.
#define _FILE_OFFSET_BITS 64
#include "ByteFile.h"

#if defined(_WIN32)
#include <windows.h>

#include <cstring>
#include <wchar.h>

ByteFile::~ByteFile() {
    // Open stores a handle only after it proved valid, so nullptr here means no file was ever
    // opened.
    if (m_handle != nullptr) CloseHandle(m_handle);
}

namespace {

// The host hands a file name in its ANSI code page. A name of MAX_PATH
// characters or more opens only in the extended form, "\\?\" before the
// full path ("\\?\UNC\" for a share), which the wide file functions take:
// a longer name is made full and given that form. The player's name buffer
// holds 299 bytes, so the buffers here are fixed and nothing is allocated.
const DWORD kWideChars = 1024;

bool ExtendedPath(const char* path, wchar_t (&extended)[kWideChars]) {
    wchar_t wide[kWideChars];
    // A length of -1 converts through the terminator; 0 means failure, including a name that needs
    // more than 1024 wide characters.
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, kWideChars) == 0) return false;
    wchar_t full[kWideChars];
    const DWORD length = GetFullPathNameW(wide, kWideChars, full, nullptr);
    // A result at or above the buffer size is the size the full path would need, so the path did
    // not fit.
    if (length == 0 || length >= kWideChars) return false;
    const bool share = full[0] == L'\\' && full[1] == L'\\';
    const wchar_t* prefix = share ? L"\\\\?\\UNC" : L"\\\\?\\";
    // A share path such as \\host\dir becomes \\?\UNC\host\dir: skipping one leading backslash
    // leaves \host\dir to follow "UNC".
    const wchar_t* rest = share ? full + 1 : full;
    // A result that reached the last element was cut off, since the caller zero-fills the buffer,
    // so it is rejected rather than opened under a truncated name.
    return _snwprintf(extended, kWideChars, L"%ls%ls", prefix, rest) > 0 && extended[kWideChars - 1] == 0;
}

HANDLE OpenForReading(const char* path) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (std::strlen(path) < MAX_PATH)
        return CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    wchar_t extended[kWideChars] = {};
    if (!ExtendedPath(path, extended)) return INVALID_HANDLE_VALUE;
    return CreateFileW(extended, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

bool ByteFile::Open(const char* path) {
    HANDLE handle = OpenForReading(path);
    if (handle == INVALID_HANDLE_VALUE) return false;
    m_handle = handle;
    m_position = 0;
    m_offset_known = true;
    return true;
}

bool ByteFile::Read(void* buffer, int32_t size, int32_t* got) {
    DWORD read = 0;
    if (m_handle == nullptr || size < 0) return false;
    // A single ReadFile call, so *got may be less than size without being the end of the file.
    if (!ReadFile(m_handle, buffer, static_cast<DWORD>(size), &read, nullptr)) {
        m_offset_known = false;
        return false;
    }
    *got = static_cast<int32_t>(read);
    m_position += read;
    return true;
}

bool ByteFile::SeekTo(int64_t offset) {
    if (m_handle != nullptr && m_offset_known && offset == m_position) return true;
    LARGE_INTEGER target;
    target.QuadPart = offset;
    // The offset is checked before the call, so a negative one never reaches the system.
    if (m_handle == nullptr || offset < 0 || !SetFilePointerEx(m_handle, target, nullptr, FILE_BEGIN)) return false;
    m_position = offset;
    m_offset_known = true;
    return true;
}

#else
#include <fcntl.h>
#include <unistd.h>

ByteFile::~ByteFile() {
    if (m_fd >= 0) close(m_fd);
}

bool ByteFile::Open(const char* path) {
    // The descriptor is stored even when it is -1, which makes Read and SeekTo refuse until a
    // later Open succeeds.
    m_fd = open(path, O_RDONLY);
    m_position = 0;
    m_offset_known = true;
    return m_fd >= 0;
}

bool ByteFile::Read(void* buffer, int32_t size, int32_t* got) {
    if (m_fd < 0 || size < 0) return false;
    char* to = static_cast<char*>(buffer);
    int32_t total = 0;
    // read may return fewer bytes than asked, so the loop continues until size bytes or the end of
    // the file (0 returned).
    while (total < size) {
        const ssize_t n = read(m_fd, to + total, static_cast<size_t>(size - total));
        if (n < 0) {
            m_offset_known = false;
            return false;
        }
        if (n == 0) break;
        total += static_cast<int32_t>(n);
    }
    *got = total;
    m_position += total;
    return true;
}

bool ByteFile::SeekTo(int64_t offset) {
    // A fast path: the position is already known to be here, so no lseek is made.
    if (m_fd >= 0 && m_offset_known && offset == m_position) return true;
    if (m_fd < 0 || offset < 0 || lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
    m_position = offset;
    m_offset_known = true;
    return true;
}
#endif
