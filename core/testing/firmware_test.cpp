/*
 * Runs firmware code on the simulated CPU and collects its log, outcome and end time for the
 * tests. Each run resets the simulator, installs the vectors and a test board port, and then
 * executes the given entry as reset code. run_in_thread builds on this by starting the kernel with
 * a test thread and the thread that serves the scrub loop. State is kept in globals, so runs must
 * follow one another and not overlap.
 */
#include "firmware_test.h"

#include <FreeRTOS.h>
#include <task.h>

#include <cstring>
#include <vector>

#include "image_board.h"
#include "kelo/board.h"
#include "kelo/kelo.h"
#include "mmio/mmio.h"
#include "sim/cpu.h"
#include "sim/irq.h"
#include "sim/log_port.h"
#include "sim/test_support.h"

namespace kelo_test {
namespace {

std::string captured;
// Replaced at the start of each run, so a test has to choose its settings from inside the entry or
// body.
BoardState board_state;

// Not owned; set only while run_in_interrupt is active.
const std::function<void()>* interrupt_body;

constexpr uintptr_t kNvicIser0 = 0xE000E100u;
constexpr uintptr_t kNvicIcer0 = 0xE000E180u;
constexpr uintptr_t kNvicIpr0 = 0xE000E400u;
// The priority sits in the upper four bits of the register byte: 10 shifted by 4 gives 0xA0.
constexpr uint8_t kKernelSafePriority = 10 << 4;

const char* exception_name(uint8_t exception_number) {
    switch (exception_number) {
        case 2:
            return "NMI";
        case 3:
            return "HardFault";
        case 4:
            return "MemMgmt";
        case 5:
            return "BusFault";
        case 6:
            return "UsageFault";
        case 15:
            return "SysTick";
        default:
            return nullptr;
    }
}

// The board as the runtime's tests see it: the device's heap size, observable
// tracking mode and halt.
const KeloBoardPort test_board_port = {
    [](void** start, size_t* size_bytes) {
        *start = image_board::heap_area();
        *size_bytes = image_board::kHeapSize;
    },
    nullptr,
    [] { return (KeloBoardHeapTrack)board_state.heap_track_mode; },
    [](uint32_t microseconds) { sim::consume(microseconds * sim::kMicrosecond); },
    exception_name,
    [] { board_state.debug_enable_calls++; },
};

RunResult run(const std::function<void()>& entry, const RunConfig& config) {
    sim::reset_for_test();
    captured.clear();
    board_state = BoardState();
    image_board::install_vectors();
    kelo_board_set(&test_board_port);
    sim::RunOptions options;
    options.time_limit = config.time_limit_ms * sim::kMillisecond;
    RunResult result;
    // Returns when the simulated run has ended, so the entry and configuration can be captured by
    // reference.
    result.outcome = sim::cpu_run(
        [&entry, &config] {
            if (config.open_fpu) {
                image_board::open_fpu();
            }
            entry();
        },
        options);
    result.detail = sim::outcome_detail();
    result.log = captured;
    result.end_ms = sim::now() / sim::kMillisecond;
    return result;
}

}  // namespace

void capture_log(const uint8_t* data, size_t size, void*) {
    captured.append(reinterpret_cast<const char*>(data), size);
}

BoardState& board() {
    return board_state;
}

std::string crash_line(const RunResult& result) {
    const std::string marker = "\x1b[0;31m[CRASH]";
    size_t start = result.log.find(marker);
    if (start == std::string::npos) {
        return "";
    }
    // The marker is 14 characters, 7 of colour code and 7 of "[CRASH]". Moving on by 14 - 7 = 7
    // skips the colour and keeps the tag.
    start += marker.size() - 7;
    size_t end = result.log.find("\r\n", start);
    // If no line end follows, the length is larger than what is left and substr stops at the end
    // of the log.
    return result.log.substr(start, end - start);
}

void run_in_interrupt(const std::function<void()>& fn) {
    interrupt_body = &fn;
    mmio_write8(kNvicIpr0, kKernelSafePriority);
    sim::irq_pulse(0);
    // Taken right after the enabling register access.
    mmio_write32(kNvicIser0, 1);
    // The line is disabled again before the pointer is cleared, so the handler cannot start on a
    // body that is gone.
    mmio_write32(kNvicIcer0, 1);
    interrupt_body = nullptr;
}

void finish() {
    sim::end_run(sim::Outcome::Reset, "test done");
}

RunResult run_entry(const std::function<void()>& entry, const RunConfig& config) {
    return run(entry, config);
}

RunResult run_in_thread(const std::function<void()>& body, const RunConfig& config) {
    // The thread callback is a plain function pointer and cannot capture, so the body reaches it
    // through this static. The caller's function stays alive because run returns only after the
    // run is over.
    static const std::function<void()>* current_body;
    current_body = &body;
    return run(
        [&config] {
            kelo_init();
            if (config.capture_from_start) {
                kelo_log_add_handler({capture_log, nullptr});
            }
            KeloThread* thread = kelo_thread_alloc_ex(
                "Test", 8192,
                [](void*) -> int32_t {
                    (*current_body)();
                    finish();
                },
                nullptr);
            kelo_thread_set_priority(thread, config.priority);
            kelo_thread_start(thread);
            // The scrubber's thread, as in the image.
            KeloThread* init = kelo_thread_alloc_ex(
                "Init", 4096, [](void*) -> int32_t { kelo_background(); }, nullptr);
            kelo_thread_set_priority(init, KeloThreadPriorityInit);
            kelo_thread_start(init);
            kelo_run();
            // Reached only if the scheduler returns.
            kelo_crash("Kernel is Dead");
        },
        config);
}

}  // namespace kelo_test

// The image's vectors these tests take over from the hardware layer, which
// they do not link: the tick, and device line 0 for run_in_interrupt.
extern "C" {

void KeloSysTick_Handler(void) {
    // Ticks that arrive before the scheduler has started are dropped, since the kernel is not
    // ready to count them.
    if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) {
        xPortSysTickHandler();
    }
}

void WWDG_IRQHandler(void) {
    if (kelo_test::interrupt_body) {
        (*kelo_test::interrupt_body)();
    }
}

// The kernel's port waits for interrupts by itself when idle.
void vApplicationIdleHook(void) {}

}  // extern "C"
