// Runs the hardware layer on the simulated CPU against the board's models.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kelo/thread.h"
#include "sim/models/board.h"
#include "sim/run.h"

namespace hal_test {

struct RunResult {
    sim::Outcome outcome;
    std::string detail;
    std::string log;  // what the log handlers received (and the log port)
    uint64_t end_ns;
};

struct RunConfig {
    uint64_t time_limit_ms = 60'000;
    // kelo_hal_init_early in the reset context, as the image does.
    bool init_early = true;
    // kelo_hal_init in the thread before `body` (needs every model it touches,
    // the card controller's among them: see `prepare`).
    bool init_full = false;
    sim::BoardConfig board;
    // Runs in the reset context after the early set-up, before the kernel starts.
    std::function<void()> before_kernel;
    // Called with the board after it is built and before the run starts.
    std::function<void(sim::Board&)> prepare;
};

// Builds the board, runs kelo_init, an "Init" scrubber and a thread "Test"
// (priority 16) running `body`; the run ends with Reset ("test done") when
// `body` returns. The board stays alive until the next run (board()).
RunResult run_in_thread(const std::function<void()>& body, const RunConfig& config = {});

// The board of the last run.
sim::Board& board();

// From the test's thread: starts a thread "Busy" of priority High that waits
// one tick and then holds the CPU for 30 ms, longer than the drivers' time-outs
// (a preemption of the caller). `busy_done()` is true once it has let go; join
// and free the thread when done.
KeloThread* start_busy_thread();
bool busy_done();

// "[CRASH][Test] message" of a crashed run's report (colour codes removed).
std::string crash_line(const RunResult& result);

}  // namespace hal_test
