// Reading the texts a pin description carries, as a host does: enumeration
// lists ("latch=0,delaylatch=1", or bare labels numbered from 0), integer
// ranges ("range:0,127", a blank after the colon accepted), and the decimal
// default values. One rule for every reader (describe, render, validate):
// an enumeration's default text is its value, never a label; a choice typed
// by a person is a label first, and a number only where no label spells it.
#pragma once

#include "tb_sdk/TBPinInfo.h"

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
    std::vector<EnumItem> items;       // a list
    bool numbered_by_position = true;  // a list of bare labels, no "label=value"
    int32_t low = 0;                   // a range, bounds inclusive
    int32_t high = 0;

    bool Contains(int32_t value) const;
    // The value a person's choice names: a label means its item (in the
    // channel list "1,...,16" the label "1" is the value 0); a bare number
    // that is no label is a value the domain holds; "value:N" is the value N
    // on the terms of a default, so that every default can be typed.
    bool ChoiceOf(const std::string& text, int32_t* value) const;
    // The value a default text gives: a whole number that a 16-bit pin
    // variable holds, inside the bounds of a range, and one of the values of
    // a list. A list of bare labels, numbered by position, may also take
    // the value one past its last item, for all of them (the channel list
    // "1,...,16" with its default "16" passes every channel); a default is
    // what the module starts from, so it is not looked up as a label.
    bool DefaultOf(const std::string& text, int32_t* value, std::string* error) const;
    // "label=value, ..." for a message.
    std::string ItemValues() const;
};

// The prefix that makes a choice a value even where a label spells it.
extern const char kValuePrefix[];

// False, with the reason, when the text is neither a list nor a range.
bool ParseEnumText(const std::string& text, EnumDomain* domain, std::string* error);
// A whole decimal integer, optionally signed, nothing else.
bool ParseInteger(const std::string& text, int32_t* value);
// A decimal number (the form of default values and of volts).
bool ParseNumber(const std::string& text, double* value);

// The value of the pin event that carries `text`, a pin's default, as a
// host sends it before the first block: a float parameter's default in volts
// (10 volts are 1.0), an enumeration's value, a switch's 0 or 1. False when
// the pin takes no such value (audio, text, MIDI, an output), `text` is null
// (no default) or does not read; `error` then says why, or stays empty.
bool DefaultEventValue(const TBPinInfo& pin, const char* text, int32_t* value, std::string* error);

}  // namespace tbhost
