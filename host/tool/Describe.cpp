/*
 * Prints a module library's description for a user, as aligned text or as JSON. Both forms get the
 * module info from kind.Describe and the pin list from a new instance, then turn each pin's
 * direction, data type and flags into words. For enumeration pins, ParseEnumText reads the extra
 * text as either a range or label=value items. Text it cannot read is shown as it stands, not
 * refused. The JSON form also keeps raw values: the flags integer, the extra text and the label
 * that matches the default.
 */
#include "Describe.h"

#include "host/PinText.h"

#include <nlohmann/json.hpp>

#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace tbtool {

namespace {

std::string TextOr(const char* text, const char* none = "") {
    // A null C string becomes `none`, which is "" unless the caller passes one, as the "-" in the
    // default column does.
    return text != nullptr ? text : none;
}

std::string FlagNames(int32_t flags) {
    std::string names;
    if (flags & PIN_FLAG_AUTO_DUPLICATE) names += " auto-duplicate";
    if (flags & PIN_FLAG_FILE_NAME) names += " file-name";
    // Bits other than the two named flags are shown as one number after "other:". substr(1) drops
    // the leading space of the first name.
    const int32_t other = flags & ~(PIN_FLAG_AUTO_DUPLICATE | PIN_FLAG_FILE_NAME);
    if (other != 0) names += " other:" + std::to_string(other);
    return names.empty() ? std::string() : names.substr(1);
}

// The values a pin takes, as the host reads its enumeration text.
std::string ValuesText(const TBPinInfo& pin) {
    // Pins that are not enumerations show their extra text unchanged, or nothing when it is null.
    if (pin.datatype != DT_ENUM) return TextOr(pin.datatype_extra);
    tbhost::EnumDomain domain;
    std::string error;
    if (pin.datatype_extra == nullptr || !tbhost::ParseEnumText(pin.datatype_extra, &domain, &error))
        return "(unreadable: " + TextOr(pin.datatype_extra) + ")";
    // A range reads "low to high", e.g. "1 to 8".
    if (domain.is_range) return std::to_string(domain.low) + " to " + std::to_string(domain.high);
    std::string items;
    for (const tbhost::EnumItem& item : domain.items)
        items += (items.empty() ? "" : ", ") + item.label + "=" + std::to_string(item.value);
    return items;
}

struct Description {
    TBModuleInfo info = TBModuleInfo();
    std::vector<TBPinInfo> pins;
};

// Throws runtime_error naming the library path when the library gives no description or refuses to
// create an instance. The pins come from that instance.
Description Read(const tbhost::ModuleKind& kind) {
    Description d;
    if (!kind.Describe(&d.info)) throw std::runtime_error(kind.Path() + " gives no module description");
    std::unique_ptr<tbhost::HostedModule> instance = kind.NewInstance();
    if (!instance) throw std::runtime_error(kind.Path() + " refused to create a module");
    d.pins = instance->DescribePins();
    return d;
}

}  // namespace

const char* DirectionName(int32_t direction) {
    switch (direction) {
    case DIR_IN: return "in";
    case DIR_OUT: return "out";
    case DIR_PARAMETER: return "parameter";
    // Values outside the known set give "unknown" rather than an error, so a description of an odd
    // module still prints.
    default: return "unknown";
    }
}

const char* DatatypeName(int32_t datatype) {
    switch (datatype) {
    case DT_ENUM: return "enum";
    case DT_TEXT: return "text";
    case DT_MIDI: return "midi";
    case DT_BOOL: return "bool";
    case DT_AUDIO: return "audio";
    case DT_FLOAT: return "float";
    default: return "unknown";
    }
}

void DescribeAsText(const tbhost::ModuleKind& kind, std::ostream& out) {
    const Description d = Read(kind);
    out << "Name:       " << TextOr(d.info.name) << "\n"
        << "Identifier: \"" << TextOr(d.info.id) << "\"\n"
        << "SDK:        " << (kind.IsFactory() ? "factory revision" : "single-module revision") << "\n"
        << "Help:\n";
    // The help text is indented two spaces per line.
    std::istringstream about(TextOr(d.info.about));
    for (std::string line; std::getline(about, line);) out << "  " << line << "\n";
    // The header widths 4, 16, 11, 7 and 9 match the row widths below. std::left stays set on the
    // stream, while each setw applies only to the next item.
    out << "Pins:\n"
        << "  " << std::left << std::setw(4) << "#" << std::setw(16) << "name" << std::setw(11) << "direction"
        << std::setw(7) << "type" << std::setw(9) << "default" << "values / flags\n";
    bool has_enumeration = false;
    for (size_t i = 0; i < d.pins.size(); ++i) {
        const TBPinInfo& p = d.pins[i];
        const std::string flags = FlagNames(p.flags);
        out << "  " << std::setw(4) << i << std::setw(16) << TextOr(p.name) << std::setw(11)
            << DirectionName(p.direction) << std::setw(7) << DatatypeName(p.datatype) << std::setw(9)
            << TextOr(p.default_value, "-") << ValuesText(p) << (flags.empty() ? "" : "  [" + flags + "]") << "\n";
        has_enumeration = has_enumeration || p.datatype == DT_ENUM;
    }
    // Printed once when any pin is an enumeration, because a default such as "1" is easy to read
    // as a label.
    if (has_enumeration)
        out << "An enumeration's default is a value, not a label; its items are listed as label=value.\n";
}

void DescribeAsJson(const tbhost::ModuleKind& kind, std::ostream& out) {
    const Description d = Read(kind);
    nlohmann::json pins = nlohmann::json::array();
    for (size_t i = 0; i < d.pins.size(); ++i) {
        const TBPinInfo& p = d.pins[i];
        nlohmann::json pin = {{"index", i},
                              {"name", TextOr(p.name)},
                              {"direction", DirectionName(p.direction)},
                              {"datatype", DatatypeName(p.datatype)},
                              {"flags", p.flags}};
        // These keys appear only when the module gives the text, so a null stays absent instead of
        // becoming an empty string.
        if (p.default_value != nullptr) pin["default"] = p.default_value;
        if (p.datatype_extra != nullptr) pin["datatype_extra"] = p.datatype_extra;
        tbhost::EnumDomain domain;
        std::string error;
        // Unreadable enumeration text leaves only the raw datatype_extra in the JSON.
        if (p.datatype == DT_ENUM && p.datatype_extra != nullptr && tbhost::ParseEnumText(p.datatype_extra, &domain, &error)) {
            if (domain.is_range) {
                pin["range"] = {{"low", domain.low}, {"high", domain.high}};
            } else {
                for (const tbhost::EnumItem& item : domain.items) {
                    // pin["items"] starts null, and nlohmann turns it into an array on the first
                    // push_back.
                    pin["items"].push_back({{"label", item.label}, {"value", item.value}});
                    // The match is exact on text: a default "1" labels the item with value 1, but
                    // "01" or " 1" labels none.
                    if (p.default_value != nullptr && std::to_string(item.value) == p.default_value)
                        pin["default_label"] = item.label;
                }
            }
        }
        pins.push_back(pin);
    }
    nlohmann::json module = {{"name", TextOr(d.info.name)},
                             {"id", TextOr(d.info.id)},
                             {"about", TextOr(d.info.about)},
                             {"revision", kind.IsFactory() ? "factory" : "single-module"},
                             {"pins", pins}};
    // Module flags appear only for the factory revision.
    if (kind.IsFactory()) module["flags"] = d.info.flags;
    out << module.dump(2) << "\n";
}

}  // namespace tbtool
