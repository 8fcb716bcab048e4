/*
 * Runs the SPI driver on a simulated board and checks the bytes a device sees, the time they take
 * and the fatal paths. Each test passes a body to run_in_thread and judges the run by its outcome:
 * Reset when the body finishes, Crashed when a check fails. Results come back through locals
 * captured by reference.
 */
#include "kelo_hal_spi.h"

#include <gtest/gtest.h>

#include <vector>

#include "hal_test.h"
#include "kelo_hal_clock.h"
#include "mmio/mmio.h"
#include "sim/models/gpio.h"
#include "sim/models/spi.h"
#include "sim/time.h"

namespace {

// Sorts each frame by the level of PA6, the chip select, at the moment the frame arrives, so a
// select that falls late or rises early shows up in unselected.
struct Display : sim::SpiDevice {
    std::vector<uint8_t> selected_frames;
    int unselected = 0;
    uint8_t on_frame(uint8_t mosi) override {
        if (sim::gpio_drive(sim::kPortA, 6) == sim::PinDrive::Low)
            selected_frames.push_back(mosi);
        else
            unselected++;
        return 0;
    }
};

TEST(SpiTest, TransmitReachesTheSelectedDeviceAtTheBusRate) {
    Display display;
    hal_test::RunConfig config;
    config.prepare = [&](sim::Board& b) { b.spi().attach(1, &display); };
    std::vector<uint8_t> data(100);
    // Neighbouring bytes differ, so a lost, doubled or swapped one breaks the comparison. The cast
    // wraps: index 86 gives 258, stored as 2.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 3);
    sim::Nanoseconds took = 0;
    bool cs_high_after = false;
    auto result = hal_test::run_in_thread(
        [&] {
            // Brings the core to 160 MHz, from which the preset's divider of 8 makes the 20 MHz
            // that the timing bounds expect.
            kelo_hal_clock_init();
            kelo_hal_spi_acquire(&kelo_hal_spi_bus_handle_back_display);
            sim::Nanoseconds start = sim::now();
            kelo_hal_spi_bus_tx(&kelo_hal_spi_bus_handle_back_display, data.data(), data.size(), 0);
            took = sim::now() - start;
            kelo_hal_spi_release(&kelo_hal_spi_bus_handle_back_display);
            cs_high_after = sim::gpio_drive(sim::kPortA, 6) == sim::PinDrive::High;
        },
        config);
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    EXPECT_EQ(display.selected_frames, data);
    EXPECT_EQ(display.unselected, 0);
    EXPECT_TRUE(cs_high_after);
    // 800 bits at 20 MHz.
    EXPECT_GE(took, 40 * sim::kMicrosecond);
    // The upper bound leaves 20 us for polling and the final drain.
    EXPECT_LT(took, 60 * sim::kMicrosecond);
}

TEST(SpiTest, ATransmitterThatStopsIsFatal) {
    std::vector<uint8_t> data(64);
    sim::Nanoseconds start = 0;
    auto result = hal_test::run_in_thread([&] {
        kelo_hal_clock_init();
        kelo_hal_spi_acquire(&kelo_hal_spi_bus_handle_back_display);
        // The transfer engine stops: the FIFO never drains.
        mmio_clear_bits32(0x40013000u, 1u << 9);
        // Taken after acquire, so the measured span holds little more than the transmit deadline:
        // 4 * 512 bits at 20 MHz is 102 us, plus 1000 us.
        start = sim::now();
        kelo_hal_spi_bus_tx(&kelo_hal_spi_bus_handle_back_display, data.data(), data.size(), 0);
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Crashed);
    EXPECT_NE(hal_test::crash_line(result).find("SPI transmit timeout"), std::string::npos)
        << result.log;
    // 512 bits at 20 MHz, four times, plus 1 ms.
    EXPECT_GE(result.end_ns - start, 1100 * sim::kMicrosecond);
    EXPECT_LT(result.end_ns - start, 3 * sim::kMillisecond);
}

TEST(SpiTest, MisuseIsFatal) {
    const uint8_t byte = 1;
    // Three separate runs: transmit without acquire, where the bus has no current handle, then a
    // size of zero and a null buffer with the bus properly held.
    for (auto body : std::vector<std::function<void()>>{
             [&] { kelo_hal_spi_bus_tx(&kelo_hal_spi_bus_handle_back_display, &byte, 1, 0); },
             [&] {
                 kelo_hal_spi_acquire(&kelo_hal_spi_bus_handle_back_display);
                 kelo_hal_spi_bus_tx(&kelo_hal_spi_bus_handle_back_display, &byte, 0, 0);
             },
             [&] {
                 kelo_hal_spi_acquire(&kelo_hal_spi_bus_handle_back_display);
                 kelo_hal_spi_bus_tx(&kelo_hal_spi_bus_handle_back_display, nullptr, 1, 0);
             }}) {
        EXPECT_EQ(hal_test::run_in_thread(body).outcome, sim::Outcome::Crashed);
    }
}

}  // namespace
