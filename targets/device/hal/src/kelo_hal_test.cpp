/*
 * Checks the hardware layer's modules on a simulated board, from the full bring-up to single rules
 * of the bus, timer, memory, DMA, SAI and random code. Each body runs as a thread through
 * run_in_thread, which ends in Reset when the body completes and in Crashed when a check fails.
 * Values read inside a run go to captured locals and are compared after it. Rules that end in a
 * crash get a run for each case, because a crash ends the run.
 */
#include "kelo_hal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "hal_test.h"
#include "kelo/kelo.h"
#include "kelo/version.h"
#include "mmio/mmio.h"
#include "sim/models/sdmmc.h"
#include "sim/scs.h"

namespace {

using hal_test::run_in_thread;

// Held at file scope because the model is created in `prepare` but has to live through the run
// that follows. The test drops it afterwards.
std::unique_ptr<sim::SdmmcModel> sdmmc;

// The whole bring-up as "Init" runs it, with no card in the slot.
TEST(BringUpTest, RunsEveryStepInOrder) {
    hal_test::RunConfig config;
    config.init_full = true;
    config.prepare = [](sim::Board&) { sdmmc = std::make_unique<sim::SdmmcModel>(); };
    KeloHalRtcDateTime date{};
    uint64_t core_hz = 0;
    auto result = run_in_thread(
        [&] {
            kelo_hal_rtc_get_datetime(&date);
            core_hz = sim::core_clock_hz();
        },
        config);
    sdmmc.reset();
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    // Each entry includes the colour reset that the log prints between the tag and the message, so
    // the match covers the module's name as well as its text.
    const char* steps[] = {
        "[KeloHalOs] \x1b[0mInit OK",        "[MPU] \x1b[0mInit OK",
        "[KeloHalNvm] \x1b[0mInit OK",       "[KeloHalRtc] \x1b[0mInit OK",
        "[KeloHalInterrupt] \x1b[0mInit OK", "[KeloHalSpi] \x1b[0mInit OK",
        "[KeloHalI2c] \x1b[0mInit OK",       "[KeloHalSAI] \x1b[0mmckdiv: 14, real_freq: 446428",
        "[KeloHalSAI] \x1b[0merror: 1.23%",  "[KeloHalSAI] \x1b[0mkelo_hal_sai_init done"};
    size_t at = 0;
    for (const char* step : steps) {
        // The search resumes at the previous hit, so a step that was logged too early is not found
        // and counts as missing.
        size_t found = result.log.find(step, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n"
                                            << result.log;
        at = found;
    }
    EXPECT_EQ(core_hz, 160000000u);
    EXPECT_EQ(date.year, 2025);
    EXPECT_EQ(date.month, 1);
    EXPECT_EQ(date.day, 1);
    // 1 January 2025 was a Wednesday, day 3 with Monday as 1.
    EXPECT_EQ(date.weekday, 3);
    EXPECT_FALSE(mmio_read32(0x40022040) & (1u << 28));  // PA15 pull-up off
}

// Boot mode and the debug flag live in backup SRAM and survive a reset of the
// run when the same state file is given; a record of another layout is reset.
TEST(NvmTest, RetainedStateAcrossRuns) {
    std::string path = testing::TempDir() + "kelo_hal_nvm_state.bin";
    // A file left by an earlier execution would supply its own boot mode, and the first run
    // expects the default.
    std::remove(path.c_str());
    hal_test::RunConfig config;
    config.board.system.state_path = path;

    int first_mode = -1;
    auto first = run_in_thread(
        [&] {
            first_mode = kelo_hal_nvm_get_boot_mode();
            kelo_hal_nvm_set_boot_mode(KeloHalNvmBootModeUpdate);
            kelo_hal_nvm_set_flag(KeloHalNvmFlagDebug, true);
            kelo_hal_power_reset();
        },
        config);
    EXPECT_EQ(first.outcome, sim::Outcome::Reset);
    // The run must have ended through kelo_hal_power_reset. A body that simply returned would also
    // give Reset, but with the detail "test done".
    EXPECT_NE(first.detail, "test done");
    EXPECT_EQ(first_mode, KeloHalNvmBootModeNormal);

    int second_mode = -1;
    KeloLogLevel level = 0;
    uint32_t dbgmcu = 0;
    auto second = run_in_thread(
        [&] {
            second_mode = kelo_hal_nvm_get_boot_mode();
            // The first run set only the debug flag, not a log level. Finding the debug level here
            // shows that the flag was applied during start-up, before this body ran.
            level = kelo_log_get_level();
            dbgmcu = mmio_read32(0xE0044004);
        },
        config);
    ASSERT_EQ(second.outcome, sim::Outcome::Reset) << second.detail;
    EXPECT_EQ(second_mode, KeloHalNvmBootModeUpdate);
    EXPECT_EQ(level, KeloLogLevelDebug);
    // Compared with the mask itself, so one of the two bits alone is not enough.
    EXPECT_EQ(dbgmcu & 0x6u, 0x6u);

    // Version 2 of the record: not ours, back to the default.
    {
        // Opening for both input and output keeps the file's contents, where output alone would
        // truncate it. Only the four bytes at offset 4 change. The stored mode and flag still hold
        // the earlier values, so defaults in the third run prove that the record was rejected.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(4);
        const char two[4] = {2, 0, 0, 0};
        f.write(two, 4);
    }
    int third_mode = -1;
    // Starts as the opposite of the expected value, so a body that never ran cannot pass.
    bool debug = true;
    auto third = run_in_thread(
        [&] {
            third_mode = kelo_hal_nvm_get_boot_mode();
            debug = kelo_hal_nvm_is_flag_set(KeloHalNvmFlagDebug);
        },
        config);
    ASSERT_EQ(third.outcome, sim::Outcome::Reset) << third.detail;
    EXPECT_EQ(third_mode, KeloHalNvmBootModeNormal);
    EXPECT_FALSE(debug);
    std::remove(path.c_str());
}

// Runs the same image on the board it was built for and on one with the next target number, where
// % 256 wraps 255 to 0.
TEST(VersionTest, ImageBelongsOnlyToItsBoard) {
    uint8_t built_for = version_get_target(version_get());
    for (int board_target : {static_cast<int>(built_for), (built_for + 1) % 256}) {
        hal_test::RunConfig config;
        config.board.system.hw_target = static_cast<uint8_t>(board_target);
        bool belongs = false;
        uint8_t hw = 0;
        auto result = run_in_thread(
            [&] {
                belongs = kelo_hal_version_do_i_belong_here();
                hw = kelo_hal_version_get_hw_target();
            },
            config);
        ASSERT_EQ(result.outcome, sim::Outcome::Reset);
        EXPECT_EQ(belongs, board_target == built_for) << board_target;
        // Expected on both boards: the function reports the image's target, not the number the
        // board was given.
        EXPECT_EQ(hw, built_for);
    }
}

// A second enable without a disable between is fatal on APB but accepted on AHB. The SPI driver
// depends on the third case, since each acquire enables SPI1 again after the last release disabled
// it. An id outside the known range is fatal, while a group marker is accepted.
TEST(BusTest, EnableRules) {
    struct Case {
        const char* name;
        std::function<void()> body;
        bool crashes;
    };
    const Case cases[] = {
        {"APB twice",
         [] {
             kelo_hal_bus_enable(KeloHalBusUSART2);
             kelo_hal_bus_enable(KeloHalBusUSART2);
         },
         true},
        {"AHB twice",
         [] {
             kelo_hal_bus_enable(KeloHalBusRNG);
             kelo_hal_bus_enable(KeloHalBusRNG);
         },
         false},
        {"APB after disable",
         [] {
             kelo_hal_bus_enable(KeloHalBusSPI1);
             kelo_hal_bus_disable(KeloHalBusSPI1);
             kelo_hal_bus_enable(KeloHalBusSPI1);
         },
         false},
        {"id 100", [] { kelo_hal_bus_enable((KeloHalBus)100); }, true},
        {"group marker", [] { kelo_hal_bus_enable(KeloHalBusAPB1_GRP1); }, false},
    };
    for (const Case& c : cases) {
        auto result = run_in_thread(c.body);
        EXPECT_EQ(result.outcome, c.crashes ? sim::Outcome::Crashed : sim::Outcome::Reset)
            << c.name;
    }
}

TEST(CortexTest, TimerRangeAt160MHz) {
    // The timer counts core cycles in 32 bits, 160 to the microsecond. 26843545 us make 4294967200
    // cycles, just below 2^32 = 4294967296, and one microsecond more makes 4294967360, which no
    // longer fits.
    for (uint32_t us : {26843545u, 26843546u}) {
        auto result = run_in_thread([us] {
            kelo_hal_clock_init();
            (void)kelo_hal_cortex_timer_get(us);
        });
        EXPECT_EQ(result.outcome, us == 26843545u ? sim::Outcome::Reset : sim::Outcome::Crashed)
            << us;
    }
}

TEST(MemoryTest, OnlyRegionZero) {
    EXPECT_EQ(run_in_thread([] { (void)kelo_hal_memory_get_region(0); }).outcome,
              sim::Outcome::Reset);
    EXPECT_EQ(run_in_thread([] { (void)kelo_hal_memory_get_region(1); }).outcome,
              sim::Outcome::Crashed);
}

// Channels are handed out from the highest number down, and 0 is a valid one. An empty pool
// returns false and does not crash, so the caller has to look at the result.
TEST(DmaTest, PoolHandsOutElevenDownToZero) {
    std::vector<int> got;
    bool thirteenth = true;
    auto result = run_in_thread([&] {
        for (int i = 0; i < 12; ++i) {
            uint8_t ch = 0xFF;
            EXPECT_TRUE(kelo_hal_dma_allocate_gpdma_channel(&ch));
            got.push_back(ch);
        }
        uint8_t ch;
        thirteenth = kelo_hal_dma_allocate_gpdma_channel(&ch);
        // With the other channels still taken, the freed one is the only one the next call can
        // return.
        kelo_hal_dma_free_gpdma_channel(10);
        EXPECT_TRUE(kelo_hal_dma_allocate_gpdma_channel(&ch));
        EXPECT_EQ(ch, 10);
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail;
    EXPECT_EQ(got, (std::vector<int>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_FALSE(thirteenth);
}

// A block that never disables: false after the log line, no channel taken.
TEST(SaiTest, StuckBlockFailsWithoutTakingAChannel) {
    hal_test::RunConfig config;
    config.prepare = [](sim::Board& b) { b.sai().set_enable_stuck(true); };
    bool ok = true;
    uint8_t next = 0;
    auto result = run_in_thread(
        [&] {
            kelo_hal_clock_init();
            ok = kelo_hal_sai_init();
            // Probes the pool after the failed init. The first channel handed out is 11, so
            // getting 11 here shows that kelo_hal_sai_init kept none.
            kelo_hal_dma_allocate_gpdma_channel(&next);
        },
        config);
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail;
    EXPECT_FALSE(ok);
    EXPECT_NE(result.log.find("[KeloHalSAI] \x1b[0mkelo_hal_sai_disable failed"), std::string::npos)
        << result.log;
    EXPECT_EQ(next, 11);
}

// Raises one error flag at a time on the channel that SAI uses and expects the matching message.
TEST(SaiTest, DmaErrorFlagsAreFatal) {
    struct Case {
        uint32_t flag;
        const char* crash;
    };
    for (Case c : {Case{1u << 14, "SAI DMA trigger overrun"},
                   Case{1u << 12, "SAI DMA user setting error Hi"},
                   Case{1u << 11, "SAI DMA user setting error Lo"},
                   Case{1u << 10, "SAI DMA data transfer error"}}) {
        auto result = run_in_thread([&] {
            kelo_hal_clock_init();
            kelo_hal_sai_init();
            // Channel 11 is the first the pool hands out, so it is the one that kelo_hal_sai_init
            // took. The delay after it gives the interrupt time to run before the body ends.
            hal_test::board().gpdma().raise_flags(11, c.flag);
            kelo_delay_ms(1);
        });
        EXPECT_EQ(result.outcome, sim::Outcome::Crashed);
        // The whole line is compared, which also shows that the crash came from that channel's
        // interrupt and not from the thread.
        EXPECT_EQ(hal_test::crash_line(result),
                  std::string("[CRASH][ISR GPDMA1_Channel11] ") + c.crash);
    }
}

TEST(RandomTest, WordsFromTheGeneratorSurviveASeedError) {
    uint32_t a = 0, b = 0;
    auto result = run_in_thread([&] {
        kelo_hal_random_init();
        a = kelo_hal_random_get();
        // Injected between the two reads, so the second has to get past the error. A repeat of the
        // old word would make `a` and `b` equal.
        hal_test::board().system().rng_seed_error();
        b = kelo_hal_random_get();
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail;
    EXPECT_NE(a, b);
}

}  // namespace
