// A FAT12/16/32 volume read on its own terms, without the FAT kit: the directory tree,
// every chain, and what fsck.fat -n says of the same image. The card tool's check and the
// reliability tests judge a volume by these.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct FatReport {
    bool volume = false;               // a FAT boot sector was found
    std::vector<std::string> errors;   // cross-links, invalid or free clusters in chains, chains
                                       // shorter than the size, broken "." or "..", loops
    uint32_t lost = 0;                 // clusters in use that no entry reaches
    uint32_t overlong = 0;             // clusters past the end of a file's data
    std::map<std::string, std::string> files;  // "/DIR1/A.TXT" -> contents
    std::set<std::string> dirs;                // "/DIR1"
    std::string label;                         // the root's volume label entry, blanks cut
    uint64_t data_start = 0;                   // first sector of the data area
    std::set<uint64_t> dir_sectors;            // sectors of sub-directory (and FAT32 root) clusters
    std::set<uint64_t> file_sectors;           // sectors holding bytes of a file (within its size)
    std::map<std::string, uint32_t> first_cluster;  // of every file and directory
};

FatReport check_fat(const std::vector<uint8_t>& image);
FatReport check_fat(const uint8_t* image, size_t size);
// `bytes` of the chain that starts at cluster `first`, however the entries stand.
std::string read_chain(const std::vector<uint8_t>& image, uint32_t first, uint32_t bytes);

// fsck.fat -n of the image file: the lines it reports beyond the ones that say a volume
// is fine. Lost clusters, clusters past the end of a file, a second FAT copy that differs,
// the dirty flag and a stale free count (FSInfo) are left out, as a cut may leave them.
struct FsckResult {
    bool ran = false;
    std::vector<std::string> problems;
    std::string output;
};
// With label_copies, a volume label or boot sector backup that differs from its original
// is left out too: setting a label changes two sectors.
FsckResult run_fsck(const std::string& path, bool label_copies = false);
// The lines of fsck.fat's output that run_fsck reports as problems.
std::vector<std::string> fsck_problems(const std::string& output, bool label_copies = false);
