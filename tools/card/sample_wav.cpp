#include "sample_wav.h"

#include <cmath>
#include <cstdint>

namespace {

void put16(std::string& s, uint16_t v) {
    s += (char)(v & 0xFF);
    s += (char)(v >> 8);
}
void put32(std::string& s, uint32_t v) {
    put16(s, (uint16_t)v);
    put16(s, (uint16_t)(v >> 16));
}
// Sub-chunk with a NUL-terminated text body padded to even length.
void text_chunk(std::string& s, const char* id, const std::string& text) {
    std::string body = text + '\0';
    if (body.size() & 1) body += '\0';
    s += id;
    put32(s, (uint32_t)body.size());
    s += body;
}

}  // namespace

std::string make_sample_wav() {
    constexpr uint32_t rate = 22050;
    constexpr double pi = 3.14159265358979323846;
    // A rising and falling arpeggio in C major, one note every quarter second.
    static const double notes[] = {261.63, 329.63, 392.00, 523.25, 659.25, 523.25,
                                   392.00, 329.63, 293.66, 349.23, 440.00, 587.33};
    const uint32_t per_note = rate / 4;
    std::string pcm;
    for (size_t n = 0; n < sizeof notes / sizeof notes[0]; n++) {
        for (uint32_t i = 0; i < per_note; i++) {
            double t = (double)i / rate;
            double env = std::exp(-3.0 * t) * std::fmin(1.0, i / 200.0);  // pluck, no click
            double v = std::sin(2 * pi * notes[n] * t) + 0.3 * std::sin(4 * pi * notes[n] * t);
            double pan = (n % 2) ? 0.35 : 0.65;  // notes alternate between the channels
            put16(pcm, (uint16_t)(int16_t)(v * env * 12000 * pan * 2));
            put16(pcm, (uint16_t)(int16_t)(v * env * 12000 * (1 - pan) * 2));
        }
    }
    std::string info = "INFO";
    text_chunk(info, "INAM", "Sample tune");
    text_chunk(info, "IART", "lpc1768-card");

    std::string body = "WAVE";
    body += "fmt ";
    put32(body, 16);
    put16(body, 1);            // PCM
    put16(body, 2);            // stereo
    put32(body, rate);
    put32(body, rate * 4);     // bytes per second
    put16(body, 4);            // bytes per frame
    put16(body, 16);           // bits per sample
    body += "LIST";
    put32(body, (uint32_t)info.size());
    body += info;
    body += "data";
    put32(body, (uint32_t)pcm.size());
    body += pcm;
    std::string wav = "RIFF";
    put32(wav, (uint32_t)body.size());
    return wav + body;
}
