#include "elf_image.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace sim {

namespace {

constexpr uint16_t kExecutable = 2;
constexpr uint16_t kMachineArm = 40;
constexpr uint32_t kLoadSegment = 1;
constexpr uint32_t kSymbolTable = 2;
constexpr uint8_t kFunction = 2;

// Bounds-checked little-endian reads of the file; a read past the end marks it truncated.
class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& bytes) : b_(bytes) {}
    bool fits(uint64_t at, uint64_t n) const { return at + n <= b_.size(); }
    uint32_t u32(uint64_t at) {
        if (!fits(at, 4)) return bad();
        return uint32_t(b_[at]) | uint32_t(b_[at + 1]) << 8 | uint32_t(b_[at + 2]) << 16 | uint32_t(b_[at + 3]) << 24;
    }
    uint16_t u16(uint64_t at) {
        if (!fits(at, 2)) return uint16_t(bad());
        return uint16_t(b_[at] | b_[at + 1] << 8);
    }
    uint8_t u8(uint64_t at) { return fits(at, 1) ? b_[at] : uint8_t(bad()); }
    std::string str(uint64_t at) {
        std::string s;
        while (fits(at, 1) && b_[at]) s.push_back(char(b_[at++]));
        if (!fits(at, 1)) bad();
        return s;
    }
    bool truncated() const { return truncated_; }

private:
    uint32_t bad() {
        truncated_ = true;
        return 0;
    }
    const std::vector<uint8_t>& b_;
    bool truncated_ = false;
};

// "(anonymous namespace)::dump_line(unsigned long, int, int)" for "_ZN12_GLOBAL__N_19dump_lineEmii".
std::string demangle(const std::string& name) {
    if (name.compare(0, 2, "_Z") != 0) return name;
    int status = 0;
    char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    std::string out = status == 0 && text ? text : name;
    std::free(text);
    return out;
}

}  // namespace

bool ElfImage::load(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open the firmware image " + path;
        return false;
    }
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Reader r(file);
    const bool header_ok = file.size() >= 52 && file[0] == 0x7F && file[1] == 'E' && file[2] == 'L' &&
                           file[3] == 'F' && file[4] == 1 && file[5] == 1;
    if (!header_ok || r.u16(16) != kExecutable || r.u16(18) != kMachineArm) {
        error = path + " is not a 32-bit little-endian ARM executable (ELF)";
        return false;
    }
    const uint32_t phoff = r.u32(28), shoff = r.u32(32);
    const uint16_t phentsize = r.u16(42), phnum = r.u16(44), shentsize = r.u16(46), shnum = r.u16(48);

    segments_.clear();
    symbols_.clear();
    for (uint16_t i = 0; i < phnum; ++i) {
        const uint64_t ph = phoff + uint64_t(i) * phentsize;
        if (r.u32(ph) != kLoadSegment) continue;
        const uint32_t offset = r.u32(ph + 4), paddr = r.u32(ph + 12), filesz = r.u32(ph + 16);
        if (filesz == 0) continue;
        if (!r.fits(offset, filesz)) {
            error = path + " is truncated (a segment runs past the end of the file)";
            return false;
        }
        segments_.push_back({paddr, std::vector<uint8_t>(file.begin() + offset, file.begin() + offset + filesz)});
    }
    for (uint16_t i = 0; i < shnum; ++i) {
        const uint64_t sh = shoff + uint64_t(i) * shentsize;
        if (r.u32(sh + 4) != kSymbolTable) continue;
        const uint32_t offset = r.u32(sh + 16), size = r.u32(sh + 20), link = r.u32(sh + 24);
        const uint32_t strtab = r.u32(shoff + uint64_t(link) * shentsize + 16);
        for (uint64_t e = offset; e + 16 <= uint64_t(offset) + size; e += 16) {
            std::string name = r.str(strtab + r.u32(e));
            if (name.empty() || name[0] == '$') continue;  // mapping symbols ($t, $d)
            symbols_.push_back({demangle(name), r.u32(e + 4), r.u32(e + 8), (r.u8(e + 12) & 0xF) == kFunction});
        }
    }
    if (r.truncated()) {
        error = path + " is truncated or malformed (headers point past the end of the file)";
        return false;
    }
    if (segments_.empty()) {
        error = path + " holds nothing to load";
        return false;
    }
    return true;
}

std::optional<uint32_t> ElfImage::address_of(const std::string& name) const {
    for (const Symbol& s : symbols_)
        if (s.name == name) return s.function ? s.value & ~1u : s.value;
    return std::nullopt;
}

std::string ElfImage::describe(uint32_t addr) const {
    for (const Symbol& s : symbols_) {
        const uint32_t start = s.value & ~1u;
        if (s.function && addr >= start && addr - start < s.size) {
            if (addr == start) return s.name;
            char off[16];
            std::snprintf(off, sizeof off, "+0x%X", addr - start);
            return s.name + off;
        }
    }
    return "";
}

}  // namespace sim
