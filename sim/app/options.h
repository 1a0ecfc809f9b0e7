// Command line of lpc1768-sim.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct Options {
    std::string card;               // --card IMG
    std::optional<uint64_t> card_size;  // --card-size SIZE, bytes
    std::string card_type = "sdhc"; // --card-type
    bool no_card = false;           // --no-card
    std::vector<std::string> card_faults;  // --card-fault FAULT, repeatable (card_faults.h)
    std::string card_log;           // --card-log FILE
    std::string rtc_file;           // --rtc FILE
    std::string rtc_set;            // --rtc-set "YYYY-MM-DD HH:MM:SS"
    std::string lcd_png;            // --lcd FILE.png
    std::string audio_wav;          // --audio FILE.wav
    uint32_t audio_rate = 48000;    // --audio-rate HZ: the file's one sample rate
    bool pty = false;               // --pty
    double max_seconds = 0;         // --max-seconds N (0: no limit)
    bool quiet = false;             // --quiet: no model warnings
    std::string card_timing = "instant";  // --card-timing instant|typical
    std::string trace_vcd;          // --trace FILE.vcd
    std::string trace_pins;         // --trace-pins LIST (empty: every pin the trace knows)
    double trace_from = 0;          // --trace-from S
    double trace_until = -1;        // --trace-until S (negative: to the end of the run)
    bool window = false;            // --window: live view of the panel, LEDs, button and socket
    unsigned window_scale = 2;      // --window-scale N, 1..8
    bool window_close = false;      // --window-close: a pipe-mode run does not wait for the window to close
    bool speaker = false;           // --speaker: the sound on the host's audio device
};

// Parse argv; on error returns false with a message for the user.
bool parse_options(int argc, char** argv, Options& out, std::string& error);
// "64M", "2G", "1T", "512K", "1048576": bytes; false when malformed.
bool parse_size(const std::string& text, uint64_t& bytes);
// The usage text: its first line names the program and its arguments; extra_options
// are the lines of options that only one program takes.
std::string usage_text(const char* synopsis = "lpc1768-sim [options]", const char* extra_options = "");

}  // namespace sim
