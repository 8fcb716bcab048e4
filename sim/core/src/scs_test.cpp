// The System Control Space and DWT registers, driven from the test thread.
#include "sim/scs.h"

#include <gtest/gtest.h>

#include "mmio/mmio.h"
#include "sim/diagnostics.h"
#include "sim/irq.h"
#include "sim/test_support.h"

namespace sim {
namespace {

constexpr uintptr_t kSysTickCtrl = 0xE000E010;
constexpr uintptr_t kSysTickLoad = 0xE000E014;
constexpr uintptr_t kSysTickVal = 0xE000E018;
constexpr uintptr_t kIcsr = 0xE000ED04;
constexpr uintptr_t kAircr = 0xE000ED0C;
constexpr uintptr_t kDhcsr = 0xE000EDF0;
constexpr uintptr_t kDemcr = 0xE000EDFC;
constexpr uintptr_t kDwtCtrl = 0xE0001000;
constexpr uintptr_t kCyccnt = 0xE0001004;

class ScsTest : public ::testing::Test {
  protected:
    void SetUp() override { reset_for_test(); }
};

TEST_F(ScsTest, NvicRegistersSetClearAndReadBack) {
    mmio_write32(0xE000E100 + 4, 1u << 30);  // ISER1: line 62 (USART2)
    EXPECT_TRUE(irq_enabled(62));
    EXPECT_EQ(mmio_read32(0xE000E180 + 4), 1u << 30);  // ICER reads the enables too
    mmio_write32(0xE000E180 + 4, 1u << 30);
    EXPECT_FALSE(irq_enabled(62));
    mmio_write32(0xE000E200 + 4, 1u << 30);  // ISPR
    EXPECT_TRUE(irq_pending(62));
    EXPECT_EQ((mmio_read32(kIcsr) >> 12) & 0x1FF, 16u + 62);  // VECTPENDING
    mmio_write32(0xE000E280 + 4, 1u << 30);                   // ICPR
    EXPECT_FALSE(irq_pending(62));
    // Priority bytes keep the four implemented bits only.
    mmio_write8(0xE000E400 + 62, 0xAB);
    EXPECT_EQ(mmio_read8(0xE000E400 + 62), 0xA0u);
    mmio_write32(0xE000E400 + 60, 0x10203040);
    EXPECT_EQ(mmio_read32(0xE000E400 + 60), 0x10203040u);
    // A clear-pending write does not lose a line that is still held high.
    irq_set_level(5, true);
    mmio_write32(0xE000E280, 1u << 5);
    EXPECT_TRUE(irq_pending(5));
}

TEST_F(ScsTest, SysTickCountsAtTheProcessorClock) {
    set_core_clock_hz(160'000'000);
    mmio_write32(kSysTickLoad, 159'999);  // 1 ms
    mmio_write32(kSysTickVal, 0);
    mmio_write32(kSysTickCtrl, 7);
    Nanoseconds start = now();
    advance_to(start + 250 * kMicrosecond);
    EXPECT_NEAR(mmio_read32(kSysTickVal), 120'000u, 10u);
    EXPECT_EQ(mmio_read32(kSysTickCtrl) & (1u << 16), 0u);
    advance_to(start + kMillisecond);
    EXPECT_TRUE(mmio_read32(kIcsr) & (1u << 26));  // PENDSTSET
    EXPECT_EQ(mmio_read32(kSysTickCtrl) & (1u << 16), 1u << 16);
    EXPECT_EQ(mmio_read32(kSysTickCtrl) & (1u << 16), 0u);  // COUNTFLAG clears on read
    advance_to(start + 10 * kMillisecond + kMicrosecond);
    EXPECT_EQ(systick_take_wraps(), 10u);
    EXPECT_EQ(systick_period(), kMillisecond);
    // The external reference runs at an eighth of the processor clock.
    mmio_write32(kSysTickCtrl, 3);
    EXPECT_EQ(systick_period(), 8 * kMillisecond);
    mmio_write32(kSysTickCtrl, 0);
    EXPECT_EQ(next_event_time(), UINT64_MAX);
}

TEST_F(ScsTest, SysTickHoldSkipsInterruptsButCountsWraps) {
    set_core_clock_hz(160'000'000);
    mmio_write32(kSysTickLoad, 159'999);
    mmio_write32(kSysTickCtrl, 7);
    systick_hold_wraps(50);
    // Enabled one access after time 0; the only event left is the 50th wrap.
    EXPECT_EQ(next_event_time(), 50 * kMillisecond + kBusAccessCost);
    advance_to(20 * kMillisecond);
    systick_hold_wraps(0);
    EXPECT_EQ(systick_take_wraps(), 19u);
    EXPECT_EQ(next_event_time(), 20 * kMillisecond + kBusAccessCost);
}

TEST_F(ScsTest, CycleCounterFollowsDeviceTimeWhenEnabled) {
    set_core_clock_hz(160'000'000);
    advance_by(kMillisecond);
    EXPECT_EQ(mmio_read32(kCyccnt), 0u);  // not enabled yet
    mmio_write32(kDemcr, 1u << 24);       // TRCENA
    mmio_write32(kDwtCtrl, 1);            // CYCCNTENA
    uint32_t a = mmio_read32(kCyccnt);
    advance_by(10 * kMicrosecond);
    uint32_t b = mmio_read32(kCyccnt);
    EXPECT_NEAR(static_cast<double>(b - a), 1604.0, 2.0);  // 10 us plus one access
    mmio_write32(kCyccnt, 0xFFFFFF00u);
    advance_by(2 * kMicrosecond);
    EXPECT_LT(mmio_read32(kCyccnt), 0x200u);  // wraps at 32 bits
}

TEST_F(ScsTest, ProtectedWritesNeedTheirKeys) {
    mmio_write32(kAircr, 0x00000004);  // SYSRESETREQ without VECTKEY: ignored
    EXPECT_FALSE(run_ended());
    EXPECT_EQ(mmio_read32(kAircr) >> 16, 0xFA05u);
    mmio_write32(kAircr, 0x05FA0300);  // PRIGROUP 3
    EXPECT_EQ((mmio_read32(kAircr) >> 8) & 7, 3u);
    // Software cannot attach a debugger.
    mmio_write32(kDhcsr, 0xA05F0001);
    EXPECT_EQ(mmio_read32(kDhcsr) & 1, 0u);
    set_debugger_attached(true);
    EXPECT_EQ(mmio_read32(kDhcsr) & 1, 1u);
    ASSERT_EQ(bus_reports().size(), 1u);
    EXPECT_NE(bus_reports()[0].find("VECTKEY"), std::string::npos);
    EXPECT_THROW(mmio_write32(kAircr, 0x05FA0004), RunEnded);
    EXPECT_EQ(outcome(), Outcome::Reset);
}

TEST_F(ScsTest, MpuRegionsAreSelectedByNumberAndAliases) {
    mmio_write32(0xE000ED98, 2);           // RNR
    mmio_write32(0xE000ED9C, 0x00000011);  // RBAR of region 2
    mmio_write32(0xE000EDA0, 0x000FFFE1);  // RLAR
    mmio_write32(0xE000EDA4, 0x20000001);  // RBAR_A1: region 3
    mmio_write32(0xE000EDC0, 0x0200);      // MAIR0
    mmio_write32(0xE000ED94, 5);           // ENABLE, PRIVDEFENA
    EXPECT_EQ(mpu_ctrl(), 5u);
    EXPECT_EQ(mpu_region(2).rbar, 0x11u);
    EXPECT_EQ(mpu_region(2).rlar, 0x000FFFE1u);
    EXPECT_EQ(mpu_region(3).rbar, 0x20000001u);
    EXPECT_EQ(mpu_region(2).mair0, 0x0200u);
    EXPECT_EQ(mmio_read32(0xE000ED90), 8u << 8);  // TYPE: 8 regions
    mmio_write32(0xE000ED98, 3);
    EXPECT_EQ(mmio_read32(0xE000ED9C), 0x20000001u);
    EXPECT_TRUE(bus_reports().empty());
}

}  // namespace
}  // namespace sim
