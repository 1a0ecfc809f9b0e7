#include "devices/audio_capture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "periph/pinconnect.h"
#include "periph/pwm.h"
#include "periph/timer.h"

namespace sim {

namespace {
constexpr uint32_t kEmptyRate = 8000;

void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x & 0xFFFFu);
    put16(v, x >> 16);
}
void put_id(std::vector<uint8_t>& v, const char* id) { v.insert(v.end(), id, id + 4); }
}  // namespace

AudioCapture::AudioCapture(Board& board, Timer& frame_clock, Pwm& pwm, const Outputs& outputs)
    : board_(board), timer_(frame_clock), pwm_(pwm), outputs_(outputs) {
    timer_.on_match.push_back([this](unsigned ch) {
        if (ch == 0) frame();
    });
}

uint32_t AudioCapture::heard(unsigned pin) {
    if (board_.pins().function(outputs_.port, pin) != outputs_.function) return 0;
    return pwm_.high_counts(pin + 1);
}

int16_t AudioCapture::channel(unsigned pin_a, unsigned pin_b) {
    const int64_t period = pwm_.period_counts();
    const int64_t diff = int64_t(heard(pin_a)) - int64_t(heard(pin_b));
    int64_t v = diff * 32768 / period;
    if (v > 32767) v = 32767;
    if (v < -32768) v = -32768;
    return int16_t(v);
}

void AudioCapture::frame() {
    if (!rate_) {
        const uint64_t div = (uint64_t(timer_.prescale()) + 1) * (uint64_t(timer_.match(0)) + 1);
        rate_ = uint32_t((timer_.pclk_hz() + div / 2) / div);
    }
    samples_.push_back(channel(0, 1));
    samples_.push_back(channel(2, 3));
}

bool AudioCapture::write_wav(const std::string& path, std::string& error) const {
    const uint32_t rate = rate_ ? rate_ : kEmptyRate;
    const uint32_t data_bytes = uint32_t(samples_.size() * 2);
    std::vector<uint8_t> h;
    put_id(h, "RIFF");
    put32(h, 36 + data_bytes);
    put_id(h, "WAVE");
    put_id(h, "fmt ");
    put32(h, 16);
    put16(h, 1);         // PCM
    put16(h, 2);         // channels
    put32(h, rate);
    put32(h, rate * 4);  // bytes per second
    put16(h, 4);         // bytes per frame
    put16(h, 16);        // bits per sample
    put_id(h, "data");
    put32(h, data_bytes);

    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = "--audio: cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> body(data_bytes);
    for (size_t i = 0; i < samples_.size(); ++i) {
        body[2 * i] = uint8_t(samples_[i]);
        body[2 * i + 1] = uint8_t(uint16_t(samples_[i]) >> 8);
    }
    const bool ok = std::fwrite(h.data(), 1, h.size(), f) == h.size() &&
                    std::fwrite(body.data(), 1, body.size(), f) == body.size();
    if (std::fclose(f) != 0 || !ok) {
        error = "--audio: writing " + path + " failed";
        return false;
    }
    return true;
}

}  // namespace sim
