// Power cuts at every sector write of each file-system operation, through the FAT kit on
// the file-backed disk. Each scenario runs once with every sector write recorded; then for
// every k in 1..W the image as the card holds it after a cut after write k (writes 1..k
// landed, none after) is checked, and again with sector k torn (garbage instead of its
// data). A check registers the volume anew with the kit and requires: it mounts and the
// kit reads the same tree as an independent reader; fsck.fat -n reports nothing but lost
// clusters, clusters past a file's end, differing FAT copies, the dirty flag or a stale
// free count; no cross-link, invalid cluster, short chain or broken "."/".."; every file
// the operation touches holds its old or its new contents (an append a whole prefix of the
// new data); every other file is intact byte for byte.
//
// A failure here names the scenario, the cut point and what was wrong: the kit wrote its
// sectors in an order that a cut turns into damage.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "fat_check.h"
#include "fatkit.h"
#include "file_disk.h"
#include "support/test_tmp.h"

DWORD get_fattime(void) { return 0x58210000; }  // 2024-01-01 00:00:00

namespace {

void ok(FRESULT r, const char* what) {
    if (r != FR_OK) throw std::runtime_error(std::string(what) + ": rc=" + std::to_string(int(r)));
}

std::string pattern(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char('A' + (i * 7 + seed * 13 + i / 512) % 26);
    return s;
}

void put(const char* path, const std::string& data, BYTE mode = FA_WRITE | FA_CREATE_ALWAYS) {
    FIL f;
    UINT bw;
    ok(f_open(&f, path, mode), path);
    ok(f_write(&f, data.data(), UINT(data.size()), &bw), path);
    ok(f_close(&f), path);
}

void append(const char* path, const std::string& data) {
    FIL f;
    UINT bw;
    ok(f_open(&f, path, FA_WRITE | FA_OPEN_EXISTING), path);
    ok(f_lseek(&f, f.fsize), path);
    ok(f_write(&f, data.data(), UINT(data.size()), &bw), path);
    ok(f_close(&f), path);
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> data(f ? size_t(f.tellg()) : 0);
    f.seekg(0);
    f.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
    return data;
}

// A volume made by mkfs.fat with these options on an image of `bytes`; with foreign, a file
// /FOREIGN.BIN of that many bytes copied onto it by mcopy (mtools), so the kit meets chains
// laid out by another writer.
std::vector<uint8_t> mkfs_fat(const std::string& options, uint64_t bytes, size_t foreign = 0) {
    // one file per process: ctest runs the scenarios side by side
    const std::string path = test_tmp_root() + "/powercut_mkfs_" + std::to_string(getpid()) + ".img";
    std::remove(path.c_str());
    const int fd = open(path.c_str(), O_CREAT | O_RDWR, 0644);
    if (fd < 0 || ftruncate(fd, off_t(bytes)) != 0) throw std::runtime_error("cannot make " + path);
    close(fd);
    const std::string cmd = "mkfs.fat " + options + " '" + path + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("mkfs.fat failed: " + cmd);
    if (foreign) {
        const std::string src = path + ".src";
        std::ofstream(src, std::ios::binary) << pattern(foreign, 8);
        const std::string copy = "MTOOLS_SKIP_CHECK=1 mcopy -i '" + path + "' '" + src + "' ::FOREIGN.BIN >/dev/null 2>&1";
        const int rc = std::system(copy.c_str());
        std::remove(src.c_str());
        if (rc != 0) throw std::runtime_error("mcopy failed: " + copy);
    }
    auto img = read_file(path);
    std::remove(path.c_str());
    return img;
}

// A volume made by the kit's own formatter.
std::vector<uint8_t> kit_mkfs(uint64_t bytes, BYTE rule, WORD au) {
    std::vector<uint8_t> img(bytes, 0);
    file_disk::clear_faults();
    file_disk::open_memory(img.data(), img.size());
    FATFS fs;
    ok(f_mount(0, &fs), "mount");
    ok(f_mkfs(0, rule, au), "mkfs");
    f_mount(0, nullptr);
    file_disk::close();
    return img;
}

// What one path may hold after a cut.
struct Allowed {
    std::vector<std::optional<std::string>> exact;  // absent (nullopt) or these contents
    std::optional<std::string> prefix_of;           // or: `base` followed by a prefix of this
    std::string base;
    bool old_base = false;  // base is what the file held before
    bool matches(const std::optional<std::string>& now) const {
        for (const auto& e : exact)
            if (e == now) return true;
        return prefix_of && now && now->size() >= base.size() && now->compare(0, base.size(), base) == 0 &&
               now->size() - base.size() <= prefix_of->size() &&
               prefix_of->compare(0, now->size() - base.size(), *now, base.size()) == 0;
    }
};

struct Scenario {
    std::string name;
    std::function<void()> setup;   // on the mounted template, before recording
    std::function<void()> action;  // the operation whose writes are cut
    std::map<std::string, Allowed> files;                       // paths the action changes
    std::set<std::string> new_dirs;                             // directories it may add
    std::set<std::string> gone;                                 // paths it may move away
    std::vector<std::string> labels;                            // labels the volume may show
    bool format = false;                                        // a new volume or none
    std::vector<std::string> one_of{};  // the old contents must be under one of these names...
    std::string moved{};              // ...or, for a move, still whole in the lost chain of this path
};

// Which cut points one ctest entry checks: every count-th point of the volume's sweep,
// counted across its scenarios, starting at `index`. The shards of a volume together check
// every point once.
struct Shard {
    unsigned index = 0, count = 1;
    bool has(uint64_t point) const { return point % count == index; }
};

struct Tally {
    uint64_t points = 0;  // cut points of the sweep so far, checked here or not
    uint64_t scenarios = 0, cuts = 0, cuts_passed = 0, torn = 0, torn_passed = 0;
    uint64_t torn_meta = 0, torn_meta_passed = 0;  // torn writes of FAT, directory or boot sectors
    uint64_t moved_lost = 0;  // cut points where a moved file was only in lost clusters
    std::vector<std::string> failures;
};

class Checker {
public:
    Checker(const Scenario& s, const FatReport& before, const std::string& file, Tally& t)
        : s_(s), before_(before), file_(file), t_(t) {}

