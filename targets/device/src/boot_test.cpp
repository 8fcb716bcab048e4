// The image boots on the simulated board: from the reset entry through the
// hardware set-up to the six services, with the log on USART6.
#include <gtest/gtest.h>

#include <string>

#include "device_image.h"
#include "mmio/mmio.h"
#include "sim/cpu.h"
#include "sim/image_statics.h"
#include "sim/log_port.h"
#include "sim/models/battery.h"
#include "sim/models/board.h"
#include "sim/models/bq25798.h"
#include "sim/models/sdmmc.h"
#include "sim/run.h"
#include "sim/test_support.h"

extern "C" uint32_t SystemCoreClock;

namespace {

// Boots the whole image for three seconds of device time and checks that it
// reaches the end of start-up; the board's statics are the caller's.
void boot_to_startup_complete() {
    sim::Board board;
    sim::SdmmcModel card_slot;  // no card: the storage service copes
    sim::Battery battery;       // the power service needs its charger
    sim::Bq25798 charger(battery);
    board.i2c().attach(sim::Bq25798::kAddress, &charger);
    sim::RunOptions options;
    options.time_limit = 3 * sim::kSecond;
    sim::Outcome outcome = sim::cpu_run([] { Reset_Handler(); }, options);
    const std::string& log = sim::log_port_contents();
    EXPECT_EQ(outcome, sim::Outcome::TimeLimit) << sim::outcome_detail() << "\n" << log;
    const char* lines[] = {
        "[Vantrel] \x1b[0m\r\n\tFirmware version:\tunknown (RAM)\r\n\tBuild date:\t\t",
        "[Vantrel] \x1b[0mBoot mode 0\r\n",
        "[SvcStartup] \x1b[0mStarting 6 services\r\n",
        "[Vantrel] \x1b[0mStartup complete\r\n",
    };
    size_t position = 0;
    for (const char* line : lines) {
        size_t found = log.find(line, position);
        EXPECT_NE(found, std::string::npos) << line << "\n" << log;
        position = found == std::string::npos ? position : found;
    }
    EXPECT_EQ(log.find("[CRASH]"), std::string::npos) << log;
}

TEST(Boot, ReachesStartupCompleteOnTheLogPort) {
    sim::reset_for_test();
    boot_to_startup_complete();
}

// A boot changes the firmware's statics (the clock set-up moves
// SystemCoreClock, a .data global, off its reset value); a simulated reset
// must return all of them, or a second boot in the same process would start
// from the first one's state.
TEST(Boot, AResetRestoresTheFirmwaresStatics) {
    sim::reset_for_test();
    ASSERT_TRUE(sim::image_statics_as_recorded());
    sim::ImageStatics range = sim::image_statics();
    auto* clock = reinterpret_cast<uint8_t*>(&SystemCoreClock);
    ASSERT_TRUE(clock >= range.start && clock + sizeof SystemCoreClock <= range.start + range.size)
        << "the hardware layer's statics are not in the restored section";
    EXPECT_EQ(SystemCoreClock, 4000000u);

    boot_to_startup_complete();
    EXPECT_EQ(SystemCoreClock, 160000000u);
    EXPECT_FALSE(sim::image_statics_as_recorded());

    sim::reset_for_test();
    EXPECT_TRUE(sim::image_statics_as_recorded());
    EXPECT_EQ(SystemCoreClock, 4000000u);
    // Services, records, heap and kernel start over: the same boot again.
    boot_to_startup_complete();
}

// Addresses and reset values from the STM32U5 reference manual (RM0456) and
// the Armv8-M architecture manual.
constexpr uintptr_t kRccCr = 0x46020C00, kRccCfgr1 = 0x46020C1C, kRccCfgr2 = 0x46020C20,
                    kRccPll1Cfgr = 0x46020C28, kRccPll1Divr = 0x46020C34, kRccCier = 0x46020C50,
                    kCpacr = 0xE000ED88, kVtor = 0xE000ED08;

// The state a previous image leaves when it jumps here: 160 MHz from HSE
// through PLL1, clock interrupts on, FPU closed.
void leave_clocks_running_from_pll1() {
    mmio_set_bits32(kRccCr, 1u << 16);  // HSEON
    while (!(mmio_read32(kRccCr) & (1u << 17))) {
    }
    mmio_write32(kRccPll1Cfgr, 3u | (3u << 2) | (1u << 16));  // HSE, 8-16 MHz, P output
    mmio_write32(kRccPll1Divr, 9u);
    mmio_set_bits32(kRccCr, 1u << 24);  // PLL1ON
    while (!(mmio_read32(kRccCr) & (1u << 25))) {
    }
    mmio_write32(kRccCfgr1, 3u);
    mmio_write32(kRccCfgr2, 8u);
    mmio_write32(kRccCier, 0x1Fu);
    mmio_write32(kCpacr, 0);
}

TEST(SystemInit, ReturnsTheClocksToTheirResetStateAndOpensTheFpu) {
    sim::reset_for_test();
    sim::Board board;
    struct {
        uint32_t cr, cfgr1, cfgr2, pll1cfgr, pll1divr, cier, cpacr, vtor;
    } after{};
    sim::RunOptions options;
    options.time_limit = sim::kSecond;
    sim::Outcome outcome = sim::cpu_run(
        [&after] {
            leave_clocks_running_from_pll1();
            SystemInit();
            after = {mmio_read32(kRccCr),       mmio_read32(kRccCfgr1),    mmio_read32(kRccCfgr2),
                     mmio_read32(kRccPll1Cfgr), mmio_read32(kRccPll1Divr), mmio_read32(kRccCier),
                     mmio_read32(kCpacr),       mmio_read32(kVtor)};
            sim::end_run(sim::Outcome::Reset, "checked");
        },
        options);
    EXPECT_EQ(outcome, sim::Outcome::Reset) << sim::outcome_detail();
    EXPECT_EQ(after.cr & ((1u << 16) | (1u << 17) | (1u << 24) | (1u << 25)), 0u)
        << std::hex << after.cr;
    EXPECT_EQ(after.cr & 5u, 5u) << "MSIS on and ready";
    EXPECT_EQ(after.cfgr1, 0u) << "system clock back on MSIS";
    EXPECT_EQ(after.cfgr2, 0u);
    EXPECT_EQ(after.pll1cfgr, 0u);
    EXPECT_EQ(after.pll1divr, 0x01010280u);
    EXPECT_EQ(after.cier, 0u);
    EXPECT_EQ(after.cpacr, 0xFu << 20);
    EXPECT_EQ(after.vtor,
              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(kelo_vector_table)) & ~0x7Fu);
}

}  // namespace
