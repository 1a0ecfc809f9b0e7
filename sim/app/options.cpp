#include "options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {

std::string usage_text(const char* synopsis, const char* extra_options) {
    return std::string("usage: ") + synopsis + "\n"
           "  --card IMG            raw card image (whole card: partitioned or not)\n"
           "  --card-size SIZE      create IMG of this size (e.g. 64M) if it does not exist\n"
           "  --card-type T         sdhc (default), sdsc, sdv1, mmc\n"
           "  --no-card             empty socket\n"
           "  --rtc FILE            battery-backed clock state, kept across runs\n"
           "  --rtc-set \"YYYY-MM-DD HH:MM:SS\"  set the battery clock before reset\n"
           "  --lcd FILE.png        write the panel to FILE.png at exit (and on Ctrl-A s)\n"
           "  --audio FILE.wav      capture the sound output\n"
           "  --pty                 console on a new pseudo-terminal (its path printed on stderr)\n"
           "  --max-seconds N       stop with exit status 4 after N seconds of virtual time\n"
           "  --quiet               do not print model warnings\n" +
           extra_options +
           "Terminal keys: Ctrl-A x quit, b button, s LCD snapshot, r reset, c card out/in, Ctrl-A Ctrl-A sends Ctrl-A\n";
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
    else return false;
    if (n == 0 || n > (~0ull) / mult) return false;
    bytes = n * mult;
    return true;
}

bool parse_options(int argc, char** argv, Options& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                error = "option " + a + " needs a value";
                return false;
            }
            into = argv[++i];
            return true;
        };
        std::string v;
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
        } else if (a == "--rtc") {
            if (!value(o.rtc_file)) return false;
        } else if (a == "--rtc-set") {
            if (!value(o.rtc_set)) return false;
        } else if (a == "--lcd") {
            if (!value(o.lcd_png)) return false;
        } else if (a == "--audio") {
            if (!value(o.audio_wav)) return false;
        } else if (a == "--pty") {
            o.pty = true;
        } else if (a == "--max-seconds") {
            if (!value(v)) return false;
            char* end = nullptr;
            o.max_seconds = std::strtod(v.c_str(), &end);
            if (v.empty() || *end || !(o.max_seconds > 0)) {
                error = "--max-seconds: expected a positive number of seconds, got '" + v + "'";
                return false;
            }
        } else if (a == "--quiet") {
            o.quiet = true;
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
    if (o.card_size && o.card.empty()) {
        error = "--card-size needs --card IMG";
        return false;
    }
    return true;
}

}  // namespace sim
