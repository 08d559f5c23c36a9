// Test helpers over the host stand-in's call log: calls as comparable
// tuples, and the pins as the host reads them.
#pragma once

#include "host/hosting/HostedModule.h"
#include "host/loading/LibraryShelf.h"

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace tbhost {

// opcode, index, value, ptr (as an unsigned clock or address)
using Call = std::tuple<int32_t, int32_t, int32_t, int64_t>;

inline std::vector<Call> CallsOf(const HostedModule& host, std::initializer_list<int32_t> opcodes) {
    std::vector<Call> calls;
    for (const HostCall& c : host.Calls())
        for (int32_t opcode : opcodes)
            if (c.opcode == opcode)
                calls.emplace_back(c.opcode, c.index, c.value, static_cast<int64_t>(static_cast<uintptr_t>(c.ptr)));
    return calls;
}

// The module created through the `main` entry of the named library, which
// sits next to the test executable. Its blocks throw when they leave an
// output sample unwritten or write outside their range.
inline std::unique_ptr<HostedModule> CreateModule(const std::string& library, bool with_callback = true) {
    auto host = HostedModule::Create(ShelvedMainEntry(library), with_callback);
    if (host != nullptr) host->RequireOutputsWritten(true);
    return host;
}

// The same through the `makeModule` entry of a factory library.
inline std::unique_ptr<HostedModule> CreateFactoryModule(const std::string& library, bool with_callback = true) {
    auto host = HostedModule::CreateFactory(ShelvedMakeModule(library), 0, TB_MODULE_TYPE_OBJECT, 0, with_callback);
    if (host != nullptr) host->RequireOutputsWritten(true);
    return host;
}

// Sets the host's clock, starts the module and forgets the calls so far.
inline void StartModule(HostedModule& host, uint32_t clock = 0) {
    host.SetClock(clock);
    host.Startup();
    host.ClearCalls();
}

struct ModuleTexts {
    std::string name, id, about;
};

// The module's texts as the host reads them; empty when it gives none.
inline ModuleTexts DescriptionOf(HostedModule& host) {
    TBModuleInfo info = TBModuleInfo();
    if (!host.DescribeModule(&info) || info.name == nullptr || info.id == nullptr || info.about == nullptr) return {};
    return {info.name, info.id, info.about};
}

// A pin as the host reads its description, texts included.
struct PinView {
    std::string name;
    int32_t direction;
    int32_t datatype;
    std::string default_value;   // "-" when none
    std::string datatype_extra;  // "-" when none
    int32_t flags;
    bool has_variable;
    bool operator==(const PinView& o) const {
        return std::tie(name, direction, datatype, default_value, datatype_extra, flags, has_variable) ==
               std::tie(o.name, o.direction, o.datatype, o.default_value, o.datatype_extra, o.flags, o.has_variable);
    }
};

inline std::ostream& operator<<(std::ostream& out, const PinView& p) {
    return out << "{" << p.name << ", dir " << p.direction << ", type " << p.datatype << ", default " << p.default_value
               << ", extra " << p.datatype_extra << ", flags " << p.flags << ", variable " << p.has_variable << "}";
}

inline std::vector<PinView> PinsAsTheHostSeesThem(HostedModule& host) {
    std::vector<PinView> views;
    for (const TBPinInfo& p : host.DescribePins()) {
        views.push_back({p.name != nullptr ? p.name : "(null)", p.direction, p.datatype,
                         p.default_value != nullptr ? p.default_value : "-",
                         p.datatype_extra != nullptr ? p.datatype_extra : "-", p.flags, p.variable != nullptr});
    }
    return views;
}

}  // namespace tbhost
