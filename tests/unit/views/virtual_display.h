// A virtual X server (Xvfb) of the test's own on a free display number, and what a
// user does on it: find a window, capture it (xwd), click into it, close it.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB, row by row
    uint32_t at(int x, int y) const { return rgb[size_t(y) * width + x]; }
};

// Reads an 8-bit RGB or RGBA PNG; false when it cannot.
bool read_png(const std::string& path, Picture& out);
bool write_png(const std::string& path, const Picture& picture);

class VirtualDisplay {
public:
    VirtualDisplay();   // starts the server; name() is empty when it could not
    ~VirtualDisplay();  // stops it
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& name() const { return name_; }  // e.g. ":3"
    // The top-level window of this title, waiting up to `seconds` for it to be mapped; 0 when none.
    unsigned long find_window(const std::string& title, double seconds = 20) const;
    // The window's contents, through xwd and its dump format.
    bool capture(unsigned long window, Picture& out) const;
    // Left button held at (x, y) of the window for hold_ms, through the XTest extension.
    void click(unsigned long window, int x, int y, int hold_ms) const;
    // Keys typed with the pointer over the window (the server's focus follows the pointer);
    // '\r' is the Return key.
    void type(unsigned long window, const std::string& text) const;
    // What a window manager sends when the user closes the window.
    void close_window(unsigned long window) const;

private:
    pid_t server_ = -1;
    std::string name_;
    void* display_ = nullptr;  // the test's own connection
};

// A process started by "sh -c command" with `env` before it; it is killed if still running at destruction.
class Process {
public:
    explicit Process(const std::string& command);
    ~Process();
    // The exit status, waiting up to `seconds`; -1 when it did not end in time.
    int wait(double seconds);

private:
    pid_t pid_ = -1;
};

// Waits up to `seconds` for the file to contain the text.
bool wait_for_text(const std::string& path, const std::string& text, double seconds);
