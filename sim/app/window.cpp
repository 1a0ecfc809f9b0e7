#include "window.h"

#include <SDL.h>

#include <cmath>
#include <cstring>

#include "board/mini_dk.h"
#include "devices/button.h"
#include "devices/lcd.h"
#include "periph/gpio.h"
#include "window_layout.h"

namespace sim {

namespace {

using namespace window_layout;
static_assert(kPanelW == int(Lcd::kViewWidth) && kPanelH == int(Lcd::kViewHeight));

constexpr mini_dk::Pin kLedPins[3] = {mini_dk::kLed1, mini_dk::kLed2, mini_dk::kHeartbeat};  // lit while high

constexpr uint32_t kBoard = 0x0C4A2A, kLedOff[3] = {0x581818, 0x581818, 0x185828},
                   kLedOn[3] = {0xFF3030, 0xFF3030, 0x30FF50}, kButtonBody = 0x202020, kCapUp = 0xC8C8C8,
                   kCapDown = 0x707070, kMetal = 0xA0A0A8, kCardIn = 0x3050C0, kSocketEmpty = 0x101010;

// The only place the window reads the board's pins.
bool pin_high(Board& board, mini_dk::Pin p) { return board.gpio().level(p.port, p.pin); }

bool inside(int x, int y, int left, int top, int w, int h) { return x >= left && x < left + w && y >= top && y < top + h; }

// The host display's frame time; 60 Hz where it does not say.
std::chrono::steady_clock::duration frame_time(SDL_Window* w) {
    SDL_DisplayMode mode{};
    const int hz = SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(w), &mode) == 0 && mode.refresh_rate > 0
                       ? mode.refresh_rate : 60;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / hz));
}

}  // namespace

std::unique_ptr<Window> Window::open(Board& board, unsigned scale, Frontend& frontend, std::string& error) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // the front end owns SIGINT and SIGTERM
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // The window's pixels go to the display as they are (X11: shared-memory images):
    // a GL texture would cost a software renderer's threads on machines without a GPU.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = std::string("--window: no display to open a window on (") + SDL_GetError() + ")";
        return nullptr;
    }
    std::unique_ptr<Window> w(new Window(board, scale, frontend));
    w->window_ = SDL_CreateWindow(board.program, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                  (kPanelW + kStripW) * w->scale_, kPanelH * w->scale_, 0);
    if (w->window_)
        w->canvas_ = SDL_CreateRGBSurfaceWithFormat(0, (kPanelW + kStripW) * w->scale_, kPanelH * w->scale_, 32,
                                                    SDL_PIXELFORMAT_RGB888);
    if (!w->window_ || !w->canvas_) {
        error = std::string("--window: cannot open the window (") + SDL_GetError() + ")";
        return nullptr;
    }
    // RGB565 widened as the PNG snapshot widens it, so the two pictures agree.
    w->colour_.resize(1u << 16);
    for (uint32_t c = 0; c < (1u << 16); ++c) {
        const uint32_t r = c >> 11, g = (c >> 5) & 63u, b = c & 31u;
        w->colour_[c] = SDL_MapRGB(w->canvas_->format, uint8_t(r << 3 | r >> 2), uint8_t(g << 2 | g >> 4),
                                   uint8_t(b << 3 | b >> 2));
    }
    w->frame_ = frame_time(w->window_);
    w->wait_exposed();
    return w;
}

Window::Window(Board& board, unsigned scale, Frontend& frontend)
    : board_(board), lcd_(*board.find<Lcd>()), button_(*board.find<Button>()), frontend_(frontend),
      scale_(int(scale)), shown_(size_t(kPanelW) * kPanelH) {}

Window::~Window() {
    if (canvas_) SDL_FreeSurface(canvas_);
    if (window_) SDL_DestroyWindow(window_);
}

