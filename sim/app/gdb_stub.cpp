#include "gdb_stub.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "gdb_protocol.h"

namespace sim::gdb {

namespace {

// The registers gdb's ARM M-profile support expects, numbered in this order.
constexpr const char* kTargetXml =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
    "<target version=\"1.0\">\n"
    "<architecture>arm</architecture>\n"
    "<feature name=\"org.gnu.gdb.arm.m-profile\">\n"
    "<reg name=\"r0\" bitsize=\"32\"/><reg name=\"r1\" bitsize=\"32\"/><reg name=\"r2\" bitsize=\"32\"/>\n"
    "<reg name=\"r3\" bitsize=\"32\"/><reg name=\"r4\" bitsize=\"32\"/><reg name=\"r5\" bitsize=\"32\"/>\n"
    "<reg name=\"r6\" bitsize=\"32\"/><reg name=\"r7\" bitsize=\"32\"/><reg name=\"r8\" bitsize=\"32\"/>\n"
    "<reg name=\"r9\" bitsize=\"32\"/><reg name=\"r10\" bitsize=\"32\"/><reg name=\"r11\" bitsize=\"32\"/>\n"
    "<reg name=\"r12\" bitsize=\"32\"/>\n"
    "<reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "<reg name=\"lr\" bitsize=\"32\"/>\n"
    "<reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
    "<reg name=\"xpsr\" bitsize=\"32\"/>\n"
    "</feature>\n"
    "<feature name=\"org.gnu.gdb.arm.m-system\">\n"
    "<reg name=\"msp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "<reg name=\"psp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "<reg name=\"primask\" bitsize=\"32\"/>\n"
    "<reg name=\"basepri\" bitsize=\"32\"/>\n"
    "<reg name=\"faultmask\" bitsize=\"32\"/>\n"
    "<reg name=\"control\" bitsize=\"32\"/>\n"
    "</feature>\n"
    "</target>\n";

constexpr const char* kError = "E01";
constexpr const char* kFaultError = "E0e";   // EFAULT: the memory cannot be reached

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// "addr,len" (and what follows ':' into rest, when asked for).
bool parse_range(const std::string& args, uint32_t& addr, uint32_t& len, std::string* rest = nullptr) {
    const size_t comma = args.find(',');
    if (comma == std::string::npos) return false;
    size_t end = args.size();
    if (rest) {
        end = args.find(':', comma);
        if (end == std::string::npos) return false;
        *rest = args.substr(end + 1);
    }
    if (!parse_u32(std::string_view(args).substr(0, comma), addr) ||
        !parse_u32(std::string_view(args).substr(comma + 1, end - comma - 1), len))
        return false;
    return uint64_t(addr) + len <= 0x100000000ull;
}

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

}  // namespace

std::string Stub::stop_reply() const {
    char buf[48];
    switch (stop_.kind) {
    case Stop::Interrupt: return "T02";
    case Stop::BusFault: return "T0a";   // SIGBUS
    case Stop::Undefined: return "T04";  // SIGILL
    case Stop::Fault: return "T0b";      // SIGSEGV
    case Stop::Watchpoint: {
        const char* kind = stop_.watch == Watch::Write ? "watch" : stop_.watch == Watch::Read ? "rwatch" : "awatch";
        std::snprintf(buf, sizeof buf, "T05%s:%08" PRIx32 ";", kind, stop_.address);
        return buf;
    }
    default: return "T05";
    }
}

Stub::Result Stub::handle(const std::string& p) {
    if (p.empty()) return reply("");
    const std::string args = p.substr(1);
    switch (p[0]) {
    case '?': return reply(stop_reply());
    case 'g': {
        std::string s;
        for (int n = 0; n < kRegisters; ++n) s += le32(target_.read_register(n));
        return reply(s);
    }
    case 'G': {
        if (args.size() != 8u * kRegisters) return reply(kError);
        uint32_t v[kRegisters];
        for (int n = 0; n < kRegisters; ++n)
            if (!parse_le32(std::string_view(args).substr(8u * unsigned(n), 8), v[n])) return reply(kError);
        for (int n = 0; n < kRegisters; ++n) target_.write_register(n, v[n]);
        return reply("OK");
    }
    case 'p': {
        uint32_t n;
        if (!parse_u32(args, n) || n >= uint32_t(kRegisters)) return reply(kError);
        return reply(le32(target_.read_register(int(n))));
    }
    case 'P': {
        const size_t eq = args.find('=');
        uint32_t n, v;
        if (eq == std::string::npos || !parse_u32(args.substr(0, eq), n) || n >= uint32_t(kRegisters) ||
            !parse_le32(args.substr(eq + 1), v))
            return reply(kError);
        target_.write_register(int(n), v);
        return reply("OK");
    }
    case 'm': return read_memory(args);
    case 'M': return write_memory(args, false);
    case 'X': return write_memory(args, true);
    case 'c': case 's': case 'C': case 'S': return resume(p);
    case 'Z': case 'z': return point(p);
    case 'D': return {Action::Detach, "OK"};
    case 'k': return {Action::Kill, ""};
    case 'H': case 'T': return reply("OK");   // one thread: any thread is it
    case '!': return reply("OK");             // extended mode changes nothing here
    case 'q': case 'Q': return query(p);
    case 'v':
        if (p == "vCont?") return reply("vCont;c;C;s;S");
        if (starts_with(p, "vCont;")) return resume(p);
        if (starts_with(p, "vKill")) return {Action::Kill, "OK"};
        return reply("");
    default: return reply("");
    }
}

Stub::Result Stub::resume(const std::string& p) {
    std::string action = p, addr;
    if (starts_with(p, "vCont;")) {
        // One thread: the first action applies to it ("vCont;s:1;c" steps it).
        action = p.substr(6, p.find_first_of(";:", 6) - 6);
    } else if (p[0] == 'C' || p[0] == 'S') {
        const size_t semi = p.find(';');   // "C sig;addr": the signal is not delivered
        if (semi != std::string::npos) addr = p.substr(semi + 1);
        action = p.substr(0, 1);
    } else {
        addr = p.substr(1);
        action = p.substr(0, 1);
    }
    if (action.empty() || (action[0] != 'c' && action[0] != 'C' && action[0] != 's' && action[0] != 'S'))
        return reply(kError);
    if (!addr.empty()) {
        uint32_t pc;
        if (!parse_u32(addr, pc)) return reply(kError);
        target_.write_register(kPc, pc);
    }
    return {action[0] == 's' || action[0] == 'S' ? Action::Step : Action::Continue, ""};
}

Stub::Result Stub::read_memory(const std::string& args) {
    uint32_t addr, len;
    if (!parse_range(args, addr, len) || len > kMaxPacket / 2) return reply(kError);
    std::vector<uint8_t> bytes(len);
    if (len && !target_.read_memory(addr, bytes.data(), len)) return reply(kFaultError);
    return reply(to_hex(bytes.data(), len));
}

Stub::Result Stub::write_memory(const std::string& args, bool binary) {
    uint32_t addr, len;
    std::string data;
    if (!parse_range(args, addr, len, &data)) return reply(kError);
    std::vector<uint8_t> bytes;
    if (binary) bytes.assign(data.begin(), data.end());
    else if (!from_hex(data, bytes)) return reply(kError);
    if (bytes.size() != len) return reply(kError);
    if (len && !target_.write_memory(addr, bytes.data(), len)) return reply(kFaultError);
    return reply("OK");
}

Stub::Result Stub::point(const std::string& p) {
    const bool insert = p[0] == 'Z';
    const size_t comma = p.find(',');
    uint32_t type, addr, kind;
    if (comma != 2 || !parse_u32(p.substr(1, 1), type)) return reply(kError);
    const std::string rest = p.substr(comma + 1);
    const size_t semi = rest.find(';');   // conditions and commands after ';' are not evaluated here
    if (!parse_range(rest.substr(0, semi), addr, kind)) return reply(kError);
    if (type <= 1) return reply(target_.set_breakpoint(addr, insert) ? "OK" : kError);
    if (type > 4) return reply("");
    if (kind == 0 || kind > 0x10000u) return reply(kError);
    const Watch w = type == 2 ? Watch::Write : type == 3 ? Watch::Read : Watch::Access;
    return reply(target_.set_watchpoint(w, addr, kind, insert) ? "OK" : kError);
}

Stub::Result Stub::query(const std::string& p) {
    if (starts_with(p, "qSupported")) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "PacketSize=%zx;qXfer:features:read+;QStartNoAckMode+;vContSupported+", kMaxPacket);
        return reply(buf);
    }
    if (p == "QStartNoAckMode") {
        no_ack_ = true;
        return reply("OK");
    }
    constexpr const char* kFeatures = "qXfer:features:read:";
    if (starts_with(p, kFeatures)) {
        const std::string rest = p.substr(std::char_traits<char>::length(kFeatures));
        const size_t colon = rest.find(':');
        uint32_t off, len;
        if (colon == std::string::npos || !parse_range(rest.substr(colon + 1), off, len)) return reply(kError);
        if (rest.substr(0, colon) != "target.xml") return reply("E00");
        const std::string xml = kTargetXml;
        if (off >= xml.size()) return reply("l");
        const std::string part = xml.substr(off, std::min<size_t>(len, kMaxPacket - 1));
        return reply((off + part.size() >= xml.size() ? "l" : "m") + part);
    }
    if (p == "qAttached") return reply("1");
    if (p == "qSymbol::") return reply("OK");
    if (starts_with(p, "qRcmd,")) {
        std::vector<uint8_t> cmd;
        if (!from_hex(p.substr(6), cmd)) return reply(kError);
        const std::string command = trim(std::string(cmd.begin(), cmd.end()));
        // The reset replaces the board: the reply goes out first.
        if (command == "reset") return {Action::Reset, "OK"};
        return reply(to_hex(monitor(command)));
    }
    return reply("");
}

std::string Stub::monitor(const std::string& command) {
    char buf[160];
    if (command == "time") {
        const uint64_t ps = target_.virtual_time_ps();
        std::snprintf(buf, sizeof buf, "virtual time %" PRIu64 ".%012" PRIu64 " s\n", uint64_t(ps / 1000000000000ull),
                      uint64_t(ps % 1000000000000ull));
        return buf;
    }
    if (starts_with(command, "reg")) {
        const std::string name = trim(command.substr(3));
        uint32_t addr = 0;
        uint8_t b[4];
        if (name.empty()) return "usage: monitor reg NAME (a peripheral register, e.g. PCONP)\n";
        if (!target_.find_register(name, addr) || !target_.read_memory(addr, b, 4))
            return "no peripheral register called " + name + "\n";
        const uint32_t v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        std::snprintf(buf, sizeof buf, "%s %08" PRIX32 ": %08" PRIX32 "\n", name.c_str(), addr, v);
        return buf;
    }
    return "monitor commands: reset (the board's reset), time (the virtual time), reg NAME (a peripheral register)\n";
}

}  // namespace sim::gdb
