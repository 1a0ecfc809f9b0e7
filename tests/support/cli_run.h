// A simulator run as a user runs it: arguments, typed input, exit status, console
// output and messages; and the simulators that were built.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_tmp.h"

struct CliRun {
    int status;
    std::string out, err;
};

// The whole file: read in one piece when its size is known (card images are tens of MiB).
inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = f ? std::streamoff(f.tellg()) : -1;
    if (size > 0 && f.seekg(0)) {
        std::string data(size_t(size), '\0');
        f.read(data.data(), size);
        data.resize(size_t(f.gcount()));
        return data;
    }
    f.clear();
    f.seekg(0);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Copies a card image file, holes kept as holes: a sample card is 64 MiB of which a few
// hundred KiB are written, and a plain copy writes every byte. False when it failed.
inline bool copy_image(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    struct stat st;
    bool ok = out >= 0 && fstat(in, &st) == 0 && ftruncate(out, st.st_size) == 0;
    std::vector<char> buf(1 << 20);
    for (off_t data = 0; ok;) {
        data = lseek(in, data, SEEK_DATA);
        if (data < 0) {
            ok = errno == ENXIO;  // no data past here
            break;
        }
        const off_t hole = lseek(in, data, SEEK_HOLE);
        ok = hole > data;
        while (ok && data < hole) {
            const ssize_t n = pread(in, buf.data(), size_t(std::min<off_t>(off_t(buf.size()), hole - data)), data);
            ok = n > 0 && pwrite(out, buf.data(), size_t(n), data) == n;
            data += n;
        }
    }
    if (out >= 0) close(out);
    close(in);
    return ok;
}

// A fresh folder under test_tmp_root(), removed with the object.
class TempDir {
public:
    explicit TempDir(const std::string& prefix) {
        std::string tmpl = test_tmp_root() + "/" + prefix + "-XXXXXX";
        if (mkdtemp(&tmpl[0])) path_ = tmpl;
    }
    ~TempDir() {
        if (!path_.empty()) std::filesystem::remove_all(path_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Runs "command args < stdin_path" with both outputs caught in files under dir.
inline CliRun run_cli(const std::string& command, const std::string& args, const std::string& stdin_path,
                      const std::string& dir) {
    const std::string cmd = command + " " + args + " < " + stdin_path + " > " + dir + "/out 2> " + dir + "/err";
    const int st = std::system(cmd.c_str());
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(dir + "/out"), slurp(dir + "/err")};
}

struct Simulator {
    std::string name;      // "sim" or "emu"
    std::string command;   // the executable and what precedes its options
};

// lpc1768-sim, and lpc1768-emu with the firmware image when both were built.
inline std::vector<Simulator> built_simulators(const std::string& bin) {
    namespace fs = std::filesystem;
    std::vector<Simulator> v;
    if (fs::exists(bin + "/sim/app/lpc1768-sim")) v.push_back({"sim", bin + "/sim/app/lpc1768-sim"});
    const std::string emu = bin + "/sim/emu/lpc1768-emu", elf = bin + "/firmware/firmware.elf";
    if (fs::exists(emu) && fs::exists(elf)) v.push_back({"emu", emu + " " + elf});
    return v;
}
