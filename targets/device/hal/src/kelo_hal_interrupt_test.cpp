#include "kelo_hal_interrupt.h"

#include <gtest/gtest.h>

#include "hal_test.h"
#include "kelo/kelo.h"
#include "mmio/mmio.h"
#include "sim/irq.h"
#include "sim/scs.h"

namespace {

using hal_test::run_in_thread;

int calls = 0;
void count(void*) {
    calls++;
}

uint8_t nvic_priority(int line) {
    return mmio_read8(0xE000E400 + line) >> 4;
}

TEST(InterruptTest, RegistrationSetsPriorityAndEnablesTheLine) {
    uint8_t normal = 0, high = 0, before_kernel = 0;
    bool enabled = false;
    hal_test::RunConfig config;
    config.before_kernel = [&] {
        kelo_hal_interrupt_set_isr(KeloHalInterruptIdUart4, count, nullptr);
        before_kernel = nvic_priority(64);
    };
    auto result = run_in_thread(
        [&] {
            calls = 0;
            kelo_hal_interrupt_set_isr(KeloHalInterruptIdUsart2, count, nullptr);
            normal = nvic_priority(62);
            kelo_hal_interrupt_set_isr_ex(KeloHalInterruptIdUsart1, KeloHalInterruptPriorityHigh,
                                          count, nullptr);
            high = nvic_priority(61);
            enabled = sim::irq_enabled(62);
            sim::irq_pulse(62);
            kelo_delay_ms(1);
        },
        config);
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    EXPECT_EQ(before_kernel, 4);
    EXPECT_EQ(normal, 10);
    EXPECT_EQ(high, 9);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(calls, 1);
}

// A removed callback is never reached by an interrupt left pending.
TEST(InterruptTest, RemovedCallbackIsNotCalled) {
    auto result = run_in_thread([&] {
        calls = 0;
        kelo_hal_interrupt_set_isr(KeloHalInterruptIdUsart2, count, nullptr);
        // The critical section keeps the first pulse pending until the callback has been removed.
        // The second pulse, after the exit, covers a fresh interrupt on the removed line.
        KELO_CRITICAL_ENTER();
        sim::irq_pulse(62);
        kelo_hal_interrupt_set_isr(KeloHalInterruptIdUsart2, nullptr, nullptr);
        KELO_CRITICAL_EXIT();
        sim::irq_pulse(62);
        kelo_delay_ms(1);
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    EXPECT_EQ(calls, 0);
}

TEST(InterruptTest, MisuseIsFatal) {
    struct Case {
        const char* name;
        std::function<void()> body;
        const char* crash;
    };
    const Case cases[] = {
        {"second registration",
         [] {
             kelo_hal_interrupt_set_isr(KeloHalInterruptIdUsart2, count, nullptr);
             kelo_hal_interrupt_set_isr(KeloHalInterruptIdUsart2, count, nullptr);
         },
         "[CRASH][Test] kelo_check failed"},
        {"index 38", [] { kelo_hal_interrupt_set_isr((KeloHalInterruptId)38, count, nullptr); },
         "[CRASH][Test] kelo_check failed"},
        {"priority 4",
         [] {
             kelo_hal_interrupt_set_isr_ex(KeloHalInterruptIdUsart2, (KeloHalInterruptPriority)4,
                                           count, nullptr);
         },
         "[CRASH][Test] kelo_check failed"},
        {"enabled line without a callback",
         [] {
             mmio_write32(0xE000E100 + 4 * (62 / 32), 1u << (62 % 32));
             sim::irq_pulse(62);
             kelo_delay_ms(1);
         },
         "[CRASH][ISR USART2] kelo_check failed"},
    };
    for (const Case& c : cases) {
        auto result = run_in_thread(c.body);
        EXPECT_EQ(result.outcome, sim::Outcome::Crashed) << c.name;
        EXPECT_EQ(hal_test::crash_line(result), c.crash) << c.name;
    }
}

TEST(InterruptTest, ExceptionNames) {
    struct Case {
        uint8_t number;
        const char* name;
    };
    for (Case c :
         {Case{2, "NMI"}, Case{3, "HardFault"}, Case{4, "MemMgmt"}, Case{6, "UsageFault"},
          Case{7, nullptr}, Case{13, nullptr}, Case{15, "SysTick"}, Case{16, "WWDG"},
          Case{45, "GPDMA1_Channel0"}, Case{78, "USART2"}, Case{122, "UCPD1"}, Case{142, "USART6"},
          Case{147, "HSPI1"}, Case{148, nullptr}, Case{255, nullptr}}) {
        const char* got = kelo_hal_interrupt_get_name(c.number);
        if (c.name == nullptr) {
            EXPECT_EQ(got, nullptr) << int(c.number);
        } else {
            ASSERT_NE(got, nullptr) << int(c.number);
            EXPECT_STREQ(got, c.name);
        }
    }
}

TEST(InterruptTest, HseClockFailureResetsTheSystem) {
    auto result = run_in_thread([] { hal_test::board().system().fail_hse(); });
    EXPECT_EQ(result.outcome, sim::Outcome::Reset);
    // Any other detail shows that the reset came from the failure handling and not from the body
    // reaching its end.
    EXPECT_NE(result.detail, "test done");
    // The flag is cleared before the reset, so the next boot does not see it.
    EXPECT_EQ(mmio_read32(0x46020C54) & (1u << 10), 0u);
}

TEST(InterruptTest, FloatingPointExceptionCrashes) {
    // Start-up enables the line with every exception cause masked, so only a
    // cause someone unmasks reaches the handler.
    auto result = run_in_thread([] {
        kelo_hal_interrupt_init();
        sim::irq_pulse(95);
        kelo_delay_ms(1);
    });
    EXPECT_EQ(result.outcome, sim::Outcome::Crashed);
    EXPECT_EQ(hal_test::crash_line(result), "[CRASH][ISR FPU] FpuFault");
}

// An NMI whose source the handler cannot clear would be taken again at once,
// for ever: it ends in the crash report instead of returning.
TEST(InterruptTest, UnknownNmiEndsInTheCrashReport) {
    auto result = run_in_thread([] { sim::raise_exception(2); });
    EXPECT_EQ(result.outcome, sim::Outcome::Crashed);
    EXPECT_EQ(hal_test::crash_line(result), "[CRASH][ISR NMI] NMI: unknown source");
}

TEST(InterruptTest, LseFailureWithTheCrystalRunningRearmsTheMonitor) {
    bool rearmed = false;
    auto result = run_in_thread([&] {
        kelo_hal_interrupt_init();
        mmio_write32(0x46020828, 1);  // backup-domain access
        // Arms the monitor bit that the body reads back after the failure, to see whether it has
        // been set again.
        mmio_write32(0x46020CF0, mmio_read32(0x46020CF0) | (1u << 5));
        hal_test::board().system().fail_lse(false);
        kelo_delay_ms(1);
        rearmed = mmio_read32(0x46020CF0) & (1u << 5);
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    EXPECT_EQ(result.detail, "test done");
    EXPECT_TRUE(rearmed);
}

TEST(InterruptTest, LseFailureWithTheCrystalStoppedResets) {
    auto result = run_in_thread([&] {
        kelo_hal_interrupt_init();
        mmio_write32(0x46020828, 1);
        mmio_write32(0x46020CF0, mmio_read32(0x46020CF0) | (1u << 5));
        // Here the failure also stops the crystal, so the run has to reset before the body can
        // finish.
        hal_test::board().system().fail_lse(true);
        kelo_delay_ms(1);
    });
    EXPECT_EQ(result.outcome, sim::Outcome::Reset);
    EXPECT_NE(result.detail, "test done");
}

}  // namespace
