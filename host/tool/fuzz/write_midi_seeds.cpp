// Seed files for the MIDI reader's fuzzer: files of the tool's own writer,
// and hand-made ones with running status, SMPTE timing, a tempo change, a
// system exclusive message and a track without End-of-Track.
#include "host/tool/render/MidiFile.h"

#include <fstream>
#include <string>

namespace {

void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Chunk(const char* type, const std::string& body) {
    std::string chunk(type, 4);
    for (int i = 3; i >= 0; --i) chunk.push_back(static_cast<char>((body.size() >> (8 * i)) & 0xFF));
    return chunk + body;
}

std::string Header(int format, int tracks, int division_high, int division_low) {
    return Chunk("MThd", std::string{0, static_cast<char>(format), 0, static_cast<char>(tracks),
                                     static_cast<char>(division_high), static_cast<char>(division_low)});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    std::ofstream written(dir + "/written.mid", std::ios::binary);
    tbtool::WriteMidi(written, {{{0, 0x643C90}, {1, 0x003C80}, {480, 0x07B0}, {100000, 0x2040E3}}, {{5, 0x12C1}}},
                      48000);
    using std::string;
    const string running = string("\x00\x90\x3C\x64\x10\x3E\x64\x10\x3C\x00", 10) + string("\x00\xFF\x2F\x00", 4);
    Write(dir + "/running_status.mid", Header(0, 1, 0x01, 0xE0) + Chunk("MTrk", running));
    Write(dir + "/smpte.mid", Header(0, 1, 0xE7, 0x28) + Chunk("MTrk", running));  // 25 frames, 40 ticks
    const string tempo = string("\x00\xFF\x51\x03\x07\xA1\x20\x60\x90\x40\x40\x00\xFF\x51\x03\x0F\x42\x40", 18) +
                         string("\x60\x80\x40\x00\x00\xF0\x03\x43\x12\xF7", 10);
    Write(dir + "/tempo_no_end.mid", Header(1, 2, 0x00, 0x60) + Chunk("MTrk", tempo) + Chunk("MTrk", running));
    return 0;
}