    // Empty when the image passes, else what is wrong.
    std::string check(std::vector<uint8_t>& img) {
        img_ = &img;
        std::string why;
        const FatReport now = check_fat(img);
        if (!now.volume) {
            if (s_.format) return kit_sees_no_volume(img);
            return "no FAT volume";
        }
        for (const auto& e : now.errors) why += e + "; ";
        if (!why.empty()) return why;
        const FsckResult f = run_fsck(file_, !s_.labels.empty());
        if (!f.ran) return "fsck.fat did not run: " + f.output;
        for (const auto& p : f.problems) why += "fsck: " + p + "; ";
        if (!why.empty()) return why;
        why = kit_agrees(img, now);
        if (!why.empty()) return why;
        return s_.format ? fresh_volume(now) : contents(now);
    }

private:
    std::string kit_sees_no_volume(std::vector<uint8_t>& img) {
        file_disk::open_memory(img.data(), img.size());
        file_disk::set_write_protect(true);
        FATFS fs;
        f_mount(0, &fs);
        DWORD n;
        FATFS* p;
        const FRESULT r = f_getfree("", &n, &p);
        f_mount(0, nullptr);
        file_disk::clear_faults();
        return r == FR_NO_FILESYSTEM ? "" : "no volume to an outside reader, but the kit says rc=" + std::to_string(r);
    }

