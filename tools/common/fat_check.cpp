#include "fat_check.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

namespace {

uint32_t le16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// fsck.fat's lines are matched against patterns of a small language: '#' is one or more
// digits, '*' any text, '~' any run of white space, '^' makes the character before it
// optional, '\' takes the next character as it is; every other character is itself.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool line_matches(const char* pat, const char* s) {
    if (*pat == '\0') return *s == '\0';
    if (pat[1] == '^') {  // an optional literal
        return (*s == *pat && line_matches(pat + 2, s + 1)) || line_matches(pat + 2, s);
    }
    switch (*pat) {
    case '*':
        for (;; ++s) {
            if (line_matches(pat + 1, s)) return true;
            if (*s == '\0' || *s == '\r') return false;  // as a regex's '.', stops at a line end
        }
    case '~':
        for (;; ++s) {
            if (line_matches(pat + 1, s)) return true;
            if (!is_space(*s)) return false;
        }
    case '#':
        if (!is_digit(*s)) return false;
        while (is_digit(*s)) {
            ++s;
            if (line_matches(pat + 1, s)) return true;
        }
        return false;
    case '\\':
        return *s == pat[1] && line_matches(pat + 2, s + 1);
    default:
        return *s == *pat && line_matches(pat + 1, s + 1);
    }
}

template <size_t N>
bool matches_any(const std::string& line, const char* const (&patterns)[N]) {
    for (const char* p : patterns)
        if (line_matches(p, line.c_str())) return true;
    return false;
}

// Lines of a volume without fault, and what a cut may leave (see the header).
const char* const FINE_LINES[] = {
    "fsck.fat *",
    "Checking we can access the last sector of the filesystem",
    "Leaving filesystem unchanged.",
    "*: # files^, #/# clusters",
    "~Reclaimed # unused clusters^ (# bytes).",
    "~Reclaimed # unused clusters^ (# bytes) in # chains^.",
    "Free cluster summary wrong (# vs. really #)",
    "Free cluster summary uninitialized (should be #)",
    "~Auto-correcting.",
    "~Correcting.^",
    "1) Correct",
    "2) Don't correct",
    "FATs differ but appear to be intact.",
    "~Using first FAT.",
    "~Using second FAT.",
    "FATs differ - using first FAT.",
    "FATs differ - using second FAT.",
    "The filesystem was not properly unmounted.*",
    "Dirty bit is set.*",
    "~Automatically removing dirty bit.",
    "~File size is # bytes, cluster chain length is > # bytes.",
    "~Truncating file to # bytes.",
    "\\*\\*\\* Filesystem was changed \\*\\*\\*",
    "The changes have not yet been written, you can still choose to leave the",
    "filesystem unmodified:",
    "Perform changes ?*",
    "~",
};

// What setting a label leaves: the label in the root and in the boot sector, the boot
// sector and its backup, differing.
const char* const LABEL_COPY_LINES[] = {
    "Volume label '*' stored in root directory and label '*' stored in boot sector and different.",
    "~Auto-copying volume label from root directory to boot sector.",
    "Label in boot sector is '*', but there is no volume label in root directory.",
    "There is no label in boot sector, but there is volume label '*' stored in root directory",
    "~Auto-removing label from boot sector.",
    "~Removing label from boot sector.",
    "There are differences between boot sector and its backup.",
    "This is mostly harmless. Differences: (offset:original/backup)",
    "~Not automatically fixing this.",
};

bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

// "  65:01/00, 71:4c/4e" -- fsck.fat's list of the bytes where the backup differs.
bool is_difference_list(const std::string& line) {
    const char* s = line.c_str();
    while (is_space(*s)) ++s;
    bool any = false;
    while (*s) {
        if (!is_digit(*s)) return false;
        while (is_digit(*s)) ++s;
        if (!(s[0] == ':' && is_hex_digit(s[1]) && is_hex_digit(s[2]) && s[3] == '/' && is_hex_digit(s[4]) &&
              is_hex_digit(s[5])))
            return false;
        s += 6;
        while (is_space(*s)) ++s;
        if (*s == ',') ++s;
        while (is_space(*s)) ++s;
        any = true;
    }
    return any;
}


