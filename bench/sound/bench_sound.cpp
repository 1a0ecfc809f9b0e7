// Streaming headroom of the WAV player: "p" plays a 30-second 48 kHz 16-bit
// stereo file (192000 bytes/s, the heaviest the player takes) from an SDHC
// card on the simulated board, and the bench watches the sound FIFO at every
// frame. It counts underruns (frames the timer found no data for while the
// file still had data to give; goal 0) and takes the shortest margin between
// the end of a refill and the moment the ring would have run dry, with the
// longest refill, in virtual time. Each card timing runs in its own process,
// since the firmware starts once per process.
//
//   bench_sound                  both card timings, as a table
//   bench_sound instant|typical  one run: no access delays, or a typical card's
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/board.h"
#include "devices/audio_capture.h"
#include "devices/sdcard.h"
#include "fat/sound.h"
#include "monitor.h"
#include "board/host_firmware.h"
#include "board/lpc1768.h"
#include "board/mini_dk.h"
#include "periph/timer.h"
#include "periph/uart.h"
#include "wav_file.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kSeconds = 30;
constexpr uint32_t kFrameBytes = 4;
constexpr uint32_t kHalfRing = BUFF_SIZE / 2;
const std::string kCardTool = std::string(LPC_BINARY_DIR) + "/tools/card/lpc1768-card";

// A two-tone file: 440 Hz left, 660 Hz right, at half scale.
bool make_card(const std::string& dir) {
    const uint32_t frames = kRate * kSeconds;
    std::vector<int16_t> pcm;
    pcm.reserve(2 * frames);
    for (uint32_t i = 0; i < frames; ++i) {
        pcm.push_back(int16_t(int(16000 * std::sin(2 * M_PI * 440 * i / kRate))));
        pcm.push_back(int16_t(int(16000 * std::sin(2 * M_PI * 660 * i / kRate))));
    }
    std::ofstream(dir + "/bench.wav", std::ios::binary) << wav_file::pcm16(kRate, 2, pcm);
    const std::string cmd = kCardTool + " new " + dir + "/card.img --size 64M --force > /dev/null && " + kCardTool +
                            " put " + dir + "/card.img " + dir + "/bench.wav BENCH.WAV > /dev/null";
    return std::system(cmd.c_str()) == 0;
}

// What the bench sees of the sound FIFO at the frames of one playback.
struct Watch {
    bool started = false;       // the first frame has been taken
    bool refilling = false;     // the ring has room for a refill, which is under way
    sim::Time refill_from = 0;
    uint32_t prev_ct = 0;
    uint64_t frames = 0, underruns = 0, refills = 0;
    uint32_t min_ct = ~0u;      // bytes in the ring at the lowest point while the file had data left
    sim::Time longest_refill = 0;

    void frame(sim::Time now, uint32_t ct) {
        if (!started && ct < kFrameBytes) return;  // the first refill is still under way
        started = true;
        ++frames;
        const bool data_left = File[0].fptr < File[0].fsize;
        if (ct > prev_ct) {  // a refill has ended since the last frame
            ++refills;
            if (refilling) longest_refill = std::max(longest_refill, now - refill_from);
            refilling = false;
        }
        if (data_left) {
            if (ct < kFrameBytes) ++underruns;
            min_ct = std::min(min_ct, ct);
            if (!refilling && ct <= kHalfRing) {  // the player starts its next read now
                refilling = true;
                refill_from = now;
            }
        }
        prev_ct = ct;
    }
};

int run(bool typical) {
    char tmpl[] = "/tmp/bench-sound-XXXXXX";
    if (!mkdtemp(tmpl) || !make_card(tmpl)) {
        std::fprintf(stderr, "bench_sound: cannot make the card image\n");
        return 1;
    }
    const std::string dir = tmpl;

    static sim::Board board;
    sim::Board::install(&board);
    board.quiet_warnings = true;
    sim::mini_dk::build(board);
    sim::load_host_firmware(board);
    std::string error;
    std::unique_ptr<sim::ImageFile> image = sim::ImageFile::open(dir + "/card.img", error);
    sim::CardConfig config;
    if (typical) config.timing = sim::CardTiming::typical();
    std::unique_ptr<sim::SdCard> card =
        image ? sim::SdCard::make(board, std::make_unique<sim::FaultyBlocks>(std::move(image)), config, error) : nullptr;
    if (!card) {
        std::fprintf(stderr, "bench_sound: %s\n", error.c_str());
        return 1;
    }
    sim::mini_dk::attach_card(board, std::move(card));
    static std::unique_ptr<sim::AudioCapture> capture = sim::mini_dk::make_sound_capture(board);
    static Watch watch;
    sim::Timer& t3 = sim::timer3(board);
    t3.on_match.push_back([&t3](unsigned ch) {
        if (ch == 0 && WavFifo && t3.counting()) watch.frame(sim::Board::get().now(), WavFifo->ct);
    });

    // The monitor is driven like a user at the prompt: a line whenever it waits at ">".
    static std::string console;
    static const char* const lines[] = {"fi 0\r", "p BENCH.WAV\r"};
    static size_t next_line = 0, prompts = 0;
    static std::chrono::steady_clock::time_point wall0 = std::chrono::steady_clock::now();
    static sim::Time play_from = 0;
    sim::Uart& u = sim::uart0(board);
    u.on_transmit = [](uint8_t c) {
        console.push_back(char(c));
        if (c == '>' && (console.size() == 1 || console[console.size() - 2] == '\n')) ++prompts;
    };
    board.on_idle = [&u, &t3, dir, typical] {
        if (!u.tx_idle() || u.typing() || prompts <= next_line) return false;
        if (next_line < 2) {
            if (next_line == 1) play_from = sim::Board::get().now();
            u.type(lines[next_line++]);
            return true;
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        const sim::Time frame = (sim::Time(t3.match(0)) + 1) * 40 * sim::kNs;
        const double virt = double(sim::Board::get().now() - play_from) / sim::kSec;
        std::printf("%-8s %8.2f s %9llu %6llu %9llu %9.2f ms %8.2f ms %8.1f s\n", typical ? "typical" : "instant",
                    virt, (unsigned long long)watch.frames, (unsigned long long)watch.refills,
                    (unsigned long long)watch.underruns, double(watch.min_ct / kFrameBytes * frame) / sim::kMs,
                    double(watch.longest_refill) / sim::kMs, wall);
        std::fflush(stdout);
        const std::string cleanup = "rm -rf " + dir;
        std::_Exit(std::system(cleanup.c_str()) == 0 && watch.frames ? 0 : 1);
    };
    sim::start_host_firmware(board);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (!std::strcmp(argv[1], "instant") || !std::strcmp(argv[1], "typical")))
        return run(!std::strcmp(argv[1], "typical"));
    if (argc != 1) {
        std::fprintf(stderr, "usage: bench_sound [instant|typical]\n");
        return 2;
    }
    std::printf("%u s of %u Hz 16-bit stereo; half the ring lasts %.1f ms\n", kSeconds, kRate,
                kHalfRing / kFrameBytes * 520 * 40e-6);
    std::printf("%-8s %10s %9s %6s %9s %12s %11s %10s\n", "card", "p ran", "frames", "reads", "underruns",
                "min margin", "max refill", "wall");
    int rc = 0;
    for (const char* mode : {"instant", "typical"}) {
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/proc/self/exe", argv[0], mode, static_cast<char*>(nullptr));
            _exit(127);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        if (!WIFEXITED(st) || WEXITSTATUS(st)) rc = 1;
    }
    return rc;
}
