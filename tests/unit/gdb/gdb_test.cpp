// The GDB server: every packet answered (malformed ones too) on a fake target and
// on the emulator's socket, and a real gdb-multiarch session on the firmware image.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "gdb_protocol.h"
#include "gdb_stub.h"
#include "support/cli_run.h"

namespace fs = std::filesystem;
using namespace sim::gdb;

namespace {

// 64 KiB of memory at 0x10000000 and nothing else.
class FakeTarget : public Target {
public:
    uint32_t regs[kRegisters] = {};
    std::string mem = std::string(0x10000, '\0');
    std::map<uint32_t, bool> breaks;
    uint32_t read_register(int n) override { return regs[n]; }
    void write_register(int n, uint32_t v) override { regs[n] = v; }
    bool read_memory(uint32_t a, uint8_t* out, uint32_t n) override {
        if (a < 0x10000000u || uint64_t(a) + n > 0x10010000u) return false;
        std::memcpy(out, mem.data() + (a - 0x10000000u), n);
        return true;
    }
    bool write_memory(uint32_t a, const uint8_t* in, uint32_t n) override {
        if (a < 0x10000000u || uint64_t(a) + n > 0x10010000u) return false;
        std::memcpy(mem.data() + (a - 0x10000000u), in, n);
        return true;
    }
    bool set_breakpoint(uint32_t a, bool on) override { return breaks[a] = on, true; }
    bool set_watchpoint(Watch, uint32_t a, uint32_t, bool) override { return a < 0x20000000u; }
    void reset() override {}
    uint64_t virtual_time_ps() override { return 1500000000000ull; }
    bool find_register(const std::string& name, uint32_t& a) override { return name == "PCONP" && (a = 0x10000000u); }
};

// Malformed or unknown packets get the empty reply or an error, and the stub keeps working.
TEST(GdbStub, EveryPacketIsAnswered) {
    FakeTarget t;
    Stub stub(t);
    const struct {
        const char* packet;
        const char* reply;
    } cases[] = {
        {"m10000000,4", "00000000"},
        {"M10000000,2:abcd", "OK"},
        {"m10000000,2", "abcd"},
        {"m0,4", "E0e"},                       // outside every region
        {"mffffffff,10", "E01"},               // wraps past the top of the address space
        {"m10000000,ffffffff", "E01"},         // huge length
        {"m10000000", "E01"},                  // truncated
        {"m,4", "E01"},
        {"mzz,4", "E01"},
        {"m123456789,4", "E01"},               // more than 32 bits
        {"M10000000,4:abcd", "E01"},           // fewer bytes than the length
        {"M10000000,1:zz", "E01"},
        {"X10000000,0:", "OK"},
        {"p10", "00000000"},
        {"p17", "E01"},                        // past the last register
        {"pzz", "E01"},
        {"P0=01020304", "OK"},
        {"p0", "01020304"},
        {"P0=0102", "E01"},
        {"G00", "E01"},
        {"Z0,1a08,2", "OK"},
        {"Z0,1a08", "E01"},
        {"Z9,1a08,2", ""},                     // unknown kind of point
        {"Z2,10000000,0", "E01"},              // a watchpoint of no bytes
        {"Z2,20000000,4", "E01"},              // refused by the target
        {"qXfer:features:read:other.xml:0,10", "E00"},
        {"qXfer:features:read:target.xml:zz", "E01"},
        {"qRcmd,7", "E01"},                    // odd hex
        {"vFrobnicate", ""},
        {"\x01\x02", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(stub.handle(c.packet).reply, c.reply) << c.packet;
    EXPECT_TRUE(t.breaks[0x1a08]);
    EXPECT_NE(stub.handle("qSupported:swbreak+").reply.find("PacketSize=1000"), std::string::npos);
}

// The target description is read in pieces; gdb asks with its own offsets and lengths.
TEST(GdbStub, TargetDescriptionInPieces) {
    FakeTarget t;
    Stub stub(t);
    std::string xml;
    for (uint32_t off = 0;; off += 0x40) {
        char q[64];
        std::snprintf(q, sizeof q, "qXfer:features:read:target.xml:%x,40", off);
        const std::string r = stub.handle(q).reply;
        ASSERT_FALSE(r.empty());
        xml += r.substr(1);
        if (r[0] == 'l') break;
        ASSERT_EQ(r[0], 'm');
    }
    for (const char* reg : {"\"xpsr\"", "\"msp\"", "\"psp\"", "\"primask\"", "\"basepri\"", "\"faultmask\"", "\"control\""})
        EXPECT_NE(xml.find(reg), std::string::npos) << reg;
    EXPECT_NE(xml.find("org.gnu.gdb.arm.m-profile"), std::string::npos);
}

TEST(GdbStub, MonitorCommandsAndResume) {
    FakeTarget t;
    Stub stub(t);
    auto monitor = [&](const std::string& cmd) {
        std::vector<uint8_t> out;
        EXPECT_TRUE(from_hex(stub.handle("qRcmd," + to_hex(cmd)).reply, out));
        return std::string(out.begin(), out.end());
    };
    EXPECT_EQ(monitor("time"), "virtual time 1.500000000000 s\n");
    EXPECT_EQ(monitor("reg PCONP"), "PCONP 10000000: 00000000\n");
    EXPECT_NE(monitor("reg NOPE").find("no peripheral register"), std::string::npos);
    EXPECT_EQ(stub.handle("qRcmd," + to_hex("reset")).action, Stub::Action::Reset);
    EXPECT_EQ(stub.handle("vCont;s:1;c").action, Stub::Action::Step);
    EXPECT_EQ(stub.handle("c1a08").action, Stub::Action::Continue);
    EXPECT_EQ(t.regs[kPc], 0x1a08u) << "c with an address resumes there";
    stub.stopped(Stop{Stop::Watchpoint, Watch::Access, 0x10000654u});
    EXPECT_EQ(stub.stop_reply(), "T05awatch:10000654;");
}

// Framing: a bad checksum or an oversized packet is refused, the next packet is read.
TEST(GdbPacketReader, BadFramesAreRefusedAndReadingGoesOn) {
    PacketReader r;
    auto feed = [&](const std::string& bytes) {
        std::vector<PacketReader::Event> events;
        for (char c : bytes)
            if (auto e = r.feed(c); e != PacketReader::Event::None) events.push_back(e);
        return events;
    };
    using E = PacketReader::Event;
    EXPECT_EQ(feed("$g#00"), std::vector<E>{E::Bad});
    EXPECT_EQ(feed("$g#zz"), std::vector<E>{E::Bad});
    EXPECT_EQ(feed("$" + std::string(3 * kMaxPacket, 'm') + "#00"), std::vector<E>{E::Bad});
    EXPECT_EQ(feed("$m0,4"), std::vector<E>{}) << "truncated: nothing yet";
    EXPECT_EQ(feed(frame("g")), std::vector<E>{E::Packet}) << "a new '$' drops the unfinished packet";
    EXPECT_EQ(r.payload(), "g");
    EXPECT_EQ(feed(std::string(1, kInterrupt) + "+" + frame("X0,1:#")), (std::vector<E>{E::Interrupt, E::Packet}));
    EXPECT_EQ(r.payload(), "X0,1:#") << "escapes undone";
}

}  // namespace

namespace {

const std::string kEmu = std::string(LPC_BINARY_DIR) + "/sim/emu/lpc1768-emu";

bool have_emulator() { return fs::exists(kEmu) && fs::exists(FIRMWARE_ELF); }

// A port of this process's own, so parallel test runs do not meet.
int test_port(int n) { return 20000 + (getpid() * 7 + n) % 20000; }

// A port that is malformed or taken stops the emulator before the board runs.
TEST(GdbServer, UnusablePortStopsWithStatusTwo) {
    if (!have_emulator()) GTEST_SKIP() << "lpc1768-emu or the image not built";
    TempDir dir("lpc-gdb-port");
    std::ofstream(dir.path() + "/in") << "?\n";
    const int busy = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(test_port(1)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    const struct {
        std::string args;
        const char* says;
    } cases[] = {
        {"--gdb 0", "expected a TCP port"},
        {"--gdb 70000", "expected a TCP port"},
        {"--gdb 33x", "expected a TCP port"},
        {"--gdb", "needs a value"},
        {"--gdb-wait", "--gdb-wait needs --gdb PORT"},
        {"--gdb " + std::to_string(test_port(1)), "cannot listen on 127.0.0.1"},
    };
    for (const auto& c : cases) {
        const CliRun r = run_cli(kEmu, std::string(FIRMWARE_ELF) + " --no-card " + c.args, dir.path() + "/in", dir.path());
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << c.args;
    }
    ::close(busy);
}

// The real gdb on the image: the session a firmware developer has, checked line by line;
// then a second gdb attaches to the running board and stops it with Ctrl-C (SIGINT to gdb
// sends the interrupt byte); after both have detached the console still answers.
TEST(GdbServer, GdbMultiarchSession) {
    if (!have_emulator()) GTEST_SKIP() << "lpc1768-emu or the image not built";
    if (std::system("command -v gdb-multiarch > /dev/null") != 0) GTEST_SKIP() << "gdb-multiarch not installed";
    TempDir dir("lpc-gdb-session");
    const std::string d = dir.path(), port = std::to_string(test_port(2));
    std::ofstream(d + "/first.gdb") << "set pagination off\n"
                                       "target remote :" << port << "\n"
                                       "x/8xw 0\n"
                                       "break main\ncontinue\n"
                                       "info registers sp\n"
                                       "print SystemCoreClock\n"
                                       "break *SysTick_Handler\ncontinue\nprint Timer\ncontinue\nprint Timer\n"
                                       "delete\nwatch Timer\ncontinue\ndelete\n"
                                       "print $pc\nstepi\nprint $pc\n"
                                       "monitor reg PCONP\n"
                                       "detach\n";
    std::ofstream(d + "/second.gdb") << "target remote :" << port << "\ncontinue\nprint $pc\ndetach\n";
    const std::string gdb = "gdb-multiarch -nx -batch " + std::string(FIRMWARE_ELF) + " < /dev/null -x " + d;
    // The console's input stays open while the debuggers come and go; the board reads it
    // only while it runs. SIGINT goes to the second gdb itself (timeout would pass on a second one).
    const std::string script = "(printf 'mdw 0x400FC0C4 1\\n'; until [ -e " + d + "/done ]; do sleep 0.1; done) | timeout 120 " +
                               kEmu + " " + FIRMWARE_ELF + " --no-card --quiet --gdb " + port + " --gdb-wait > " + d +
                               "/console 2> " + d + "/err &\n"
                               "sleep 0.3\n"
                               "timeout 120 " + gdb + "/first.gdb > " + d + "/gdb 2>&1\n" +
                               gdb + "/second.gdb > " + d + "/gdb2 2>&1 &\n"
                               // Ctrl-C once the second gdb has attached and gone on
                               "for i in $(seq 300); do grep -q ' at ' " + d + "/gdb2 && break; sleep 0.1; done; sleep 1; kill -INT $!; wait $!\n"
                               "touch " + d + "/done; wait\n";
    std::ofstream(d + "/run.sh") << script;
    EXPECT_EQ(std::system(("sh " + d + "/run.sh").c_str()), 0);
    const std::string out = slurp(d + "/gdb"), console = slurp(d + "/console");

    EXPECT_NE(out.find(":\t0x10008000\t0x"), std::string::npos) << "the vector table starts with the top of the local RAM\n" << out;
    EXPECT_NE(out.find("Breakpoint 1, main ()"), std::string::npos) << out;
    EXPECT_NE(out.find("sp             0x10007"), std::string::npos) << "sp inside the local RAM\n" << out;
    EXPECT_NE(out.find("$1 = 100000000"), std::string::npos) << out;
    const size_t t1 = out.find("$2 = "), t2 = out.find("$3 = ");
    ASSERT_NE(t1, std::string::npos) << out;
    ASSERT_NE(t2, std::string::npos) << out;
    EXPECT_EQ(std::stoul(out.substr(t2 + 5)), std::stoul(out.substr(t1 + 5)) + 1) << "one tick between two hits";
    EXPECT_NE(out.find("Hardware watchpoint 3: Timer\n\nOld value = "), std::string::npos) << out;
    const size_t pc1 = out.find("$4 = "), pc2 = out.find("$5 = ");
    ASSERT_NE(pc2, std::string::npos) << out;
    const std::string before = out.substr(pc1, out.find('\n', pc1) - pc1), after = out.substr(pc2, out.find('\n', pc2) - pc2);
    EXPECT_NE(before.substr(4), after.substr(4)) << "stepi moves pc";
    const size_t reg = out.find("PCONP 400FC0C4: ");
    ASSERT_NE(reg, std::string::npos) << out;
    const std::string pconp = out.substr(reg + 16, 8);
    EXPECT_NE(console.find("400FC0C4: " + pconp), std::string::npos) << "mdw reads what the debugger read\n" << console;
    EXPECT_NE(out.find("detached"), std::string::npos) << out;
    const std::string second = slurp(d + "/gdb2");
    EXPECT_NE(second.find("Program received signal SIGINT"), std::string::npos) << second;
    EXPECT_NE(second.find("detached"), std::string::npos) << second;
}

// A raw client on the emulator's socket.
class RawClient {
public:
    bool connect_to(int port) {
        for (int tries = 0; tries < 100; ++tries) {
            fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
            ::close(fd_);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Sends bytes and returns what came back: "-", or "+" and the packet's payload.
    std::string exchange(const std::string& bytes) {
        (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        std::string got;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return got + "<no answer>";
            char c;
            if (::recv(fd_, &c, 1, 0) != 1) return got + "<closed>";
            got.push_back(c);
            if (got == "-") return got;
            const size_t hash = got.find('#');
            if (hash != std::string::npos && got.size() == hash + 3) return got.substr(0, 1) + got.substr(2, hash - 2);
        }
    }

private:
    int fd_ = -1;
};

// The transport under bad input: each frame is answered and the server keeps working.
TEST(GdbServer, MalformedPacketsOnTheSocket) {
    if (!have_emulator()) GTEST_SKIP() << "lpc1768-emu or the image not built";
    const int port = test_port(3);
    const std::string cmd = "timeout 30 " + kEmu + " " + FIRMWARE_ELF + " --no-card --quiet --gdb " +
                            std::to_string(port) + " --gdb-wait < /dev/null > /dev/null 2>&1 &";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    RawClient c;
    ASSERT_TRUE(c.connect_to(port));
    const struct {
        std::string bytes;
        std::string answer;
    } cases[] = {
        {"$m0,4#00", "-"},                                  // bad checksum
        {"$m0,4#zz", "-"},                                  // checksum not hex
        {"$" + std::string(3 * kMaxPacket, 'A') + "#00", "-"},   // longer than PacketSize
        {"$m0,4" + frame("m0,4"), "+00800010"},             // truncated, then a whole one
        {frame("m10000000,ffffffff"), "+E01"},              // huge length
        {frame("m50000000,4"), "+E0e"},                     // outside every region
        {frame("M50000000,1:00"), "+E0e"},
        {frame("Z2,50000000,4"), "+OK"},                    // a watchpoint may watch anything
        {frame("z2,50000000,4"), "+OK"},
        {frame("qUnknown"), "+"},
        {frame("m0,4"), "+00800010"},                       // still working
    };
    for (const auto& k : cases) EXPECT_EQ(c.exchange(k.bytes), k.answer) << k.bytes.substr(0, 40);
    EXPECT_EQ(c.exchange(frame("k")), "+<closed>") << "kill ends the run";
}

// Debugging does not change what the board does: the console is byte for byte the same
// with a debugger that stops the board at breakpoints and a watchpoint and lets it go on.
TEST(GdbServer, SameConsoleWithAndWithoutADebugger) {
    if (!have_emulator()) GTEST_SKIP() << "lpc1768-emu or the image not built";
    if (std::system("command -v gdb-multiarch > /dev/null") != 0) GTEST_SKIP() << "gdb-multiarch not installed";
    TempDir dir("lpc-gdb-same");
    const std::string d = dir.path(), port = std::to_string(test_port(4));
    std::ofstream(d + "/in") << "t\nmdw 0x400FC0C4 4\nmdw 0xE000E010 4\nt\n";
    const std::string args = std::string(FIRMWARE_ELF) + " --no-card --quiet --rtc-set \"2024-02-28 23:59:58\"";
    const CliRun plain = run_cli(kEmu, args, d + "/in", d);
    ASSERT_EQ(plain.status, 0) << plain.err;
    std::ofstream(d + "/debug.gdb") << "target remote :" << port << "\n"
                                       "break main\ncontinue\ndelete\n"
                                       "break *SysTick_Handler\ncontinue\ncontinue\ndelete\n"
                                       "watch Timer\ncontinue\ndelete\nstepi\nstepi\n"
                                       "break *uart0_getc\ncontinue\ndelete\nx/4xw 0x4000C000\ncontinue\n";
    const std::string script = "timeout 60 " + kEmu + " " + args + " --gdb " + port + " --gdb-wait < " + d + "/in > " + d +
                               "/debugged 2> " + d + "/err &\nsleep 0.3\ntimeout 60 gdb-multiarch -nx -batch -x " + d +
                               "/debug.gdb " + FIRMWARE_ELF + " < /dev/null > " + d + "/gdb 2>&1\nwait\n";
    std::ofstream(d + "/run.sh") << script;
    ASSERT_EQ(std::system(("sh " + d + "/run.sh").c_str()), 0);
    const std::string gdb = slurp(d + "/gdb");
    EXPECT_NE(gdb.find("Old value"), std::string::npos) << gdb;
    EXPECT_NE(gdb.find("uart0_getc"), std::string::npos) << gdb;
    EXPECT_EQ(slurp(d + "/debugged"), plain.out);
}

// monitor reset gives a fresh board that keeps the debugging session and waits at the
// reset vector; a fault then halts for the debugger as a signal with the calls that led
// to it, and the run ends with status 3 once the debugger has gone.
TEST(GdbServer, ResetKeepsTheSessionAndAFaultHaltsForTheDebugger) {
    if (!have_emulator()) GTEST_SKIP() << "lpc1768-emu or the image not built";
    if (std::system("command -v gdb-multiarch > /dev/null") != 0) GTEST_SKIP() << "gdb-multiarch not installed";
    TempDir dir("lpc-gdb-fault");
    const std::string d = dir.path(), port = std::to_string(test_port(5));
    std::ofstream(d + "/fault.gdb") << "target remote :" << port << "\n"
                                       "break main\ncontinue\ndelete\nmonitor reset\n"
                                       "maintenance flush register-cache\nprint $pc\nmonitor time\n"
                                       "continue\nbt\ndetach\n";
    // The console's input stays open for 3 s, or until the board has stopped: the feeder is
    // a job of its own, so the wait for the board does not wait for it too.
    const std::string script = "mkfifo " + d + "/in\ntimeout 60 " + kEmu + " " + FIRMWARE_ELF + " --no-card --quiet --gdb " +
                               port + " --gdb-wait < " + d + "/in > " + d + "/console 2> " + d + "/err &\nboard=$!\n"
                               "{ printf 'mdw 0x50000000 1\\n'; exec sleep 3; } > " + d + "/in &\nfeeder=$!\n"
                               "sleep 0.3\ntimeout 60 gdb-multiarch -nx -batch -x " + d + "/fault.gdb " + FIRMWARE_ELF +
                               " < /dev/null > " + d + "/gdb 2>&1\nwait $board\necho $? > " + d + "/status\n"
                               "kill $feeder 2> /dev/null\nexit 0\n";
    std::ofstream(d + "/run.sh") << script;
    ASSERT_EQ(std::system(("sh " + d + "/run.sh").c_str()), 0);
    const std::string gdb = slurp(d + "/gdb");
    EXPECT_NE(gdb.find("<ResetISR()>"), std::string::npos) << "halted at the reset vector after the reset\n" << gdb;
    EXPECT_NE(gdb.find("virtual time 0.000000000000 s"), std::string::npos) << gdb;
    EXPECT_NE(gdb.find("Program received signal SIGBUS"), std::string::npos) << gdb;
    EXPECT_NE(gdb.find(" mon_memory ("), std::string::npos) << "bt names the caller\n" << gdb;
    EXPECT_EQ(slurp(d + "/status"), "3\n") << slurp(d + "/err");
    EXPECT_NE(slurp(d + "/err").find("bus fault: read of unmapped address 0x50000000"), std::string::npos);
}

}  // namespace
