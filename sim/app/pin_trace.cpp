#include "pin_trace.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

#include "core/pin_observer.h"
#include "frontend.h"
#include "output_file.h"
#include "board/lpc1768.h"
#include "board/mini_dk.h"
#include "periph/gpio.h"
#include "periph/pinconnect.h"
#include "periph/pwm.h"
#include "periph/ssp.h"
#include "periph/uart.h"

namespace sim {

namespace {

using Role = TracePin::Role;

// UART0's pins; the chip's other UARTs are not modelled.
constexpr mini_dk::Pin kTxd0{0, 2}, kRxd0{0, 3};
constexpr unsigned kUart0Function = 1;

TracePin level(const char* name, mini_dk::Pin p, const char* group) {
    return {name, p.port, p.pin, Role::level, 0, 0, group};
}
TracePin bus(const char* name, const PinRef& p, Role role, const char* group) {
    return {name, p.port, p.pin, role, p.function, 0, group};
}
TracePin sound(const char* name, unsigned channel) {
    return {name, mini_dk::kSoundPort, channel - 1, Role::pwm, mini_dk::kSoundPwmFunction, channel, "pwm1"};
}

const std::vector<TracePin> kPins = {
    {"P0.2_TXD0", kTxd0.port, kTxd0.pin, Role::txd, kUart0Function, 0, "uart0"},
    {"P0.3_RXD0", kRxd0.port, kRxd0.pin, Role::rxd, kUart0Function, 0, "uart0"},
    bus("P1.20_SCK0", mini_dk::kCardBus.sck, Role::sck, "ssp0"),
    bus("P1.23_MISO0", mini_dk::kCardBus.miso, Role::miso, "ssp0"),
    bus("P1.24_MOSI0", mini_dk::kCardBus.mosi, Role::mosi, "ssp0"),
    level("P1.21_CARD_CS", {mini_dk::kCardBus.cs_port, mini_dk::kCardBus.cs_pin}, "ssp0"),
    level("P1.25_CARD_DETECT", mini_dk::kCardDetect, "ssp0"),
    bus("P0.15_LCD_SCK", mini_dk::kDisplayBus.sck, Role::sck, "lcd"),
    level("P0.16_LCD_CS", {mini_dk::kDisplayBus.cs_port, mini_dk::kDisplayBus.cs_pin}, "lcd"),
    bus("P0.17_LCD_MISO", mini_dk::kDisplayBus.miso, Role::miso, "lcd"),
    bus("P0.18_LCD_MOSI", mini_dk::kDisplayBus.mosi, Role::mosi, "lcd"),
    sound("P2.0_PWM1.1", 1),
    sound("P2.1_PWM1.2", 2),
    sound("P2.2_PWM1.3", 3),
    sound("P2.3_PWM1.4", 4),
    level("P3.25_LED1", mini_dk::kLed1, "leds"),
    level("P3.26_LED2", mini_dk::kLed2, "leds"),
    level("P0.22_HEARTBEAT", mini_dk::kHeartbeat, "leds"),
    level("P2.10_BUTTON", mini_dk::kButton, "button"),
};

std::string short_name(const TracePin& p) { return std::string(p.name).substr(0, std::string(p.name).find('_')); }

// Edges are buffered this many at a time before they are merged and written.
constexpr size_t kBatch = 1 << 16;
// Beyond this many the oldest are written even if a model might still report
// something earlier (a transfer held forever in a disabled SSP).
constexpr size_t kMostPending = size_t(1) << 23;
// Buffered edges are written at least this often in virtual time.
constexpr Time kFlushEvery = 1 * kMs;

class PinTrace : public PinObserver {
public:
    PinTrace(Board& board, std::vector<const TracePin*> pins, std::string path, Time from, Time until)
        : board_(board),
          ssp_(ssp0(board)),
          uart_(uart0(board)),
          pwm_(pwm1(board)),
          pins_(std::move(pins)),
          queues_(pins_.size()),
          path_(std::move(path)),
          from_(from),
          until_(until) {
        for (size_t s = 0; s < pins_.size(); ++s) {
            level_.push_back(board_.gpio().level(pins_[s]->port, pins_[s]->pin));
            ids_.push_back(id(int(s)));
        }
        write_header();
        for (unsigned port = 0; port < Gpio::kPorts; ++port)
            if (std::any_of(pins_.begin(), pins_.end(), [port](const TracePin* p) { return p->port == port; }))
                board_.gpio().on_change(port, [this, port](uint32_t before, uint32_t after) {
                    gpio_changed(port, before ^ after, after);
                });
        wave_ = pwm_.wave(board_.now());
        apply_wave_levels(board_.now());
    }