void Window::service(bool force) {
    const auto now = std::chrono::steady_clock::now();
    if (!force && now < next_frame_) return;
    next_frame_ = now + frame_;
    SDL_Event e;
    while (SDL_PollEvent(&e)) handle(e);
    if (closed_) {
        if (frontend_.quit) frontend_.quit();
        return;
    }
    draw_panel();
    draw_parts();
    present();
}

// The display maps a new window in its own time and drops what is drawn before: the
// run starts once the window is on screen, so its first frames are seen.
void Window::wait_exposed() {
    constexpr Uint32 kPatienceMs = 3000;
    const Uint32 start = SDL_GetTicks();
    SDL_Event e;
    while (SDL_GetTicks() - start < kPatienceMs)
        if (SDL_WaitEventTimeout(&e, 50) && e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED) return;
}

void Window::wait_closed() {
    service(true);
    while (!closed_) {
        if (board_.stop_requested() && board_.on_stop_request) board_.on_stop_request();  // a signal ends the wait
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, 100)) handle(e);
        present();
    }
}

void Window::handle(const SDL_Event& e) {
    switch (e.type) {
    case SDL_QUIT: closed_ = true; return;
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) closed_ = true;
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
            dirty_.insert(dirty_.end(), {0, 0, canvas_->w, canvas_->h});
        return;
    case SDL_MOUSEBUTTONDOWN: {
        if (e.button.button != SDL_BUTTON_LEFT) return;
        const int x = e.button.x / scale_, y = e.button.y / scale_;
        if (inside(x, y, kPartX - kButtonBase, kButtonY - kButtonBase, 2 * kButtonBase, 2 * kButtonBase)) {
            holding_button_ = true;
            button_.press();
        } else if (inside(x, y, kSocketX, kSocketY, kSocketW, kSocketH) && frontend_.toggle_card) {
            frontend_.toggle_card();
        }
        return;
    }
    case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT && holding_button_) {
            holding_button_ = false;
            button_.release();
        }
        return;
    case SDL_TEXTINPUT:
        if (!frontend_.key) return;
        for (const char* p = e.text.text; *p; ++p) frontend_.key(uint8_t(*p));
        return;
    case SDL_KEYDOWN: {
        if (!frontend_.key) return;
        const SDL_Keycode k = e.key.keysym.sym;
        if (k == SDLK_RETURN || k == SDLK_KP_ENTER) frontend_.key('\r');
        else if (k == SDLK_BACKSPACE) frontend_.key('\b');
        else if (k == SDLK_TAB) frontend_.key('\t');
        else if (k == SDLK_ESCAPE) frontend_.key(0x1B);
        else if ((e.key.keysym.mod & KMOD_CTRL) && k >= SDLK_a && k <= SDLK_z) frontend_.key(uint8_t(k - SDLK_a + 1));
        return;
    }
    default: return;
    }
}

// Rows of the view that differ from the window's, widened to the span of changed columns.
void Window::draw_panel() {
    int top = kPanelH, bottom = -1, left = kPanelW, right = -1;
    lcd_.view(view_);
    for (int y = 0; y < kPanelH; ++y) {
        const size_t row = size_t(y) * kPanelW;
        if (!first_ && std::memcmp(&view_[row], &shown_[row], kPanelW * sizeof(uint16_t)) == 0) continue;
        for (int x = 0; x < kPanelW; ++x) {
            if (view_[row + x] == shown_[row + x] && !first_) continue;
            if (x < left) left = x;
            if (x > right) right = x;
        }
        if (y < top) top = y;
        bottom = y;
    }
    shown_.swap(view_);
    first_ = false;
    if (bottom < 0) return;
    const int pitch = canvas_->pitch / 4;
    uint32_t* pixels = static_cast<uint32_t*>(canvas_->pixels);
    for (int y = top; y <= bottom; ++y) {
        uint32_t* row = pixels + size_t(y) * scale_ * pitch;
        for (int x = left; x <= right; ++x) {
            const uint32_t v = colour_[shown_[size_t(y) * kPanelW + x]];
            for (int i = 0; i < scale_; ++i) row[x * scale_ + i] = v;
        }
        for (int i = 1; i < scale_; ++i)
            std::memcpy(row + i * pitch + left * scale_, row + left * scale_, size_t(right - left + 1) * scale_ * 4);
    }
    dirty_.insert(dirty_.end(), {left * scale_, top * scale_, (right - left + 1) * scale_, (bottom - top + 1) * scale_});
}

