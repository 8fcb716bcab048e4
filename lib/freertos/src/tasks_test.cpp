// The kernel on the simulated CPU: scheduling, time, the tick and the
// interrupt path. Scenarios record a trace of (tick, event) and compare.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "kernel_harness.h"
#include "mmio/mmio.h"
#include "semphr.h"
#include "sim/irq.h"
#include "sim/test_support.h"
#include "task.h"
#include "timers.h"

namespace {

using kernel_test::note;
using kernel_test::spawn;
using kernel_test::TaskSlot;

class KernelTest : public ::testing::Test {
  protected:
    void SetUp() override { kernel_test::reset(); }
    // Bound once at construction, before SetUp, so it relies on reset keeping the same vector
    // object and changing only its contents.
    std::vector<std::string>& g_trace = kernel_test::trace();
    // Task storage must outlive the run; as a member it lasts until the test body has finished its
    // checks.
    TaskSlot slots[4];
};

TEST_F(KernelTest, HigherPriorityRunsFirstAndEqualsShareTheTick) {
    auto outcome = kernel_test::run(
        [&] {
            spawn(slots[0], "low", 3, [] {
                note("low starts");
                // Creating a more urgent task hands it the CPU at once.
                static TaskSlot high;
                // This body captures nothing and so can't reach the fixture's slots; the static
                // slot also keeps the new task's storage off the creator's stack.
                spawn(high, "high", 5, [] { note("high runs"); });
                note("low continues");
                // Blocking here is what lets the two priority 2 tasks run at all. Each needs three
                // tick changes, which fit well within 20 ticks.
                vTaskDelay(20);
                kernel_test::finish();
            });
            // Two busy tasks of equal priority alternate on the tick.
            spawn(slots[1], "a", 2, [] {
                for (int i = 0; i < 3; ++i) {
                    TickType_t t = xTaskGetTickCount();
                    // Spins without blocking, so the task stays ready and only the tick can take
                    // the CPU from it.
                    while (xTaskGetTickCount() == t) {
                    }
                    note("a");
                }
                vTaskSuspend(nullptr);
            });
            spawn(slots[2], "b", 2, [] {
                for (int i = 0; i < 3; ++i) {
                    TickType_t t = xTaskGetTickCount();
                    while (xTaskGetTickCount() == t) {
                    }
                    note("b");
                }
                vTaskSuspend(nullptr);
            });
        },
        10 * sim::kSecond);
    EXPECT_EQ(outcome, sim::Outcome::Reset) << sim::outcome_detail();
    ASSERT_GE(g_trace.size(), 3u);
    EXPECT_EQ(g_trace[0], "0 low starts");
    EXPECT_EQ(g_trace[1], "0 high runs");
    EXPECT_EQ(g_trace[2], "0 low continues");
    int a = 0, b = 0;
    for (const auto& line : g_trace) {
        // The leading space ties the match to the whole event text after the tick number, so a
        // longer event ending in the same letter isn't counted.
        a += line.ends_with(" a");
        b += line.ends_with(" b");
    }
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 3);
}

TEST_F(KernelTest, DelaysFollowDeviceTimeAndLongIdleIsCheap) {
    auto outcome = kernel_test::run(
        [&] {
            spawn(slots[0], "sleeper", 4, [] {
                vTaskDelay(10);
                note("after 10");
                TickType_t last = xTaskGetTickCount();
                xTaskDelayUntil(&last, 20);
                note("until +20");
                vTaskDelay(pdMS_TO_TICKS(3600 * 1000));  // an hour of idle device time
                note("an hour later");
                kernel_test::finish();
            });
        },
        2 * 3600 * sim::kSecond);
    EXPECT_EQ(outcome, sim::Outcome::Reset) << sim::outcome_detail();
    EXPECT_EQ(g_trace,
              (std::vector<std::string>{"10 after 10", "30 until +20", "3600030 an hour later"}));
    // Tick n falls at n milliseconds of device time (the core runs at 160 MHz here).
    EXPECT_GE(sim::now(), 3600030 * sim::kMillisecond);
    EXPECT_LT(sim::now(), 3600031 * sim::kMillisecond);
}

