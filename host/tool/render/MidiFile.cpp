#include "host/tool/render/MidiFile.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <numeric>

namespace tbtool {

namespace {

const int64_t kMicrosecondsPerSecond = 1000000;
const int32_t kDefaultTempo = 500000;  // microseconds per quarter note, until a tempo event
const int32_t kLargestDivision = 0x7FFF;
const int64_t kLargestDelta = 0x0FFFFFFF;  // four bytes of a variable-length quantity
// Times are kept up to here, far past any 32-bit sample clock at any rate;
// later events are beyond every render.
const int64_t kNeverSeconds = 1000000000000LL;

// Bytes from the stream, each counted, so that an error can say where.
class ByteSource {
public:
    ByteSource(std::istream& in, const std::string& name) : m_in(in), m_name(name) {}

    bool AtEnd() { return m_in.peek() == std::char_traits<char>::eof(); }
    int64_t Offset() const { return m_offset; }

    uint8_t Byte(const char* what) {
        const int c = m_in.get();
        if (c == std::char_traits<char>::eof()) FailAt("the file ends inside " + std::string(what), m_offset);
        ++m_offset;
        return static_cast<uint8_t>(c);
    }
    uint32_t BigEndian(int bytes, const char* what) {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) value = value << 8 | Byte(what);
        return value;
    }
    void Skip(int64_t count, const char* what) {
        for (; count > 0; --count) Byte(what);
    }
    // At the byte read last, its offset counted from 0.
    [[noreturn]] void Fail(const std::string& reason) const { FailAt(reason, m_offset > 0 ? m_offset - 1 : 0); }

private:
    [[noreturn]] void FailAt(const std::string& reason, int64_t offset) const {
        throw MidiFileError(m_name + ": " + reason + " (at byte offset " + std::to_string(offset) + ")");
    }

    std::istream& m_in;
    const std::string& m_name;
    int64_t m_offset = 0;
};

// An exact time: whole seconds and a fraction of them in units of 1/denominator.
struct ExactTime {
    int64_t seconds = 0;
    int64_t fraction = 0;
};

// How long one tick lasts: `numerator` / `denominator` seconds. Tick
// timing divides a quarter note (whose length the tempo gives); SMPTE
// timing divides a frame of 24, 25, 29.97 or 30 frames a second.
struct TickLength {
    int64_t numerator;
    int64_t denominator;

    ExactTime After(ExactTime t, int64_t ticks) const {
        const int64_t whole = ticks / denominator;
        const int64_t rest = ticks % denominator;  // below 2^35; numerator below 2^24
        if (whole > 0 && whole > (kNeverSeconds - t.seconds) / numerator) return ExactTime{kNeverSeconds, 0};
        t.seconds += whole * numerator;
        t.fraction += rest * numerator;
        t.seconds += t.fraction / denominator;
        t.fraction %= denominator;
        return t.seconds >= kNeverSeconds ? ExactTime{kNeverSeconds, 0} : t;
    }
    int64_t Sample(const ExactTime& t, int32_t rate) const {
        return t.seconds * rate + (2 * t.fraction * rate + denominator) / (2 * denominator);
    }
};

struct TickedEvent {
    int64_t tick;
    int32_t word;
    int32_t tempo;  // a tempo change when word is 0
};

// Reads a variable-length quantity: at most four bytes, seven bits each.
int64_t ReadQuantity(ByteSource& in, const char* what) {
    int64_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t byte = in.Byte(what);
        value = value << 7 | (byte & 0x7F);
        if ((byte & 0x80) == 0) return value;
    }
    in.Fail(std::string("a variable-length number in ") + what + " runs past four bytes");
}

