// Just enough of a 32-bit little-endian ELF reader for the image tests:
// program headers, section headers, the symbol table and bytes at an address.
#pragma once
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

struct ElfSymbol {
    std::string name;
    uint32_t value = 0, size = 0;
    uint8_t bind = 0, type = 0;   // STB_*, STT_*
    uint16_t shndx = 0;
};
struct ElfSection {
    std::string name;
    uint32_t type = 0, flags = 0, addr = 0, offset = 0, size = 0;
};
struct ElfSegment {
    uint32_t type = 0, offset = 0, vaddr = 0, paddr = 0, filesz = 0, memsz = 0;
};

class Elf32 {
public:
    static constexpr uint8_t STB_GLOBAL = 1, STB_WEAK = 2, STT_FUNC = 2;
    static constexpr uint32_t PT_LOAD = 1, SHT_NOBITS = 8, SHF_ALLOC = 2;

    bool load(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        file_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (file_.size() < 52 || std::memcmp(file_.data(), "\x7f" "ELF\x01\x01", 6) != 0) return false;
        const uint32_t phoff = u32(28), shoff = u32(32);
        const uint16_t phnum = u16(44), shnum = u16(48), shstrndx = u16(50);
        if (phoff + 32ull * phnum > file_.size() || shoff + 40ull * shnum > file_.size() || shstrndx >= shnum)
            return false;
        for (uint16_t i = 0; i < phnum; ++i) {
            const uint32_t p = phoff + 32u * i;
            segments.push_back({u32(p), u32(p + 4), u32(p + 8), u32(p + 12), u32(p + 16), u32(p + 20)});
        }
        std::vector<uint32_t> name_offsets;
        for (uint16_t i = 0; i < shnum; ++i) {
            const uint32_t s = shoff + 40u * i;
            name_offsets.push_back(u32(s));
            sections.push_back({"", u32(s + 4), u32(s + 8), u32(s + 12), u32(s + 16), u32(s + 20)});
        }
        for (uint16_t i = 0; i < shnum; ++i)
            sections[i].name = str(sections[shstrndx].offset + name_offsets[i]);
        for (uint16_t i = 0; i < shnum; ++i) {
            if (sections[i].type != 2) continue;   // SHT_SYMTAB; its sh_link names the string table
            const uint32_t strtab = sections[u32(shoff + 40u * i + 24)].offset;
            for (uint32_t e = sections[i].offset; e < sections[i].offset + sections[i].size; e += 16)
                symbols.push_back({str(strtab + u32(e)), u32(e + 4), u32(e + 8),
                                   static_cast<uint8_t>(file_[e + 12] >> 4),
                                   static_cast<uint8_t>(file_[e + 12] & 0xF), u16(e + 14)});
        }
        return true;
    }

    std::optional<ElfSymbol> symbol(const std::string& name) const {
        for (const ElfSymbol& s : symbols)
            if (s.name == name) return s;
        return std::nullopt;
    }
    const ElfSection* section(const std::string& name) const {
        for (const ElfSection& s : sections)
            if (s.name == name) return &s;
        return nullptr;
    }
    // The word at a (run-time) address inside a section that has contents in the file.
    std::optional<uint32_t> word(uint32_t addr) const {
        for (const ElfSection& s : sections)
            if ((s.flags & SHF_ALLOC) && s.type != SHT_NOBITS && addr >= s.addr && addr + 4 <= s.addr + s.size)
                return u32(s.offset + (addr - s.addr));
        return std::nullopt;
    }

    std::vector<ElfSegment> segments;
    std::vector<ElfSection> sections;
    std::vector<ElfSymbol> symbols;

private:
    uint32_t u32(uint32_t at) const {
        return uint32_t(file_[at]) | uint32_t(file_[at + 1]) << 8 | uint32_t(file_[at + 2]) << 16 |
               uint32_t(file_[at + 3]) << 24;
    }
    uint16_t u16(uint32_t at) const { return static_cast<uint16_t>(file_[at] | file_[at + 1] << 8); }
    std::string str(uint32_t at) const { return std::string(reinterpret_cast<const char*>(file_.data() + at)); }

    std::vector<uint8_t> file_;
};
