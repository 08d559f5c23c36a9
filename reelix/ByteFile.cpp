#define _FILE_OFFSET_BITS 64
#include "ByteFile.h"

#if defined(_WIN32)
#include <windows.h>

ByteFile::~ByteFile() {
    if (m_handle != nullptr) CloseHandle(m_handle);
}

bool ByteFile::Open(const char* path) {
    HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    m_handle = handle;
    m_position = 0;
    m_offset_known = true;
    return true;
}

bool ByteFile::Read(void* buffer, int32_t size, int32_t* got) {
    DWORD read = 0;
    if (m_handle == nullptr || size < 0) return false;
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
    m_fd = open(path, O_RDONLY);
    m_position = 0;
    m_offset_known = true;
    return m_fd >= 0;
}

bool ByteFile::Read(void* buffer, int32_t size, int32_t* got) {
    if (m_fd < 0 || size < 0) return false;
    char* to = static_cast<char*>(buffer);
    int32_t total = 0;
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
    if (m_fd >= 0 && m_offset_known && offset == m_position) return true;
    if (m_fd < 0 || offset < 0 || lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
    m_position = offset;
    m_offset_known = true;
    return true;
}
#endif
