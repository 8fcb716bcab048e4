// Software timers in the timer task.
#include "timers.h"

#include <gtest/gtest.h>

#include "kernel_harness.h"

namespace {

using kernel_test::finish;
using kernel_test::note;
using kernel_test::spawn;
using kernel_test::TaskSlot;

// Shared by all three timers; the name check proves that callbacks run in the timer task.
void on_timer(TimerHandle_t t) {
    EXPECT_STREQ(pcTaskGetName(nullptr), "TimersSrv");
    note(pcTimerGetName(t));
    int* count = static_cast<int*>(pvTimerGetTimerID(t));
    if (count != nullptr && ++*count == 3) {
        // The wait is 0 because this task is the queue's only receiver: blocking on a full queue
        // here would wait for itself.
        EXPECT_EQ(xTimerStop(t, 0), pdPASS);
    }
}

void pended(void* text, uint32_t value) {
    note(static_cast<const char*>(text) + std::to_string(value));
}

TEST(TimerTest, OneShotPeriodicChangeAndPendedCalls) {
    kernel_test::reset();
    static TaskSlot slot;
    static int periodic_count;
    periodic_count = 0;
    auto outcome = kernel_test::run(
        [] {
            static StaticTimer_t once_buf, periodic_buf, late_buf;
            // Started before the scheduler: counts from tick 0.
            TimerHandle_t once =
                xTimerCreateStatic("once", 15, pdFALSE, nullptr, on_timer, &once_buf);
            EXPECT_EQ(xTimerStart(once, 0), pdPASS);
            spawn(slot, "user", 3, [] {
                TimerHandle_t periodic = xTimerCreateStatic("periodic", 10, pdTRUE, &periodic_count,
                                                            on_timer, &periodic_buf);
                TimerHandle_t late =
                    xTimerCreateStatic("late", 100, pdFALSE, nullptr, on_timer, &late_buf);
                EXPECT_EQ(xTimerIsTimerActive(periodic), pdFALSE);
                xTimerStart(periodic, 0);
                xTimerStart(late, 0);
                vTaskDelay(5);
                EXPECT_EQ(xTimerIsTimerActive(periodic), pdTRUE);
                EXPECT_EQ(xTimerChangePeriod(late, 40, 0), pdPASS);  // due at 45 now
                xTimerPendFunctionCall(pended, const_cast<char*>("pended "), 7, 0);
                vTaskDelay(100);
                EXPECT_EQ(xTimerIsTimerActive(periodic), pdFALSE);
                finish();
            });
        },
        10 * sim::kSecond);
    EXPECT_EQ(outcome, sim::Outcome::Reset) << sim::outcome_detail();
    EXPECT_EQ(kernel_test::trace(),
              (std::vector<std::string>{"5 pended 7", "10 periodic", "15 once", "20 periodic",
                                        "30 periodic", "45 late"}));
}

}  // namespace
