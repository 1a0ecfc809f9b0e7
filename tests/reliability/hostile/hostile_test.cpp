// A volume whose FAT is already damaged must not be made worse by writing on it. Each
// image is a small volume with files and folders into which one damage the kit claims to
// catch is written: the FAT entry of an entry's start cluster in the directory being
// written called free, or the chain of the file being appended looping back to its start.
// Then files are written there until the volume is full (and a folder made), and fsck.fat
// must find no kind of problem that it did not find before the writes. Seeded; the count
// comes from LPC_HOSTILE_IMAGES (small by default, larger on demand).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <set>

#include "fat_check.h"
#include "fatkit.h"
#include "file_disk.h"
#include "support/test_tmp.h"

DWORD get_fattime(void) { return 0x58210000; }  // 2024-01-01 00:00:00

namespace {

struct Layout {
    const char* name;
    uint64_t bytes;
    WORD au;
};

const Layout kLayouts[] = {
    {"FAT12", 2u << 20, 1024},
    {"FAT16", 16u << 20, 2048},
    {"FAT32", 34u << 20, 512},
};

std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + seed * 13 + i / 512) % 26);
    return s;
}

bool put(const char* path, const std::string& data) {
    FIL f;
    UINT bw;
    return f_open(&f, path, FA_WRITE | FA_CREATE_ALWAYS) == FR_OK &&
           f_write(&f, data.data(), UINT(data.size()), &bw) == FR_OK && f_close(&f) == FR_OK;
}

// A volume of the layout with a few files and folders, as a memory image.
std::vector<uint8_t> make_volume(const Layout& l) {
    std::vector<uint8_t> img(l.bytes, 0);
    file_disk::open_memory(img.data(), img.size());
    FATFS fs{};
    f_mount(0, &fs);
    bool ok = f_mkfs(0, 1, l.au) == FR_OK && f_mkdir("D0") == FR_OK && f_mkdir("D0/SUB") == FR_OK &&
              f_mkdir("D1") == FR_OK;
    static const char* const files[] = {"F0.BIN", "D0/A.TXT", "F1.BIN", "D0/SUB/B.TXT", "F2.BIN", "D0/C.TXT",
                                        "D1/E.TXT", "F3.BIN"};
    unsigned n = 0;
    for (const char* f : files) ok = ok && put(f, pattern(900 + 2900 * n, n)), ++n;
    f_mount(0, nullptr);
    file_disk::close();
    EXPECT_TRUE(ok) << l.name;
    return img;
}

struct Fat {
    std::vector<uint8_t>& img;
    int type;
    size_t at, fat_bytes;
    unsigned nfats;
    explicit Fat(std::vector<uint8_t>& i, const FatReport& r) : img(i) {
        const uint32_t rsv = img[14] | img[15] << 8, fsz16 = img[22] | img[23] << 8;
        const uint32_t fsz = fsz16 ? fsz16 : (img[36] | img[37] << 8 | img[38] << 16 | uint32_t(img[39]) << 24);
        at = rsv * 512u;
        fat_bytes = fsz * 512u;
        nfats = img[16];
        const uint64_t clusters = (r.data_start * 512 < img.size() ? (img.size() / 512 - r.data_start) : 0) / img[13];
        type = clusters <= 4084 ? 12 : clusters <= 65524 ? 16 : 32;
    }
    uint32_t get(uint32_t c) const {
        const uint8_t* p = &img[at];
        if (type == 12) {
            const uint32_t w = p[c + c / 2] | p[c + c / 2 + 1] << 8;
            return c & 1 ? w >> 4 : w & 0xFFF;
        }
        if (type == 16) return p[2 * c] | p[2 * c + 1] << 8;
        return (p[4 * c] | p[4 * c + 1] << 8 | p[4 * c + 2] << 16 | uint32_t(p[4 * c + 3]) << 24) & 0x0FFFFFFF;
    }
    void set(uint32_t c, uint32_t v) {
        for (unsigned k = 0; k < nfats; ++k) {
            uint8_t* p = &img[at + k * fat_bytes];
            if (type == 12) {
                uint8_t* q = p + c + c / 2;
                if (c & 1) {
                    q[0] = uint8_t((q[0] & 0x0F) | (v << 4));
                    q[1] = uint8_t(v >> 4);
                } else {
                    q[0] = uint8_t(v);
                    q[1] = uint8_t((q[1] & 0xF0) | ((v >> 8) & 0x0F));
                }
            } else if (type == 16) {
                p[2 * c] = uint8_t(v);
                p[2 * c + 1] = uint8_t(v >> 8);
            } else {
                for (int b = 0; b < 4; ++b) p[4 * c + b] = uint8_t(v >> (8 * b));
            }
        }
    }
    bool end(uint32_t v) const { return v >= (type == 12 ? 0xFF8u : type == 16 ? 0xFFF8u : 0x0FFFFFF8u); }
};

// Kinds of problem fsck.fat -n reports: its lines with the numbers and names taken out.
std::set<std::string> fsck_kinds(const std::vector<uint8_t>& img, const std::string& path) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(img.data()), std::streamsize(img.size()));
    const FsckResult r = run_fsck(path);
    EXPECT_TRUE(r.ran) << r.output;
    static const std::regex numbers("[0-9]+"), quoted("'[^']*'"), names("^/\\S*|^\\s+");
    std::set<std::string> kinds;
    std::istringstream lines(r.output);
    for (std::string l; std::getline(lines, l);) {
        if (l.rfind("fsck.fat", 0) == 0 || l.find(" files, ") != std::string::npos || l.rfind("Leaving", 0) == 0) continue;
        l = std::regex_replace(std::regex_replace(std::regex_replace(l, names, ""), quoted, "''"), numbers, "#");
        if (!l.empty()) kinds.insert(l);
    }
    return kinds;
}

