// Reading the texts a pin description carries, as a host does: enumeration
// lists ("latch=0,delaylatch=1", or bare labels numbered from 0), integer
// ranges ("range:0,127", a blank after the colon accepted), and the decimal
// default values.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace tbhost {

struct EnumItem {
    std::string label;
    int32_t value;
};

struct EnumDomain {
    bool is_range = false;
    std::vector<EnumItem> items;  // a list
    int32_t low = 0;              // a range, bounds inclusive
    int32_t high = 0;

    bool Contains(int32_t value) const;
    // The value of an item given by label, or by its number.
    bool ValueOf(const std::string& text, int32_t* value) const;
};

// False, with the reason, when the text is neither a list nor a range.
bool ParseEnumText(const std::string& text, EnumDomain* domain, std::string* error);
// A whole decimal integer, optionally signed, nothing else.
bool ParseInteger(const std::string& text, int32_t* value);
// A decimal number (the form of default values and of volts).
bool ParseNumber(const std::string& text, double* value);

}  // namespace tbhost
