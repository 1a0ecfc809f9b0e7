#include "output_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace output_file {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on a path's symbolic links

std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// The path a write lands on: the end of the chain of symbolic links path starts.
bool follow_links(const std::string& path, std::string& target, std::string& error) {
    target = path;
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        struct stat st{};
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::string link(4096, '\0');
        const ssize_t n = readlink(target.c_str(), &link[0], link.size());
        if (n < 0) {
            error = target + ": " + std::strerror(errno);
            return false;
        }
        link.resize(size_t(n));
        target = link[0] == '/' ? link : folder_of(target) + "/" + link;
        // A link into /proc (/dev/stdout, /proc/self/fd/N) stands for a file some process
        // has open: a new file renamed over it would never reach that process.
        struct statfs fs{};
        if (statfs(folder_of(target).c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
            error = path + " leads to an open file of a process (" + target + "), which is not replaced";
            return false;
        }
    }
    error = path + ": too many symbolic links";
    return false;
}

// A new file beside target, named after it; -1 with a message.
int make_temporary(const std::string& target, std::string& tmp, std::string& error) {
    tmp = folder_of(target) + "/." + name_of(target) + ".XXXXXX";
    const int fd = mkstemp(&tmp[0]);
    if (fd < 0) error = "no file can be made in " + folder_of(target) + ": " + std::strerror(errno);
    return fd;
}

bool check_target(const std::string& path, const std::string& target, std::string& error) {
    const std::string via = target == path ? path : path + " (a link to " + target + ")";
    struct stat st{};
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists) {
        if (!S_ISREG(st.st_mode)) {
            error = via + " is not a regular file";
            return false;
        }
        const int fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            error = via + " is not writable: " + std::strerror(errno);
            return false;
        }
        close(fd);
    } else if (errno != ENOENT) {
        error = "cannot reach " + via + ": " + std::strerror(errno);
        return false;
    }
    // The write goes through a new file in the same folder: try one now.
    std::string tmp;
    const int fd = make_temporary(target, tmp, error);
    if (fd < 0) {
        error = (exists ? "cannot write " : "cannot create ") + via + ": " + error;
        return false;
    }
    close(fd);
    unlink(tmp.c_str());
    return true;
}

}  // namespace

bool check(const std::string& path, std::string& error) {
    if (path.empty()) {
        error = "an empty file name";
        return false;
    }
    std::string target;
    return follow_links(path, target, error) && check_target(path, target, error);
}

bool replace(const std::string& path, const std::string& bytes, std::string& error) {
    Stream out;
    return out.open(path, error) && out.write(bytes.data(), bytes.size(), error) && out.commit(error);
}

Stream::~Stream() {
    if (fd_ < 0) return;
    close(fd_);
    unlink(tmp_.c_str());
}

bool Stream::open(const std::string& path, std::string& error) {
    path_ = path;
    if (!follow_links(path, target_, error)) return false;
    struct stat st{};
    if (stat(target_.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            error = path + " is not a regular file";
            return false;
        }
        mode_ = st.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode_ = 0666 & ~mask;
    }
    fd_ = make_temporary(target_, tmp_, error);
    if (fd_ < 0) error = "cannot write " + path + ": " + error;
    return fd_ >= 0;
}

bool Stream::write(const char* data, size_t size, std::string& error) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = "cannot write " + path_ + ": " + std::strerror(n < 0 ? errno : ENOSPC);
            return false;
        }
        done += size_t(n);
    }
    return true;
}

bool Stream::commit(std::string& error) {
    const bool written = fchmod(fd_, mode_t(mode_)) == 0 && fsync(fd_) == 0;
    const int saved = errno;
    const bool closed = close(fd_) == 0;
    fd_ = -1;
    if (!written || !closed || rename(tmp_.c_str(), target_.c_str()) != 0) {
        error = "cannot write " + path_ + ": " + std::strerror(written ? errno : saved);
        unlink(tmp_.c_str());
        return false;
    }
    return true;
}

}  // namespace output_file
