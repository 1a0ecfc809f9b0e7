// Shared helpers of the FAT kit tests: a volume in memory behind the file disk.
#pragma once
#include <gtest/gtest.h>
#include <cstdint>
#include <string>
#include <vector>

#include "fatkit.h"
#include "file_disk.h"

namespace fattest {

extern DWORD fattime;  // what get_fattime answers
constexpr DWORD TIME_A = 0x40B16DAF;  // 2012-05-17 13:45:30
constexpr DWORD TIME_B = 0x4CA38000;  // 2018-05-03 16:00:00

std::string pattern(size_t n, unsigned seed);
FRESULT write_file(const char* path, const std::string& data, UINT piece = 4096);
FRESULT read_file(const char* path, std::string* data, UINT piece = 4096);
DWORD free_clusters();
std::vector<std::string> list_dir(const char* path);

class FatTest : public ::testing::Test {
protected:
    std::vector<uint8_t> img;
    FATFS fs{};

    void attach(size_t bytes);  // empty disk, volume registered
    void format(size_t bytes, BYTE sfd = 1, WORD au = 0);
    void remount();             // forget the mounted state, as after a card change
    uint8_t* sector(DWORD s) { return img.data() + (size_t)s * 512; }
    void TearDown() override;
};

}  // namespace fattest