struct Volume {
    const uint8_t* data;
    size_t size;
    uint64_t base = 0;  // byte offset of the boot sector
    uint32_t spc = 0, rsv = 0, nfats = 0, nroot = 0, fatsz = 0, total = 0, clusters = 0, root_clus = 0;
    int type = 0;  // 12, 16, 32
    uint64_t fat_at = 0, root_at = 0, data_at = 0;

    Volume(const uint8_t* d, size_t n) : data(d), size(n) {}

    const uint8_t* at(uint64_t off, size_t n) const { return off + n <= size ? data + off : nullptr; }

    bool parse(uint64_t b) {
        const uint8_t* s = at(b, 512);
        if (!s || le16(s + 510) != 0xAA55 || (s[0] != 0xEB && s[0] != 0xE9) || le16(s + 11) != 512) return false;
        spc = s[13];
        rsv = le16(s + 14);
        nfats = s[16];
        nroot = le16(s + 17);
        total = le16(s + 19) ? le16(s + 19) : le32(s + 32);
        fatsz = le16(s + 22) ? le16(s + 22) : le32(s + 36);
        if (!spc || (spc & (spc - 1)) || !rsv || !nfats || !fatsz) return false;
        const uint64_t sys = uint64_t(rsv) + uint64_t(nfats) * fatsz + (nroot * 32 + 511) / 512;
        if (sys >= total) return false;
        clusters = uint32_t((total - sys) / spc);
        type = clusters <= 4084 ? 12 : clusters <= 65524 ? 16 : 32;
        base = b;
        fat_at = b + uint64_t(rsv) * 512;
        root_at = fat_at + uint64_t(nfats) * fatsz * 512;
        data_at = b + uint64_t(sys) * 512;
        root_clus = type == 32 ? le32(s + 44) : 0;
        return size >= b + uint64_t(total) * 512;
    }

    uint32_t fat(uint32_t c) const {
        if (type == 12) {
            const uint8_t* p = at(fat_at + c + c / 2, 2);
            const uint32_t w = p[0] | p[1] << 8;
            return (c & 1) ? w >> 4 : w & 0xFFF;
        }
        if (type == 16) return le16(at(fat_at + c * 2, 2));
        return le32(at(fat_at + c * 4, 4)) & 0x0FFFFFFF;
    }
    bool eoc(uint32_t v) const { return v >= (type == 12 ? 0xFF8u : type == 16 ? 0xFFF8u : 0x0FFFFFF8u); }
    bool bad(uint32_t v) const { return v == (type == 12 ? 0xFF7u : type == 16 ? 0xFFF7u : 0x0FFFFFF7u); }
    uint64_t cluster_at(uint32_t c) const { return data_at + uint64_t(c - 2) * spc * 512; }
    uint32_t cluster_bytes() const { return spc * 512; }
};

std::string name_of(const uint8_t* e) {
    std::string n(reinterpret_cast<const char*>(e), 8), x(reinterpret_cast<const char*>(e + 8), 3);
    while (!n.empty() && n.back() == ' ') n.pop_back();
    while (!x.empty() && x.back() == ' ') x.pop_back();
    if (!n.empty() && uint8_t(n[0]) == 0x05) n[0] = char(0xE5);
    return x.empty() ? n : n + "." + x;
}

class Walker {
public:
    Walker(const Volume& v, FatReport& r) : v_(v), r_(r), owner_(v.clusters + 2, kUnclaimed) {}

    void run() {
        if (v_.type == 32) {
            const auto chain = follow(v_.root_clus, "/", true);
            walk_dir(chain, "", 0);
        } else {
            walk_fixed_root();
        }
        for (uint32_t c = 2; c < v_.clusters + 2; ++c) {
            if (owner_[c] != kUnclaimed) continue;
            const uint32_t val = v_.fat(c);
            if (val && !v_.bad(val)) ++r_.lost;
        }
    }

private:
    // The clusters of a chain, each claimed for path; problems go to the report.
    std::vector<uint32_t> follow(uint32_t start, const std::string& path, bool dir) {
        std::vector<uint32_t> chain;
        const uint32_t id = uint32_t(paths_.size());
        paths_.push_back(path);
        for (uint32_t c = start; ;) {
            if (c < 2 || c >= v_.clusters + 2) {
                r_.errors.push_back(path + ": chain reaches cluster " + std::to_string(c) + " outside the volume");
                break;
            }
            if (owner_[c] != kUnclaimed && paths_[owner_[c]] == path) {
                r_.errors.push_back(path + ": chain loops back to cluster " + std::to_string(c));
                break;
            }
            if (owner_[c] != kUnclaimed) {
                r_.errors.push_back(path + ": cluster " + std::to_string(c) + " also belongs to " + paths_[owner_[c]]);
                break;
            }
            owner_[c] = id;
            chain.push_back(c);
            const uint32_t n = v_.fat(c);
            if (v_.eoc(n)) break;
            if (n == 0 || v_.bad(n)) {
                r_.errors.push_back(path + ": cluster " + std::to_string(c) + " links to a " +
                                    (n ? "bad" : "free") + " cluster");
                break;
            }
            c = n;
        }
        (void)dir;
        return chain;
    }