TEST_F(KernelTest, NotificationIndexesAndFlagWaits) {
    static TaskHandle_t waiter;
    auto outcome = kernel_test::run(
        [&] {
            waiter = spawn(slots[0], "waiter", 5, [] {
                uint32_t value = 0;
                // Index 1 collects flag bits; nothing arrives within 5 ticks.
                EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0, 0, &value, 5), pdFALSE);
                note("timeout");
                uint32_t seen = 0;
                while ((seen & 0x3) != 0x3) {
                    EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0, 0x3, &value, portMAX_DELAY), pdTRUE);
                    seen |= value;
                    note("flags " + std::to_string(value));
                }
                EXPECT_EQ(ulTaskNotifyValueClearIndexed(nullptr, 1, 0), 0u);
                // Index 2 counts.
                EXPECT_EQ(ulTaskNotifyTakeIndexed(2, pdFALSE, portMAX_DELAY), 2u);
                EXPECT_EQ(ulTaskNotifyTakeIndexed(2, pdTRUE, 0), 1u);
                note("counted");
                kernel_test::finish();
            });
            spawn(slots[1], "setter", 4, [] {
                vTaskDelay(10);
                xTaskNotifyIndexed(waiter, 1, 0x1, eSetBits);
                vTaskDelay(40);
                // Counted while the waiter waits on another index: no wake-up.
                xTaskNotifyGiveIndexed(waiter, 2);
                xTaskNotifyGiveIndexed(waiter, 2);
                xTaskNotifyIndexed(waiter, 1, 0x2, eSetBits);
                EXPECT_EQ(xTaskNotifyIndexed(waiter, 0, 7, eSetValueWithoutOverwrite), pdPASS);
                EXPECT_EQ(xTaskNotifyIndexed(waiter, 0, 8, eSetValueWithoutOverwrite), pdFAIL);
            });
        },
        10 * sim::kSecond);
    EXPECT_EQ(outcome, sim::Outcome::Reset) << sim::outcome_detail();
    EXPECT_EQ(g_trace,
              (std::vector<std::string>{"5 timeout", "10 flags 1", "50 flags 2", "50 counted"}));
}

// ---- Interrupts ----------------------------------------------------------

SemaphoreHandle_t g_sem;
// Outlives a single test, so the interrupt test zeroes it before its run.
int g_isr_runs;

void line7_handler() {
    ++g_isr_runs;
    EXPECT_EQ(cpu_get_ipsr(), 16u + 7);
    BaseType_t woken = pdFALSE;
    xSemaphoreGiveFromISR(g_sem, &woken);
    // woken becomes pdTRUE when the give readies a task more urgent than the interrupted one.
    // Without this request the switch would wait for a later scheduling point.
    portYIELD_FROM_ISR(woken);
}

constexpr uintptr_t kIser0 = 0xE000E100;
constexpr uintptr_t kIpr = 0xE000E400;

TEST_F(KernelTest, InterruptWakesATaskThatPreemptsAtOnce) {
    kernel_test::set_irq_handler(7, line7_handler);
    g_isr_runs = 0;
    auto outcome = kernel_test::run(
        [&] {
            static StaticSemaphore_t sem_buf;
            // The semaphore must exist before the line is enabled below, since the handler gives
            // it unconditionally.
            g_sem = xSemaphoreCreateBinaryStatic(&sem_buf);
            // One priority byte per line, with the level in the upper four bits: 10 << 4 is 0xA0.
            // The level must be one that a critical section masks, because the handler calls the
            // kernel; a more urgent level would also break the masked check further down.
            mmio_write8(kIpr + 7, 10 << 4);
            mmio_write32(kIser0, 1u << 7);
            spawn(slots[0], "handler", 10, [] {
                for (int i = 0; i < 2; ++i) {
                    xSemaphoreTake(g_sem, portMAX_DELAY);
                    note("woken");
                }
                // Masked at the kernel's ceiling, the line waits for the unmask.
                taskENTER_CRITICAL();
                sim::irq_pulse(7);
                mmio_read32(kIser0);  // a preemption point
                // Still 2, from the pulses at 2 and 5 ms: the third one is pending but held back.
                // Leaving the critical section lets it in before the next statement, hence 3.
                EXPECT_EQ(g_isr_runs, 2);
                taskEXIT_CRITICAL();
                EXPECT_EQ(g_isr_runs, 3);
                kernel_test::finish();
            });
            spawn(slots[1], "busy", 1, [] {
                // A model pulses the line twice, 3 ms apart.
                sim::schedule_in(2 * sim::kMillisecond, [] { sim::irq_pulse(7); });
                sim::schedule_in(5 * sim::kMillisecond, [] { sim::irq_pulse(7); });
                for (;;) {
                    // Pushed without a tick prefix. When the other task notes a wake-up, the last
                    // entry is no longer this one, so the inner loop ends and a new entry goes in.
                    kernel_test::trace().push_back("busy");
                    while (kernel_test::trace().back() == "busy" && xTaskGetTickCount() < 100) {
                    }
                }
            });
        },
        10 * sim::kSecond);
    EXPECT_EQ(outcome, sim::Outcome::Reset) << sim::outcome_detail();
    std::vector<std::string> woken;
    for (const auto& line : g_trace) {
        // The trace also holds the busy task's entries, so only the wake-ups are picked out; their
        // ticks match the 2 and 5 ms pulses.
        if (line.ends_with("woken")) {
            woken.push_back(line);
        }
    }
    EXPECT_EQ(woken, (std::vector<std::string>{"2 woken", "5 woken"}));
}

