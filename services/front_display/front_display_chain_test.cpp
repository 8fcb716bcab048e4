// The whole front chain on the simulated board: driver and scan layers, the
// OCTOSPI, timer and DMA models, and what the LED matrix model shows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "front_display_driver.h"
#include "front_display_scan.h"
#include "front_display_testing.h"
#include "hal_test.h"
#include "kelo/kernel.h"
#include "kelo_hal_clock.h"
#include "kelo_hal_display_power.h"
#include "mmio/mmio.h"
#include "sim/models/display_out.h"
#include "sim/models/led_matrix.h"
#include "sim/models/timer.h"
#include "sim/time.h"

namespace {

using front_display_testing::expected_grey;
using front_display_testing::kH;
using front_display_testing::kW;

std::vector<uint8_t> every_value_frame() {
    std::vector<uint8_t> f(kW * kH * 3);
    for (int i = 0; i < kW * kH; ++i) {
        for (int c = 0; c < 3; ++c)
            f[3 * i + c] = static_cast<uint8_t>(i * 7 + c * 85);
    }
    return f;
}

// Bars as on the updater's screen: a frame, a filled part and a dim background.
std::vector<uint8_t> bar_frame() {
    std::vector<uint8_t> f(kW * kH * 3, 0);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            uint8_t* p = &f[3 * (y * kW + x)];
            bool border = y == 4 || y == 11 || x == 2 || x == 69;
            bool inside = y > 4 && y < 11 && x > 2 && x < 69;
            if (border)
                p[0] = p[1] = p[2] = 255;
            else if (inside && x < 40)
                p[1] = 200;  // green fill
            else if (inside)
                p[2] = 30;  // dim red rest
        }
    }
    return f;
}

struct Chain {
    std::unique_ptr<sim::LedMatrixModel> matrix;
    volatile int completions = 0;
};

Chain* g_run = nullptr;

void on_done(void*) {
    g_run->completions = g_run->completions + 1;
}

hal_test::RunConfig chain_config(Chain& run) {
    hal_test::RunConfig config;
    config.irq_handlers = {{48, TIM5_IRQHandler}};
    config.prepare = [&run](sim::Board&) { run.matrix = std::make_unique<sim::LedMatrixModel>(); };
    return config;
}

// Power, scan and driver as the service starts them.
void start_chain(Chain&, uint8_t brightness) {
    front_display_testing::start_chain(brightness, on_done, nullptr);
}

void send_and_wait(Chain& run, const uint8_t* frame) {
    int before = run.completions;
    front_display_driver_send_frame(frame);
    for (int i = 0; i < 50 && run.completions == before; ++i)
        kelo_delay_ms(1);
    kelo_delay_ms(1);
}

bool dark(const sim::MatrixPicture& p) {
    for (auto& row : p)
        for (auto& led : row)
            for (uint16_t v : led)
                if (v)
                    return false;
    return true;
}

