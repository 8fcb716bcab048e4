#include "toolbox/strint.h"

#include <gtest/gtest.h>

namespace {

TEST(Strint, Uint32Cases) {
    struct Case {
        const char* text;
        uint8_t base;
        StrintParseError error;
        uint32_t value;
        int end;  // index of the end position, -1 when not set
    } cases[] = {
        {"  0x1F", 0, StrintParseNoError, 31, 6},
        {"0", 0, StrintParseNoError, 0, 1},
        {"08", 0, StrintParseNoError, 0, 1},  // base 8: stops at the 8
        {"4294967295", 10, StrintParseNoError, 4294967295u, 10},
        {"4294967296", 10, StrintParseOverflowError, 0, -1},
        {"99999999999999999999999", 0, StrintParseOverflowError, 0, -1},
        {"-1", 0, StrintParseSignError, 0, -1},
        {"+-1", 0, StrintParseSignError, 0, -1},
        {"+12", 10, StrintParseNoError, 12, 3},
        {"abc", 10, StrintParseAbsentError, 0, -1},
        {"", 10, StrintParseAbsentError, 0, -1},
        {"0x", 0, StrintParseAbsentError, 0, -1},
        {"12ab", 10, StrintParseNoError, 12, 2},
        {"0b101", 0, StrintParseNoError, 5, 5},
        {"ff", 16, StrintParseNoError, 255, 2},
        {"\t\n 7:", 10, StrintParseNoError, 7, 4},
    };
    for (const auto& c : cases) {
        uint32_t value = 0xDEADBEEF;
        char* end = nullptr;
        EXPECT_EQ(strint_to_uint32(c.text, &end, &value, c.base), c.error) << c.text;
        if (c.error == StrintParseNoError) {
            EXPECT_EQ(value, c.value) << c.text;
            EXPECT_EQ(end - c.text, c.end) << c.text;
        } else {
            EXPECT_EQ(value, 0xDEADBEEFu) << "failure left the output alone: " << c.text;
            EXPECT_EQ(end, nullptr) << c.text;
        }
    }
}

TEST(Strint, NegativeRangeOfTheGeneralParser) {
    uint64_t value = 0;
    bool negative = false;
    EXPECT_EQ(strint_to_uint64_internal("-128", nullptr, &value, &negative, 10, 128, 127),
              StrintParseNoError);
    EXPECT_TRUE(negative);
    EXPECT_EQ(value, 128u);
    EXPECT_EQ(strint_to_uint64_internal("-129", nullptr, &value, &negative, 10, 128, 127),
              StrintParseOverflowError);
    EXPECT_EQ(strint_to_uint64_internal("128", nullptr, &value, &negative, 10, 128, 127),
              StrintParseOverflowError);
}

}  // namespace