int DataBytes(uint8_t status) {
    const int kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// Bytes of a system common or real-time message (status F1 to FF, F7
// aside), which a file carries as an escape: F7, its length, its bytes.
// 0 for the start and end of a system exclusive message.
int SystemMessageLength(int status) {
    switch (status) {
    case 0xF0:
    case 0xF7: return 0;
    case 0xF2: return 3;
    case 0xF1:
    case 0xF3: return 2;
    default: return 1;
    }
}

// An escape holding one whole system message becomes that message; any
// other escape or system exclusive message is skipped and counted.
void ReadEscape(ByteSource& in, uint8_t status, int64_t size, const std::string& where,
                std::vector<TickedEvent>* events, int64_t tick, int64_t* left_out) {
    if (status == 0xF7 && size >= 1 && size <= 3) {
        int32_t word = 0;
        for (int b = 0; b < size; ++b) word |= in.Byte(where.c_str()) << (8 * b);
        const int first = word & 0xFF;
        const bool data_ok = (word & 0x808000) == 0;
        if (first > 0xF0 && SystemMessageLength(first) == size && data_ok) {
            events->push_back({tick, word, 0});
            return;
        }
    } else {
        in.Skip(size, where.c_str());
    }
    ++*left_out;
}

// One MTrk chunk of `length` bytes, its events appended with absolute ticks.
void ReadTrack(ByteSource& in, int64_t length, int track, std::vector<TickedEvent>* events, int64_t* end_tick,
               MidiTimeline* timeline) {
    const std::string where = "track " + std::to_string(track);
    const int64_t end = in.Offset() + length;
    int64_t tick = 0;
    uint8_t running = 0;
    uint8_t last_channel_status = 0;  // kept across the meta and system exclusive events that cancel `running`
    while (in.Offset() < end) {
        tick += ReadQuantity(in, where.c_str());
        uint8_t status = in.Byte(where.c_str());
        uint8_t first = 0;
        bool have_first = false;
        if (status < 0x80) {
            if (running == 0 && last_channel_status == 0)
                in.Fail(where + " has a data byte where an event begins, with no status to repeat");
            if (running == 0) {
                running = last_channel_status;
                ++timeline->running_status_resumed;
            }
            first = status;
            have_first = true;
            status = running;
        }
        if (status == 0xFF) {
            const uint8_t type = in.Byte(where.c_str());
            const int64_t size = ReadQuantity(in, where.c_str());
            if (in.Offset() + size > end) in.Fail(where + " has a meta event running past the track's end");
            if (type == 0x2F) {
                in.Skip(end - in.Offset(), where.c_str());
                break;
            }
            if (type == 0x51) {
                if (size != 3) in.Fail(where + " has a tempo event of " + std::to_string(size) + " bytes, not 3");
                const int32_t tempo = static_cast<int32_t>(in.BigEndian(3, where.c_str()));
                // Every later event would fall on the tempo's tick.
                if (tempo == 0) in.Fail(where + " has a tempo of 0 microseconds per quarter note");
                events->push_back({tick, 0, tempo});
            } else {
                in.Skip(size, where.c_str());
            }
            running = 0;
        } else if (status == 0xF0 || status == 0xF7) {
            const int64_t size = ReadQuantity(in, where.c_str());
            if (in.Offset() + size > end)
                in.Fail(where + " has a system exclusive message running past the track's end");
            ReadEscape(in, status, size, where, events, tick, &timeline->left_out);
            running = 0;
        } else if (status >= 0xF0) {
            in.Fail(where + " holds status byte " + std::to_string(status) + ", which a file does not carry");
        } else {
            int32_t word = status;
            for (int b = 0; b < DataBytes(status); ++b) {
                const uint8_t data = b == 0 && have_first ? first : in.Byte(where.c_str());
                if (data >= 0x80) in.Fail(where + " has a status byte where a data byte belongs");
                word |= data << (8 * (b + 1));
            }
            running = status;
            last_channel_status = status;
            events->push_back({tick, word, 0});
        }
        if (in.Offset() > end) in.Fail(where + " has an event running past the track's end");
    }
    *end_tick = std::max(*end_tick, tick);
}

}  // namespace

