#include "options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

namespace sim {

std::string usage_text(const char* synopsis, const char* extra_options) {
    return std::string("usage: ") + synopsis + "\n"
           "  --card IMG            raw card image (whole card: partitioned or not)\n"
           "  --card-size SIZE      create IMG of this size (e.g. 64M) if it does not exist\n"
           "  --card-type T         sdhc (default), sdsc, sdv1, mmc\n"
           "  --no-card             empty socket\n"
           "  --card-fault FAULT     a fault of the card (repeatable): read-error@LBA[-LBA], write-reject@LBA[-LBA],\n"
           "                        busy=DURATION@write:N, silent@cmd:N[+], power-cut@write:N, torn-write@write:N,\n"
           "                        remove@T, insert@T (N counts from 1 over the run; T virtual, e.g. 1.5s)\n"
           "  --card-log FILE       one line per card command: time, command, response, blocks, faults\n"
           "  --rtc FILE            battery-backed clock state, kept across runs\n"
           "  --rtc-set \"YYYY-MM-DD HH:MM:SS\"  set the battery clock before reset\n"
           "  --lcd FILE.png        write the panel to FILE.png at exit (and on Ctrl-A s)\n"
           "  --audio FILE.wav      capture the sound output\n"
           "  --audio-rate HZ       sample rate of the --audio file (default 48000)\n"
           "  --pty                 console on a new pseudo-terminal (its path printed on stderr)\n"
           "  --max-seconds N       stop with exit status 4 after N seconds of virtual time\n"
           "  --quiet               do not print model warnings\n"
           "  --card-timing T       the card's delays: instant (default) or typical (a real card)\n"
           "  --trace FILE.vcd      value-change dump of the board's pins\n"
           "  --trace-pins LIST     pins and groups to trace (uart0, ssp0, lcd, pwm1, leds, button,\n"
           "                        or pin names such as P0.2_TXD0 or P1.25); default: all\n"
           "  --trace-from S, --trace-until S  the trace's window in seconds of virtual time\n" +
           "  --window              live window: the panel, the LEDs, the button and the card socket\n"
           "  --window-scale N      the window's pixels per panel pixel, 1..8 (default 2)\n"
           "  --window-close        in pipe mode, close the window when the input has been run\n"
           "  --speaker             play the sound output on the host's audio device\n" +
           extra_options +
           "Terminal keys: Ctrl-A x quit, b button, s LCD snapshot, r reset, c card out/in, h help, Ctrl-A Ctrl-A sends Ctrl-A\n"
           "Exit status: 0 done, 2 bad options or files, 3 firmware fault, 4 --max-seconds reached,\n"
           "128+N ended by signal N (SIGHUP, SIGINT, SIGTERM; the files are written first)\n";
}

bool parse_size(const std::string& text, uint64_t& bytes) {
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    if (errno) return false;
    uint64_t mult = 1;
    std::string suffix(end);
    if (suffix == "" ) mult = 1;
    else if (suffix == "K" || suffix == "k" || suffix == "KiB") mult = 1ull << 10;
    else if (suffix == "M" || suffix == "m" || suffix == "MiB") mult = 1ull << 20;
    else if (suffix == "G" || suffix == "g" || suffix == "GiB") mult = 1ull << 30;
    else if (suffix == "T" || suffix == "t" || suffix == "TiB") mult = 1ull << 40;
    else return false;
    if (n == 0 || n > (~0ull) / mult) return false;
    bytes = n * mult;
    return true;
}

bool parse_options(int argc, char** argv, Options& o, std::string& error) {
    std::set<std::string> seen;
    bool scale_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A second value would silently win over the first: the user meant one of them.
        if (a.rfind("--", 0) == 0 && a != "--card-fault" && !seen.insert(a).second) {
            error = "option " + a + " given twice";
            return false;
        }
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                error = "option " + a + " needs a value";
                return false;
            }
            into = argv[++i];
            return true;
        };
        std::string v;
        auto seconds = [&error](const std::string& option, const std::string& text, double& into) {
            char* end = nullptr;
            into = std::strtod(text.c_str(), &end);
            if (text.empty() || *end || !(into >= 0) || !std::isfinite(into)) {
                error = option + ": expected a number of seconds of virtual time, got '" + text + "'";
                return false;
            }
            return true;
        };
        if (a == "--card") {
            if (!value(o.card)) return false;
        } else if (a == "--card-size") {
            if (!value(v)) return false;
            uint64_t bytes = 0;
            if (!parse_size(v, bytes)) {
                error = "--card-size: cannot read the size '" + v + "' (use e.g. 64M, 2G, 512K)";
                return false;
            }
            o.card_size = bytes;
        } else if (a == "--card-type") {
            if (!value(o.card_type)) return false;
            if (o.card_type != "sdhc" && o.card_type != "sdsc" && o.card_type != "sdv1" && o.card_type != "mmc") {
                error = "--card-type: unknown card type '" + o.card_type + "' (sdhc, sdsc, sdv1, mmc)";
                return false;
            }
        } else if (a == "--no-card") {
            o.no_card = true;
        } else if (a == "--card-fault") {
            if (!value(v)) return false;
            o.card_faults.push_back(v);
        } else if (a == "--card-log") {
            if (!value(o.card_log)) return false;
        } else if (a == "--rtc") {
            if (!value(o.rtc_file)) return false;
        } else if (a == "--rtc-set") {
            if (!value(o.rtc_set)) return false;
        } else if (a == "--lcd") {
            if (!value(o.lcd_png)) return false;
        } else if (a == "--audio") {
            if (!value(o.audio_wav)) return false;
        } else if (a == "--audio-rate") {
            if (!value(v)) return false;
            char* end = nullptr;
            const unsigned long hz = std::strtoul(v.c_str(), &end, 10);
            if (v.empty() || !std::isdigit(static_cast<unsigned char>(v[0])) || *end || hz < 8000 || hz > 192000) {
                error = "--audio-rate: expected a rate of 8000 to 192000 Hz, got '" + v + "'";
                return false;
            }
            o.audio_rate = uint32_t(hz);
        } else if (a == "--pty") {
            o.pty = true;
        } else if (a == "--max-seconds") {
            if (!value(v)) return false;
            char* end = nullptr;
            o.max_seconds = std::strtod(v.c_str(), &end);
            if (v.empty() || *end || !(o.max_seconds > 0) || !std::isfinite(o.max_seconds)) {
                error = "--max-seconds: expected a positive, finite number of seconds, got '" + v + "'";
                return false;
            }
        } else if (a == "--trace") {
            if (!value(o.trace_vcd)) return false;
        } else if (a == "--trace-pins") {
            if (!value(o.trace_pins)) return false;
        } else if (a == "--trace-from" || a == "--trace-until") {
            if (!value(v) || !seconds(a, v, a == "--trace-from" ? o.trace_from : o.trace_until)) return false;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--card-timing") {
            if (!value(o.card_timing)) return false;
            if (o.card_timing != "instant" && o.card_timing != "typical") {
                error = "--card-timing: unknown timing '" + o.card_timing + "' (instant, typical)";
                return false;
            }
        } else if (a == "--window") {
            o.window = true;
        } else if (a == "--window-scale") {
            if (!value(v)) return false;
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || n < 1 || n > 8) {
                error = "--window-scale: expected a whole number from 1 to 8, got '" + v + "'";
                return false;
            }
            o.window_scale = unsigned(n);
            scale_given = true;
        } else if (a == "--window-close") {
            o.window_close = true;
        } else if (a == "--speaker") {
            o.speaker = true;
        } else if (a == "-h" || a == "--help") {
            error = "";
            return false;
        } else {
            error = "unknown option '" + a + "'";
            return false;
        }
    }
    if (o.no_card && !o.card.empty()) {
        error = "--card and --no-card exclude each other";
        return false;
    }
    if (o.trace_vcd.empty() && (!o.trace_pins.empty() || o.trace_from > 0 || o.trace_until >= 0)) {
        error = "--trace-pins, --trace-from and --trace-until need --trace FILE.vcd";
        return false;
    }
    if (o.trace_until >= 0 && o.trace_until <= o.trace_from) {
        error = "--trace-until: the window ends before it starts";
        return false;
    }
    if (o.card_size && o.card.empty()) {
        error = "--card-size needs --card IMG";
        return false;
    }
    if ((scale_given || o.window_close) && !o.window) {
        error = std::string(scale_given ? "--window-scale" : "--window-close") + " needs --window";
        return false;
    }
    return true;
}

}  // namespace sim
