// Advisory lock on a card image, so two simulators, or a simulator and the card
// tool, never work on one image at once: writers hold it alone, readers share it.
// The lock goes with the open file, so it ends when the process does.
#pragma once
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <string>

inline bool lock_image(int fd, bool exclusive, const std::string& path, std::string& error) {
    int r;
    do r = flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r == 0) return true;
    error = errno == EWOULDBLOCK
                ? "the card image " + path + " is in use by another simulator or lpc1768-card"
                : "cannot lock the card image " + path + ": " + std::strerror(errno);
    return false;
}
