/*
 * Turns a patch file's TOML into a PatchFile. ParsePatch parses the text, and ReadPatch reads the
 * root keys and then each [[module]], [[wire]] and [[record]] through TableReader. TableReader
 * refuses unknown keys on construction and reads typed values together with their lines. Every
 * failure becomes a PatchError at a line of the file, and TOML syntax errors are caught and
 * rethrown the same way.
 */
#include "host/tool/patch/PatchFile.h"

#include "host/tool/render/Suggest.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace tbtool {

namespace {

int64_t LineOf(const toml::node& node) {
    return static_cast<int64_t>(node.source().begin.line);
}

// Reads one kind of table: every key must be one it knows.
class TableReader {
public:
    TableReader(const PatchFile& patch, const toml::table& table, std::string what, std::vector<std::string> keys)
        : m_patch(patch), m_table(table), m_what(std::move(what)), m_keys(std::move(keys)) {
        // Unknown keys are refused before any value is read. For example, "nmae" in [[module]]
        // gets a did-you-mean and the full key list.
        for (const auto& entry : table) {
            const std::string key(entry.first.str());
            if (std::find(m_keys.begin(), m_keys.end(), key) != m_keys.end()) continue;
            throw m_patch.Error(static_cast<int64_t>(entry.first.source().begin.line),
                                "unknown key \"" + key + "\" in " + m_what + DidYouMean(key, m_keys) +
                                    "; the keys are " + Listed(m_keys, ""));
        }
    }

    int64_t Line() const { return LineOf(m_table); }
    const toml::node* Find(const char* key) const { return m_table.get(key); }

    PatchText Text(const char* key, bool required) const {
        const toml::node* node = Find(key);
        if (node == nullptr) {
            if (required) throw m_patch.Error(Line(), m_what + " needs " + key + " = \"...\"");
            return PatchText();
        }
        if (!node->is_string()) throw m_patch.Error(LineOf(*node), std::string(key) + " takes a text in quotes");
        return PatchText{*node->value<std::string>(), LineOf(*node)};
    }

    int64_t Integer(const char* key, int64_t fallback, int64_t lowest, int64_t highest) const {
        const toml::node* node = Find(key);
        if (node == nullptr) return fallback;
        // value_exact accepts only TOML integers, so rate = 48000.0 is refused rather than
        // truncated.
        const auto value = node->value_exact<int64_t>();
        if (!value || *value < lowest || *value > highest)
            throw m_patch.Error(LineOf(*node), std::string(key) + " takes a whole number from " +
                                                   std::to_string(lowest) + " to " + std::to_string(highest));
        return *value;
    }

    // A text, or an array of texts.
    std::vector<PatchText> Texts(const char* key) const {
        std::vector<PatchText> texts;
        const toml::node* node = Find(key);
        if (node == nullptr) return texts;
        // A single string becomes a one-element list. An empty array yields no texts and is left
        // to the caller to refuse.
        if (node->is_string()) return {PatchText{*node->value<std::string>(), LineOf(*node)}};
        const toml::array* array = node->as_array();
        if (array == nullptr) throw m_patch.Error(LineOf(*node), std::string(key) + " takes a text or [\"...\", ...]");
        for (const toml::node& element : *array) {
            if (!element.is_string()) throw m_patch.Error(LineOf(element), std::string(key) + " takes texts in quotes");
            texts.push_back({*element.value<std::string>(), LineOf(element)});
        }
        return texts;
    }

