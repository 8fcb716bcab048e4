/*
 * Checks pin interrupts, argument checks and the co-processor's reset sequence against simulated
 * port lines. The interrupt tests drive port C pin 0 from inside the run and count callbacks in
 * the shared counter edges, which each of them sets to zero first. The misuse test starts a new
 * run for each bad call, since a crash ends the run. The reset test records line changes through
 * watches and checks their order and spacing afterwards.
 */
#include "kelo_hal_gpio.h"

#include <gtest/gtest.h>

#include <vector>

#include "hal_test.h"
#include "kelo/kelo.h"
#include "kelo_hal_clock.h"
#include "kelo_hal_power.h"
#include "sim/models/gpio.h"
#include "sim/time.h"

namespace {

using hal_test::run_in_thread;

// Outlives a single run, as the tests share one process; a body that counts must zero it before it
// registers its callback.
int edges = 0;
void on_edge(void*) {
    edges++;
}

// A second edge that arrives while the callback of the first runs.
void on_edge_retrigger(void*) {
    // Only the first call makes a new edge, otherwise the callback would retrigger itself without
    // end. The pin is already high, so it has to go low before it can rise again.
    if (edges++ == 0) {
        sim::gpio_set_input(sim::kPortC, 0, false);
        sim::gpio_set_input(sim::kPortC, 0, true);
    }
}

TEST(GpioTest, BothEdgesPinCallsOncePerEdge) {
    auto result = run_in_thread([] {
        edges = 0;
        kelo_hal_gpio_init_simple(&gpio_bq25798_irq, GpioModeInterruptRiseFall);
        kelo_hal_gpio_add_int_callback(&gpio_bq25798_irq, on_edge, nullptr);
        sim::gpio_set_input(sim::kPortC, 0, true);
        // Leaves time for the callback before the line changes again, so that the two edges are
        // counted separately.
        kelo_delay_ms(1);
        sim::gpio_set_input(sim::kPortC, 0, false);
        kelo_delay_ms(1);
        // The rising edge that follows must not count: the total stays at 2.
        kelo_hal_gpio_disable_int_callback(&gpio_bq25798_irq);
        sim::gpio_set_input(sim::kPortC, 0, true);
        kelo_delay_ms(1);
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    EXPECT_EQ(edges, 2);
}

// The pending bit is cleared before the callback runs: an edge during the
// callback calls it again instead of being cleared with the first.
TEST(GpioTest, EdgeDuringTheCallbackIsNotLost) {
    auto result = run_in_thread([] {
        edges = 0;
        // With rising edges only, the low step inside the callback adds nothing, and the expected
        // count is exactly 2: the first edge and the one made during its callback.
        kelo_hal_gpio_init_simple(&gpio_bq25798_irq, GpioModeInterruptRise);
        kelo_hal_gpio_add_int_callback(&gpio_bq25798_irq, on_edge_retrigger, nullptr);
        sim::gpio_set_input(sim::kPortC, 0, true);
        kelo_delay_ms(1);
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    EXPECT_EQ(edges, 2);
}

TEST(GpioTest, MisuseIsFatal) {
    // These pins are static so that the lambdas below can use them without a capture.
    static const GpioPin two_pins = {GPIO_PORT_A, 0x3};
    static const GpioPin bad_port = {0x40000000u, 0x1};
    static const GpioPin pc0_on_port_a = {GPIO_PORT_A, GPIO_PIN(0)};
    struct Case {
        const char* name;
        std::function<void()> body;
        const char* crash;
    };
    const Case cases[] = {
        {"two pins", [] { kelo_hal_gpio_init_simple(&two_pins, GpioModeInput); },
         "Invalid argument"},
        {"bad port", [] { kelo_hal_gpio_init_simple(&bad_port, GpioModeInput); },
         "Invalid argument"},
        {"pull 3",
         [] { kelo_hal_gpio_init(&gpio_bq25798_irq, GpioModeInput, (GpioPull)3, GpioSpeedLow); },
         "Incorrect GpioPull"},
        {"mode 12", [] { kelo_hal_gpio_init_simple(&gpio_bq25798_irq, (GpioMode)12); },
         "Incorrect GpioMode"},
        {"alternate function without a number",
         [] { kelo_hal_gpio_init_simple(&gpio_bq25798_irq, GpioModeAltFunctionPushPull); },
         "kelo_check failed"},
        {"same line on another port",
         [] {
             // Both pins are number 0 and share one interrupt line whatever their port, so the
             // second registration must fail while the first holds the line.
             kelo_hal_gpio_add_int_callback(&gpio_bq25798_irq, on_edge, nullptr);
             kelo_hal_gpio_add_int_callback(&pc0_on_port_a, on_edge, nullptr);
         },
         "kelo_check failed"},
    };
    for (const Case& c : cases) {
        auto result = run_in_thread(c.body);
        // Non-fatal checks, so one wrong case does not hide the others; the name tells which one
        // failed.
        EXPECT_EQ(result.outcome, sim::Outcome::Crashed) << c.name;
        EXPECT_EQ(hal_test::crash_line(result), std::string("[CRASH][Test] ") + c.crash) << c.name;
    }
}

// The co-processor's model sees its reset and boot-strap lines: boot pin low
// across the reset pulse into the boot loader, both released after.
TEST(GpioTest, CoProcessorResetIntoBootLoaderAsTheLinesShowIt) {
    struct Change {
        sim::Nanoseconds at;
        char line;
        sim::PinDrive drive;
    };
    std::vector<Change> changes;
    hal_test::RunConfig config;
    // The watches are set before the body runs, so the record includes the first switch of each
    // pin from its reset state.
    config.prepare = [&](sim::Board&) {
        sim::gpio_watch(sim::kPortA, 4, [&](sim::PinDrive d) {
            changes.push_back({sim::now(), 'R', d});
        });
        sim::gpio_watch(sim::kPortC, 7, [&](sim::PinDrive d) {
            changes.push_back({sim::now(), 'B', d});
        });
    };
    sim::Nanoseconds start = 0;
    auto result = run_in_thread(
        [&] {
            kelo_hal_clock_init();
            start = sim::now();
            kelo_hal_power_reset_917(true);
        },
        config);
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    using D = sim::PinDrive;
    std::string seq;
    // Each change becomes a line letter and a state letter: R for port A pin 4, B for port C pin
    // 7, then H, L, Z for a released pin, or A for anything else. "RL" is the reset line driven
    // low.
    for (auto& c : changes) {
        seq += c.line;
        seq += c.drive == D::High ? 'H' : c.drive == D::Low ? 'L' : c.drive == D::HighZ ? 'Z' : 'A';
        seq += ' ';
    }
    // Outputs latch high before the mode switch, so the first visible change is
    // the switch to a driven high.
    EXPECT_EQ(seq, "BH RH BL RL RH BZ RZ ");
    // Must stop the test on a mismatch, because the lines below index into the list.
    ASSERT_EQ(changes.size(), 7u);
    // Entries 3 and 4 are RL and RH, so reset stays low for about 20 ms; entry 5 is BZ, so the
    // boot pin is held for about 150 ms more. Times are in nanoseconds, with 1.5 ms of tolerance.
    EXPECT_NEAR(static_cast<double>(changes[4].at - changes[3].at), 20e6, 1.5e6);
    EXPECT_NEAR(static_cast<double>(changes[5].at - changes[4].at), 150e6, 1.5e6);
}

}  // namespace
