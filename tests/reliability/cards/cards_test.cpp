// The firmware on the simulated board, with its card driver and the card model: file
// commands typed at the monitor while the card loses power after its k-th written block,
// or misbehaves at its k-th command (no answer once, no answer from then on, busy past
// every time-out, taken out of the socket), or answers its k-th read with an error token
// or rejects its k-th written block. Each line must end within the time-outs, a failure
// must reach the console as a result code, and after the card is put back (a fresh board)
// and "fi 0" the volume must pass the same checks as after a power cut: fsck.fat, no
// cross-link, and every file old or new (what a failed command wrote before it failed is
// a prefix of the new data).
//
// A failure names the scenario and the fault: the driver hung, swallowed an error, or the
// file system was left damaged by it. Each scenario is its own ctest entry.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "fat_check.h"
#include "monitor_rig.h"
#include "support/test_tmp.h"

namespace {

using sim::FaultyBlocks;

// Under the sanitizers the board runs some twenty times slower: every 23rd point then.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kSanitizerStride = 23;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr uint64_t kSanitizerStride = 23;
#else
constexpr uint64_t kSanitizerStride = 1;
#endif
#else
constexpr uint64_t kSanitizerStride = 1;
#endif

const std::string kKeep(700, 'K'), kOld(1636, 'A');

std::shared_ptr<const std::vector<uint8_t>> card() {
    static auto img = std::make_shared<const std::vector<uint8_t>>(make_card_image(
        8192, 1, 512, "fo 0x0A KEEP.TXT\nfw 700 0x4B\nfc\nfk DIR1\nfo 0x0A A.TXT\nfw 1636 0x41\nfc\n"));
    return img;
}

struct Scenario {
    const char* name;
    const char* lines;
    const char* path;                  // the file it changes ("" for none)
    std::string base, grown;           // after a cut: base + a prefix of grown...
    std::vector<std::optional<std::string>> exact;  // ...or one of these (nullopt: absent)
    const char* other = "";            // a move: the file may be here instead
};

const Scenario kScenarios[] = {
    {"create", "fo 0x0A NEW.TXT\nfw 2100 0x4E\nfc\n", "/NEW.TXT", "", std::string(2100, 'N'), {std::nullopt}},
    {"append", "fo 0x12 A.TXT\nfe 1636\nfw 700 0x42\nfc\n", "/A.TXT", kOld, std::string(700, 'B'), {}},
    {"overwrite", "fo 0x0A A.TXT\nfw 2500 0x43\nfc\n", "/A.TXT", "", std::string(2500, 'C'), {kOld}},
    {"truncate", "fo 0x02 A.TXT\nfe 600\nfv\nfc\n", "/A.TXT", "", "", {kOld, kOld.substr(0, 600)}},
    {"delete", "fu A.TXT\n", "/A.TXT", "", "", {kOld, std::nullopt}},
    {"move", "fn A.TXT DIR1/B.TXT\n", "/A.TXT", "", "", {kOld, std::nullopt}, "/DIR1/B.TXT"},
    {"mkdir", "fk DIR1/NEW\n", "", "", "", {}},
};

bool allowed(const Scenario& s, const std::optional<std::string>& now) {
    for (const auto& e : s.exact)
        if (e == now) return true;
    return now && now->size() >= s.base.size() && now->compare(0, s.base.size(), s.base) == 0 &&
           now->size() - s.base.size() <= s.grown.size() &&
           s.grown.compare(0, now->size() - s.base.size(), *now, s.base.size()) == 0;
}

// The volume on this card image, registered again on a fresh board: empty when it passes.
std::string judge_image(const Scenario& s, const std::vector<uint8_t>& img, const FatReport& before) {
    auto shared = std::make_shared<const std::vector<uint8_t>>(img);
    {
        MonitorRig rig(shared);
        rig.line_limit = 10 * sim::kSec;
        const std::string out = rig.type("fi 0\nfs\n");
        if (out.find("FAT type = FAT") == std::string::npos || out.find(" KB available.") == std::string::npos)
            return "the volume does not mount again: " + out.substr(0, 200);
    }
    const FatReport now = check_fat(img);
    std::string why;
    for (const auto& e : now.errors) why += e + "; ";
    if (!why.empty()) return why;
    const std::string file = test_tmp_root() + "/cards_" + std::to_string(getpid()) + ".img";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(img.data()), std::streamsize(img.size()));
    const FsckResult f = run_fsck(file);
    std::remove(file.c_str());
    if (!f.ran) return "fsck.fat did not run";
    for (const auto& p : f.problems) why += "fsck: " + p + "; ";
    auto state = [&](const std::string& p) -> std::optional<std::string> {
        auto it = now.files.find(p);
        return it == now.files.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    for (const auto& [p, data] : before.files)
        if (p != s.path && state(p) != data) why += p + " is not intact; ";
    const std::string path = s.path;
    if (!path.empty() && !allowed(s, state(path))) why += path + " holds neither its old nor its new contents; ";
    if (*s.other) {
        const int names = (state(path) == kOld) + (state(s.other) == kOld);
        if (names > 1 || (names == 0 && !now.lost)) why += "the moved file is under " + std::to_string(names) + " names; ";
    }
    for (const auto& [p, data] : now.files)
        if (!before.files.count(p) && p != path && p != s.other) why += "unexpected file " + p + "; ";
    return why;
}

// The sectors in which an image differs from the pristine card, each with its number:
// images with the same key are the same image.
std::string changes(const std::vector<uint8_t>& img) {
    const std::vector<uint8_t>& pristine = *card();
    std::string key;
    for (uint64_t off = 0; off < img.size(); off += sim::kBlockBytes)
        if (std::memcmp(img.data() + off, pristine.data() + off, sim::kBlockBytes) != 0) {
            key.append(reinterpret_cast<const char*>(&off), sizeof off);
            key.append(reinterpret_cast<const char*>(img.data() + off), sim::kBlockBytes);
        }
    return key;
}

// judge_image() of a scenario's images, each image judged once: many fault points leave
// the same image (a fault before the first write, a command retried to the same end), and
// the verdict is a function of the image alone.
class Judge {
public:
    Judge(const Scenario& s, const FatReport& before) : s_(s), before_(before) {}
    std::string operator()(const std::vector<uint8_t>& img) {
        auto [it, fresh] = verdicts_.try_emplace(changes(img));
        if (fresh) it->second = judge_image(s_, img, before_);
        return it->second;
    }

private:
    const Scenario& s_;
    const FatReport& before_;
    std::map<std::string, std::string> verdicts_;
};

enum class Fault { power_cut, drop_once, drop_all, busy, removal, read_error, write_reject };
const char* fault_name(Fault f) {
    switch (f) {
    case Fault::power_cut: return "power cut after block";
    case Fault::drop_once: return "no answer once at command";
    case Fault::drop_all: return "no answer from command";
    case Fault::busy: return "busy for 700 ms from command";
    case Fault::removal: return "removed at command";
    case Fault::read_error: return "error token at read";
    case Fault::write_reject: return "rejected block";
    }
    return "";
}

struct Counts {
    uint64_t commands = 0, reads = 0, writes = 0;
};

// The scenario without a fault: how many commands, reads and writes it makes.
Counts measure(const Scenario& s) {
    MonitorRig rig(card());
    rig.type("fi 0\nfs\n");
    const auto r0 = rig.faults().counts();
    uint64_t cmds = 0;
    rig.card().on_command = [&](const sim::SdCard::Command&) { ++cmds; };
    rig.type(s.lines);
    const auto& r1 = rig.faults().counts();
    return {cmds, r1.reads - r0.reads, r1.writes - r0.writes};
}

struct Tally {
    uint64_t runs = 0, passed = 0;
    sim::Time longest_line = 0;  // of all the lines typed while a fault was armed
    std::map<Fault, std::pair<uint64_t, uint64_t>> by_fault;  // points, passed
    std::vector<std::string> failures;
};

// One run: the scenario with the fault at point k; empty when everything held.
std::string run_fault(const Scenario& s, Fault fault, uint64_t k, Judge& judge, const FatReport& done,
                      sim::Time* longest) {
    std::vector<uint8_t> img;
    std::string out;
    {
        MonitorRig rig(card());
        rig.line_limit = 5 * sim::kSec;  // the longest chain of time-outs a command meets is ~2 s
        rig.type("fi 0\nfs\n");
        auto& fb = rig.faults();
        const auto c0 = fb.counts();
        uint64_t cmds = 0;
        auto& c = rig.card();
        auto& board = rig.board();
        if (fault == Fault::power_cut) fb.inject(FaultyBlocks::Fault::power_cut, c0.writes + k);
        if (fault == Fault::read_error) fb.inject(FaultyBlocks::Fault::read_error, c0.reads + k);
        if (fault == Fault::write_reject) fb.inject(FaultyBlocks::Fault::write_reject, c0.writes + k);
        auto arm = [&] {  // before command k
            if (fault == Fault::drop_once) c.drop_responses(1);
            if (fault == Fault::drop_all) c.drop_responses(1u << 30);
            if (fault == Fault::busy) c.hold_busy(700 * sim::kMs);
        };
        if (k == 1) arm();
        c.on_command = [&](const sim::SdCard::Command&) {
            ++cmds;
            if (cmds + 1 == k) arm();
            if (fault == Fault::removal && cmds == k) board.scheduler().at(board.now(), [&c] { c.set_inserted(false); });
        };
        try {
            out = rig.type(s.lines);
        } catch (const RigStop& stop) {
            return std::string("a line did not end: ") + stop.what();
        }
        c.on_command = nullptr;
        *longest = std::max(*longest, rig.longest_line);
        img = rig.storage().image();
    }
    // A command that failed says so: the card did not do all of the scenario, or a line
    // shows a result code other than 0.
    const FatReport now = check_fat(img);
    std::string why = judge(img);
    const bool reported = out.find("rc=") != std::string::npos && (out.find("rc=1 ") != std::string::npos ||
                                                                   out.find("rc=3 ") != std::string::npos ||
                                                                   out.find("rc=2 ") != std::string::npos ||
                                                                   out.find("rc=9 ") != std::string::npos);
    if (!reported && now.files != done.files) why += "a command failed without a result code; ";
    if (!why.empty()) why += "console: " + out.substr(0, 300);
    return why;
}

class CardFaults : public testing::TestWithParam<size_t> {};

TEST_P(CardFaults, EveryPoint) {
    const Scenario& s = kScenarios[GetParam()];
    Tally t;
    const FatReport before = check_fat(*card());
    ASSERT_TRUE(before.volume && before.errors.empty());
    const Counts n = measure(s);
    const FatReport done = [&] {
        MonitorRig clean(card());
        clean.type(std::string("fi 0\n") + s.lines);
        return check_fat(clean.storage().image());
    }();
    Judge judge(s, before);
    for (Fault f : {Fault::power_cut, Fault::drop_once, Fault::drop_all, Fault::busy, Fault::removal,
                    Fault::read_error, Fault::write_reject}) {
        const uint64_t points = f == Fault::power_cut || f == Fault::write_reject ? n.writes
                                : f == Fault::read_error                         ? n.reads
                                                                                 : n.commands;
        // Every point for power, reads and writes; every command for the line faults
        // of small scenarios, every third one of the longer ones.
        const uint64_t step = ((f == Fault::drop_once || f == Fault::drop_all || f == Fault::busy ||
                                f == Fault::removal) && points > 40 ? 3 : 1) * kSanitizerStride;
        for (uint64_t k = 1; k <= points; k += step) {
            const std::string why = run_fault(s, f, k, judge, done, &t.longest_line);
            ++t.runs;
            auto& bf = t.by_fault[f];
            ++bf.first;
            if (why.empty()) {
                ++t.passed;
                ++bf.second;
            } else if (t.failures.size() < 20) {
                t.failures.push_back(std::string(s.name) + ", " + fault_name(f) + " " + std::to_string(k) + ": " + why);
            }
        }
    }
    std::ostringstream r;
    r << "card faults, " << s.name << ": " << t.runs << " fault points, " << t.passed
      << " passed; the longest command under a fault took " << t.longest_line / sim::kMs << " ms\n";
    for (const auto& [f, pc] : t.by_fault) r << "  " << fault_name(f) << ": " << pc.first << " points, " << pc.second << " passed\n";
    r << "  " << s.name << ": " << n.commands << " commands, " << n.reads << " reads, " << n.writes << " writes\n";
    std::cout << r.str();
    std::ofstream(std::string(LPC_BINARY_DIR) + "/reliability-cards-" + s.name + ".txt") << r.str();
    for (const auto& f : t.failures) ADD_FAILURE() << f;
    EXPECT_EQ(t.passed, t.runs);
}

INSTANTIATE_TEST_SUITE_P(Each, CardFaults, testing::Range<size_t>(0, std::size(kScenarios)),
                         [](const testing::TestParamInfo<size_t>& i) { return std::string(kScenarios[i.param].name); });

}  // namespace
