// The pin trace read by sigrok's own protocol decoders: what they decode from
// the dump must be what the run did on the console, the card and the sound
// outputs, on lpc1768-sim and lpc1768-emu alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_run.h"

namespace fs = std::filesystem;

namespace {

// 25 MHz / (16 x 24 x (1 + 1/8)): the divisors the console driver programs.
const std::string kConsoleBaud = "57870";
const std::string kCardSpi = "spi:clk=P1.20_SCK0:miso=P1.23_MISO0:mosi=P1.24_MOSI0:cs=P1.21_CARD_CS";
const std::string kCardTool = std::string(LPC_BINARY_DIR) + "/tools/card/lpc1768-card";

// Under the sanitizers the board runs some twenty times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

bool have_sigrok() { return std::system("sigrok-cli --version > /dev/null 2>&1") == 0; }

// Runs of one simulator in a folder of their own, and sigrok-cli on the traces they leave.
class Tracer {
public:
    explicit Tracer(Simulator sim) : sim_(std::move(sim)) {}

    CliRun run(const std::string& args, const std::string& input) {
        std::ofstream(dir_ + "/in") << input;
        return run_cli(sim_.command, args, dir_ + "/in", dir_);
    }
    // sigrok-cli on a trace; `input` adds options of its VCD reader.
    std::string decode(const std::string& vcd, const std::string& input, const std::string& decoders) {
        const std::string out = dir_ + "/decoded";
        const std::string cmd = "sigrok-cli -i " + vcd + " -I vcd" + input + " " + decoders + " > " + out + " 2> " +
                                dir_ + "/decoder-err";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd << "\n" << slurp(dir_ + "/decoder-err");
        return slurp(out);
    }
    std::string sample_card(const std::string& name) {
        const std::string path = dir_ + "/" + name;
        EXPECT_EQ(std::system((kCardTool + " sample " + path + " > /dev/null").c_str()), 0);
        return path;
    }

protected:
    Simulator sim_;
    TempDir tmp_{"lpc-trace"};
    const std::string dir_ = tmp_.path();
};

class Trace : public ::testing::TestWithParam<Simulator>, protected Tracer {
protected:
    Trace() : Tracer(GetParam()) {}
    void SetUp() override {
        if (!have_sigrok()) GTEST_SKIP() << "sigrok-cli is not installed";
    }
};

// Times in ns at which a signal of a trace falls.
std::vector<uint64_t> falling_edges(const std::string& vcd, const std::string& signal) {
    std::istringstream in(slurp(vcd));
    std::string line, id;
    uint64_t now = 0;
    std::vector<uint64_t> v;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string w, code, name;
        words >> w;
        if (w == "$var" && (words >> w >> w >> code >> name) && name == signal) id = code;
        else if (!w.empty() && w[0] == '#') now = std::stoull(w.substr(1));
        else if (!id.empty() && line == "0" + id) v.push_back(now);
    }
    return v;
}

// A wrong bit time or a lost edge garbles characters; a missing start bit
// shifts every later one.
TEST_P(Trace, UartDecoderReadsTheConsoleBothWays) {
    const std::string card = sample_card("card.img");
    const std::string typed = "di 0\nfi 0\nfl\n";
    const CliRun r = run("--card " + card + " --trace " + dir_ + "/t.vcd --trace-pins uart0,P3.26", typed);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string uart = "-P uart:rx=P0.2_TXD0:tx=P0.3_RXD0:baudrate=" + kConsoleBaud;
    // 1 MHz samples: about 17 a bit
    EXPECT_EQ(decode(dir_ + "/t.vcd", ":downsample=1000", uart + " -B uart=rx"), r.out);
    EXPECT_EQ(decode(dir_ + "/t.vcd", ":downsample=1000", uart + " -B uart=tx"), "di 0\rfi 0\rfl\r");
    // GPIO writes: LED 2 lights for the calibration, which ends before the banner.
    const auto led_off = falling_edges(dir_ + "/t.vcd", "P3.26_LED2"), txd = falling_edges(dir_ + "/t.vcd", "P0.2_TXD0");
    ASSERT_FALSE(led_off.empty());
    ASSERT_FALSE(txd.empty());
    EXPECT_LT(led_off.back(), txd.front());
    EXPECT_GT(led_off.back(), 1000000000u);  // on for a while, not only made an output
}

