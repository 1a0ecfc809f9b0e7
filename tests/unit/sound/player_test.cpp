// load_wav over a FAT volume: the chunk walk and the information lines for
// each kind of file, the elapsed time, what the capture hears of a sweep, and
// a key that stops playback.
#include <cmath>

#include "fat/uart176x.h"
#include "periph/uart.h"
#include "sound_fixture.h"

namespace {

using namespace wav;

const std::string kTitle = "**** WAV Player ****\n";
const std::string kSilence100(100, '\x80');
const std::string kNoTags = "IART=\nINAM=\n";

std::string samples(const std::string& bytes) { return chunk("data", bytes); }

// The two information lines and the final line end of a file shorter than a second.
std::string shown(const std::string& tags, const std::string& sample) {
    return kTitle + tags + "Sample=" + sample + "\nLength=0:00\n\n";
}

std::string tag(const char* id, const std::string& text) { return chunk(id, text); }

class Player : public PlayerTest {};

// Every kind of file the player takes, and every refusal: a wrong line or a
// wrong result here is what the user sees at "p".
TEST_F(Player, ChunkWalkAndInformationLines) {
    const std::string full64(64, 'A');
    const struct {
        const char* what;
        std::string file;
        int rc;
        std::string console;
    } cases[] = {
        {"mono 8-bit", riff(fmt(1, 8000, 8) + samples(kSilence100)), 0, shown(kNoTags, "8.0kHz/8bit/Mono")},
        {"stereo 16-bit", riff(fmt(2, 44100, 16) + samples(kSilence100)), 0, shown(kNoTags, "44.1kHz/16bit/Stereo")},
        {"mono 16-bit", riff(fmt(1, 22050, 16) + samples(kSilence100)), 0, shown(kNoTags, "22.0kHz/16bit/Mono")},
        {"stereo 8-bit", riff(fmt(2, 11025, 8) + samples(kSilence100)), 0, shown(kNoTags, "11.0kHz/8bit/Stereo")},
        {"six channels of 24 bits play as mono 8-bit", riff(fmt(6, 48000, 24) + samples(kSilence100)), 0,
         shown(kNoTags, "48.0kHz/8bit/Mono")},
        {"fmt with extension, fact, data before LIST",
         riff(fmt(1, 8000, 8, 1, 18) + chunk("fact", le(100, 4)) + samples(kSilence100) +
              info(tag("IART", std::string("Artist\0", 7)) + tag("INAM", std::string("Title\0", 6)))),
         0, shown("IART=Artist\nINAM=Title\n", "8.0kHz/8bit/Mono")},
        {"data before fmt", riff(samples(kSilence100) + fmt(1, 8000, 8)), 0, shown(kNoTags, "8.0kHz/8bit/Mono")},
        {"other list types, other and oversized tags skipped, a second INAM wins",
         riff(chunk("LIST", "adtl" + tag("labl", "xxxx")) + fmt(1, 8000, 8) +
              info(tag("INAM", "First") + tag("ICMT", "comment") + tag("IART", std::string(65, 'x')) +
                   tag("INAM", std::string("Second\0", 7))) +
              samples(kSilence100)),
         0, shown("IART=\nINAM=Second\n", "8.0kHz/8bit/Mono")},
        {"a tag filling all 64 bytes is cut at 63, an odd one is padded",
         riff(fmt(1, 8000, 8) + info(tag("IART", full64) + tag("INAM", "Odd")) + samples(kSilence100)), 0,
         shown("IART=" + full64.substr(0, 63) + "\nINAM=Odd\n", "8.0kHz/8bit/Mono")},
        {"96 kHz: the lines, then nothing", riff(fmt(2, 96000, 16) + samples(kSilence100)), -1,
         kTitle + kNoTags + "Sample=96.0kHz/16bit/Stereo\nLength=0:00\n"},
        {"an extra chunk", riff(fmt(1, 8000, 8) + chunk("cue ", le(0, 4)) + samples(kSilence100)), -1, kTitle},
        {"not RIFF", "RIFX" + riff(fmt(1, 8000, 8) + samples(kSilence100)).substr(4), -1, kTitle},
        {"not WAVE", riff(fmt(1, 8000, 8) + samples(kSilence100)).replace(8, 4, "AVI "), -1, kTitle},
        {"fmt below 16 bytes", riff(fmt(1, 8000, 8, 1, 14) + samples(kSilence100)), -1, kTitle},
        {"fmt above 1000 bytes", riff(fmt(1, 8000, 8, 1, 1002) + samples(kSilence100)), -1, kTitle},
        {"not integer PCM", riff(fmt(1, 8000, 32, 3) + samples(kSilence100)), -1, kTitle},
        {"no data", riff(fmt(1, 8000, 8)), -1, kTitle},
        {"empty data", riff(fmt(1, 8000, 8) + samples("")), -1, kTitle},
        {"no fmt", riff(samples(kSilence100)), -1, kTitle},
        {"rate 0", riff(fmt(1, 0, 8) + samples(kSilence100)), -1, kTitle},
        {"cut inside a chunk header", riff(fmt(1, 8000, 8) + samples(kSilence100)).substr(0, 40) + "da", -1, kTitle},
        {"short file", "RIFF", -1, kTitle},
    };
    for (const auto& c : cases) {
        std::string console;
        EXPECT_EQ(play(c.file, &console), c.rc) << c.what;
        EXPECT_EQ(console, c.console) << c.what;
    }
}

// The length comes from the data chunk's size; data that ends early ends
// playback at the short read, with result 0 and no time line.
TEST_F(Player, LengthFromTheChunkAndAShortReadEndsPlayback) {
    std::string file = riff(fmt(2, 44100, 16) + chunk("data", std::string(1000, '\0')));
    file.replace(40, 4, le(205u * 44100 * 4, 4));  // the data chunk claims 3:25
    std::string console;
    EXPECT_EQ(play(file, &console), 0);
    EXPECT_EQ(console, kTitle + kNoTags + "Sample=44.1kHz/16bit/Stereo\nLength=3:25\n\n");
}

// The time line counts the seconds played (read minus still in the ring) and
// overwrites itself; the ring is refilled in halves all the way through.
TEST_F(Player, ElapsedTimeOverwritesOneLine) {
    std::string console;
    EXPECT_EQ(play(riff(fmt(1, 8000, 8) + samples(std::string(20000, '\x80'))), &console), 0);
    EXPECT_EQ(console, kTitle + kNoTags + "Sample=8.0kHz/8bit/Mono\nLength=0:02\n\rTime=0:00\rTime=0:01\rTime=0:02\n");
    EXPECT_GE(capture().frames(), 20000u - 4) << "every frame but the ring's last bytes was played";
}

// Signal-to-noise ratio of the captured sound against the source after aligning
// the two; the noise is what differs once the constant offset is removed.
double snr_db(const std::vector<double>& src, const std::vector<double>& got) {
    double mean = 0;
    for (size_t i = 0; i < src.size(); ++i) mean += got[i] - src[i];
    mean /= double(src.size());
    double s = 0, n = 0;
    for (size_t i = 0; i < src.size(); ++i) {
        s += src[i] * src[i];
        n += (got[i] - src[i] - mean) * (got[i] - src[i] - mean);
    }
    return 10 * std::log10(s / n);
}

// The frame of the capture where the source begins: the best match of the
// first samples within the first tenth of a second.
size_t align(const std::vector<double>& src, const std::vector<double>& got, size_t max_lag) {
    size_t best = 0;
    double best_err = 1e300;
    for (size_t lag = 0; lag < max_lag && lag + 2048 < got.size(); ++lag) {
        double e = 0;
        for (size_t i = 0; i < 2048 && e < best_err; ++i) e += std::fabs(got[lag + i] - src[i]);
        if (e < best_err) {
            best_err = e;
            best = lag;
        }
    }
    return best;
}

struct Sweep {
    std::string file;
    std::vector<double> left, right;  // the source as 16-bit levels
};

// Two seconds of sine sweeps, 100 Hz to 8 kHz on the left and back down on the right.
Sweep make_sweep(uint32_t rate, bool eight_bit) {
    Sweep s;
    const size_t n = 2 * rate;
    std::string pcm;
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate, f0 = 100, f1 = 8000, T = 2;
        const double up = std::sin(2 * M_PI * (f0 * t + (f1 - f0) * t * t / (2 * T)));
        const double down = std::sin(2 * M_PI * (f1 * t - (f1 - f0) * t * t / (2 * T)));
        for (int ch = 0; ch < 2; ++ch) {
            const double v = ch ? down : up;
            std::vector<double>& src = ch ? s.right : s.left;
            if (eight_bit) {
                const int u = int(std::lround(128 + 100 * v));
                pcm.push_back(char(u));
                src.push_back((u - 128) * 256.0);
            } else {
                const int x = int(std::lround(26000 * v));
                pcm += le(uint32_t(x) & 0xFFFF, 2);
                src.push_back(x);
            }
        }
    }
    s.file = riff(fmt(2, rate, eight_bit ? 8 : 16) + samples(pcm));
    return s;
}

