// The Standard MIDI File reader and writer on hand-made files: exact times
// through tempo changes and SMPTE timing, running status, and a clear error
// for every malformed file.
#include "host/tool/render/MidiFile.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using tbtool::MidiTimeline;
using tbtool::ReadMidi;

std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int v : values) bytes.push_back(static_cast<char>(v));
    return bytes;
}

std::string Chunk(const char* type, const std::string& body) {
    std::string chunk(type, 4);
    for (int i = 3; i >= 0; --i) chunk.push_back(static_cast<char>((body.size() >> (8 * i)) & 0xFF));
    return chunk + body;
}

std::string Header(int format, int tracks, int division_high, int division_low) {
    return Chunk("MThd", Bytes({0, format, 0, tracks, division_high, division_low}));
}

MidiTimeline Read(const std::string& file, int32_t rate) {
    std::istringstream in(file);
    return ReadMidi(in, "test.mid", rate);
}

const std::string kEnd = Bytes({0, 0xFF, 0x2F, 0});

}  // namespace

TEST(MidiFile, TimesAreExactThroughTempoChanges) {
    // 480 ticks a quarter; 120 beats a minute, then 60 from tick 960 on (set
    // in the first track of a format 1 file, heard by the second).
    const std::string tempo = Bytes({0x87, 0x40, 0xFF, 0x51, 3, 0x0F, 0x42, 0x40}) + kEnd;
    const std::string notes = Bytes({0, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0, 0x87, 0x40, 0x90, 62, 100}) + kEnd;
    const MidiTimeline t = Read(Header(1, 2, 0x01, 0xE0) + Chunk("MTrk", tempo) + Chunk("MTrk", notes), 44100);
    ASSERT_EQ(3u, t.messages.size());
    EXPECT_EQ(0, t.messages[0].sample);
    EXPECT_EQ(0x643C90, t.messages[0].word);
    EXPECT_EQ(22050, t.messages[1].sample);  // tick 480: half a second
    EXPECT_EQ(0x003C80, t.messages[1].word);
    EXPECT_EQ(88200, t.messages[2].sample);  // tick 1440: 1 s, then 480 ticks at 1 s a quarter
}

TEST(MidiFile, ReadsSystemMessagesFromEscapes) {
    // A timing clock and a song position as escapes; an escape that holds
    // no whole system message, and a system exclusive message, left out.
    const std::string track =
        Bytes({0, 0xF7, 1, 0xF8, 5, 0xF7, 3, 0xF2, 0x10, 0x02, 0, 0xF7, 2, 0xF8, 0x01, 0, 0xF0, 3, 0x7E, 0x01, 0xF7}) +
        kEnd;
    const MidiTimeline t = Read(Header(0, 1, 0x01, 0xE0) + Chunk("MTrk", track), 48000);
    ASSERT_EQ(2u, t.messages.size());
    EXPECT_EQ(0xF8, t.messages[0].word);
    EXPECT_EQ(0x0210F2, t.messages[1].word);
    EXPECT_EQ(2, t.left_out);
}

TEST(MidiFile, ReadsRunningStatusSmpteAndAnOpenTrackEnd) {
    // 25 frames of 40 ticks: a tick is a millisecond. No End-of-Track.
    const std::string track = Bytes({0, 0xC3, 5, 10, 7, 0x60, 0xF0, 2, 0x43, 0xF7, 0x90, 0x4E, 0x90, 60, 1});
    const MidiTimeline t = Read(Header(0, 1, 0xE7, 40) + Chunk("MTrk", track), 48000);
    ASSERT_EQ(3u, t.messages.size());
    EXPECT_EQ(0x05C3, t.messages[0].word);
    EXPECT_EQ(480, t.messages[1].sample);
    EXPECT_EQ(0x07C3, t.messages[1].word);
    EXPECT_EQ((10 + 96 + 2126) * 48, t.messages[2].sample);  // the delta 0x90 0x4E is 2126 ticks
    EXPECT_EQ(0x013C90, t.messages[2].word);
    EXPECT_EQ(1, t.left_out);
    EXPECT_EQ(t.messages[2].sample, t.end_sample);
}

// Common players keep the last channel status across a meta event, which
// the file format says cancels it; real files rely on that.
TEST(MidiFile, ResumesRunningStatusAfterAMetaEventAndCountsIt) {
    const std::string track =
        Bytes({0, 0x90, 60, 100, 0, 0xFF, 0x01, 1, 'x', 0, 62, 100, 0, 0xF0, 1, 0xF7, 0, 64, 0}) + kEnd;
    const MidiTimeline t = Read(Header(0, 1, 0x01, 0xE0) + Chunk("MTrk", track), 48000);
    ASSERT_EQ(3u, t.messages.size());
    EXPECT_EQ(0x643E90, t.messages[1].word);
    EXPECT_EQ(0x004090, t.messages[2].word);
    EXPECT_EQ(2, t.running_status_resumed);
    EXPECT_EQ(1, t.left_out);
}

