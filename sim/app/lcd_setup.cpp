// The display and the push-button; --lcd FILE.png: the panel as the user sees
// it, written when the simulator stops and on Ctrl-A s.
#include <sys/stat.h>
#include <unistd.h>

#include "board/mini_dk.h"
#include "devices/button.h"
#include "devices/lcd.h"
#include "frontend.h"

namespace sim {

bool attach_lcd(Board& board, const Options& options, Frontend& frontend, std::string& error) {
    const std::string path = options.lcd_png;
    if (!path.empty()) {
#ifndef SIM_HAVE_PNG
        error = "--lcd: this simulator was built without PNG support";
        return false;
#endif
        // The picture is written beside the file and renamed over it: the folder must take files.
        struct stat st{};
        if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            error = "--lcd: " + path + " is not a regular file";
            return false;
        }
        const size_t slash = path.find_last_of('/');
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        if (access(dir.c_str(), W_OK | X_OK) != 0) {
            error = "--lcd: cannot write " + path + " (folder missing or not writable)";
            return false;
        }
    }
    Lcd& lcd = mini_dk::mount_display(board);
    Button& button = mini_dk::mount_button(board);
    frontend.press_button = [&button] { button.click(); };
    if (!path.empty()) {
        frontend.lcd_snapshot = [&lcd, path](std::string& err) { return lcd.write_png(path, err); };
        frontend.at_exit.push_back(frontend.lcd_snapshot);
    }
    return true;
}

}  // namespace sim
