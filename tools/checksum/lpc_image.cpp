#include "lpc_image.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace lpc_image {
namespace {

// A HEX file is refused when its data spread over more than this (the chip has 512 KiB of flash).
constexpr uint32_t MAX_SPAN = 16u << 20;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool ends_with_lower(const std::string& s, const std::string& suffix) {
    if (s.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = s[s.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

struct Chunk {
    uint32_t address;
    std::vector<uint8_t> data;
};

}  // namespace

bool read_bin(const std::string& path, Image& image, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open";
        return false;
    }
    image.base = 0;
    image.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = path + ": read error";
        return false;
    }
    return true;
}

bool read_hex(const std::string& path, Image& image, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot open";
        return false;
    }
    std::vector<Chunk> chunks;
    uint32_t upper = 0;   // from type 02 (segment << 4) or type 04 (linear << 16) records
    bool seen_end = false;
    std::string line;
    for (unsigned number = 1; std::getline(in, line); ++number) {
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (seen_end) {
            error = where + "data after the end-of-file record";
            return false;
        }
        if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0) {
            error = where + "not an Intel HEX record";
            return false;
        }
        std::vector<uint8_t> rec;
        for (std::size_t i = 1; i < line.size(); i += 2) {
            const int hi = hex_digit(line[i]), lo = hex_digit(line[i + 1]);
            if (hi < 0 || lo < 0) {
                error = where + "bad hex digit";
                return false;
            }
            rec.push_back(static_cast<uint8_t>(hi << 4 | lo));
        }
        const std::size_t length = rec[0];
        if (rec.size() != length + 5) {
            error = where + "record length does not match its byte count";
            return false;
        }
        uint8_t sum = 0;
        for (uint8_t b : rec) sum = static_cast<uint8_t>(sum + b);
        if (sum != 0) {
            error = where + "record checksum wrong";
            return false;
        }
        const uint32_t offset = static_cast<uint32_t>(rec[1] << 8 | rec[2]);
        const uint8_t* payload = rec.data() + 4;
        switch (rec[3]) {
        case 0x00:
            chunks.push_back({upper + offset, std::vector<uint8_t>(payload, payload + length)});
            break;
        case 0x01:
            seen_end = true;
            break;
        case 0x02:
        case 0x04:
            if (length != 2) {
                error = where + "extended address record must carry 2 bytes";
                return false;
            }
            upper = static_cast<uint32_t>(payload[0] << 8 | payload[1]) << (rec[3] == 0x02 ? 4 : 16);
            break;
        case 0x03:
        case 0x05:
            break;   // start address: no meaning for a flash image
        default:
            error = where + "unknown record type";
            return false;
        }
    }
    if (!seen_end) {
        error = path + ": no end-of-file record";
        return false;
    }
    if (chunks.empty()) {
        error = path + ": no data records";
        return false;
    }
    uint64_t low = UINT32_MAX, high = 0;
    for (const Chunk& c : chunks) {
        low = std::min<uint64_t>(low, c.address);
        high = std::max<uint64_t>(high, uint64_t(c.address) + c.data.size());
    }
    if (high - low > MAX_SPAN) {
        error = path + ": data spread over more than 16 MiB";
        return false;
    }
    image.base = static_cast<uint32_t>(low);
    image.bytes.assign(static_cast<std::size_t>(high - low), 0xFF);
    std::vector<bool> written(image.bytes.size(), false);
    for (const Chunk& c : chunks) {
        for (std::size_t i = 0; i < c.data.size(); ++i) {
            const std::size_t at = c.address - image.base + i;
            if (written[at] && image.bytes[at] != c.data[i]) {
                error = path + ": two records give different data for one address";
                return false;
            }
            written[at] = true;
            image.bytes[at] = c.data[i];
        }
    }
    return true;
}

bool is_hex_name(const std::string& path) {
    return ends_with_lower(path, ".hex") || ends_with_lower(path, ".ihex");
}

bool read_any(const std::string& path, Image& image, std::string& error) {
    return is_hex_name(path) ? read_hex(path, image, error) : read_bin(path, image, error);
}

uint32_t word_at(const std::vector<uint8_t>& bytes, std::size_t index) {
    const uint8_t* p = bytes.data() + 4 * index;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t checksum_for(const std::vector<uint8_t>& bytes) {
    uint32_t sum = 0;
    for (std::size_t i = 0; i < 8; ++i)
        if (i != CHECKSUM_WORD) sum += word_at(bytes, i);
    return 0u - sum;
}

bool checksum_ok(const Image& image) {
    return image.base == 0 && image.bytes.size() >= CHECKED_BYTES &&
           checksum_for(image.bytes) == word_at(image.bytes, CHECKSUM_WORD);
}

void patch(std::vector<uint8_t>& bytes) {
    const uint32_t value = checksum_for(bytes);
    for (std::size_t i = 0; i < 4; ++i)
        bytes[4 * CHECKSUM_WORD + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace lpc_image
