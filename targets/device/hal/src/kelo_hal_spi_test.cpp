/*
 * Runs the SPI driver on a simulated board and checks both the bytes that reach a fake display and
 * the time they take. Each case starts its own run with hal_test::run_in_thread, which reports
 * Reset when the body finishes and Crashed when a check in the driver fails. Results leave the run
 * through variables captured by reference and are compared afterwards. The cases cover the polled
 * and DMA paths, a stalled transmitter, preemption and misuse.
 */
#include "kelo_hal_spi.h"

#include <gtest/gtest.h>

#include <vector>

#include "hal_test.h"
#include "kelo/kelo.h"
#include "kelo_hal_clock.h"
#include "mmio/mmio.h"
#include "sim/models/gpio.h"
#include "sim/models/spi.h"
#include "sim/time.h"

namespace {

// Stands in for the display and sorts frames by the level of chip select, port A pin 6, at the
// moment each one arrives. A frame clocked out too early or after deselection lands in
// `unselected` instead of the data.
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

// The i / 256 term makes each 256-byte stretch differ from the one before, since i * 3 alone
// repeats after 256 bytes. Byte 0 is 0, while byte 256 is 768 + 1, which wraps to 1. A skipped or
// repeated stretch therefore shows up.
std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(i * 3 + i / 256);
    return data;
}

KeloHalSpiBusHandle* const kHandle = &kelo_hal_spi_bus_handle_back_display;

void send(const std::vector<uint8_t>& data) {
    kelo_hal_spi_acquire(kHandle);
    kelo_hal_spi_bus_tx(kHandle, data.data(), data.size(), 0);
    kelo_hal_spi_release(kHandle);
}

