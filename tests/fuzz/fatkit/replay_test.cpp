// Replays the fuzz seeds and every input that once broke the kit. An input here that
// crashes or hangs is a regression of the hostile-image handling.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_body.h"

namespace {

std::vector<std::string> inputs() {
    std::vector<std::string> files;
    for (const char* sub : {"corpus", "regressions"}) {
        std::string dir = std::string(LPC_SOURCE_DIR) + "/tests/fuzz/fatkit/" + sub;
        if (::DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
            closedir(d);
        }
    }
    return files;
}

TEST(FatkitFuzzReplay, EveryInputRuns) {
    auto files = inputs();
    ASSERT_FALSE(files.empty()) << "no seed inputs found";
    for (const auto& path : files) {
        SCOPED_TRACE(path);
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        std::string data = s.str();
        EXPECT_EQ(LLVMFuzzerTestOneInput((const uint8_t*)data.data(), data.size()), 0);
    }
}

}  // namespace
