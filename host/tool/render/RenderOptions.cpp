/*
 * Turns render's option texts into values and checks the files they name before any module runs.
 * Each parser either answers a value or throws std::runtime_error with a message that names the
 * option and shows the expected spelling; ParseLevel and ParseClockTime answer false instead and
 * leave the message to their callers. ParseTime takes three spellings, a bare sample count, a
 * clock time or a run of numbers with units, and turns seconds into samples at the given rate.
 */
#include "host/tool/render/RenderOptions.h"

#include "host/hosting/PinText.h"
#include "host/tool/render/MediaFiles.h"
#include "host/tool/render/RenderPlan.h"
#include "reelix/WavFile.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <sys/stat.h>

namespace tbtool {

std::pair<std::string, std::string> SplitAssignment(const std::string& text, const char* option) {
    // Splits at the first '=', so the value may hold more: "a=b=c" gives pin "a" and value "b=c";
    // an empty pin is refused, an empty value is not.
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        throw std::runtime_error(std::string(option) + " takes PIN=VALUE, not \"" + text + "\"");
    return {text.substr(0, equals), text.substr(equals + 1)};
}

AudioSource ParseAudioSource(const std::string& text) {
    const auto parts = SplitAssignment(text, "--audio");
    AudioSource source{parts.first, parts.second};
    const size_t hash = source.path.rfind('#');
    // The last '#' splits only when what follows parses as an integer, so "x.wav#2" reads channel
    // 1 (given from 1, kept from 0) and "a#b.wav" stays a whole path.
    if (hash != std::string::npos && tbhost::ParseInteger(source.path.substr(hash + 1), &source.channel)) {
        source.path = source.path.substr(0, hash);
        source.channel -= 1;
        source.channel_given = true;
    }
    return source;
}

int32_t RateOfAudioFiles(const std::vector<std::string>& audio) {
    int32_t rate = 0;
    std::string first;
    for (const std::string& text : audio) {
        const AudioSource source = ParseAudioSource(text);
        // Every file is opened to read its rate, and each must match the one before it, so the
        // first mismatch names both files.
        const int32_t file_rate = AudioReader(source.path, 0).SampleRate();
        if (rate != 0 && file_rate != rate)
            throw std::runtime_error("--rate auto: " + first + " is recorded at " + std::to_string(rate) + " Hz and " +
                                     source.path + " at " + std::to_string(file_rate) +
                                     " Hz; give a rate, with --resample");
        rate = file_rate;
        first = source.path;
    }
    // No --audio files leave rate at 0.
    if (rate == 0) throw std::runtime_error("--rate auto takes the rate of the --audio files; give one, or a rate");
    return rate;
}

bool ParseLevel(const std::string& text, float* level) {
    double number = 0.0;
    // "raw:0.5" gives 0.5 as it stands; otherwise the number is volts, so "5V" and "5" both give
    // 0.5 and "-10v" gives -1.0.
    if (text.compare(0, 4, "raw:") == 0) {
        if (!tbhost::ParseNumber(text.substr(4), &number)) return false;
        *level = static_cast<float>(number);
        return true;
    }
    std::string volts = text;
    if (!volts.empty() && (volts.back() == 'V' || volts.back() == 'v')) volts.pop_back();
    if (!tbhost::ParseNumber(volts, &number)) return false;
    *level = static_cast<float>(number / 10.0);
    return true;
}

void CheckNamedFile(const TBPinInfo& pin, size_t index, const std::string& path) {
    const std::string where = "the file " + path + " given to " + PinLabel(pin, index);
    struct stat info;
    // Checks run in order: existence, regular file, readability, and, only for a pin whose
    // datatype_extra is "wav", the WAV reader.
    if (path.empty() || stat(path.c_str(), &info) != 0) throw std::runtime_error(where + " does not exist");
    if (!S_ISREG(info.st_mode)) throw std::runtime_error(where + " is no regular file");
    if (!std::ifstream(path, std::ios::binary)) throw std::runtime_error(where + " cannot be read");
    if (pin.datatype_extra == nullptr || std::string(pin.datatype_extra) != "wav") return;
    WavFile wav;
    switch (wav.open(path.c_str())) {
    case wav_ok: return;
    case wav_not_riff_wave: throw std::runtime_error(where + " is no WAV file (no RIFF/WAVE header)");
    case wav_bad_format: {
        int32_t channels = 0;
        const std::string found = DescribeAudioFormat(path, &channels);
        // sox keeps the channels it is not told to change, and writes more
        // than two behind an extensible header the module does not read.
        const std::string convert =
            std::string("sox IN -b 16 -e signed-integer") + (channels > 2 ? " -c 2" : "") + " OUT.wav";
        throw std::runtime_error(
            where + " is no 16-bit PCM WAV of one or two channels, the only kind the module plays" +
            (found.empty() ? std::string() : "; it holds " + found) + ": convert it, as with " + convert);
    }
    default: throw std::runtime_error(where + " has a broken chunk layout");
    }
}

void RefuseOtherAudioFormats(const std::string& path) {
    const size_t dot = path.rfind('.');
    // The extension follows the last dot and is compared in lower case, so "Out.FLAC" is refused
    // and a name without a dot passes.
    std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* other : {"flac", "ogg", "oga", "opus", "mp3", "aif", "aiff", "aifc", "au", "snd", "caf", "w64"})
        if (extension == other)
            throw std::runtime_error("-o " + path +
                                     ": tbhost writes WAV files only; name the file .wav and convert "
                                     "it afterwards (sox out.wav out." +
                                     extension + ")");
}