    void uart_char(uint32_t base, bool transmit, uint8_t byte, uint32_t lcr, Time start, Time length) override {
        if (base != uart_.base()) return;
        const Role role = transmit ? Role::txd : Role::rxd;
        Time& line_free = transmit ? txd_free_ : rxd_free_;
        start = std::max(start, line_free);  // a character cannot start before the previous one ended
        line_free = start + length;
        // start bit, data LSB first, parity, stop bits
        const unsigned data_bits = 5 + (lcr & 3u);
        unsigned frame = 0, n = 0;
        frame |= 0u << n++;
        for (unsigned i = 0; i < data_bits; ++i) frame |= ((byte >> i) & 1u) << n++;
        if (lcr & 8u) {
            const unsigned ones = unsigned(__builtin_popcount(byte & ((1u << data_bits) - 1u)));
            static constexpr bool kForced[4] = {false, false, true, false};
            const unsigned kind = (lcr >> 4) & 3u;
            const bool bit = kind == 0 ? !(ones & 1u) : kind == 1 ? (ones & 1u) : kForced[kind];
            frame |= unsigned(bit) << n++;
        }
        const unsigned stop_bits = (lcr & 4u) ? 2 : 1;
        for (unsigned i = 0; i < stop_bits; ++i) frame |= 1u << n++;
        for (size_t s = 0; s < pins_.size(); ++s) {
            const TracePin& p = *pins_[s];
            if (p.role != role || !routed(p)) continue;
            bool last = !(frame & 1u);
            for (unsigned i = 0; i < n; ++i) {
                const bool bit = (frame >> i) & 1u;
                if (bit != last) push(int(s), bit, start + length * i / n);
                last = bit;
            }
        }
        maybe_flush();
    }

    void ssp_frame(uint32_t base, const SspFrame& f) override {
        if (base != ssp_.base() || !f.bits) return;
        const Time bit = (f.end - f.start) / f.bits;
        for (size_t s = 0; s < pins_.size(); ++s) {
            const TracePin& p = *pins_[s];
            if (p.role != Role::sck && p.role != Role::miso && p.role != Role::mosi) continue;
            if (!routed(p)) continue;
            if (p.role == Role::sck) {
                // CPHA 0: data stands before the first edge, which samples it in mid-bit;
                // CPHA 1: the first edge of each bit shifts, the second (mid-bit) samples.
                const bool idle = f.cpol;
                push(int(s), idle, f.start);
                for (unsigned i = 0; i < f.bits; ++i) {
                    const Time t = f.start + bit * i;
                    if (f.cpha) {
                        push(int(s), !idle, t);
                        push(int(s), idle, t + bit / 2);
                    } else {
                        push(int(s), !idle, t + bit / 2);
                        push(int(s), idle, t + bit);
                    }
                }
            } else {
                const uint32_t word = p.role == Role::mosi ? f.mosi : f.miso;
                for (unsigned i = 0; i < f.bits; ++i) {
                    const bool b = (word >> (f.bits - 1 - i)) & 1u;
                    if (i == 0 || b != (((word >> (f.bits - i)) & 1u) != 0)) push(int(s), b, f.start + bit * i);
                }
            }
        }
        maybe_flush();
    }

