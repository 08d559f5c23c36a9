// The player's description, pins, start-up and destruction, and its reaction
// to pin changes: a new file name, a new direction, the choice of processing
// function and the status of its outputs.
#include "FilePlayerModule.h"

#include "PlayerPins.h"

#include <cmath>
#include <initializer_list>
#include <new>

using namespace player;

namespace {

const char kAbout[] =
    "TZ Reelix V2.0\n"
    "WAV file player module\n"
    "by morvane\n"
    "https://morvane.example  morvane@morvane.example\n"
    "\n"
    "\n"
    "Simple WAV file player with gated start and stop, rewind, variable play\n"
    "position within the file, variable pitch, forward or reverse playback, and repeat.\n"
    "Inputs:\n"
    "Gate - Off/On gate mode: the file plays while the gate is above 0 volts. Trigger gate mode: a gate "
    "rising from 0 starts playback, which runs to the end of the play range, or loops with Repeat on.\n"
    "Rewind - A change from 0 to any other value moves the play position to the start of the play range "
    "(to its end in reverse), or with Rewind Mode File Pos to the File Pos input's position.\n"
    "Wave File in - The WAV file to play: 16-bit PCM, mono or stereo. A mono file plays on both outputs. "
    "A file that cannot be played gives silence.\n"
    "File Pos - Sets the play position when it changes: 0 volts is the first frame of the file, 10 volts "
    "the last. The sample at which it changes is silent. Note: This is not a scrub function.\n"
    "Start Adj - Start of the play range: 0 volts is the first frame of the file, 10 volts the last.\n"
    "End Adj - End of the play range, on the same scale; 10 volts by default, the last frame.\n"
    "Pitch - 1 volt/octave, 5 volts = normal play. A file recorded at another sample rate than the host's "
    "plays at its own speed.\n"
    "Direction - Fwd plays forward, Rev backward; a change takes effect at once.\n"
    "Repeat - On: playback loops within the play range. Off: it stops at the end of the range.\n"
    "Outputs:\n"
    "Output L - The left channel.\n"
    "Output R - The right channel; the left one again for a mono file.\n"
    "File Pos - The play position: 0 volts at the first frame of the file, 10 volts at the last.\n"
    "Parameters:\n"
    "Rewind Mode - Full: Rewind, and the loop with Repeat on, go to the start of the play range (its end "
    "in reverse), and while not playing the position is kept inside the range. File Pos: they go to the "
    "File Pos input's position.\n"
    "Gate Mode - Off/On: plays while the gate is above 0 volts. Trigger: a rising gate starts playback.";

// 1023 slots for the frames read plus one slot carrying a frame over from the previous window.
const int32_t kWindowSlots = 1024;
// 512 intervals, with one extra entry so that increment_for can read index n + 1 at the top
// interval.
const int32_t kPitchTableSize = 513;
// The pitch table's step, 10/256 octave per entry from 2^-15 up to 2^5.
const float pitch_step = 1.0f / 256.0f;

// Returns nullptr when memory runs out; ready() then keeps the module silent.
float* NewZeroedFloats(int32_t count) {
    float* values = new (std::nothrow) float[count];
    if (values != nullptr)
        for (int32_t i = 0; i < count; ++i) values[i] = 0.0f;
    return values;
}

}  // namespace

const TBModuleKind tb_module_kind = {"TZ_Reelix2", "morvane Reelix2 module ", kAbout};

tb_factory::TBModule_base* tb_new_module(TBHostCallback host, int32_t host_context) {
    // May return nullptr when memory runs out.
    return new (std::nothrow) FilePlayerModule(host, host_context);
}

FilePlayerModule::FilePlayerModule(TBHostCallback host, int32_t host_context) : TBModule_base(host, host_context) {}

FilePlayerModule::~FilePlayerModule() {
    delete reader;
    delete[] window_left;
    delete[] window_right;
    delete[] pitch_table;
}

bool FilePlayerModule::DescribePin(int32_t index, TBPinInfo* info) {
    // An index outside the table is refused before the table is read. Each entry's position in the
    // table is the index that the host asks with.
    if (index < 0 || index >= kPinCount) return false;
    const TBPinInfo pins[kPinCount] = {
        {&gate, DIR_IN, DT_AUDIO, "Gate", "0", nullptr, 0, 0},
        {&rewind, DIR_IN, DT_AUDIO, "Rewind", "0", nullptr, 0, 0},
        {&file_name_pin, DIR_IN, DT_TEXT, "Wave File in", nullptr, "wav", PIN_FLAG_FILE_NAME, 0},
        {&file_pos_in, DIR_IN, DT_AUDIO, "File Pos", "0", nullptr, 0, 0},
        {&start_adj, DIR_IN, DT_AUDIO, "Start Adj", "0", nullptr, 0, 0},
        {&end_adj, DIR_IN, DT_AUDIO, "End Adj", "10", nullptr, 0, 0},
        {&pitch, DIR_IN, DT_AUDIO, "Pitch", "5", nullptr, 0, 0},
        {&play_direction, DIR_IN, DT_ENUM, "Direction", "0", "Fwd,Rev", 0, 0},
        {&repeat, DIR_IN, DT_ENUM, "Repeat", "0", "Off,On", 0, 0},
        {&out_left, DIR_OUT, DT_AUDIO, "Output L", nullptr, nullptr, 0, 0},
        {&out_right, DIR_OUT, DT_AUDIO, "Output R", nullptr, nullptr, 0, 0},
        {&file_pos_out, DIR_OUT, DT_AUDIO, "File Pos", nullptr, nullptr, 0, 0},
        {&rewind_mode, DIR_PARAMETER, DT_ENUM, "Rewind Mode", "0", "Full,File Pos", 0, 0},
        {&gate_mode, DIR_PARAMETER, DT_ENUM, "Gate Mode", "0", "Off/On,Trigger", 0, 0},
    };
    *info = pins[index];
    return true;
}

