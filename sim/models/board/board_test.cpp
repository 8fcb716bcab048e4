#include "sim/models/board.h"

#include <gtest/gtest.h>

#include "mmio/mmio.h"
#include "sim/log_port.h"
#include "sim/options.h"
#include "sim/test_support.h"

namespace {

TEST(BoardOptionsTest, BadValuesAreUsageErrors) {
    struct Case {
        const char* kind;
        const char* args;
    };
    for (Case c :
         {Case{"flash-program", ""}, Case{"flash-program", "page=512"},
          Case{"flash-erase", "page=x"}, Case{"flash-erase", "page=-1"}, Case{"flash-busy", "now"},
          Case{"uart-noise", "port=6,every=2"}, Case{"uart-drop", "port=1,every=0"},
          Case{"uart-drop", "port=1,every=3,dir=up"}, Case{"uart-noise", "every=3"},
          Case{"hse-css", "when=3"}, Case{"hse-css", "at=5,dead"}}) {
        EXPECT_THROW(sim::registered_fault_kind(c.kind).apply(c.args), std::invalid_argument)
            << c.kind << ":" << c.args;
    }
    // Nothing in the image arms the 32 kHz crystal's monitor: no fault to trip it.
    EXPECT_THROW(sim::registered_fault_kind("lse-css"), std::runtime_error);
    EXPECT_THROW(sim::registered_option("--hw-target").apply("256"), std::invalid_argument);
    EXPECT_THROW(sim::registered_option("--hw-target").apply("seven"), std::invalid_argument);
}

// Options and faults take effect when the run's set-up builds the board.
TEST(BoardOptionsTest, SetUpBuildsTheBoardWithItsFaults) {
    sim::reset_for_test();
    sim::registered_option("--hw-target").apply("42");
    sim::registered_fault_kind("flash-busy").apply("");
    for (const auto& step : sim::registered_setup_steps()) {
        if (step.name == "board")
            step.run();
    }
    EXPECT_EQ(mmio_read32(0x0BFA0000) & 0xFF, 42u);
    // BSY sticks once an erase starts.
    EXPECT_FALSE(mmio_read32(0x40022020) & (1u << 16));
    mmio_write32(0x40022008, 0x45670123);
    mmio_write32(0x40022008, 0xCDEF89AB);
    mmio_write32(0x40022028, (1u << 1) | (1u << 16));
    sim::run_until_idle(sim::kSecond);
    EXPECT_TRUE(mmio_read32(0x40022020) & (1u << 16));
    // The log UART's bytes reach the log port.
    mmio_write32(0x46020CE4, 1u << 16);
    mmio_write32(0x4000640C, 35);
    mmio_write32(0x40006400, (1u << 29) | 8 | 1);
    mmio_write32(0x40006428, 'X');
    sim::run_until_idle(sim::kSecond);
    EXPECT_EQ(sim::log_port_contents(), "X");
}

}  // namespace