struct CardCommand {
    std::string name;
    uint64_t argument;
};

// The commands and arguments the sdcard_spi decoder found, in order.
std::vector<CardCommand> card_commands(const std::string& annotations) {
    std::vector<CardCommand> v;
    std::istringstream in(annotations);
    std::string line;
    const std::regex command(R"(Command: (A?CMD\d+))"), argument(R"(Argument: 0x([0-9a-fA-F]+))");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, command)) v.push_back({m[1], 0});
        else if (!v.empty() && std::regex_search(line, m, argument)) v.back().argument = std::stoull(m[1], nullptr, 16);
    }
    return v;
}

std::string show(const std::vector<CardCommand>& v) {
    std::string s;
    for (const auto& c : v) s += c.name + "(" + std::to_string(c.argument) + ") ";
    return s;
}

// Is `want` a subsequence of `got` (names and, where given, arguments)?
bool in_order(const std::vector<CardCommand>& got, const std::vector<CardCommand>& want) {
    size_t i = 0;
    for (const auto& c : got)
        if (i < want.size() && c.name == want[i].name && (want[i].argument == ~0ull || c.argument == want[i].argument))
            ++i;
    return i == want.size();
}

std::string seconds(uint64_t ns) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9f", double(ns) / 1e9);
    return buf;
}

const struct CardKind {
    const char* kind;
    bool block_addressed;
    std::vector<CardCommand> identification;
} kCardKinds[] = {
    {"sdhc", true, {{"CMD0", 0}, {"CMD8", 0x1AA}, {"ACMD41", 1u << 30}, {"CMD58", 0}}},
    {"sdsc", false, {{"CMD0", 0}, {"CMD8", 0x1AA}, {"ACMD41", 1u << 30}, {"CMD58", 0}}},
    {"sdv1", false, {{"CMD0", 0}, {"CMD8", 0x1AA}, {"ACMD41", 0}, {"CMD16", 512}}},
    {"mmc", false, {{"CMD0", 0}, {"CMD1", 0}, {"CMD16", 512}}},
};

// One kind of card on one simulator: a ctest entry each.
struct CardTraceCase {
    Simulator sim;
    const CardKind* card;
};

// Every kind on lpc1768-sim. The emulator runs the same driver on the same card models,
// and a sanitizer build the same trace code: one kind shows their trace.
std::vector<CardTraceCase> card_trace_cases() {
    std::vector<CardTraceCase> v;
    for (const Simulator& sim : built_simulators(LPC_BINARY_DIR))
        for (const CardKind& k : kCardKinds)
            if (&k == &kCardKinds[0] || (sim.name != "emu" && !kSanitized)) v.push_back({sim, &k});
    return v;
}

class CardTrace : public ::testing::TestWithParam<CardTraceCase>, protected Tracer {
protected:
    CardTrace() : Tracer(GetParam().sim) {}
    void SetUp() override {
        if (!have_sigrok()) GTEST_SKIP() << "sigrok-cli is not installed";
    }
};

