#include "card_faults.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "devices/sdcard.h"
#include "output_file.h"

namespace sim {

namespace {

enum class Where : uint8_t { sectors, write, cmd, time };

struct KindName {
    const char* name;
    CardFault::Kind kind;
    Where where;
};
constexpr KindName kKinds[] = {
    {"read-error", CardFault::read_error, Where::sectors}, {"write-reject", CardFault::write_reject, Where::sectors},
    {"busy", CardFault::busy, Where::write},              {"silent", CardFault::silent, Where::cmd},
    {"power-cut", CardFault::power_cut, Where::write},    {"torn-write", CardFault::torn_write, Where::write},
    {"remove", CardFault::remove, Where::time},           {"insert", CardFault::insert, Where::time},
};
constexpr const char* kKindList =
    "read-error, write-reject, busy=DURATION, silent, power-cut, torn-write, remove, insert";

bool all_digits(const std::string& s, size_t from = 0) {
    if (s.size() <= from) return false;
    for (size_t i = from; i < s.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// A decimal number, or a hexadecimal one after "0x" when hex is allowed.
bool parse_number(const std::string& s, uint64_t& value, bool hex) {
    const bool is_hex = hex && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    if (is_hex ? !std::isxdigit(static_cast<unsigned char>(s[2])) : !all_digits(s)) return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoull(s.c_str(), &end, is_hex ? 16 : 10);
    return errno == 0 && *end == '\0';
}

// "250ms", "1.5s", "20us", "0s": exact to the picosecond.
bool parse_duration(const std::string& s, Time& t) {
    static const struct {
        const char* unit;
        Time ps;
    } units[] = {{"ms", kMs}, {"us", kUs}, {"ns", kNs}, {"s", kSec}};
    for (const auto& u : units) {
        const size_t n = std::strlen(u.unit);
        if (s.size() <= n || s.compare(s.size() - n, n, u.unit) != 0) continue;
        const std::string number = s.substr(0, s.size() - n);
        const size_t dot = number.find('.');
        const std::string whole = number.substr(0, dot);
        const std::string frac = dot == std::string::npos ? "" : number.substr(dot + 1);
        if (!all_digits(whole) || (dot != std::string::npos && !all_digits(frac)) || whole.size() > 12) return false;
        const uint64_t units = std::stoull(whole);
        if (units >= kNever / u.ps) return false;  // beyond what virtual time can count
        t = units * u.ps;
        Time scale = u.ps;
        for (char c : frac) {
            scale /= 10;
            t += Time(c - '0') * scale;
        }
        return true;
    }
    return false;
}

std::string seconds_text(Time t) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%" PRIu64 ".%09" PRIu64, t / kSec, (t % kSec) / kNs);
    return buf;
}

// Counts the card's commands, silences those the plan names, and writes one log line
// per command once the next one shows how many blocks it moved.
class CardWatch {
public:
    CardWatch(Board& board, SdCard& card, const CardFaultPlan& plan)
        : board_(board), card_(card), blocks_(*card.faults()), plan_(plan), base_(board.counters().card_commands) {
        for (const CardFault& f : plan_.faults) has_silent_ |= f.kind == CardFault::silent;
    }

    void silence_next() {
        if (!has_silent_) return;
        bool silent = false;
        const uint64_t next = commands_ + 1;
        for (const CardFault& f : plan_.faults)
            if (f.kind == CardFault::silent && (f.nth == next || (f.onwards && next > f.nth))) silent = true;
        card_.drop_responses(silent ? 1 : 0);
    }

    void command(const SdCard::Command& c) {
        ++commands_;
        if (c.r1 < 0)
            for (const CardFault& f : plan_.faults)
                if (f.kind == CardFault::silent && (f.nth == commands_ || (f.onwards && commands_ > f.nth)))
                    note(commands_, f.text);
        if (log_enabled()) {
            finish_line();
            char buf[96];
            std::snprintf(buf, sizeof buf, "%s #%" PRIu64 " %s%u arg=0x%08X r1=", seconds_text(c.when).c_str(),
                          commands_, c.app ? "ACMD" : "CMD", unsigned(c.index), unsigned(c.arg));
            pending_ = buf;
            if (c.r1 < 0) pending_ += "none";
            else {
                std::snprintf(buf, sizeof buf, "0x%02X", unsigned(c.r1));
                pending_ += buf;
            }
            if (!c.app && (c.index == 17 || c.index == 18 || c.index == 24 || c.index == 25))
                pending_ += " lba=" + std::to_string(card_.kind() == CardKind::sdhc ? c.arg : c.arg / kBlockBytes);
            pending_id_ = commands_;
            pending_faults_.swap(early_faults_);
            read_mark_ = board_.counters().sectors_read;
            written_mark_ = board_.counters().sectors_written;
            writes_mark_ = blocks_.counts().writes;
        }
        silence_next();
    }

    // A fault of the storage, while the command the card counts last is running.
    void block_fault(FaultyBlocks::Fault kind, uint64_t nth, uint64_t lba) {
        for (const CardFault& f : plan_.faults)
            if (matches(f, kind, nth, lba)) {
                note(board_.counters().card_commands - base_, f.text);
                break;
            }
        if (kind == FaultyBlocks::Fault::power_cut || kind == FaultyBlocks::Fault::torn_cut) lost();
    }

    // remove@ or insert@, the i-th fault of the plan, falls due.
    void socket(size_t i) {
        const CardFault& f = plan_.faults[i];
        const bool in = f.kind == CardFault::insert;
        if (card_.inserted() == in) return event(in ? "card already in" : "socket already empty", f.text);
        card_.set_inserted(in);
        event(in ? "card inserted" : "card removed", f.text);
        if (!in) lost();
    }

    // The card lost its supply (a power cut, a removal): the next remove@+ or insert@+
    // of the plan counts from now.
    void lost() {
        for (; next_relative_ < plan_.faults.size(); ++next_relative_) {
            const CardFault& f = plan_.faults[next_relative_];
            if (!f.relative) continue;
            board_.scheduler().at(board_.now() + f.time, [this, i = next_relative_++] { socket(i); });
            return;
        }
    }

    // Something that happens to the card between commands: a line of its own.
    void event(const std::string& what, const std::string& fault) {
        if (!log_enabled()) return;
        finish_line();
        write(seconds_text(board_.now()) + " -- " + what + (fault.empty() ? "" : " fault=" + fault));
    }

    bool close(std::string& error) {
        if (!log_enabled()) return true;
        finish_line();
        std::string why = write_error_;
        const bool ok = why.empty() && flush(why) && log_.commit(why);
        if (!ok) error = "--card-log: " + why;
        plan_.log_path.clear();  // a second stop writes nothing more
        return ok;
    }

private:
    static bool matches(const CardFault& f, FaultyBlocks::Fault kind, uint64_t nth, uint64_t lba) {
        using F = FaultyBlocks::Fault;
        switch (f.kind) {
        case CardFault::read_error: return kind == F::read_error && lba >= f.first && lba <= f.last;
        case CardFault::write_reject: return kind == F::write_reject && lba >= f.first && lba <= f.last;
        case CardFault::busy: return kind == F::write_busy && nth == f.nth;
        case CardFault::power_cut: return kind == F::power_cut && nth == f.nth;
        case CardFault::torn_write: return kind == F::torn_cut && nth == f.nth;
        default: return false;
        }
    }
    bool log_enabled() const { return !plan_.log_path.empty(); }

    void note(uint64_t command, const std::string& text) {
        if (!log_enabled()) return;
        std::vector<std::string>& list = command == pending_id_ ? pending_faults_ : early_faults_;
        if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
    }

    void finish_line() {
        if (pending_.empty()) return;
        const uint64_t read = board_.counters().sectors_read - read_mark_;
        const uint64_t written = board_.counters().sectors_written - written_mark_;
        const uint64_t writes = blocks_.counts().writes - writes_mark_;
        if (read) pending_ += " read=" + std::to_string(read);
        if (writes)
            pending_ += " written=" + std::to_string(written) + " writes=" + std::to_string(writes_mark_ + 1) + "-" +
                        std::to_string(writes_mark_ + writes);
        for (size_t i = 0; i < pending_faults_.size(); ++i) pending_ += (i ? "," : " fault=") + pending_faults_[i];
        write(pending_);
        pending_.clear();
        pending_faults_.clear();
        pending_id_ = 0;
    }

    void write(const std::string& line) {
        text_ += line;
        text_ += '\n';
        if (text_.size() >= kFlushBytes && write_error_.empty()) flush(write_error_);
    }

    // Moves what the log holds into the new file beside the log's path.
    bool flush(std::string& error) {
        if (!opened_) {
            opened_ = true;
            if (!log_.open(plan_.log_path, error)) return false;
        }
        const bool ok = log_.write(text_.data(), text_.size(), error);
        text_.clear();
        return ok;
    }

    Board& board_;
    SdCard& card_;
    FaultyBlocks& blocks_;
    CardFaultPlan plan_;
    size_t next_relative_ = 0;
    static constexpr size_t kFlushBytes = 1 << 16;
    output_file::Stream log_;  // renamed over the log's path when the simulator stops
    bool opened_ = false;
    std::string text_, write_error_;
    uint64_t commands_ = 0;
    std::string pending_;
    std::vector<std::string> pending_faults_;
    std::vector<std::string> early_faults_;  // of the command being executed, before the card reports it
    uint64_t pending_id_ = 0, read_mark_ = 0, written_mark_ = 0, writes_mark_ = 0;
    uint64_t base_;             // the board's command count when the watch began
    bool has_silent_ = false;
};

}  // namespace

bool parse_card_fault(const std::string& text, CardFault& f, std::string& error) {
    const std::string quoted = "--card-fault '" + text + "': ";
    const size_t at = text.find('@');
    const std::string head = text.substr(0, at), where = at == std::string::npos ? "" : text.substr(at + 1);
    const size_t eq = head.find('=');
    const std::string name = head.substr(0, eq);
    const KindName* kind = nullptr;
    for (const KindName& k : kKinds)
        if (name == k.name) kind = &k;
    if (!kind) {
        error = quoted + "unknown fault kind '" + name + "' (" + kKindList + ")";
        return false;
    }
    if (at == std::string::npos) {
        error = quoted + "expected KIND@WHERE (e.g. read-error@2048, power-cut@write:5)";
        return false;
    }
    f = CardFault{};
    f.kind = kind->kind;
    f.text = text;
    if (f.kind == CardFault::busy) {
        const std::string d = eq == std::string::npos ? "" : head.substr(eq + 1);
        if (!parse_duration(d, f.time) || f.time == 0) {
            error = quoted + "malformed duration '" + d + "' (busy=DURATION: a number with s, ms, us or ns, e.g. 600ms)";
            return false;
        }
    } else if (eq != std::string::npos) {
        error = quoted + "the fault kind '" + name + "' takes no value ('" + head.substr(eq) + "')";
        return false;
    }
    switch (kind->where) {
    case Where::sectors: {
        const size_t dash = where.find('-');
        const bool ok = parse_number(where.substr(0, dash), f.first, true) &&
                        parse_number(dash == std::string::npos ? where.substr(0, dash) : where.substr(dash + 1), f.last,
                                     true);
        if (!ok || f.first > f.last) {
            error = quoted + "malformed sector range '" + where + "' (LBA or LBA-LBA, the first not above the last)";
            return false;
        }
        return true;
    }
    case Where::write:
    case Where::cmd: {
        const std::string prefix = kind->where == Where::write ? "write:" : "cmd:";
        std::string count = where.compare(0, prefix.size(), prefix) == 0 ? where.substr(prefix.size()) : "";
        if (kind->where == Where::cmd && !count.empty() && count.back() == '+') {
            f.onwards = true;
            count.pop_back();
        }
        if (count.empty() || !parse_number(count, f.nth, false) || f.nth == 0) {
            error = quoted + "malformed count '" + where + "' (" + prefix + "N" +
                    (kind->where == Where::cmd ? "[+]" : "") + ", N a whole number from 1)";
            return false;
        }
        return true;
    }
    case Where::time:
        f.relative = !where.empty() && where[0] == '+';
        if (!parse_duration(where.substr(f.relative ? 1 : 0), f.time)) {
            error = quoted + "malformed time '" + where + "' (T or +DURATION: a number with s, ms, us or ns, e.g. 1.5s)";
            return false;
        }
        return true;
    }
    return false;
}

bool plan_card_faults(const Options& options, CardFaultPlan& plan, std::string& error) {
    const bool card = !options.no_card && !options.card.empty();
    if (!card && (!options.card_faults.empty() || !options.card_log.empty())) {
        error = std::string(options.card_faults.empty() ? "--card-log" : "--card-fault") + " needs a card (--card IMG)";
        return false;
    }
    const Time limit = options.max_seconds > 0 ? Time(std::llround(options.max_seconds * 1e12)) : kNever;
    for (const std::string& text : options.card_faults) {
        CardFault f;
        if (!parse_card_fault(text, f, error)) return false;
        if ((f.kind == CardFault::remove || f.kind == CardFault::insert) && f.time > limit) {
            char max[32];
            std::snprintf(max, sizeof max, "%g", options.max_seconds);
            error = "--card-fault '" + text + "': the time " + text.substr(text.find('@') + 1) +
                    " is beyond --max-seconds " + max;
            return false;
        }
        plan.faults.push_back(f);
    }
    if (!options.card_log.empty() && !output_file::check(options.card_log, error)) {
        error = "--card-log: " + error;
        return false;
    }
    plan.log_path = options.card_log;
    return true;
}

void attach_card_faults(Board& board, const CardFaultPlan& plan, Frontend& frontend) {
    if (plan.faults.empty() && plan.log_path.empty()) return;  // the card runs untouched
    SdCard* card = board.find<SdCard>();
    FaultyBlocks* blocks = card ? card->faults() : nullptr;
    if (!blocks) return;
    using F = FaultyBlocks::Fault;
    for (const CardFault& f : plan.faults) {
        switch (f.kind) {
        case CardFault::read_error: blocks->inject_sectors(F::read_error, f.first, f.last); break;
        case CardFault::write_reject: blocks->inject_sectors(F::write_reject, f.first, f.last); break;
        case CardFault::busy: blocks->inject(F::write_busy, f.nth, f.time); break;
        case CardFault::power_cut: blocks->inject(F::power_cut, f.nth); break;
        case CardFault::torn_write: blocks->inject(F::torn_cut, f.nth); break;
        case CardFault::silent: break;
        case CardFault::remove:
        case CardFault::insert: break;
        }
    }
    auto watch = std::make_shared<CardWatch>(board, *card, plan);
    for (size_t i = 0; i < plan.faults.size(); ++i) {
        const CardFault& f = plan.faults[i];
        if ((f.kind == CardFault::remove || f.kind == CardFault::insert) && !f.relative)
            board.scheduler().at(f.time, [watch, i] { watch->socket(i); });
    }
    watch->silence_next();
    card->on_command = [watch](const SdCard::Command& c) { watch->command(c); };
    blocks->on_fault = [watch](F kind, uint64_t nth, uint64_t lba) { watch->block_fault(kind, nth, lba); };
    if (auto toggle = frontend.toggle_card)
        frontend.toggle_card = [toggle, card, watch] {
            toggle();
            watch->event(card->inserted() ? "card inserted (Ctrl-A c)" : "card removed (Ctrl-A c)", "");
            if (!card->inserted()) watch->lost();
        };
    if (!plan.log_path.empty()) {
        frontend.at_exit.push_back([watch](std::string& error) { return watch->close(error); });
    }
}

}  // namespace sim
