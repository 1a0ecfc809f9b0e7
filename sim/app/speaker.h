// --speaker: the board's sound output on the host's audio device (SDL2).
//
// The frames come from a sound capture of their own, are converted to the
// device's rate as --audio converts them to its file's, and are queued on the
// device as the board makes them. The device plays at wall-clock pace: in terminal mode the
// board keeps pace with it; in pipe mode the board runs ahead and the queue
// holds what is still to be heard, which the end of the run waits for.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/board.h"
#include "devices/audio_capture.h"

namespace sim {

class Speaker {
public:
    // The default audio device; false with a message when none can be opened.
    static std::unique_ptr<Speaker> open(Board& board, std::string& error);
    ~Speaker();

    // Queues the frames made since the last call.
    void pump();
    // Waits until the device has been handed everything queued, calling meanwhile now and then.
    void play_out(const std::function<void()>& meanwhile);

private:
    explicit Speaker(Board& board);
    void queue(bool to_the_end);

    std::unique_ptr<AudioCapture> capture_;
    AudioCapture::Reading reading_;  // how far the capture has been queued
    uint32_t device_id_ = 0;
    uint32_t device_rate_ = 0;
    std::vector<int16_t> out_;
};

}  // namespace sim
