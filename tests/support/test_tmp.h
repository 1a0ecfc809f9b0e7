// Where the tests keep their work files: /dev/shm when it is a writable folder (a memory
// file system), else /tmp. The simulators and the card tool flush a card image to disk
// when they end (fsync), which costs tens of milliseconds a run on a disk and nothing in
// memory; the sweeps write their images thousands of times.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <string>

inline const std::string& test_tmp_root() {
    static const std::string root = [] {
        struct stat st;
        const bool shm = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK | X_OK) == 0;
        return std::string(shm ? "/dev/shm" : "/tmp");
    }();
    return root;
}
