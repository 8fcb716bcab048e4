// Stream buffers fed from an interrupt, as the serial receive path does.
#include "stream_buffer.h"

#include <gtest/gtest.h>

#include <string>

#include "kernel_harness.h"
#include "mmio/mmio.h"
#include "sim/irq.h"

namespace {

using kernel_test::finish;
using kernel_test::note;
using kernel_test::spawn;
using kernel_test::TaskSlot;

// The test drives a stream buffer from a simulated interrupt that adds one letter at a time, while
// a single reader task checks the trigger level, time-outs, partial writes and reset. The handler
// and the task share the global handle, which is set before the interrupt is enabled. The ticks in
// the final trace come from adding up the reader's waits.
StreamBufferHandle_t g_stream;
int g_next_byte;

// One byte per interrupt, like a receive-not-empty interrupt.
void rx_handler() {
    // The remainder is taken before the addition, so the letters run from a to z and start again.
    char c = static_cast<char>('a' + g_next_byte++ % 26);
    BaseType_t woken = pdFALSE;
    xStreamBufferSendFromISR(g_stream, &c, 1, &woken);
    portYIELD_FROM_ISR(woken);
}

TEST(StreamBufferTest, TriggerLevelSpaceAndTimeouts) {
    kernel_test::reset();
    kernel_test::set_irq_handler(5, rx_handler);
    g_next_byte = 0;
    static TaskSlot slot;
    auto outcome = kernel_test::run(
        [] {
            static StaticStreamBuffer_t buf;
            // Eight usable bytes need nine of storage, because the ring keeps one free.
            static uint8_t storage[8 + 1];
            g_stream = xStreamBufferCreateStatic(8, 4, storage, &buf);
            // The 5 here and in the enable bit below must match the number given to
            // set_irq_handler and irq_pulse.
            mmio_write8(0xE000E400 + 5, 10 << 4);
            mmio_write32(0xE000E100, 1u << 5);
            spawn(slot, "reader", 5, [] {
                char out[16] = {};
                // Nothing comes: a timed-out read returns 0 bytes.
                EXPECT_EQ(xStreamBufferReceive(g_stream, out, sizeof out, 3), 0u);
                // A byte every millisecond; the reader wakes at the 4th.
                for (int i = 1; i <= 6; ++i) {
                    sim::schedule_in(i * sim::kMillisecond, [] { sim::irq_pulse(5); });
                }
                // The first read ended at tick 3, so the letters arrive at ticks 4 to 9. The
                // fourth reaches the trigger level at tick 7 and returns "abcd".
                size_t n = xStreamBufferReceive(g_stream, out, sizeof out, portMAX_DELAY);
                note(std::string(out, n));
                vTaskDelay(10);
                // "ef" stays below the trigger level, but a read finding data does not wait for
                // the level.
                n = xStreamBufferReceive(g_stream, out, sizeof out, 0);
                note(std::string(out, n));
                // Exactly the size fits; the rest is refused.
                EXPECT_EQ(xStreamBufferSend(g_stream, "0123456789", 10, 0), 8u);
                EXPECT_EQ(xStreamBufferIsFull(g_stream), pdTRUE);
                // The buffer stays full, so this waits from tick 17 to 22 and stores nothing.
                EXPECT_EQ(xStreamBufferSend(g_stream, "x", 1, 5), 0u);
                n = xStreamBufferReceive(g_stream, out, 3, 0);
                note(std::string(out, n));
                EXPECT_EQ(xStreamBufferBytesAvailable(g_stream), 5u);
                EXPECT_EQ(xStreamBufferReset(g_stream), pdPASS);
                EXPECT_EQ(xStreamBufferIsEmpty(g_stream), pdTRUE);
                finish();
            });
        },
        10 * sim::kSecond);
    EXPECT_EQ(outcome, sim::Outcome::Reset) << sim::outcome_detail();
    EXPECT_EQ(kernel_test::trace(), (std::vector<std::string>{"7 abcd", "17 ef", "22 012"}));
}

}  // namespace