void Window::draw_parts() {
    uint32_t state = 0;
    for (unsigned i = 0; i < 3; ++i) state |= uint32_t(pin_high(board_, kLedPins[i])) << i;
    state |= uint32_t(button_.pressed()) << 3;
    state |= uint32_t(!pin_high(board_, mini_dk::kCardDetect)) << 4;  // low while a card is in
    if (state == parts_shown_) return;
    const bool first = parts_shown_ == ~0u;
    if (first) fill(kPanelW, 0, kStripW, kPanelH, kBoard);
    const uint32_t changed = first ? ~0u : state ^ parts_shown_;
    parts_shown_ = state;
    for (unsigned i = 0; i < 3; ++i)
        if (changed & (1u << i)) disc(kPartX, kLedY[i], kLedR, (state >> i) & 1u ? kLedOn[i] : kLedOff[i]);
    if (changed & (1u << 3)) {
        fill(kPartX - kButtonBase, kButtonY - kButtonBase, 2 * kButtonBase, 2 * kButtonBase, kButtonBody);
        disc(kPartX, kButtonY, kButtonCap, (state >> 3) & 1u ? kCapDown : kCapUp);
    }
    if (changed & (1u << 4)) {
        fill(kSocketX, kSocketY, kSocketW, kSocketH, kMetal);
        fill(kSocketX + kSocketWall, kSocketY + kSocketWall, kSocketW - 2 * kSocketWall, kSocketH - kSocketWall,
             (state >> 4) & 1u ? kCardIn : kSocketEmpty);
    }
}

// A rectangle in panel pixels.
void Window::fill(int x, int y, int w, int h, uint32_t rgb) {
    SDL_Rect r{x * scale_, y * scale_, w * scale_, h * scale_};
    SDL_FillRect(canvas_, &r, SDL_MapRGB(canvas_->format, uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)));
    dirty_.insert(dirty_.end(), {r.x, r.y, r.w, r.h});
}

// A filled circle in panel pixels, drawn in window pixels as spans.
void Window::disc(int cx, int cy, int r, uint32_t rgb) {
    const uint32_t v = SDL_MapRGB(canvas_->format, uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb));
    const int R = r * scale_, X = cx * scale_, Y = cy * scale_;
    for (int dy = -R; dy < R; ++dy) {
        const double centre = dy + 0.5;  // of the row of window pixels
        const int half = int(std::sqrt(double(R) * R - centre * centre) + 0.5);
        SDL_Rect span{X - half, Y + dy, 2 * half, 1};
        SDL_FillRect(canvas_, &span, v);
    }
    dirty_.insert(dirty_.end(), {X - R, Y - R, 2 * R, 2 * R});
}

// Copies the changed rectangles to the window and has the display show them.
void Window::present() {
    if (dirty_.empty()) return;
    SDL_Surface* screen = SDL_GetWindowSurface(window_);
    if (!screen) return;
    std::vector<SDL_Rect> rects;
    for (size_t i = 0; i + 3 < dirty_.size(); i += 4) {
        const SDL_Rect r{dirty_[i], dirty_[i + 1], dirty_[i + 2], dirty_[i + 3]};
        SDL_Rect to = r;
        SDL_BlitSurface(canvas_, &r, screen, &to);
        rects.push_back(r);
    }
    dirty_.clear();
    SDL_UpdateWindowSurfaceRects(window_, rects.data(), int(rects.size()));
}

}  // namespace sim