TEST_F(KernelTest, TaskControlAndQueries) {
    static TaskHandle_t sleeper;
    auto outcome = kernel_test::run(
        [&] {
            sleeper = spawn(slots[0], "sleeper", 3, [] {
                vTaskDelay(1000);
                note("woke early");
                vTaskSuspend(nullptr);
                note("resumed");
                vTaskDelay(portMAX_DELAY);
            });
            spawn(slots[1], "boss", 2, [] {
                EXPECT_EQ(eTaskGetState(sleeper), eBlocked);
                EXPECT_EQ(xTaskGetHandle("sleeper"), sleeper);
                EXPECT_EQ(xTaskGetHandle("nobody"), nullptr);
                EXPECT_STREQ(pcTaskGetName(xTaskGetIdleTaskHandle()), "(-_-)");
                EXPECT_EQ(uxTaskPriorityGet(xTimerGetTimerDaemonTaskHandle()), 2u);
                vTaskDelay(5);
                EXPECT_EQ(xTaskAbortDelay(sleeper), pdPASS);  // runs at once: more urgent
                // By the time the abort returns, the sleeper has noted its early wake-up and
                // suspended itself, so the boss already sees the next state.
                EXPECT_EQ(eTaskGetState(sleeper), eSuspended);
                EXPECT_EQ(xTaskAbortDelay(sleeper), pdFAIL);  // not blocked
                vTaskPrioritySet(nullptr, 4);
                vTaskResume(sleeper);  // less urgent now: the boss goes on
                EXPECT_EQ(eTaskGetState(sleeper), eReady);
                // Blocking for one tick lets the sleeper run at tick 5 and enter its longest
                // delay, which reports as blocked and not as suspended.
                vTaskDelay(1);
                EXPECT_EQ(eTaskGetState(sleeper), eBlocked);
                vTaskDelete(sleeper);
                EXPECT_EQ(eTaskGetState(sleeper), eDeleted);
                vTaskSetThreadLocalStoragePointer(nullptr, 1, &sleeper);
                EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(nullptr, 1), &sleeper);
                // Slot 0 stays null, so the write to slot 1 touched no neighbour.
                EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(nullptr, 0), nullptr);
                // Some stack is used (how much depends on the host build).
                EXPECT_LT(uxTaskGetStackHighWaterMark(nullptr), 256u);
                note("done");
                kernel_test::finish();
            });
        },
        10 * sim::kSecond);
    EXPECT_EQ(outcome, sim::Outcome::Reset) << sim::outcome_detail();
    EXPECT_EQ(g_trace, (std::vector<std::string>{"5 woke early", "5 resumed", "6 done"}));
}

TEST_F(KernelTest, KernelCallOutsideAnyTaskIsFatal) {
    // No run is active to catch the exception, so it reaches the test, and the outcome is read
    // from the simulator afterwards.
    EXPECT_THROW(xTaskGetTickCount(), sim::RunEnded);
    EXPECT_EQ(sim::outcome(), sim::Outcome::Fault);
    EXPECT_NE(sim::outcome_detail().find("not a task"), std::string::npos);
}

TEST_F(KernelTest, AssertionsEndTheRunAsACrash) {
    auto outcome = kernel_test::run(
        [&] {
            spawn(slots[0], "bad", 3, [] {
                taskENTER_CRITICAL();
                vTaskDelay(1);  // blocking inside a critical section
            });
        },
        sim::kSecond);
    EXPECT_EQ(outcome, sim::Outcome::Crashed);
    // The file name shows that the kernel's own check stopped the run, not an assertion elsewhere.
    EXPECT_NE(kernel_test::last_assert().find("tasks.cpp"), std::string::npos);
}

TEST_F(KernelTest, DeletedTasksAreReleasedAndTheRunIsDeterministic) {
    auto scenario = [&] {
        return kernel_test::run(
            [&] {
                static TaskSlot workers[3];
                spawn(slots[0], "boss", 6, [] {
                    for (int round = 0; round < 20; ++round) {
                        for (int i = 0; i < 3; ++i) {
                            // i is captured by value because the boss outranks the workers: they
                            // first run when it delays, after the loop variable is gone. Worker i
                            // sleeps 1 + i ticks, notes once and ends by returning.
                            spawn(workers[i], "worker", 2 + i, [i] {
                                vTaskDelay(1 + i);
                                note("w" + std::to_string(i));
                            });
                        }
                        // The slowest worker is done after 3 ticks, which leaves the idle task
                        // time to clean up before the next round reuses the same slots.
                        vTaskDelay(10);
                        // Finished workers are gone once the idle task ran.
                        EXPECT_EQ(uxTaskGetNumberOfTasks(), 3u);
                    }
                    kernel_test::finish();
                });
            },
            10 * sim::kSecond);
    };
    EXPECT_EQ(scenario(), sim::Outcome::Reset) << sim::outcome_detail();
    // A copy, not a reference, because the reset and second run below rewrite the shared trace.
    auto first = g_trace;
    sim::Nanoseconds first_end = sim::now();
    kernel_test::reset();
    EXPECT_EQ(scenario(), sim::Outcome::Reset);
    EXPECT_EQ(g_trace, first);
    EXPECT_EQ(sim::now(), first_end);
    // 20 rounds of 3 workers with one line each make 60, so the equal traces can't both be empty.
    EXPECT_EQ(first.size(), 60u);
}

}  // namespace
