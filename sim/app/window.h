// --window: the panel as the display controller holds it, beside a picture of
// the board's LEDs, push-button and card socket, in a desktop window (SDL2).
//
// The window is drawn from the models, never from the firmware: each frame of
// the host display, the panel's view is compared with what the window shows and
// only the rows and parts that changed are drawn and sent to the display.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/board.h"
#include "frontend.h"

struct SDL_Window;
struct SDL_Surface;
union SDL_Event;

namespace sim {

class Lcd;
class Button;

class Window {
public:
    // The window of panel pixels scale x scale; false with a message when no display can be opened.
    static std::unique_ptr<Window> open(Board& board, unsigned scale, Frontend& frontend, std::string& error);
    ~Window();

    // Handles the window's events and draws what changed; does nothing until the host display's
    // next frame is due, unless forced. Closing the window ends the run (the front end's quit).
    void service(bool force = false);
    // Keeps the window on screen, answering its events, until it is closed.
    void wait_closed();

private:
    Window(Board& board, unsigned scale, Frontend& frontend);
    void wait_exposed();
    void handle(const SDL_Event& e);
    void draw_panel();
    void draw_parts();
    void fill(int x, int y, int w, int h, uint32_t rgb);
    void disc(int cx, int cy, int r, uint32_t rgb);
    void present();

    Board& board_;
    Lcd& lcd_;
    Button& button_;
    Frontend& frontend_;
    const int scale_;
    SDL_Window* window_ = nullptr;
    SDL_Surface* canvas_ = nullptr;   // the whole window in 32-bit RGB, drawn here first
    std::vector<uint32_t> colour_;    // RGB565 -> the canvas's pixel value
    std::vector<uint16_t> shown_;     // the panel view the window shows
    std::vector<uint16_t> view_;      // the panel view now
    std::vector<int> dirty_;          // x, y, w, h of the canvas's changed rectangles
    uint32_t parts_shown_ = ~0u;      // the bits of the parts' states last drawn
    bool first_ = true;
    bool closed_ = false;
    bool holding_button_ = false;
    std::chrono::steady_clock::duration frame_;
    std::chrono::steady_clock::time_point next_frame_{};
};

}  // namespace sim
