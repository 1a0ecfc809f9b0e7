// A simulator run as a user runs it: arguments, typed input, exit status, console
// output and messages; and the simulators that were built.
#pragma once
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct CliRun {
    int status;
    std::string out, err;
};

inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A fresh folder under /tmp, removed with the object.
class TempDir {
public:
    explicit TempDir(const std::string& prefix) {
        std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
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