    void pwm_changed(Time at) override {
        Pwm::Wave next = pwm_.wave(at);
        const Time cut = next.running ? std::max(next.first_period, at) : at;
        generate_pwm(cut, cut);
        wave_ = next;
        apply_wave_levels(cut);
        maybe_flush();
    }

    // Writes every edge up to the end of the window and closes the file.
    bool finish(std::string& error) {
        if (finished_) return true;
        close_window();
        finished_ = true;
        return write_out(error, true);
    }

private:
    struct Edge {
        Time t;
        bool level;
    };
    // A signal's edges in time order; written ones are dropped in bulk.
    struct Queue {
        std::vector<Edge> edges;
        size_t head = 0;
        bool ready_before(Time h) const { return head < edges.size() && edges[head].t < h; }
        const Edge& front() const { return edges[head]; }
        void pop() {
            if (++head == edges.size()) {
                edges.clear();
                head = 0;
            } else if (head >= 4096 && head * 2 >= edges.size()) {
                edges.erase(edges.begin(), edges.begin() + long(head));
                head = 0;
            }
        }
    };

    // Everything up to the end of the window (or up to now) is written; no
    // model reports to the trace any more.
    void close_window() {
        if (closed_) return;
        closed_ = true;
        unwatch_pins(board_, *this);
        const Time end = std::min(board_.now(), until_);
        generate_pwm(end, end);
        flush_before(kNever);
        if (!started_ && end >= from_) start_window();
        if (started_) stamp(std::max(end, std::min(last_written_, until_)));
    }

    bool routed(const TracePin& p) const { return board_.pins().function(p.port, p.pin) == p.function; }

    void gpio_changed(unsigned port, uint32_t changed, uint32_t after) {
        if (closed_) return;
        for (size_t s = 0; s < pins_.size(); ++s) {
            const TracePin& p = *pins_[s];
            if (p.port != port || !((changed >> p.pin) & 1u)) continue;
            // A pin routed to its peripheral shows the peripheral, not the port.
            if (p.role != Role::level && routed(p)) continue;
            push(int(s), (after >> p.pin) & 1u, board_.now());
        }
        maybe_flush();
    }

    void push(int sig, bool level, Time t) {
        if (t > until_) return;
        // One queue per signal, in time order: each model reports a signal's
        // edges in order, so only a pin that two models drive needs the insert.
        Queue& q = queues_[size_t(sig)];
        if (q.edges.size() == q.head || q.edges.back().t <= t) q.edges.push_back({t, level});
        else q.edges.insert(std::upper_bound(q.edges.begin() + long(q.head), q.edges.end(), t,
                                             [](Time x, const Edge& e) { return x < e.t; }),
                            {t, level});
        ++pending_;
    }

    // PWM1's outputs: the periods that start before `until`, their edges cut at `clip`.
    void generate_pwm(Time until, Time clip) {
        if (!wave_.running || wave_.period == 0) return;
        const Time period = wave_.tick * wave_.period;
        if (period == 0) return;
        until = std::min(until, until_);
        std::vector<int> toggling;
        for (size_t s = 0; s < pins_.size(); ++s) {
            const TracePin& p = *pins_[s];
            if (p.role == Role::pwm && wave_.toggles[p.channel] && routed(p)) toggling.push_back(int(s));
        }
        if (toggling.empty()) {  // nothing to write, but the periods go by
            if (next_period_ < until) next_period_ += (until - next_period_ + period - 1) / period * period;
            return;
        }
        // Periods that end well before the window leave nothing to write.
        if (next_period_ + 2 * period < from_) next_period_ += (from_ - next_period_) / period * period - period;
        for (; next_period_ < until; next_period_ += period) {
            for (int s : toggling) {
                const unsigned ch = pins_[s]->channel;
                const Time rise = next_period_ + wave_.tick * wave_.set_at[ch];
                const Time fall = next_period_ + wave_.tick * wave_.reset_at[ch];
                if (rise <= fall) {
                    if (rise < clip) push(s, true, rise);
                    if (fall < clip) push(s, false, fall);
                } else {
                    if (fall < clip) push(s, false, fall);
                    if (rise < clip) push(s, true, rise);
                }
            }
        }
    }

