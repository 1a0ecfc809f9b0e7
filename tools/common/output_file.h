// Output files of the simulators and the card tool. A write lands on the path
// itself or, when the path is a symbolic link, on the file the link leads to
// (the link stays); it replaces only a regular file or creates one, through a
// new file in the same folder that is renamed over the old one, so a failed
// write leaves the old contents. Devices, FIFOs and folders are never written.
#pragma once
#include <cstddef>
#include <string>

namespace output_file {

// Whether a write to path can succeed later, without creating or changing
// anything: false with a message naming the reason.
bool check(const std::string& path, std::string& error);

// Writes bytes to path as described above; false with a message.
bool replace(const std::string& path, const std::string& bytes, std::string& error);

// The same for a file written piece by piece: the pieces go to the new file,
// and commit() renames it over path. A stream destroyed before its commit
// removes the new file and leaves path as it was.
class Stream {
public:
    Stream() = default;
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    bool open(const std::string& path, std::string& error);
    bool write(const char* data, size_t size, std::string& error);
    bool commit(std::string& error);

private:
    std::string path_, target_, tmp_;
    int fd_ = -1;
    unsigned mode_ = 0;
};

}  // namespace output_file
