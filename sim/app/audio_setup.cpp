// --audio FILE.wav: the sound capture, written when the simulator stops at the
// one rate of --audio-rate.
#include <memory>

#include "board/mini_dk.h"
#include "devices/audio_capture.h"
#include "frontend.h"
#include "output_file.h"

namespace sim {

bool attach_audio(Board& board, const Options& options, Frontend& frontend, std::string& error) {
    if (options.audio_wav.empty()) return true;
    if (!output_file::check(options.audio_wav, error)) {
        error = "--audio: " + error;
        return false;
    }
    std::shared_ptr<AudioCapture> capture = mini_dk::make_sound_capture(board);
    const std::string path = options.audio_wav;
    const uint32_t rate = options.audio_rate;
    frontend.at_exit.push_back([capture, path, rate](std::string& err) { return capture->write_wav(path, rate, err); });
    return true;
}

}  // namespace sim