// Conversions truncate explicitly where they are made, so the FPU's control
// word is left alone. A second start-up replaces the arrays of the first.
void FilePlayerModule::Startup() {
    SelectProcessFunction<&FilePlayerModule::process_trigger_once>();
    TBModule_base::Startup();
    // Cached for play's idle check, which runs for each silent sample.
    block_size = BlockSize();
    host_rate = SampleRate();
    delete[] window_left;
    delete[] window_right;
    delete[] pitch_table;
    window_left = NewZeroedFloats(kWindowSlots);
    window_right = NewZeroedFloats(kWindowSlots);
    window_start = window_end = 0;
    pitch_table = new (std::nothrow) float[kPitchTableSize];
    // Without the table, ready() stays false and play produces nothing.
    if (pitch_table == nullptr) return;
    for (int32_t i = 0; i < kPitchTableSize; ++i) {
        // Exponent = (i/256 − 1)·10 − 5. For example, i = 384, which increment_for reaches from a
        // Pitch of 0.5, gives (1.5 − 1)·10 − 5 = 0, so the ratio is 1, normal speed; i = 0 gives
        // 2^−15 and i = 512 gives 2^5.
        const float exponent = (static_cast<float>(i) * pitch_step - 1.0f) * 10.0f - 5.0f;
        pitch_table[i] = static_cast<float>(std::pow(2.0, static_cast<double>(exponent)));
    }
}

void FilePlayerModule::PinChanged(TBPin* pin) {
    switch (pin->Index()) {
    case kWaveFileIn:
        // Dropping the reader makes the next play call's load_file open the new name. The position
        // and the window are reset so that frames of the old file are never interpolated.
        delete reader;
        reader = nullptr;
        fetch_file_name();
        playhead.position = 0.0;
        window_start = window_end = 0;
        break;
    case kDirection:
        // The sign of the increment flips only when it disagrees with the direction, so a repeated
        // notification does not reverse the playback twice.
        if ((reverse() && playhead.increment > 0.0f) || (play_direction == kForward && playhead.increment < 0.0f))
            playhead.increment = -playhead.increment;
        break;
    default:
        break;
    }
    // The highest status among the input pins, never below Changed, decides the processing
    // function.
    input_status = Changed;
    for (int32_t k = 0; k <= kLastInput; ++k) {
        const int32_t status = PinAt(k)->Status();
        if (status > input_status) input_status = status;
    }
    select_processing();
    // Any pin change reports the outputs as streaming; process_watch_idle reports them as Changed
    // again once playback has gone idle.
    report_outputs(Streaming);
}

// The same status on "Output L", "Output R" and "File Pos", in that order.
void FilePlayerModule::report_outputs(int32_t status) {
    // All three outputs get the same sample time.
    const uint32_t now = SampleClock();
    for (int32_t k : {kOutputL, kOutputR, kFilePosOut}) PinAt(k)->SendStatus(now, status);
}

// Whatever the host writes, the name ends within the buffer; a host that
// writes nothing leaves an empty name, which loads nothing.
void FilePlayerModule::fetch_file_name() {
    file_name[0] = '\0';
    AskHost(HOST_GET_TEXT, kWaveFileIn, static_cast<int32_t>(sizeof file_name), file_name);
    file_name[sizeof file_name - 1] = '\0';
}

void FilePlayerModule::select_processing() {
    // When no input streams, the idle watcher runs the mode function and can put the module to
    // sleep. Otherwise the gate mode and the Repeat switch pick one of four functions.
    if (input_status < Streaming)
        SelectProcessFunction<&FilePlayerModule::process_watch_idle>();
    else if (gate_mode == kTrigger)
        repeat == 0 ? SelectProcessFunction<&FilePlayerModule::process_trigger_once>()
                    : SelectProcessFunction<&FilePlayerModule::process_trigger_repeat>();
    else
        repeat == 0 ? SelectProcessFunction<&FilePlayerModule::process_onoff_once>()
                    : SelectProcessFunction<&FilePlayerModule::process_onoff_repeat>();
}