    void walk_fixed_root() {
        std::vector<const uint8_t*> ents;
        for (uint32_t i = 0; i < v_.nroot; ++i) ents.push_back(v_.at(v_.root_at + i * 32, 32));
        walk_entries(ents, "", 0, true);
    }

    void walk_dir(const std::vector<uint32_t>& chain, const std::string& path, uint32_t parent) {
        std::vector<const uint8_t*> ents;
        for (uint32_t c : chain)
            for (uint32_t i = 0; i < v_.spc; ++i) r_.dir_sectors.insert(v_.cluster_at(c) / 512 + i);
        for (uint32_t c : chain)
            for (uint32_t i = 0; i < v_.cluster_bytes() / 32; ++i) ents.push_back(v_.at(v_.cluster_at(c) + i * 32, 32));
        if (!path.empty()) {  // a sub-directory begins with "." and ".."
            const uint32_t self = chain.empty() ? 0 : chain[0];
            auto dot_ok = [&](size_t i, const char* nm, uint32_t want) {
                if (ents.size() <= i || memcmp(ents[i], nm, 11) != 0 || !(ents[i][11] & 0x10)) return false;
                uint32_t cl = le16(ents[i] + 26) | (v_.type == 32 ? le16(ents[i] + 20) << 16 : 0);
                if (v_.type == 32 && cl == v_.root_clus) cl = 0;
                return cl == want;
            };
            if (!dot_ok(0, ".          ", self)) r_.errors.push_back(path + ": broken \".\"");
            if (!dot_ok(1, "..         ", parent)) r_.errors.push_back(path + ": broken \"..\"");
        }
        walk_entries(ents, path, chain.empty() ? 0 : chain[0], path.empty());
    }

    void walk_entries(const std::vector<const uint8_t*>& ents, const std::string& path, uint32_t self, bool root) {
        for (const uint8_t* e : ents) {
            if (e[0] == 0) break;
            if (e[0] == 0xE5 || (e[11] & 0x3F) == 0x0F) continue;
            if (e[11] & 0x08) {
                if (root) r_.label = name_of(e), r_.label.erase(r_.label.find_last_not_of(' ') + 1);
                continue;
            }
            if (e[0] == '.') continue;
            const std::string name = path + "/" + name_of(e);
            uint32_t cl = le16(e + 26) | (v_.type == 32 ? uint32_t(le16(e + 20)) << 16 : 0);
            const uint32_t size = le32(e + 28);
            r_.first_cluster[name] = cl;
            if (e[11] & 0x10) {
                r_.dirs.insert(name);
                if (cl == 0) {
                    r_.errors.push_back(name + ": directory without a cluster");
                    continue;
                }
                if (++depth_ > 64) {
                    r_.errors.push_back(name + ": directories nested too deep (a loop)");
                    --depth_;
                    continue;
                }
                walk_dir(follow(cl, name, true), name, root ? 0 : self);
                --depth_;
                continue;
            }
            std::string data;
            if (cl) {
                const auto chain = follow(cl, name, false);
                const uint64_t need = (uint64_t(size) + v_.cluster_bytes() - 1) / v_.cluster_bytes();
                if (chain.size() < need)
                    r_.errors.push_back(name + ": " + std::to_string(size) + " bytes in a chain of " +
                                        std::to_string(chain.size()) + " clusters");
                else
                    r_.overlong += uint32_t(chain.size() - need);
                for (size_t i = 0; i < chain.size() && data.size() < size; ++i) {
                    const uint32_t n = std::min<uint32_t>(v_.cluster_bytes(), uint32_t(size - data.size()));
                    for (uint32_t k = 0; k < (n + 511) / 512; ++k) r_.file_sectors.insert(v_.cluster_at(chain[i]) / 512 + k);
                    data.append(reinterpret_cast<const char*>(v_.at(v_.cluster_at(chain[i]), n)), n);
                }
            } else if (size) {
                r_.errors.push_back(name + ": " + std::to_string(size) + " bytes and no cluster");
            }
            r_.files[name] = data;
        }
    }

