// The sound capture: each channel is the difference of its PWM pair, read once
// per frame and held; GPIO pins are silent; the WAV file is at the rate asked for.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "LPC17xx.h"
#include "sound_fixture.h"

namespace {

class Capture : public SoundTest {
protected:
    uint8_t ring_[256] = {};
    WAVFIFO f_{};
    void start(uint32_t fs) {
        f_.mode = 3;
        f_.buff = ring_;
        f_.sz_buff = sizeof ring_;
        SoundTest::start(f_, fs);
    }
    void frame(int16_t left, int16_t right) {
        produce(f_, {uint8_t(left), uint8_t(uint16_t(left) >> 8), uint8_t(right), uint8_t(uint16_t(right) >> 8)});
    }
    // Captured frames from index `from` on, as left/right pairs.
    std::vector<std::pair<int, int>> frames_from(size_t from) {
        std::vector<std::pair<int, int>> v;
        const auto& s = capture().samples();
        for (size_t i = 2 * from; i + 1 < s.size(); i += 2) v.push_back({s[i], s[i + 1]});
        return v;
    }
};

// The level heard is MR1 - MR2 (the firmware's 9-bit level minus 255) in
// 1/256 of full scale. A capture that heard one pin of a pair, or the wrong
// pair, fails the sign or the channel here.
TEST_F(Capture, EachChannelIsTheDifferenceOfItsPair) {
    start(48000);
    frame(0x7FFF, int16_t(0x8000));
    frame(0, -256);
    frame(1000, -1000);
    until_frame(4);
    // the capture reads the level of the frame before each match: silence first
    const auto got = frames_from(0);
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0], std::make_pair(0, 0));
    EXPECT_EQ(got[1], std::make_pair(255 * 128, -255 * 128));
    EXPECT_EQ(got[2], std::make_pair(128, -128));  // level = sample / 128 + 1, floored
    EXPECT_EQ(got[3], std::make_pair(1024, -896));
    EXPECT_EQ(capture().rate(), 48077u) << "25 MHz / 520";
}

// The two pins of a pair on GPIO: that channel goes silent, the other plays on.
TEST_F(Capture, PinsOnGpioAreSilent) {
    start(22050);
    frame(20000, -20000);
    until_frame(2);
    PINSEL4 = PINSEL4 & ~0xFu;  // P2.0, P2.1 to GPIO
    until_frame(4);
    const auto got = frames_from(0);
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[1].first, 19968 + 128);
    EXPECT_EQ(got[3].first, 0);
    EXPECT_EQ(got[3].second, got[1].second);
    sound_stop();
    const size_t n = capture().frames();
    idle_for(frame_time() * 10);
    EXPECT_EQ(capture().frames(), n) << "nothing is captured while no playback runs";
}

// The written file must be a WAV that other tools read, at the rate asked for
// rather than the frame rate: header fields, and as many frames as the capture
// lasted at that rate.
TEST_F(Capture, WritesAStereo16BitWavAtTheGivenRate) {
    start(44100);
    frame(0x1234, -0x1234);
    until_frame(3);
    sound_stop();
    char path[] = "/tmp/lpc-capture-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string err;
    ASSERT_TRUE(capture().write_wav(path, 48000, err)) << err;
    std::ifstream in(path, std::ios::binary);
    const std::string f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path);
    const size_t frames = capture().resampled(48000).size() / 2;
    EXPECT_NEAR(double(frames), capture().frames() * 48000.0 * 566 / 25e6, 1.0) << "25 MHz / 566 frames per second";
    ASSERT_EQ(f.size(), 44 + 4 * frames);
    EXPECT_EQ(f.substr(0, 4) + f.substr(8, 8) + f.substr(36, 4), "RIFFWAVEfmt data");
    EXPECT_EQ(f.substr(20, 4), wav::le(1, 2) + wav::le(2, 2));  // PCM, two channels
    EXPECT_EQ(f.substr(24, 4), wav::le(48000, 4));
    EXPECT_EQ(f.substr(34, 2), wav::le(16, 2));
    EXPECT_EQ(f.substr(40, 4), wav::le(uint32_t(4 * frames), 4));
}

}  // namespace