// The whole chain heard at the output: a swapped channel, a dropped or doubled
// frame, or a wrong conversion lowers the ratio far below these bounds (the
// 9-bit output allows about 54 dB for a 16-bit source).
TEST_F(Player, CapturedSweepMatchesTheSource) {
    for (bool eight_bit : {false, true}) {
        const Sweep s = make_sweep(44100, eight_bit);
        const size_t before = capture().frames();
        std::string console;
        ASSERT_EQ(play(s.file, &console), 0) << console;
        std::vector<double> l, r;
        for (size_t i = 2 * before; i + 1 < capture().samples().size(); i += 2) {
            l.push_back(capture().samples()[i]);
            r.push_back(capture().samples()[i + 1]);
        }
        const size_t lag = align(s.left, l, 4410);
        EXPECT_EQ(align(s.right, r, 4410), lag) << "both channels start together";
        const size_t n = s.left.size();
        // the last frame sounds only until sound_stop, after the capture's last look
        EXPECT_NEAR(double(l.size() - lag), double(n), 2.0) << "duration within one frame per second";
        const size_t m = std::min(n, l.size() - lag);
        const std::vector<double> lg(l.begin() + lag, l.begin() + lag + m), rg(r.begin() + lag, r.begin() + lag + m);
        const std::vector<double> ls(s.left.begin(), s.left.begin() + m), rs(s.right.begin(), s.right.begin() + m);
        const double bound = eight_bit ? 40 : 45;
        EXPECT_GE(snr_db(ls, lg), bound) << (eight_bit ? "8-bit" : "16-bit") << " left";
        EXPECT_GE(snr_db(rs, rg), bound) << (eight_bit ? "8-bit" : "16-bit") << " right";
        EXPECT_LT(snr_db(ls, rg), 10) << "left and right in their places";
    }
}

// A key stops the sound at once and is consumed, so it never reaches the
// monitor's next command line.
TEST_F(Player, KeyStopsPlaybackAtOnce) {
    const sim::Time key_at = board().now() + sim::kSec;
    board().scheduler().at(key_at, [this] { sim::uart0(board()).type("x"); });
    std::string console;
    EXPECT_EQ(play(riff(fmt(2, 48000, 16) + samples(std::string(3 * 48000 * 4, '\x11'))), &console), 'x');
    EXPECT_EQ(uart0_test(), 0);
    EXPECT_FALSE(timer().counting());
    const double played = double(capture().frames()) / capture().rate();
    EXPECT_NEAR(played, 1.0, 0.002) << "the sound stops within a few character times of the key";
    EXPECT_EQ(console.substr(console.find("Length")), "Length=0:03\n\rTime=0:00\rTime=0:01\n");
}

}  // namespace
