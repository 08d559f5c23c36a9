// Texts in tbhost's JSON and XML reports come from file names and modules,
// which may hold any bytes. A report must still parse: every byte that is
// not part of well-formed UTF-8 is written as the four characters \xNN (its
// value in hexadecimal), and in XML so is every control character that XML
// 1.0 cannot hold (all below 0x20 but tab, line feed and carriage return).
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace tbtool {

std::string Utf8ForJson(const std::string& text);
std::string Utf8ForXml(const std::string& text);

// `report` with every string made UTF-8, dumped with an indent of 2.
std::string DumpReport(nlohmann::json report);

}  // namespace tbtool