// Long transfers go by DMA while the caller blocks: a thread of lower priority
// gets the CPU for nearly all of the frame's time on the wire. Short ones, and
// any before the kernel runs, are written by the CPU. Either way the bytes
// reach the selected device in order at the bus rate (20 MHz: 400 ns a byte).
TEST(SpiTest, TransmitReachesTheDeviceAndLeavesTheCpuFreeWhenLong) {
    struct Case {
        const char* name;
        size_t size;
        bool before_kernel;
        sim::Nanoseconds min_free;  // lower-priority thread's time during the transfer
        sim::Nanoseconds max_free;
    } const cases[] = {
        {"frame by DMA", 6400, false, 2400 * sim::kMicrosecond, 2560 * sim::kMicrosecond},
        {"shortest by DMA", KELO_HAL_SPI_DMA_MIN, false, 10 * sim::kMicrosecond,
         26 * sim::kMicrosecond},
        {"short, polled", KELO_HAL_SPI_DMA_MIN - 1, false, 0, 0},
        {"before the kernel, polled", 300, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> data = pattern(c.size);
        Display display;
        hal_test::RunConfig config;
        config.prepare = [&](sim::Board& b) { b.spi().attach(1, &display); };
        sim::Nanoseconds took = 0;
        // Static because the thread body below is passed as a plain function and cannot capture
        // locals. It outlives a case, so it is set back to 0 for each one.
        static volatile sim::Nanoseconds free_time;
        free_time = 0;
        if (c.before_kernel) {
            config.before_kernel = [&] {
                const sim::Nanoseconds start = sim::now();
                send(data);
                took = sim::now() - start;
            };
        }
        auto result = hal_test::run_in_thread(
            [&] {
                if (c.before_kernel)
                    return;
                kelo_hal_clock_init();
                KeloThread* low = kelo_thread_alloc_ex(
                    "Low", 1024,
                    [](void*) -> int32_t {
                        for (;;) {
                            // Adds up the time this thread spends in 5 us delays. A slice counts
                            // only once it is finished, so the one cut off at the end of the
                            // transfer is missing from the total.
                            const sim::Nanoseconds start = sim::now();
                            kelo_delay_us(5);
                            free_time = free_time + (sim::now() - start);
                        }
                    },
                    nullptr);
                kelo_thread_set_priority(low, KeloThreadPriorityLow);
                kelo_thread_start(low);
                // Acquired before the measurement starts, so that only the transmit itself is
                // timed.
                kelo_hal_spi_acquire(kHandle);
                const sim::Nanoseconds free_before = free_time;
                const sim::Nanoseconds start = sim::now();
                kelo_hal_spi_bus_tx(kHandle, data.data(), data.size(), 0);
                took = sim::now() - start;
                const sim::Nanoseconds free = free_time - free_before;
                kelo_hal_spi_release(kHandle);
                EXPECT_GE(free, c.min_free);
                EXPECT_LE(free, c.max_free);
            },
            config);
        ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
        EXPECT_EQ(display.selected_frames, data);
        EXPECT_EQ(display.unselected, 0);
        // The run before the kernel sends without having called kelo_hal_clock_init, so the 20 MHz
        // timing is not expected of it.
        if (!c.before_kernel) {
            const sim::Nanoseconds wire = c.size * 400;
            EXPECT_GE(took, wire);
            // Allows 5 percent plus 10 us over the wire time: for 6400 bytes, 2560 + 128 + 10 =
            // 2698 us.
            EXPECT_LT(took, wire + wire / 20 + 10 * sim::kMicrosecond);
        }
    }
}

// A transmitter that stops: no progress for four times the transfer's time on
// the wire plus 1 ms is fatal, polled or by DMA (which wakes in whole ticks).
TEST(SpiTest, ATransmitterThatStopsIsFatal) {
    // `limit` is the earliest moment the crash may come: 32 bytes take 12.8 us, so 4 * 12.8 us + 1
    // ms = 1051.2 us, and 6400 bytes give 10240 + 1000 = 11240 us. `latest` leaves room for the
    // DMA wait, which rounds 11240 us up to 12 ms and adds a tick.
    struct Case {
        size_t size;
        sim::Nanoseconds limit;
        sim::Nanoseconds latest;
    } const cases[] = {
        {32, 1051200, 3 * sim::kMillisecond},
        {6400, 11240 * sim::kMicrosecond, 15 * sim::kMillisecond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<uint8_t> data(c.size);
        sim::Nanoseconds start = 0;
        auto result = hal_test::run_in_thread([&] {
            kelo_hal_clock_init();
            kelo_hal_spi_acquire(kHandle);
            // The transfer engine stops: the FIFO never drains.
            mmio_clear_bits32(0x40013000u, 1u << 9);
            // Taken after the transmitter is stopped, so that clock setup and acquire do not count
            // towards the limit.
            start = sim::now();
            kelo_hal_spi_bus_tx(kHandle, data.data(), data.size(), 0);
        });
        ASSERT_EQ(result.outcome, sim::Outcome::Crashed);
        // The message is checked as well as the outcome, since another failed check would also end
        // in Crashed.
        EXPECT_NE(hal_test::crash_line(result).find("SPI transmit timeout"), std::string::npos)
            << result.log;
        EXPECT_GE(result.end_ns - start, c.limit);
        EXPECT_LT(result.end_ns - start, c.latest);
    }
}

// A thread of higher priority holds the CPU for longer than the limit while
// transfers go on: the transmitter made progress, so nothing fails and every
// byte arrives.
TEST(SpiTest, PreemptionLongerThanTheLimitIsNoFailure) {
    for (size_t size : {size_t{60}, size_t{6400}}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> data = pattern(size);
        Display display;
        hal_test::RunConfig config;
        config.prepare = [&](sim::Board& b) { b.spi().attach(1, &display); };
        int sent = 0;
        auto result = hal_test::run_in_thread(
            [&] {
                kelo_hal_clock_init();
                KeloThread* busy = hal_test::start_busy_thread();
                // Sends back to back until the busy thread is done, so that preemption can hit a
                // transfer at any point.
                while (!hal_test::busy_done()) {
                    send(data);
                    sent++;
                }
                kelo_thread_join(busy);
                kelo_thread_free(busy);
            },
            config);
        ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
        // The device should have seen `sent` whole copies of the pattern end to end. The length is
        // checked first, then each byte against its place in its copy, so a lost or doubled byte
        // shifts what follows and fails.
        ASSERT_EQ(display.selected_frames.size(), sent * size);
        for (size_t i = 0; i < display.selected_frames.size(); ++i)
            ASSERT_EQ(display.selected_frames[i], data[i % size]) << i;
    }
}

// The first body transmits without owning the bus. The other two acquire it first, so that the
// empty size or the null buffer is the only thing left to fail on.
TEST(SpiTest, MisuseIsFatal) {
    const uint8_t byte = 1;
    for (auto body :
         std::vector<std::function<void()>>{[&] { kelo_hal_spi_bus_tx(kHandle, &byte, 1, 0); },
                                            [&] {
                                                kelo_hal_spi_acquire(kHandle);
                                                kelo_hal_spi_bus_tx(kHandle, &byte, 0, 0);
                                            },
                                            [&] {
                                                kelo_hal_spi_acquire(kHandle);
                                                kelo_hal_spi_bus_tx(kHandle, nullptr, 1, 0);
                                            }}) {
        EXPECT_EQ(hal_test::run_in_thread(body).outcome, sim::Outcome::Crashed);
    }
}

}  // namespace
