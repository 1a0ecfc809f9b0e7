// --window and --speaker: the live views of the board. Both are served from
// one event of the board's queue every millisecond of virtual time, so they
// follow virtual time as fast as it runs in pipe mode and the wall clock in
// terminal mode; a run without them schedules nothing. (That event keeps the
// queue from running dry: a firmware that waits for an interrupt nothing can
// raise then sits still in the window instead of stopping with status 3.)
#include <cstdio>
#include <memory>

#include "frontend.h"
#ifdef SIM_HAVE_SDL
#include "speaker.h"
#include "window.h"
#endif

namespace sim {

#ifdef SIM_HAVE_SDL
namespace {

constexpr Time kServicePeriod = 1 * kMs;

struct Views {
    Board& board;
    std::unique_ptr<Window> window;
    std::unique_ptr<Speaker> speaker;
};

void serve(Views& v) {
    if (v.window) v.window->service();
    if (v.speaker) v.speaker->pump();
    v.board.scheduler().at(v.board.now() + kServicePeriod, [&v] { serve(v); });
}

}  // namespace
#endif

bool attach_views(Board& board, const Options& options, Frontend& frontend, std::string& error) {
    if (!options.window && !options.speaker) return true;
#ifndef SIM_HAVE_SDL
    (void)board;
    (void)frontend;
    error = std::string(options.window ? "--window" : "--speaker") +
            ": not built in (this simulator was built without SDL2)";
    return false;
#else
    static Views views{board, nullptr, nullptr};
    if (options.window && !(views.window = Window::open(board, options.window_scale, frontend, error))) return false;
    if (options.speaker && !(views.speaker = Speaker::open(board, error))) return false;
    frontend.at_input_end.push_back([close = options.window_close] {
        if (views.speaker)
            views.speaker->play_out([] {
                if (views.window) views.window->service();
                if (views.board.stop_requested() && views.board.on_stop_request) views.board.on_stop_request();
            });
        if (views.window && !close) {
            views.window->service(true);  // the last frame is on screen before the user is told
            std::fprintf(stderr, "%s: the input has run; close the window to end\n", views.board.program);
            views.window->wait_closed();
        }
    });
    // Closing the device lets it finish the buffer it holds.
    frontend.at_exit.push_back([](std::string&) {
        views.speaker.reset();
        return true;
    });
    board.scheduler().at(kServicePeriod, [] { serve(views); });
    return true;
#endif
}

}  // namespace sim
