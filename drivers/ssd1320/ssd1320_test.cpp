/*
 * Runs the SSD1320 driver on a simulated board and checks what the panel model received. Each test
 * hands its driver calls to Panel::run, which builds the model on the board's SPI bus, brings up
 * clock and bus, and times the calls. The model then stays in Panel, so commands, pixel memory,
 * contrast and torn frames are examined after the run. Initialisation comes first in the drawing
 * tests, because the frame timing they rely on is set by the init table.
 */
#include "ssd1320.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "hal_test.h"
#include "kelo/kernel.h"
#include "kelo_hal_clock.h"
#include "kelo_hal_gpio.h"
#include "sim/models/ssd1320.h"
#include "sim/time.h"

namespace {

// The board with the panel on SPI1.
struct Panel {
    // Null until run() has called the prepare hook, and kept afterwards so that a test can inspect
    // it.
    std::unique_ptr<sim::Ssd1320Model> model;
    sim::Nanoseconds took = 0;  // device time of the step

    // Brings up the bus, then runs `step`.
    hal_test::RunResult run(const std::function<void()>& step) {
        hal_test::RunConfig config;
        // The model needs the board's SPI bus, so it is built in this hook, where the board is at
        // hand.
        config.prepare = [this](sim::Board& b) {
            model = std::make_unique<sim::Ssd1320Model>(&b.spi());
        };
        return hal_test::run_in_thread(
            [&] {
                kelo_hal_clock_init();
                kelo_hal_spi_config_init_early();
                // The clock is read after the bus setup, so `took` covers the step alone. A step
                // that does not return leaves `took` unchanged.
                const sim::Nanoseconds start = sim::now();
                step();
                took = sim::now() - start;
            },
            config);
    }
};

TEST(Ssd1320Test, InitSendsTheTableClearsAndSwitchesOn) {
    Panel panel;
    auto result = panel.run([] { ssd1320_init(); });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    const auto& m = *panel.model;
    // GoogleTest evaluates the streamed message only when the check fails, so front() is not
    // called on an empty list.
    EXPECT_TRUE(m.flags().empty()) << m.flags().front();
    const std::vector<uint8_t> order = {0xAE, 0xD5, 0xA8, 0xD3, 0xA2, 0xA1, 0xC0,
                                        0xDA, 0x81, 0xBC, 0xD9, 0xDB, 0xAD, 0xD8,
                                        0xBE, 0x20, 0xA4, 0xA6, 0x21, 0x22,  // the clear's window
                                        0xAF};
    EXPECT_EQ(m.commands(), order);
    EXPECT_TRUE(m.display_on());
    EXPECT_TRUE(m.supply_on());
    EXPECT_EQ(m.contrast(), 0x27);
    EXPECT_EQ(m.grey_table()[7], 0x15);
    // 1 + 5 + 10 ms of waits, and the clear's 6400 bytes at 20 MHz.
    EXPECT_GE(panel.took, 16 * sim::kMillisecond + 2560 * sim::kMicrosecond);
    EXPECT_LT(panel.took, 22 * sim::kMillisecond);
}

TEST(Ssd1320Test, DrawFillsTheWindowRowsInOrder) {
    Panel panel;
    std::vector<uint8_t> frame(SSD1320_FRAME_SIZE);
    // Each row starts 49 higher than the one before, modulo 256: pixel 80 is 560 + 1 = 561, stored
    // as 49. Swapped or shifted rows therefore show up in the comparison.
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 7 + i / 80);
    auto result = panel.run([&] {
        ssd1320_init();
        ssd1320_draw(frame.data());
        ssd1320_set_contrast(0x42);
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    const auto& m = *panel.model;
    for (int row = 0; row < 160; ++row) {
        for (int col = 0; col < 80; ++col) {
            // The frame covers rows 0 to 79. Rows 80 to 159 must still read zero after the draw.
            const uint8_t want = row < 80 ? frame[row * 80 + col] : 0;
            ASSERT_EQ(m.memory(col, row), want) << row << "," << col;
        }
    }
    EXPECT_EQ(m.contrast(), 0x42);
    EXPECT_TRUE(m.flags().empty());
}

// With the table's settings in force, waits until `fraction` of the next
// frame period has passed since its frame edge.
void into_frame(const sim::Ssd1320Model& m, double fraction) {
    // Two full periods are allowed to pass first, so the position is not measured in a frame begun
    // before the settings took hold.
    const sim::Nanoseconds settled = m.frame_start() + 2 * m.frame_period();
    while (sim::now() < settled)
        kelo_delay_ms(1);
    // The frame edge is read again on each turn. The 1 ms steps can overshoot the wanted point
    // slightly, and a point already passed returns at once.
    while (sim::now() - m.frame_start() < m.frame_period() * fraction)
        kelo_delay_ms(1);
}

// The check behind the service's tear-free writes: a frame written while the
// panel scans the middle of its rows tears.
TEST(Ssd1320Test, DrawStartedMidFrameTears) {
    Panel panel;
    std::vector<uint8_t> frame(SSD1320_FRAME_SIZE, 0x5A);
    auto result = panel.run([&] {
        ssd1320_init();
        into_frame(*panel.model, 1.0 / 3);
        ssd1320_draw(frame.data());
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    EXPECT_EQ(panel.model->tears(), 1u);
}

TEST(Ssd1320Test, DrawBetweenFramesWritesOnlyWhileTheFrameLineIsHigh) {
    Panel panel;
    const std::vector<uint8_t> late(SSD1320_FRAME_SIZE, 0x5A), fresh(SSD1320_FRAME_SIZE, 0xC3);
    // Both start as the opposite of the expected result, so a step that ends early fails the
    // checks below.
    bool late_sent = true, fresh_sent = false;
    auto result = panel.run([&] {
        ssd1320_init();
        into_frame(*panel.model, 1.0 / 3);
        late_sent = ssd1320_draw_between_frames(late.data());
        // Polling the line sleeps until the panel's next frame edge.
        while (!kelo_hal_gpio_read(&gpio_back_display_fr)) {
        }
        fresh_sent = ssd1320_draw_between_frames(fresh.data());
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    const auto& m = *panel.model;
    EXPECT_FALSE(late_sent);
    EXPECT_TRUE(fresh_sent);
    // The two corners hold the second frame's value, which shows that it was written from its
    // first pixel to its last.
    EXPECT_EQ(m.memory(0, 0), 0xC3);
    EXPECT_EQ(m.memory(79, 79), 0xC3);
    EXPECT_EQ(m.tears(), 0u);
    EXPECT_TRUE(m.flags().empty());
}

TEST(Ssd1320Test, InitTableRecords) {
    struct Case {
        std::vector<uint8_t> table;
        const char* crash;  // "" when the walk succeeds
    };
    // A record is an argument count, a command and its arguments; 0xFE is followed by a delay in
    // milliseconds and 0xFF ends the table. The first case thus sends 0xAF, waits 7 ms and sends
    // 0x81 with 0x10. The last three run out of bytes before an end marker: after a whole record,
    // before an argument and before a delay value.
    const std::vector<Case> cases = {
        {{0, 0xAF, 0xFE, 7, 1, 0x81, 0x10, 0xFF}, ""},
        {{16, 0xBE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF},
         "SSD1320 init table: record too long"},
        {{0, 0xAF}, "SSD1320 init table: no end marker"},
        {{1, 0x81}, "SSD1320 init table: no end marker"},
        {{0xFE}, "SSD1320 init table: no end marker"},
    };
    for (const Case& c : cases) {
        // A new panel for each case keeps the commands of one table out of the next check.
        Panel panel;
        auto result =
            panel.run([&] { ssd1320_send_init_sequence(c.table.data(), c.table.size()); });
        if (*c.crash) {
            EXPECT_EQ(result.outcome, sim::Outcome::Crashed);
            EXPECT_NE(hal_test::crash_line(result).find(c.crash), std::string::npos) << result.log;
        } else {
            ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
            EXPECT_EQ(panel.model->commands(), (std::vector<uint8_t>{0xAF, 0x81}));
            EXPECT_EQ(panel.model->contrast(), 0x10);
            EXPECT_GE(panel.took, 7 * sim::kMillisecond);
        }
    }
}

}  // namespace
