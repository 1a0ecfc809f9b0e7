#include "transcript.h"

// The Python interpreter by its own path when the build found it (see tests/e2e/CMakeLists.txt).
#ifndef LPC_PYTHON
#define LPC_PYTHON "python3"
#endif

#include <fstream>
#include <sstream>

namespace {
std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}
bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }
}  // namespace

bool parse_transcript(const std::string& path, Transcript& t, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    bool header = true;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (header && starts(l, "#!")) {
            const std::string d = l.substr(2);
            const size_t colon = d.find(':');
            const std::string key = trim(d.substr(0, colon)), value = colon == std::string::npos ? "" : trim(d.substr(colon + 1));
            if (key == "sim") t.sim_options.push_back(value);
            else if (key == "run") t.before.push_back(value);
            else if (key == "after") t.after.push_back(value);
            else if (key == "exit") t.exit_status = std::stoi(value);
            else if (key == "from") t.from_start = value == "start";
            else {
                error = path + ": unknown directive '" + key + "'";
                return false;
            }
            continue;
        }
        if (header && starts(l, "#")) continue;
        header = false;
        const bool last = i + 1 == lines.size();
        const size_t mark = l.find("|>");
        if (mark != std::string::npos) {
            t.expected += l.substr(0, mark) + l.substr(mark + 2) + "\n";
            t.input += l.substr(mark + 2) + "\n";
        } else if (starts(l, ">") && !(last && l == ">")) {
            t.expected += l + "\n";
            t.input += l.substr(1) + "\n";
        } else {
            t.expected += l + (last ? "" : "\n");
        }
    }
    return true;
}

std::string normalise_console(const std::string& raw, bool from_start) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        out.push_back(raw[i]);
    }
    if (!from_start) {
        // the first prompt: a '>' at the start of a line
        const size_t p = out.find("\n>");
        out = p == std::string::npos ? out : out.substr(p + 1);
    }
    return out;
}

std::string substitute(std::string s, const std::string& tmp, const std::string& card) {
    auto rep = [&](const std::string& key, const std::string& val) {
        for (size_t p; (p = s.find(key)) != std::string::npos;) s.replace(p, key.size(), val);
    };
    rep("{card}", card);
    rep("{tmp}", tmp);
    rep("{src}", LPC_SOURCE_DIR);
    rep("{bin}", LPC_BINARY_DIR);
    rep("{python}", LPC_PYTHON);
    return s;
}
