// The live window and the speaker, run as a user runs them: the window on a
// virtual X server of the test's own, the speaker on SDL's disk audio driver.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "devices/button.h"
#include "support/cli_run.h"
#include "virtual_display.h"
#include "window_layout.h"

namespace fs = std::filesystem;
namespace layout = sim::window_layout;

namespace {

constexpr double kRunSeconds = 60;

std::string title_of(const Simulator& s) { return s.name == "emu" ? "lpc1768-emu" : "lpc1768-sim"; }

class Window : public ::testing::TestWithParam<Simulator> {
protected:
    void SetUp() override {
        if (display_.name().empty()) GTEST_SKIP() << "no Xvfb and xwd to run a virtual display";
    }
    // The simulator on the virtual display, input from `input`, outputs in the test's folder.
    std::unique_ptr<Process> start(const std::string& args, const std::string& input = "") {
        std::ofstream(dir_ + "/in") << input;
        fs::remove(dir_ + "/err");  // what an earlier run said must not be taken for this one's
        return std::make_unique<Process>("env DISPLAY=" + display_.name() + " " + GetParam().command + " " + args +
                                         " < " + dir_ + "/in > " + dir_ + "/out 2> " + dir_ + "/err");
    }
    VirtualDisplay display_;
    TempDir tmp_{"lpc-window"};
    const std::string dir_ = tmp_.path();
};

// The panel area must be the snapshot of the same moment, each pixel a scale x scale
// block: a wrong colour expansion, an off-by-one in the scaling or a missed update of
// the last rows drawn shows here. Closing the window ends the run as Ctrl-A x does.
TEST_P(Window, PanelAreaIsTheSnapshotScaledAndClosingWritesTheFiles) {
    for (const int scale : {1, 3}) {
        const std::string png = dir_ + "/panel" + std::to_string(scale) + ".png";
        auto sim = start("--no-card --window --window-scale " + std::to_string(scale) + " --lcd " + png +
                             " --rtc " + dir_ + "/clock.rtc --rtc-set '2026-12-22 19:30:00'",
                         "t\n");
        ASSERT_TRUE(wait_for_text(dir_ + "/err", "close the window", kRunSeconds)) << slurp(dir_ + "/err");
        const unsigned long w = display_.find_window(title_of(GetParam()));
        ASSERT_NE(w, 0u);
        Picture shown, snapshot;
        ASSERT_TRUE(display_.capture(w, shown));
        EXPECT_FALSE(fs::exists(png)) << "written before the window was closed";
        display_.close_window(w);
        ASSERT_EQ(sim->wait(kRunSeconds), 0) << slurp(dir_ + "/err");
        ASSERT_TRUE(read_png(png, snapshot));
        EXPECT_TRUE(fs::exists(dir_ + "/clock.rtc"));
        ASSERT_EQ(shown.width, (layout::kPanelW + layout::kStripW) * scale);
        ASSERT_EQ(shown.height, layout::kPanelH * scale);
        int differing = 0;
        for (int y = 0; y < shown.height; ++y)
            for (int x = 0; x < layout::kPanelW * scale; ++x)
                differing += shown.at(x, y) != snapshot.at(x / scale, y / scale);
        EXPECT_EQ(differing, 0) << "scale " << scale;
        // The README's picture of the window is made here: LPC_WINDOW_SCREENSHOT=FILE.png.
        if (const char* keep = std::getenv("LPC_WINDOW_SCREENSHOT"); keep && scale == 1) write_png(keep, shown);
    }
}

// The pty's console: types a line and returns what came back up to the prompt after `until`.
std::string converse(int fd, const std::string& line, const std::string& until) {
    if (!line.empty() && write(fd, line.data(), line.size()) != ssize_t(line.size())) return "";
    std::string got;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[256];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) got.append(buf, size_t(n));
        }
        const size_t at = got.find(until);
        if (at != std::string::npos && got.find("\r\n>", at) != std::string::npos) return got.substr(at);
    }
    return got;
}

// The level of P3.26 as the firmware reads it back from FIO3PIN, the command typed on the
// console or, given a window, into the window.
int led2_pin(int console, const VirtualDisplay* display = nullptr, unsigned long window = 0) {
    const std::string command = "mdw 0x2009C074 1\r";
    if (display) display->type(window, command);
    const std::string dump = converse(console, display ? "" : command, "2009C074: ");
    if (dump.size() < 18) return -1;
    return int((std::stoul(dump.substr(10, 8), nullptr, 16) >> 26) & 1u);
}

