// Where the tests keep their work files: /dev/shm when it is a writable folder (a memory
// file system) with room for the parallel runs' card images, else /tmp. The simulators and the card tool flush a card image to disk
// when they end (fsync), which costs tens of milliseconds a run on a disk and nothing in
// memory; the sweeps write their images thousands of times.
#pragma once
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <string>

inline const std::string& test_tmp_root() {
    // A container's /dev/shm is often 64 MiB: one card image would fill it.
    constexpr uint64_t kRoom = uint64_t(4) << 30;
    static const std::string root = [] {
        struct stat st;
        struct statvfs fs;
        const bool shm = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK | X_OK) == 0 &&
                         statvfs("/dev/shm", &fs) == 0 && uint64_t(fs.f_bavail) * fs.f_frsize >= kRoom;
        return std::string(shm ? "/dev/shm" : "/tmp");
    }();
    return root;
}
