// The display and the push-button; --lcd FILE.png: the panel as the user sees
// it, written when the simulator stops and on Ctrl-A s.
#include "board/mini_dk.h"
#include "devices/button.h"
#include "devices/lcd.h"
#include "frontend.h"
#include "output_file.h"

namespace sim {

bool attach_lcd(Board& board, const Options& options, Frontend& frontend, std::string& error) {
    const std::string path = options.lcd_png;
    if (!path.empty()) {
#ifndef SIM_HAVE_PNG
        error = "--lcd: this simulator was built without PNG support";
        return false;
#endif
        if (!output_file::check(path, error)) {
            error = "--lcd: " + error;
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
