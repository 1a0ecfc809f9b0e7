#include "frontend.h"

namespace sim {

bool attach_devices(Board& board, const Options& options, Frontend& frontend, std::string& error) {
    if (!attach_audio(board, options, frontend, error)) return false;
    if (!attach_lcd(board, options, frontend, error)) return false;
    if (!attach_trace(board, options, frontend, error)) return false;
    // Last: it may create the card image, which only a start that goes ahead may do.
    if (!attach_card(board, options, frontend, error)) return false;
    return true;
}

}  // namespace sim
