// Replays every seed and saved input of the fuzz targets in the normal suite.
#include "toolbox_fuzz.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs one target over each file in its corpus directory, in no fixed order. A broken invariant
// aborts the whole test program instead of failing a single expectation.
void replay(const char* target, void (*run)(const uint8_t*, size_t)) {
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(TOOLBOX_FUZZ_CORPUS) / target)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in), {}};
        SCOPED_TRACE(entry.path().string());
        run(data.data(), data.size());
        n++;
    }
    // Requires at least three inputs, so an empty or nearly empty directory cannot pass unnoticed.
    EXPECT_GE(n, 3u) << target;
}

// Each name is a directory under the corpus root, so it must change together with that directory.
TEST(ToolboxFuzzCorpus, EveryInputRunsCleanly) {
    replay("tar_headers", toolbox_fuzz::tar_headers);
    replay("container", toolbox_fuzz::container);
    replay("dfu_walk", toolbox_fuzz::dfu_walk);
    replay("resource_manifest", toolbox_fuzz::resource_manifest);
    replay("update_manifest", toolbox_fuzz::update_manifest);
    replay("pointer_file", toolbox_fuzz::pointer_file);
}

}  // namespace
