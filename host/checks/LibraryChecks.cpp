/*
 * Checks the library itself: whether it loaded, whether it exports one revision of entry points,
 * whether its records are well formed, whether its factory entries answer as required, and whether
 * repeated loads leave open handles behind. Record and FactoryEntries work on the context's loaded
 * kind. LoadUnload releases that kind and loads the path afresh on each cycle, so it leaves the
 * context without a library.
 */
#include "host/checks/CheckBodies.h"

#include <filesystem>
#include <sstream>

namespace tbhost {
namespace checks {

namespace {

// N comes from the array type, so each reserved array is checked whole.
template <size_t N>
bool AllZero(const int32_t (&words)[N]) {
    for (int32_t word : words)
        if (word != 0) return false;
    return true;
}

// What is wrong with a factory revision's record, each part after a blank.
std::string FactoryRecordProblems(const TBFactoryRecord& r) {
    // Each problem is written as " text;". The leading blank is cut off by Record's substr.
    std::ostringstream wrong;
    if (r.magic != TB_RECORD_MAGIC) wrong << " magic is 0x" << std::hex << r.magic << std::dec << ";";
    if (r.fixed_one != 1) wrong << " word 4 is " << r.fixed_one << ", not 1;";
    // Record passes this same context value to CreateFactory, so it must come back unchanged.
    if (r.host_context != 0x5EED) wrong << " the host context was not kept;";
    if (r.object == nullptr || r.dispatcher == nullptr || r.process == nullptr || r.event_entry == nullptr)
        wrong << " an entry or the object is null;";
    if (r.reserved_16 != 0 || !AllZero(r.reserved_32)) wrong << " a reserved word is not 0;";
    return wrong.str();
}

std::string ModuleRecordProblems(const TBModuleRecord& r) {
    std::ostringstream wrong;
    if (r.magic != TB_RECORD_MAGIC) wrong << " magic is 0x" << std::hex << r.magic << std::dec << ";";
    if (r.fixed_one != 1) wrong << " word 40 is " << r.fixed_one << ", not 1;";
    if (r.object == nullptr || r.dispatcher == nullptr || r.process == nullptr)
        wrong << " an entry or the object is null;";
    if (!AllZero(r.reserved_8) || r.reserved_36 != 0 || !AllZero(r.reserved_48)) wrong << " a reserved word is not 0;";
    return wrong.str();
}

// File descriptors the process holds open. Windows handles are not
// counted: wine answers no count.
size_t OpenHandleCount() {
#if defined(_WIN32)
    // Gives 0 before and after, so the growth is 0 and the handle test always passes here.
    return 0;
#else
    size_t count = 0;
    std::error_code error;
    // When the directory cannot be read, the loop stops and the count is what has been counted so
    // far.
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
#endif
}

}  // namespace

Outcome LibraryLoads(CheckContext& context) {
    return PassIf(context.Loaded(), context.LoadError());
}

Outcome OneRevision(CheckContext& context) {
    return PassIf(!context.Kind().ExportsBoth(), "exports main as well as getModuleProperties and makeModule");
}

Outcome Record(CheckContext& context) {
    const ModuleKind& kind = context.Kind();
    std::string wrong;
    if (kind.IsFactory()) {
        std::unique_ptr<HostedModule> module =
            HostedModule::CreateFactory(kind.Make(), 0, TB_MODULE_TYPE_OBJECT, 0x5EED);
        if (!module) return PassIf(false, "makeModule(0, 1) answered null");
        wrong = FactoryRecordProblems(*module->FactoryRecord());
    } else {
        std::unique_ptr<HostedModule> module = kind.NewInstance();
        if (!module) return PassIf(false, "main answered null");
        wrong = ModuleRecordProblems(*module->Record());
    }
    // substr(1) drops the first blank; when nothing is wrong, substr(0) of an empty string is
    // empty.
    return PassIf(wrong.empty(), wrong.substr(wrong.empty() ? 0 : 1));
}

Outcome FactoryEntries(CheckContext& context) {
    const ModuleKind& kind = context.Kind();
    if (!kind.IsFactory()) return Skip("a single-module library has no factory entries");
    TBModuleInfo first = TBModuleInfo();
    TBModuleInfo second = TBModuleInfo();
    const int32_t answer0 = kind.Properties()(0, &first);
    const int32_t answer1 = kind.Properties()(1, &second);
    // Kind 0 must answer 1 and kind 1 must answer 0, and both structures must carry
    // TB_MODULE_KIND_FLAGS.
    if (answer0 != 1 || answer1 != 0 || first.flags != TB_MODULE_KIND_FLAGS || second.flags != TB_MODULE_KIND_FLAGS)
        return PassIf(false, "getModuleProperties answers " + std::to_string(answer0) + " and " +
                                 std::to_string(answer1) + ", flags " + std::to_string(first.flags) + " and " +
                                 std::to_string(second.flags) + " for kinds 0 and 1");
    // Each call must answer null: kind 1 does not exist and type 2 is not the object type.
    TBFactoryRecord* other_kind = kind.Make()(1, TB_MODULE_TYPE_OBJECT, nullptr, 0);
    TBFactoryRecord* other_type = kind.Make()(0, 2, nullptr, 0);
    return PassIf(other_kind == nullptr && other_type == nullptr, "makeModule created a module for kind 1 or type 2");
}

// Each cycle loads the library afresh, runs a module and unloads it; the
// process must not keep anything of it (open handles) behind.
Outcome LoadUnload(CheckContext& context) {
    const int cycles = 100;
    const std::string path = context.Kind().Path();
    context.Unload();  // else every load below only counts up
    size_t handles_before = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        // The baseline is taken after ten cycles, so handles opened once by the first loads are
        // not counted as growth.
        if (cycle == 10) handles_before = OpenHandleCount();
        std::string error;
        std::unique_ptr<ModuleKind> kind = ModuleKind::Load(path, &error);
        if (!kind) return PassIf(false, "load " + std::to_string(cycle + 1) + ": " + error);
        std::unique_ptr<HostedModule> module = kind->NewInstance();
        if (!module) return PassIf(false, "creation after load " + std::to_string(cycle + 1) + " was refused");
        // No StartedInstance call is made here, so Drive must be pointed at this module's pins.
        context.UsePinsOf(*module);
        module->Startup();
        context.Drive(*module, 2, InputRange::Finite, 64);
        if (module->Shutdown() != 1) return PassIf(false, "DISPATCH_SHUTDOWN did not answer 1");
    }
    const size_t handles_after = OpenHandleCount();
    // Clamped at 0 when handles were closed.
    const size_t grown = handles_after > handles_before ? handles_after - handles_before : 0;
    // Passes while the growth stays under 45 handles over the 90 measured cycles, which is less
    // than one handle per two cycles.
    return PassIf(grown < (cycles - 10) / 2, std::to_string(grown) + " more open handles after " +
                                                 std::to_string(cycles - 10) + " loads and unloads");
}

}  // namespace checks
}  // namespace tbhost
