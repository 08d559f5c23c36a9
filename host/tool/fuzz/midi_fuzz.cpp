// libFuzzer target: any bytes as a Standard MIDI File. Reading either gives
// messages or throws MidiFileError; what it gives is in time order, made of
// whole messages, and survives a write and a read at the same samples.
#include "host/tool/render/MidiFile.h"

#include <cstdlib>
#include <sstream>
#include <string>

namespace {

void CheckTimeline(const tbtool::MidiTimeline& timeline) {
    int64_t last = 0;
    for (const tbtool::TimedMidi& m : timeline.messages) {
        const int status = m.word & 0xFF;
        if (m.sample < last || status < 0x80 || status == 0xF0 || status == 0xF7 || (m.word & 0x00808000) != 0)
            std::abort();
        last = m.sample;
    }
    if (!timeline.messages.empty() && timeline.end_sample < last) std::abort();
}

void CheckRoundTrip(const tbtool::MidiTimeline& timeline, int32_t rate) {
    std::stringstream file;
    if (tbtool::WriteMidi(file, {timeline.messages}, rate) != 0) std::abort();
    const tbtool::MidiTimeline back = tbtool::ReadMidi(file, "round trip", rate);
    if (back.messages.size() != timeline.messages.size()) std::abort();
    for (size_t i = 0; i < back.messages.size(); ++i)
        if (back.messages[i].sample != timeline.messages[i].sample ||
            back.messages[i].word != timeline.messages[i].word)
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (int32_t rate : {44100, 96000}) {
        std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
        try {
            const tbtool::MidiTimeline timeline = tbtool::ReadMidi(in, "fuzz input", rate);
            CheckTimeline(timeline);
            // Renders stop within the 32-bit sample clock; so do the files they write.
            if (timeline.end_sample < (int64_t{1} << 32)) CheckRoundTrip(timeline, rate);
        } catch (const tbtool::MidiFileError&) {
        }
    }
    return 0;
}
