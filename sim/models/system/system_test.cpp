/*
 * Drives the system model through memory-mapped accesses, as firmware would, and checks clock
 * switching, backup-domain protection, the state file and board identification. Each test starts
 * from a reset simulator with a default model; tests that need another configuration destroy that
 * model and reset again before building their own.
 */
#include "sim/models/system.h"

#include <gtest/gtest.h>

#include "mmio/mmio.h"
#include "sim/diagnostics.h"
#include "sim/scs.h"
#include "sim/test_support.h"

namespace {

constexpr uint32_t RCC_CR = 0x46020C00, RCC_CFGR1 = 0x46020C1C, RCC_PLL1CFGR = 0x46020C28,
                   RCC_PLL1DIVR = 0x46020C34, RCC_BDCR = 0x46020CF0, PWR_DBPR = 0x46020828;

class SystemModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::reset_for_test();
        model = std::make_unique<sim::SystemModel>();
    }
    std::unique_ptr<sim::SystemModel> model;
};

// PLL1 locks only on a running source; the switch moves the core clock.
TEST_F(SystemModelTest, PllLocksFromHseAndClocksTheCore) {
    // Selects HSE with M = 1, and the next write sets N = 10 and R = 1, so a 16 MHz crystal gives
    // the 160 MHz expected below.
    mmio_write32(RCC_PLL1CFGR, 3 | (3 << 2));
    mmio_write32(RCC_PLL1DIVR, 9);
    mmio_write32(RCC_CR, mmio_read32(RCC_CR) | (1u << 24));
    sim::run_until_idle();
    EXPECT_FALSE(mmio_read32(RCC_CR) & (1u << 25)) << "locked without HSE";
    // PLL1 has to go off first, because the model tries to lock only when PLL1ON changes from 0 to
    // 1.
    mmio_write32(RCC_CR, mmio_read32(RCC_CR) & ~(1u << 24));
    mmio_write32(RCC_CR, mmio_read32(RCC_CR) | (1u << 16));
    sim::advance_by(2 * sim::kMillisecond);
    EXPECT_TRUE(mmio_read32(RCC_CR) & (1u << 17));
    mmio_write32(RCC_CR, mmio_read32(RCC_CR) | (1u << 24));
    // Locking takes device time, so the ready bit is still clear right after the enable.
    EXPECT_FALSE(mmio_read32(RCC_CR) & (1u << 25));
    sim::run_until_idle();
    EXPECT_TRUE(mmio_read32(RCC_CR) & (1u << 25));
    mmio_write32(RCC_CFGR1, 3);
    EXPECT_EQ((mmio_read32(RCC_CFGR1) >> 2) & 3, 3u);
    EXPECT_EQ(sim::core_clock_hz(), 160'000'000u);
    EXPECT_EQ(sim::rcc_sysclk_hz(), 160'000'000u);
}

TEST_F(SystemModelTest, BackupDomainNeedsAccess) {
    mmio_write32(RCC_BDCR, 1);
    EXPECT_EQ(mmio_read32(RCC_BDCR), 0u);
    mmio_write32(0x40036400, 0xB00B0005);
    EXPECT_EQ(mmio_read32(0x40036400), 0u);
    mmio_write32(PWR_DBPR, 1);
    mmio_write32(0x40036400, 0xB00B0005);
    EXPECT_EQ(mmio_read32(0x40036400), 0xB00B0005u);
}

TEST_F(SystemModelTest, StateFileKeepsBackupSram) {
    std::string path = testing::TempDir() + "system_state.bin";
    // A file left from an earlier run would be loaded, so the test starts without one.
    std::remove(path.c_str());
    // The old model must leave the bus before the new one maps the same addresses; plain
    // assignment would build the new one first.
    model.reset();
    sim::reset_for_test();
    sim::SystemConfig config;
    config.state_path = path;
    model = std::make_unique<sim::SystemModel>(config);
    mmio_write32(PWR_DBPR, 1);
    mmio_write32(0x40036400 + 12, 1);
    model->save_state();
    model.reset();
    sim::reset_for_test();
    model = std::make_unique<sim::SystemModel>(config);
    EXPECT_EQ(mmio_read32(0x40036400 + 12), 1u);
    std::remove(path.c_str());
}

TEST_F(SystemModelTest, BoardIdentificationAndFlashSize) {
    model.reset();
    sim::reset_for_test();
    sim::SystemConfig config;
    config.hw_target = 42;
    config.flash_size_kib = 2048;
    model = std::make_unique<sim::SystemModel>(config);
    EXPECT_EQ(mmio_read32(0x0BFA0000) & 0xFF, 42u);
    // The halfword is the low part of 0xFFFF0800, which is 0x0800 = 2048.
    EXPECT_EQ(mmio_read16(0x0BFA07A0), 2048u);
}

}  // namespace
