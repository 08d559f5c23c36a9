// Text as the platform's file and library calls take it. The stand-in keeps
// every text as UTF-8; a Windows host hands a module its texts in the ANSI
// code page, and Windows opens files and libraries by UTF-16 names.
#pragma once

#include <string>

namespace tbhost {

// `utf8` as the host would hand it to a module: on Windows in the ANSI code
// page, elsewhere as it is. Throws std::invalid_argument saying why when the
// text is no UTF-8 or holds a character the code page has no place for.
std::string HostCodePageText(const std::string& utf8);

#if defined(_WIN32)
std::wstring WideText(const std::string& utf8);
std::string Utf8Text(const std::wstring& wide);
#endif

}  // namespace tbhost