std::string join(const std::set<std::string>& s) {
    std::string out;
    for (const auto& k : s) out += "  " + k + "\n";
    return out;
}

struct Figures {
    unsigned images = 0, stopped = 0, finished = 0, spread = 0;
};

// Writes into dir until the volume is full, then makes a folder there; the results of the
// kit are not judged, only what the volume looks like afterwards.
FRESULT fill(const std::string& dir, unsigned seed) {
    FRESULT worst = FR_OK;
    const std::string chunk = pattern(3000, seed);
    for (int n = 0; n < 64 && worst == FR_OK; ++n) {
        FIL f;
        const std::string path = dir + "/N" + std::to_string(n) + ".BIN";
        FRESULT r = f_open(&f, path.c_str(), FA_WRITE | FA_CREATE_ALWAYS);
        if (r != FR_OK) return r;
        UINT bw = 0;
        for (int k = 0; k < 4096 && r == FR_OK; ++k) {
            r = f_write(&f, chunk.data(), UINT(chunk.size()), &bw);
            if (bw < chunk.size()) break;
        }
        const FRESULT c = f_close(&f);
        worst = r != FR_OK ? r : c;
        if (bw < chunk.size() && worst == FR_OK) break;  // the volume is full
    }
    const FRESULT m = f_mkdir((dir + "/NEWDIR").c_str());
    return worst != FR_OK ? worst : m == FR_DENIED ? FR_OK : m;
}

FRESULT append_to(const std::string& path, unsigned seed) {
    FIL f;
    UINT bw;
    FRESULT r = f_open(&f, path.c_str(), FA_WRITE | FA_OPEN_EXISTING);
    if (r == FR_OK) r = f_lseek(&f, f.fsize);
    const std::string data = pattern(7000, seed);
    if (r == FR_OK) r = f_write(&f, data.data(), UINT(data.size()), &bw);
    const FRESULT c = f_close(&f);
    return r != FR_OK ? r : c;
}

TEST(HostileImages, WritesDoNotSpreadTheDamage) {
    const char* env = std::getenv("LPC_HOSTILE_IMAGES");
    const unsigned count = env ? unsigned(std::strtoul(env, nullptr, 10)) : 24;
    std::mt19937 rng(20240101);
    std::string tmpl = test_tmp_root() + "/lpc-hostile-XXXXXX";
    const int fd = mkstemp(tmpl.data());
    ASSERT_GE(fd, 0);
    close(fd);
    std::vector<std::vector<uint8_t>> volumes;
    for (const Layout& l : kLayouts) volumes.push_back(make_volume(l));
    Figures fig;
    for (unsigned i = 0; i < count; ++i) {
        const size_t li = i % volumes.size();
        std::vector<uint8_t> img = volumes[li];
        const FatReport before_tree = check_fat(img);
        Fat fat(img, before_tree);
        // The damage: in the root or in D0, an entry's start cluster called free, or a
        // file's chain looping back to its start; the writes go to that directory.
        const bool loop = rng() % 3 == 0;
        const std::string dir = rng() % 2 ? "/D0" : "";
        std::vector<std::string> objects;
        for (const auto& [name, cl] : before_tree.first_cluster) {
            const std::string parent = name.substr(0, name.rfind('/'));
            const bool is_file = before_tree.files.count(name) != 0;
            if (parent == dir && cl >= 2 && (!loop || (is_file && !fat.end(fat.get(cl))))) objects.push_back(name);
        }
        ASSERT_FALSE(objects.empty());
        const std::string victim = objects[rng() % objects.size()];
        const uint32_t first = before_tree.first_cluster.at(victim);
        std::string what;
        if (loop) {
            uint32_t last = first;
            while (!fat.end(fat.get(last))) last = fat.get(last);
            fat.set(last, first);
            what = "chain of " + victim + " loops back to its start";
        } else {
            fat.set(first, 0);
            what = "start cluster of " + victim + " called free";
        }
        const std::set<std::string> before = fsck_kinds(img, tmpl);

        file_disk::open_memory(img.data(), img.size());
        FATFS fs{};
        f_mount(0, &fs);
        const FRESULT r = loop ? append_to(victim, i) : fill(dir.empty() ? "" : dir.substr(1), i);
        f_mount(0, nullptr);
        file_disk::close();

        const std::set<std::string> after = fsck_kinds(img, tmpl);
        std::set<std::string> added;
        for (const auto& k : after)
            if (!before.count(k)) added.insert(k);
        EXPECT_TRUE(added.empty()) << kLayouts[li].name << " image " << i << ", " << what << ": the writes added\n"
                                   << join(added) << "before:\n" << join(before);
        ++fig.images;
        fig.spread += !added.empty();
        if (r == FR_INT_ERR) ++fig.stopped;
        else ++fig.finished;
    }
    std::remove(tmpl.c_str());
    std::printf("hostile images: %u; the kit stopped the writes with FR_INT_ERR on %u, the writes finished on %u; "
                "images with a kind of fsck problem they did not have before: %u\n",
                fig.images, fig.stopped, fig.finished, fig.spread);
}

}  // namespace
