// Queues, semaphores and mutexes on the simulated CPU.
#include "queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "kernel_harness.h"
#include "semphr.h"
#include "task.h"

namespace {

using kernel_test::finish;
using kernel_test::note;
using kernel_test::spawn;
using kernel_test::TaskSlot;

// Exercises the queue code with small sets of tasks on the simulated CPU. Each test spawns its
// tasks from a setup lambda, lets them run against each other, and has one call finish() when the
// scenario is over. Tasks leave notes, which appear in the trace with the tick in front, so
// comparing the trace checks both order and timing. Expectations inside the task bodies check the
// return codes.
class QueueTest : public ::testing::Test {
  protected:
    void SetUp() override { kernel_test::reset(); }
    TaskSlot slots[3];
};

// Global because the task bodies are lambdas without captures and share the handle this way.
QueueHandle_t g_queue;

TEST_F(QueueTest, BlockingSendAndReceiveWithTimeouts) {
    auto outcome = kernel_test::run(
        [&] {
            // The queue lives in these two objects, not in a copy, so they must outlast the setup
            // lambda.
            static StaticQueue_t buf;
            static uint8_t storage[2 * sizeof(uint32_t)];
            g_queue = xQueueCreateStatic(2, sizeof(uint32_t), storage, &buf);
            EXPECT_EQ(g_queue, reinterpret_cast<QueueHandle_t>(&buf));
            // More urgent than the consumer, so it fills both slots before the consumer runs and
            // takes over again whenever a receive makes room.
            spawn(slots[0], "producer", 3, [] {
                uint32_t v = 1;
                EXPECT_EQ(xQueueSend(g_queue, &v, 0), pdPASS);
                v = 2;
                EXPECT_EQ(xQueueSend(g_queue, &v, 0), pdPASS);
                v = 3;
                EXPECT_EQ(xQueueSend(g_queue, &v, 0), errQUEUE_FULL);
                EXPECT_EQ(xQueueSend(g_queue, &v, 5), errQUEUE_FULL);
                note("full for 5 ticks");
                // The consumer starts taking at tick 10; this waits until then.
                EXPECT_EQ(xQueueSend(g_queue, &v, 100), pdPASS);
                note("sent 3");
                v = 0;
                // The queue holds 2 and 3 here, so this blocks until the consumer takes 2.
                EXPECT_EQ(xQueueSendToFront(g_queue, &v, portMAX_DELAY), pdPASS);
            });
            spawn(slots[1], "consumer", 2, [] {
                vTaskDelay(10);
                uint32_t v = 0;
                std::string got;
                // The items all arrive at tick 10. The fifth receive finds the queue empty and
                // gives up after 3 ticks, which puts the last note at tick 13.
                while (xQueueReceive(g_queue, &v, 3) == pdPASS) {
                    got += std::to_string(v);
                }
                note("got " + got);
                EXPECT_EQ(uxQueueMessagesWaiting(g_queue), 0u);
                finish();
            });
        },
        10 * sim::kSecond);
    EXPECT_EQ(outcome, sim::Outcome::Reset) << sim::outcome_detail();
    // Each take lets the more urgent producer in at once: 3 goes behind 2,
    // then 0 in front of 3 once 2 is gone.
    EXPECT_EQ(kernel_test::trace(),
              (std::vector<std::string>{"5 full for 5 ticks", "10 sent 3", "13 got 1203"}));
}

SemaphoreHandle_t g_mutex;

TEST_F(QueueTest, MutexHolderInheritsTheWaitersPriority) {
    auto outcome = kernel_test::run(
        [&] {
            static StaticSemaphore_t buf;
            g_mutex = xSemaphoreCreateMutexStatic(&buf);
            spawn(slots[0], "low", 1, [] {
                // Runs at tick 0, while the two more urgent tasks are in their opening delays, so
                // the mutex is free.
                EXPECT_EQ(xSemaphoreTake(g_mutex, 0), pdPASS);
                vTaskDelay(5);  // the high task blocks on the mutex meanwhile
                // The task was created with priority 1; the 5 comes from "high", which blocked on
                // the mutex at tick 2.
                EXPECT_EQ(uxTaskPriorityGet(nullptr), 5u);
                note("low raised");
                // A busy middle task must not starve the holder now.
                TickType_t until = xTaskGetTickCount() + 3;
                // Spins from tick 5 to tick 8, so that "mid" becomes ready at tick 6 in the middle
                // of it.
                while (xTaskGetTickCount() < until) {
                }
                note("low gives");
                EXPECT_EQ(xSemaphoreGive(g_mutex), pdPASS);
                // Reached only at tick 20: the give drops this task to priority 1, then "high" and
                // "mid" run before it gets the CPU back.
                EXPECT_EQ(uxTaskPriorityGet(nullptr), 1u);
                note("low back");
                finish();
            });
            spawn(slots[1], "mid", 3, [] {
                vTaskDelay(6);
                note("mid spins");
                // Busy, but through kernel calls: pure computation takes no
                // device time in the simulation.
                while (xTaskGetTickCount() < 20) {
                }
                // Suspending leaves the CPU to "low", which could not run while this task was
                // spinning.
                vTaskSuspend(nullptr);
            });
            spawn(slots[2], "high", 5, [] {
                vTaskDelay(2);
                // Someone else's mutex cannot be given back.
                EXPECT_EQ(xSemaphoreGive(g_mutex), pdFAIL);
                EXPECT_EQ(xSemaphoreTake(g_mutex, portMAX_DELAY), pdPASS);
                note("high has it");
                EXPECT_EQ(xSemaphoreGive(g_mutex), pdPASS);
                vTaskSuspend(nullptr);
            });
        },
        10 * sim::kSecond);
    // "mid" cannot spin while the raised holder outranks it, only after.
    EXPECT_EQ(outcome, sim::Outcome::Reset) << sim::outcome_detail();
    // Without inheritance "mid" would start at tick 6 and hold back "low gives" until tick 20.
    EXPECT_EQ(kernel_test::trace(),
              (std::vector<std::string>{"5 low raised", "8 low gives", "8 high has it",
                                        "8 mid spins", "20 low back"}));
}

TEST_F(QueueTest, RecursiveMutexAndSemaphoreCounts) {
    auto outcome = kernel_test::run(
        [&] {
            spawn(slots[0], "t", 3, [] {
                static StaticSemaphore_t rbuf, cbuf, bbuf;
                SemaphoreHandle_t r = xSemaphoreCreateRecursiveMutexStatic(&rbuf);
                EXPECT_EQ(xSemaphoreGiveRecursive(r), pdFAIL);  // not held
                EXPECT_EQ(xSemaphoreTakeRecursive(r, 0), pdPASS);
                // A nested take by the holder; with a plain mutex it would fail, as the count is
                // already 0.
                EXPECT_EQ(xSemaphoreTakeRecursive(r, 0), pdPASS);
                EXPECT_EQ(xSemaphoreGiveRecursive(r), pdPASS);
                // One of two levels given back, so the mutex is still held.
                EXPECT_EQ(xSemaphoreGetMutexHolder(r), xTaskGetCurrentTaskHandle());
                EXPECT_EQ(xSemaphoreGiveRecursive(r), pdPASS);
                EXPECT_EQ(xSemaphoreGetMutexHolder(r), nullptr);

                // Limit 3, starting at 2: one give fits and the next finds it full.
                SemaphoreHandle_t c = xSemaphoreCreateCountingStatic(3, 2, &cbuf);
                EXPECT_EQ(xSemaphoreGive(c), pdPASS);
                EXPECT_EQ(xSemaphoreGive(c), errQUEUE_FULL);
                EXPECT_EQ(uxSemaphoreGetCount(c), 3u);
                for (int i = 0; i < 3; ++i) {
                    EXPECT_EQ(xSemaphoreTake(c, 0), pdPASS);
                }
                // The only call in this test that blocks. Its 2 ticks are why the trace ends with
                // "2 ok".
                EXPECT_EQ(xSemaphoreTake(c, 2), pdFAIL);

                SemaphoreHandle_t b = xSemaphoreCreateBinaryStatic(&bbuf);
                EXPECT_EQ(xSemaphoreTake(b, 0), pdFAIL);  // created empty
                EXPECT_EQ(xSemaphoreGive(b), pdPASS);
                EXPECT_EQ(xSemaphoreGive(b), errQUEUE_FULL);
                note("ok");
                finish();
            });
        },
        sim::kSecond);
    EXPECT_EQ(outcome, sim::Outcome::Reset) << sim::outcome_detail();
    EXPECT_EQ(kernel_test::trace(), (std::vector<std::string>{"2 ok"}));
}

}  // namespace
