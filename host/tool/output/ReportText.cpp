/*
 * Makes report texts parse as UTF-8. WellFormed walks a text one sequence at a time: it copies
 * each well-formed UTF-8 sequence that SequenceLength measures and turns every other byte into
 * \xNN through Escaped. The XML flavour also escapes control characters. DumpReport runs MakeUtf8
 * over a whole JSON value before dumping it.
 */
#include "host/tool/output/ReportText.h"

#include <cstdio>

namespace tbtool {

namespace {

// The length of the well-formed UTF-8 sequence at `at` (no overlong forms,
// no surrogates, nothing past U+10FFFF), or 0.
size_t SequenceLength(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const size_t left = text.size() - at;
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    size_t length = 0;
    // The E0 and F0 leads raise the low end to exclude overlong forms. ED lowers the top to
    // exclude surrogates, and F4 lowers it to stop at U+10FFFF. Bytes after the second keep the
    // full 80 to BF range.
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the text's end counts as malformed. E2 82 at the end becomes \xE2\x82:
    // the 82 is measured again on its own and is no lead either.
    if (left < length || byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

std::string Escaped(unsigned char byte) {
    // Four characters and the terminator; byte 0xFF gives "\xFF".
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    return text;
}

std::string WellFormed(const std::string& text, bool xml) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        const size_t length = SequenceLength(text, at);
        // Bytes below 0x20 always measure 1, so escaping them advances one byte, as for a
        // malformed byte.
        const bool xml_cannot_hold = xml && lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r';
        if (length == 0 || xml_cannot_hold) {
            out += Escaped(lead);
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

void MakeUtf8(nlohmann::json* value) {
    if (value->is_string()) {
        *value = Utf8ForJson(value->get_ref<const std::string&>());
    } else if (value->is_structured()) {
        for (auto& element : *value) MakeUtf8(&element);
    }
}

}  // namespace

std::string Utf8ForJson(const std::string& text) {
    return WellFormed(text, false);
}

std::string Utf8ForXml(const std::string& text) {
    return WellFormed(text, true);
}

// Taken by value, so the caller's report keeps its bytes. nlohmann's dump throws on invalid UTF-8
// by default, hence the pass first.
std::string DumpReport(nlohmann::json report) {
    MakeUtf8(&report);
    return report.dump(2);
}

}  // namespace tbtool