MidiTimeline ReadMidi(std::istream& stream, const std::string& name, int32_t sample_rate) {
    if (sample_rate <= 0 || sample_rate > kHighestMidiRate)
        throw MidiFileError(name + ": no MIDI times at a sample rate of " + std::to_string(sample_rate));
    ByteSource in(stream, name);
    if (in.BigEndian(4, "the header") != 0x4D546864) in.Fail("not a Standard MIDI File (no MThd header)");
    const uint32_t header_length = in.BigEndian(4, "the header");
    if (header_length < 6) in.Fail("the header is " + std::to_string(header_length) + " bytes long, not 6");
    const uint32_t format = in.BigEndian(2, "the header");
    const uint32_t tracks = in.BigEndian(2, "the header");
    const uint32_t division = in.BigEndian(2, "the header");
    in.Skip(static_cast<int64_t>(header_length) - 6, "the header");
    if (format == 2)
        in.Fail("format 2 holds independent sequences without a common time line; give a file of format 0 or 1");
    if (format > 2) in.Fail("format " + std::to_string(format) + " is no Standard MIDI File format");
    TickLength tick_length{kDefaultTempo, 0};
    const bool smpte = (division & 0x8000) != 0;
    if (smpte) {
        const int frames = 256 - static_cast<int>(division >> 8);
        const int64_t per_frame = division & 0xFF;
        if ((frames != 24 && frames != 25 && frames != 29 && frames != 30) || per_frame == 0)
            in.Fail("SMPTE timing of " + std::to_string(frames) + " frames and " + std::to_string(per_frame) +
                    " ticks a frame is not one of 24, 25, 29.97 or 30 frames a second");
        tick_length = frames == 29 ? TickLength{1001, 30000 * per_frame} : TickLength{1, frames * per_frame};
    } else {
        if (division == 0) in.Fail("the header gives 0 ticks per quarter note");
        tick_length.denominator = static_cast<int64_t>(division) * kMicrosecondsPerSecond;
    }

    std::vector<TickedEvent> events;
    MidiTimeline timeline;
    int64_t end_tick = 0;
    for (uint32_t track = 1; track <= tracks;) {
        if (in.AtEnd())
            in.Fail("the header announces " + std::to_string(tracks) + " tracks, the file holds " +
                    std::to_string(track - 1));
        const uint32_t type = in.BigEndian(4, "a chunk header");
        const int64_t length = in.BigEndian(4, "a chunk header");
        if (type != 0x4D54726B) {  // chunks other than MTrk are skipped, as the format asks
            in.Skip(length, "a chunk of an unknown kind");
            continue;
        }
        const size_t first = events.size();
        ReadTrack(in, length, static_cast<int>(track), &events, &end_tick, &timeline);
        // Each track comes in time order; merging keeps a stable order
        // between tracks at one tick (the earlier track first).
        std::inplace_merge(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(first), events.end(),
                           [](const TickedEvent& a, const TickedEvent& b) { return a.tick < b.tick; });
        ++track;
    }

    ExactTime now;
    int64_t now_tick = 0;
    for (const TickedEvent& e : events) {
        now = tick_length.After(now, e.tick - now_tick);
        now_tick = e.tick;
        if (e.word == 0) {
            if (!smpte) tick_length.numerator = e.tempo;
            continue;
        }
        timeline.messages.push_back({tick_length.Sample(now, sample_rate), e.word});
    }
    timeline.end_sample = tick_length.Sample(tick_length.After(now, end_tick - now_tick), sample_rate);
    return timeline;
}

MidiTimeline ReadMidiFile(const std::string& path, int32_t sample_rate) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw MidiFileError("cannot read MIDI file " + path);
    return ReadMidi(in, path, sample_rate);
}

