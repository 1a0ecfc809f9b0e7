// RIFF-WAVE files of 16-bit PCM, as the WAV player reads them: the one writer of
// the simulator's sound capture, the card tool's sample and the sound benchmark.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace wav_file {

// v in `bytes` little-endian bytes.
inline void put_le(std::string& out, uint32_t v, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) out.push_back(char(v >> (8 * i)));
}

// A chunk: its id, its size and its body, padded to an even length.
inline std::string chunk(const char* id, const std::string& body) {
    std::string c(id, 4);
    put_le(c, uint32_t(body.size()), 4);
    c += body;
    if (body.size() & 1) c.push_back('\0');
    return c;
}

// The file of interleaved samples (left first when stereo); `extra` (whole chunks,
// such as a LIST of tags) goes between the format and the data.
inline std::string pcm16(uint32_t rate, uint16_t channels, const std::vector<int16_t>& samples,
                         const std::string& extra = "") {
    std::string fmt;
    put_le(fmt, 1, 2);   // PCM
    put_le(fmt, channels, 2);
    put_le(fmt, rate, 4);
    put_le(fmt, rate * channels * 2u, 4);   // bytes per second
    put_le(fmt, channels * 2u, 2);          // bytes per frame
    put_le(fmt, 16, 2);                     // bits per sample
    std::string data;
    data.reserve(samples.size() * 2);
    for (int16_t s : samples) put_le(data, uint16_t(s), 2);
    return chunk("RIFF", "WAVE" + chunk("fmt ", fmt) + extra + chunk("data", data));
}

}  // namespace wav_file
