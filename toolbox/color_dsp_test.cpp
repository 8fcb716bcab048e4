#include <gtest/gtest.h>

#include "toolbox/color.h"
#include "toolbox/dsp.h"
#include "toolbox/firmware_testing.h"

namespace {

TEST(ColorAndFilter, Values) {
    const Color c = color_hex_to_rgb(0x123456);
    EXPECT_EQ(c.r, 0x12);
    EXPECT_EQ(c.g, 0x34);
    EXPECT_EQ(c.b, 0x56);
    EXPECT_EQ(c.a, 255);
    // 7.5 is 10 * (1 - 0.25) + 0 * 0.25.
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 0.0f, 0.25f), 7.5f);
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 10.0f, 0.9f), 10.0f);
}

TEST(ColorAndFilter, ColourAbove24BitsIsFatal) {
    const kelo_test::RunResult result =
        kelo_test::run_in_thread([] { color_hex_to_rgb(0x1000000); });
    EXPECT_EQ(result.outcome, sim::Outcome::Crashed);
}

}  // namespace