namespace {

// A tick resolution and tempo for which one tick lasts exactly one sample:
// ticks per second = division * 10^6 / tempo = the sample rate. The tempo
// nearest 120 beats a minute is chosen, for readers that show beats.
bool ExactTiming(int32_t sample_rate, int32_t* division, int32_t* tempo) {
    int64_t best = -1;
    for (int64_t d = 1; d <= kLargestDivision; ++d) {
        if (d * kMicrosecondsPerSecond % sample_rate != 0) continue;
        const int64_t t = d * kMicrosecondsPerSecond / sample_rate;
        if (t < 1 || t > 0xFFFFFF) continue;
        if (best < 0 || std::llabs(t - kDefaultTempo) < std::llabs(best - kDefaultTempo)) {
            best = t;
            *division = static_cast<int32_t>(d);
        }
    }
    *tempo = static_cast<int32_t>(best);
    return best > 0;
}

void PutBigEndian(std::string* bytes, uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bytes->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void PutQuantity(std::string* bytes, int64_t value) {
    char groups[4];
    int n = 0;
    do {
        groups[n++] = static_cast<char>(value & 0x7F);
        value >>= 7;
    } while (value > 0);
    while (n > 1) bytes->push_back(static_cast<char>(groups[--n] | 0x80));
    bytes->push_back(groups[0]);
}

void PutTempo(std::string* track, int64_t delta, int32_t tempo) {
    PutQuantity(track, delta);
    track->append("\xFF\x51\x03", 3);
    PutBigEndian(track, static_cast<uint32_t>(tempo), 3);
}

// Bytes of the message with this status byte; 0 for a word that has no
// such form.
int MessageLength(int status) {
    if (status < 0x80) return 0;
    return status >= 0xF0 ? SystemMessageLength(status) : 1 + DataBytes(static_cast<uint8_t>(status));
}

bool DataBytesFit(int32_t word, int length) {
    for (int b = 1; b < length; ++b)
        if (((word >> (8 * b)) & 0x80) != 0) return false;
    return true;
}

}  // namespace

bool MidiTimingExists(int32_t sample_rate) {
    int32_t division = 0, tempo = 0;
    return sample_rate > 0 && sample_rate <= kHighestMidiRate && ExactTiming(sample_rate, &division, &tempo);
}

int64_t WriteMidi(std::ostream& out, const std::vector<std::vector<TimedMidi>>& tracks, int32_t sample_rate) {
    int32_t division = 0, tempo = 0;
    if (sample_rate <= 0 || sample_rate > kHighestMidiRate || !ExactTiming(sample_rate, &division, &tempo))
        throw MidiFileError("no MIDI file timing gives whole ticks at " + std::to_string(sample_rate) + " Hz");
    std::string file("MThd", 4);
    PutBigEndian(&file, 6, 4);
    PutBigEndian(&file, 1, 2);
    PutBigEndian(&file, static_cast<uint32_t>(tracks.size()), 2);
    PutBigEndian(&file, static_cast<uint32_t>(division), 2);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    int64_t unwritable = 0;
    for (const std::vector<TimedMidi>& messages : tracks) {
        std::string track;
        PutTempo(&track, 0, tempo);  // every track carries the tempo, so each stands alone
        int64_t last = 0;
        for (const TimedMidi& m : messages) {
            const int length = MessageLength(m.word & 0xFF);
            if (length == 0 || !DataBytesFit(m.word, length)) {
                ++unwritable;
                continue;
            }
            // A gap longer than one delta can hold is bridged by repeating the tempo.
            for (; m.sample - last > kLargestDelta; last += kLargestDelta) PutTempo(&track, kLargestDelta, tempo);
            PutQuantity(&track, m.sample - last);
            last = m.sample;
            if ((m.word & 0xF0) == 0xF0) {
                track.push_back('\xF7');
                track.push_back(static_cast<char>(length));
            }
            for (int b = 0; b < length; ++b) track.push_back(static_cast<char>((m.word >> (8 * b)) & 0xFF));
        }
        track.append("\x00\xFF\x2F\x00", 4);
        std::string header("MTrk", 4);
        PutBigEndian(&header, static_cast<uint32_t>(track.size()), 4);
        out.write(header.data(), static_cast<std::streamsize>(header.size()));
        out.write(track.data(), static_cast<std::streamsize>(track.size()));
    }
    out.flush();
    if (!out) throw MidiFileError("writing the MIDI file failed");
    return unwritable;
}

}  // namespace tbtool
