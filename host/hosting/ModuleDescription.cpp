/*
 * Turns what a module reports about itself into a ModuleDescription, and converts that to and from
 * JSON. Describe reads the module info from the kind and the pins from an instance, creating one
 * if none is given. DescriptionToJson writes direction and datatype names and expands an
 * enumeration's datatype_extra into a range or an item list. DescriptionFromJson reads the core
 * keys back and maps the names to codes. A missing or malformed required key throws runtime_error
 * naming the key and where it is.
 */
#include "host/hosting/ModuleDescription.h"

#include "host/hosting/PinText.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace tbhost {

namespace {

// A null C string becomes an empty string.
std::string TextOr(const char* text) {
    return text != nullptr ? text : "";
}

// Keeps a null apart from empty text, so JSON can omit the key altogether.
std::optional<std::string> OptionalText(const char* text) {
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

// Tables for CodeNamed; a code missing from them cannot be read back from JSON.
const int32_t kDirections[] = {DIR_IN, DIR_OUT, DIR_PARAMETER};
const int32_t kDatatypes[] = {DT_ENUM, DT_TEXT, DT_MIDI, DT_BOOL, DT_AUDIO, DT_FLOAT};

// The code whose name is `name`, among `codes`; -1 for "unknown" and any
// name no code has.
template <size_t N>
int32_t CodeNamed(const std::string& name, const int32_t (&codes)[N], const char* (*name_of)(int32_t)) {
    // A linear search in table order; the first code whose name matches wins.
    for (int32_t code : codes)
        if (name == name_of(code)) return code;
    return -1;
}

template <typename T>
T Field(const nlohmann::json& json, const char* key, const char* where) {
    const auto found = json.find(key);
    if (found == json.end())
        throw std::runtime_error(std::string("module description without \"") + key + "\" in " + where);
    try {
        return found->get<T>();
    } catch (const nlohmann::json::exception&) {
        throw std::runtime_error(std::string("module description with a malformed \"") + key + "\" in " + where);
    }
}

std::optional<std::string> OptionalField(const nlohmann::json& json, const char* key) {
    const auto found = json.find(key);
    // Absent and non-string values both give nullopt, so a numeric "default" is dropped.
    if (found == json.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

const char* DirectionName(int32_t direction) {
    switch (direction) {
    case DIR_IN: return "in";
    case DIR_OUT: return "out";
    case DIR_PARAMETER: return "parameter";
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

// Copies the pin's strings, so the description no longer depends on the module's memory.
PinDescription DescribePin(const TBPinInfo& pin) {
    PinDescription d;
    d.name = TextOr(pin.name);
    d.direction = pin.direction;
    d.datatype = pin.datatype;
    d.default_value = OptionalText(pin.default_value);
    d.datatype_extra = OptionalText(pin.datatype_extra);
    d.flags = pin.flags;
    return d;
}

ModuleDescription Describe(const ModuleKind& kind) {
    // The temporary instance is destroyed on return, and its destructor shuts the module down.
    std::unique_ptr<HostedModule> instance = kind.NewInstance();
    if (!instance) throw std::runtime_error(kind.Path() + " refused to create a module");
    return Describe(kind, *instance);
}

ModuleDescription Describe(const ModuleKind& kind, HostedModule& instance) {
    TBModuleInfo info = TBModuleInfo();
    // The module info comes from the kind. flags are copied for both revisions but written to JSON
    // only for a factory.
    if (!kind.Describe(&info)) throw std::runtime_error(kind.Path() + " gives no module description");
    ModuleDescription d;
    d.name = TextOr(info.name);
    d.id = TextOr(info.id);
    d.about = TextOr(info.about);
    d.factory = kind.IsFactory();
    d.flags = info.flags;
    for (const TBPinInfo& pin : instance.DescribePins()) d.pins.push_back(DescribePin(pin));
    return d;
}

nlohmann::json DescriptionToJson(const ModuleDescription& d) {
    nlohmann::json pins = nlohmann::json::array();
    for (size_t i = 0; i < d.pins.size(); ++i) {
        const PinDescription& p = d.pins[i];
        // index is only the position in the list; DescriptionFromJson does not read it.
        nlohmann::json pin = {{"index", i},
                              {"name", p.name},
                              {"direction", DirectionName(p.direction)},
                              {"datatype", DatatypeName(p.datatype)},
                              {"flags", p.flags}};
        if (p.default_value) pin["default"] = *p.default_value;
        if (p.datatype_extra) pin["datatype_extra"] = *p.datatype_extra;
        EnumDomain domain;
        std::string error;
        // Only an enumeration pin whose datatype_extra parses gets a range or items; a parse
        // failure leaves just the raw text.
        if (p.datatype == DT_ENUM && p.datatype_extra && ParseEnumText(*p.datatype_extra, &domain, &error)) {
            if (domain.is_range) {
                pin["range"] = {{"low", domain.low}, {"high", domain.high}};
            } else {
                for (const EnumItem& item : domain.items) {
                    pin["items"].push_back({{"label", item.label}, {"value", item.value}});
                    // default_label names the item whose value, printed in decimal, equals the
                    // default text exactly. "2" matches value 2, but "02" matches nothing, and
                    // with duplicate values the last match wins.
                    if (p.default_value && std::to_string(item.value) == *p.default_value)
                        pin["default_label"] = item.label;
                }
            }
        }
        pins.push_back(pin);
    }
    nlohmann::json module = {{"name", d.name},
                             {"id", d.id},
                             {"about", d.about},
                             {"revision", d.factory ? "factory" : "single-module"},
                             {"pins", pins}};
    if (d.factory) module["flags"] = d.flags;
    return module;
}

ModuleDescription DescriptionFromJson(const nlohmann::json& json) {
    if (!json.is_object()) throw std::runtime_error("module description is no JSON object");
    ModuleDescription d;
    d.name = Field<std::string>(json, "name", "the module");
    d.id = Field<std::string>(json, "id", "the module");
    d.about = Field<std::string>(json, "about", "the module");
    // Any revision other than "factory" reads as single-module, and flags are required only for a
    // factory.
    d.factory = Field<std::string>(json, "revision", "the module") == "factory";
    if (d.factory) d.flags = Field<int32_t>(json, "flags", "the module");
    const nlohmann::json pins = Field<nlohmann::json>(json, "pins", "the module");
    if (!pins.is_array()) throw std::runtime_error("module description with a malformed \"pins\"");
    for (const nlohmann::json& pin : pins) {
        // Error messages count the pins read so far, so the third pin is "pin 2".
        const std::string where = "pin " + std::to_string(d.pins.size());
        PinDescription p;
        p.name = Field<std::string>(pin, "name", where.c_str());
        // An unrecognised direction or datatype name becomes -1 rather than an error.
        p.direction = CodeNamed(Field<std::string>(pin, "direction", where.c_str()), kDirections, DirectionName);
        p.datatype = CodeNamed(Field<std::string>(pin, "datatype", where.c_str()), kDatatypes, DatatypeName);
        p.flags = Field<int32_t>(pin, "flags", where.c_str());
        // range, items and default_label are not read back; datatype_extra carries the same
        // information.
        p.default_value = OptionalField(pin, "default");
        p.datatype_extra = OptionalField(pin, "datatype_extra");
        d.pins.push_back(p);
    }
    return d;
}

}  // namespace tbhost
