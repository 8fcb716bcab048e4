// Replays the fuzz corpus in the plain build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "kermit_host_runtime.h"

// The target skips feeding when the size is 0, so the null pointer an empty corpus file may give
// does no harm.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(KermitFuzzCorpus, EveryInputEndsCleanly) {
    size_t inputs = 0;
    bool finished_one = false;
    for (const auto& entry : std::filesystem::directory_iterator(KERMIT_FUZZ_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        // Cleared for each input, so a match below comes from this input alone.
        kermit_host::clear_log();
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        finished_one |= kermit_host::log_contains("File transfer done");
        inputs++;
    }
    // Without a minimum count an empty corpus directory would run no input here.
    EXPECT_GE(inputs, 4u);
    EXPECT_TRUE(finished_one) << "the session seeds reach the end of a transfer";
}