// A click on the button's picture must press the board's button long enough for the
// firmware's EINT0 handler to toggle LED 2, as Ctrl-A b does, and the LED's picture must
// follow the pin both ways; keys typed into the window reach the console; the socket
// takes clicks as Ctrl-A c. Runs at wall-clock pace, the console on a pseudo-terminal.
TEST_P(Window, ClickOnTheButtonTogglesLedTwoAndItsPicture) {
    const std::string card = dir_ + "/card.img";
    ASSERT_EQ(std::system((std::string(LPC_BINARY_DIR) + "/tools/card/lpc1768-card new " + card + " --size 8M > /dev/null").c_str()), 0);
    auto sim = start("--card " + card + " --window --pty");
    ASSERT_TRUE(wait_for_text(dir_ + "/err", "console on ", kRunSeconds));
    const std::string err = slurp(dir_ + "/err");
    const std::string pty = err.substr(err.find("console on ") + 11, err.find('\n', err.find("console on ")) - err.find("console on ") - 11);
    const int console = open(pty.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(console, 0) << pty;
    converse(console, "", "");  // the banner and the first prompt
    const unsigned long w = display_.find_window(title_of(GetParam()));
    ASSERT_NE(w, 0u);
    const int scale = 2;
    auto led2_picture = [&] {
        Picture p;
        display_.capture(w, p);
        return p.at(layout::kPartX * scale, layout::kLedY[1] * scale);
    };
    const int before = led2_pin(console);
    ASSERT_GE(before, 0);
    const uint32_t picture_before = led2_picture();
    const int hold = int(sim::Button::kClickHold / sim::kMs);  // as long as Ctrl-A b holds it
    display_.click(w, layout::kPartX * scale, layout::kButtonY * scale, hold);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(led2_pin(console), 1 - before);
    EXPECT_NE(led2_picture(), picture_before);
    display_.click(w, layout::kPartX * scale, layout::kButtonY * scale, hold);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(led2_pin(console, &display_, w), before);
    EXPECT_EQ(led2_picture(), picture_before);
    // A click on the socket takes the card out, another puts it back, as Ctrl-A c does.
    auto socket_picture = [&] {
        Picture p;
        display_.capture(w, p);
        return p.at((layout::kSocketX + layout::kSocketW / 2) * scale, (layout::kSocketY + layout::kSocketH / 2) * scale);
    };
    const uint32_t card_in = socket_picture();
    const int socket_x = (layout::kSocketX + layout::kSocketW / 2) * scale, socket_y = (layout::kSocketY + 10) * scale;
    display_.click(w, socket_x, socket_y, 50);
    EXPECT_TRUE(wait_for_text(dir_ + "/err", "card removed", 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(socket_picture(), card_in);
    display_.click(w, socket_x, socket_y, 50);
    EXPECT_TRUE(wait_for_text(dir_ + "/err", "card inserted", 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(socket_picture(), card_in);
    close(console);
    display_.close_window(w);
    EXPECT_EQ(sim->wait(kRunSeconds), 0) << slurp(dir_ + "/err");
}

INSTANTIATE_TEST_SUITE_P(Each, Window, ::testing::ValuesIn(built_simulators(LPC_BINARY_DIR)),
                         [](const auto& info) { return info.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Window);

}  // namespace

class Views : public ::testing::TestWithParam<Simulator> {
protected:
    CliRun run(const std::string& env, const std::string& args, const std::string& input) {
        std::ofstream(dir_ + "/in") << input;
        return run_cli("env " + env + " " + GetParam().command, args, dir_ + "/in", dir_);
    }
    TempDir tmp_{"lpc-views"};
    const std::string dir_ = tmp_.path();
};

// The views are checked before the board starts: nothing is created (no card image,
// no pseudo-terminal) when the display or the audio device cannot be had.
TEST_P(Views, BadInputExitsTwoAndCreatesNothing) {
    const std::string no_display = "-u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11";
    const std::string new_card = " --card " + dir_ + "/new.img --card-size 8M";
    const struct {
        std::string env, args;
        const char* says;
    } cases[] = {
        {no_display, "--window" + new_card, "no display"},
        {no_display, "--window --pty", "no display"},
        {"", "--window --window-scale 0", "--window-scale"},
        {"", "--window --window-scale 9", "--window-scale"},
        {"", "--window --window-scale 2x", "--window-scale"},
        {"", "--window-scale 2", "needs --window"},
        {"", "--window-close", "needs --window"},
        {"SDL_AUDIODRIVER=no-such-driver", "--speaker" + new_card, "no audio device"},
    };
    for (const auto& c : cases) {
        const CliRun r = run(c.env, c.args, "?\n");
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(r.err.find("console on /"), std::string::npos) << c.args;
        EXPECT_TRUE(r.out.empty()) << c.args;
    }
    EXPECT_FALSE(fs::exists(dir_ + "/new.img"));
}

void put16(std::string& s, uint32_t v) { s += char(v & 0xFF), s += char(v >> 8 & 0xFF); }
void put32(std::string& s, uint32_t v) { put16(s, v & 0xFFFF), put16(s, v >> 16); }

// 16-bit stereo PCM; every sample above zero, so silence before, between and after is told apart.
std::string tone_wav(uint32_t rate, size_t frames) {
    std::string data;
    for (size_t i = 0; i < frames; ++i) {
        put16(data, uint32_t(int16_t(6000 + 3000 * std::sin(double(i) * 0.21))) & 0xFFFF);
        put16(data, uint32_t(int16_t(9000 + 2000 * std::sin(double(i) * 0.05))) & 0xFFFF);
    }
    std::string w = "RIFF";
    put32(w, 36 + uint32_t(data.size()));
    w += "WAVEfmt ";
    put32(w, 16), put16(w, 1), put16(w, 2), put32(w, rate), put32(w, rate * 4), put16(w, 4), put16(w, 16);
    w += "data";
    put32(w, uint32_t(data.size()));
    return w + data;
}

// The frames of a capture file (after its 44-byte header) or a raw device stream, without silent ones.
std::vector<int16_t> sounding(const std::string& bytes, size_t from) {
    std::vector<int16_t> v;
    for (size_t i = from; i + 4 <= bytes.size(); i += 4) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + i);
        const int16_t l = int16_t(p[0] | p[1] << 8), r = int16_t(p[2] | p[3] << 8);
        if (l || r) v.insert(v.end(), {l, r});
    }
    return v;
}

// What the speaker hands to the audio device must be what --audio writes of the same
// run, both at 48 kHz: a frame dropped or doubled where one piece handed over ends and the
// next begins, or a rate taken from the wrong clock, shows here. SDL's disk driver writes
// what it is handed; the silence around the sound (and the speaker's lead) is left out.
TEST_P(Views, SpeakerHandsTheDeviceTheCapturedSound) {
    const std::string bin = LPC_BINARY_DIR, card = dir_ + "/card.img";
    std::ofstream(dir_ + "/tone.wav", std::ios::binary) << tone_wav(8000, 2400);
    ASSERT_EQ(std::system((bin + "/tools/card/lpc1768-card new " + card + " --size 16M > /dev/null && " + bin +
                           "/tools/card/lpc1768-card put " + card + " " + dir_ + "/tone.wav TONE.WAV")
                              .c_str()),
              0);
    const CliRun r = run("SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + dir_ + "/device.raw",
                         "--card " + card + " --speaker --audio " + dir_ + "/heard.wav --audio-rate 48000",
                         "fi 0\nfq\n the card is powered and mounted\np TONE.WAV\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<int16_t> captured = sounding(slurp(dir_ + "/heard.wav"), 44);
    const std::vector<int16_t> device = sounding(slurp(dir_ + "/device.raw"), 0);
    EXPECT_GT(device.size() / 2, size_t(0.25 * 48000));
    EXPECT_TRUE(device == captured) << device.size() / 2 << " frames handed to the device, " << captured.size() / 2
                                    << " captured";
}

INSTANTIATE_TEST_SUITE_P(Each, Views, ::testing::ValuesIn(built_simulators(LPC_BINARY_DIR)),
                         [](const auto& info) { return info.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Views);