    // The levels of PWM outputs that do not toggle under the waveform now in force.
    void apply_wave_levels(Time at) {
        next_period_ = wave_.running ? wave_.first_period : kNever;
        for (size_t s = 0; s < pins_.size(); ++s) {
            const TracePin& p = *pins_[s];
            if (p.role != Role::pwm || !routed(p)) continue;
            if (!wave_.running) push(int(s), false, at);
            else if (!wave_.toggles[p.channel]) push(int(s), wave_.steady[p.channel], std::max(at, wave_.first_period));
        }
    }

    // No model can still report an edge before this time.
    Time horizon() {
        Time h = board_.now();
        h = std::min(h, ssp_.unreported_from());
        const Time ct = uart_.char_time();  // a received character is reported when it is whole
        if (ct != kNever) h = ct < h ? h - ct : 0;
        h = std::min(h, pwm_.latch_due());
        return h;
    }

    void maybe_flush() {
        if (pending_ < kBatch && board_.now() < next_flush_) return;
        next_flush_ = board_.now() + kFlushEvery;
        Time h = horizon();
        if (h > until_) {
            close_window();
            return;
        }
        const Time period = wave_.tick * wave_.period;
        if (wave_.running && period && h > period) generate_pwm(h - period + 1, kNever);
        if (next_period_ != kNever) h = std::min(h, next_period_);
        if (pending_ > kMostPending) h = board_.now();
        flush_before(h);
        std::string error;
        if (!write_out(error, false)) board_.fault(error);
    }

    // Writes the edges before h, merged from the signals' queues in time order.
    // Few signals move at once (a clock and its data lines), so the earliest
    // front is found by looking at each.
    void flush_before(Time h) {
        std::vector<size_t> active;
        for (size_t s = 0; s < queues_.size(); ++s)
            if (queues_[s].ready_before(h)) active.push_back(s);
        while (!active.empty()) {
            size_t best = 0;
            for (size_t i = 1; i < active.size(); ++i)
                if (queues_[active[i]].front().t < queues_[active[best]].front().t) best = i;
            const size_t s = active[best];
            Queue& q = queues_[s];
            write_edge(s, q.front());
            q.pop();
            --pending_;
            if (!q.ready_before(h)) active.erase(active.begin() + long(best));
        }
        if (!started_ && h != kNever && h >= from_ && from_ <= until_) start_window();
    }

    void write_edge(size_t s, const Edge& e) {
        const Time t = std::max(e.t, last_written_);  // late beyond every bound: written at the latest time
        if (!started_ && t >= from_) start_window();
        if (t > until_ || level_[s] == e.level) return;
        level_[s] = e.level;
        if (!started_) return;
        stamp(t);
        out_ += e.level ? '1' : '0';
        out_ += ids_[s];
        out_ += '\n';
    }

    static std::string id(int sig) {
        std::string s;
        do {
            s += char('!' + sig % 94);
            sig /= 94;
        } while (sig);
        return s;
    }

    void stamp(Time t) {
        last_written_ = std::max(last_written_, t);
        const uint64_t ns = (t + 500) / 1000;
        if (ns == stamp_ns_) return;
        stamp_ns_ = ns;
        char buf[24];
        buf[0] = '#';
        char* end = std::to_chars(buf + 1, buf + sizeof buf - 1, ns).ptr;
        *end++ = '\n';
        out_.append(buf, end);
    }

    void write_header() {
        out_ += "$version lpc1768-sim pin trace $end\n$timescale 1 ns $end\n$scope module board $end\n";
        for (size_t s = 0; s < pins_.size(); ++s)
            out_ += "$var wire 1 " + id(int(s)) + " " + pins_[s]->name + " $end\n";
        out_ += "$upscope $end\n$enddefinitions $end\n";
    }

