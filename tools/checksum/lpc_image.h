// Flash images of the LPC17xx: raw binary and Intel HEX, and the valid-user-code
// checksum that the boot loader demands in vector word 7 (words 0..7 sum to 0 mod 2^32).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lpc_image {

constexpr std::size_t CHECKSUM_WORD = 7;
constexpr std::size_t CHECKED_BYTES = 8 * 4;

// Bytes from address `base` on; holes in a HEX file read as erased flash (0xFF).
struct Image {
    uint32_t base = 0;
    std::vector<uint8_t> bytes;
};

// Both return false with a message in `error` when the file is unreadable or malformed.
bool read_bin(const std::string& path, Image& image, std::string& error);
bool read_hex(const std::string& path, Image& image, std::string& error);
// A name ending in .hex or .ihex is Intel HEX, anything else a raw image.
bool is_hex_name(const std::string& path);
// Picks the reader by the file name.
bool read_any(const std::string& path, Image& image, std::string& error);

uint32_t word_at(const std::vector<uint8_t>& bytes, std::size_t index);
// The word 7 that makes words 0..7 sum to zero; needs at least CHECKED_BYTES bytes.
uint32_t checksum_for(const std::vector<uint8_t>& bytes);
// True when the image starts at 0 and its words 0..7 sum to zero.
bool checksum_ok(const Image& image);
// Writes checksum_for() into word 7 (little-endian).
void patch(std::vector<uint8_t>& bytes);

}  // namespace lpc_image
