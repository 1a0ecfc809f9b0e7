// The front end: builds the board, attaches the off-chip parts, wires the
// console to a pipe, the terminal or a pseudo-terminal, and lets the runner
// enter the firmware's reset handler.
#include "simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "options.h"
#include "board/lpc1768.h"
#include "board/mini_dk.h"
#include "output_file.h"
#include "periph/rtc.h"
#include "periph/uart.h"

namespace {

constexpr uint8_t kCtrlA = 0x01;
constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kDel = 0x7F;

struct Console {
    int in_fd = 0;
    int out_fd = 1;
    bool pipe_mode = true;
    bool raw_set = false;
    termios saved{};
    bool eof = false;
    bool escape = false;
    std::string out;
    int pty_slave = -1;
};

sim::Board* g_board = nullptr;
const sim::FirmwareRunner* g_runner = nullptr;
sim::Frontend g_front;
sim::Options g_opt;
Console g_con;
char** g_argv = nullptr;
std::chrono::steady_clock::time_point g_wall_start;

void flush_output() {
    size_t done = 0;
    while (done < g_con.out.size()) {
        const ssize_t n = ::write(g_con.out_fd, g_con.out.data() + done, g_con.out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    g_con.out.clear();
}

void restore_terminal() {
    if (g_con.raw_set) {
        tcsetattr(g_con.in_fd, TCSANOW, &g_con.saved);
        g_con.raw_set = false;
    }
}

// A line of the front end's own on stderr, on a line of its own also in raw mode.
void say(const std::string& what) {
    flush_output();
    std::fprintf(stderr, "\r\n%s: %s\r\n", g_runner->program, what.c_str());
}

bool run_writers() {
    bool ok = true;
    for (auto& w : g_front.at_exit) {
        std::string err;
        if (!w(err)) {
            std::fprintf(stderr, "%s: %s\n", g_runner->program, err.c_str());
            ok = false;
        }
    }
    return ok;
}

[[noreturn]] void finish(int code) {
    // The shell's prompt must not follow the monitor's ">" on one line.
    if (g_con.raw_set) g_con.out += "\r\n";
    flush_output();
    const bool ok = run_writers();
    restore_terminal();
    std::fflush(stderr);
    std::_Exit(ok ? code : (code ? code : 1));
}

// Names the pseudo-terminal's descriptors that a reset hands to the new process.
constexpr const char* kPtyHandover = "LPC1768_SIM_PTY_FDS";
// Names the file with the clock's battery domain that a reset hands over.
constexpr const char* kRtcHandover = "LPC1768_SIM_RTC_STATE";

// Ctrl-A r: the firmware's statics (globals, function-local statics, the drivers'
// state) exist once per process and nothing but a fresh start sets them back, so a
// reset re-executes the simulator: the new process is the chip after reset. Only
// what survives a reset on the board is handed over: the clock's battery domain
// and the pseudo-terminal the user is attached to.
[[noreturn]] void reset_board() {
    say("resetting the board");
    flush_output();
    run_writers();
    restore_terminal();
    char rtc_path[] = "/tmp/lpc1768-sim-rtc-XXXXXX";
    const int fd = mkstemp(rtc_path);
    std::string ignored;
    if (fd >= 0 && (close(fd), sim::rtc(*g_board).save(rtc_path, ignored))) setenv(kRtcHandover, rtc_path, 1);
    if (g_opt.pty) {
        // the new process keeps the same pseudo-terminal, so the user's terminal stays attached
        const std::string fds = std::to_string(g_con.in_fd) + "," + std::to_string(g_con.pty_slave);
        setenv(kPtyHandover, fds.c_str(), 1);
    }
    execv("/proc/self/exe", g_argv);
    std::fprintf(stderr, "%s: reset: %s\n", g_runner->program, std::strerror(errno));
    std::_Exit(3);
}

constexpr const char* kKeyHelp =
    "keys: Ctrl-A x quit, Ctrl-A b press the button, Ctrl-A s write the LCD snapshot,\r\n"
    "      Ctrl-A r reset the board, Ctrl-A c remove/insert the card, Ctrl-A h this list,\r\n"
    "      Ctrl-A Ctrl-A send Ctrl-A";

void snapshot_lcd() {
    std::string err;
    if (!g_front.lcd_snapshot) say("no --lcd file given");
    else if (!g_front.lcd_snapshot(err)) say(err);
    else say("LCD written to " + g_opt.lcd_png);
}

void handle_key(uint8_t c, std::string& to_uart) {
    if (g_con.escape) {
        g_con.escape = false;
        switch (c) {
        case 'x': case 'X': finish(0);
        case 'b': case 'B':
            if (g_front.press_button) g_front.press_button();
            say("button pressed");
            return;
        case 's': case 'S': snapshot_lcd(); return;
        case 'r': case 'R': reset_board();
        case 'c': case 'C': if (g_front.toggle_card) g_front.toggle_card(); return;
        case 'h': case 'H': case '?': say(kKeyHelp); return;
        case kCtrlA: to_uart.push_back(char(kCtrlA)); return;
        default: return;
        }
    }
    if (c == kCtrlA) {
        g_con.escape = true;
        return;
    }
    // Terminals send DEL for the Backspace key; the monitor's line editor takes BS
    // (as picocom's --omap delbs does).
    if (c == kDel && g_con.raw_set) c = kBackspace;
    to_uart.push_back(char(c));
}

void read_keys() {
    uint8_t buf[256];
    const ssize_t n = ::read(g_con.in_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) return;
    if (n > 0) {
        std::string to_uart;
        for (ssize_t i = 0; i < n; ++i) handle_key(buf[i], to_uart);
        if (!to_uart.empty()) sim::uart0(*g_board).type(to_uart);
    } else if (!g_opt.pty) {
        finish(0);  // the terminal went away
    }
}

// Terminal and pty mode: hold virtual time to the wall clock, reading keys meanwhile.
void pace(sim::Time virtual_now) {
    flush_output();
    for (;;) {
        const auto wall = std::chrono::steady_clock::now() - g_wall_start;
        const auto wall_ps = std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count() * 1000ull;
        const long long ahead_ms = (long long)((virtual_now > wall_ps ? virtual_now - wall_ps : 0) / sim::kMs);
        if (g_board->stop_requested()) return;
        pollfd p{g_con.in_fd, POLLIN, 0};
        const int r = poll(&p, 1, int(ahead_ms));
        if (r > 0 && (p.revents & (POLLIN | POLLHUP))) {
            read_keys();
            continue;
        }
        if (ahead_ms <= 0) return;
    }
}

constexpr sim::Time kSettle = 1 * sim::kSec;  // quiet time after the input that ends a pipe-mode run
// A byte is typed only after the main flow has slept this long undisturbed:
// longer than any timed sleep inside a command (the card's 10 ms power-up),
// so what is typed reaches the line reader and not a command that polls for keys.
constexpr sim::Time kTypeAfterSleep = 15 * sim::kMs;

// Pipe mode: one input byte whenever the firmware waits idle with the receive FIFO empty.
bool feed_from_pipe() {
    sim::Uart& u = sim::uart0(*g_board);
    // Waits before the console is set up (board bring-up) get no input: it would be lost.
    if (!u.listening() || !u.rx_fifo_empty()) return false;
    // Typing waits for the output to drain: bytes fed while the firmware is
    // still printing pile up in its 128-byte receive ring and overflow it.
    if (!g_con.eof && !u.tx_idle()) return false;
    if (!g_con.eof && g_board->now() - g_board->last_thread_activity() < kTypeAfterSleep) return false;
    if (!g_con.eof) {
        flush_output();
        if (g_front.wait_readable) g_front.wait_readable(g_con.in_fd);
        uint8_t c;
        const ssize_t n = ::read(g_con.in_fd, &c, 1);
        if (n == 1) {
            u.receive(c == '\n' ? '\r' : c);
            return true;
        }
        if (n < 0 && errno == EINTR) return false;  // a signal: the board handles its stop request
        g_con.eof = true;
    }
    // Input has ended: the run is over once the board has stayed quiet (no console
    // output, no SSP0 traffic) for a while. A wait inside a command, such as the
    // card's power-up delay, is idle too but short, and must not end the run.
    static uint64_t quiet_spi = ~0ull;
    static sim::Time quiet_since = 0;
    const uint64_t spi = g_board->counters().spi_bytes;
    if (!u.tx_idle() || spi != quiet_spi) {
        quiet_spi = spi;
        quiet_since = g_board->now();
    } else if (g_board->now() - quiet_since >= kSettle) {
        flush_output();
        for (auto& wait : g_front.at_input_end) wait();
        finish(0);
    }
    return false;
}

// In the raw terminal Ctrl-C is a key for the firmware and raises no SIGINT;
// a SIGINT from elsewhere (a pipe-mode run, kill) stops the run like the others.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
volatile std::sig_atomic_t g_signal = 0;

void on_signal(int sig) {
    g_signal = sig;
    if (g_board) g_board->request_stop();
}

// Without SA_RESTART: a read of the console that waits returns, and the board sees the request.
void catch_stop_signals() {
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : kStopSignals) sigaction(sig, &sa, nullptr);
}

[[noreturn]] void stop_on_signal() {
    const int sig = g_signal;
    flush_output();
    restore_terminal();
    std::fprintf(stderr, "%s%s: stopped by %s\n", g_con.pipe_mode ? "" : "\r\n", g_runner->program,
                 sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : sig == SIGHUP ? "SIGHUP" : "a signal");
    const bool ok = run_writers();
    std::fflush(stderr);
    std::_Exit(ok ? 128 + sig : 1);
}

bool setup_console(std::string& error) {
    if (g_opt.pty) {
        int master = -1, slave = -1;
        if (const char* handed = getenv(kPtyHandover); handed && std::sscanf(handed, "%d,%d", &master, &slave) == 2) {
            unsetenv(kPtyHandover);  // a reset of the board: the console stays where it was
            g_con.in_fd = g_con.out_fd = master;
            g_con.pty_slave = slave;
            g_con.pipe_mode = false;
            return true;
        }
        const int m = posix_openpt(O_RDWR | O_NOCTTY);
        if (m < 0 || grantpt(m) || unlockpt(m)) {
            error = "cannot open a pseudo-terminal";
            return false;
        }
        const char* name = ptsname(m);
        g_con.pty_slave = open(name, O_RDWR | O_NOCTTY);  // held open so the master never sees a hang-up
        termios t{};
        if (g_con.pty_slave >= 0 && tcgetattr(g_con.pty_slave, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(g_con.pty_slave, TCSANOW, &t);
        }
        g_con.in_fd = g_con.out_fd = m;
        g_con.pipe_mode = false;
        std::fprintf(stderr, "%s: console on %s\n", g_runner->program, name);
        return true;
    }
    if (isatty(0)) {
        g_con.pipe_mode = false;
        if (tcgetattr(0, &g_con.saved) == 0) {
            termios raw = g_con.saved;
            cfmakeraw(&raw);
            tcsetattr(0, TCSANOW, &raw);
            g_con.raw_set = true;
        }
    }
    return true;
}

bool setup_rtc(sim::Board& board, std::string& error) {
    sim::Rtc& clock = sim::rtc(board);
    if (!g_opt.rtc_file.empty()) {
        if (!output_file::check(g_opt.rtc_file, error)) {
            error = "--rtc: " + error;
            return false;
        }
        // A missing or empty file (made by touch) is a fresh battery.
        struct stat st{};
        if (stat(g_opt.rtc_file.c_str(), &st) == 0 && st.st_size > 0 && !clock.load(g_opt.rtc_file, error)) return false;
        g_front.at_exit.push_back([&clock](std::string& err) { return clock.save(g_opt.rtc_file, err); });
    }
    if (!g_opt.rtc_set.empty()) {
        sim::RtcTime t;
        if (!sim::Rtc::parse(g_opt.rtc_set, t)) {
            error = "--rtc-set: expected \"YYYY-MM-DD HH:MM:SS\", got \"" + g_opt.rtc_set + "\"";
            return false;
        }
        clock.set_time(t);
    }
    // After a reset the battery domain is the one the board had, not a fresh one or --rtc-set's.
    if (const char* handed = getenv(kRtcHandover)) {
        const std::string path = handed;
        unsetenv(kRtcHandover);
        std::string ignored;
        clock.load(path, ignored);
        std::remove(path.c_str());
    }
    return true;
}

}  // namespace

namespace sim {

int run_simulator(char** argv, const std::vector<std::string>& options, const FirmwareRunner& runner) {
    g_argv = argv;
    g_runner = &runner;
    const char* prog = runner.program;
    std::vector<char*> opt_argv{argv[0]};
    for (const std::string& o : options) opt_argv.push_back(const_cast<char*>(o.c_str()));
    std::string error;
    if (!parse_options(int(opt_argv.size()), opt_argv.data(), g_opt, error)) {
        const std::string usage = usage_text(runner.synopsis, runner.extra_usage);
        if (error.empty()) {
            std::fputs(usage.c_str(), stdout);
            return 0;
        }
        std::fprintf(stderr, "%s: %s\n%s", prog, error.c_str(), usage.c_str());
        return 2;
    }

    static Board board;
    g_board = &board;
    Board::install(&board);
    board.quiet_warnings = g_opt.quiet;
    board.program = prog;
    mini_dk::build(board);
    g_front.key = [](uint8_t c) {
        std::string to_uart;
        handle_key(c, to_uart);
        if (!to_uart.empty()) uart0(*g_board).type(to_uart);
    };
    g_front.quit = [] { finish(0); };

    if (!runner.prepare(board, g_front, error) || !setup_rtc(board, error) ||
        !attach_devices(board, g_opt, g_front, error) || !setup_console(error)) {
        std::fprintf(stderr, "%s: %s\n", prog, error.c_str());
        return 2;
    }

    uart0(board).on_transmit = [](uint8_t c) {
        g_con.out.push_back(char(c));
        if (g_con.out.size() >= 4096) flush_output();
    };
    board.on_fault = [](const std::string& what) {
        uart0(*g_board).drain();
        flush_output();
        restore_terminal();
        std::fprintf(stderr, "%s: firmware fault: %s\n", g_runner->program, what.c_str());
        run_writers();
        std::_Exit(3);
    };
    if (g_opt.max_seconds > 0) {
        board.set_time_limit(Time(std::llround(g_opt.max_seconds * 1e12)));
        board.on_time_limit = [] {
            flush_output();
            restore_terminal();
            std::fprintf(stderr, "%s: stopped after %g s of virtual time\n", g_runner->program, g_opt.max_seconds);
            run_writers();
            std::_Exit(4);
        };
    }
    board.on_stop_request = stop_on_signal;
    catch_stop_signals();
    g_front.reset = reset_board;
    if (g_con.pipe_mode) {
        board.on_idle = feed_from_pipe;
    } else {
        g_front.keys_fd = g_con.in_fd;
        g_front.read_keys = read_keys;
        g_front.held = [](double seconds) {
            g_wall_start += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
        };
        g_wall_start = std::chrono::steady_clock::now();
        board.set_pace(pace);
    }

    runner.start(board);  // the firmware never returns
    finish(0);
}

}  // namespace sim
