// Console transcripts: a file shows what the user sees at the terminal, and
// marks what the user types; the runner feeds the typed lines to a simulator
// and compares its console with the rest.
//
// Format:
//   #! sim: OPTIONS          options for the simulator ({card}, {tmp}, {src}, {bin} substituted)
//   #! run: COMMAND          shell command run before the simulator (same substitutions, and
//                            {python}: the Python 3 interpreter)
//   #! after: COMMAND        shell command run after it; must succeed
//   #! exit: N               expected exit status (default 0)
//   #! from: start           compare from the first byte (default: from the first prompt)
//   # anything              a comment
//   >TEXT                    the prompt, then TEXT typed and Enter
//   OUTPUT|>TEXT             OUTPUT printed, then TEXT typed and Enter (edit modes)
//   any other line           printed by the firmware
// A last line ">" is the prompt the monitor shows when input has ended.
#pragma once
#include <string>
#include <vector>

struct Transcript {
    std::string name;
    std::vector<std::string> sim_options;   // raw, before substitution
    std::vector<std::string> before, after;
    int exit_status = 0;
    bool from_start = false;
    std::string input;       // bytes typed, lines ended by '\n'
    std::string expected;    // console text, lines ended by '\n'
};

bool parse_transcript(const std::string& path, Transcript& t, std::string& error);
// Console output with CR LF turned into LF, cut to the first prompt unless from_start.
std::string normalise_console(const std::string& raw, bool from_start);
std::string substitute(std::string s, const std::string& tmp, const std::string& card);
