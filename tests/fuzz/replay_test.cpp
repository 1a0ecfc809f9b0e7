// Replays a fuzz target's seeds and every input that once made it crash, hang or trip a
// sanitizer. A failure here is a regression of the code that the input once broke.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> inputs(const char* sub) {
    std::vector<std::string> files;
    const std::string dir = std::string(FUZZ_INPUT_DIR) + "/" + sub;
    if (::DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

void replay(const std::vector<std::string>& files) {
    for (const auto& path : files) {
        SCOPED_TRACE(path);
        std::ifstream f(path, std::ios::binary);
        ASSERT_TRUE(f) << "cannot read";
        std::stringstream s;
        s << f.rdbuf();
        const std::string data = s.str();
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.data()), data.size()), 0);
    }
}

TEST(FUZZ_SUITE, Seeds) {
    const auto files = inputs("corpus");
    ASSERT_FALSE(files.empty()) << "no seed inputs";
    replay(files);
}

TEST(FUZZ_SUITE, Regressions) { replay(inputs("regressions")); }

}  // namespace
