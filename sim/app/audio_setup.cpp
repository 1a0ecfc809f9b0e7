// --audio FILE.wav: the sound capture, written when the simulator stops.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "board/mini_dk.h"
#include "devices/audio_capture.h"
#include "frontend.h"

namespace sim {

namespace {

// Can the file be written at exit without touching anything now?
bool writable_later(const std::string& path, std::string& error) {
    struct stat st{};
    if (stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            error = "--audio: " + path + " is not a regular file";
            return false;
        }
        if (access(path.c_str(), W_OK) != 0) {
            error = "--audio: " + path + " is not writable";
            return false;
        }
        return true;
    }
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    if (access(dir.c_str(), W_OK) != 0) {
        error = "--audio: cannot create " + path + " (folder missing or not writable)";
        return false;
    }
    return true;
}

}  // namespace

bool attach_audio(Board& board, const Options& options, Frontend& frontend, std::string& error) {
    if (options.audio_wav.empty()) return true;
    if (!writable_later(options.audio_wav, error)) return false;
    std::shared_ptr<AudioCapture> capture = mini_dk::make_sound_capture(board);
    const std::string path = options.audio_wav;
    frontend.at_exit.push_back([capture, path](std::string& err) { return capture->write_wav(path, err); });
    return true;
}

}  // namespace sim
