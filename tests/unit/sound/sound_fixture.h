// A simulated board with the sound engine's hardware and a sound capture, and
// a FAT volume in memory for the WAV player.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "devices/audio_capture.h"
#include "fat/sound.h"
#include "periph/pwm.h"
#include "periph/timer.h"

class SoundTest : public BoardTest {
protected:
    void SetUp() override;
    void TearDown() override;

    sim::Timer& timer() { return sim::timer3(board()); }
    sim::Pwm& pwm() { return sim::pwm1(board()); }
    sim::AudioCapture& capture() { return *capture_; }
    // One frame of the running playback: (MR0 + 1) ticks of the 25 MHz timer clock.
    sim::Time frame_time() { return (sim::Time(timer().match(0)) + 1) * 40 * sim::kNs; }
    // Starts playback and notes when the frame clock began.
    void start(WAVFIFO& f, uint32_t fs);
    // Lets time pass until frame k (from 1) of the playback has been taken and
    // its duty values are in force (the next PWM period has begun).
    void until_frame(unsigned k);
    // The four duty values in force: MR1, MR2 (left), MR3, MR4 (right).
    std::vector<uint32_t> duties();

    // Appends bytes at the producer's write position and raises ct, as the player does.
    void produce(WAVFIFO& f, const std::vector<uint8_t>& bytes);
    uint32_t wpos_ = 0;
    sim::Time started_ = 0;

private:
    std::unique_ptr<sim::AudioCapture> capture_;
};

// The player's side: a formatted volume and the console as the monitor binds it.
class PlayerTest : public SoundTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Writes the file, opens it and plays it through a 16 KB ring; the console text
    // of the call (line ends as LF) goes to *console. Returns load_wav's result.
    int play(const std::string& file, std::string* console);
    std::string console_;  // everything the UART sent

private:
    std::vector<uint8_t> img_;
    FATFS fs_{};
};

// RIFF-WAVE files by parts.
namespace wav {
std::string le(uint32_t v, unsigned bytes);
std::string chunk(const std::string& id, const std::string& body);  // padded to even
std::string riff(const std::string& chunks);
std::string fmt(unsigned channels, uint32_t rate, unsigned bits, unsigned tag = 1, size_t size = 16);
std::string info(const std::string& subchunks);  // a LIST chunk of type INFO
}  // namespace wav
