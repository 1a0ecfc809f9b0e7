// lpc1768-checksum: writes or checks the LPC17xx valid-user-code checksum (vector word 7).
#include <cstdio>
#include <string>

#include "lpc_image.h"
#include "output_file.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: lpc1768-checksum patch IMAGE.bin\n"
                 "       lpc1768-checksum verify IMAGE.bin|IMAGE.hex\n"
                 "patch writes the checksum into vector word 7 of a raw image, in place;\n"
                 "verify exits 0 when vector words 0..7 sum to zero, 1 when they do not.\n");
    return 2;
}

int patch(const std::string& path) {
    if (lpc_image::is_hex_name(path)) {
        std::fprintf(stderr, "lpc1768-checksum: %s: patch takes the raw image; make the .hex from it\n",
                     path.c_str());
        return 2;
    }
    lpc_image::Image image;
    std::string error;
    if (!lpc_image::read_bin(path, image, error)) {
        std::fprintf(stderr, "lpc1768-checksum: %s\n", error.c_str());
        return 2;
    }
    if (image.bytes.size() < lpc_image::CHECKED_BYTES) {
        std::fprintf(stderr, "lpc1768-checksum: %s: %zu bytes, too short for a vector table\n",
                     path.c_str(), image.bytes.size());
        return 2;
    }
    lpc_image::patch(image.bytes);
    // Written as the other outputs are: beside the image and renamed over it, so a
    // failed write leaves the image intact, and only a regular file is replaced.
    if (!output_file::check(path, error) ||
        !output_file::replace(path, std::string(image.bytes.begin(), image.bytes.end()), error)) {
        std::fprintf(stderr, "lpc1768-checksum: %s\n", error.c_str());
        return 2;
    }
    std::printf("%s: checksum 0x%08X in vector word 7\n", path.c_str(),
                lpc_image::word_at(image.bytes, lpc_image::CHECKSUM_WORD));
    return 0;
}

int verify(const std::string& path) {
    lpc_image::Image image;
    std::string error;
    if (!lpc_image::read_any(path, image, error)) {
        std::fprintf(stderr, "lpc1768-checksum: %s\n", error.c_str());
        return 2;
    }
    if (image.base != 0 || image.bytes.size() < lpc_image::CHECKED_BYTES) {
        std::fprintf(stderr, "lpc1768-checksum: %s: no vector table at address 0\n", path.c_str());
        return 2;
    }
    if (!lpc_image::checksum_ok(image)) {
        std::fprintf(stderr, "lpc1768-checksum: %s: vector word 7 is 0x%08X, should be 0x%08X\n",
                     path.c_str(), lpc_image::word_at(image.bytes, lpc_image::CHECKSUM_WORD),
                     lpc_image::checksum_for(image.bytes));
        return 1;
    }
    std::printf("%s: checksum ok\n", path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return usage();
    const std::string command = argv[1];
    if (command == "patch") return patch(argv[2]);
    if (command == "verify") return verify(argv[2]);
    return usage();
}
