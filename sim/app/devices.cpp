#include "card_faults.h"
#include "frontend.h"

namespace sim {

bool attach_devices(Board& board, const Options& options, Frontend& frontend, std::string& error) {
    CardFaultPlan faults;
    if (!plan_card_faults(options, faults, error)) return false;
    if (!attach_audio(board, options, frontend, error)) return false;
    if (!attach_lcd(board, options, frontend, error)) return false;
    if (!attach_trace(board, options, frontend, error)) return false;
    if (!attach_views(board, options, frontend, error)) return false;
    // Last: it may create the card image, which only a start that goes ahead may do.
    if (!attach_card(board, options, frontend, error)) return false;
    attach_card_faults(board, faults, frontend);
    return true;
}

}  // namespace sim
