#include "gdb_protocol.h"

namespace sim::gdb {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

uint8_t checksum(std::string_view bytes) {
    uint8_t sum = 0;
    for (char c : bytes) sum = uint8_t(sum + uint8_t(c));
    return sum;
}

std::string frame(std::string_view payload) {
    std::string body;
    body.reserve(payload.size() + 8);
    for (char c : payload) {
        if (c == '#' || c == '$' || c == '}' || c == '*') {
            body.push_back('}');
            body.push_back(char(c ^ 0x20));
        } else {
            body.push_back(c);
        }
    }
    const uint8_t sum = checksum(body);
    return "$" + body + "#" + kDigits[sum >> 4] + kDigits[sum & 15];
}

std::string to_hex(const uint8_t* bytes, size_t n) {
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(kDigits[bytes[i] >> 4]);
        s.push_back(kDigits[bytes[i] & 15]);
    }
    return s;
}

std::string to_hex(std::string_view text) { return to_hex(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }

bool from_hex(std::string_view hex, std::vector<uint8_t>& out) {
    if (hex.size() % 2) return false;
    out.clear();
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return true;
}

bool parse_u32(std::string_view hex, uint32_t& value) {
    if (hex.empty() || hex.size() > 8) return false;
    uint32_t v = 0;
    for (char c : hex) {
        const int d = hex_digit(c);
        if (d < 0) return false;
        v = v << 4 | uint32_t(d);
    }
    value = v;
    return true;
}

std::string le32(uint32_t value) {
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return to_hex(b, 4);
}

bool parse_le32(std::string_view hex, uint32_t& value) {
    std::vector<uint8_t> b;
    if (hex.size() != 8 || !from_hex(hex, b)) return false;
    value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

PacketReader::Event PacketReader::feed(char c) {
    switch (state_) {
    case State::Idle:
        if (c == '$') {
            state_ = State::Body;
            raw_.clear();
            overflow_ = false;
        } else if (c == kInterrupt) {
            return Event::Interrupt;
        }
        return Event::None;  // '+', '-' and noise between packets
    case State::Body:
        if (c == '#') {
            state_ = State::Sum1;
        } else if (c == '$') {
            raw_.clear();  // a new packet starts: the unfinished one is dropped
            overflow_ = false;
        } else if (raw_.size() < 2 * kMaxPacket) {
            raw_.push_back(c);
        } else {
            overflow_ = true;
        }
        return Event::None;
    case State::Sum1:
        sum_hi_ = hex_digit(c);
        state_ = State::Sum2;
        return Event::None;
    case State::Sum2: {
        state_ = State::Idle;
        const int lo = hex_digit(c);
        if (overflow_ || sum_hi_ < 0 || lo < 0 || checksum(raw_) != uint8_t(sum_hi_ << 4 | lo)) return Event::Bad;
        payload_.clear();
        for (size_t i = 0; i < raw_.size(); ++i) {
            if (raw_[i] == '}' && i + 1 < raw_.size()) payload_.push_back(char(raw_[++i] ^ 0x20));
            else payload_.push_back(raw_[i]);
        }
        if (payload_.size() > kMaxPacket) return Event::Bad;
        return Event::Packet;
    }
    }
    return Event::None;
}

}  // namespace sim::gdb
