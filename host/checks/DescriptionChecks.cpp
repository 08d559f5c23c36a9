#include "host/checks/CheckBodies.h"
#include "host/hosting/PinRules.h"
#include "host/hosting/PinText.h"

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
        if (!ParseNumber(pin.default_value, &number)) problems << " default \"" << pin.default_value << "\" is no number;";
    }
    if (pin.datatype == DT_TEXT && (pin.flags & PIN_FLAG_FILE_NAME) != 0 &&
        (!HasText(pin.datatype_extra) || std::string(pin.datatype_extra).find('.') != std::string::npos))
        problems << " a file-name pin needs a bare extension;";
    return problems.str();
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
    return {CheckStatus::Passed, std::to_string(pins.size()) + " pins"};
}

Outcome NoPinBelowZero(CheckContext& context) {
    std::unique_ptr<HostedModule> module = context.Kind().NewInstance();
    TBPinInfo beyond = TBPinInfo();
    return PassIf(module->Dispatch(DISPATCH_DESCRIBE_PIN, -1, 0, &beyond) == 0, "pin -1 was described");
}

}  // namespace checks
}  // namespace tbhost
