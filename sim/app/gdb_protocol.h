// The framing of the GDB remote serial protocol: packets "$payload#xx" with a
// modulo-256 checksum, the binary escape '}', the interrupt byte 0x03 and the
// '+'/'-' acknowledgements; and the hexadecimal encodings its packets use.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim::gdb {

// Largest payload accepted; also what qSupported announces as PacketSize.
constexpr size_t kMaxPacket = 4096;
constexpr char kInterrupt = 0x03;

uint8_t checksum(std::string_view bytes);
// "$payload#xx" with '#', '$', '}' and '*' escaped.
std::string frame(std::string_view payload);

std::string to_hex(const uint8_t* bytes, size_t n);
std::string to_hex(std::string_view text);
// Two hex digits per byte, the whole string; false when odd or not hex.
bool from_hex(std::string_view hex, std::vector<uint8_t>& out);
// A whole string of 1..8 hex digits.
bool parse_u32(std::string_view hex, uint32_t& value);
// A 32-bit register value in target (little-endian) byte order.
std::string le32(uint32_t value);
bool parse_le32(std::string_view hex, uint32_t& value);

// Turns the byte stream from the debugger into packets and interrupts.
class PacketReader {
public:
    enum class Event {
        None,        // nothing complete yet (or an acknowledgement)
        Packet,      // payload() holds it, escapes undone
        Bad,         // a bad checksum or an oversized packet: answer '-'
        Interrupt,   // the interrupt byte outside a packet
    };
    Event feed(char c);
    const std::string& payload() const { return payload_; }

private:
    enum class State { Idle, Body, Sum1, Sum2 };
    State state_ = State::Idle;
    std::string raw_, payload_;
    bool overflow_ = false;
    int sum_hi_ = 0;
};

}  // namespace sim::gdb
