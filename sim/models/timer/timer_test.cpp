#include "sim/models/timer.h"

#include <gtest/gtest.h>

#include "mmio/mmio.h"
#include "sim/scs.h"
#include "sim/test_support.h"

namespace {

// RM0456 TIMx register bits used here.
constexpr uint32_t kTim5 = 0x40000C00, kTim8 = 0x40013400;
constexpr uint32_t CR1 = 0x00, CR2 = 0x04, DIER = 0x0C, SR = 0x10, EGR = 0x14, CNT = 0x24,
                   PSC = 0x28, ARR = 0x2C, RCR = 0x30, CCR1 = 0x34;
constexpr uint32_t CEN = 1, OPM = 8, UG = 1, CC1IF = 2, CC1IE = 2, UIF = 1, MMS_UPDATE = 2u << 4;
constexpr int kTim5Irq = 48;

class TimerModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::reset_for_test();
        sim::set_core_clock_hz(160'000'000);
        gpdma = std::make_unique<sim::GpdmaModel>();
        timers = std::make_unique<sim::TimerModel>();
    }
    // The scan timer: 10 MHz counter, a period of 180 counts (18 µs).
    void scan_timer() {
        mmio_write32(kTim5 + PSC, 15);
        mmio_write32(kTim5 + ARR, 179);
        mmio_write32(kTim5 + CCR1, 170);
        mmio_write32(kTim5 + EGR, UG);
        mmio_write32(kTim5 + SR, 0);
        mmio_write32(kTim5 + CR2, MMS_UPDATE);
    }
    std::unique_ptr<sim::GpdmaModel> gpdma;
    std::unique_ptr<sim::TimerModel> timers;
};

TEST_F(TimerModelTest, CountsFromDeviceTimeAndTriggersEveryPeriod) {
    scan_timer();
    sim::Timer& t = timers->tim5();
    mmio_write32(kTim5 + CR1, CEN);
    sim::Nanoseconds start = sim::now();
    EXPECT_EQ(t.period(), 18 * sim::kMicrosecond);
    sim::advance_to(start + 5 * sim::kMicrosecond);
    EXPECT_EQ(mmio_read32(kTim5 + CNT), 50u);
    sim::Nanoseconds first = t.time_of(1);
    EXPECT_NEAR(static_cast<double>(first - start), 18'000.0, 50.0);
    EXPECT_EQ(t.count(first - 1), 0u);
    EXPECT_EQ(t.count(first), 1u);
    EXPECT_EQ(t.time_of(1000), first + 999 * 18 * sim::kMicrosecond);
    sim::advance_to(start + 40 * sim::kMicrosecond);
    EXPECT_EQ(mmio_read32(kTim5 + SR) & (UIF | CC1IF), UIF | CC1IF);
}

TEST_F(TimerModelTest, CompareInterruptComesAtTheCompareCountOnlyWhenEnabled) {
    scan_timer();
    sim::Nanoseconds start = sim::now();
    mmio_write32(kTim5 + CR1, CEN);
    sim::advance_to(start + 100 * sim::kMicrosecond);
    EXPECT_FALSE(sim::irq_pending(kTim5Irq));  // flags set, interrupt not enabled
    mmio_write32(kTim5 + SR, ~CC1IF);
    mmio_write32(kTim5 + DIER, CC1IE);
    // Count 170 of the line that started at 90 µs comes at 107 µs.
    sim::advance_to(start + 107 * sim::kMicrosecond - 1);
    EXPECT_FALSE(mmio_read32(kTim5 + SR) & CC1IF);
    sim::advance_to(start + 107 * sim::kMicrosecond);
    EXPECT_TRUE(mmio_read32(kTim5 + SR) & CC1IF);
    EXPECT_TRUE(sim::irq_pending(kTim5Irq));
}

TEST_F(TimerModelTest, PrescalerWaitsForAnUpdateEvent) {
    // Written while stopped without UG: the first period still runs at the old (reset) prescaler.
    mmio_write32(kTim5 + ARR, 159);
    mmio_write32(kTim5 + PSC, 9);
    mmio_write32(kTim5 + CR1, CEN);
    sim::Nanoseconds start = sim::now();  // register accesses take a few ns each
    sim::advance_to(start + 500);         // about 80 counts at 160 MHz
    EXPECT_NEAR(mmio_read32(kTim5 + CNT), 80.0, 5.0);
    sim::advance_to(start + 1000 + 625);  // first update at 1 µs, then 16 MHz counts
    EXPECT_NEAR(mmio_read32(kTim5 + CNT), 10.0, 1.0);
}

TEST_F(TimerModelTest, OnePulseWithRepetitionStopsAfterItsPeriods) {
    mmio_write32(kTim8 + PSC, 9);
    mmio_write32(kTim8 + ARR, 1);
    mmio_write32(kTim8 + RCR, 137);
    mmio_write32(kTim8 + EGR, UG);
    mmio_write32(kTim8 + SR, 0);
    mmio_write32(kTim8 + CR1, OPM | CEN);
    sim::Nanoseconds start = sim::now();
    sim::advance_to(start + 17 * sim::kMicrosecond);
    EXPECT_TRUE(mmio_read32(kTim8 + CR1) & CEN);
    // 138 periods of 2 counts at 16 MHz: 17.25 µs.
    sim::advance_to(start + 17260);
    EXPECT_FALSE(mmio_read32(kTim8 + CR1) & CEN);
    EXPECT_TRUE(mmio_read32(kTim8 + SR) & UIF);
}

}  // namespace
