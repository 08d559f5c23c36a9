/*
 * Converts text between UTF-8 and the Windows encodings with the two-pass Win32 conversion calls:
 * the first pass, given no output buffer, returns the needed length, and the second fills a string
 * of that size. On other platforms HostCodePageText returns the text unchanged.
 */
#include "host/loading/PlatformText.h"

#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace tbhost {

#if defined(_WIN32)

std::wstring WideText(const std::string& utf8) {
    // Empty input returns at once, because a length of 0 from the measuring call is what signals
    // an error.
    if (utf8.empty()) return std::wstring();
    const int size = static_cast<int>(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (length == 0) throw std::invalid_argument("\"" + utf8 + "\" is not UTF-8 text");
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, &wide[0], length);
    return wide;
}

std::string Utf8Text(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int size = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, &utf8[0], length, nullptr, nullptr);
    return utf8;
}

std::string HostCodePageText(const std::string& utf8) {
    const std::wstring wide = WideText(utf8);
    if (wide.empty()) return std::string();
    const int size = static_cast<int>(wide.size());
    BOOL lossy = FALSE;
    // WC_NO_BEST_FIT_CHARS stops Windows from substituting a look-alike, so any character without
    // an exact place in the code page sets lossy and throws instead of reaching the module
    // altered.
    const int length =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0, nullptr, &lossy);
    if (length == 0 || lossy)
        throw std::invalid_argument("\"" + utf8 + "\" holds a character that the host's ANSI code page (" +
                                    std::to_string(GetACP()) + ") cannot hold; a Windows module could not read it");
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, &text[0], length, nullptr, nullptr);
    return text;
}

#else

std::string HostCodePageText(const std::string& utf8) {
    return utf8;
}

#endif

}  // namespace tbhost
