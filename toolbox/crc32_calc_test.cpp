/*
 * Checks the buffer CRC against the standard check value, against zlib on 10007 repeatable
 * pseudo-random bytes, and against itself when one buffer is fed in two calls.
 */
#include "toolbox/crc32_calc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace {

TEST(Crc32Buffer, MatchesTheStandardCheckValueAndZlib) {
    EXPECT_EQ(crc32_calc_buffer(0, "123456789", 9), 0xCBF43926u);
    // With no bytes to add, the running value must come back unchanged.
    EXPECT_EQ(crc32_calc_buffer(0x12345678u, "", 0), 0x12345678u);

    std::vector<uint8_t> data(10007);
    std::mt19937 rng(1);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());
    const uint32_t whole = crc32_calc_buffer(0, data.data(), data.size());
    EXPECT_EQ(whole,
              static_cast<uint32_t>(::crc32(0, data.data(), static_cast<uInt>(data.size()))));
    const uint32_t halves = crc32_calc_buffer(crc32_calc_buffer(0, data.data(), 4000),
                                              data.data() + 4000, data.size() - 4000);
    EXPECT_EQ(halves, whole);
}

}  // namespace
