/*
 * Parses the texts a pin description carries: enumeration lists and ranges into an EnumDomain,
 * strict decimal integers and numbers, and pin defaults into the value of a pin event.
 * ParseEnumText chooses between range and list by the "range:" prefix. The domain then answers
 * membership, a typed choice through ChoiceOf and a default through DefaultOf. DefaultEventValue
 * dispatches on the pin's datatype and, for an enumeration, parses datatype_extra first.
 */
#include "host/hosting/PinText.h"

#include "host/hosting/HostedModule.h"
#include "host/hosting/PinRules.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>

namespace tbhost {

namespace {

const char kRangePrefix[] = "range:";

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

std::vector<std::string> SplitCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, ',')) parts.push_back(part);
    // getline yields no piece after a trailing comma, so one is added. "a,b," gives three parts,
    // the last empty, which ParseList refuses; an empty text gives none.
    if (!text.empty() && text.back() == ',') parts.emplace_back();
    return parts;
}

bool ParseRange(const std::string& body, EnumDomain* domain, std::string* error) {
    // Only one blank after the colon is dropped. A second blank stays and fails ParseInteger, so
    // "range:  0,127" is refused.
    const std::string trimmed = body.size() > 0 && body[0] == ' ' ? body.substr(1) : body;
    const std::vector<std::string> bounds = SplitCommas(trimmed);
    if (bounds.size() != 2 || !ParseInteger(bounds[0], &domain->low) || !ParseInteger(bounds[1], &domain->high)) {
        *error = "a range needs two integers, as \"range:0,127\"";
        return false;
    }
    if (domain->low > domain->high) {
        *error = "the range's lowest value lies above its highest";
        return false;
    }
    domain->is_range = true;
    return true;
}

bool ParseList(const std::string& text, EnumDomain* domain, std::string* error) {
    const std::vector<std::string> items = SplitCommas(text);
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string& item = items[i];
        // The last '=' splits label from value, so "a=b=2" is label "a=b" with value 2. An item
        // without '=' takes its position, so "a,b=5,c" numbers a as 0, b as 5 and c as 2.
        const size_t equals = item.rfind('=');
        EnumItem parsed{item, static_cast<int32_t>(i)};
        if (equals != std::string::npos) {
            domain->numbered_by_position = false;
            parsed.label = item.substr(0, equals);
            if (!ParseInteger(item.substr(equals + 1), &parsed.value)) {
                *error = "item \"" + item + "\" has no integer value after '='";
                return false;
            }
        }
        if (parsed.label.empty()) {
            *error = "the list has an empty item";
            return false;
        }
        domain->items.push_back(parsed);
    }
    if (domain->items.empty()) {
        *error = "the list is empty";
        return false;
    }
    return true;
}

}  // namespace

const char kValuePrefix[] = "value:";

bool ParseInteger(const std::string& text, int32_t* value) {
    // Blanks are refused up front because strtoll would skip leading whitespace. A sign is
    // accepted, and the long long result is range-checked against 32 bits.
    if (text.empty() || text.find_first_of(" \t") != std::string::npos) return false;
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX) return false;
    *value = static_cast<int32_t>(parsed);
    return true;
}

bool ParseNumber(const std::string& text, double* value) {
    if (text.empty() || text.find_first_of(" \t") != std::string::npos) return false;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    // strtod also accepts forms such as "1e3", "inf" and "nan".
    if (*end != '\0') return false;
    *value = parsed;
    return true;
}

bool ParseEnumText(const std::string& text, EnumDomain* domain, std::string* error) {
    *domain = EnumDomain();
    if (StartsWith(text, kRangePrefix)) return ParseRange(text.substr(sizeof kRangePrefix - 1), domain, error);
    return ParseList(text, domain, error);
}

bool EnumDomain::Contains(int32_t value) const {
    if (is_range) return value >= low && value <= high;
    for (const EnumItem& item : items)
        if (item.value == value) return true;
    return false;
}

std::string EnumDomain::ItemValues() const {
    std::string values;
    for (const EnumItem& item : items)
        values += (values.empty() ? "" : ", ") + item.label + "=" + std::to_string(item.value);
    return values;
}

bool EnumDomain::ChoiceOf(const std::string& text, int32_t* value) const {
    std::string error;
    // "value:N" goes through the default's rules, so the all-items value of a position-numbered
    // list can be chosen.
    if (StartsWith(text, kValuePrefix)) return DefaultOf(text.substr(sizeof kValuePrefix - 1), value, &error);
    // Labels come first: in the list "1,...,16" the text "1" chooses 0, not 1. With duplicate
    // labels, the first one wins.
    for (const EnumItem& item : items) {
        if (item.label == text) {
            *value = item.value;
            return true;
        }
    }
    int32_t number = 0;
    if (!ParseInteger(text, &number) || !Contains(number)) return false;
    *value = number;
    return true;
}

bool EnumDomain::DefaultOf(const std::string& text, int32_t* value, std::string* error) const {
    int32_t number = 0;
    // A pin variable holds 16 bits, so "40000" is refused even inside a wider range.
    if (!ParseInteger(text, &number) || number < INT16_MIN || number > INT16_MAX) {
        *error = "is no whole number of 16 bits (a default is a value, not a label)";
        return false;
    }
    if (is_range && !Contains(number)) {
        *error = "lies outside the range " + std::to_string(low) + " to " + std::to_string(high);
        return false;
    }
    // Sixteen bare labels are numbered 0 to 15, and the default 16 passes as all of them.
    const bool all_items = numbered_by_position && number == static_cast<int32_t>(items.size());
    if (!is_range && !Contains(number) && !all_items) {
        *error = "is the value of none of the items (" + ItemValues() + "): give one of them";
        return false;
    }
    *value = number;
    return true;
}

bool DefaultEventValue(const TBPinInfo& pin, const char* default_text, int32_t* value, std::string* error) {
    // Cleared first, so a false return with an empty error means the pin takes no such value or
    // has no default.
    error->clear();
    if (!IsValueInput(pin) || default_text == nullptr) return false;
    const std::string text = default_text;
    double number = 0.0;
    switch (pin.datatype) {
    case DT_FLOAT:
        if (!ParseNumber(text, &number)) break;
        *value = FloatBits(static_cast<float>(number / 10.0));
        return true;
    case DT_BOOL:
        if (!ParseInteger(text, value)) break;
        *value = *value != 0 ? 1 : 0;
        return true;
    case DT_ENUM: {
        EnumDomain domain;
        if (pin.datatype_extra == nullptr || !ParseEnumText(pin.datatype_extra, &domain, error)) {
            // ParseEnumText supplies its own reason; a missing list has none yet.
            if (error->empty()) *error = "no list of values";
            return false;
        }
        return domain.DefaultOf(text, value, error);
    }
    default: return false;
    }
    *error = "the default \"" + text + "\" is no number";
    return false;
}

}  // namespace tbhost
