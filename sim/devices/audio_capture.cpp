#include "devices/audio_capture.h"

#include <cmath>

#include "output_file.h"
#include "periph/pinconnect.h"
#include "periph/pwm.h"
#include "periph/timer.h"
#include "wav_file.h"

namespace sim {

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
    const uint64_t div = (uint64_t(timer_.prescale()) + 1) * (uint64_t(timer_.match(0)) + 1);
    if (!rate_) rate_ = uint32_t((timer_.pclk_hz() + div / 2) / div);
    const double period = double(div) / double(timer_.pclk_hz());
    if (segments_.empty() || segments_.back().period != period) segments_.push_back({frames(), period});
    samples_.push_back(channel(0, 1));
    samples_.push_back(channel(2, 3));
}

std::vector<int16_t> AudioCapture::resampled(uint32_t rate) const {
    std::vector<int16_t> out;
    Reading from_start;
    resample(from_start, rate, out, true);
    return out;
}

void AudioCapture::resample(Reading& r, uint32_t rate, std::vector<int16_t>& out, bool to_the_end) const {
    const size_t n = frames();
    // Frame i's outputs lie between it and frame i + 1; the last one waits for its successor
    // unless the capture is over (then it is held).
    for (; r.frame < n && (r.frame + 1 < n || to_the_end); ++r.frame) {
        const size_t i = r.frame;
        while (r.segment + 1 < segments_.size() && segments_[r.segment + 1].first_frame <= i) ++r.segment;
        const double period = segments_[r.segment].period;
        const size_t next = i + 1 < n ? i + 1 : i;
        for (double t = double(r.output) / rate; t < r.frame_start + period; t = double(++r.output) / rate) {
            const double f = (t - r.frame_start) / period;
            for (size_t c = 0; c < 2; ++c) {
                const double a = samples_[2 * i + c], b = samples_[2 * next + c];
                out.push_back(int16_t(std::lround(a + (b - a) * f)));
            }
        }
        r.frame_start += period;
    }
}

bool AudioCapture::write_wav(const std::string& path, uint32_t rate, std::string& error) const {
    if (!output_file::replace(path, wav_file::pcm16(rate, 2, resampled(rate)), error)) {
        error = "--audio: " + error;
        return false;
    }
    return true;
}

}  // namespace sim