    void start_window() {
        started_ = true;
        stamp(from_);
        out_ += "$dumpvars\n";
        for (size_t s = 0; s < pins_.size(); ++s) out_ += std::string(level_[s] ? "1" : "0") + id(int(s)) + "\n";
        out_ += "$end\n";
    }

    // Writes what is buffered once there is enough of it, or all of it and
    // puts the file in place when `close`.
    bool write_out(std::string& error, bool close) {
        if (out_.size() < (1u << 20) && !close) return true;
        if (!opened_) {
            if (!file_.open(path_, error)) return fail(error);
            opened_ = true;
        }
        if (!file_.write(out_.data(), out_.size(), error)) return fail(error);
        out_.clear();
        return !close || file_.commit(error) || fail(error);
    }

    static bool fail(std::string& error) {
        error = "--trace: " + error;
        return false;
    }

    Board& board_;
    Ssp& ssp_;
    Uart& uart_;
    Pwm& pwm_;
    std::vector<const TracePin*> pins_;
    std::vector<Queue> queues_;  // per signal
    size_t pending_ = 0;                     // edges in all queues
    std::vector<std::string> ids_;
    std::string path_;
    Time from_, until_;
    std::vector<char> level_;  // each signal's level as last written
    Time txd_free_ = 0, rxd_free_ = 0;
    Pwm::Wave wave_;
    Time next_period_ = kNever;
    Time next_flush_ = 0;
    Time last_written_ = 0;
    uint64_t stamp_ns_ = ~uint64_t(0);
    bool started_ = false, closed_ = false, finished_ = false;
    std::string out_;
    output_file::Stream file_;
    bool opened_ = false;
};

}  // namespace

const std::vector<TracePin>& trace_pins() { return kPins; }

bool parse_trace_pins(const std::string& list, std::vector<const TracePin*>& out, std::string& error) {
    out.clear();
    auto add = [&out](const TracePin& p) {
        if (std::find(out.begin(), out.end(), &p) == out.end()) out.push_back(&p);
    };
    size_t at = 0;
    while (at <= list.size()) {
        const size_t comma = std::min(list.find(',', at), list.size());
        const std::string item = list.substr(at, comma - at);
        at = comma + 1;
        bool known = false;
        for (const TracePin& p : kPins) {
            if (item == p.group || item == p.name || item == short_name(p)) {
                add(p);
                known = true;
            }
        }
        if (!known) {
            error = "--trace-pins: unknown pin or group '" + item + "' (groups uart0, ssp0, lcd, pwm1, leds, button; pins";
            for (const TracePin& p : kPins) error += std::string(" ") + p.name;
            error += ")";
            return false;
        }
    }
    // Signals in the board's order, whatever the order of the list.
    std::sort(out.begin(), out.end());
    return true;
}

bool attach_trace(Board& board, const Options& options, Frontend& frontend, std::string& error) {
    if (options.trace_vcd.empty()) return true;
    std::vector<const TracePin*> pins;
    if (options.trace_pins.empty()) {
        for (const TracePin& p : kPins) pins.push_back(&p);
    } else if (!parse_trace_pins(options.trace_pins, pins, error)) {
        return false;
    }
    if (!output_file::check(options.trace_vcd, error)) {
        error = "--trace: " + error;
        return false;
    }
    const Time from = Time(std::llround(options.trace_from * 1e12));
    const Time until = options.trace_until >= 0 ? Time(std::llround(options.trace_until * 1e12)) : kNever;
    auto trace = std::make_shared<PinTrace>(board, std::move(pins), options.trace_vcd, from, until);
    watch_pins(board, *trace);
    frontend.at_exit.push_back([trace](std::string& err) { return trace->finish(err); });
    return true;
}

}  // namespace sim