    // { PIN = VALUE, ... } as "PIN=VALUE" texts; numbers and on/off
    // may go without quotes.
    std::vector<PatchText> Assignments(const char* key) const {
        std::vector<PatchText> texts;
        const toml::node* node = Find(key);
        if (node == nullptr) return texts;
        const toml::table* table = node->as_table();
        if (table == nullptr)
            throw m_patch.Error(LineOf(*node), std::string(key) + " takes a table: " + key + " = { PIN = \"VALUE\" }");
        // Each entry keeps the line of its value; set = { Gain = 0.5 } gives "Gain=0.5".
        for (const auto& entry : *table)
            texts.push_back(
                {std::string(entry.first.str()) + "=" + ValueText(entry.second, key), LineOf(entry.second)});
        return texts;
    }

private:
    std::string ValueText(const toml::node& node, const char* key) const {
        // Tried in order: text, integer, bool, then float, so true becomes "on" and 3 stays "3".
        if (const auto text = node.value_exact<std::string>()) return *text;
        if (const auto integer = node.value_exact<int64_t>()) return std::to_string(*integer);
        if (const auto flag = node.value_exact<bool>()) return *flag ? "on" : "off";
        if (const auto number = node.value_exact<double>()) {
            char buffer[32];
            // %.17g gives enough digits to read back the same double; 0.1 gives
            // "0.10000000000000001".
            std::snprintf(buffer, sizeof buffer, "%.17g", *number);
            return buffer;
        }
        // Arrays, tables and dates end here.
        throw m_patch.Error(LineOf(node), std::string(key) + " takes a text, a number or true/false for each pin");
    }

