#include "host/checks/CheckBodies.h"
#include "host/hosting/PinRules.h"
#include "host/hosting/PinText.h"

#include <cmath>
#include <cstring>
#include <sstream>

namespace tbhost {
namespace checks {

namespace {

bool HasText(const char* text) {
    return text != nullptr && text[0] != '\0';
}

// What is wrong with one pin's description, each part after a blank; empty
// when nothing is. An enumeration's default is read as the tool reads it
// (EnumDomain::DefaultOf).
std::string PinProblems(const TBPinInfo& pin) {
    std::ostringstream problems;
    if (!HasText(pin.name)) problems << " no name;";
    if (!IsKnownDirection(pin.direction)) problems << " direction " << pin.direction << " is no direction;";
    if (!IsKnownDatatype(pin.datatype)) problems << " datatype " << pin.datatype << " is no datatype;";
    if (pin.direction == DIR_PARAMETER && pin.datatype != DT_ENUM && pin.datatype != DT_FLOAT)
        problems << " a parameter must be an enumeration or a float;";
    if (IsOutputPin(pin) && pin.default_value != nullptr) problems << " an output gives a default;";
    if (pin.datatype == DT_ENUM) {
        EnumDomain domain;
        std::string error;
        int32_t value = 0;
        if (!HasText(pin.datatype_extra) || !ParseEnumText(pin.datatype_extra, &domain, &error))
            problems << " enumeration text unreadable (" << (HasText(pin.datatype_extra) ? error : "none") << ");";
        else if (pin.default_value != nullptr && !domain.DefaultOf(pin.default_value, &value, &error))
            problems << " default \"" << pin.default_value << "\" " << error << ";";
    } else if (pin.default_value != nullptr) {
        double number = 0.0;
        if (!ParseNumber(pin.default_value, &number))
            problems << " default \"" << pin.default_value << "\" is no number;";
    }
    if (pin.datatype == DT_TEXT && (pin.flags & PIN_FLAG_FILE_NAME) != 0 &&
        (!HasText(pin.datatype_extra) || std::string(pin.datatype_extra).find('.') != std::string::npos))
        problems << " a file-name pin needs a bare extension;";
    return problems.str();
}

// The value a pin's default text gives its variable, in the variable's own
// terms (a float's volts on the sample scale, an enumeration's value, a
// byte's 0 or 1); false for a pin without a variable or a readable default.
bool DefaultHeld(const TBPinInfo& pin, double* value) {
    if (pin.variable == nullptr || pin.default_value == nullptr || IsOutputPin(pin)) return false;
    double number = 0.0;
    switch (pin.datatype) {
    case DT_FLOAT:
        if (!ParseNumber(pin.default_value, &number)) return false;
        *value = static_cast<float>(number / 10.0);
        return true;
    case DT_ENUM: {
        EnumDomain domain;
        std::string error;
        int32_t enum_value = 0;
        if (pin.datatype_extra == nullptr || !ParseEnumText(pin.datatype_extra, &domain, &error) ||
            !domain.DefaultOf(pin.default_value, &enum_value, &error))
            return false;
        *value = enum_value;
        return true;
    }
    case DT_BOOL:
        if (!ParseNumber(pin.default_value, &number)) return false;
        *value = number != 0.0 ? 1.0 : 0.0;
        return true;
    default: return false;
    }
}

// What a started module's pin variable holds before any event.
double VariableHeld(const TBPinInfo& pin) {
    switch (pin.datatype) {
    case DT_FLOAT: {
        float held;
        std::memcpy(&held, pin.variable, sizeof held);
        return held;
    }
    case DT_ENUM: {
        int16_t held;
        std::memcpy(&held, pin.variable, sizeof held);
        return held;
    }
    default: return *static_cast<const uint8_t*>(pin.variable) != 0 ? 1.0 : 0.0;
    }
}

// A pin whose variable starts elsewhere than its described default: a host
// that sends no default before the first block meets another module than
// one that does. Empty when they agree.
std::string StartMismatch(const TBPinInfo& pin) {
    double expected = 0.0;
    if (!DefaultHeld(pin, &expected)) return "";
    const double held = VariableHeld(pin);
    if (held == expected || (std::isfinite(held) && std::fabs(held - expected) <= 1e-6 * std::fabs(expected)))
        return "";
    std::ostringstream text;
    text << " the variable starts at " << held << " while the default \"" << pin.default_value << "\" is " << expected
         << (pin.datatype == DT_FLOAT ? " on the sample scale (volts / 10)" : "")
         << ": start the member at the default;";
    return text.str();
}

}  // namespace

Outcome ModuleDescription(CheckContext& context) {
    TBModuleInfo info = TBModuleInfo();
    const bool described = context.Kind().Describe(&info);
    return PassIf(described && HasText(info.name) && HasText(info.id) && HasText(info.about),
                  described ? "a text is missing or empty" : "the module gave no description");
}

Outcome PinDescriptions(CheckContext& context) {
    std::unique_ptr<HostedModule> module = context.Kind().NewInstance();
    const std::vector<TBPinInfo>& pins = module->DescribePins();
    std::ostringstream problems;
    for (size_t i = 0; i < pins.size(); ++i) {
        const std::string found = PinProblems(pins[i]);
        if (!found.empty()) problems << " pin " << i << ":" << found;
    }
    if (!problems.str().empty()) return PassIf(false, problems.str().substr(1));
    // A warning: a host that sends every default before the first block
    // hides the difference.
    module->Startup();
    std::ostringstream mismatches;
    for (size_t i = 0; i < pins.size(); ++i) {
        const std::string found = StartMismatch(pins[i]);
        if (!found.empty()) mismatches << " pin " << i << " \"" << pins[i].name << "\":" << found;
    }
    if (!mismatches.str().empty()) return {CheckStatus::Warned, mismatches.str().substr(1)};
    return {CheckStatus::Passed, std::to_string(pins.size()) + " pins"};
}

Outcome NoPinBelowZero(CheckContext& context) {
    std::unique_ptr<HostedModule> module = context.Kind().NewInstance();
    TBPinInfo beyond = TBPinInfo();
    return PassIf(module->Dispatch(DISPATCH_DESCRIBE_PIN, -1, 0, &beyond) == 0, "pin -1 was described");
}

}  // namespace checks
}  // namespace tbhost
