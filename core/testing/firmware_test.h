// Runs firmware code on the simulated CPU for the runtime's own tests.
//
// The board's hardware layer is not part of these tests: the runtime gets a
// board port of its own with fixed, observable behaviour (heap region of the
// device's size, exception names, the halt counted).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/run.h"

namespace kelo_test {

struct RunResult {
    sim::Outcome outcome;
    std::string detail;
    // Everything the log handlers received.
    std::string log;
    // Device time at the end, in ticks of 1 ms.
    uint64_t end_ms;
};

struct RunConfig {
    // Device-time limit; the run ends with TimeLimit after it.
    uint64_t time_limit_ms = 60'000;
    // Register the capture handler at kelo_init (otherwise only the boot
    // sequence's own registration does it).
    bool capture_from_start = true;
    // Priority of the thread running `body`.
    uint8_t priority = 16;
    // Open the FPU in the reset context, as the image's SystemInit does.
    bool open_fpu = true;
};

// kelo_init, a thread "Test" running `body`, the scheduler. The run ends with
// Outcome::Reset ("test done") when `body` returns.
RunResult run_in_thread(const std::function<void()>& body, const RunConfig& config = {});

// As the image does: `entry` is the reset context's code (it calls kelo_init
// and kelo_run itself).
RunResult run_entry(const std::function<void()>& entry, const RunConfig& config = {});

// "[CRASH][Test] message" of a crashed run's report (colour codes removed),
// or "" when the log holds no report.
std::string crash_line(const RunResult& result);

// Ends the run from simulated code as a finished test.
[[noreturn]] void finish();

// Runs `fn` in interrupt context (device line 0, exception 16, at a priority
// that may call the kernel's interrupt-safe functions) and returns after it.
void run_in_interrupt(const std::function<void()>& fn);

// Capture handler, for tests that register it themselves.
void capture_log(const uint8_t* data, size_t size, void* context);

// What the test board port saw, and what it answers.
struct BoardState {
    int debug_enable_calls = 0;
    uint8_t heap_track_mode = 0;
};
BoardState& board();

}  // namespace kelo_test