    const PatchFile& m_patch;
    const toml::table& m_table;
    std::string m_what;
    std::vector<std::string> m_keys;
};

PinReference ReadPinReference(const PatchFile& patch, const PatchText& text) {
    // Splits at the first dot. Instance names hold no dot, so "mix.Out.L" names instance "mix" and
    // pin "Out.L".
    const size_t dot = text.text.find('.');
    // ".Out", "gate." and "gate" are refused.
    if (dot == std::string::npos || dot == 0 || dot + 1 == text.text.size())
        throw patch.Error(text.line, "\"" + text.text + "\" names no pin; write INSTANCE.PIN, as \"gate.Output\"");
    return PinReference{text.text.substr(0, dot), text.text.substr(dot + 1), text.line};
}

std::vector<PinReference> ReadPinReferences(const PatchFile& patch, const TableReader& table, const char* key) {
    std::vector<PinReference> pins;
    for (const PatchText& text : table.Texts(key)) pins.push_back(ReadPinReference(patch, text));
    // An empty array is also refused here, at the table's line.
    if (pins.empty()) throw patch.Error(table.Line(), std::string(key) + " needs one pin or more, as \"gate.Output\"");
    return pins;
}

// Each element of an array of tables ([[module]], [[wire]], [[record]]).
template <typename ReadOne>
void ForEachTable(const PatchFile& patch, const toml::table& root, const char* key, ReadOne read_one) {
    const toml::node* node = root.get(key);
    if (node == nullptr) return;
    const toml::array* array = node->as_array();
    // A single [module] table or a plain array is refused. Past this check every element is a
    // table, so as_table never gives null below.
    if (array == nullptr || !array->is_array_of_tables())
        throw patch.Error(LineOf(*node), std::string(key) + " is a list of tables: write each as [[" + key + "]]");
    for (const toml::node& element : *array) read_one(*element.as_table());
}

PatchFileInstance ReadInstance(const PatchFile& patch, const toml::table& table) {
    const TableReader reader(patch, table, "[[module]]",
                             {"name", "library", "set", "steps", "audio", "midi", "connect", "add_pins"});
    PatchFileInstance instance;
    instance.line = reader.Line();
    instance.name = reader.Text("name", true);
    // No dot is allowed because ReadPinReference splits pin references at the first one.
    if (instance.name.text.empty() || instance.name.text.find('.') != std::string::npos)
        throw patch.Error(instance.name.line,
                          "an instance name is not empty and holds no \".\" (wires name pins as "
                          "INSTANCE.PIN)");
    instance.library = reader.Text("library", true);
    instance.set = reader.Assignments("set");
    instance.steps = reader.Texts("steps");
    instance.audio = reader.Assignments("audio");
    instance.midi = reader.Assignments("midi");
    instance.connect = reader.Texts("connect");
    instance.add_pins = static_cast<int32_t>(reader.Integer("add_pins", 0, 0, 1000));
    return instance;
}

void ReadPatch(PatchFile* patch, const toml::table& root) {
    const TableReader reader(*patch, root, "the patch", {"rate", "block", "length", "module", "wire", "record"});
    // The current value serves as the default: 48000 as PatchFile sets it. block ranges from 1 to
    // 1048576.
    patch->rate = static_cast<int32_t>(reader.Integer("rate", patch->rate, 1, 1000000));
    patch->block = static_cast<int32_t>(reader.Integer("block", patch->block, 1, 1 << 20));
    // length = 96000 is stored as the text "96000" at its line. Any other value must be a text
    // such as "auto", or Text refuses it.
    if (const toml::node* length = reader.Find("length")) {
        if (const auto samples = length->value_exact<int64_t>())
            patch->length = PatchText{std::to_string(*samples), LineOf(*length)};
        else
            patch->length = reader.Text("length", false);
    }
    // Kinds are read in this order, so a bad [[wire]] is reported before a bad [[record]] even
    // when the record comes first in the file.
    ForEachTable(*patch, root, "module",
                 [&](const toml::table& table) { patch->instances.push_back(ReadInstance(*patch, table)); });
    ForEachTable(*patch, root, "wire", [&](const toml::table& table) {
        const TableReader wire(*patch, table, "[[wire]]", {"from", "to"});
        const std::vector<PinReference> from = ReadPinReferences(*patch, wire, "from");
        // from takes exactly one pin; to may list several.
        if (from.size() != 1)
            throw patch->Error(wire.Line(), "a wire runs from one output; give each its own [[wire]]");
        patch->wires.push_back(PatchFileWire{from[0], ReadPinReferences(*patch, wire, "to"), wire.Line()});
    });
    ForEachTable(*patch, root, "record", [&](const toml::table& table) {
        const TableReader record(*patch, table, "[[record]]", {"pins", "file"});
        patch->records.push_back(
            PatchFileRecord{ReadPinReferences(*patch, record, "pins"), record.Text("file", true), record.Line()});
    });
    if (patch->instances.empty()) throw patch->Error(1, "the patch has no [[module]]; add one");
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "patches/a.toml" gives "patches", "/a.toml" gives "/", and "a.toml" gives ".".
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

std::string Listed(const std::vector<std::string>& names, const std::string& quote) {
    std::string text;
    // No names give an empty text; with quote "\"", names a and b give "a", "b" in quotes.
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + quote + name + quote;
    return text;
}

std::string PatchFile::Resolve(const std::string& relative) const {
    // Empty and absolute paths stay as written, and so does any path when the patch sits in the
    // current folder. "in.wav" from patches/a.toml becomes patches/in.wav.
    if (relative.empty() || relative[0] == '/' || directory == ".") return relative;
    return directory + "/" + relative;
}

PatchFile ParsePatch(const std::string& text, const std::string& path) {
    PatchFile patch;
    patch.path = path;
    patch.directory = DirectoryOf(path);
    // Only toml::parse_error is caught; PatchErrors thrown by ReadPatch pass through unchanged.
    try {
        const toml::table root = toml::parse(text, path);
        ReadPatch(&patch, root);
    } catch (const toml::parse_error& e) {
        throw patch.Error(static_cast<int64_t>(e.source().begin.line),
                          std::string(e.description()) + "; the file must be TOML (key = value, [[module]] tables)");
    }
    return patch;
}

PatchFile ReadPatchFile(const std::string& path) {
    // The whole file is read as bytes. An unreadable file is a plain UsageError without a line,
    // since nothing has been parsed yet.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError("cannot read the patch file " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return ParsePatch(text.str(), path);
}

}  // namespace tbtool
