// Replays the fuzz corpus in the plain build.
#include "storage_fuzz.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Feeds each corpus file to run_one and names the file that fails. The count check at the end
// makes an empty corpus directory fail instead of passing with nothing replayed.
TEST(StorageFuzzCorpus, EveryInputEndsCleanly) {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(STORAGE_FUZZ_CORPUS)) {
        std::ifstream f(entry.path(), std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), {});
        EXPECT_TRUE(storage_fuzz::run_one(data.data(), data.size())) << entry.path();
        count++;
    }
    EXPECT_GT(count, 0u);
}