    // Registers the volume again and reads every file through the kit.
    std::string kit_agrees(std::vector<uint8_t>& img, const FatReport& now) {
        file_disk::open_memory(img.data(), img.size());
        file_disk::set_write_protect(true);
        FATFS fs;
        f_mount(0, &fs);
        std::string why;
        DWORD n;
        FATFS* p;
        FRESULT r = f_getfree("", &n, &p);
        if (r != FR_OK) why = "the kit does not mount it: rc=" + std::to_string(r);
        std::map<std::string, std::string> seen;
        std::function<void(const std::string&)> walk = [&](const std::string& dir) {
            DIR d;
            FILINFO fi;
            if ((r = f_opendir(&d, dir.empty() ? "/" : dir.c_str())) != FR_OK) {
                why += "opendir " + dir + ": rc=" + std::to_string(r) + "; ";
                return;
            }
            while ((r = f_readdir(&d, &fi)) == FR_OK && fi.fname[0]) {
                if (fi.fname[0] == '.') continue;
                const std::string path = dir + "/" + fi.fname;
                if (fi.fattrib & AM_DIR) {
                    walk(path);
                    continue;
                }
                FIL f;
                std::string data(fi.fsize, '\0');
                UINT br = 0;
                if ((r = f_open(&f, path.c_str(), FA_READ)) != FR_OK ||
                    (r = f_read(&f, data.data(), fi.fsize, &br)) != FR_OK || br != fi.fsize)
                    why += "read " + path + ": rc=" + std::to_string(r) + "; ";
                f_close(&f);
                seen[path] = data;
            }
            if (r != FR_OK) why += "readdir " + dir + ": rc=" + std::to_string(r) + "; ";
        };
        if (why.empty()) walk("");
        f_mount(0, nullptr);
        file_disk::clear_faults();
        if (why.empty() && seen != now.files) why = "the kit reads another tree than an outside reader";
        return why;
    }

    std::string fresh_volume(const FatReport& now) {
        if (!now.files.empty() || !now.dirs.empty()) return "a formatted volume that holds files";
        return "";
    }

    std::string contents(const FatReport& now) {
        std::string why;
        auto state = [&](const std::string& p) -> std::optional<std::string> {
            auto it = now.files.find(p);
            if (it == now.files.end()) return std::nullopt;
            return it->second;
        };
        for (const auto& [path, data] : before_.files) {
            if (s_.files.count(path)) continue;
            if (state(path) != data) why += path + " is not intact; ";
        }
        for (auto [path, allowed] : s_.files) {
            if (allowed.old_base) allowed.base = before_.files.count(path) ? before_.files.at(path) : "";
            if (!allowed.matches(state(path))) why += path + " holds neither its old nor its new contents; ";
        }
        for (const auto& [path, data] : now.files)
            if (!before_.files.count(path) && !s_.files.count(path)) why += "unexpected file " + path + "; ";
        for (const auto& d : before_.dirs)
            if (!now.dirs.count(d) && !s_.gone.count(d)) why += "directory " + d + " is gone; ";
        for (const auto& d : now.dirs)
            if (!before_.dirs.count(d) && !s_.new_dirs.count(d)) why += "unexpected directory " + d + "; ";
        if (!s_.one_of.empty()) {
            int found = 0;
            for (const auto& p : s_.one_of) found += state(p) == before_.files.at(s_.moved);
            if (found == 0 && lost_chain_intact(now)) ++t_.moved_lost;
            else if (found != 1) why += "the moved file is under " + std::to_string(found) + " names; ";
        }
        if (!s_.labels.empty() && std::find(s_.labels.begin(), s_.labels.end(), now.label) == s_.labels.end())
            why += "label \"" + now.label + "\"; ";
        return why;
    }

    // The moved file's chain, from the cluster its entry named, holds its contents whole
    // and nothing reaches it: fsck.fat would give it back as a recovered file.
    bool lost_chain_intact(const FatReport& now) {
        if (!now.lost || !img_) return false;
        const std::string& want = before_.files.at(s_.moved);
        const uint32_t c0 = before_.first_cluster.at(s_.moved);
        for (const auto& [path, c] : now.first_cluster)
            if (c == c0) return false;
        return read_chain(*img_, c0, uint32_t(want.size())) == want;
    }

