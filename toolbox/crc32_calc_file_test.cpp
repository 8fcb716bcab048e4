#include "toolbox/crc32_calc_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "toolbox/storage_testing_support.h"

using namespace toolbox_test;

namespace {

struct Progress {
    std::vector<int> seen;
};

void record(uint8_t progress, void* context) {
    static_cast<Progress*>(context)->seen.push_back(progress);
}

TEST(Crc32File, WholeFileWithProgressPerFullChunk) {
    with_storage([](Storage* storage) {
        std::string data(1000, '\0');
        std::mt19937 rng(4);
        for(auto& c : data) c = static_cast<char>(rng());
        ASSERT_TRUE(device_write(storage, "/ext/crc.bin", data));
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/crc.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        Progress progress;
        uint32_t crc = 0;
        ASSERT_TRUE(crc32_calc_file(file, record, &progress, &crc));
        EXPECT_EQ(crc, static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(data.data()), 1000)));
        EXPECT_EQ(progress.seen, std::vector<int>{51});  // the last 488 bytes report nothing
        EXPECT_TRUE(storage_file_eof(file));
        storage_file_free(file);
    });
}

}  // namespace