// An error names the byte it stopped at by its offset from the file's start.
TEST(MidiFile, AnErrorGivesTheOffsetOfItsByteCountedFromZero) {
    // 14 header bytes, 8 chunk bytes, then delta 0 at offset 22 and the
    // stray data byte at 23.
    try {
        Read(Header(0, 1, 0x01, 0xE0) + Chunk("MTrk", Bytes({0, 0x3C, 0x40})), 48000);
        FAIL() << "a data byte with no status to repeat was read";
    } catch (const tbtool::MidiFileError& error) {
        EXPECT_NE(std::string::npos, std::string(error.what()).find("(at byte offset 23)")) << error.what();
    }
    try {
        Read("MThd", 48000);
        FAIL() << "a cut header was read";
    } catch (const tbtool::MidiFileError& error) {
        EXPECT_NE(std::string::npos, std::string(error.what()).find("(at byte offset 4)")) << error.what();
    }
}

TEST(MidiFile, RefusesMalformedFilesWithAReason) {
    const std::string header = Header(0, 1, 0x01, 0xE0);
    const struct {
        std::string file;
        const char* says;
    } cases[] = {
        {"MThd", "the file ends inside the header"},
        {Chunk("MThd", Bytes({0, 0, 0, 1})), "not 6"},
        {Header(2, 1, 0x01, 0xE0) + Chunk("MTrk", kEnd), "format 2"},
        {Header(3, 1, 0x01, 0xE0) + Chunk("MTrk", kEnd), "format 3"},
        {Header(0, 1, 0, 0) + Chunk("MTrk", kEnd), "0 ticks per quarter note"},
        {Header(0, 1, 0xE6, 40) + Chunk("MTrk", kEnd), "SMPTE timing of 26 frames"},
        {Header(0, 2, 0x01, 0xE0) + Chunk("MTrk", kEnd), "announces 2 tracks, the file holds 1"},
        {header + Chunk("MTrk", Bytes({0, 0x3C, 0x40})), "no status to repeat"},
        {header + Chunk("MTrk", Bytes({0, 0x90, 0x3C, 0x90})), "a status byte where a data byte belongs"},
        {header + Chunk("MTrk", Bytes({0, 0xF8})), "which a file does not carry"},
        {header + Chunk("MTrk", Bytes({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 1, 1})), "past four bytes"},
        {header + Chunk("MTrk", Bytes({0, 0x90, 0x3C})), "the file ends inside track 1"},
        {header + Chunk("MTrk", Bytes({0, 0xFF, 0x51, 2, 1, 1})), "tempo event of 2 bytes"},
        {header + Chunk("MTrk", Bytes({0, 0xFF, 0x51, 3, 0, 0, 0, 0x60, 0x90, 0x3C, 0x40}) + kEnd),
         "track 1 has a tempo of 0 microseconds per quarter note (at byte offset 28)"},
        {header + Chunk("MTrk", Bytes({0, 0xFF, 0x01, 9, 1, 1})), "running past the track's end"},
        {header + Chunk("MTrk", Bytes({0, 0xF0, 9, 1, 1})), "running past the track's end"},
        {header + "MTrk" + Bytes({0, 0, 1, 0}) + kEnd, "the file ends inside track 1"},
    };
    for (const auto& c : cases) {
        try {
            Read(c.file, 48000);
            ADD_FAILURE() << "accepted; expected: " << c.says;
        } catch (const tbtool::MidiFileError& e) {
            const std::string message = e.what();
            EXPECT_EQ(0u, message.find("test.mid: ")) << message;
            EXPECT_NE(std::string::npos, message.find(c.says)) << message;
        }
    }
}

TEST(MidiFile, WritesWholeTicksAndKeepsSamplesAtManyRates) {
    const std::vector<tbtool::TimedMidi> messages = {
        {0, 0x7F3C90}, {1, 0x003C80}, {2, 0x05C0}, {2, 0x2000E0},       {3, 0xF8},
        {3, 0x7F01F2}, {4, 0x05F3},   {5, 0xFF},   {300000000, 0x01B0}, {4294967295LL, 0x0190}};
    for (int32_t rate : {8000, 11025, 22050, 44100, 48000, 88200, 96000, 192000}) {
        ASSERT_TRUE(tbtool::MidiTimingExists(rate)) << rate;
        std::stringstream file;
        // Left out: a data byte above 127, and the bytes that frame a
        // system exclusive message.
        EXPECT_EQ(3, tbtool::WriteMidi(file, {messages, {{6, 0x8090}, {7, 0xF0}, {8, 0xF7}}}, rate));
        const MidiTimeline back = ReadMidi(file, "written", rate);
        ASSERT_EQ(messages.size(), back.messages.size()) << rate;
        for (size_t i = 0; i < messages.size(); ++i) {
            EXPECT_EQ(messages[i].sample, back.messages[i].sample) << rate << " " << i;
            EXPECT_EQ(messages[i].word, back.messages[i].word) << rate << " " << i;
        }
    }
    EXPECT_FALSE(tbtool::MidiTimingExists(44101));
    std::stringstream file;
    EXPECT_THROW(tbtool::WriteMidi(file, {messages}, 44101), tbtool::MidiFileError);
}