    const Volume& v_;
    FatReport& r_;
    // The path each cluster was claimed for, by its place in paths_: a volume of tens of
    // thousands of clusters then costs no string per cluster.
    static constexpr uint32_t kUnclaimed = ~0u;
    std::vector<uint32_t> owner_;
    std::vector<std::string> paths_;
    int depth_ = 0;
};

// The volume at the start of the image, or in its first partition.
bool find_volume(Volume& v) {
    if (v.parse(0)) return true;
    return v.size >= 512 && le16(v.data + 510) == 0xAA55 && v.data[446 + 4] &&
           v.parse(uint64_t(le32(v.data + 446 + 8)) * 512);
}

}  // namespace

FatReport check_fat(const uint8_t* image, size_t size) {
    FatReport r;
    Volume v(image, size);
    if (!find_volume(v)) return r;
    r.volume = true;
    r.data_start = v.data_at / 512;
    Walker(v, r).run();
    return r;
}

FatReport check_fat(const std::vector<uint8_t>& image) { return check_fat(image.data(), image.size()); }

std::string read_chain(const std::vector<uint8_t>& image, uint32_t first, uint32_t bytes) {
    Volume v(image.data(), image.size());
    const bool ok = find_volume(v);
    std::string data;
    for (uint32_t c = first, n = 0; ok && data.size() < bytes && c >= 2 && c < v.clusters + 2 && n <= v.clusters;
         c = v.fat(c), ++n) {
        const uint32_t k = std::min<uint32_t>(v.cluster_bytes(), uint32_t(bytes - data.size()));
        data.append(reinterpret_cast<const char*>(v.at(v.cluster_at(c), k)), k);
        if (v.eoc(v.fat(c))) break;
    }
    return data;
}

std::vector<std::string> fsck_problems(const std::string& output, bool label_copies) {
    std::vector<std::string> lines, problems;
    size_t from = 0;
    while (from < output.size()) {
        size_t nl = output.find('\n', from);
        if (nl == std::string::npos) nl = output.size();
        lines.push_back(output.substr(from, nl - from));
        from = nl + 1;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (matches_any(l, FINE_LINES) || (label_copies && (matches_any(l, LABEL_COPY_LINES) || is_difference_list(l))))
            continue;
        // "PATH" followed by "File size is ... > ..." is a chain longer than its file: fine.
        if (i + 1 < lines.size() && lines[i + 1].find("cluster chain length is >") != std::string::npos) continue;
        problems.push_back(l);
    }
    return problems;
}

namespace {

// fsck.fat -n started directly, without a shell or timeout(1) (the reliability sweeps run it
// thousands of times): its output and its exit status, or nothing when it could not start
// or ran past the deadline and was killed.
std::optional<int> run_fsck_process(const std::string& path, std::chrono::seconds limit, std::string& output) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    std::string prog = "fsck.fat", flag = "-n", file = path;
    char* argv[] = {prog.data(), flag.data(), file.data(), nullptr};
    pid_t pid;
    const int spawned = posix_spawnp(&pid, prog.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return std::nullopt;
    }
    bool killed = false;
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd ready{out[0], POLLIN, 0};
        if (poll(&ready, 1, int(left.count())) <= 0) continue;
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buf, size_t(n));
    }
    close(out[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (killed || !WIFEXITED(st)) return std::nullopt;
    return WEXITSTATUS(st);
}

}  // namespace

FsckResult run_fsck(const std::string& path, bool label_copies) {
    FsckResult res;
    // fsck.fat can run for ever on some damaged volumes: a time-out makes that a verdict.
    const std::optional<int> rc = run_fsck_process(path, std::chrono::seconds(30), res.output);
    res.ran = rc && (*rc == 0 || *rc == 1);
    if (!res.ran) return res;
    res.problems = fsck_problems(res.output, label_copies);
    return res;
}
