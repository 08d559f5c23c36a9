// A module's description as plain data: what the host reads from a module
// (its info record and its pins, texts copied out of the library), in a form
// that outlives the library and crosses process boundaries as JSON. The
// runners of other word sizes print it; tbhost prints it as text or JSON.
#pragma once

#include "host/hosting/ModuleKind.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tbhost {

struct PinDescription {
    std::string name;
    int32_t direction = 0;  // PinDirection
    int32_t datatype = 0;   // PinDatatype
    std::optional<std::string> default_value;
    std::optional<std::string> datatype_extra;
    int32_t flags = 0;  // PinFlags bits
};

struct ModuleDescription {
    std::string name;
    std::string id;
    std::string about;
    bool factory = false;  // SDK revision: factory, or single-module
    int32_t flags = 0;     // written by the factory revision only
    std::vector<PinDescription> pins;
};

// Reads the module's info and the pins of a fresh instance; throws
// std::runtime_error when the library gives no description or no module.
ModuleDescription Describe(const ModuleKind& kind);
// The same with the pins `instance` describes.
ModuleDescription Describe(const ModuleKind& kind, HostedModule& instance);
PinDescription DescribePin(const TBPinInfo& pin);

// The JSON form `tbhost describe --json` prints: the fields above, with an
// enumeration's items or range spelled out.
nlohmann::json DescriptionToJson(const ModuleDescription& description);
// Reads that form back; throws std::runtime_error naming what is missing.
ModuleDescription DescriptionFromJson(const nlohmann::json& json);

const char* DirectionName(int32_t direction);
const char* DatatypeName(int32_t datatype);

}  // namespace tbhost
