// A patch file as written: module instances, their pin values and external
// inputs, wires, and what to record, each with the line it stands on. Only
// the file's own form is checked here (TOML syntax, known keys, value
// types); pins and libraries are checked when the patch is planned.
#pragma once

#include "host/tool/UsageError.h"

#include <stdint.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tbtool {

// An error in a patch file, with its place: "FILE:LINE: what; how to fix".
class PatchError : public UsageError {
public:
    PatchError(const std::string& file, int64_t line, const std::string& what)
        : UsageError(file + ":" + std::to_string(line) + ": " + what) {}
};

// A text of the file and the line it stands on.
struct PatchText {
    std::string text;
    int64_t line = 0;
};

// "instance.pin" in a wire or a record.
struct PinReference {
    std::string instance;
    std::string pin;
    int64_t line = 0;
};

struct PatchFileInstance {
    PatchText name;
    PatchText library;               // a module name ("reelix") or a path as written
    std::vector<PatchText> set;      // PIN=VALUE
    std::vector<PatchText> steps;    // PIN=VALUE@TIME
    std::vector<PatchText> audio;    // PIN=FILE or PIN=FILE#CHANNEL
    std::vector<PatchText> midi;     // PIN=FILE
    std::vector<PatchText> connect;  // PIN
    int32_t add_pins = 0;
    int64_t line = 0;  // the [[module]] header
};

struct PatchFileWire {
    PinReference from;
    std::vector<PinReference> to;
    int64_t line = 0;
};

struct PatchFileRecord {
    std::vector<PinReference> pins;
    PatchText file;
    int64_t line = 0;
};

struct PatchFile {
    std::string path;       // as given on the command line: every message starts with it
    std::string directory;  // relative paths in the file are taken from here
    int32_t rate = 48000;
    int32_t block = 64;
    PatchText length{"auto", 0};
    std::vector<PatchFileInstance> instances;
    std::vector<PatchFileWire> wires;
    std::vector<PatchFileRecord> records;

    PatchError Error(int64_t line, const std::string& what) const { return PatchError(path, line, what); }
    // A path of the file, taken from the patch file's directory when relative.
    std::string Resolve(const std::string& relative) const;
};

// "a, b, c" for a message, each name between `quote`s.
std::string Listed(const std::vector<std::string>& names, const std::string& quote);

// Reads and checks the file's form. Throws PatchError.
PatchFile ReadPatchFile(const std::string& path);
PatchFile ParsePatch(const std::string& text, const std::string& path);

}  // namespace tbtool