// The wrong clock phase, a MISO bit off by one or a frame outside the select
// window makes the decoder lose the commands or read other arguments; block
// and byte addressing must show in the arguments. Debian's decoder reads no
// command after the first data block, so the read of "fr" and the write of
// "bw" get a trace window of their own, from their select on.
TEST_P(CardTrace, DecoderSeesIdentificationAndCommands) {
    constexpr uint64_t kAny = ~0ull;
    const CardKind& k = *GetParam().card;
    const std::string card = sample_card("card.img");
    // The file's first sector: where its text lies in the image.
    ASSERT_EQ(std::system((kCardTool + " get " + card + " README.TXT " + dir_ + "/readme").c_str()), 0);
    const size_t text_at = slurp(card).find(slurp(dir_ + "/readme"));
    ASSERT_NE(text_at, std::string::npos);
    const uint64_t file_sector = text_at / 512;
    const std::string typed = "di 0\nbr 0 5 2\nfi 0\nfo 1 README.TXT\nfr 600\nbw 0 2000 1\n";
    const std::string sdcard = "-P " + kCardSpi + ",sdcard_spi -A sdcard_spi";
    const uint64_t unit = k.block_addressed ? 1 : 512;
    auto traced = [&](const std::string& window) {
        EXPECT_TRUE(copy_image(card, dir_ + "/k.img"));
        const CliRun r = run("--card " + dir_ + "/k.img --card-type " + k.kind + " --trace " + dir_ +
                                 "/k.vcd --trace-pins ssp0" + window,
                             typed);
        EXPECT_EQ(r.status, 0) << r.err;
        return card_commands(decode(dir_ + "/k.vcd", ":compress=100000", sdcard));
    };
    std::vector<CardCommand> want = k.identification;
    want.insert(want.end(), {{"CMD18", 5 * unit}, {"CMD12", kAny}, {"CMD0", 0}});
    const auto whole = traced("");
    EXPECT_TRUE(in_order(whole, want)) << "decoded: " << show(whole) << "\nwanted in order: " << show(want);
    // The last two selects: the read of the file, the write of the block.
    const std::vector<uint64_t> selects = falling_edges(dir_ + "/k.vcd", "P1.21_CARD_CS");
    ASSERT_GE(selects.size(), 2u);
    const std::pair<uint64_t, CardCommand> last[] = {{selects[selects.size() - 2], {"CMD17", file_sector * unit}},
                                                     {selects.back(), {"CMD24", 2000 * unit}}};
    for (const auto& [at, command] : last) {
        const auto got = traced(" --trace-from " + seconds(at - 1000) + " --trace-until " + seconds(at + 3000000));
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0].name, command.name);
        EXPECT_EQ(got[0].argument, command.argument) << got[0].name;
    }
}

INSTANTIATE_TEST_SUITE_P(Each, CardTrace, ::testing::ValuesIn(card_trace_cases()),
                         [](const auto& info) { return info.param.sim.name + "_" + info.param.card->kind; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CardTrace);

void put_le(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xFFu);
}

// A 16-bit stereo PCM file; frames as left/right pairs.
std::string wav(uint32_t rate, const std::vector<std::pair<int16_t, int16_t>>& frames) {
    std::string data;
    for (auto [l, r] : frames) {
        put_le(data, uint16_t(l), 2);
        put_le(data, uint16_t(r), 2);
    }
    std::string s = "RIFF";
    put_le(s, uint32_t(36 + data.size()), 4);
    s += "WAVEfmt ";
    put_le(s, 16, 4);
    put_le(s, 1, 2);
    put_le(s, 2, 2);
    put_le(s, rate, 4);
    put_le(s, rate * 4, 4);
    put_le(s, 4, 2);
    put_le(s, 16, 2);
    s += "data";
    put_le(s, uint32_t(data.size()), 4);
    return s + data;
}

// The duty cycles the pwm decoder found, in PWM counts of a 256-count period,
// with repeats of one value merged.
std::vector<int> duty_counts(const std::string& annotations) {
    std::vector<int> v;
    std::istringstream in(annotations);
    std::string line;
    const std::regex duty(R"(([0-9.]+)%)");
    std::smatch m;
    while (std::getline(in, line)) {
        if (!std::regex_search(line, m, duty)) continue;
        const int counts = int(std::stod(m[1]) * 256 / 100 + 0.5);
        if (v.empty() || v.back() != counts) v.push_back(counts);
    }
    return v;
}

bool contains_run(const std::vector<int>& got, const std::vector<int>& want) {
    return std::search(got.begin(), got.end(), want.begin(), want.end()) != got.end();
}