    const Scenario& s_;
    const FatReport& before_;
    std::string file_;
    Tally& t_;
public:
    const std::vector<uint8_t>* img_ = nullptr;
};

// A sector of the boot area, a FAT, the fixed root or a directory cluster, or one that held
// file data before: no FAT volume survives garbage there (nothing in the format tells a torn
// sector from a good one, and a sector that is partly rewritten in place loses its old bytes).
bool is_live(uint32_t sector, const FatReport& before, const FatReport& after) {
    return sector < before.data_start || sector < after.data_start || before.dir_sectors.count(sector) ||
           after.dir_sectors.count(sector) || before.file_sectors.count(sector);
}

// First sector of the volume: the image file that fsck.fat reads starts there.
uint32_t volume_start(const std::vector<uint8_t>& img) {
    const bool vbr = img[0] == 0xEB || img[0] == 0xE9;
    return vbr ? 0 : uint32_t(img[454] | img[455] << 8 | img[456] << 16 | uint32_t(img[457]) << 24);
}

// Makes `img` hold `want` by copying the sectors in which they differ, each also handed to
// `changed`; an empty `img` starts as zeros. The scenarios of a volume differ from each
// other in a few sectors of tens of MiB: a comparison costs less than a copy (far less
// under the sanitizers).
void copy_changed(std::vector<uint8_t>& img, const std::vector<uint8_t>& want,
                  const std::function<void(uint32_t, const uint8_t*)>& changed = {}) {
    if (img.size() != want.size()) img.assign(want.size(), 0);
    for (uint64_t off = 0; off < want.size(); off += 512)
        if (std::memcmp(img.data() + off, want.data() + off, 512) != 0) {
            std::memcpy(img.data() + off, want.data() + off, 512);
            if (changed) changed(uint32_t(off / 512), want.data() + off);
        }
}

// The image file that fsck.fat reads: the volume part of an image held in memory, kept
// equal to it by writing the sectors that change.
class VolumeFile {
public:
    // A file of zeros as long as the volume part of an image of `bytes`.
    VolumeFile(uint64_t bytes, uint32_t vol)
        : path_(test_tmp_root() + "/powercut_" + std::to_string(getpid()) + ".img"), vol_(vol) {
        fd_ = open(path_.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
        if (fd_ < 0 || ftruncate(fd_, off_t(bytes - uint64_t(vol) * 512)) != 0)
            throw std::runtime_error("cannot make " + path_);
    }
    ~VolumeFile() {
        close(fd_);
        std::remove(path_.c_str());
    }
    VolumeFile(const VolumeFile&) = delete;
    VolumeFile& operator=(const VolumeFile&) = delete;

    const std::string& path() const { return path_; }
    void put(uint32_t sec, const uint8_t* d) {
        if (sec >= vol_ && pwrite(fd_, d, 512, off_t(sec - vol_) * 512) != 512)
            throw std::runtime_error("cannot write " + path_);
    }

private:
    std::string path_;
    uint32_t vol_;
    int fd_ = -1;
};

// The images of one scenario, kept from scenario to scenario of a volume and changed in
// place (copy_changed), so only the first scenario pays for a volume of tens of MiB.
struct Images {
    std::vector<uint8_t> base;  // the scenario's start
    std::vector<uint8_t> rec;   // where its action is recorded
    std::vector<uint8_t> img;   // the card as a cut leaves it; the file holds the same
};

void run_scenario(const Scenario& s, const std::vector<uint8_t>& tmpl, Shard shard, Images& im, VolumeFile& file,
                  Tally& t, std::ostream& log) {
    ++t.scenarios;
    std::vector<uint8_t>& base = im.base;
    copy_changed(base, tmpl);
    FATFS fs;
    file_disk::clear_faults();
    file_disk::open_memory(base.data(), base.size());
    ok(f_mount(0, &fs), "mount");
    if (s.setup) s.setup();
    f_mount(0, nullptr);
    const FatReport before = check_fat(base);
    ASSERT_TRUE(before.volume && before.errors.empty())
        << s.name << ": the scenario's start is not clean: " << (before.errors.empty() ? "" : before.errors[0]);

    std::vector<uint8_t>& rec = im.rec;
    copy_changed(rec, base);
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> writes;
    file_disk::open_memory(rec.data(), rec.size());
    file_disk::set_sector_hook([&](uint32_t sec, const uint8_t* d) { writes.push_back({sec, {d, d + 512}}); });
    ok(f_mount(0, &fs), "mount");
    s.action();
    f_mount(0, nullptr);
    file_disk::set_sector_hook({});

    std::vector<uint8_t>& img = im.img;
    copy_changed(img, base, [&](uint32_t sec, const uint8_t* d) { file.put(sec, d); });
    auto land = [&](uint32_t sec, const uint8_t* d) {
        std::memcpy(img.data() + uint64_t(sec) * 512, d, 512);
        file.put(sec, d);
    };
    Checker checker(s, before, file.path(), t);
    const FatReport after = check_fat(rec);
    uint64_t failed = 0;
    for (size_t k = 1; k <= writes.size(); ++k) {
        const auto& [sec, data] = writes[k - 1];
        land(sec, data.data());
        if (!shard.has(t.points++)) continue;
        std::string why = checker.check(img);
        ++t.cuts;
        if (why.empty()) ++t.cuts_passed;
        else if (++failed <= 3) t.failures.push_back(s.name + ": cut after write " + std::to_string(k) + " of " +
                                                     std::to_string(writes.size()) + " (sector " + std::to_string(sec) +
                                                     "): " + why);
        // The same cut during write k: its sector holds garbage.
        std::vector<uint8_t> garbage(512);
        uint32_t x = uint32_t(k * 2654435761u) ^ sec;
        for (auto& g : garbage) g = uint8_t((x = x * 1103515245u + 12345u) >> 16);
        land(sec, garbage.data());
        why = checker.check(img);
        ++t.torn;
        const bool is_meta = is_live(sec, before, after);
        if (is_meta) ++t.torn_meta;
        if (why.empty()) {
            ++t.torn_passed;
            if (is_meta) ++t.torn_meta_passed;
        } else if (!is_meta && ++failed <= 3) {
            t.failures.push_back(s.name + ": torn write " + std::to_string(k) + " (sector " + std::to_string(sec) +
                                 "): " + why);
        }
        land(sec, data.data());
    }
    log << "  " << s.name << ": " << writes.size() << " sector writes\n";
}

}  // namespace

namespace {

const std::string kKeep1 = pattern(700, 1), kKeep2 = pattern(3000, 2), kOld = pattern(1636, 3);
const std::string kNew = pattern(2100, 4), kMore = pattern(1200, 5), kAppend = pattern(700, 6);

// Files that every scenario starts with: two that it must leave alone and the one it works on.
void common_files() {
    put("/KEEP1.TXT", kKeep1);
    ok(f_mkdir("/DIR1"), "mkdir");
    put("/DIR1/KEEP2.BIN", kKeep2);
    put("/A.TXT", kOld);
}

// Grows EDGE.BIN cluster by cluster (one-sector clusters) until its last cluster is `last`
// modulo `period`: the last FAT entry of a FAT sector.
void edge_file(DWORD period, DWORD last) {
    FIL f;
    UINT bw;
    ok(f_open(&f, "/EDGE.BIN", FA_WRITE | FA_CREATE_ALWAYS), "edge");
    const std::string sector = pattern(512, 7);
    for (int i = 0; i < 4096 && (f.fsize == 0 || f.clust % period != last); ++i)
        ok(f_write(&f, sector.data(), 512, &bw), "edge");
    ok(f_close(&f), "edge");
}

Allowed old_or(std::optional<std::string> other) { return Allowed{{kOld, std::move(other)}, {}, {}}; }

std::vector<Scenario> scenarios(DWORD fat_period, DWORD fat_last, const std::string& old_label, BYTE rule) {
    std::vector<Scenario> v;
    v.push_back({"create", common_files, [] { put("/NEW.TXT", kNew); },
                 {{"/NEW.TXT", Allowed{{std::nullopt}, kNew, ""}}}, {}, {}, {}});
    const std::string big = pattern(300 * 512 + 100, 9);  // runs of sectors, several FAT sectors
    v.push_back({"create a file of 300 clusters", common_files, [big] { put("/BIG.BIN", big); },
                 {{"/BIG.BIN", Allowed{{std::nullopt}, big, ""}}}, {}, {}, {}});
    v.push_back({"append across a cluster", common_files, [] { append("/A.TXT", kAppend); },
                 {{"/A.TXT", Allowed{{}, kAppend, kOld}}}, {}, {}, {}});
    Allowed grown{{}, kMore, ""};
    grown.old_base = true;
    v.push_back({"append across a FAT sector", [=] { common_files(); edge_file(fat_period, fat_last); },
                 [] { append("/EDGE.BIN", kMore); }, {{"/EDGE.BIN", grown}}, {}, {}, {}});
    v.push_back({"overwrite", common_files, [] { put("/A.TXT", kNew); }, {{"/A.TXT", old_or(kNew)}}, {}, {}, {}});
    v.push_back({"truncate", common_files,
                 [] {
                     FIL f;
                     ok(f_open(&f, "/A.TXT", FA_WRITE), "open");
                     ok(f_lseek(&f, 600), "seek");
                     ok(f_truncate(&f), "truncate");
                     ok(f_close(&f), "close");
                 },
                 {{"/A.TXT", old_or(kOld.substr(0, 600))}}, {}, {}, {}});
    v.push_back({"rename within a directory", common_files, [] { ok(f_rename("/A.TXT", "/B.TXT"), "rename"); },
                 {{"/A.TXT", old_or(std::nullopt)}, {"/B.TXT", old_or(std::nullopt)}}, {}, {}, {}});
    Scenario move{"rename across directories", common_files, [] { ok(f_rename("/A.TXT", "/DIR1/B.TXT"), "rename"); },
                  {{"/A.TXT", old_or(std::nullopt)}, {"/DIR1/B.TXT", old_or(std::nullopt)}}, {}, {}, {}};
    move.one_of = {"/A.TXT", "/DIR1/B.TXT"};
    move.moved = "/A.TXT";
    v.push_back(move);
    v.push_back({"delete", common_files, [] { ok(f_unlink("/A.TXT"), "unlink"); },
                 {{"/A.TXT", old_or(std::nullopt)}}, {}, {}, {}});
    v.push_back({"mkdir", common_files, [] { ok(f_mkdir("/DIR1/NEWDIR"), "mkdir"); }, {}, {"/DIR1/NEWDIR"}, {}, {}});
    v.push_back({"mkdir growing its parent",
                 [] {
                     common_files();
                     ok(f_mkdir("/DIR2"), "mkdir");
                     for (int i = 0; i < 14; ++i) put(("/DIR2/E" + std::to_string(i)).c_str(), "");
                 },
                 [] { ok(f_mkdir("/DIR2/NEWDIR"), "mkdir"); }, {}, {"/DIR2/NEWDIR"}, {}, {}});
    v.push_back({"label", common_files, [] { ok(f_setlabel("NEWLABEL"), "label"); }, {}, {}, {}, {old_label, "NEWLABEL"}});
    Scenario fmt{"format", common_files, [rule] { ok(f_mkfs(0, rule, 0), "mkfs"); }, {}, {}, {}, {}};
    fmt.format = true;
    v.push_back(fmt);
    return v;
}

void run_volume(const std::string& name, const std::vector<uint8_t>& tmpl, const std::vector<Scenario>& list,
                Shard shard) {
    Tally t;
    std::ostringstream log;
    Images images;  // img starts as zeros, as the new file holds
    // The scenarios only add files to the template's volume: it starts where the template's does.
    VolumeFile file(tmpl.size(), volume_start(tmpl));
    for (const Scenario& s : list) {
        SCOPED_TRACE(s.name);
        run_scenario(s, tmpl, shard, images, file, t, log);
    }
    std::ostringstream r;
    r << name << ": " << t.scenarios << " scenarios, " << t.cuts << " cut points, " << t.cuts_passed << " passed; "
      << t.torn << " torn-write cut points, " << t.torn_passed << " passed (" << t.torn - t.torn_meta
      << " of free sectors, " << (t.torn_passed - t.torn_meta_passed) << " passed; " << t.torn_meta
      << " of live sectors (FAT, directory, boot, file data), " << t.torn_meta_passed << " passed); "
      << t.moved_lost << " cut points leave a moved file whole in lost clusters only\n"
      << log.str();
    std::cout << r.str();
    std::ofstream(std::string(LPC_BINARY_DIR) + "/reliability-powercut-" + name + ".txt") << r.str();
    for (const auto& f : t.failures) ADD_FAILURE() << f;
    EXPECT_EQ(t.cuts_passed, t.cuts);
    EXPECT_EQ(t.torn_passed - t.torn_meta_passed, t.torn - t.torn_meta);
}

// A volume and the scenarios run on it; its sweep is split into `shards` ctest entries,
// so ctest runs the parts side by side.
struct Volume {
    const char* test;  // the name of its ctest entries
    const char* name;  // of its report
    unsigned shards;
    std::function<std::vector<uint8_t>()> make;
    std::function<std::vector<Scenario>()> list;
};

const Volume kVolumes[] = {
    // FAT12 with one-sector clusters and two FATs: the entry of cluster 341 straddles two
    // FAT sectors, so the append grows a file across it.
    {"Fat12TwoFats", "fat12", 2, [] { return mkfs_fat("-F 12 -s 1 -f 2 -n OLDLABEL", 1u << 20); },
     [] { return scenarios(1024, 340, "OLDLABEL", 1); }},
    // A file that another writer ended on cluster 341, whose FAT12 entry spans two FAT
    // sectors: the kit must pick a next cluster whose half-written link still ends the chain.
    {"Fat12ForeignChainEndingOnASplitEntry", "fat12-foreign", 1,
     [] { return mkfs_fat("-F 12 -s 1 -f 2", 1u << 20, 340 * 512); },
     [] {
         Allowed grown{{}, kMore, ""};
         grown.old_base = true;
         return std::vector<Scenario>{{"append to a foreign chain ending on a split FAT12 entry", nullptr,
                                       [] { append("/FOREIGN.BIN", kMore); }, {{"/FOREIGN.BIN", grown}}, {}, {}, {}}};
     }},
    {"Fat16TwoFats", "fat16", 2, [] { return mkfs_fat("-F 16 -s 1 -f 2 -n OLDLABEL", 3u << 20); },
     [] { return scenarios(256, 255, "OLDLABEL", 1); }},
    {"Fat32TwoFats", "fat32", 4, [] { return mkfs_fat("-F 32 -s 1 -f 2 -n OLDLABEL", 40u << 20); },
     [] { return scenarios(128, 127, "OLDLABEL", 1); }},
    // The kit's own format: a partition table, one FAT, no label.
    {"Fat16OfTheKit", "kit16", 2, [] { return kit_mkfs(4u << 20, 0, 512); }, [] { return scenarios(256, 255, "", 0); }},
};

struct Part {
    const Volume* volume;
    Shard shard;
    std::string suffix() const {
        if (shard.count == 1) return "";
        return std::to_string(shard.index + 1) + "of" + std::to_string(shard.count);
    }
};

std::vector<Part> parts() {
    std::vector<Part> v;
    for (const Volume& vol : kVolumes)
        for (unsigned i = 0; i < vol.shards; ++i) v.push_back({&vol, {i, vol.shards}});
    return v;
}

class PowerCut : public testing::TestWithParam<Part> {};

TEST_P(PowerCut, EveryCutOfEveryScenario) {
    const Part& p = GetParam();
    const std::string suffix = p.suffix();
    run_volume(suffix.empty() ? p.volume->name : std::string(p.volume->name) + "-" + suffix, p.volume->make(),
               p.volume->list(), p.shard);
}

INSTANTIATE_TEST_SUITE_P(Volumes, PowerCut, testing::ValuesIn(parts()), [](const testing::TestParamInfo<Part>& i) {
    const std::string suffix = i.param.suffix();
    return std::string(i.param.volume->test) + (suffix.empty() ? "" : "_" + suffix);
});

}  // namespace
