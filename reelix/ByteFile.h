// Byte-level read access to an existing file: open by path, read at the
// current position, set the position. POSIX calls take the path's bytes as
// received; Win32 file calls take it in the ANSI code page, as the host hands
// text, and open names past MAX_PATH too. Positions are 64-bit.
#pragma once

#include <stdint.h>

class ByteFile {
public:
    ByteFile() = default;
    ~ByteFile();
    ByteFile(const ByteFile&) = delete;
    ByteFile& operator=(const ByteFile&) = delete;

    // Opens an existing file for reading, letting others read and write it.
    bool Open(const char* path);
    // False when the read call failed; else *got is the number of bytes read,
    // 0 at the end of the file.
    bool Read(void* buffer, int32_t size, int32_t* got);
    // Moves to an offset from the file's beginning; false when refused (a
    // negative offset). A move to where the file already stands asks nothing
    // of the operating system: a player reading on asks for one per refill.
    bool SeekTo(int64_t offset);
    bool Skip(int64_t distance) { return SeekTo(m_position + distance); }
    int64_t Position() const { return m_position; }

private:
#if defined(_WIN32)
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
    int64_t m_position = 0;
    // False after a failed read, which may have moved the file by any
    // amount: the next move then goes to the operating system whatever the
    // offset.
    bool m_offset_known = true;
};
