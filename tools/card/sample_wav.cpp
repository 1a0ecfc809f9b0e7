#include "sample_wav.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "wav_file.h"

namespace {
// A tag's text: NUL-terminated, padded to an even length inside its size.
std::string tag_text(const std::string& text) {
    std::string body = text + '\0';
    if (body.size() & 1) body += '\0';
    return body;
}
}  // namespace

std::string make_sample_wav() {
    constexpr uint32_t rate = 22050;
    constexpr double pi = 3.14159265358979323846;
    // A rising and falling arpeggio in C major, one note every quarter second.
    static const double notes[] = {261.63, 329.63, 392.00, 523.25, 659.25, 523.25,
                                   392.00, 329.63, 293.66, 349.23, 440.00, 587.33};
    const uint32_t per_note = rate / 4;
    std::vector<int16_t> pcm;
    for (size_t n = 0; n < sizeof notes / sizeof notes[0]; n++) {
        for (uint32_t i = 0; i < per_note; i++) {
            double t = (double)i / rate;
            double env = std::exp(-3.0 * t) * std::fmin(1.0, i / 200.0);  // pluck, no click
            double v = std::sin(2 * pi * notes[n] * t) + 0.3 * std::sin(4 * pi * notes[n] * t);
            double pan = (n % 2) ? 0.35 : 0.65;  // notes alternate between the channels
            pcm.push_back((int16_t)(v * env * 12000 * pan * 2));
            pcm.push_back((int16_t)(v * env * 12000 * (1 - pan) * 2));
        }
    }
    const std::string info =
        "INFO" + wav_file::chunk("INAM", tag_text("Sample tune")) + wav_file::chunk("IART", tag_text("lpc1768-card"));
    return wav_file::pcm16(rate, 2, pcm, wav_file::chunk("LIST", info));
}