namespace {

// "1:30" (minutes and seconds) or "1:02:03.5" (hours, minutes, seconds);
// only the seconds take a fraction, and a part after the first is below 60.
bool ParseClockTime(const std::string& text, double* seconds) {
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        const size_t colon = text.find(':', start);
        // Splits on every colon; a trailing or doubled colon leaves an empty part, which the
        // checks below refuse.
        parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (parts.size() < 2 || parts.size() > 3) return false;
    double total = 0.0;
    for (size_t i = 0; i < parts.size(); ++i) {
        // Only the last part may carry a decimal point; the first part has no 60 limit, so "90:00"
        // is 5400 seconds.
        const char* digits = i + 1 == parts.size() ? "0123456789." : "0123456789";
        double value = 0.0;
        if (parts[i].empty() || parts[i].find_first_not_of(digits) != std::string::npos ||
            !tbhost::ParseNumber(parts[i], &value) || (i > 0 && value >= 60.0))
            return false;
        // Parts accumulate in base 60: "1:02:03.5" is ((1 * 60) + 2) * 60 + 3.5 = 3723.5 seconds.
        total = total * 60.0 + value;
    }
    *seconds = total;
    return true;
}

}  // namespace

int64_t ParseTime(const std::string& text, int32_t sample_rate) {
    // Far beyond the 32-bit clock at every rate the tool accepts, so that
    // such a length is refused for what it is, and inside 64 bits.
    const double kLongestSeconds = 1e12;
    const std::string bad = "time \"" + text +
                            "\" does not parse; give seconds (2s, 1m30s, 1h, 1:30, 1:02:03), "
                            "milliseconds (250ms) or a count of samples (a bare number)";
    // A bare run of digits is already a count of samples and is not scaled by the rate; at most 18
    // digits keeps std::stoll within 64 bits.
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
        if (text.size() > 18) throw std::runtime_error(bad);
        return std::stoll(text);
    }
    double clock_seconds = 0.0;
    if (text.find(':') != std::string::npos) {
        if (!ParseClockTime(text, &clock_seconds) || clock_seconds > kLongestSeconds) throw std::runtime_error(bad);
        // At 48000 Hz, "1:30" gives 90 * 48000 = 4320000 samples.
        return std::llround(clock_seconds * sample_rate);
    }
    // Parts such as "1h", "30m", "2.5s" and "250ms", largest unit first.
    const struct {
        const char* suffix;
        double seconds;
    } units[] = {{"h", 3600.0}, {"ms", 0.001}, {"m", 60.0}, {"s", 1.0}};
    double seconds = 0.0;
    size_t at = 0;
    // Each unit must be smaller than the one before, so "1m30s" passes while "30s1m" and "1s1s"
    // are refused.
    double last_unit = 1e9;
    while (at < text.size()) {
        const size_t number_end = text.find_first_not_of("0123456789.", at);
        // A number with no unit after it, such as "2.5", reaches npos and is refused; a fractional
        // count of samples is no spelling.
        if (number_end == at || number_end == std::string::npos) throw std::runtime_error(bad);
        double number = 0.0;
        if (!tbhost::ParseNumber(text.substr(at, number_end - at), &number)) throw std::runtime_error(bad);
        bool matched = false;
        // Units are tried in table order, and "ms" precedes "m" so that "250ms" is not read as 250
        // minutes followed by a stray "s".
        for (const auto& unit : units) {
            const size_t n = std::strlen(unit.suffix);
            if (text.compare(number_end, n, unit.suffix) != 0) continue;
            if (unit.seconds >= last_unit) throw std::runtime_error(bad);
            seconds += number * unit.seconds;
            last_unit = unit.seconds;
            at = number_end + n;
            matched = true;
            break;
        }
        if (!matched) throw std::runtime_error(bad);
    }
    // The empty text never enters the loop, so it is refused here.
    if (text.empty() || seconds > kLongestSeconds) throw std::runtime_error(bad);
    // "250ms" at 44100 Hz gives 0.25 * 44100 = 11025 samples; "1m30s" at 48000 Hz gives 4320000.
    return std::llround(seconds * sample_rate);
}

}  // namespace tbtool
