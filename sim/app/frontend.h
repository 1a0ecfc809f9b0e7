// What the simulator's front end reaches of the off-chip parts: the terminal
// keys, and the files written when the simulator stops.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/board.h"
#include "options.h"

namespace sim {

struct Frontend {
    std::function<void()> press_button;                 // Ctrl-A b
    std::function<bool(std::string&)> lcd_snapshot;     // Ctrl-A s
    std::function<void()> toggle_card;                  // Ctrl-A c
    std::function<void(uint8_t)> key;                   // a key typed into a view, read as the console's keys are
    std::function<void()> quit;                         // Ctrl-A x
    // Run in pipe mode once the input has run and the board is quiet, before the writers:
    // a view that must not vanish with the run waits here.
    std::vector<std::function<void()>> at_input_end;
    // Writers run when the simulator stops (exit, time limit, reset); each returns false with a message.
    std::vector<std::function<bool(std::string&)>> at_exit;

    // Set by the front end for views that hold the board still (a halted debugger):
    std::function<void()> reset;              // the board's reset, as Ctrl-A r
    int keys_fd = -1;                         // terminal mode: where the keys come from
    std::function<void()> read_keys;          // reads and acts on the keys waiting there
    std::function<void(double seconds)> held; // the board stood still this long: the wall clock pacing skips it
    // Set by such a view: waits until fd can be read, serving the view meanwhile. Pipe mode
    // calls it before each read of the console input, which would block.
    std::function<void(int fd)> wait_readable;
};

// Checks the options of the off-chip parts and attaches them to the board.
// Returns false with a message when an option or a file is unusable; then
// nothing has been created or changed.
bool attach_devices(Board& board, const Options& options, Frontend& frontend, std::string& error);

// The parts, one file each; same contract as attach_devices.
bool attach_audio(Board& board, const Options& options, Frontend& frontend, std::string& error);  // --audio
bool attach_lcd(Board& board, const Options& options, Frontend& frontend, std::string& error);    // --lcd, the button
bool attach_card(Board& board, const Options& options, Frontend& frontend, std::string& error);   // --card, --card-size, --card-type, --no-card
bool attach_trace(Board& board, const Options& options, Frontend& frontend, std::string& error);  // --trace and its window
bool attach_views(Board& board, const Options& options, Frontend& frontend, std::string& error);  // --window, --speaker

}  // namespace sim
