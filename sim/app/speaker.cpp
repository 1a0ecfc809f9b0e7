#include "speaker.h"

#include <SDL.h>

#include "board/mini_dk.h"

namespace sim {

namespace {
constexpr int kDeviceRate = 48000;
constexpr uint16_t kDeviceFrames = 1024;       // the device's buffer: 21 ms at 48 kHz
constexpr uint32_t kLeadMs = 60;               // silence put ahead of sound that starts on an empty queue
}  // namespace

std::unique_ptr<Speaker> Speaker::open(Board& board, std::string& error) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // the front end owns SIGINT and SIGTERM
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = std::string("--speaker: no audio device can be opened (") + SDL_GetError() + ")";
        return nullptr;
    }
    SDL_AudioSpec want{}, have{};
    want.freq = kDeviceRate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = kDeviceFrames;
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (!id) {
        error = std::string("--speaker: no audio device can be opened (") + SDL_GetError() + ")";
        return nullptr;
    }
    std::unique_ptr<Speaker> s(new Speaker(board));
    s->device_id_ = id;
    s->device_rate_ = uint32_t(have.freq);
    SDL_PauseAudioDevice(id, 0);
    return s;
}

Speaker::Speaker(Board& board) : capture_(mini_dk::make_sound_capture(board)) {}

Speaker::~Speaker() {
    if (device_id_) SDL_CloseAudioDevice(device_id_);
}

void Speaker::pump() { queue(false); }

void Speaker::queue(bool to_the_end) {
    out_.clear();
    // Sound that starts on an empty queue gets a lead of silence, so that the pieces
    // of sound that follow at the board's pace arrive before the device needs them.
    const bool starting = SDL_GetQueuedAudioSize(device_id_) == 0;
    if (starting) out_.resize(size_t(device_rate_) * kLeadMs / 1000 * 2);
    const size_t lead = out_.size();
    capture_->resample(reading_, device_rate_, out_, to_the_end);
    if (out_.size() > lead) SDL_QueueAudio(device_id_, out_.data(), uint32_t(out_.size() * sizeof(int16_t)));
}

void Speaker::play_out(const std::function<void()>& meanwhile) {
    queue(true);
    while (SDL_GetQueuedAudioSize(device_id_) > 0) {
        meanwhile();
        SDL_Delay(5);
    }
}

}  // namespace sim
