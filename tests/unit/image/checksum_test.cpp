// lpc1768-checksum and its image reader: the checksum rule, Intel HEX parsing, and
// bad input refused without touching the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "lpc_image.h"

namespace {

std::string temp_path(const std::string& name) {
    return ::testing::TempDir() + "checksum_test_" + name;
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int run_tool(const std::string& args) {
    const int status = std::system((std::string(CHECKSUM_TOOL) + " " + args + " 2>/dev/null >/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<uint8_t> vectors() {
    std::vector<uint8_t> bytes(64);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0x91 * i + 7);
    return bytes;
}

// Words 0..7 must sum to 0 mod 2^32, with carries across the whole word; the words
// beyond 7 take no part.
TEST(Checksum, PatchMakesTheFirstEightWordsSumToZero) {
    std::vector<uint8_t> bytes = vectors();
    lpc_image::patch(bytes);
    uint32_t sum = 0;
    for (std::size_t i = 0; i < 8; ++i) sum += lpc_image::word_at(bytes, i);
    EXPECT_EQ(sum, 0u);
    EXPECT_TRUE(lpc_image::checksum_ok({0, bytes}));
    bytes[40] ^= 1;
    EXPECT_TRUE(lpc_image::checksum_ok({0, bytes}));
    bytes[3] ^= 0x80;
    EXPECT_FALSE(lpc_image::checksum_ok({0, bytes}));
    EXPECT_FALSE(lpc_image::checksum_ok({0x1000, bytes})) << "the table must be at address 0";
}

// Extended linear and segment addresses place the data; a hole reads as erased flash.
TEST(HexReader, PlacesRecordsByTheirFullAddress) {
    const std::string path = temp_path("ok.hex");
    write_file(path,
               ":020000040001F9\n"      // upper address 0x0001xxxx
               ":020010001122BB\n"      // 0x10010: 11 22
               ":020000021000EC\n"      // segment 0x1000 -> 0x10000
               ":0100140033B8\r\n"       // 0x10014: 33
               ":00000001FF\n");
    lpc_image::Image image;
    std::string error;
    ASSERT_TRUE(lpc_image::read_hex(path, image, error)) << error;
    EXPECT_EQ(image.base, 0x10010u);
    EXPECT_EQ(image.bytes, (std::vector<uint8_t>{0x11, 0x22, 0xFF, 0xFF, 0x33}));
}

// Each of these is a damaged file; reading one as an image would flash garbage.
TEST(HexReader, RefusesMalformedFiles) {
    const std::pair<const char*, const char*> cases[] = {
        {":0100000011EE\n", "no end-of-file record"},
        {":0100000011EF\n:00000001FF\n", "record checksum"},
        {":0200000011EE\n:00000001FF\n", "byte count"},
        {":01000000G1EE\n:00000001FF\n", "hex digit"},
        {"0100000011EE\n:00000001FF\n", "not an Intel HEX record"},
        {":00000001FF\n:0100000011EE\n", "after the end-of-file"},
        {":0100000011EE\n:0100000022DD\n:00000001FF\n", "different data"},
        {":00000001FF\n", "no data"},
        {":0100000611E8\n:00000001FF\n", "unknown record type"},
    };
    for (const auto& [text, message] : cases) {
        const std::string path = temp_path("bad.hex");
        write_file(path, text);
        lpc_image::Image image;
        std::string error;
        EXPECT_FALSE(lpc_image::read_hex(path, image, error)) << text;
        EXPECT_NE(error.find(message), std::string::npos) << text << " gave: " << error;
    }
}

// The build relies on the exit status: 0 good, 1 wrong checksum, 2 unusable input,
// and a refused patch leaves the file as it was.
TEST(ChecksumTool, ExitStatusAndFilesLeftAlone) {
    const std::string bin = temp_path("image.bin");
    const std::vector<uint8_t> bytes = vectors();
    const std::string original(bytes.begin(), bytes.end());
    write_file(bin, original);
    EXPECT_EQ(run_tool("verify " + bin), 1);
    EXPECT_EQ(run_tool("patch " + bin), 0);
    EXPECT_EQ(run_tool("verify " + bin), 0);
    const std::string patched = read_file(bin);
    EXPECT_EQ(patched.size(), original.size());
    EXPECT_EQ(patched.substr(32), original.substr(32));

    const std::string hex = temp_path("image.hex");
    write_file(hex, ":00000001FF\n");
    const std::string short_bin = temp_path("short.bin");
    write_file(short_bin, original.substr(0, 31));
    EXPECT_EQ(run_tool("patch " + hex), 2);
    EXPECT_EQ(read_file(hex), ":00000001FF\n");
    EXPECT_EQ(run_tool("patch " + short_bin), 2);
    EXPECT_EQ(read_file(short_bin), original.substr(0, 31));
    EXPECT_EQ(run_tool("verify " + temp_path("missing.bin")), 2);
    EXPECT_EQ(run_tool("verify " + hex), 2);
    EXPECT_EQ(run_tool("frobnicate " + bin), 2);
}

}  // namespace
