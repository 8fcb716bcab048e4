// Event groups, including the deferred set from an interrupt.
#include "event_groups.h"

#include <gtest/gtest.h>

#include "kernel_harness.h"
#include "mmio/mmio.h"
#include "sim/irq.h"

namespace {

using kernel_test::finish;
using kernel_test::note;
using kernel_test::spawn;
using kernel_test::TaskSlot;

EventGroupHandle_t g_group;

void line3_handler() {
    BaseType_t woken = pdFALSE;
    EXPECT_EQ(xEventGroupSetBitsFromISR(g_group, 0x100, &woken), pdPASS);
    portYIELD_FROM_ISR(woken);
}

TEST(EventGroupTest, AnyAllClearAndTimeout) {
    kernel_test::reset();
    kernel_test::set_irq_handler(3, line3_handler);
    static TaskSlot slots[2];
    auto outcome = kernel_test::run(
        [] {
            static StaticEventGroup_t buf;
            g_group = xEventGroupCreateStatic(&buf);
            mmio_write8(0xE000E400 + 3, 10 << 4);
            mmio_write32(0xE000E100, 1u << 3);
            spawn(slots[0], "waiter", 5, [] {
                // All of 0x3, cleared on exit: 0x1 at tick 10, 0x2 at 50.
                EventBits_t bits = xEventGroupWaitBits(g_group, 0x3, pdTRUE, pdTRUE, 100);
                note("all " + std::to_string(bits));
                EXPECT_EQ(xEventGroupGetBits(g_group), 0x4u);  // only the waited bits clear
                // Timed out: the returned bits do not satisfy the wait.
                bits = xEventGroupWaitBits(g_group, 0x8, pdFALSE, pdFALSE, 10);
                note("timeout " + std::to_string(bits));
                // Set from an interrupt, through the timer task.
                bits = xEventGroupWaitBits(g_group, 0x100, pdFALSE, pdFALSE, portMAX_DELAY);
                note("isr " + std::to_string(bits));
                EXPECT_EQ(xEventGroupClearBits(g_group, 0x104), 0x104u);
                EXPECT_EQ(xEventGroupGetBits(g_group), 0u);
                finish();
            });
            spawn(slots[1], "setter", 4, [] {
                vTaskDelay(10);
                EXPECT_EQ(xEventGroupSetBits(g_group, 0x5), 0x5u);  // nobody satisfied yet
                vTaskDelay(40);
                // The waiter ran at once and cleared 0x3.
                EXPECT_EQ(xEventGroupSetBits(g_group, 0x2), 0x4u);
                vTaskDelay(30);
                sim::irq_pulse(3);
                mmio_read32(0xE000E100);
            });
        },
        10 * sim::kSecond);
    EXPECT_EQ(outcome, sim::Outcome::Reset) << sim::outcome_detail();
    EXPECT_EQ(kernel_test::trace(),
              (std::vector<std::string>{"50 all 7", "60 timeout 4", "80 isr 260"}));
}

}  // namespace