// A period edge from the wrong match value, a latch a period late or early,
// or a lost frame shows as a duty cycle the samples do not give.
TEST_P(Trace, PwmDecoderSeesTheDutyCyclesOfTheSamples) {
    // Ramps that never reach a duty of 0 or 100 %, which have no edges to decode.
    std::vector<std::pair<int16_t, int16_t>> frames;
    for (int i = 1; i < 200; ++i) frames.push_back({int16_t(-32768 + 256 * i), int16_t(32767 - 256 * i)});
    std::ofstream(dir_ + "/ramp.wav", std::ios::binary) << wav(8000, frames);
    const std::string card = sample_card("card.img");
    ASSERT_EQ(std::system((kCardTool + " put " + card + " " + dir_ + "/ramp.wav RAMP.WAV").c_str()), 0);
    const CliRun r = run("--card " + card + " --trace " + dir_ + "/p.vcd --trace-pins pwm1", "di 0\nfi 0\np RAMP.WAV\n");
    frames.pop_back();  // written last, stopped before the next period could latch it
    ASSERT_EQ(r.status, 0) << r.err;
    // The sound engine: a level of 9 bits (sample + 32768) >> 7, at most 510;
    // MR1 = a / 2 and MR2 = 255 - a / 2 - (a & 1) (MR3, MR4 likewise on the right).
    std::vector<int> mr1, mr2, mr3;
    for (auto [l, rt] : frames) {
        const int a1 = std::min((l + 32768) >> 7, 510), a2 = std::min((rt + 32768) >> 7, 510);
        mr1.push_back(a1 / 2);
        mr2.push_back(255 - a1 / 2 - (a1 & 1));
        mr3.push_back(a2 / 2);
    }
    const std::string vcd = dir_ + "/p.vcd";
    EXPECT_TRUE(contains_run(duty_counts(decode(vcd, ":compress=100000", "-P pwm:data=P2.0_PWM1.1 -A pwm=duty-cycle")), mr1));
    EXPECT_TRUE(contains_run(duty_counts(decode(vcd, ":compress=100000", "-P pwm:data=P2.1_PWM1.2 -A pwm=duty-cycle")), mr2));
    EXPECT_TRUE(contains_run(duty_counts(decode(vcd, ":compress=100000", "-P pwm:data=P2.2_PWM1.3 -A pwm=duty-cycle")), mr3));
}

// Watching must not change what is watched: the console, the card and the
// virtual time (the read speed that fr prints) stay the same.
TEST_P(Trace, TracingChangesNothingOfTheRun) {
    const std::string card = sample_card("a.img");
    ASSERT_TRUE(copy_image(card, dir_ + "/b.img"));
    const std::string typed = "di 0\nfi 0\nfo 1 TUNE.WAV\nfr 100000\nfc\nfo 2 NEW.TXT\nfw 3000 65\nfc\nbr 0 0\nbd 0\n";
    const bool emu = GetParam().name == "emu";
    const std::string stats = emu ? " --stats " + dir_ + "/stats" : "";
    const CliRun plain = run("--card " + dir_ + "/a.img" + stats, typed);
    const std::string plain_stats = emu ? slurp(dir_ + "/stats") : "";
    const CliRun traced = run("--card " + dir_ + "/b.img --trace " + dir_ + "/t.vcd" + stats, typed);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(traced.status, 0) << traced.err;
    EXPECT_EQ(traced.out, plain.out);
    EXPECT_NE(plain.out.find("kB/sec"), std::string::npos);
    EXPECT_TRUE(slurp(dir_ + "/a.img") == slurp(dir_ + "/b.img"));
    if (emu) {
        const std::regex figures(R"((instructions|virtual_seconds|interrupts|bus_accesses) \S+)");
        auto pick = [&figures](const std::string& s) {
            std::string v;
            for (std::sregex_iterator it(s.begin(), s.end(), figures), end; it != end; ++it) v += it->str() + "\n";
            return v;
        };
        EXPECT_EQ(pick(slurp(dir_ + "/stats")), pick(plain_stats));
    }
}

// Bad trace options stop the simulator before the board starts, and nothing is created.
TEST_P(Trace, BadTraceOptionsExitTwoAndCreateNothing) {
    const std::string vcd = dir_ + "/t.vcd";
    const struct {
        std::string args;
        const char* says;
    } cases[] = {
        {"--trace " + vcd + " --trace-pins uart0,P9.9", "unknown pin or group 'P9.9'"},
        {"--trace " + vcd + " --trace-pins ssp7", "unknown pin or group"},
        {"--trace " + vcd + " --trace-from 2 --trace-until 1", "ends before it starts"},
        {"--trace " + vcd + " --trace-from soon", "--trace-from"},
        {"--trace " + dir_ + "/missing/t.vcd", "--trace"},
        {"--trace-pins uart0", "need --trace"},
    };
    for (const auto& c : cases) {
        const CliRun r = run("--no-card " + c.args, "?\n");
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << c.args;
        EXPECT_FALSE(fs::exists(vcd)) << c.args;
    }
}

INSTANTIATE_TEST_SUITE_P(Each, Trace, ::testing::ValuesIn(built_simulators(LPC_BINARY_DIR)),
                         [](const auto& info) { return info.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Trace);

}  // namespace
