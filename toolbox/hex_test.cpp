/*
 * Checks digit decoding, and which bytes are written when the text ends early or holds a bad pair.
 */
#include "toolbox/hex.h"

#include <gtest/gtest.h>

namespace {

TEST(Hex, PairsAndStops) {
    uint8_t nibble = 0x55;
    EXPECT_FALSE(hex_char_to_hex_nibble('g', &nibble));
    // A refused digit must leave the old value.
    EXPECT_EQ(nibble, 0x55);
    EXPECT_TRUE(hex_char_to_hex_nibble('f', &nibble));
    EXPECT_EQ(nibble, 15);

    uint8_t out[4] = {};
    EXPECT_TRUE(hex_chars_to_uint8("0aFF1", out));  // trailing odd digit ignored
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], 0);

    uint8_t partial[4] = {};
    EXPECT_FALSE(hex_chars_to_uint8("12zz34", partial));  // stops at the bad pair
    EXPECT_EQ(partial[0], 0x12);
    // The bad pair writes nothing, and "34" after it is never reached.
    EXPECT_EQ(partial[1], 0);
    EXPECT_EQ(partial[2], 0);
    EXPECT_FALSE(hex_chars_to_uint8("", partial));
}

}  // namespace
