// Sound capture: what the board's output filter makes of the two PWM pairs.
//
// Each channel is the difference of its pair (left PWM1.1 - PWM1.2, right
// PWM1.3 - PWM1.4) as a share of the PWM period, so a pair at n and P - n counts
// gives (2n - P) / P of full scale. The level is read once per TIMER3 match 0,
// the frame clock of the sound engine, and held between changes of the duty
// cycles. A pin heard is one routed to its PWM1 function; a GPIO pin carries
// no sound (the filter passes no steady level).
//
// The file is written at one rate for the whole run, whatever rates the
// playbacks had: each frame lasts its own frame period, and the frames are
// interpolated linearly to the file's sample times. Time between playbacks
// (no frames) is left out.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/board.h"

namespace sim {

class Timer;
class Pwm;

class AudioCapture {
public:
    // The pins of PWM1.1..PWM1.4: pin n of `port` carries PWM1.(n+1) as `function`.
    struct Outputs {
        unsigned port;
        unsigned function;
    };
    // Listens to the frame clock (a timer's match 0) and PWM1; must live as long as the board runs.
    AudioCapture(Board& board, Timer& frame_clock, Pwm& pwm, const Outputs& outputs);

    // Interleaved 16-bit frames, left first, of every playback in turn.
    const std::vector<int16_t>& samples() const { return samples_; }
    size_t frames() const { return samples_.size() / 2; }
    // Frame rate of the first playback in Hz, rounded (0 before any); the
    // frame clock is 25 MHz / (MR0 + 1), e.g. 44169.6 Hz for a 44100 Hz file.
    uint32_t rate() const { return rate_; }
    // What was captured at `rate` frames per second, interleaved as samples().
    std::vector<int16_t> resampled(uint32_t rate) const;
    // The same, piece by piece while the capture goes on (for a live output): appends to out
    // what the frames since the last call give, up to the last frame; to_the_end: that one too.
    struct Reading {
        size_t frame = 0;          // next frame to convert
        size_t segment = 0;        // its segment
        uint64_t output = 0;       // next output frame, at output / rate seconds
        double frame_start = 0;    // seconds of captured sound before `frame`
    };
    void resample(Reading& reading, uint32_t rate, std::vector<int16_t>& out, bool to_the_end) const;
    // Stereo 16-bit PCM RIFF-WAVE file of what was captured, at `rate`.
    bool write_wav(const std::string& path, uint32_t rate, std::string& error) const;

private:
    void frame();
    int16_t channel(unsigned pin_a, unsigned pin_b);
    uint32_t heard(unsigned pin);

    Board& board_;
    Timer& timer_;
    Pwm& pwm_;
    Outputs outputs_;
    // A run of frames of one frame period (a playback, or part of one).
    struct Segment {
        size_t first_frame;
        double period;  // seconds
    };

    std::vector<int16_t> samples_;
    std::vector<Segment> segments_;
    uint32_t rate_ = 0;
};

}  // namespace sim
