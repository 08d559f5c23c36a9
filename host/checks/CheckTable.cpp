/*
 * Lists the battery's checks in run order. Each row pairs a CheckInfo (name, description and
 * further fields) with its body from CheckBodies.h and the Precondition that must hold first.
 * FindEntry searches the same table by name.
 */
#include "host/checks/CheckTable.h"

#include "host/checks/CheckBodies.h"

namespace tbhost {

// The table is a function-local static, built on first call and shared by every caller afterwards.
const std::vector<CheckEntry>& CheckTable() {
    using namespace checks;
    // A shorthand for the rows that need the library loaded.
    const Precondition loaded = Precondition::LibraryLoaded;
    // Only library-loads runs with Precondition::None, because its body reports the load error
    // itself. Every other row needs a loaded library with a module entry, so its body can call
    // context.Kind() without a check.
    static const std::vector<CheckEntry> table = {
        {{"library-loads", "the library loads and exports a module entry", true}, LibraryLoads, Precondition::None},
        {{"one-revision", "the library exports the entries of one SDK revision only", false}, OneRevision, loaded},
        {{"record", "the entry creates a module whose record is as the interface fixes it", true}, Record, loaded},
        {{"factory-entries",
          "getModuleProperties describes kind 0 only, with flags 2080; makeModule refuses other "
          "kinds and types",
          false},
         FactoryEntries,
         loaded},
        {{"module-description", "the module description has a name, an identifier and a help text", false},
         ModuleDescription,
         loaded},
        {{"pin-descriptions",
          "every pin description is well formed, an enumeration's default is one of its values, "
          "and every pin variable starts at its default (a warning)",
          false},
         PinDescriptions,
         loaded},
        {{"no-pin-below-zero", "no pin is described below index 0", false}, NoPinBelowZero, loaded},
        {{"idle-after-creation", "a new module is idle", false}, IdleAfterCreation, loaded},
        {{"many-instances", "50 instances live side by side", false}, ManyInstances, loaded},
        {{"null-host", "the module runs with a null host callback", false}, NullHost, loaded},
        {{"random-driving", "random blocks, offsets, pin values and events (NaN, infinities, huge values)", false},
         RandomDriving,
         loaded},
        {{"finite-outputs", "finite outputs for finite inputs, at 44.1, 48 and 96 kHz in blocks of 1 to 4096", false},
         FiniteOutputs,
         loaded},
        {{"denormal-outputs", "no denormal outputs for finite inputs (a warning), over the same matrix", false},
         DenormalOutputs,
         loaded},
        {{"block-split",
          "a seeded script rendered in blocks of one size and in random blocks at random offsets "
          "gives the same bits, and on each pin the same output calls at the same clocks in the same "
          "order (the calls of different pins in any order against each other)",
          false},
         BlockSplit,
         loaded},
        {{"determinism", "two fresh instances fed the same seeded script give the same bits and output calls", false},
         Determinism,
         loaded},
        {{"clock-wrap", "a seeded script whose clock passes 2^32 gives the bits and output calls of one from 0", false},
         ClockWrap,
         loaded},
        {{"outputs-written",
          "each processing call writes every output sample of its range and nothing outside it, "
          "in random blocks at 44.1, 48 and 96 kHz and host block sizes of 1 to 4096",
          false},
         OutputsWritten,
         loaded},
        {{"host-fp-state",
          "with the invalid-operation, divide-by-zero and overflow exceptions unmasked, NaN, "
          "infinite, huge and denormal inputs and events trap nowhere, and every call leaves the "
          "host's x87 control word and MXCSR as they were",
          false},
         HostFloatStateKept,
         loaded},
        {{"host-stack",
          "every call into the module with the stack 4, 8 and 12 bytes off 16-byte alignment, as a "
          "32-bit host may make it (32-bit x86 builds only)",
          false, "fp strict, stack +4, +8, +12"},
         HostStackOffsets,
         loaded},
        {{"real-time", "processing keeps well ahead of real time; no block far slower than the median", false},
         RealTime,
         loaded},
        {{"allocations", "no heap allocation in processing calls after warm-up", false}, Allocations, loaded},
        {{"midi-burst", "a burst of 5000 MIDI events is delivered in time", false}, MidiBurst, loaded},
        {{"shutdown-with-events", "shutdown with events still queued", false}, ShutdownWithEvents, loaded},
        {{"life-cycles", "1000 create, start, run, shutdown cycles with events left queued", false},
         LifeCycles,
         loaded},
        {{"load-unload", "100 loads and unloads of the library, with a module run each time, leave no handle open",
          false},
         LoadUnload,
         loaded},
        {{"file-name-pins", "file-name pins play a short WAV, a truncated one and a missing file", false},
         FileNamePins,
         loaded},
    };
    // The returned reference stays valid for the program's life.
    return table;
}

// A linear search by exact name over all rows; the first match wins, and it is null when none
// matches. The pointer addresses the static table, so it never dangles.
const CheckEntry* FindEntry(const std::string& name) {
    for (const CheckEntry& entry : CheckTable())
        if (name == entry.info.name) return &entry;
    return nullptr;
}

}  // namespace tbhost
