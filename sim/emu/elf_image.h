// The firmware image as the linker wrote it: the bytes that go into flash (the
// program headers' load addresses) and the symbol table, for reports.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class ElfImage {
public:
    struct Segment {
        uint32_t load_address;   // where the bytes sit in flash
        std::vector<uint8_t> bytes;
    };
    struct Symbol {
        std::string name;
        uint32_t value;
        uint32_t size;
        bool function;
    };

    // Reads a 32-bit little-endian ARM executable; false with a message for the user.
    bool load(const std::string& path, std::string& error);

    const std::vector<Segment>& segments() const { return segments_; }
    std::optional<uint32_t> address_of(const std::string& name) const;
    // "name+0x12" for the function holding addr (Thumb bit ignored), else the empty string.
    std::string describe(uint32_t addr) const;

private:
    std::vector<Segment> segments_;
    std::vector<Symbol> symbols_;
};

}  // namespace sim