TEST(FrontDisplayChainTest, EveryValueReachesItsOwnLedThroughTheGammaCurve) {
    Chain run;
    g_run = &run;
    std::vector<uint8_t> frame = every_value_frame(), bars = bar_frame();
    sim::MatrixPicture warm{}, full{}, dim{}, bar_picture{};
    uint32_t refresh_after_start = 0;
    int completions_after_warmup = -1;
    auto result = hal_test::run_in_thread(
        [&] {
            start_chain(run, 100);
            refresh_after_start = front_display_driver_refresh_count();
            warm = run.matrix->picture();
            completions_after_warmup = run.completions;
            send_and_wait(run, frame.data());
            full = run.matrix->picture();
            front_display_driver_set_brightness(31);
            send_and_wait(run, frame.data());
            dim = run.matrix->picture();
            send_and_wait(run, bars.data());
            bar_picture = run.matrix->picture();
            kelo_delay_ms(20);  // the viewer looks every 10 ms
        },
        chain_config(run));
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;

    // Warm-up: ten empty frames with VSYNC, output on at the eleventh completion,
    // none of them reported.
    EXPECT_EQ(refresh_after_start, 11u);
    EXPECT_EQ(run.matrix->vsync_count(), 10u);
    EXPECT_EQ(completions_after_warmup, 0);
    EXPECT_TRUE(dark(warm));
    EXPECT_EQ(run.completions, 3);
    EXPECT_EQ(run.matrix->bad_commands(), 0u);

    // The chips hold the configuration the datasheet protocol delivered.
    const uint16_t cfg2[3] = {0x7FFF, 0x73FF, 0x5FFF};
    for (int chip = 0; chip < sim::kLedChips; ++chip) {
        const sim::LedChipState& s = run.matrix->chip(chip);
        EXPECT_EQ(s.cfg[0], 0x1730);
        EXPECT_EQ(s.cfg[1], cfg2[chip % 3]) << chip;
        EXPECT_EQ(s.cfg[2], 0x41F7);
        EXPECT_EQ(s.cfg[3], 0x4001);
        EXPECT_TRUE(s.enabled);
    }

    // Each pixel's bytes 2, 1, 0 are the red, green and blue of its own LED.
    int mismatches = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const uint8_t* px = &frame[3 * (y * kW + x)];
            const uint8_t* bp = &bars[3 * (y * kW + x)];
            for (int colour = 0; colour < 3; ++colour) {
                mismatches += full[y][x][colour] != expected_grey(px[2 - colour], 100);
                mismatches += dim[y][x][colour] != expected_grey(px[2 - colour], 31);
                mismatches += bar_picture[y][x][colour] != expected_grey(bp[2 - colour], 31);
            }
        }
    }
    EXPECT_EQ(mismatches, 0);

    // The viewer's last picture: LEDs as round dots on black, the light as sRGB.
    sim::FrameImage shot = sim::frames_last("front");
    int scale = sim::frames_scale();
    ASSERT_EQ(shot.width, kW * scale);
    auto at = [&](int px, int py, int c) {
        return shot.rgb[(static_cast<size_t>(py) * shot.width + px) * 3 + c];
    };
    int cx = 10 * scale + scale / 2, cy = 7 * scale + scale / 2;  // inside the green fill
    EXPECT_EQ(at(cx, cy, 1), sim::srgb_encode(expected_grey(200, 31) / 65535.0));
    EXPECT_EQ(at(cx, cy, 0), 0);
    EXPECT_EQ(at(10 * scale, 7 * scale, 1), 0);  // the dot's corner stays black
    if (const char* dir = std::getenv("FRONT_DISPLAY_SHOT"))
        sim::png_write(dir, shot);
    EXPECT_EQ(full[0][0][0], expected_grey(frame[2], 100));
    EXPECT_EQ(expected_grey(255, 100), 65535);

    // Every frame after the scan started began loading in the same line of
    // the scan cycle, at the same point of that line.
    sim::Timer& tim5 = hal_test::board().timers().tim5();
    std::vector<std::pair<uint64_t, sim::Nanoseconds>> phases;
    for (sim::Nanoseconds t : run.matrix->burst_starts()) {
        if (tim5.count(t) == 0)
            continue;  // register writes, before the scan ran
        uint64_t line = tim5.count(t);
        phases.emplace_back(line % 24, (t - tim5.time_of(line)) / sim::kMicrosecond);
    }
    ASSERT_EQ(phases.size(), 14u);  // 11 warm-up frames, 3 frames
    for (auto& p : phases)
        EXPECT_EQ(p, phases.front());
}

}  // namespace

namespace {

// A register write whose transfer never ends (the OCTOSPI switched off under
// it) stops the device with its own text instead of hanging.
TEST(FrontDisplayChainTest, StuckRegisterWriteIsFatal) {
    Chain run;
    g_run = &run;
    auto result = hal_test::run_in_thread(
        [&] {
            start_chain(run, 100);
            mmio_write32(0x420D1400u, 0);  // OCTOSPI1 CR: disabled
            const uint16_t off[3] = {0, 0, 0};
            led_driver_write_reg(LedDriverCmdDisOp, off);
        },
        chain_config(run));
    EXPECT_EQ(result.outcome, sim::Outcome::Crashed) << result.detail;
    EXPECT_NE(hal_test::crash_line(result).find("FrontDisplayDriver: register write timed out"),
              std::string::npos)
        << result.log;
}

}  // namespace
