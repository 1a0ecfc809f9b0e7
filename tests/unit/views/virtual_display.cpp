#include "virtual_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/cli_run.h"

namespace {

using Clock = std::chrono::steady_clock;

Display* dpy(void* d) { return static_cast<Display*>(d); }

bool expired(Clock::time_point start, double seconds) {
    return std::chrono::duration<double>(Clock::now() - start).count() > seconds;
}

uint32_t be32(const std::string& s, size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

bool read_png(const std::string& path, Picture& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return false;
    out.width = int(image.width);
    out.height = int(image.height);
    out.rgb.resize(size_t(out.width) * out.height);
    for (size_t i = 0; i < out.rgb.size(); ++i)
        out.rgb[i] = uint32_t(bytes[3 * i]) << 16 | uint32_t(bytes[3 * i + 1]) << 8 | bytes[3 * i + 2];
    return true;
}

bool write_png(const std::string& path, const Picture& picture) {
    std::vector<unsigned char> bytes;
    for (uint32_t c : picture.rgb) bytes.insert(bytes.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(picture.width);
    image.height = png_uint_32(picture.height);
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr);
}

VirtualDisplay::VirtualDisplay() {
    if (std::system("command -v Xvfb >/dev/null 2>&1 && command -v xwd >/dev/null 2>&1") != 0) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    server_ = fork();
    if (server_ == 0) {
        ::close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        freopen("/dev/null", "w", stderr);
        // -displayfd: the server takes the first free display number and writes it to fd
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(fds[1]);
    char buf[32] = {};
    size_t got = 0;
    while (got + 1 < sizeof buf) {
        const ssize_t n = read(fds[0], buf + got, sizeof buf - 1 - got);
        if (n <= 0) break;
        got += size_t(n);
        if (std::strchr(buf, '\n')) break;
    }
    ::close(fds[0]);
    if (!std::strchr(buf, '\n')) return;
    name_ = ":" + std::to_string(std::atoi(buf));
    display_ = XOpenDisplay(name_.c_str());
    if (!display_) name_.clear();
}

VirtualDisplay::~VirtualDisplay() {
    if (display_) XCloseDisplay(dpy(display_));
    if (server_ > 0) {
        kill(server_, SIGTERM);
        waitpid(server_, nullptr, 0);
    }
}

unsigned long VirtualDisplay::find_window(const std::string& title, double seconds) const {
    const auto start = Clock::now();
    do {
        Window root_ret, parent;
        Window* children = nullptr;
        unsigned n = 0;
        Window found = 0;
        if (XQueryTree(dpy(display_), DefaultRootWindow(dpy(display_)), &root_ret, &parent, &children, &n)) {
            for (unsigned i = 0; i < n && !found; ++i) {
                char* name = nullptr;
                XWindowAttributes attr{};
                if (XFetchName(dpy(display_), children[i], &name) && name && title == name &&
                    XGetWindowAttributes(dpy(display_), children[i], &attr) && attr.map_state == IsViewable)
                    found = children[i];
                if (name) XFree(name);
            }
            if (children) XFree(children);
        }
        if (found) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (!expired(start, seconds));
    return 0;
}

// The dump: a header of 25 big-endian words (the field numbers below), the window's
// name, ncolors colour entries of 12 bytes, then the rows of pixels.
bool VirtualDisplay::capture(unsigned long window, Picture& out) const {
    TempDir dir("lpc-xwd");
    const std::string file = dir.path() + "/w.xwd";
    const std::string cmd = "DISPLAY=" + name_ + " xwd -silent -id " + std::to_string(window) + " > " + file;
    if (std::system(cmd.c_str()) != 0) return false;
    const std::string d = slurp(file);
    if (d.size() < 100) return false;
    enum { kHeaderSize = 0, kFormat = 2, kWidth = 4, kHeight = 5, kByteOrder = 7, kBitsPerPixel = 11,
           kBytesPerLine = 12, kColours = 19 };
    const uint32_t bpp = be32(d, 4 * kBitsPerPixel), line = be32(d, 4 * kBytesPerLine);
    const bool msb = be32(d, 4 * kByteOrder) != 0;
    if (be32(d, 4 * kFormat) != 2 || (bpp != 24 && bpp != 32)) return false;  // ZPixmap, true colour
    out.width = int(be32(d, 4 * kWidth));
    out.height = int(be32(d, 4 * kHeight));
    const size_t pixels = be32(d, 4 * kHeaderSize) + 12ull * be32(d, 4 * kColours);
    if (d.size() < pixels + size_t(line) * out.height) return false;
    out.rgb.assign(size_t(out.width) * out.height, 0);
    const unsigned bytes = bpp / 8;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const auto* p = reinterpret_cast<const unsigned char*>(d.data() + pixels + size_t(y) * line + size_t(x) * bytes);
            uint32_t v = 0;
            for (unsigned i = 0; i < bytes; ++i) v |= uint32_t(p[msb ? bytes - 1 - i : i]) << (8 * i);
            out.rgb[size_t(y) * out.width + x] = v & 0xFFFFFFu;
        }
    return true;
}

void VirtualDisplay::click(unsigned long window, int x, int y, int hold_ms) const {
    Display* d = dpy(display_);
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(d, window, DefaultRootWindow(d), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(d, DefaultScreen(d), rx, ry, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XFlush(d);
    std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
}

void VirtualDisplay::type(unsigned long window, const std::string& text) const {
    Display* d = dpy(display_);
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(d, window, DefaultRootWindow(d), 1, 1, &rx, &ry, &child);
    XTestFakeMotionEvent(d, DefaultScreen(d), rx, ry, CurrentTime);
    for (const char c : text) {
        const std::string name = c == '\r' ? "Return" : c == ' ' ? "space" : c == '.' ? "period" : std::string(1, c);
        const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(name.c_str()));
        const bool shift = std::isupper(static_cast<unsigned char>(c));
        const KeyCode shift_code = XKeysymToKeycode(d, XK_Shift_L);
        if (shift) XTestFakeKeyEvent(d, shift_code, True, CurrentTime);
        XTestFakeKeyEvent(d, code, True, CurrentTime);
        XTestFakeKeyEvent(d, code, False, CurrentTime);
        if (shift) XTestFakeKeyEvent(d, shift_code, False, CurrentTime);
        XFlush(d);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void VirtualDisplay::close_window(unsigned long window) const {
    Display* d = dpy(display_);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &e);
    XFlush(d);
}

Process::Process(const std::string& command) {
    pid_ = fork();
    if (pid_ == 0) {
        execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
}

Process::~Process() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

int Process::wait(double seconds) {
    const auto start = Clock::now();
    do {
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (!expired(start, seconds));
    return -1;
}

bool wait_for_text(const std::string& path, const std::string& text, double seconds) {
    const auto start = Clock::now();
    do {
        if (slurp(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (!expired(start, seconds));
    return false;
}
