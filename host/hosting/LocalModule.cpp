/*
 * Puts a HostedModule behind the in-process module interface. The constructors load a library, or
 * reuse an already loaded ModuleKind, and create one instance with the host callback. The free
 * helpers carry out resync and idle queries for either revision.
 */
#include "host/hosting/LocalModule.h"

#include <stdexcept>

namespace tbhost {

void ResyncHosted(HostedModule& module, uint32_t clock) {
    module.SetClock(clock);
    // The clock is set first, so a module that asks HOST_SAMPLE_CLOCK while resyncing sees the new
    // value.
    module.Dispatch(DISPATCH_RESYNC);
}

bool HostedIsIdle(HostedModule& module) {
    if (module.IsFactory()) return module.PendingEvents() == 0;
    return module.Dispatch(DISPATCH_IS_IDLE) != 0;
}

namespace {

std::shared_ptr<const ModuleKind> LoadKind(const std::string& path) {
    std::string error;
    std::shared_ptr<const ModuleKind> kind = ModuleKind::Load(path, &error);
    // Load's error text becomes the exception message.
    if (!kind) throw std::runtime_error(error);
    return kind;
}

}  // namespace

LocalModule::LocalModule(const std::string& path) : LocalModule(LoadKind(path)) {}

LocalModule::LocalModule(std::shared_ptr<const ModuleKind> kind, const HostConditions& conditions)
    : m_kind(std::move(kind)) {
    m_module = m_kind->NewInstance(true, conditions);
    // A null instance means the entry returned no record.
    if (!m_module) throw std::runtime_error(m_kind->Path() + " refused to create a module");
}

bool LocalModule::ShareInput(int32_t pin, const float* buffer) {
    m_module->ShareInput(pin, buffer);
    // Always answers true; a pin out of range throws std::out_of_range from HostedModule instead.
    return true;
}

}  // namespace tbhost
